// The AVX-512 kernel, compiled for AVX-512 F, BW, VBMI and VBMI2 (with
// BMI1, BMI2 and POPCNT, which every CPU that has those has too) whatever the
// build's target, and run only where cpu_has_avx512() says the CPU and the
// OS support them.
//
// find_blocks is the shared block kernel, its classify one load and two
// compares straight into mask registers, its batches kept in place
// (EndsInPlace in blocks.inl) with a map of the blocks that have ends made
// by VPTESTMQ.
//
// lines_blocks takes the same times, through the same block driver
// (scan_blocks in blocks.inl, batches kept in place too) with a first pass
// of its own, and writes their output lines itself, so that no time goes
// through a sink:
// - the digit pairs and the halves ":DD" are tested on the vectors, under
//   the mask of the compare before, against the block's bytes moved by one
//   and two places (VPERMT2B, with the last bytes of the block before)
//   rather than against two more loads that cross cache lines; only the
//   looks back of 3 and 6 are left to shifts of the masks;
// - the first time of a block, the only one in most blocks of a log, has
//   its line stored from the time's eight bytes in one 8-byte store, and so
//   has each time of a block whose ends overlap (chains of pairs, as in
//   "2026:04:16:03");
// - the other times of a block none of whose ends overlap have their MM:SS
//   bytes gathered with VPCOMPRESSB and spread over a vector of line ends
//   with VPEXPANDB, up to seven lines in one 64-byte store.
#include "kernels.hpp"

#ifdef MINSEC_X86_64
#include <immintrin.h>

// Everything up to target_end.inl is compiled for these instruction sets.
#define MINSEC_TARGET "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
#include "target_begin.inl"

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

// The map of the blocks of a batch that have ends (EndsInPlace in
// blocks.inl): eight 64-bit words tested at once (VPTESTMQ), eight tests
// for the 64 blocks.
struct BlocksMap {
  static std::uint64_t of(const std::uint64_t *ends) {
    std::uint64_t with_ends = 0;
    for (unsigned q = 0; q != 8; ++q) {
      const __m512i e = _mm512_load_si512(ends + 8 * q);
      with_ends |= std::uint64_t{_mm512_test_epi64_mask(e, e)} << (8 * q);
    }
    return with_ends;
  }
};

// No line is written through the shared driver's taker here (see
// lines_blocks below).
using TwoLines = void;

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

// The taker of the line writer: the lines of the times taken, at o, for
// line ends of end_len bytes, so that the length of a line is a constant.
template <std::size_t end_len> struct TakeLines {
  static constexpr std::size_t line_len = minsec_len + end_len;
  // all writes no more than seven lines, 7 * line_len bytes: one store.
  static_assert(7 * line_len <= 64, "a block's lines fit one vector");
  static constexpr std::uint64_t mmss_bytes = line_bytes(line_len);

  const unsigned char *data;
  std::uint32_t end;
  __m512i line_ends; // every byte of a line end in place, as end_index
  char *o;

  // The first end: its line stored in any case, kept when it is taken, as
  // find_blocks stores its start; each time of a block whose ends overlap
  // the same way.
  void first(std::size_t at, bool take) {
    store_line(o, data + at, end);
    o += take ? line_len : 0;
  }
  void also(std::size_t at) {
    store_line(o, data + at, end);
    o += line_len;
  }
  // The other times of a block none of whose ends overlap, all in one
  // store: bits e - 4 to e of select for a time that ends at bit e, its
  // MM:SS, all in the block (e is 8 or more). The product has no carries,
  // as the ends are at least 8 apart.
  void all(std::uint64_t rest, std::size_t base) {
    const std::uint64_t select = (rest >> 4) * 0x1f;
    const __m512i mmss = _mm512_maskz_compress_epi8(
        select, _mm512_loadu_si512(data + (base + (time_len - 1))));
    _mm512_storeu_si512(o,
                        _mm512_mask_expand_epi8(line_ends, mmss_bytes, mmss));
    o += line_len * count_bits(rest);
  }
};

// lines_blocks for line ends of end_len bytes: the block algorithm with a
// first pass of its own and the lines written as the times are taken.
template <std::size_t end_len>
std::size_t lines_of(const unsigned char *data, std::size_t n,
                     std::uint32_t end, char *out, std::size_t *resume) {
  using Take = TakeLines<end_len>;
  std::uint64_t carry_pairs = 0, carry_halves = 0;
  const __m512i zero = _mm512_set1_epi8('0');
  const __m512i ten = _mm512_set1_epi8(10);
  const __m512i colon = _mm512_set1_epi8(':');
  static constexpr Bytes64 back1 = moved_back(1), back2 = moved_back(2);
  const __m512i by1 = _mm512_loadu_si512(back1.b);
  const __m512i by2 = _mm512_loadu_si512(back2.b);
  // Before block 0: bytes that are neither digits nor colons, so that no
  // time is seen to start before offset 0. before_digits holds bytes less
  // '0', as digits0 does below.
  __m512i before = _mm512_setzero_si512();
  __m512i before_digits = _mm512_set1_epi8(static_cast<char>(0x80));
  const auto ends_of = [&](std::size_t block) {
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
    const std::uint64_t halves = _mm512_mask_cmpeq_epi8_mask(pairs, at2, colon);
    const std::uint64_t ends = halves & looking_back(halves, carry_halves, 3) &
                               looking_back(pairs, carry_pairs, 6);
    carry_halves = carry_of(halves, 3);
    carry_pairs = carry_of(pairs, 6);
    return ends;
  };
  // The bytes of end are bytes 0 and 1 of every 16-byte lane here, where
  // VPSHUFB picks from.
  static constexpr Bytes64 ends_at = end_index(Take::line_len);
  Take taker{data, end,
             _mm512_shuffle_epi8(_mm512_set1_epi32(static_cast<int>(end)),
                                 _mm512_loadu_si512(ends_at.b)),
             out};
  const std::size_t pos = scan_blocks(n, ends_of, taker);
  char *o = taker.o;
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

#include "target_end.inl"
#endif
