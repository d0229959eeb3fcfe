// The harness that holds the kernels to the references, without GoogleTest,
// shared by the tests and the fuzzer: the scanner fed in chunks, through
// the sink and through the line path (into rooms guarded against writes
// past them), and the bounded reports of a difference in lines or offsets
// and of a kernel's break of its contract.
#pragma once

#include "reference.hpp"

#include "minsec/scan.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace minsec::testing {

// Feeds input to a streaming scanner in chunks, sink getting each time.
// next_size(left) gives the size of each chunk, capped at the left bytes;
// chunks may be empty. Between chunks comes an empty chunk without bytes
// (a null pointer), which the scanner accepts and which changes nothing.
template <class NextSize, class Sink>
void feed_chunks(const Kernel &kernel, const std::string &input,
                 NextSize &&next_size, Sink &&sink) {
  Scanner scanner(kernel);
  for (std::size_t at = 0; at < input.size();) {
    std::size_t left = input.size() - at;
    std::size_t n = std::min<std::size_t>(next_size(left), left);
    scanner.feed(input.data() + at, n, sink);
    at += n;
    scanner.feed(nullptr, 0, sink);
  }
  scanner.finish();
}

// Chunks of chunk bytes (0: the whole input at once), for next_size.
inline auto chunks_of(std::size_t chunk) {
  return [chunk](std::size_t left) { return chunk == 0 ? left : chunk; };
}

// Runs the streaming scanner over input cut into chunks and returns one
// "MM:SS\n" line per time.
template <class NextSize>
std::string scan_chunks(const Kernel &kernel, const std::string &input,
                        NextSize &&next_size) {
  std::string out;
  out.reserve(input.size() / time_len * (minsec_len + 1));
  feed_chunks(kernel, input, next_size, [&out](const char *mmss) {
    out.append(mmss, minsec_len);
    out += '\n';
  });
  return out;
}

// The same, in chunks of chunk bytes (0: the whole input at once).
inline std::string scan_chunked(const Kernel &kernel, const std::string &input,
                                std::size_t chunk) {
  return scan_chunks(kernel, input, chunks_of(chunk));
}

// A line end of the line path (Kernel::lines, Scanner::feed_lines): its
// bytes as they take them, the first lowest, and as text.
struct LineEnd {
  const char *name;
  std::uint32_t bytes;
  std::size_t len;
  const char *text;
};

inline const LineEnd line_ends[] = {{"LF", '\n', 1, "\n"},
                                    {"CR LF", '\r' | '\n' << 8, 2, "\r\n"}};

// Lines ended in LF, as the sink's helpers make them, with another end.
inline std::string ended(const std::string &lines, const LineEnd &end) {
  std::string out;
  for (char c : lines)
    if (c == '\n')
      out += end.text;
    else
      out += c;
  return out;
}

// What a kernel wrote into a room that Kernel::lines or Scanner::feed_lines
// asked for: each room a new allocation of exactly the size asked for (so
// that AddressSanitizer sees a write past it), and guard bytes after it
// that must be left as they are (so that other builds see one too).
class Room {
public:
  static constexpr std::size_t guard = 64;
  static constexpr char guard_byte = '\xa5';

  char *ask(std::size_t need) {
    need_ = need;
    bytes_.reset(new char[need + guard]);
    std::fill(bytes_.get() + need, bytes_.get() + need + guard, guard_byte);
    // The room itself holds a byte no line holds, so that a line left
    // unwritten shows.
    std::fill(bytes_.get(), bytes_.get() + need, '?');
    return bytes_.get();
  }

  // Empty when the n bytes said to be written fit the room and nothing
  // past it was written; otherwise what went wrong.
  std::string misuse(std::size_t n) const {
    if (n > need_)
      return "wrote " + std::to_string(n) + " bytes into a room of " +
             std::to_string(need_);
    for (std::size_t i = need_; i < need_ + guard; ++i)
      if (bytes_[i] != guard_byte)
        return "wrote past its room of " + std::to_string(need_) +
               " bytes, at " + std::to_string(i);
    return {};
  }

  const char *data() const { return bytes_.get(); }

private:
  std::unique_ptr<char[]> bytes_;
  std::size_t need_ = 0;
};

