// Helpers shared by the tests and the fuzzer.
#pragma once

#include "minsec/scan.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>

namespace minsec {
// Names kernels in test output.
inline void PrintTo(const Kernel &kernel, std::ostream *os) {
  *os << kernel.name;
}
} // namespace minsec

namespace minsec::testing {

// Skips the running test, with the reason, when this CPU cannot run the
// kernel it was given.
#define MINSEC_SKIP_UNSUPPORTED(kernel)                                        \
  if (!(kernel).supported())                                                   \
  GTEST_SKIP() << "Implementation " << (kernel).name                           \
               << " is unsupported by the current processor"

// Runs the streaming scanner over input cut into pieces and returns one
// "MM:SS\n" line per time. next_size(left) gives the size of each piece,
// capped at the left bytes; pieces may be empty.
template <class NextSize>
std::string scan_pieces(const Kernel &kernel, const std::string &input,
                        NextSize &&next_size) {
  std::string out;
  Scanner scanner(kernel);
  auto sink = [&out](const char *mmss) {
    out.append(mmss, minsec_len);
    out += '\n';
  };
  for (std::size_t at = 0; at < input.size();) {
    std::size_t left = input.size() - at;
    std::size_t n = std::min<std::size_t>(next_size(left), left);
    scanner.feed(input.data() + at, n, sink);
    at += n;
  }
  scanner.finish();
  return out;
}

// The same, in pieces of chunk bytes (0: the whole input at once).
inline std::string scan_chunked(const Kernel &kernel, const std::string &input,
                                std::size_t chunk) {
  return scan_pieces(kernel, input, [chunk](std::size_t left) {
    return chunk == 0 ? left : chunk;
  });
}

// An independent oracle: the regular expression and the search loop that
// define what minsec prints. Each search runs on the rest of the input after
// the previous match, as a range of its own, so the start of the rest counts
// as the start of the input, exactly as if it had been copied out.
inline std::string scan_regex(const std::string &input) {
  std::string out;
  const std::regex pattern("(\\d{2}:\\d{2}:\\d{2})");
  std::smatch matches;
  auto content = input.begin();
  while (std::regex_search(content, input.end(), matches, pattern)) {
    std::string time = matches[0].str();
    std::string minsec = time.substr(3, 5);
    out += minsec;
    out += '\n';
    content = matches[0].second;
  }
  return out;
}

// count times, each followed by sep, and the "MM:SS\n" lines minsec prints
// for them: an input whose output crosses many read chunks and output
// blocks, and fills any pipe.
struct Times {
  std::string input, expected;
};
inline Times many_times(int count, const char *sep = " ") {
  Times t;
  for (int i = 0; i < count; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", i % 24, i % 60,
                  i / 60 % 60);
    t.input += time;
    t.input += sep;
    t.expected.append(time + 3, 5);
    t.expected += '\n';
  }
  return t;
}

} // namespace minsec::testing
