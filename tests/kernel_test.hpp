// The GoogleTest glue of the kernel suites: kernels named in test output,
// the kernels CI requires, and the fixture that runs a test once per kernel.
#pragma once

#include "reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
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

} // namespace minsec::testing

// Runs the suite once for each kernel built.
#define MINSEC_INSTANTIATE_FOR_KERNELS(suite)                                  \
  INSTANTIATE_TEST_SUITE_P(Kernels, suite,                                     \
                           ::testing::ValuesIn(minsec::all_kernels()),         \
                           minsec::testing::kernel_name)
