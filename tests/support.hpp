// Helpers shared by the tests and the fuzzer.
#pragma once

#include "minsec/scan.hpp"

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

// Runs the streaming scanner over input cut into pieces of chunk bytes
// (0: the whole input at once) and returns one "MM:SS\n" line per time.
inline std::string scan_chunked(const Kernel &kernel, const std::string &input,
                                std::size_t chunk) {
  std::string out;
  Scanner scanner(kernel);
  auto sink = [&out](const char *mmss) {
    out.append(mmss, minsec_len);
    out += '\n';
  };
  if (chunk == 0)
    chunk = input.size();
  for (std::size_t at = 0; at < input.size(); at += chunk)
    scanner.feed(input.data() + at, std::min(chunk, input.size() - at), sink);
  scanner.finish();
  return out;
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
