// The POSIX side of the platform layer (platform.hpp).

#include "platform.hpp"

#include "os_errors.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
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

// Whether the open input, a regular file, lies on a file system whose every
// read fills the buffer up to the end of the file, waiting for nothing but
// the disk: the local disk file systems that logs are kept on, by the magic
// number that fstatfs gives (linux/magic.h, and each file system's own
// source for those it leaves out). Any other is one whose reads may wait for
// a source (FUSE, NFS, SMB, 9p, Ceph), or that makes its files' bytes as
// they are read (procfs, sysfs, tracefs, debugfs), or one not known here:
// its lines go out before each read, as a pipe's do.
bool on_local_disk() {
#ifdef __linux__
  struct statfs fs;
  int rc;
  do
    rc = fstatfs(input, &fs);
  while (rc != 0 && errno == EINTR);
  if (rc != 0)
    return false;
  // Every magic number fits 32 bits; f_type is signed on some targets.
  switch (static_cast<std::uint32_t>(fs.f_type)) {
  case 0xef53:     // ext2, ext3, ext4
  case 0x58465342: // xfs
  case 0x9123683e: // btrfs
  case 0xf2f52010: // f2fs
  case 0x3153464a: // jfs
  case 0x52654973: // reiserfs
  case 0x2fc12fc1: // zfs
  case 0xca451a4e: // bcachefs
  case 0x3434:     // nilfs2
  case 0x4d44:     // vfat, msdos
  case 0x2011bab0: // exfat
  case 0x7366746e: // ntfs3
  case 0x5346544e: // ntfs
  case 0x482b:     // hfsplus
  case 0x01021994: // tmpfs
  case 0x858458f6: // ramfs
  case 0x794c7630: // overlayfs, whose layers are local in a container
  case 0x73717368: // squashfs
  case 0xe0f5e1e2: // erofs
  case 0x9660:     // iso9660
  case 0x15013346: // udf
    return true;
  default:
    return false;
  }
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
