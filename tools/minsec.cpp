// minsec: prints the MM:SS part of every HH:MM:SS time in tools/cfg/time.txt.
//
// This file owns everything the scanner does not: the input file, standard
// output, the messages and the exit status. The platform differences stand
// in the one block below, behind the same few functions on each side:
//
//   open_input(err)     true when the file is open; otherwise err is 0 when
//                       there is no file to read, or the system's error.
//                       Sets input_is_file when it is a file on a disk,
//                       whose reads never wait for a writer
//   read_some(...)      bytes read, 0 at the end, -1 with err set
//   write_some(...)     bytes written (at least 1), or -1 with err set
//   reader_gone(err)    whether a failed write means the reader has left
//   close_output()      the error that closing standard output reports
//   describe(err)       the words for an error, as strerror gives them
//
// What each error means (no file, the reader left, what a WriteFile result
// says) is decided in os_errors.hpp, where the tests reach it.

#include "minsec/scan.hpp"
#include "os_errors.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace os_errors = minsec::os_errors;

const char path[] = "tools/cfg/time.txt";

bool input_is_file = false;

#ifdef _WIN32
// Win32 calls throughout, not msvcrt's _open, _read and _write: msvcrt
// turns several OS errors (a full disk among them) into EINVAL, fails a
// write that the OS took only part of, and hides the error codes that tell
// a closed pipe apart. The bytes go out untranslated, so the CR LF that
// Windows tools expect is written here on purpose, and no 0x1A or LF in the
// data is ever translated on the way in or out.
using os_error = DWORD;
// Each line ends in CR LF: its bytes, the first lowest.
constexpr std::uint64_t line_end = 0x0a0d;

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;

bool output_is_pipe = false;

void init_output() {
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  output_is_pipe = GetFileType(output) == FILE_TYPE_PIPE;
}

bool open_input(os_error &err) {
  // Shared for writing and deleting, so that a log being written or
  // rotated can be read.
  input =
      CreateFileA(path, GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (input != INVALID_HANDLE_VALUE) {
    input_is_file = GetFileType(input) == FILE_TYPE_DISK;
    return true;
  }
  err = GetLastError();
  if (os_errors::win::no_file(err))
    err = 0;
  return false;
}

long read_some(char *buf, std::size_t n, os_error &err) {
  DWORD got = 0;
  if (ReadFile(input, buf, static_cast<DWORD>(n), &got, nullptr))
    return static_cast<long>(got);
  os_error e = GetLastError();
  if (os_errors::win::input_ended(e))
    return 0;
  err = e;
  return -1;
}

// A parent may hand down a pipe in PIPE_NOWAIT mode, whose WriteFile
// succeeds with nothing written while the pipe is full: minsec waits and
// tries again, as it waits for a non-blocking descriptor on POSIX.
long write_some(const char *buf, std::size_t n, os_error &err) {
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    err = ERROR_INVALID_HANDLE; // the process has no standard output
    return -1;
  }
  for (DWORD wait = 0;;) {
    DWORD put = 0;
    BOOL ok = WriteFile(output, buf, static_cast<DWORD>(n), &put, nullptr);
    os_errors::win::Write w =
        os_errors::win::write_result(ok != 0, put, static_cast<DWORD>(n),
                                     ok ? 0 : GetLastError(), output_is_pipe);
    switch (w.kind) {
    case os_errors::win::Write::wrote:
      return static_cast<long>(w.bytes);
    case os_errors::win::Write::full:
      wait = os_errors::win::next_wait(wait);
      Sleep(wait);
      break;
    case os_errors::win::Write::failed:
      err = w.error;
      return -1;
    }
  }
}

bool reader_gone(os_error err) { return os_errors::win::reader_gone(err); }

// WriteFile has handed every byte to the system already.
os_error close_output() { return 0; }

// The errors minsec can meet in the words strerror has for them, so that a
// message reads the same as on POSIX systems.
const char *describe(os_error err) {
  if (int e = os_errors::win::errno_of(err))
    return std::strerror(e);
  // Any other error in the system's own words, on one line.
  static char text[256];
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' ||
                   text[n - 1] == ' ' || text[n - 1] == '.'))
    --n;
  if (n == 0)
    std::snprintf(text, sizeof text, "Windows error %lu", err);
  else
    text[n] = '\0';
  return text;
}
#else
using os_error = int;
// Each line ends in LF.
constexpr std::uint64_t line_end = 0x0a;

int input = -1;

void init_output() {}

