// A preload library for the fault tests: once MINSEC_TEST_FAIL_AFTER bytes
// have been read from descriptors above 2, every further read() there fails
// with EIO, as a failing disk would.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace {
using read_fn = ssize_t (*)(int, void *, size_t);
long long consumed = 0;
} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t n) {
  static read_fn real = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
  static const char *limit_text = std::getenv("MINSEC_TEST_FAIL_AFTER");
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
