// The AVX-512 kernel, compiled for AVX-512 F, BW, VBMI and VBMI2 (with
// BMI1, BMI2 and POPCNT, which every CPU that has those has too) whatever the
// build's target, and run only where cpu_has_avx512() says the CPU and the
// OS support them.
//
// find_blocks is the shared block kernel, its classify one load and two
// compares straight into mask registers.
//
// lines_blocks takes the same times, with the same two passes, and writes
// their output lines itself, so that no time goes through a sink:
// - the digit pairs and the halves ":DD" are tested on the vectors, under
//   the mask of the compare before, against the block's bytes moved by one
//   and two places (VPERMT2B, with the last bytes of the block before)
//   rather than against two more loads that cross cache lines; only the
//   looks back of 3 and 6 are left to shifts of the masks;
// - a block with one time, the most common block of a log, stores its line
//   from the time's eight bytes in one 8-byte store;
// - a block with more gathers the MM:SS bytes of its taken times with
//   VPCOMPRESSB, spreads them over a vector of line ends with VPEXPANDB,
//   and writes up to eight lines in one 64-byte store.
#include "kernels.hpp"

#ifdef MINSEC_X86_64
#include <immintrin.h>

// Everything up to the pop is compiled for these instruction sets, the
// kernel's inlined helpers included; nothing outside it is.
#if defined(__clang__)
#pragma clang attribute push(                                                  \
    __attribute__((                                                            \
        target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"))),   \
    apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")
#endif

namespace minsec::detail::avx512 {
namespace {

inline void classify(const unsigned char *p, std::uint64_t &digits,
                     std::uint64_t &colons) {
  const __m512i v = _mm512_loadu_si512(p);
  digits = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')),
                                  _mm512_set1_epi8(10));
  colons = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(':'));
}

inline unsigned count_bits(std::uint64_t x) {
  return static_cast<unsigned>(_mm_popcnt_u64(x));
}

// SHLD, the double shift, is slow on some x86 cores (see blocks.inl).
constexpr bool cheap_double_shift = false;

} // namespace

#include "blocks.inl"

