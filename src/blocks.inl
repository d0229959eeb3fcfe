// The bit-parallel kernel, included once per instruction set. Before the
// include, the includer defines classify(p, digits, colons), which sets bit
// i of each mask when byte p[i] (0 <= i < 64) is an ASCII digit or a colon.

// Bit i of the result is bit i + k of the 128-bit value hi:lo (0 < k < 64).
static inline std::uint64_t shifted(std::uint64_t lo, std::uint64_t hi,
                                    unsigned k) {
  return (lo >> k) | (hi << (64 - k));
}

static std::size_t find_blocks(const unsigned char *data, std::size_t n,
                               std::uint32_t *starts, std::size_t *resume) {
  std::size_t count = 0;
  std::size_t next = 0; // offsets below it are decided
  std::size_t block = 0;
  if (n >= 128) {
    std::uint64_t d0, c0;
    classify(data, d0, c0);
    // A time at an offset of this block may reach 7 bytes into the next
    // one, so the next block's masks are taken before this one is decided.
    for (; block + 128 <= n; block += 64) {
      std::uint64_t d1, c1;
      classify(data + block + 64, d1, c1);
      std::uint64_t found = d0 & shifted(d0, d1, 1) & shifted(c0, c1, 2) &
                            shifted(d0, d1, 3) & shifted(d0, d1, 4) &
                            shifted(c0, c1, 5) & shifted(d0, d1, 6) &
                            shifted(d0, d1, 7);
      // Every set bit is a place where the shape fits; keep the leftmost
      // ones that do not overlap a time already taken.
      while (found != 0) {
        std::size_t at = block + lowest_bit(found);
        if (at >= next) {
          starts[count++] = static_cast<std::uint32_t>(at);
          next = at + 8;
        }
        found &= found - 1;
      }
      d0 = d1;
      c0 = c1;
    }
  }
  std::size_t pos = next > block ? next : block;
  count += find_scalar_from(data, n, pos, starts + count, resume);
  return count;
}
