// The core of minsec: finds clock times written HH:MM:SS in a byte stream.
//
// A time is two ASCII digits, a colon, two digits, a colon and two digits.
// The scan goes left to right, takes the leftmost time, and resumes just after
// it, so times never overlap and nothing anchors them: "123:45:678" holds the
// time "23:45:67", "11:22:33:44:55" only "11:22:33". Every other byte, NUL,
// CR, LF and 0x1A included, is an ordinary non-matching byte.
//
// The scan does no I/O. Bytes go in chunk by chunk; for every time found,
// the sink is called with a pointer to its five MM:SS bytes, inside the whole
// time, valid for that call only; or, on the line path, the kernel writes
// the output lines into the caller's buffer itself. The one write of this
// header is stop_on_break's message on standard error, when a kernel has
// broken its contract and the program stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The full checks of every kernel's answer, time by time: on in debug builds
// and wherever MINSEC_CHECKED is defined (the tests and the fuzzer), off in
// release. The check that keeps the scan finite and in bounds is always on.
#if defined(MINSEC_CHECKED) || !defined(NDEBUG)
#define MINSEC_CHECKS 1
#endif

namespace minsec {

inline constexpr std::size_t time_len = 8;   // "HH:MM:SS"
inline constexpr std::size_t minsec_pos = 3; // where "MM:SS" starts in it
inline constexpr std::size_t minsec_len = 5;

// A kernel runs the scan on one buffer, starting at offset 0.
//
// find(data, n, starts, resume) may assume:
// - data[0, n) is readable, with n < 2^32 (offsets are stored in 32 bits);
// - starts has room for n / 8 + 1 entries: one more than the times that can
//   fit, as a kernel may store a candidate before it knows it is real;
// - nothing of data's alignment.
// It must:
// - write the offset of every time it takes to starts, in increasing order
//   and at least 8 apart, the leftmost non-overlapping ones, exactly as the
//   reference takes them;
// - return how many it wrote;
// - set *resume to the first offset it left undecided: the end of the last
//   time, or the first offset whose time would need bytes past n, whichever
//   is later. So n - 7 <= *resume <= n when n >= 7, and every time taken
//   ends at or before *resume.
// "scalar" is the reference that every other kernel is tested against.
//
// lines(data, n, end, end_len, out, resume), where a kernel has it (null
// where it has none), writes the output lines itself, instead of the
// offsets. It may assume what find may, and:
// - end_len is 1 or 2, and end holds the bytes of the line end, the first
//   in the lowest byte: '\n' for LF, '\r' | '\n' << 8 for CR LF;
// - out has room for lines_room(n, end_len) bytes: the lines of n / 8
//   times, as many as can fit, and lines_slack bytes more, so that a kernel
//   may store that many bytes at once wherever its next line starts;
// - nothing of out's alignment.
// It must:
// - write, for each time that find takes, in the same order and with
//   nothing between them, its line: the five bytes of its MM:SS, then the
//   end_len bytes of end;
// - return the bytes of lines it wrote, minsec_len + end_len a time. The
//   bytes of the room past them it may have overwritten: they mean nothing;
// - set *resume exactly as find does.
struct Kernel {
  const char *name;
  std::size_t (*find)(const unsigned char *data, std::size_t n,
                      std::uint32_t *starts, std::size_t *resume);
  bool (*supported)(); // whether this CPU can run it
  std::size_t (*lines)(const unsigned char *data, std::size_t n,
                       std::uint32_t end, std::size_t end_len, char *out,
                       std::size_t *resume) = nullptr;
};

// The room Kernel::lines may write in past its last line.
inline constexpr std::size_t lines_slack = 64;

// The room Kernel::lines may assume in out, for n bytes of data.
constexpr std::size_t lines_room(std::size_t n, std::size_t end_len) {
  return (minsec_len + end_len) * (n / time_len) + lines_slack;
}

// A list of kernels, to iterate over.
struct Kernels {
  using value_type = Kernel;
  const Kernel *first;
  std::size_t count;
  const Kernel *begin() const { return first; }
  const Kernel *end() const { return first + count; }
  const Kernel &back() const { return first[count - 1]; }
};

// Every kernel built for this architecture, whether or not this CPU can
// run it, the scalar reference first.
Kernels all_kernels();

// The kernels this CPU can run, the scalar reference first, the fastest
// last.
Kernels kernels();

// The fastest kernel this CPU can run. The CPU is asked once, when a scanner
// is first made.
const Kernel &best_kernel();

// A kernel's break of its contract, as the scanner finds it: the kernel,
// the rule it broke, and the segment it was given. Every pointer is valid
// during the handler's call only.
struct ContractBreak {
  const Kernel &kernel;
  const char *rule; // in words, as the contract above states it
  const unsigned char *data;
  std::size_t len; // of the segment at data
  std::size_t at;  // where in the segment the break shows; len for no place
  // What the kernel answered on the find path: count offsets at starts
  // (none on the line path), never more than starts has room for; claimed,
  // the count it returned, may be more.
  const std::uint32_t *starts;
  std::size_t count;
  std::size_t claimed;
};

// Says on standard error which kernel broke which rule, and stops the
// program: a kernel that broke its contract has left nothing that can be
// trusted.
[[noreturn]] inline void stop_on_break(const ContractBreak &b) {
  std::fprintf(stderr, "minsec: kernel %s broke its contract: %s\n",
               b.kernel.name, b.rule);
  std::abort();
}

#ifdef MINSEC_CHECKED
// What a checked build (the tests, the fuzzer) does when a kernel breaks
// its contract: stop_on_break, unless the build puts a handler of its own
// here before it scans. A handler may record the break and throw, which
// ends the scan that found it and leaves the scanner to be dropped; if it
// returns, the program stops as stop_on_break stops it. Every other build
// stops at once.
using BreakHandler = void (*)(const ContractBreak &);
inline BreakHandler break_handler = stop_on_break;
#endif

// Streaming scanner. A time that straddles chunk boundaries is found exactly
// once; between chunks only the at most 7 bytes that a time can still
// straddle are carried, so memory stays constant for inputs of any size.
class Scanner {
  // The kernel runs on segments small enough for 32-bit offsets and a
  // fixed array of starts. A segment reaches up to 7 bytes past its nominal
  // end, so it decides at least the offsets below that end; the next one
  // starts where it left off, overlapping it by up to 7 bytes.
  static constexpr std::size_t segment = 16 * 1024;

public:
  explicit Scanner(const Kernel &kernel = best_kernel()) : kernel_(&kernel) {}

