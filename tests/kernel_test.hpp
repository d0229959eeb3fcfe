// What the GoogleTest suites that run once per kernel share.
#pragma once

#include "support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace minsec::testing {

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
