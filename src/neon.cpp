// The NEON kernel. NEON (Advanced SIMD) is part of every AArch64 CPU, so
// this kernel needs no check.
#include "kernels.hpp"

#ifdef MINSEC_AARCH64
#include <arm_neon.h>

namespace minsec::detail::neon {
namespace {

inline void classify(const unsigned char *p, std::uint64_t &digits,
                     std::uint64_t &colons) {
  const uint8x16_t zero = vdupq_n_u8('0');
  const uint8x16_t ten = vdupq_n_u8(10);
  const uint8x16_t colon = vdupq_n_u8(':');
  // NEON has no movemask. Each compare result (0x00 or 0xff per byte) is
  // ANDed with its byte's bit within a group of 8, and three rounds of
  // pairwise adds sum each group of 8 into one byte of the mask: the digit
  // mask in the low 64 bits of the result, the colon mask in the high 64.
  static const std::uint8_t bit_of_byte[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                               1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t bits = vld1q_u8(bit_of_byte);
  uint8x16_t d[4], c[4];
  for (int i = 0; i < 4; ++i) {
    uint8x16_t v = vld1q_u8(p + 16 * i);
    d[i] = vandq_u8(vcltq_u8(vsubq_u8(v, zero), ten), bits);
    c[i] = vandq_u8(vceqq_u8(v, colon), bits);
  }
  uint8x16_t d01 = vpaddq_u8(d[0], d[1]), d23 = vpaddq_u8(d[2], d[3]);
  uint8x16_t c01 = vpaddq_u8(c[0], c[1]), c23 = vpaddq_u8(c[2], c[3]);
  uint8x16_t both = vpaddq_u8(vpaddq_u8(d01, d23), vpaddq_u8(c01, c23));
  uint64x2_t masks = vreinterpretq_u64_u8(both);
  digits = vgetq_lane_u64(masks, 0);
  colons = vgetq_lane_u64(masks, 1);
}

// The bits set in x: CNT on each byte and one add across them.
inline unsigned count_bits(std::uint64_t x) {
  return vaddv_u8(vcnt_u8(vcreate_u8(x)));
}

// EXTR shifts a pair of registers in one cheap instruction.
constexpr bool cheap_double_shift = true;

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

} // namespace minsec::detail::neon
#endif