  // Scans the next n bytes of the stream. Chunks of any size are accepted,
  // an empty one (chunk may then be null) included. sink(const char *mmss)
  // is called for each time whose last byte is in this chunk, in stream
  // order. mmss points at the time's MM:SS, and the whole time, the eight
  // bytes from mmss - minsec_pos on, is readable. The pointer is valid only
  // during that call: a time that straddles chunks points into the
  // scanner's own carried bytes, which the next feed overwrites. Copy the
  // bytes to keep them.
  template <class Sink>
  void feed(const char *chunk, std::size_t n, Sink &&sink) {
    stream(chunk, n, sink,
           [this, &sink](const unsigned char *data, std::size_t len) {
             return scan(data, len, sink);
           });
  }

  // Scans the next n bytes of the stream as feed does, into output lines:
  // for each time, its MM:SS and the line end, end_len bytes of end, the
  // first lowest (as Kernel::lines takes it). Where the kernel has lines,
  // it writes them into out; out provides
  //   char *room(std::size_t need): a place with room for need bytes (need
  //     is at most most_room);
  //   void wrote(std::size_t n): the first n bytes there are lines now;
  //     the rest may have been overwritten and means nothing;
  //   void put(const char *mmss): the line of one time, as feed's sink,
  //     with the same line end. It takes the times that straddle chunks,
  //     and every time where the kernel has no lines.
  template <class Out>
  void feed_lines(const char *chunk, std::size_t n, std::uint32_t end,
                  std::size_t end_len, Out &out) {
    auto put = [&out](const char *mmss) { out.put(mmss); };
    if (kernel_->lines == nullptr) {
      feed(chunk, n, put);
      return;
    }
    stream(
        chunk, n, put,
        [this, end, end_len, &out](const unsigned char *data, std::size_t len) {
          return scan_lines(data, len, end, end_len, out);
        });
  }

  // Ends the stream. The carried bytes are too few to hold a time, so
  // nothing is left to report; the scanner is ready for a new stream.
  void finish() { tail_len_ = 0; }

  // The most room feed_lines asks of its output at once.
  static constexpr std::size_t most_room =
      lines_room(segment + time_len - 1, 2);

private:
  // The stream around a scan of the chunk: the carried bytes finished first
  // (through sink), then scan_rest(data, len) on the rest of the chunk,
  // which returns the first offset it left undecided; the bytes from there
  // on are carried.
  template <class Sink, class ScanRest>
  void stream(const char *chunk, std::size_t n, Sink &sink,
              ScanRest &&scan_rest) {
    if (n == 0)
      return;
    const auto *data = reinterpret_cast<const unsigned char *>(chunk);
    std::size_t from = 0;
    if (tail_len_ > 0) {
      // Finish the carried bytes first: at most 7 bytes of the new chunk
      // decide every time that can start in them.
      std::size_t take = n < time_len - 1 ? n : time_len - 1;
      std::memcpy(tail_ + tail_len_, data, take);
      std::size_t joined = tail_len_ + take;
      std::size_t resume = scan(tail_, joined, sink);
      if (resume < tail_len_) {
        // The chunk was too short to decide them all; it is carried whole.
        std::memmove(tail_, tail_ + resume, joined - resume);
        tail_len_ = joined - resume;
        return;
      }
      from = resume - tail_len_;
      tail_len_ = 0;
    }
    std::size_t resume = from + scan_rest(data + from, n - from);
    tail_len_ = n - resume;
    std::memcpy(tail_, data + resume, tail_len_);
  }

