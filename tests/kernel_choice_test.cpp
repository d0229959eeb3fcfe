// Which kernels minsec offers this CPU, checked against what the CPU itself
// says it runs (not against minsec's own detection), and that each kernel
// runs code of its own.
#include "kernel_test.hpp"
#include "kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#if (defined(__x86_64__) || defined(_M_X64)) && defined(_MSC_VER) &&           \
    !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace {

using minsec::Kernel;
using minsec::Kernels;

#if defined(__x86_64__) || defined(_M_X64)
// Whether the CPU has what the AVX2 kernel runs (AVX2 and POPCNT) and the
// OS saves the YMM registers. gcc's and clang's runtimes answer
// __builtin_cpu_supports("avx2") from CPUID leaf 7 and, through XGETBV, from
// XCR0; MSVC has no such builtin, so the test asks the CPU itself there.
bool cpu_runs_avx2() {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 &&
         __builtin_cpu_supports("popcnt") != 0;
#else
  int r[4];
  __cpuid(r, 0);
  if (r[0] < 7)
    return false;
  __cpuidex(r, 1, 0);
  const bool os_saves_ymm = (r[2] >> 27 & 1) && (_xgetbv(0) & 6) == 6;
  const bool popcnt = r[2] >> 23 & 1;
  __cpuidex(r, 7, 0);
  return os_saves_ymm && popcnt && (r[1] >> 5 & 1);
#endif
}

// Whether the CPU has what the AVX-512 kernel runs (AVX-512 F, BW, VBMI and
// VBMI2, BMI1, BMI2, POPCNT) and the OS saves the opmask and ZMM registers,
// by the same account.
bool cpu_runs_avx512() {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_cpu_supports("avx512f") != 0 &&
         __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vbmi") != 0 &&
         __builtin_cpu_supports("avx512vbmi2") != 0 &&
         __builtin_cpu_supports("bmi") != 0 &&
         __builtin_cpu_supports("bmi2") != 0 &&
         __builtin_cpu_supports("popcnt") != 0 && cpu_runs_avx2();
#else
  if (!cpu_runs_avx2() || (_xgetbv(0) & 0xe6) != 0xe6)
    return false;
  int r[4];
  __cpuidex(r, 1, 0);
  const bool popcnt = r[2] >> 23 & 1;
  __cpuidex(r, 7, 0);
  return popcnt && (r[1] >> 3 & 1) && (r[1] >> 8 & 1) && (r[1] >> 16 & 1) &&
         (r[1] >> 30 & 1) && (r[2] >> 1 & 1) && (r[2] >> 6 & 1);
#endif
}
#endif

// The kernels this CPU runs, by its own account, the fastest last.
std::vector<std::string> kernels_the_cpu_runs() {
  std::vector<std::string> names = {"scalar"};
#if defined(__x86_64__) || defined(_M_X64)
  names.push_back("sse2"); // part of x86-64
  if (cpu_runs_avx2())
    names.push_back("avx2");
  if (cpu_runs_avx512())
    names.push_back("avx512");
#elif defined(__aarch64__) || defined(_M_ARM64)
  names.push_back("neon"); // part of AArch64
#endif
  return names;
}

std::vector<std::string> names_of(Kernels list) {
  std::vector<std::string> names;
  for (const Kernel &kernel : list)
    names.push_back(kernel.name);
  return names;
}

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &name : names)
    out += (out.empty() ? "" : " ") + name;
  return out;
}