bool open_input(os_error &err) {
  do
    input = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  while (input < 0 && errno == EINTR);
  if (input < 0) {
    err = os_errors::posix::no_file(errno) ? 0 : errno;
    return false;
  }
  // A directory opens on POSIX but is treated as Windows treats it: as a
  // file that cannot be opened.
  struct stat st;
  if (fstat(input, &st) != 0)
    return true;
  if (S_ISDIR(st.st_mode)) {
    close(input);
    err = 0;
    return false;
  }
  input_is_file = S_ISREG(st.st_mode);
  return true;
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
#endif

// The length of the line end, and of a line.
constexpr std::size_t line_end_len = line_end > 0xff ? 2 : 1;
constexpr std::size_t line_len = minsec::minsec_len + line_end_len;

// Collects output lines and writes them in large blocks. Once a write has
// failed, or the reader has left, everything after it is dropped.
class Output {
public:
  // The scanner hands over the whole time, "HH:MM:SS", with mmss at its
  // MM:SS: one 8-byte load takes it, the line is formed in a register and
  // one 8-byte store writes it, the bytes past its end left for the next
  // line to overwrite (the buffer has room for them). len_ is read once and
  // written once, after the store, so that it can stay in a register across
  // a run of times: on 256 MiB of back-to-back times this loop took 11
  // instructions a time where two memcpy calls at buf_ + len_ took 17, with
  // len_ reloaded after each store into buf_.
  void put(const char *mmss) {
    std::uint64_t time;
    std::memcpy(&time, mmss - minsec::minsec_pos, sizeof time);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    time = __builtin_bswap64(time);
#endif
    // Byte i of the value is byte i of the time; MM:SS moves to bytes 0-4
    // and the line end follows it.
    std::uint64_t line =
        time >> (8 * minsec::minsec_pos) | line_end << (8 * minsec::minsec_len);
    std::size_t n = len_;
    std::memcpy(buf_ + n, &line, sizeof line);
    n += line_len;
    len_ = n;
    if (n > capacity - line_len)
      flush();
  }

  // The line path (Scanner::feed_lines): a place with room for need bytes,
  // the buffer written out first when it has less; then the n bytes of
  // lines written there. need leaves room past the lines for the kernel's
  // wide stores, so after wrote() put's 8-byte store has room too.
  char *room(std::size_t need) {
    if (capacity - len_ < need)
      flush();
    return buf_ + len_;
  }
  void wrote(std::size_t n) { len_ += n; }

  void flush() {
    std::size_t done = 0;
    while (done < len_ && !closed()) {
      os_error err = 0;
      long put = write_some(buf_ + done, len_ - done, err);
      if (put > 0)
        done += static_cast<std::size_t>(put);
      else if (reader_gone(err))
        gone_ = true;
      else
        error_ = err;
    }
    len_ = 0;
  }

  // Whether writing has stopped, for either reason.
  bool closed() const { return error_ != 0 || gone_; }
  // The error that stopped it; 0 when none did.
  os_error error() const { return error_; }

private:
  // 256 KiB: each write() into a file costs several microseconds of the
  // file system's own work, whatever its size. On 256 MiB of back-to-back
  // times written to a new file on ext4 (AMD EPYC, Zen 2, family 23 model
  // 49, 512 KiB L2 per core; median of 15 interleaved runs), the whole run
  // took 299 ms with 64 KiB, 288 with 128, 282 with 256 and 278 with 512.
  // The calls saved are saved on any CPU; beyond 256 KiB the gain is small
  // and the buffer would crowd the read chunk out of L2. Since a file's
  // reads are no longer preceded by a flush, a full buffer goes out at
  // once: on 1 GiB of logs (same CPU, 15 interleaved runs) 64 KiB took
  // 255.6 ms, 128 KiB 260.2 and 256 KiB 254.4, no difference that counts.
  static constexpr std::size_t capacity = 256 * 1024;
  static_assert(capacity >= minsec::Scanner::most_room,
                "room for a kernel's lines");
  char buf_[capacity + sizeof(std::uint64_t)];
  std::size_t len_ = 0;
  os_error error_ = 0;
  bool gone_ = false;
};

void report(const char *what, os_error err) {
  std::fprintf(stderr, "minsec: %s: %s\n", what, describe(err));
}

// Static, so that start-up allocates nothing. The input buffer is
// page-aligned like the page cache it is copied from: on some CPUs (AMD Zen
// among them) the kernel's copy into a buffer at another offset in its page
// is several times slower.
//
// The read size, the one constant to change when it is measured again
// (minsec built with each size, run interleaved with bench/'s read floor).
// The kernel's copy out of the page cache costs more a byte with smaller
// reads, and a smaller read pays for more calls; a larger one would push
// the peak memory more than 1 MiB past that of a run on a small file, and
// a chunk that stays in L2 between the copy into it and the scan is faster
// than one that spills.
constexpr std::size_t chunk = 512 * 1024;
alignas(4096) char content[chunk];
Output out;

} // namespace

int main() {
  init_output();
  os_error open_error = 0;
  if (!open_input(open_error)) {
    if (open_error == 0)
      return 0; // no file means no times
    report(path, open_error);
    return 1;
  }

  minsec::Scanner scanner;
  os_error read_error = 0;
  for (;;) {
    // Nothing found may wait while the next read blocks on a slow writer,
    // as a pipe's or a terminal's may. A file's read never waits: there the
    // lines go out as the buffer fills, in a few large writes (on 1 GiB of
    // logs, 189 writes instead of 4,096).
    if (!input_is_file)
      out.flush();
    if (out.closed())
      break;
    long got = read_some(content, chunk, read_error);
    if (got <= 0)
      break;
    scanner.feed_lines(content, static_cast<std::size_t>(got),
                       static_cast<std::uint32_t>(line_end), line_end_len, out);
  }
  scanner.finish();
  out.flush();
  os_error write_error = out.error() != 0 ? out.error() : close_output();

  // Both failures are told, in the order they happened.
  if (read_error != 0)
    report(path, read_error);
  if (write_error != 0)
    report("write error", write_error);
  return read_error != 0 || write_error != 0 ? 1 : 0;
}
