// The POSIX side of the platform layer (platform.hpp).

#include "platform.hpp"

#include "os_errors.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

namespace minsec::platform {

namespace os_errors = minsec::os_errors;

namespace {
int input = -1;

// Whether the open input, a regular file, lies on a local disk file system,
// whose every read fills the buffer up to the end of the file
// (os_errors::posix::local_disk says which, by fstatfs' magic number). Any
// other file's lines go out before each read, as a pipe's do.
bool on_local_disk() {
#ifdef __linux__
  struct statfs fs;
  int rc;
  do
    rc = fstatfs(input, &fs);
  while (rc != 0 && errno == EINTR);
  return rc == 0 && os_errors::posix::local_disk(fs.f_type);
#else
  // No list of file systems here: every file is taken as one whose reads
  // may wait, which costs a write for each read, never a line held back.
  return false;
#endif
}
} // namespace

void init_output() {}

Input open_input(const char *path, os_error &err) {
  do
    input = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  while (input < 0 && errno == EINTR);
  if (input < 0) {
    err = os_errors::posix::no_file(errno) ? 0 : errno;
    return {false, false};
  }
  // A directory opens on POSIX but is treated as Windows treats it: as a
  // file that cannot be opened.
  struct stat st;
  if (fstat(input, &st) != 0)
    return {true, false};
  if (S_ISDIR(st.st_mode)) {
    close(input);
    err = 0;
    return {false, false};
  }
  // A FIFO or a device is never taken for a file, wherever it stands.
  return {true, S_ISREG(st.st_mode) && on_local_disk()};
}

long read_some(char *buf, std::size_t n, os_error &err) {
  ssize_t got;
  do
    got = read(input, buf, n);
  while (got < 0 && errno == EINTR);
  if (got < 0)
    err = errno;
  return static_cast<long>(got);
}

// A parent may share a non-blocking standard output with minsec. The flag
// belongs to the open file description, which the parent holds too, so it
// is left as it is: minsec waits until the descriptor is writable instead.
long write_some(const char *buf, std::size_t n, os_error &err) {
  for (;;) {
    ssize_t put = write(1, buf, n);
    if (put > 0)
      return static_cast<long>(put);
    if (put == 0) {
      err = EIO;
      return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{1, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) {
        err = errno;
        return -1;
      }
    } else if (errno != EINTR) {
      err = errno;
      // A socket's peer that left with bytes unread: the signal that the
      // same peer leaving a little later would have sent.
      if (err == ECONNRESET)
        raise(SIGPIPE);
      return -1;
    }
  }
}

bool reader_gone(os_error err) { return os_errors::posix::reader_gone(err); }

// Some file systems report a failed write only when the file is closed.
os_error close_output() {
  int rc = close(1);
  return os_errors::posix::close_error(rc, rc == 0 ? 0 : errno);
}

const char *describe(os_error err) { return std::strerror(err); }

} // namespace minsec::platform
