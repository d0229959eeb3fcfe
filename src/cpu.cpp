// What the CPU can run, asked once. The only place that knows CPUID.
#include "kernels.hpp"

#ifdef MINSEC_X86_64
#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#else
#include <cpuid.h>
#endif

namespace minsec::detail {
namespace {

// CPUID leaf and sub-leaf into eax, ebx, ecx, edx.
#if defined(_MSC_VER) && !defined(__clang__)
void cpuid(unsigned leaf, unsigned sub, unsigned regs[4]) {
  int r[4];
  __cpuidex(r, static_cast<int>(leaf), static_cast<int>(sub));
  for (int i = 0; i < 4; ++i)
    regs[i] = static_cast<unsigned>(r[i]);
}
// XCR0: the register states the OS saves on a context switch.
unsigned long long xcr0() { return _xgetbv(0); }
#else
void cpuid(unsigned leaf, unsigned sub, unsigned regs[4]) {
  __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
}
unsigned long long xcr0() {
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
}
#endif

enum { eax, ebx, ecx, edx };
// Leaf 1: feature bits in ecx.
constexpr unsigned leaf_features = 1;
// The OS has enabled XSAVE, so XGETBV can be asked.
constexpr unsigned cpuid_osxsave_bit = 1u << 27;
constexpr unsigned cpuid_avx_bit = 1u << 28;
// Leaf 7, sub-leaf 0: extended feature bits, AVX2 in ebx.
constexpr unsigned leaf_extended = 7;
constexpr unsigned cpuid_avx2_bit = 1u << 5;
// XCR0: the OS saves the XMM registers, and the upper halves of the YMM.
constexpr unsigned long long xcr0_sse_bit = 1u << 1;
constexpr unsigned long long xcr0_avx_bit = 1u << 2;

bool detect_avx2() {
  unsigned r[4];
  cpuid(0, 0, r);
  if (r[eax] < leaf_extended)
    return false;
  cpuid(leaf_features, 0, r);
  const unsigned need = cpuid_osxsave_bit | cpuid_avx_bit;
  if ((r[ecx] & need) != need)
    return false;
  const unsigned long long saved = xcr0_sse_bit | xcr0_avx_bit;
  if ((xcr0() & saved) != saved)
    return false;
  cpuid(leaf_extended, 0, r);
  return (r[ebx] & cpuid_avx2_bit) != 0;
}

} // namespace

// Asked once, and only when a scanner is made: CPUID is slow in a virtual
// machine, and a run that finds no file needs no kernel.
bool cpu_has_avx2() {
  static const bool has = detect_avx2();
  return has;
}

} // namespace minsec::detail
#endif
