// A preload library for the fault suite: it makes the system calls that
// minsec depends on fail the way a failing system would, and counts what
// minsec does with its standard output.
//
//   MINSEC_TEST_OPEN_ERRNO=NAME   opening tools/cfg/time.txt fails with the
//                                 errno NAME (EMFILE, EIO, ...)
//   MINSEC_TEST_FAIL_AFTER=N      once N bytes have been read from
//                                 descriptors above 2, every further read()
//                                 there fails with EIO, as a failing disk
//   MINSEC_TEST_FAIL_CLOSE=1      close(1) fails with EIO after closing, as
//                                 a network file system reports a lost write
//   MINSEC_TEST_EINTR=CALL        one call fails with EINTR, as when a
//                                 signal arrives (CALL: open, read, write,
//                                 poll or close): the first open of
//                                 tools/cfg/time.txt, the first read() of a
//                                 descriptor above 2 and the first write(1)
//                                 before any byte moved; close(1) after
//                                 closing, as Linux does; for poll, the
//                                 first write(1) fails with EAGAIN, as a
//                                 full non-blocking output does, and the
//                                 poll() that waits for it with EINTR
//   MINSEC_TEST_SHORT_READ=N      the first read() of a descriptor above 2
//                                 gives at most N bytes, and the read after
//                                 it waits until standard output, a file,
//                                 holds a byte, as a read of tracefs'
//                                 trace_pipe waits for a writer who waits
//                                 for the lines before it; after 10 s it
//                                 says so on standard error and goes on.
//                                 The counts' held (below) is what the
//                                 wait found
//   MINSEC_TEST_NONBLOCK=1        standard output is made non-blocking
//                                 before main, as a parent may leave it
//   MINSEC_TEST_FULL_MARK=PATH    the file PATH is made at the first
//                                 write(1) that fails with EAGAIN, so that
//                                 a reader can wait until the output is full
//   MINSEC_TEST_COUNTS=PATH       at exit, PATH gets the counts of write(1)
//                                 calls, one "name value" a line: writes
//                                 (that moved bytes), bytes, largest (one
//                                 write's bytes), eagain (EAGAIN results)
//                                 and polls (poll() calls); ragged, the
//                                 writes that moved bytes whose size is not
//                                 a multiple of MINSEC_TEST_LINE_LEN (when
//                                 set); offpage, the writes into a regular
//                                 file that start off a 4096-byte page of
//                                 it; and of the reads of the input (the
//                                 descriptor that opening
//                                 tools/cfg/time.txt gave): reads, and
//                                 unaligned, those into a buffer that does
//                                 not start a 4096-byte page; and held,
//                                 the bytes standard output held when the
//                                 wait after a short read ended (0 where
//                                 none was made, or it found none)
// Both open and open64 are replaced, whichever the program calls, so the
// names must not be redirected to each other.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using read_fn = ssize_t (*)(int, void *, size_t);
using open_fn = int (*)(const char *, int, ...);
using close_fn = int (*)(int);
using write_fn = ssize_t (*)(int, const void *, size_t);
using poll_fn = int (*)(pollfd *, nfds_t, int);
long long consumed = 0;

// What minsec did with standard output, for MINSEC_TEST_COUNTS.
struct Counts {
  long long writes, bytes, largest, eagain, polls, ragged, offpage, reads,
      unaligned, held;
} counts;

// The descriptor of the input, once it is open.
int input_fd = -1;