namespace {

// 64 bytes of a vector's worth of constants.
struct Bytes64 {
  unsigned char b[64];
};

// Byte i of VPERMT2B's answer is byte index[i] of its two operands, the
// second's numbered from 64 on: byte i - back of the first (this block),
// the last bytes of the second (the block before) below it.
constexpr Bytes64 moved_back(unsigned back) {
  Bytes64 t{};
  for (unsigned i = 0; i < 64; ++i)
    t.b[i] = static_cast<unsigned char>(i >= back ? i - back : 128 + i - back);
  return t;
}

// 64 output bytes laid out as lines of line_len bytes from byte 0: bit j
// of line_bytes is set where byte j is one of a line's MM:SS bytes, and
// byte j of end_index is the place in the line end of the byte that stands
// there otherwise (0 under the MM:SS bytes).
constexpr std::uint64_t line_bytes(std::size_t line_len) {
  std::uint64_t m = 0;
  for (unsigned j = 0; j < 64; ++j)
    if (j % line_len < minsec_len)
      m |= std::uint64_t{1} << j;
  return m;
}

constexpr Bytes64 end_index(std::size_t line_len) {
  Bytes64 t{};
  for (unsigned j = 0; j < 64; ++j)
    t.b[j] = static_cast<unsigned char>(
        j % line_len < minsec_len ? 0 : j % line_len - minsec_len);
  return t;
}

// The line of the time at t, whose eight bytes are readable, in one 8-byte
// store at o: the line's bytes first, then bytes that the next line
// overwrites (the room's slack holds them after the last).
inline void store_line(char *o, const unsigned char *t, std::uint32_t end) {
  std::uint64_t v;
  std::memcpy(&v, t, sizeof v);
  v = v >> (8 * minsec_pos) | std::uint64_t{end} << (8 * minsec_len);
  std::memcpy(o, &v, sizeof v);
}

// lines_blocks for line ends of end_len bytes, so that the length of a line
// is a constant in the loop.
template <std::size_t end_len>
std::size_t lines_of(const unsigned char *data, std::size_t n,
                     std::uint32_t end, char *out, std::size_t *resume) {
  constexpr std::size_t line_len = minsec_len + end_len;
  // No more than eight times end in a block, 8 * line_len bytes: one store.
  static_assert(8 * line_len <= 64, "a block's lines fit one vector");
  char *o = out;
  std::size_t next = 0; // offsets below it are decided
  std::uint64_t carry_pairs = 0, carry_halves = 0;
  const __m512i zero = _mm512_set1_epi8('0');
  const __m512i ten = _mm512_set1_epi8(10);
  const __m512i colon = _mm512_set1_epi8(':');
  static constexpr Bytes64 back1 = moved_back(1), back2 = moved_back(2);
  const __m512i by1 = _mm512_loadu_si512(back1.b);
  const __m512i by2 = _mm512_loadu_si512(back2.b);
  // The bytes of end are bytes 0 and 1 of every 16-byte lane here, where
  // VPSHUFB picks from.
  static constexpr Bytes64 ends_at = end_index(line_len);
  const __m512i line_ends = _mm512_shuffle_epi8(
      _mm512_set1_epi32(static_cast<int>(end)), _mm512_loadu_si512(ends_at.b));
  constexpr std::uint64_t mmss_bytes = line_bytes(line_len);
  // Before block 0: bytes that are neither digits nor colons, so that no
  // time is seen to start before offset 0. before_digits holds bytes less
  // '0', as digits0 does below.
  __m512i before = _mm512_setzero_si512();
  __m512i before_digits = _mm512_set1_epi8(static_cast<char>(0x80));
  const std::size_t whole_blocks = n / 64;
  for (std::size_t first = 0; first != whole_blocks;) {
    // The first pass: the ends of every block of the batch, those of the
    // blocks that have any kept.
    std::uint64_t kept_ends[batch];
    std::uint32_t kept_block[batch];
    const std::size_t last =
        whole_blocks - first < batch ? whole_blocks : first + batch;
    std::size_t kept = 0;
    for (std::size_t block = first; block != last; ++block) {
      const __m512i at0 = _mm512_loadu_si512(data + 64 * block);
      const __m512i digits0 = _mm512_sub_epi8(at0, zero);
      const __m512i digits1 =
          _mm512_permutex2var_epi8(digits0, by1, before_digits);
      const __m512i at2 = _mm512_permutex2var_epi8(at0, by2, before);
      before = at0;
      before_digits = digits0;
      // pairs: digits at i - 1 and i. halves: a colon and a digit pair,
      // ":DD", ending at i. A time is a pair and two halves.
      const std::uint64_t digits = _mm512_cmplt_epu8_mask(digits0, ten);
      const std::uint64_t pairs =
          _mm512_mask_cmplt_epu8_mask(digits, digits1, ten);
      const std::uint64_t halves =
          _mm512_mask_cmpeq_epi8_mask(pairs, at2, colon);
      const std::uint64_t ends = halves &
                                 looking_back(halves, carry_halves, 3) &
                                 looking_back(pairs, carry_pairs, 6);
      carry_halves = carry_of(halves, 3);
      carry_pairs = carry_of(pairs, 6);
      kept_ends[kept] = ends;
      kept_block[kept] = static_cast<std::uint32_t>(block);
      kept += ends != 0;
    }
    first = last;

    // The second pass: the lines, from the kept blocks only.
    for (std::size_t k = 0; k != kept; ++k) {
      const std::uint64_t ends = kept_ends[k];
      const std::size_t block = kept_block[k];
      // A time that ends at bit i starts at base + i (base wraps in block
      // 0, where no time ends below bit 7).
      const std::size_t base = 64 * block - (time_len - 1);
      const std::uint64_t low = ends & (0 - ends);
      std::size_t at = base + lowest_bit(ends);
      const bool take = at >= next;
      std::uint64_t rest = ends ^ low;
      if (rest == 0) {
        // One end: its line stored in any case, kept when it is taken, as
        // find_blocks stores its start.
        store_line(o, data + at, end);
        o += take ? line_len : 0;
        next = take ? at + time_len : next;
        continue;
      }
      // The taken ends as a mask: the first unless it overlaps the time
      // before, and all the rest when no two can overlap (see
      // find_blocks); otherwise one by one.
      std::uint64_t taken = take ? ends : rest;
      next = take ? at + time_len : next;
      if ((ends & ((ends << 3) | (ends << 6) | (ends << 7))) == 0) {
        next = base + highest_bit(rest) + time_len;
      } else {
        taken = take ? low : 0;
        while (rest != 0) {
          at = base + lowest_bit(rest);
          if (at >= next) {
            taken |= rest & (0 - rest);
            next = at + time_len;
          }
          rest &= rest - 1;
        }
      }
      // A time that ends in the block's first four bytes has MM:SS bytes in
      // the block before: its line comes from its eight bytes. Only the
      // first time of a block can.
      if ((taken & 0xf) != 0) {
        store_line(o, data + base + lowest_bit(taken), end);
        o += line_len;
      }
      // The others: bits e - 4 to e of select for a time that ends at bit
      // e, its MM:SS. The product has no carries, as taken ends are at
      // least 8 apart.
      const std::uint64_t whole = taken & ~std::uint64_t{0xf};
      const std::uint64_t select = (whole >> 4) * 0x1f;
      const __m512i mmss = _mm512_maskz_compress_epi8(
          select, _mm512_loadu_si512(data + 64 * block));
      _mm512_storeu_si512(o,
                          _mm512_mask_expand_epi8(line_ends, mmss_bytes, mmss));
      o += line_len * count_bits(whole);
    }
  }
  // Times that end past the last whole block are left to the reference.
  std::size_t pos = whole_blocks != 0 ? 64 * whole_blocks - (time_len - 1) : 0;
  if (next > pos)
    pos = next;
  o += lines_scalar_from(data, n, pos, end, end_len, o, resume);
  return static_cast<std::size_t>(o - out);
}

} // namespace

std::size_t lines_blocks(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, char *out,
                         std::size_t *resume) {
  return end_len == 1 ? lines_of<1>(data, n, end, out, resume)
                      : lines_of<2>(data, n, end, out, resume);
}

} // namespace minsec::detail::avx512

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
#endif