// The output the line path writes into in the tests: its lines as they
// come, through the rooms (each a Room) and through put, the first misuse
// of a room, and how often the scanner took each way (largest: the most
// room asked at once).
struct LinesOut {
  const LineEnd &end;
  Room room_;
  std::string text, failure;
  std::size_t rooms = 0, puts = 0, largest = 0;
  explicit LinesOut(const LineEnd &e) : end(e) {}
  char *room(std::size_t need) {
    ++rooms;
    largest = std::max(largest, need);
    return room_.ask(need);
  }
  void wrote(std::size_t n) {
    if (failure.empty())
      failure = room_.misuse(n);
    text.append(room_.data(), n);
  }
  void put(const char *mmss) {
    ++puts;
    text.append(mmss, minsec_len);
    text += end.text;
  }
};

// Runs the line path of the streaming scanner (Scanner::feed_lines) over
// input cut into chunks, into out; returns how many chunks it fed.
template <class NextSize>
std::size_t feed_lines_chunks(const Kernel &kernel, const std::string &input,
                              NextSize &&next_size, LinesOut &out) {
  Scanner scanner(kernel);
  std::size_t chunks = 0;
  for (std::size_t at = 0; at < input.size(); ++chunks) {
    std::size_t left = input.size() - at;
    std::size_t n = std::min<std::size_t>(next_size(left), left);
    scanner.feed_lines(input.data() + at, n, out.end.bytes, out.end.len, out);
    at += n;
  }
  scanner.finish();
  return chunks;
}

// The same, returning its lines, each with end; a room misused ends them
// with a line that says how.
template <class NextSize>
std::string scan_lines_chunks(const Kernel &kernel, const std::string &input,
                              NextSize &&next_size, const LineEnd &end) {
  LinesOut out(end);
  feed_lines_chunks(kernel, input, next_size, out);
  return out.failure.empty() ? out.text
                             : out.text + "\nline path: " + out.failure + "\n";
}

// The same, in chunks of chunk bytes (0: the whole input at once).
inline std::string scan_lines_chunked(const Kernel &kernel,
                                      const std::string &input,
                                      std::size_t chunk, const LineEnd &end) {
  return scan_lines_chunks(kernel, input, chunks_of(chunk), end);
}

