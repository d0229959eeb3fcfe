// The references every kernel is held to, without GoogleTest, shared by
// the tests and the fuzzer: the std::regex oracle, the naive scan that tries
// the eight bytes at every position, and an input of many times built
// together with the lines minsec prints for it. harness.hpp runs the
// kernels against them.
#pragma once

#include "minsec/scan.hpp"

#include <cstddef>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace minsec::testing {

// An independent oracle: the regular expression and the search loop that
// define what minsec prints. Each search runs on the rest of the input after
// the previous match, as a range of its own, so the start of the rest counts
// as the start of the input, exactly as if it had been copied out.
inline std::string scan_regex(const std::string &input) {
  std::string out;
  static const std::regex pattern("(\\d{2}:\\d{2}:\\d{2})");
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

// The naive reference: at each position, test the eight bytes against the
// shape "dd:dd:dd"; on a fit, record the position and jump past the time.
// It shares nothing with the kernels, and is held to scan_regex on every
// short string by the exhaustive test.
inline std::vector<std::size_t> naive_times(const std::string &input) {
  static const char shape[] = "dd:dd:dd";
  std::vector<std::size_t> found;
  found.reserve(input.size() / 8);
  std::size_t at = 0;
  while (at + 8 <= input.size()) {
    bool fits = true;
    for (std::size_t k = 0; k < 8 && fits; ++k) {
      char c = input[at + k];
      fits = shape[k] == ':' ? c == ':' : (c >= '0' && c <= '9');
    }
    if (fits) {
      found.push_back(at);
      at += 8;
    } else {
      ++at;
    }
  }
  return found;
}

// The lines minsec prints for the times at these positions of input.
inline std::string times_lines(const std::string &input,
                               const std::vector<std::size_t> &at,
                               const char *end = "\n") {
  std::string out;
  out.reserve(at.size() * (minsec_len + 2));
  for (std::size_t start : at) {
    out.append(input, start + minsec_pos, minsec_len);
    out += end;
  }
  return out;
}

inline std::string scan_naive(const std::string &input) {
  return times_lines(input, naive_times(input));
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
