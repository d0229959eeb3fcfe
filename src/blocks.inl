// The bit-parallel block kernel, shared by every instruction set.
//
// What the includer provides, before the include:
// - the includes: "kernels.hpp" (time_len, lowest_bit, find_scalar_from)
//   and the instruction set's own intrinsics header;
// - an enclosing namespace named for the instruction set inside
//   minsec::detail, where kernels.hpp declares its find_blocks;
// - the function
//     void classify(const unsigned char *p, std::uint64_t &digits,
//                   std::uint64_t &colons);
//   which sets bit i of digits when p[i] is an ASCII digit and bit i of
//   colons when p[i] is ':', for 0 <= i < 64, and clears every other bit;
// - the function
//     unsigned count_bits(std::uint64_t x);
//   the number of bits set in x;
// - the constant
//     constexpr bool cheap_double_shift;
//   true where one instruction shifts a 128-bit pair of registers by a
//   constant and costs no more than a shift (see looking_back);
// - where the instruction set needs it, a target region (pragma) open
//   around the include, so that find_blocks is compiled for it.
// What it gets: that find_blocks, with the contract of Kernel::find.
//
// Each block of 64 bytes gets a mask of the offsets where a time ends: a
// digit pair ends there and 3 and 6 bytes earlier, with colons 2 and 5
// bytes earlier. Looking back, not ahead, means the only bits that cross a
// block edge come from the block before, which is already classified.
//
// The masks of a batch of blocks are made first, in a loop without a
// branch, and the times are taken after, from the blocks that have any.
// Made and taken block by block, every block paid for the taking, whose
// branches and stores are the costly part, and most blocks of logs and
// nearly all of text have no time (see bench/runs/2026-12-20-zen2/).

// Bit i of looking_back(cur, carry, k) is bit i - k of the 128-bit value
// cur:prev, the bits of the block before shifted in at the bottom
// (0 < k < 64), where carry = carry_of(prev, k) was kept from the block
// before.
//
// Where the double shift is cheap (AArch64's EXTR, one instruction instead
// of a shift and an OR), carry is prev itself and the compiler forms it.
// On x86-64 it is SHLD, which costs AMD Zen 2 about twice what a shift, a
// shift and an OR cost together, and both x86 kernels were slower with it
// (see bench/runs/2026-12-20-zen2/). So the shift of prev is done as the
// block before ends, where no compiler fuses it with the shift of cur into
// SHLD.
static inline std::uint64_t carry_of(std::uint64_t prev, unsigned k) {
  return cheap_double_shift ? prev : prev >> (64 - k);
}

static inline std::uint64_t looking_back(std::uint64_t cur, std::uint64_t carry,
                                         unsigned k) {
  return cheap_double_shift ? (cur << k) | (carry >> (64 - k))
                            : (cur << k) | carry;
}

static constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

// The blocks of a batch: 4 KiB of data, whose masks and block numbers take
// 768 bytes of the stack. Batches from 32 to 256 blocks all beat one pass,
// and 64 did best (bench/kernel_ab.sh; see bench/runs/2026-12-20-zen2/).
static constexpr std::size_t batch = 64;

// The offset in its block of the highest set bit; x is not 0.
static inline unsigned highest_bit(std::uint64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long i;
  _BitScanReverse64(&i, x);
  return static_cast<unsigned>(i);
#else
  return 63u ^ static_cast<unsigned>(__builtin_clzll(x));
#endif
}

std::size_t find_blocks(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume) {
  std::size_t count = 0;
  std::size_t next = 0; // offsets below it are decided
  // The carries from the block before; zero before the first block, so
  // that no time is seen to start before offset 0.
  std::uint64_t carry_digits = 0, carry_colons = 0;
  std::uint64_t carry_pairs = 0, carry_halves = 0;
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
      std::uint64_t digits, colons;
      classify(data + 64 * block, digits, colons);
      // Four looks back. pairs: digits at i - 1 and i. halves: a colon and a
      // digit pair, ":DD", ending at i. A time is a pair and two halves.
      std::uint64_t pairs = digits & looking_back(digits, carry_digits, 1);
      std::uint64_t halves = pairs & looking_back(colons, carry_colons, 2);
      std::uint64_t ends = halves & looking_back(halves, carry_halves, 3) &
                           looking_back(pairs, carry_pairs, 6);
      carry_digits = carry_of(digits, 1);
      carry_colons = carry_of(colons, 2);
      carry_halves = carry_of(halves, 3);
      carry_pairs = carry_of(pairs, 6);
      // Stored in any case, kept only when there are ends.
      kept_ends[kept] = ends;
      kept_block[kept] = static_cast<std::uint32_t>(block);
      kept += ends != 0;
    }
    first = last;

    // The second pass: the times, from the kept blocks only.
    for (std::size_t k = 0; k != kept; ++k) {
      std::uint64_t ends = kept_ends[k];
      // Every set bit of ends ends a place where the shape fits; the times
      // are the leftmost of them that do not overlap one taken before. A
      // time that ends at bit i starts at base + i (base wraps in the first
      // block, where no time ends below bit 7).
      std::size_t base = 64 * std::size_t{kept_block[k]} - (time_len - 1);
      // Most blocks hold one, so the first is taken without a branch to
      // mispredict: its start is stored in any case and counted only when
      // it is clear of the time before. Only it can overlap a time of an
      // earlier block.
      std::size_t at = base + lowest_bit(ends);
      bool take = at >= next;
      starts[count] = static_cast<std::uint32_t>(at);
      count += take;
      next = take ? at + time_len : next;
      std::uint64_t rest = ends & (ends - 1);
      if (rest == 0)
        continue;
      // Two places where the shape fits overlap only when their ends are
      // 3, 6 or 7 apart: at 1, 2, 4 or 5 a colon of one would be a digit of
      // the other. When no two in the block are, each of the rest is a time
      // (8 or more past the first, so clear of every time before): all are
      // stored without a branch, one in any case and six more when there
      // are more, and counted at once. The stores past the real ones stay
      // in room: a block that starts at b has at most b / 8 times before
      // it, so even eight stores stay below n / 8 + 1, the room that starts
      // has.
      if ((ends & ((ends << 3) | (ends << 6) | (ends << 7))) == 0) {
        next = base + highest_bit(rest) + time_len;
        std::uint32_t *out = starts + count;
        count += count_bits(rest);
        out[0] = static_cast<std::uint32_t>(base + lowest_bit(rest));
        rest &= rest - 1;
        if (rest != 0) {
          for (int i = 1; i < 7; ++i) {
            out[i] =
                static_cast<std::uint32_t>(base + lowest_bit(rest | top_bit));
            rest &= rest - 1;
          }
        }
        continue;
      }
      // Otherwise one by one.
      while (rest != 0) {
        at = base + lowest_bit(rest);
        if (at >= next) {
          starts[count++] = static_cast<std::uint32_t>(at);
          next = at + time_len;
        }
        rest &= rest - 1;
      }
    }
  }
  // Times that end past the last whole block are left to the reference.
  std::size_t pos = whole_blocks != 0 ? 64 * whole_blocks - (time_len - 1) : 0;
  if (next > pos)
    pos = next;
  count += find_scalar_from(data, n, pos, starts + count, resume);
  return count;
}
