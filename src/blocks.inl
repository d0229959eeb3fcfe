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
// - where the instruction set needs it, a target region (pragma) open
//   around the include, so that find_blocks is compiled for it.
// What it gets: that find_blocks, with the contract of Kernel::find.
//
// Each block of 64 bytes gets a mask of the offsets where a time ends: a
// digit pair ends there and 3 and 6 bytes earlier, with colons 2 and 5
// bytes earlier. Looking back, not ahead, means the only bits that cross a
// block edge come from the block before, which is already classified.

// Bit i of the result is bit i - k of the 128-bit value cur:prev, the bits
// of the block before shifted in at the bottom (0 < k < 64).
static inline std::uint64_t looking_back(std::uint64_t cur, std::uint64_t prev,
                                         unsigned k) {
  return (cur << k) | (prev >> (64 - k));
}

static constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

std::size_t find_blocks(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume) {
  std::size_t count = 0;
  std::size_t next = 0; // offsets below it are decided
  std::size_t block = 0;
  // The masks of the block before; zero before the first block, so that no
  // time is seen to start before offset 0.
  std::uint64_t prev_digits = 0, prev_colons = 0;
  std::uint64_t prev_pairs = 0, prev_colon_pairs = 0;
  for (; block + 64 <= n; block += 64) {
    std::uint64_t digits, colons;
    classify(data + block, digits, colons);
    // Digits at i - 1 and i; colons at i - 3 and i.
    std::uint64_t pairs = digits & looking_back(digits, prev_digits, 1);
    std::uint64_t colon_pairs = colons & looking_back(colons, prev_colons, 3);
    std::uint64_t ends = pairs & looking_back(pairs, prev_pairs, 3) &
                         looking_back(pairs, prev_pairs, 6) &
                         looking_back(colon_pairs, prev_colon_pairs, 2);
    // Every set bit ends a place where the shape fits; keep the leftmost
    // ones that do not overlap a time already taken. Most blocks hold none
    // or one, so the first is taken without a branch to mispredict: its
    // start is stored in any case and counted only when it is real. That
    // store is why starts has room for one entry more than the times that
    // fit.
    std::size_t at = block + lowest_bit(ends | top_bit) - (time_len - 1);
    bool take = ends != 0 && at >= next;
    starts[count] = static_cast<std::uint32_t>(at);
    count += take;
    next = take ? at + time_len : next;
    ends &= ends - 1;
    while (ends != 0) {
      at = block + lowest_bit(ends) - (time_len - 1);
      if (at >= next) {
        starts[count++] = static_cast<std::uint32_t>(at);
        next = at + time_len;
      }
      ends &= ends - 1;
    }
    prev_digits = digits;
    prev_colons = colons;
    prev_pairs = pairs;
    prev_colon_pairs = colon_pairs;
  }
  // Times that end past the last whole block are left to the reference.
  std::size_t pos = block >= time_len - 1 ? block - (time_len - 1) : 0;
  if (next > pos)
    pos = next;
  count += find_scalar_from(data, n, pos, starts + count, resume);
  return count;
}
