// The GoogleTest glue of the kernel suites: kernels named in test output,
// the kernels CI requires, the fixture that runs a test once per kernel,
// the comparisons of a scan's output, and, in checked builds, a kernel's
// break of its contract made into the failure of the test that found it.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <stdexcept>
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
// kernel it was given; fails it instead when that kernel is required. The
// reason holds "this CPU lacks the NAME kernel", the words by which CI
// allows the skip (MINSEC_ALLOWED_SKIPS, skips.cpp).
#define MINSEC_SKIP_UNSUPPORTED(kernel)                                        \
  if ((kernel).supported()) {                                                  \
  } else if (::minsec::testing::is_required(kernel))                           \
    GTEST_FAIL() << "Implementation " << (kernel).name                         \
                 << " is required (MINSEC_REQUIRE_KERNELS) but unsupported "   \
                    "by the current processor";                                \
  else                                                                         \
    GTEST_SKIP() << "Implementation " << (kernel).name                         \
                 << " is unsupported by the current processor: this CPU "      \
                    "lacks the "                                               \
                 << (kernel).name << " kernel"

// A test run once for each kernel built; one the CPU lacks reports itself
// skipped.
class KernelTest : public ::testing::TestWithParam<Kernel> {
protected:
  void SetUp() override { MINSEC_SKIP_UNSUPPORTED(GetParam()); }
};

// Names each instance after its kernel.
inline std::string kernel_name(const ::testing::TestParamInfo<Kernel> &info) {
  return info.param.name;
}

// Whether a scan of input printed the expected lines; on a difference, the
// bounded report of scan_difference.
inline ::testing::AssertionResult same_scan(const std::string &input,
                                            const std::string &expected,
                                            const std::string &got,
                                            const char *end = "\n") {
  std::string difference = scan_difference(input, expected, got, end);
  if (difference.empty())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

#ifdef MINSEC_CHECKED
// A kernel's break of its contract, thrown by the handler below: the scan
// that found it ends, and the test that ran it fails with the report
// instead of stopping the test program, so that the other tests still run.
class ContractBroken : public std::runtime_error {
public:
  explicit ContractBroken(const ContractBreak &b)
      : std::runtime_error(break_report(b)) {}
};

[[noreturn]] inline void throw_break(const ContractBreak &b) {
  throw ContractBroken(b);
}

// Every test program with this header scans with throw_break in place.
class ThrowOnBreak : public ::testing::Environment {
public:
  void SetUp() override { ::minsec::break_handler = throw_break; }
};

[[maybe_unused]] inline const ::testing::Environment *const throw_on_break =
    ::testing::AddGlobalTestEnvironment(new ThrowOnBreak);
#endif

// The result of check(), a callable that gives a ::testing::AssertionResult;
// a kernel that broke its contract on the way fails it with the report of
// the break.
template <class Check>::testing::AssertionResult unbroken(Check &&check) {
#ifdef MINSEC_CHECKED
  try {
    return check();
  } catch (const ContractBroken &broke) {
    return ::testing::AssertionFailure() << broke.what();
  }
#else
  return check();
#endif
}

// Whether scan(), a callable that runs a scan of input and gives what it
// printed, printed the expected lines, as same_scan says.
template <class Scan>
::testing::AssertionResult scans_to(const std::string &input,
                                    const std::string &expected, Scan &&scan,
                                    const char *end = "\n") {
  return unbroken([&] { return same_scan(input, expected, scan(), end); });
}

// Whether the line path (Scanner::feed_lines), in the chunks next_size
// gives, printed the expected lines (ended in LF here), with each line
// end: through the kernel's own lines where it has them, through the sink
// where it has none.
template <class NextSize>
::testing::AssertionResult
same_lines(const Kernel &kernel, const std::string &input,
           const std::string &expected, NextSize &&next_size) {
  for (const LineEnd &end : line_ends) {
    ::testing::AssertionResult same = scans_to(
        input, ended(expected, end),
        [&] { return scan_lines_chunks(kernel, input, next_size, end); },
        end.text);
    if (!same)
      return same << " (line path, " << end.name << ")";
  }
  return ::testing::AssertionSuccess();
}

} // namespace minsec::testing

// Runs the suite once for each kernel built.
#define MINSEC_INSTANTIATE_FOR_KERNELS(suite)                                  \
  INSTANTIATE_TEST_SUITE_P(Kernels, suite,                                     \
                           ::testing::ValuesIn(minsec::all_kernels()),         \
                           minsec::testing::kernel_name)