// Shows bytes as C would write them in a string.
inline std::string shown(const std::string &bytes) {
  std::string out;
  for (char byte : bytes) {
    auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace detail {

inline std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> v;
  for (std::size_t at = 0; at < s.size();) {
    std::size_t end = s.find('\n', at);
    end = end == std::string::npos ? s.size() : end + 1;
    v.push_back(s.substr(at, end - at));
    at = end;
  }
  return v;
}

// The first line where two outputs differ, and a few lines of each around
// it; where (the input offset it stands at) is filled in by the caller.
inline std::string line_difference(const std::vector<std::string> &want,
                                   const std::vector<std::string> &have,
                                   std::size_t &first) {
  first = 0;
  while (first < want.size() && first < have.size() &&
         want[first] == have[first])
    ++first;
  std::string report = "outputs differ at line " + std::to_string(first + 1) +
                       " (expected " + std::to_string(want.size()) +
                       " lines, got " + std::to_string(have.size()) + ")";
  const std::size_t context = 3;
  auto listing = [&](const char *title, const std::vector<std::string> &v) {
    report += std::string("\n") + title + ":";
    std::size_t from = first > context ? first - context : 0;
    std::size_t to = std::min(v.size(), first + context + 1);
    if (first >= v.size())
      report += " (no line " + std::to_string(first + 1) + ")";
    for (std::size_t i = from; i < to; ++i) {
      // Each line as printed, without its line end; a line without one is
      // marked.
      const std::string &line = v[i];
      bool ended = !line.empty() && line.back() == '\n';
      report += std::string("\n") + (i == first ? "> " : "  ") +
                std::to_string(i + 1) + ": " +
                shown(ended ? line.substr(0, line.size() - 1) : line) +
                (ended ? "" : " (no line end)");
    }
  };
  listing("expected", want);
  listing("got", have);
  return report;
}

// Where in input a time at offset at stands, with the bytes around it.
inline std::string place_in(const std::string &input, std::size_t at) {
  std::size_t from = at >= 16 ? at - 16 : 0;
  return "input offset " + std::to_string(at) + " of " +
         std::to_string(input.size()) + "; the input from offset " +
         std::to_string(from) + ": \"" + shown(input.substr(from, 40)) + "\"";
}

} // namespace detail

// Compares the lines a scan printed with the expected ones. Empty when they
// are the same; otherwise a report of bounded size, whatever the length of
// the outputs: the first line that differs, where its expected time stands
// in the input (from the naive reference, when it agrees with expected, its
// lines ended in end), the bytes around it, and a few lines of each output
// around it.
inline std::string scan_difference(const std::string &input,
                                   const std::string &expected,
                                   const std::string &got,
                                   const char *end = "\n") {
  if (got == expected)
    return {};
  std::size_t first;
  std::string report = detail::line_difference(detail::lines_of(expected),
                                               detail::lines_of(got), first);
  const std::vector<std::size_t> at = naive_times(input);
  if (!at.empty() && times_lines(input, at, end) == expected) {
    // Past the last expected line, the place is after the last time.
    if (first < at.size())
      report +=
          "\nthe expected time starts at " + detail::place_in(input, at[first]);
    else
      report += "\nthe last expected time ends at " +
                detail::place_in(input, at.back() + time_len);
  } else if (input.size() <= 64) {
    report += "\ninput: \"" + shown(input) + "\"";
  }
  return report;
}

// The same for the offsets of the times a kernel took, which show where
// each stands: empty when they are the same.
template <class Offset>
std::string offsets_difference(const std::string &input,
                               const std::vector<std::size_t> &expected,
                               const Offset *got, std::size_t count) {
  if (expected.size() == count &&
      std::equal(expected.begin(), expected.end(), got,
                 [](std::size_t a, Offset b) { return a == b; }))
    return {};
  auto lines = [&input](auto begin, auto end) {
    std::vector<std::string> v;
    for (auto it = begin; it != end; ++it) {
      std::size_t at = static_cast<std::size_t>(*it);
      v.push_back("at " + std::to_string(at) + ": " +
                  (at < input.size() ? input.substr(at, time_len) : "?") +
                  '\n');
    }
    return v;
  };
  std::size_t first;
  std::string report = detail::line_difference(
      lines(expected.begin(), expected.end()), lines(got, got + count), first);
  std::size_t where = first < expected.size() ? expected[first]
                      : first < count ? static_cast<std::size_t>(got[first])
                                      : input.size();
  return report + "\nfirst difference near " +
         detail::place_in(input, std::min(where, input.size()));
}

// What a contract break says, of bounded size whatever the segment's
// length: the kernel, the rule, where the break shows in the segment, the
// segment's bytes there (all of them when it is short) and the offsets the
// kernel took among them, read only from those the break holds (a kernel
// may claim more than its room has).
inline std::string break_report(const ContractBreak &b) {
  const std::size_t window = 40, short_segment = 64;
  const std::string segment(reinterpret_cast<const char *>(b.data), b.len);
  std::string report = std::string("kernel ") + b.kernel.name +
                       " broke its contract: " + b.rule + "\n";
  std::size_t from = 0;
  if (b.at < b.len)
    from = b.at >= 16 ? b.at - 16 : 0;
  report += b.at < b.len ? "at offset " + std::to_string(b.at) + " of "
                         : std::string("in ");
  report += "a segment of " + std::to_string(b.len) + " bytes";
  if (b.len <= short_segment)
    report += ": \"" + shown(segment) + "\"";
  else
    report += "; from offset " + std::to_string(from) + ": \"" +
              shown(segment.substr(from, window)) + "\"";
  if (b.claimed > 0) {
    const std::size_t to = b.len <= short_segment ? b.len : from + window;
    std::string near;
    for (std::size_t i = 0; i < b.count; ++i)
      if (b.starts[i] >= from && b.starts[i] < to)
        near += (near.empty() ? "" : ", ") + std::to_string(b.starts[i]);
    report += "\nthe kernel took " + std::to_string(b.claimed) + " offsets";
    if (b.claimed > b.count)
      report += " (its room holds " + std::to_string(b.count) + ")";
    report += ", there: " + (near.empty() ? "none" : near);
  }
  return report;
}

} // namespace minsec::testing