template <class Fn> Fn real_fn(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Whether this call of `call` is the first, and the one to interrupt.
bool interrupt(const char *call) {
  static const char *which = std::getenv("MINSEC_TEST_EINTR");
  static bool done = false;
  if (done || which == nullptr || std::strcmp(which, call) != 0)
    return false;
  done = true;
  return true;
}

// For a call interrupted in two steps: whether this is step `step` (0,
// then 1) of `call`, each step taken once.
bool interrupt_at(const char *call, int step) {
  static const char *which = std::getenv("MINSEC_TEST_EINTR");
  static int next = 0;
  if (next != step || which == nullptr || std::strcmp(which, call) != 0)
    return false;
  ++next;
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
  bool input = std::strcmp(path, "tools/cfg/time.txt") == 0;
  if (fail != nullptr && input) {
    errno = errno_named(fail);
    return -1;
  }
  if (input && interrupt("open")) {
    errno = EINTR;
    return -1;
  }
  mode_t mode =
      (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  auto real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, name));
  int fd = real(path, flags, mode);
  if (input && fd >= 0)
    input_fd = fd;
  return fd;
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
// Waits until standard output holds a byte, for at most 10 s, and counts
// the bytes it holds then.
void wait_for_output() {
  for (int i = 0; i < 1000; ++i) {
    struct stat st;
    if (fstat(1, &st) == 0 && st.st_size > 0) {
      counts.held = static_cast<long long>(st.st_size);
      return;
    }
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  static const char said[] = "fault shim: the read waits, and the lines read "
                             "before it are still not written\n";
  real_fn<write_fn>("write")(2, said, sizeof said - 1);
}

ssize_t read_counted(int fd, void *buf, size_t n) {
  static read_fn real = real_fn<read_fn>("read");
  static const char *limit_text = std::getenv("MINSEC_TEST_FAIL_AFTER");
  static const char *short_text = std::getenv("MINSEC_TEST_SHORT_READ");
  static int input_reads = 0;
  if (fd == input_fd) {
    ++counts.reads;
    if (reinterpret_cast<unsigned long>(buf) % 4096 != 0)
      ++counts.unaligned;
  }
  if (fd > 2 && interrupt("read")) {
    errno = EINTR;
    return -1;
  }
  if (fd > 2 && short_text != nullptr) {
    ++input_reads;
    if (input_reads == 1)
      n = std::min(n, static_cast<size_t>(std::atoll(short_text)));
    else if (input_reads == 2)
      wait_for_output();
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
  static write_fn real = real_fn<write_fn>("write");
  static const char *mark = std::getenv("MINSEC_TEST_FULL_MARK");
  static const char *line_text = std::getenv("MINSEC_TEST_LINE_LEN");
  static const long long line_len =
      line_text != nullptr ? std::atoll(line_text) : 0;
  if (fd != 1)
    return real(fd, buf, n);
  if (interrupt("write")) {
    errno = EINTR;
    return -1;
  }
  // Where in a regular file the write starts.
  struct stat st;
  off_t at =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1;
  ssize_t put;
  if (interrupt_at("poll", 0)) {
    errno = EAGAIN;
    put = -1;
  } else {
    put = real(fd, buf, n);
  }
  if (put > 0) {
    ++counts.writes;
    counts.bytes += put;
    counts.largest = std::max(counts.largest, static_cast<long long>(put));
    if (line_len > 0 && put % line_len != 0)
      ++counts.ragged;
    if (at > 0 && at % 4096 != 0)
      ++counts.offpage;
  } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (counts.eagain++ == 0 && mark != nullptr) {
      int saved = errno;
      int m =
          real_fn<open_fn>("open")(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (m >= 0)
        real_fn<close_fn>("close")(m);
      errno = saved;
    }
  }
  return put;
}

extern "C" int poll(pollfd *fds, nfds_t n, int timeout) {
  static poll_fn real = real_fn<poll_fn>("poll");
  ++counts.polls;
  if (interrupt_at("poll", 1)) {
    errno = EINTR;
    return -1;
  }
  return real(fds, n, timeout);
}

extern "C" int close(int fd) {
  static close_fn real = real_fn<close_fn>("close");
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

namespace {
// Standard output made non-blocking before main, for MINSEC_TEST_NONBLOCK.
__attribute__((constructor)) void make_nonblocking() {
  if (std::getenv("MINSEC_TEST_NONBLOCK") != nullptr)
    fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
}

// The counts, at exit, for MINSEC_TEST_COUNTS.
__attribute__((destructor)) void write_counts() {
  const char *path = std::getenv("MINSEC_TEST_COUNTS");
  if (path == nullptr)
    return;
  char text[256];
  int len =
      std::snprintf(text, sizeof text,
                    "writes %lld\nbytes %lld\nlargest %lld\neagain "
                    "%lld\npolls %lld\nragged %lld\noffpage "
                    "%lld\nreads %lld\nunaligned %lld\nheld %lld\n",
                    counts.writes, counts.bytes, counts.largest, counts.eagain,
                    counts.polls, counts.ragged, counts.offpage, counts.reads,
                    counts.unaligned, counts.held);
  int fd = real_fn<open_fn>("open")(
      path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  real_fn<write_fn>("write")(fd, text, static_cast<size_t>(len));
  real_fn<close_fn>("close")(fd);
}
} // namespace
