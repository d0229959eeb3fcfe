// The bit-parallel kernel, included once per instruction set. Before the
// include, the includer defines classify(p, digits, colons), which sets bit
// i of each mask when byte p[i] (0 <= i < 64) is an ASCII digit or a colon.
//
// Each block of 64 bytes gets a mask of the offsets where a time ends: a
// digit pair ends there and 3 and 6 bytes earlier, with colons 2 and 5
// bytes earlier. Looking back, not ahead, means the only bits that cross a
// block edge come from the block before, which is already classified.

// Bit i of the result is bit i - k of the 128-bit value cur:prev (0 < k < 64).
static inline std::uint64_t back(std::uint64_t cur, std::uint64_t prev,
                                 unsigned k) {
  return (cur << k) | (prev >> (64 - k));
}

static constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

static std::size_t find_blocks(const unsigned char *data, std::size_t n,
                               std::uint32_t *starts, std::size_t *resume) {
  std::size_t count = 0;
  std::size_t next = 0; // offsets below it are decided
  std::size_t block = 0;
  // The masks of the block before; zero before the first block, so that no
  // time is seen to start before offset 0.
  std::uint64_t d0 = 0, c0 = 0, pairs0 = 0, colons30 = 0;
  for (; block + 64 <= n; block += 64) {
    std::uint64_t d, c;
    classify(data + block, d, c);
    std::uint64_t pairs = d & back(d, d0, 1);   // digits at i - 1 and i
    std::uint64_t colons3 = c & back(c, c0, 3); // colons at i - 3 and i
    std::uint64_t ends = pairs & back(pairs, pairs0, 3) &
                         back(pairs, pairs0, 6) & back(colons3, colons30, 2);
    // Every set bit ends a place where the shape fits; keep the leftmost
    // ones that do not overlap a time already taken. Most blocks hold none
    // or one, so the first is taken without a branch to mispredict: its
    // start is stored in any case and counted only when it is real.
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
    d0 = d;
    c0 = c;
    pairs0 = pairs;
    colons30 = colons3;
  }
  // Times that end past the last whole block are left to the reference.
  std::size_t pos = block >= time_len - 1 ? block - (time_len - 1) : 0;
  if (next > pos)
    pos = next;
  count += find_scalar_from(data, n, pos, starts + count, resume);
  return count;
}
