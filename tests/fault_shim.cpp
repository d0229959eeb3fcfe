// A preload library for the fault suite: it makes the system calls that
// minsec depends on fail the way a failing system would.
//
//   MINSEC_TEST_OPEN_ERRNO=NAME   opening tools/cfg/time.txt fails with the
//                                 errno NAME (EMFILE, EIO, ...)
//   MINSEC_TEST_FAIL_AFTER=N      once N bytes have been read from
//                                 descriptors above 2, every further read()
//                                 there fails with EIO, as a failing disk
//   MINSEC_TEST_FAIL_CLOSE=1      close(1) fails with EIO after closing, as
//                                 a network file system reports a lost write
//   MINSEC_TEST_EINTR=CALL        the first read() of a descriptor above 2,
//                                 the first write(1) or the first close(1)
//                                 (CALL: read, write or close) fails with
//                                 EINTR, as when a signal arrives: read and
//                                 write before any byte moved, close after
//                                 closing, as Linux does
// Both open and open64 are replaced, whichever the program calls, so the
// names must not be redirected to each other.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
using read_fn = ssize_t (*)(int, void *, size_t);
using open_fn = int (*)(const char *, int, ...);
using close_fn = int (*)(int);
using write_fn = ssize_t (*)(int, const void *, size_t);
long long consumed = 0;

// Whether this call of `call` is the first, and the one to interrupt.
bool interrupt(const char *call) {
  static const char *which = std::getenv("MINSEC_TEST_EINTR");
  static bool done = false;
  if (done || which == nullptr || std::strcmp(which, call) != 0)
    return false;
  done = true;
  return true;
}

int errno_named(const char *name) {
  static const struct {
    const char *name;
    int value;
  } table[] = {{"EMFILE", EMFILE},
               {"ENFILE", ENFILE},
               {"ENOMEM", ENOMEM},
               {"EIO", EIO},
               {"EOVERFLOW", EOVERFLOW},
               {"EPERM", EPERM},
               {"ENAMETOOLONG", ENAMETOOLONG}};
  for (const auto &e : table)
    if (std::strcmp(e.name, name) == 0)
      return e.value;
  std::abort(); // a name the suite does not know is a broken test
}

int open_with(const char *name, const char *path, int flags, va_list ap) {
  static const char *fail = std::getenv("MINSEC_TEST_OPEN_ERRNO");
  if (fail != nullptr && std::strcmp(path, "tools/cfg/time.txt") == 0) {
    errno = errno_named(fail);
    return -1;
  }
  mode_t mode =
      (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  auto real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, name));
  return real(path, flags, mode);
}
} // namespace

extern "C" int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int fd = open_with("open", path, flags, ap);
  va_end(ap);
  return fd;
}

extern "C" int open64(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int fd = open_with("open64", path, flags, ap);
  va_end(ap);
  return fd;
}

namespace {
ssize_t read_counted(int fd, void *buf, size_t n) {
  static read_fn real = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
  static const char *limit_text = std::getenv("MINSEC_TEST_FAIL_AFTER");
  if (fd > 2 && interrupt("read")) {
    errno = EINTR;
    return -1;
  }
  if (fd > 2 && limit_text != nullptr) {
    if (consumed >= std::atoll(limit_text)) {
      errno = EIO;
      return -1;
    }
    ssize_t got = real(fd, buf, n);
    if (got > 0)
      consumed += got;
    return got;
  }
  return real(fd, buf, n);
}
} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t n) {
  return read_counted(fd, buf, n);
}

// A program built with _FORTIFY_SOURCE may call the checked read instead.
extern "C" ssize_t __read_chk(int fd, void *buf, size_t n, size_t) {
  return read_counted(fd, buf, n);
}

extern "C" ssize_t write(int fd, const void *buf, size_t n) {
  static write_fn real = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
  if (fd == 1 && interrupt("write")) {
    errno = EINTR;
    return -1;
  }
  return real(fd, buf, n);
}

extern "C" int close(int fd) {
  static close_fn real = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "close"));
  static const char *fail = std::getenv("MINSEC_TEST_FAIL_CLOSE");
  int r = real(fd);
  if (fd == 1 && r == 0 && interrupt("close")) {
    errno = EINTR;
    return -1;
  }
  if (fd == 1 && fail != nullptr && r == 0) {
    errno = EIO;
    return -1;
  }
  return r;
}
