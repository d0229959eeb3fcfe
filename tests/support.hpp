// Helpers shared by the tests and the fuzzer.
#pragma once

#include "minsec/scan.hpp"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace minsec {
// Names kernels in test output.
inline void PrintTo(const Kernel &kernel, std::ostream *os) {
  *os << kernel.name;
}
} // namespace minsec

namespace minsec::testing {

// The kernels that must run here: the names listed, separated by spaces, in
// the environment variable MINSEC_REQUIRE_KERNELS (CI sets it for each
// build). Unset, none is required.
inline std::vector<std::string> required_kernels() {
  std::vector<std::string> names;
  const char *list = std::getenv("MINSEC_REQUIRE_KERNELS");
  std::istringstream words(list != nullptr ? list : "");
  for (std::string name; words >> name;)
    names.push_back(name);
  return names;
}

inline bool is_required(const Kernel &kernel) {
  const std::vector<std::string> names = required_kernels();
  return std::find(names.begin(), names.end(), kernel.name) != names.end();
}

// Skips the running test, with the reason, when this CPU cannot run the
// kernel it was given; fails it instead when that kernel is required.
#define MINSEC_SKIP_UNSUPPORTED(kernel)                                        \
  if ((kernel).supported()) {                                                  \
  } else if (::minsec::testing::is_required(kernel))                           \
    GTEST_FAIL() << "Implementation " << (kernel).name                         \
                 << " is required (MINSEC_REQUIRE_KERNELS) but unsupported "   \
                    "by the current processor";                                \
  else                                                                         \
    GTEST_SKIP() << "Implementation " << (kernel).name                         \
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

} // namespace minsec::testing
