// What the CPU can run, asked once. The only place that knows CPUID.
#include "kernels.hpp"

#if defined(MINSEC_X86_64) || defined(__i386__) || defined(_M_IX86)
namespace minsec::detail {
namespace {

// Leaf 0: the highest basic leaf in eax. A leaf above it is not zeros: Intel
// CPUs answer it with the highest leaf's words, so the words of leaf 7 mean
// nothing unless it is at least 7.
constexpr unsigned leaf_extended = 7;

// Leaf 1, ecx.
constexpr unsigned cpuid_popcnt_bit = 1u << 23;
// Bit 26 (XSAVE) says only that the CPU has XSAVE; this one says that the
// OS has enabled it, so that XGETBV can be asked and XCR0 means something.
constexpr unsigned cpuid_osxsave_bit = 1u << 27;
constexpr unsigned cpuid_avx_bit = 1u << 28;

// Leaf 7, sub-leaf 0, ebx.
constexpr unsigned cpuid_bmi1_bit = 1u << 3;
constexpr unsigned cpuid_avx2_bit = 1u << 5;
constexpr unsigned cpuid_bmi2_bit = 1u << 8;
constexpr unsigned cpuid_avx512f_bit = 1u << 16;
constexpr unsigned cpuid_avx512bw_bit = 1u << 30;
// Leaf 7, sub-leaf 0, ecx.
constexpr unsigned cpuid_avx512vbmi_bit = 1u << 1;
constexpr unsigned cpuid_avx512vbmi2_bit = 1u << 6;

// XCR0: the register states the OS saves on a context switch. The XMM
// registers, and the upper halves of the YMM.
constexpr unsigned long long xcr0_sse_bit = 1u << 1;
constexpr unsigned long long xcr0_avx_bit = 1u << 2;
// The opmask registers, the upper halves of ZMM0-15, and ZMM16-31.
constexpr unsigned long long xcr0_opmask_bit = 1u << 5;
constexpr unsigned long long xcr0_zmm_hi256_bit = 1u << 6;
constexpr unsigned long long xcr0_hi16_zmm_bit = 1u << 7;

template <class Word> bool has_all(Word word, Word bits) {
  return (word & bits) == bits;
}

} // namespace

CpuFeatures features_of(const CpuWords &w) {
  // The AVX2 kernel's target region has POPCNT too (src/avx2.cpp): a
  // virtual machine may offer AVX2 with POPCNT masked.
  const bool avx2 = w.max_leaf >= leaf_extended &&
                    has_all(w.leaf1_ecx, cpuid_osxsave_bit | cpuid_avx_bit |
                                             cpuid_popcnt_bit) &&
                    has_all(w.xcr0, xcr0_sse_bit | xcr0_avx_bit) &&
                    has_all(w.leaf7_ebx, cpuid_avx2_bit);
  // A CPU with AVX-512 but without VBMI2 keeps the AVX2 kernel.
  const bool avx512 =
      avx2 && has_all(w.leaf1_ecx, cpuid_popcnt_bit) &&
      has_all(w.leaf7_ebx, cpuid_bmi1_bit | cpuid_bmi2_bit | cpuid_avx512f_bit |
                               cpuid_avx512bw_bit) &&
      has_all(w.leaf7_ecx, cpuid_avx512vbmi_bit | cpuid_avx512vbmi2_bit) &&
      has_all(w.xcr0, xcr0_opmask_bit | xcr0_zmm_hi256_bit | xcr0_hi16_zmm_bit);
  return {avx2, avx512};
}

} // namespace minsec::detail
#endif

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
constexpr unsigned leaf_features = 1;

// The words as features_of takes them: leaf 7 asked only where it exists,
// XGETBV only where the OS has enabled it (elsewhere it faults).
CpuWords read_words() {
  CpuWords w{};
  unsigned r[4];
  cpuid(0, 0, r);
  w.max_leaf = r[eax];
  cpuid(leaf_features, 0, r);
  w.leaf1_ecx = r[ecx];
  if (w.max_leaf >= leaf_extended) {
    cpuid(leaf_extended, 0, r);
    w.leaf7_ebx = r[ebx];
    w.leaf7_ecx = r[ecx];
  }
  if ((w.leaf1_ecx & cpuid_osxsave_bit) != 0)
    w.xcr0 = xcr0();
  return w;
}

// Asked once, and only when a scanner is made: CPUID is slow in a virtual
// machine, and a run that finds no file needs no kernel. The static below is
// constant-initialized, so it has no thread-safe guard: a guarded static
// (__cxa_guard_acquire) would bring the C++ runtime's unwinder into a
// program that otherwise links none of it, several times its size and a
// newer glibc. Two threads that ask at once both get the same answer.
constexpr int asked = 1, has_avx2 = 2, has_avx512 = 4;

int features() {
  static std::atomic<int> known{0}; // 0: not asked yet
  int k = known.load(std::memory_order_relaxed);
  if (k == 0) {
    const CpuFeatures f = features_of(read_words());
    k = asked | (f.avx2 ? has_avx2 : 0) | (f.avx512 ? has_avx512 : 0);
    known.store(k, std::memory_order_relaxed);
  }
  return k;
}

} // namespace

bool cpu_has_avx2() { return (features() & has_avx2) != 0; }
bool cpu_has_avx512() { return (features() & has_avx512) != 0; }

} // namespace minsec::detail
#endif
