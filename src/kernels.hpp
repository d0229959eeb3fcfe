// Internal to the core: the kernels, the scalar pieces the block kernels
// share, and the CPU's features. Not installed; outside src/, only the
// tests that hold the kernel table and the CPU decision to the CPU's own
// answer include it (tests/kernel_choice_test.cpp, tests/cpu_test.cpp).
#pragma once

#include "minsec/scan.hpp"

#include <type_traits>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace minsec::detail {

inline bool is_digit(unsigned char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

inline bool is_time(const unsigned char *p) {
  return p[2] == ':' && p[5] == ':' && is_digit(p[0]) && is_digit(p[1]) &&
         is_digit(p[3]) && is_digit(p[4]) && is_digit(p[6]) && is_digit(p[7]);
}

// The index of the lowest set bit; x is not 0.
inline unsigned lowest_bit(std::uint64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long i;
  _BitScanForward64(&i, x);
  return static_cast<unsigned>(i);
#else
  return static_cast<unsigned>(__builtin_ctzll(x));
#endif
}

// The reference scan, one offset at a time, from offset pos on; the same
// contract as Kernel::find otherwise. The block kernels finish with it.
std::size_t find_scalar_from(const unsigned char *data, std::size_t n,
                             std::size_t pos, std::uint32_t *starts,
                             std::size_t *resume);

std::size_t find_scalar(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume);

// The line of the time at time, as Kernel::lines writes it, at out, and
// nothing past it; returns where the next line starts.
inline char *put_line(char *out, const unsigned char *time, std::uint32_t end,
                      std::size_t end_len) {
  std::memcpy(out, time + minsec_pos, minsec_len);
  for (std::size_t i = 0; i < end_len; ++i)
    out[minsec_len + i] = static_cast<char>(end >> (8 * i) & 0xff);
  return out + minsec_len + end_len;
}

// The reference's lines: the times find_scalar_from takes from pos on,
// then their lines; the same contract as Kernel::lines otherwise, and
// nothing written past the lines. The block kernels finish with it.
std::size_t lines_scalar_from(const unsigned char *data, std::size_t n,
                              std::size_t pos, std::uint32_t end,
                              std::size_t end_len, char *out,
                              std::size_t *resume);

std::size_t lines_scalar(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, char *out,
                         std::size_t *resume);

#if defined(__x86_64__) || defined(_M_X64)
#define MINSEC_X86_64 1
namespace sse2 {
std::size_t find_blocks(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume);
std::size_t lines_blocks(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, char *out,
                         std::size_t *resume);
} // namespace sse2
namespace avx2 {
std::size_t find_blocks(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume);
std::size_t lines_blocks(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, char *out,
                         std::size_t *resume);
} // namespace avx2
namespace avx512 {
std::size_t find_blocks(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume);
std::size_t lines_blocks(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, char *out,
                         std::size_t *resume);
} // namespace avx512
// Whether the CPU and the OS support each vector kernel; asked once.
bool cpu_has_avx2();
bool cpu_has_avx512();
#endif

#if defined(MINSEC_X86_64) || defined(__i386__) || defined(_M_IX86)
// The words of CPUID and XCR0 that decide which vector kernels run, read as
// they are: max_leaf from leaf 0, leaf1_ecx from leaf 1, leaf7_ebx and
// leaf7_ecx from leaf 7 sub-leaf 0 (0 when max_leaf is below 7), xcr0 from
// XGETBV (0 when the OS has not enabled XSAVE, since XGETBV faults then).
struct CpuWords {
  unsigned max_leaf;
  unsigned leaf1_ecx;
  unsigned leaf7_ebx;
  unsigned leaf7_ecx;
  unsigned long long xcr0;
};

struct CpuFeatures {
  bool avx2;   // AVX2 and POPCNT, with the YMM registers saved by the OS
  bool avx512; // all avx2 needs, AVX-512 F, BW, VBMI, VBMI2, BMI1, BMI2,
               // POPCNT, with the opmask and ZMM registers saved by the OS
};

// The decision itself, apart from reading the words, so that tests can put
// any CPU's words to it. Built on 32-bit x86 as well, where no kernel needs
// it, so that every x86 build runs its tests.
CpuFeatures features_of(const CpuWords &w);
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
#define MINSEC_AARCH64 1
namespace neon {
std::size_t find_blocks(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume);
std::size_t lines_blocks(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, char *out,
                         std::size_t *resume);
} // namespace neon
#endif

} // namespace minsec::detail
