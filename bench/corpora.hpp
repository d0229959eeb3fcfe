// The corpora the benchmarks share, named as their tables name them: the
// generator's logs and dense times (read or made by each program),
// and three made here, each stressing the kernels another way.
#pragma once

#include <cstddef>
#include <string>

namespace minsec::bench {

inline constexpr const char *corpus_names[] = {
    "logs", "dense_times", "no_colons", "all_colons", "digit_pair_chains"};
inline constexpr int corpus_count =
    sizeof corpus_names / sizeof corpus_names[0];

// unit repeated to size bytes, the last copy cut short.
inline std::string repeat(const std::string &unit, std::size_t size) {
  std::string s;
  while (s.size() < size)
    s += unit;
  s.resize(size);
  return s;
}

// Corpus `which` of those made here (2: text with digits and no colon, 3:
// colons only, 4: `12:34:` repeated, digit pairs chained by colons, where a
// time closes every 9 bytes and the scan resumes inside the chain), of size
// bytes.
inline std::string made_corpus(int which, std::size_t size) {
  switch (which) {
  case 2:
    return repeat("The quick brown fox jumps over the lazy dog 0123. ", size);
  case 3:
    return repeat(":", size);
  default:
    return repeat("12:34:", size);
  }
}

} // namespace minsec::bench
