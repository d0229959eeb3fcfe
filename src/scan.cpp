#include "minsec/scan.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#define MINSEC_X86_64 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

#include <atomic>

namespace minsec {
namespace {

inline bool is_digit(unsigned char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

inline bool is_time(const unsigned char *p) {
  return p[2] == ':' && p[5] == ':' && is_digit(p[0]) && is_digit(p[1]) &&
         is_digit(p[3]) && is_digit(p[4]) && is_digit(p[6]) && is_digit(p[7]);
}

// The reference scan, one offset at a time, from offset pos on.
std::size_t find_scalar_from(const unsigned char *data, std::size_t n,
                             std::size_t pos, std::uint32_t *starts,
                             std::size_t *resume) {
  std::size_t count = 0;
  while (pos + time_len <= n) {
    if (is_time(data + pos)) {
      starts[count++] = static_cast<std::uint32_t>(pos);
      pos += time_len;
    } else {
      ++pos;
    }
  }
  *resume = pos;
  return count;
}

std::size_t find_scalar(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume) {
  return find_scalar_from(data, n, 0, starts, resume);
}

#ifdef MINSEC_X86_64

#if defined(_MSC_VER) && !defined(__clang__)
inline unsigned lowest_bit(std::uint64_t x) {
  unsigned long i;
  _BitScanForward64(&i, x);
  return static_cast<unsigned>(i);
}
#else
inline unsigned lowest_bit(std::uint64_t x) {
  return static_cast<unsigned>(__builtin_ctzll(x));
}
#endif

// SSE2 is part of x86-64, so this kernel needs no check.
namespace sse2 {
inline std::uint64_t mask16(__m128i bits, int shift) {
  return static_cast<std::uint64_t>(
             static_cast<unsigned>(_mm_movemask_epi8(bits)))
         << shift;
}

inline void classify(const unsigned char *p, std::uint64_t &digits,
                     std::uint64_t &colons) {
  // Moving '0'..'9' to -128..-119 makes the digit test one signed compare.
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(0x80 + 10));
  const __m128i colon = _mm_set1_epi8(':');
  digits = 0;
  colons = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    digits |= mask16(_mm_cmplt_epi8(_mm_add_epi8(v, bias), limit), 16 * i);
    colons |= mask16(_mm_cmpeq_epi8(v, colon), 16 * i);
  }
}

#include "blocks.inl"
} // namespace sse2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))),                  \
                             apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {
inline std::uint64_t mask32(__m256i bits) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(bits));
}

inline void classify(const unsigned char *p, std::uint64_t &digits,
                     std::uint64_t &colons) {
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(0x80 + 10));
  const __m256i colon = _mm256_set1_epi8(':');
  __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
  digits = mask32(_mm256_cmpgt_epi8(limit, _mm256_add_epi8(lo, bias))) |
           mask32(_mm256_cmpgt_epi8(limit, _mm256_add_epi8(hi, bias))) << 32;
  colons = mask32(_mm256_cmpeq_epi8(lo, colon)) |
           mask32(_mm256_cmpeq_epi8(hi, colon)) << 32;
}

#include "blocks.inl"
} // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

// CPUID leaf and sub-leaf into eax, ebx, ecx, edx; XCR0, the register
// states the OS saves on a context switch.
#if defined(_MSC_VER) && !defined(__clang__)
void cpuid(int leaf, int sub, unsigned regs[4]) {
  int r[4];
  __cpuidex(r, leaf, sub);
  for (int i = 0; i < 4; ++i)
    regs[i] = static_cast<unsigned>(r[i]);
}
unsigned long long xcr0() { return _xgetbv(0); }
#else
void cpuid(int leaf, int sub, unsigned regs[4]) {
  __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
}
unsigned long long xcr0() {
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
}
#endif

bool detect_avx2() {
  unsigned r[4];
  cpuid(0, 0, r);
  if (r[0] < 7)
    return false;
  cpuid(1, 0, r);
  const unsigned osxsave_avx = (1u << 27) | (1u << 28);
  if ((r[2] & osxsave_avx) != osxsave_avx)
    return false;
  if ((xcr0() & 6) != 6) // the OS saves the XMM and YMM registers
    return false;
  cpuid(7, 0, r);
  return (r[1] & (1u << 5)) != 0;
}

// Asked once, and only when a scanner is made: CPUID is slow in a virtual
// machine, and a run that finds no file needs no kernel.
bool cpu_has_avx2() {
  static std::atomic<int> known{0}; // 0: not asked yet, 1: no, 2: yes
  int k = known.load(std::memory_order_relaxed);
  if (k == 0) {
    k = detect_avx2() ? 2 : 1;
    known.store(k, std::memory_order_relaxed);
  }
  return k == 2;
}

#endif // MINSEC_X86_64

// Ordered from the reference to the fastest; a CPU runs a prefix of it.
const Kernel all_kernels[] = {
    {"scalar", find_scalar},
#ifdef MINSEC_X86_64
    {"sse2", sse2::find_blocks},
    {"avx2", avx2::find_blocks},
#endif
};

} // namespace

Kernels kernels() {
#ifdef MINSEC_X86_64
  return {all_kernels, cpu_has_avx2() ? 3u : 2u};
#else
  return {all_kernels, 1};
#endif
}

const Kernel &best_kernel() { return kernels().back(); }

} // namespace minsec
