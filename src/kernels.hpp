// Internal to the core: the kernels, the scalar pieces the block kernels
// share, and the CPU's features. Not installed, not seen by the drivers.
#pragma once

#include "minsec/scan.hpp"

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
}
namespace avx2 {
std::size_t find_blocks(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume);
}
namespace avx512 {
std::size_t find_blocks(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume);
std::size_t lines_blocks(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, char *out,
                         std::size_t *resume);
} // namespace avx512
// Whether the CPU and the OS support AVX2; asked once.
bool cpu_has_avx2();
// Whether they support what the AVX-512 kernel runs: AVX-512 F, BW, VBMI
// and VBMI2, BMI1, BMI2 and POPCNT; asked once.
bool cpu_has_avx512();
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
#define MINSEC_AARCH64 1
namespace neon {
std::size_t find_blocks(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume);
}
#endif

} // namespace minsec::detail
