// Which vector kernels the CPU's words allow: the decision from CPUID and
// XCR0 as a table of real CPUs and of the edges each bit stands on, and the
// words this CPU gives, read by minsec, against the compiler's runtime.
#include "kernels.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#if defined(MINSEC_X86_64) || defined(__i386__) || defined(_M_IX86)
namespace {

using minsec::detail::CpuFeatures;
using minsec::detail::CpuWords;
using minsec::detail::features_of;

std::string hex(const CpuWords &w) {
  char s[120];
  std::snprintf(s, sizeof s,
                "max leaf 0x%X, leaf 1 ecx 0x%08X, leaf 7 ebx 0x%08X ecx "
                "0x%08X, xcr0 0x%llX",
                w.max_leaf, w.leaf1_ecx, w.leaf7_ebx, w.leaf7_ecx, w.xcr0);
  return s;
}

struct Row {
  const char *what;
  CpuWords words;
  bool avx2;
  bool avx512;
};

void check(const Row &row) {
  const CpuFeatures got = features_of(row.words);
  EXPECT_EQ(got.avx2, row.avx2) << row.what << " (" << hex(row.words) << ")";
  EXPECT_EQ(got.avx512, row.avx512)
      << row.what << " (" << hex(row.words) << ")";
}

// The words of real CPUs, from published CPUID dumps (InstLatx64, libcpuid's
// test data), with the XCR0 that Linux sets on them: x87, SSE and AVX state
// (7), with AVX-512's opmask and ZMM states (0xE7), and PKRU where the CPU
// has protection keys (0x2E7).
const CpuWords piledriver = {0xD, 0x3E98320B, 0x00000008, 0, 0x7};
const CpuWords sandy_bridge = {0xD, 0x1FBEE3FF, 0, 0, 0x7};
const CpuWords haswell = {0xF, 0x7FFEFBFF, 0x000037AB, 0, 0x7};
const CpuWords skylake_sp = {0x16, 0x7FFEFBFF, 0xD39FFFFB, 0x18, 0x2E7};
const CpuWords ice_lake_sp = {0x1B, 0x7FFEFBFF, 0xF3BFFFFF, 0x40417F5E, 0x2E7};
const CpuWords zen2 = {0x10, 0x7ED8320B, 0x219C91A9, 0x00400004, 0x7};
// The machine these tests were written on, under its hypervisor (leaf 1
// ecx bit 31): a Zen 4 EPYC, which has VBMI and VBMI2.
const CpuWords zen4 = {0x1C, 0xFFFA3203, 0xF1BF07AB, 0x00405FC6, 0xE7};

CpuWords with_max_leaf(CpuWords w, unsigned max_leaf) {
  w.max_leaf = max_leaf;
  return w;
}

CpuWords with_xcr0(CpuWords w, unsigned long long xcr0) {
  w.xcr0 = xcr0;
  return w;
}

CpuWords without_osxsave(CpuWords w) {
  w.leaf1_ecx &= ~(1u << 27);
  w.xcr0 = 0; // XGETBV faults there, so minsec passes 0
  return w;
}

CpuWords without_popcnt(CpuWords w) {
  w.leaf1_ecx &= ~(1u << 23);
  return w;
}

TEST(CpuFeatures, RealCpus) {
  const Row rows[] = {
      // AVX and BMI1 (leaf 7 ebx bit 3, next to AVX2's bit 5), no AVX2.
      {"Piledriver", piledriver, false, false},
      // AVX, leaf 7 present (max leaf 0xD) but empty.
      {"Sandy Bridge", sandy_bridge, false, false},
      {"Haswell", haswell, true, false},
      // AVX-512 F, CD, BW, DQ, VL, no VBMI or VBMI2: keeps AVX2.
      {"Skylake-SP", skylake_sp, true, false},
      {"Ice Lake server", ice_lake_sp, true, true},
      {"Zen 2", zen2, true, false},
      {"Zen 4", zen4, true, true},
      // Hypervisors that hide the AVX state: the OS has not enabled XSAVE,
      // or saves the XMM registers only.
      {"Haswell, OSXSAVE clear", without_osxsave(haswell), false, false},
      {"Ice Lake, OSXSAVE clear", without_osxsave(ice_lake_sp), false, false},
      {"Haswell, XCR0 3", with_xcr0(haswell, 0x3), false, false},
      // Hypervisors that mask POPCNT (leaf 1 ecx bit 23), which the AVX2
      // kernel runs: SSE2 then.
      {"Haswell, POPCNT masked", without_popcnt(haswell), false, false},
      {"Ice Lake, XCR0 3", with_xcr0(ice_lake_sp, 0x3), false, false},
      // Hypervisors that show AVX-512 in CPUID but do not save the ZMM state.
      {"Ice Lake, XCR0 7", with_xcr0(ice_lake_sp, 0x7), true, false},
      {"Zen 4, XCR0 7", with_xcr0(zen4, 0x7), true, false},
  };
  for (const Row &row : rows)
    check(row);
}

// Leaf 7 counts from a highest leaf of 7 on. Below it, a CPU answers leaf 7
// with another leaf's words (Intel's give the highest leaf's), which must
// not count even if read.
TEST(CpuFeatures, HighestLeaf) {
  const Row rows[] = {
      {"Haswell, highest leaf 7", with_max_leaf(haswell, 7), true, false},
      {"Zen 4, highest leaf 7", with_max_leaf(zen4, 7), true, true},
      {"Haswell, highest leaf 6", with_max_leaf(haswell, 6), false, false},
      {"Zen 4, highest leaf 6", with_max_leaf(zen4, 6), false, false},
      {"Zen 4, highest leaf 1", with_max_leaf(zen4, 1), false, false},
      {"Zen 4, highest leaf 0xFFFFFFFF", with_max_leaf(zen4, 0xFFFFFFFF), true,
       true},
  };
  for (const Row &row : rows)
    check(row);
}

// XGETBV may be asked only when the OS has enabled XSAVE: leaf 1 ecx bit 27
// (OSXSAVE), not bit 26 (XSAVE, the CPU has it). The two differ where a
// system leaves XSAVE off; XCR0 is given here as if read anyway, so that
// only the bit decides.
TEST(CpuFeatures, OsxsaveNotXsave) {
  CpuWords xsave_only = zen4;
  xsave_only.leaf1_ecx &= ~(1u << 27);
  CpuWords osxsave_only = zen4;
  osxsave_only.leaf1_ecx &= ~(1u << 26);
  const Row rows[] = {
      {"XSAVE without OSXSAVE", xsave_only, false, false},
      {"OSXSAVE without XSAVE", osxsave_only, true, true},
  };
  for (const Row &row : rows)
    check(row);
}

// Each register state the kernels use must be saved, alone it is not
// enough: XMM (bit 1) and YMM (bit 2) for AVX2; those and the opmask
// (bit 5), ZMM0-15's upper halves (bit 6) and ZMM16-31 (bit 7) for AVX-512.
// Other states change nothing.
TEST(CpuFeatures, SavedStates) {
  struct {
    unsigned long long xcr0;
    bool avx2;
    bool avx512;
  } const states[] = {
      {0x0, false, false},  {0x1, false, false},     {0x2, false, false},
      {0x4, false, false},  {0x20, false, false},    {0x40, false, false},
      {0x80, false, false}, {0x3, false, false},     {0x5, false, false},
      {0x6, true, false},   {0x7, true, false},      {0x27, true, false},
      {0x47, true, false},  {0x87, true, false},     {0x67, true, false},
      {0xA7, true, false},  {0xC7, true, false},     {0xE1, false, false},
      {0xE3, false, false}, {0xE5, false, false},    {0xE6, true, true},
      {0xE7, true, true},   {0x2E7, true, true},     {~0ull, true, true},
      {0x2FF, true, true},  {~0xE0ull, true, false},
  };
  for (const auto &s : states) {
    char what[40];
    std::snprintf(what, sizeof what, "Zen 4, XCR0 0x%llX", s.xcr0);
    check({what, with_xcr0(zen4, s.xcr0), s.avx2, s.avx512});
  }
}

// Each CPUID bit that a kernel needs, taken away from a CPU that has them
// all: the kernels that need it go, the others stay.
TEST(CpuFeatures, EachBitNeeded) {
  enum Word { leaf1_ecx, leaf7_ebx, leaf7_ecx };
  struct {
    const char *name;
    Word word;
    unsigned bit;
    bool avx2_stays;
  } const bits[] = {
      {"POPCNT", leaf1_ecx, 23, false},    {"OSXSAVE", leaf1_ecx, 27, false},
      {"AVX", leaf1_ecx, 28, false},       {"BMI1", leaf7_ebx, 3, true},
      {"AVX2", leaf7_ebx, 5, false},       {"BMI2", leaf7_ebx, 8, true},
      {"AVX512F", leaf7_ebx, 16, true},    {"AVX512BW", leaf7_ebx, 30, true},
      {"AVX512_VBMI", leaf7_ecx, 1, true}, {"AVX512_VBMI2", leaf7_ecx, 6, true},
  };
  for (const CpuWords &cpu : {ice_lake_sp, zen4}) {
    check({"all of them", cpu, true, true});
    for (const auto &b : bits) {
      CpuWords w = cpu;
      unsigned &word = b.word == leaf1_ecx   ? w.leaf1_ecx
                       : b.word == leaf7_ebx ? w.leaf7_ebx
                                             : w.leaf7_ecx;
      word &= ~(1u << b.bit);
      check(
          {(std::string("without ") + b.name).c_str(), w, b.avx2_stays, false});
    }
  }
}

#ifdef MINSEC_X86_64
// The words minsec reads on this CPU, against gcc's and clang's runtime,
// which reads CPUID and XCR0 itself (and requires the opmask and ZMM states
// for every AVX-512 feature). MSVC has no such runtime.
TEST(CpuFeatures, ThisCpu) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0 &&
                    __builtin_cpu_supports("popcnt") != 0;
  const bool avx512 =
      avx2 && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  EXPECT_EQ(minsec::detail::cpu_has_avx2(), avx2);
  EXPECT_EQ(minsec::detail::cpu_has_avx512(), avx512);
#else
  GTEST_SKIP() << "no compiler runtime to ask the CPU's features";
#endif
}
#endif

} // namespace
#endif
