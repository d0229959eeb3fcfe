// What the CPU can run, asked once. The only place that knows CPUID.
#include "kernels.hpp"

#ifdef MINSEC_X86_64
#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#else
#include <cpuid.h>
#endif

#include <atomic>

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
// Leaf 1, ecx: POPCNT.
constexpr unsigned cpuid_popcnt_bit = 1u << 23;
// Leaf 7, ebx: BMI1, BMI2, AVX-512 F and BW; ecx: AVX-512 VBMI and VBMI2.
constexpr unsigned cpuid_bmi1_bit = 1u << 3;
constexpr unsigned cpuid_bmi2_bit = 1u << 8;
constexpr unsigned cpuid_avx512f_bit = 1u << 16;
constexpr unsigned cpuid_avx512bw_bit = 1u << 30;
constexpr unsigned cpuid_avx512vbmi_bit = 1u << 1;
constexpr unsigned cpuid_avx512vbmi2_bit = 1u << 6;
// XCR0: the OS saves the XMM registers, and the upper halves of the YMM.
constexpr unsigned long long xcr0_sse_bit = 1u << 1;
constexpr unsigned long long xcr0_avx_bit = 1u << 2;
// XCR0: the opmask registers, the upper halves of ZMM0-15, and ZMM16-31.
constexpr unsigned long long xcr0_opmask_bit = 1u << 5;
constexpr unsigned long long xcr0_zmm_hi256_bit = 1u << 6;
constexpr unsigned long long xcr0_hi16_zmm_bit = 1u << 7;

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

// AVX2's conditions, and what the AVX-512 kernel runs besides, with the
// opmask and ZMM state saved by the OS.
bool detect_avx512() {
  if (!detect_avx2())
    return false;
  unsigned r[4];
  cpuid(leaf_features, 0, r);
  if ((r[ecx] & cpuid_popcnt_bit) == 0)
    return false;
  const unsigned long long saved = xcr0_sse_bit | xcr0_avx_bit |
                                   xcr0_opmask_bit | xcr0_zmm_hi256_bit |
                                   xcr0_hi16_zmm_bit;
  if ((xcr0() & saved) != saved)
    return false;
  cpuid(leaf_extended, 0, r);
  const unsigned need_ebx =
      cpuid_bmi1_bit | cpuid_bmi2_bit | cpuid_avx512f_bit | cpuid_avx512bw_bit;
  const unsigned need_ecx = cpuid_avx512vbmi_bit | cpuid_avx512vbmi2_bit;
  return (r[ebx] & need_ebx) == need_ebx && (r[ecx] & need_ecx) == need_ecx;
}

} // namespace

// Asked once, and only when a scanner is made: CPUID is slow in a virtual
// machine, and a run that finds no file needs no kernel. Not a function-local
// static: its thread-safe guard (__cxa_guard_acquire) brings the C++
// runtime's unwinder into a program that otherwise links none of it, which
// made the stripped minsec grow from 18 KB to 109 KB and need glibc 2.35
// instead of 2.34. Two threads that ask at once both get the same answer.
bool cpu_has_avx2() {
  static std::atomic<int> known{0}; // 0: not asked yet, 1: no, 2: yes
  int k = known.load(std::memory_order_relaxed);
  if (k == 0) {
    k = detect_avx2() ? 2 : 1;
    known.store(k, std::memory_order_relaxed);
  }
  return k == 2;
}

// Asked once, as cpu_has_avx2 is.
bool cpu_has_avx512() {
  static std::atomic<int> known{0}; // 0: not asked yet, 1: no, 2: yes
  int k = known.load(std::memory_order_relaxed);
  if (k == 0) {
    k = detect_avx512() ? 2 : 1;
    known.store(k, std::memory_order_relaxed);
  }
  return k == 2;
}

} // namespace minsec::detail
#endif
