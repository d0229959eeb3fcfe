// minsec: prints the MM:SS part of every HH:MM:SS time in tools/cfg/time.txt.
//
// This file owns everything the scanner does not, as one pipeline: open the
// input, read it in chunks, scan each, collect the output lines and write
// them in large blocks, then report what failed and exit. The calls it
// makes of the system stand in platform.hpp.

#include "io_sizes.hpp"
#include "minsec/scan.hpp"
#include "platform.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Output::put forms each line in a register, byte i of the loaded value
// being byte i of the time, and stores it as it stands: that holds on a
// little-endian machine alone.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "minsec builds for little-endian targets only (Output::put)"
#endif

namespace {

using namespace minsec::platform;

const char path[] = "tools/cfg/time.txt";

// The length of a line.
constexpr std::size_t line_len = minsec::minsec_len + line_end_len;

// Collects output lines and writes them in blocks of the buffer's capacity.
// The buffer holds more than that, room for a kernel's lines past it, so
// that the lines never wait for a write before they are formed and every
// block but the last goes out whole. Every write ends at a line end: the
// capacity is whole lines, and what is kept past a block or flushed is
// whole lines too, so a minsec killed between two writes leaves whole lines
// behind it. Once a write has failed, or the reader has left, everything
// after it is dropped.
class Output {
public:
  // The scanner hands over the whole time, "HH:MM:SS", with mmss at its
  // MM:SS: one 8-byte load takes it, the line is formed in a register and
  // one 8-byte store writes it, the bytes past its end left for the next
  // line to overwrite (the buffer has room for them). len_ is read once and
  // written once, after the store, so that it can stay in a register across
  // a run of times; two memcpy calls at buf_ + len_ reloaded it after each
  // store into buf_ and took more instructions a time.
  void put(const char *mmss) {
    std::uint64_t time;
    std::memcpy(&time, mmss - minsec::minsec_pos, sizeof time);
    // Byte i of the value is byte i of the time (little-endian, as the
    // build requires); MM:SS moves to bytes 0-4 and the line end follows it.
    std::uint64_t line =
        time >> (8 * minsec::minsec_pos) | line_end << (8 * minsec::minsec_len);
    std::size_t n = len_;
    std::memcpy(buf_ + n, &line, sizeof line);
    n += line_len;
    len_ = n;
    if (n >= capacity)
      write_block();
  }

  // The line path (Scanner::feed_lines): a place with room for need bytes
  // (at most Scanner::most_room, which the buffer keeps past its capacity),
  // then the n bytes of lines written there. The room asked is checked in
  // every build, once a segment: a kernel writes its lines and its slack
  // without bounds of its own, so a room kept too small for the line end in
  // use would let it write past the buffer.
  char *room(std::size_t need) {
    if (need > sizeof buf_ - len_)
      overrun(need);
    return buf_ + len_;
  }
  void wrote(std::size_t n) {
    len_ += n;
    if (len_ >= capacity)
      write_block();
  }

  // Writes out everything collected.
  void flush() {
    write_out(len_);
    len_ = 0;
  }

  // Whether writing has stopped, for either reason.
  bool closed() const { return error_ != 0 || gone_; }
  // The error that stopped it; 0 when none did.
  os_error error() const { return error_; }

private:
  // Stops the program: the lines would go past the buffer.
  [[noreturn]] void overrun(std::size_t need) const {
    std::fprintf(stderr,
                 "minsec: the output buffer keeps %zu bytes past its lines, "
                 "and %zu were asked\n",
                 sizeof buf_ - len_, need);
    std::abort();
  }

  // Writes out one whole block and keeps what lies past it, fewer bytes
  // than a kernel's room.
  void write_block() {
    write_out(capacity);
    std::memmove(buf_, buf_ + capacity, len_ - capacity);
    len_ -= capacity;
  }

  void write_out(std::size_t size) {
    std::size_t done = 0;
    while (done < size && !closed()) {
      os_error err = 0;
      long put = write_some(buf_ + done, size - done, err);
      if (put > 0)
        done += static_cast<std::size_t>(put);
      else if (reader_gone(err))
        gone_ = true;
      else
        error_ = err;
    }
  }

  // Whole lines in whole pages of a file, the most that fits in the block
  // size io_sizes.hpp chooses, with its reasons there.
  static constexpr std::size_t capacity = minsec::output_capacity(line_len);
  // Below capacity between calls, so that a kernel's room and put's 8-byte
  // store both fit.
  char buf_[capacity + minsec::Scanner::most_room + sizeof(std::uint64_t)];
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
// is several times slower. Its size, the read size, is io_sizes.hpp's.
using minsec::read_size;
alignas(4096) char input_buf[read_size];
Output out;

} // namespace

int main() {
  init_output();
  os_error open_error = 0;
  const Input input = open_input(path, open_error);
  if (!input.open) {
    if (open_error == 0)
      return 0; // no file means no times
    report(path, open_error);
    return 1;
  }

  minsec::Scanner scanner;
  os_error read_error = 0;
  // Whether the last read came back with less than it asked for.
  bool short_read = false;
  for (;;) {
    // No line found may wait while the next read blocks. Whether it will
    // block cannot be known before it is made: a FUSE or network file may
    // fill one read and make the next wait for its source, as a pipe, a
    // FIFO or a device may. So the lines of any input whose reads may wait
    // go out before each read. Only a file on a local disk file system is
    // known to fill every read without waiting (platform.hpp): its lines go
    // out as the buffer fills, in a few large writes. When its read comes
    // back short, it holds no more for now (a log still being written, or
    // its end), and its lines go out too, for one write at most: what comes
    // next is up to its writer, and a file system taken for a disk that
    // passes its reads on (overlayfs) may wait there.
    if (!input.reads_never_wait || short_read)
      out.flush();
    if (out.closed())
      break;
    long got = read_some(input_buf, read_size, read_error);
    if (got <= 0)
      break;
    short_read = static_cast<std::size_t>(got) < read_size;
    scanner.feed_lines(input_buf, static_cast<std::size_t>(got),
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