  // The length of the segment that starts with left bytes to go.
  static std::size_t segment_of(std::size_t left) {
    return left > segment + time_len - 1 ? segment + time_len - 1 : left;
  }

  template <class Sink>
  std::size_t scan(const unsigned char *data, std::size_t n, Sink &sink) {
    std::size_t pos = 0;
    while (n - pos >= time_len) {
      const std::size_t len = segment_of(n - pos);
      const unsigned char *seg = data + pos;
      std::size_t resume = 0;
      std::size_t count = kernel_->find(seg, len, starts_, &resume);
      // One comparison per segment, in every build: a resume before the
      // last 7 bytes would never end the loop, one past len would read
      // past the data (the difference wraps around).
      if (len - resume >= time_len)
        broken("resume within the last 7 bytes", seg, len, resume, count);
      check_answer(seg, len, count, resume);
      const char *base = reinterpret_cast<const char *>(seg);
      for (std::size_t i = 0; i < count; ++i)
        sink(base + starts_[i] + minsec_pos);
      pos += resume;
    }
    return pos;
  }

  template <class Out>
  std::size_t scan_lines(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, Out &out) {
    std::size_t pos = 0;
    while (n - pos >= time_len) {
      const std::size_t len = segment_of(n - pos);
      const std::size_t room = lines_room(len, end_len);
      char *lines = out.room(room);
      const unsigned char *seg = data + pos;
      std::size_t resume = 0;
      std::size_t wrote =
          kernel_->lines(seg, len, end, end_len, lines, &resume);
      // As in scan, in every build; and lines past their room would be
      // past the output's buffer.
      if (len - resume >= time_len)
        broken("resume within the last 7 bytes", seg, len, resume);
      if (wrote > room - lines_slack)
        broken("no more lines than times fit", seg, len);
      check_lines(seg, len, lines, wrote, end, end_len);
      out.wrote(wrote);
      pos += resume;
    }
    return pos;
  }

  // A break of the contract by the kernel, on the len bytes of the segment
  // at data, shown at offset at (len: no one place); count is how many
  // offsets it answered in starts_ (0: none, or the line path). Goes to
  // the handler of a checked build, and stops the program otherwise.
  [[noreturn]] void broken(const char *rule, const unsigned char *data,
                           std::size_t len, std::size_t at = SIZE_MAX,
                           std::size_t count = 0) const {
    // The offsets shown stay within the room of starts_, whatever count
    // the kernel gave.
    const std::size_t room = len / time_len + 1;
    const std::size_t answered = count < room ? count : room;
    const ContractBreak b{*kernel_, rule,     data, len, at < len ? at : len,
                          starts_,  answered, count};
#ifdef MINSEC_CHECKED
    break_handler(b);
#endif
    stop_on_break(b);
  }

  // Holds the kernel to the rest of its contract, where checks are on.
  void check_answer([[maybe_unused]] const unsigned char *data,
                    [[maybe_unused]] std::size_t len,
                    [[maybe_unused]] std::size_t count,
                    [[maybe_unused]] std::size_t resume) const {
#ifdef MINSEC_CHECKS
    if (count > len / time_len)
      broken("no more times than fit", data, len, len, count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0 && starts_[i] < starts_[i - 1] + time_len)
        broken("times in order, not overlapping", data, len, starts_[i], count);
      if (starts_[i] + time_len > resume)
        broken("times end by resume", data, len, starts_[i], count);
    }
#endif
  }

  // Holds the lines a kernel wrote to the rest of its contract, where
  // checks are on: whole lines, each with its line end in place.
  void check_lines([[maybe_unused]] const unsigned char *data,
                   [[maybe_unused]] std::size_t len,
                   [[maybe_unused]] const char *lines,
                   [[maybe_unused]] std::size_t wrote,
                   [[maybe_unused]] std::uint32_t end,
                   [[maybe_unused]] std::size_t end_len) const {
#ifdef MINSEC_CHECKS
    const std::size_t line_len = minsec_len + end_len;
    if (wrote % line_len != 0)
      broken("whole lines", data, len);
    for (std::size_t at = minsec_len; at < wrote; at += line_len)
      for (std::size_t i = 0; i < end_len; ++i)
        if (static_cast<unsigned char>(lines[at + i]) !=
            (end >> (8 * i) & 0xff))
          broken("each line's end in place", data, len);
#endif
  }

  const Kernel *kernel_;
  std::size_t tail_len_ = 0;
  unsigned char tail_[2 * (time_len - 1)];
  std::uint32_t starts_[(segment + time_len - 1) / time_len + 1];
};

} // namespace minsec
