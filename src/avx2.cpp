// The AVX2 kernel, compiled for AVX2 whatever the build's target, and run
// only where cpu_has_avx2() says the CPU and the OS support it.
#include "kernels.hpp"

#ifdef MINSEC_X86_64
#include <immintrin.h>

// Everything up to target_end.inl is compiled for AVX2 and POPCNT, as
// cpu_has_avx2() asks of the CPU (GCC's "avx2" brings POPCNT by itself).
#define MINSEC_TARGET "avx2,popcnt"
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

// The bits set in x: POPCNT, which the target region names and
// cpu_has_avx2() requires.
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

// Two lines a store (StoreLines in blocks.inl): the eight bytes of two
// times in one register, the first's in bytes 0-7 and the second's in 8-15
// (MOVQ, MOVHPS), each MM:SS moved to the start of its line by PSHUFB and
// the line ends ORed in after them. On back-to-back times, where most
// blocks have seven or eight, this takes half the stores of one line a
// store. Outside the unnamed namespace: StoreLines holds one (through
// TwoLinesOf, its base), which g++ warns of where it has internal linkage.
class TwoLines {
  __m128i control_, ends_;

public:
  TwoLines(std::size_t line_len, std::uint32_t end) {
    alignas(16) unsigned char control[16], ends[16];
    for (std::size_t j = 0; j < 16; ++j) {
      const std::size_t line = j / line_len, k = j % line_len;
      // Byte k of line 0 or 1: from its time, bytes 8 * line on, or from
      // the line end; past the two lines, zero.
      control[j] = static_cast<unsigned char>(
          line < 2 && k < minsec_len ? 8 * line + minsec_pos + k : 0x80);
      ends[j] = static_cast<unsigned char>(
          line < 2 && k >= minsec_len ? end >> (8 * (k - minsec_len)) : 0);
    }
    control_ = _mm_load_si128(reinterpret_cast<const __m128i *>(control));
    ends_ = _mm_load_si128(reinterpret_cast<const __m128i *>(ends));
  }
  void store(char *at, const unsigned char *t1, const unsigned char *t2) const {
    const __m128i first =
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(t1));
    const __m128i both = _mm_castpd_si128(_mm_loadh_pd(
        _mm_castsi128_pd(first), reinterpret_cast<const double *>(t2)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at),
                     _mm_or_si128(_mm_shuffle_epi8(both, control_), ends_));
  }
};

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
