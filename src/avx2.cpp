// The AVX2 kernel, compiled for AVX2 whatever the build's target, and run
// only where cpu_has_avx2() says the CPU and the OS support it.
#include "kernels.hpp"

#ifdef MINSEC_X86_64
#include <immintrin.h>

// Everything up to target_end.inl is compiled for AVX2.
#define MINSEC_TARGET "avx2"
#include "target_begin.inl"

namespace minsec::detail::avx2 {
namespace {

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

// The bits set in x: POPCNT, which every CPU with AVX2 has, where the
// compiler may use it.
inline unsigned count_bits(std::uint64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
  return static_cast<unsigned>(__popcnt64(x));
#else
  return static_cast<unsigned>(__builtin_popcountll(x));
#endif
}

// SHLD, the double shift, is slow on some x86 cores (see blocks.inl).
constexpr bool cheap_double_shift = false;

// The first pass keeps a count of the blocks that have ends (KeptBlocks).
using BlocksMap = void;

} // namespace

#include "blocks.inl"

// The line path of the shared driver (shared_lines in blocks.inl).
std::size_t lines_blocks(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, char *out,
                         std::size_t *resume) {
  return shared_lines(data, n, end, end_len, out, resume);
}

} // namespace minsec::detail::avx2

#include "target_end.inl"
#endif