bool contains(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(KernelChoice, OffersWhatTheCpuRuns) {
  const std::vector<std::string> runs = kernels_the_cpu_runs();
  EXPECT_EQ(joined(names_of(minsec::kernels())), joined(runs))
      << "kernels() against the CPU's own answer";
  for (const Kernel &kernel : minsec::all_kernels())
    EXPECT_EQ(kernel.supported(), contains(runs, kernel.name))
        << kernel.name << ".supported() against the CPU's own answer";
}

TEST(KernelChoice, BestIsTheFastestTheCpuRuns) {
  EXPECT_EQ(std::string(minsec::best_kernel().name),
            kernels_the_cpu_runs().back());
}

// CI names the kernels each build must run; one this CPU lacks is a failure
// here, and in every test of that kernel, instead of a skip. Without a
// list this skips, which in CI is a failure (skips.cpp).
TEST(KernelChoice, RequiredKernelsRun) {
  const std::vector<std::string> required = minsec::testing::required_kernels();
  if (required.empty())
    GTEST_SKIP() << "MINSEC_REQUIRE_KERNELS is not set: no kernel required";
  const std::vector<std::string> built = names_of(minsec::all_kernels());
  const std::vector<std::string> offered = names_of(minsec::kernels());
  for (const std::string &name : required) {
    EXPECT_TRUE(contains(built, name))
        << name << " is required but not built for this architecture (built: "
        << joined(built) << ")";
    EXPECT_TRUE(!contains(built, name) || contains(offered, name))
        << name << " is required but this CPU does not run it (it runs: "
        << joined(offered) << ")";
  }
}

// No two entries run the same code: a table that names one kernel twice
// tests one of them twice and the other never.
TEST(KernelChoice, NoTwoKernelsShareCode) {
  const Kernels all = minsec::all_kernels();
  for (const Kernel *a = all.begin(); a != all.end(); ++a)
    for (const Kernel *b = all.begin(); b != a; ++b)
      EXPECT_FALSE(a->find == b->find)
          << a->name << " and " << b->name << " run the same code";
}

// Each kernel runs code of its own instruction set: one that this CPU does
// not run stops with an illegal instruction as soon as it scans, and one
// that it runs finishes. Run on CPUs without AVX2 or AVX-512 (under qemu),
// this holds each entry to the code it names: an entry that runs another
// kernel's code either survives where it must not, or dies where it must
// not.
TEST(KernelChoice, EachKernelRunsItsOwnInstructionSet) {
  // Blocks with overlapping times, then blocks of times that never
  // overlap, which the block algorithm counts at once (POPCNT in AVX2's
  // code): each path of the kernel's code is reached.
  std::string text;
  while (text.size() < 4096)
    text += "2026-12-20 12:34:56 x 01:02:03:04 ";
  while (text.size() < 8192)
    text += "12:34:56 ";
  const auto *data = reinterpret_cast<const unsigned char *>(text.data());
  std::vector<std::uint32_t> starts(text.size() / 8 + 1);
  auto scan = [&](const Kernel &kernel) {
    std::size_t resume = 0;
    return kernel.find(data, text.size(), starts.data(), &resume);
  };
  const std::size_t expected = scan(minsec::all_kernels().begin()[0]);
  std::string not_run;
  for (const Kernel &kernel : minsec::all_kernels()) {
    if (kernel.supported()) {
      EXPECT_EQ(scan(kernel), expected) << kernel.name;
      continue;
    }
#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
    ::testing::FLAGS_gtest_death_test_style = "fast";
    EXPECT_EXIT(scan(kernel), ::testing::KilledBySignal(SIGILL), "")
        << kernel.name << " is not supported here, yet it ran";
#else
    not_run += (not_run.empty() ? "" : "; ") +
               std::string("this CPU lacks the ") + kernel.name + " kernel";
#endif
  }
  // Where a kernel the CPU lacks cannot be run in a child that may die of
  // it, this test holds only the kernels the CPU runs, and says so.
  if (!not_run.empty())
    GTEST_SKIP() << "not held to its instruction set, as this platform has "
                    "no death test to run it in: "
                 << not_run;
}

// CI works out the kernels it requires from the CPU's flags; a kernel that
// this CPU runs and the list leaves out goes untested without a word (its
// skip is the one a CPU without it would report). So every kernel offered
// here must be required.
TEST(KernelChoice, RequiredKernelsCoverWhatTheCpuRuns) {
  const std::vector<std::string> required = minsec::testing::required_kernels();
  if (required.empty())
    GTEST_SKIP() << "MINSEC_REQUIRE_KERNELS is not set: no kernel required";
  for (const Kernel &kernel : minsec::kernels())
    EXPECT_TRUE(contains(required, kernel.name))
        << "this CPU runs " << kernel.name
        << ", which MINSEC_REQUIRE_KERNELS leaves out (required: "
        << joined(required) << ")";
}

} // namespace
