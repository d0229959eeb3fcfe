// Every kernel against the regular-expression oracle, on seeded random
// inputs cut into random chunks.
#include "kernel_test.hpp"

#include <random>

namespace {

using minsec::Kernel;
using minsec::testing::scans_to;

// Mostly digits and colons, so that near misses and chains are common,
// plus the bytes that text-mode I/O treats specially.
std::string random_input(std::mt19937 &rng, std::size_t len) {
  static const char alphabet[] = "0123456789::::::::0123456789 \0\n\r\x1a\xff";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string s(len, '\0');
  for (char &c : s)
    c = alphabet[pick(rng)];
  return s;
}

// Random chunk sizes, with many tiny ones.
auto random_chunks(std::mt19937 &rng) {
  return [&rng](std::size_t left) -> std::size_t {
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0:
      return 0;
    case 1:
      return std::uniform_int_distribution<std::size_t>(1, 9)(rng);
    case 2:
      return std::uniform_int_distribution<std::size_t>(60, 200)(rng);
    default:
      return std::uniform_int_distribution<std::size_t>(1, left)(rng);
    }
  };
}

// Feeds input in random chunks.
std::string scan_random_chunks(const Kernel &kernel, const std::string &input,
                               std::mt19937 &rng) {
  return minsec::testing::scan_chunks(kernel, input, random_chunks(rng));
}

// The line path on input, in random chunks and whole, with each line end,
// against the lines expected (ended in LF).
::testing::AssertionResult same_lines(const Kernel &kernel,
                                      const std::string &input,
                                      const std::string &expected,
                                      std::mt19937 &rng) {
  ::testing::AssertionResult same =
      minsec::testing::same_lines(kernel, input, expected, random_chunks(rng));
  if (same)
    same = minsec::testing::same_lines(kernel, input, expected,
                                       minsec::testing::chunks_of(0));
  return same;
}

class Differential : public minsec::testing::KernelTest {};

TEST_P(Differential, MatchesRegexOracle) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 3000; ++round) {
    std::size_t len = std::uniform_int_distribution<std::size_t>(
        0, round < 2000 ? 64 : 700)(rng);
    std::string input = random_input(rng, len);
    std::string expected = minsec::testing::scan_regex(input);
    ASSERT_TRUE(
        scans_to(input, expected,
                 [&] { return scan_random_chunks(GetParam(), input, rng); }))
        << "round " << round << ", input of " << len << " bytes";
    ASSERT_TRUE(scans_to(
        input, expected,
        [&] { return minsec::testing::scan_chunked(GetParam(), input, 0); }))
        << "round " << round << ", whole input";
    ASSERT_TRUE(same_lines(GetParam(), input, expected, rng))
        << "round " << round << ", input of " << len << " bytes";
  }
}

// Long inputs, across many blocks and segments, against the same oracle,
// so that a build with the scalar kernel alone still has an independent
// check.
TEST_P(Differential, MatchesRegexOracleOnLongInputs) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::string input =
        random_input(rng, static_cast<std::size_t>(50000 + 997 * round));
    std::string expected = minsec::testing::scan_regex(input);
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(
        scans_to(input, expected,
                 [&] { return scan_random_chunks(GetParam(), input, rng); }))
        << "round " << round;
    ASSERT_TRUE(same_lines(GetParam(), input, expected, rng))
        << "round " << round;
  }
}

MINSEC_INSTANTIATE_FOR_KERNELS(Differential);

} // namespace
