// minsec: prints the MM:SS part of every HH:MM:SS time in tools/cfg/time.txt.
//
// This file owns everything the scanner does not: the input file, standard
// output, the messages and the exit status. The platform differences stand
// in the one block below.

#include "minsec/scan.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char path[] = "tools/cfg/time.txt";

#ifdef _WIN32
// Standard output is switched to binary mode, so the CR LF that Windows
// tools expect is written here on purpose, and no 0x1A or LF in the data is
// ever translated on the way in or out.
const char line_end[] = "\r\n";

void init_output() { _setmode(1, _O_BINARY); }

// Windows cannot open a directory as a file, so that case fails here.
int open_input() { return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

long read_some(int fd, char *buf, std::size_t n) {
  return _read(fd, buf, static_cast<unsigned>(n));
}

long write_some(const char *buf, std::size_t n) {
  return _write(1, buf, static_cast<unsigned>(n));
}

int close_output() { return _close(1) == 0 || errno == EBADF ? 0 : errno; }
#else
const char line_end[] = "\n";

void init_output() {}

int open_input() {
  int fd;
  do
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return -1;
  // A directory opens on POSIX but is treated as Windows treats it: as a
  // file that cannot be opened.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

long read_some(int fd, char *buf, std::size_t n) {
  ssize_t got;
  do
    got = read(fd, buf, n);
  while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

long write_some(const char *buf, std::size_t n) {
  ssize_t put;
  do
    put = write(1, buf, n);
  while (put < 0 && errno == EINTR);
  return static_cast<long>(put);
}

// Some file systems report a failed write only when the file is closed. A
// standard output that was closed from the start is no error by itself:
// any line written to it has failed already.
int close_output() {
  return close(1) == 0 || errno == EBADF || errno == EINTR ? 0 : errno;
}
#endif

constexpr std::size_t line_end_len = sizeof line_end - 1;
constexpr std::size_t line_len = minsec::minsec_len + line_end_len;

// Collects output lines and writes them in large blocks. Once a write has
// failed, everything after it is dropped and error() tells why.
class Output {
public:
  void put(const char *minsec) {
    std::memcpy(buf_ + len_, minsec, minsec::minsec_len);
    std::memcpy(buf_ + len_ + minsec::minsec_len, line_end, line_end_len);
    len_ += line_len;
    if (len_ > capacity - line_len)
      flush();
  }

  void flush() {
    std::size_t done = 0;
    while (done < len_ && error_ == 0) {
      long put = write_some(buf_ + done, len_ - done);
      if (put < 0)
        error_ = errno;
      else if (put == 0)
        error_ = EIO;
      else
        done += static_cast<std::size_t>(put);
    }
    len_ = 0;
  }

  int error() const { return error_; }

private:
  static constexpr std::size_t capacity = 64 * 1024;
  char buf_[capacity];
  std::size_t len_ = 0;
  int error_ = 0;
};

int fail(const char *what, int err) {
  std::fprintf(stderr, "minsec: %s: %s\n", what, std::strerror(err));
  return 1;
}

// Static, so that start-up allocates nothing. The input buffer is
// page-aligned like the page cache it is copied from: on some CPUs (AMD Zen
// among them) the kernel's copy into a buffer at another offset in its page
// is several times slower.
constexpr std::size_t chunk = 1024 * 1024;
alignas(4096) char content[chunk];
Output out;

} // namespace

int main() {
  init_output();
  int file = open_input();
  if (file < 0)
    return 0; // a missing or unopenable file means no times

  minsec::Scanner scanner;
  int read_error = 0;
  for (;;) {
    // Nothing found may wait while the next read blocks on a slow writer.
    out.flush();
    if (out.error() != 0)
      break;
    long got = read_some(file, content, chunk);
    if (got <= 0) {
      if (got < 0)
        read_error = errno;
      break;
    }
    scanner.feed(content, static_cast<std::size_t>(got),
                 [](const char *minsec) { out.put(minsec); });
  }
  scanner.finish();
  out.flush();
  int write_error = out.error() != 0 ? out.error() : close_output();
  if (write_error != 0)
    return fail("write error", write_error);
  if (read_error != 0)
    return fail(path, read_error);
  return 0;
}
