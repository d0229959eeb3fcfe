// The SSE2 kernel. SSE2 is part of x86-64, so this kernel needs no check.
#include "kernels.hpp"

#ifdef MINSEC_X86_64
#include <emmintrin.h>

namespace minsec::detail::sse2 {
namespace {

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

// The bits set in x. x86-64 does not promise POPCNT, so this adds them up
// in the register, in halves.
inline unsigned count_bits(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// SHLD, the double shift, is slow on some x86 cores (see blocks.inl).
constexpr bool cheap_double_shift = false;

// The first pass keeps a count of the blocks that have ends (KeptBlocks).
using BlocksMap = void;

// Each line is written in a store of its own (StoreLines in blocks.inl).
using TwoLines = void;

} // namespace

#include "blocks.inl"

// The line path of the shared driver (shared_lines in blocks.inl).
std::size_t lines_blocks(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, char *out,
                         std::size_t *resume) {
  return shared_lines(data, n, end, end_len, out, resume);
}

} // namespace minsec::detail::sse2
#endif
