// The bit-parallel block algorithm, shared by every instruction set: the
// masks of the places where a time ends, the batch loop, the take rules and
// the start of the tail, and find_blocks built of them.
//
// What the includer provides, eight things, before the include:
// - "kernels.hpp" (time_len, lowest_bit, find_scalar_from), included
//   outside any namespace, with the instruction set's own intrinsics header;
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
// - the type BlocksMap: void, or where the instruction set tests several
//   64-bit words at once, a type with the function
//     static std::uint64_t of(const std::uint64_t *ends);
//   which sets bit j where ends[j] is not 0, for 0 <= j < 64, and clears
//   the others: scan_blocks then keeps its batches as EndsInPlace does;
// - the type TwoLines: void, or where the instruction set moves bytes
//   within 16 by a table (SSSE3's PSHUFB), a class outside any unnamed
//   namespace (StoreLines has a base that holds one: GCC's
//   -Wsubobject-linkage) with
//     TwoLines(std::size_t line_len, std::uint32_t end);
//     void store(char *at, const unsigned char *t1,
//                const unsigned char *t2) const;
//   which stores, in one 16-byte store at at, the lines (of line_len
//   bytes, the line end end) of the times at t1 and t2, whose eight bytes
//   are readable, and bytes past them that mean nothing: StoreLines then
//   writes the rest of a block two lines a store;
// - where the instruction set needs it, a target region open around the
//   include (target_begin.inl), so that everything here is compiled for it.
// What it gets: find_blocks, with the contract of Kernel::find;
// shared_lines, with that of Kernel::lines, which the includer's
// lines_blocks calls (AVX-512, which writes its lines its own way, leaves
// it unused); and the pieces they are made of, for a kernel that runs the
// same algorithm its own way: scan_blocks drives a kernel's mask of ends
// per block (first pass) and what it does with each time taken (a taker,
// see take_times) through the batch loop, the take rules and the tail
// start. find_blocks and shared_lines share the first pass (first_pass)
// and the take rules; only their takers differ.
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

// The driver's pieces, each_batch and scan_blocks, are inlined into each
// kernel function whatever the compiler's limits. With two paths in the
// file (find and lines), g++ 12 kept each_batch out of line, its batch's
// stack frame being past its --param large-stack-frame-growth, and there
// the first pass kept its carries, and the taker its place, in memory,
// stored and loaded at every block and every line.
#if defined(_MSC_VER) && !defined(__clang__)
#define MINSEC_DRIVER_INLINE __forceinline
#else
#define MINSEC_DRIVER_INLINE inline __attribute__((always_inline))
#endif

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

// The blocks of a batch: 4 KiB of data, whose masks take 512 bytes of the
// stack (and the block numbers of KeptBlocks 256 more). Batches from 32 to 256
// blocks all beat one pass, and 64 did best (bench/kernel_ab.sh; see
// bench/runs/2026-12-20-zen2/). Batches start at multiples of it.
static constexpr std::size_t batch_blocks = 64;

// What the first pass keeps of a batch: the ends of the blocks that have
// any, with their block numbers. put is given every block of the batch in
// order, each stored in any case and kept only when it has ends, so that
// the first pass has no branch; each hands the kept ones to f(ends, block),
// in order.
struct KeptBlocks {
  std::uint64_t ends[batch_blocks];
  std::uint32_t block[batch_blocks];
  std::size_t count = 0;

  void put(std::size_t b, std::uint64_t e) {
    ends[count] = e;
    block[count] = static_cast<std::uint32_t>(b);
    count += e != 0;
  }
  template <class F> void each(std::size_t, std::size_t, F &&f) const {
    for (std::size_t k = 0; k != count; ++k)
      f(ends[k], std::size_t{block[k]});
  }
};

// Another way to keep a batch: the ends of every block stored at the
// block's own place, with no count of the blocks that have any and no block
// number carried from one block to the next, so that put is a single store.
// After the batch, Map::of(ends) gives the map of the places that hold ends
// (bit j set where ends[j] is not 0), which each walks. Where the map takes
// a few vector tests (eight 64-bit words a test), this beats counting the
// kept blocks one by one. Batches start at multiples of batch_blocks, so a
// block's place is its number modulo batch_blocks.
template <class Map> struct EndsInPlace {
  static_assert(batch_blocks == 64,
                "one bit of the map per block of the batch");
  alignas(64) std::uint64_t ends[batch_blocks];

  void put(std::size_t b, std::uint64_t e) { ends[b % batch_blocks] = e; }
  template <class F> void each(std::size_t first, std::size_t last, F &&f) {
    // Only a short last batch leaves places unfilled: they hold no ends.
    if (last - first != batch_blocks)
      std::memset(ends + (last - first), 0,
                  (batch_blocks - (last - first)) * sizeof ends[0]);
    std::uint64_t with_ends = Map::of(ends);
    for (; with_ends != 0; with_ends &= with_ends - 1) {
      const std::size_t j = lowest_bit(with_ends);
      f(ends[j], first + j);
    }
  }
};

// What the first pass keeps of a batch: EndsInPlace with the includer's
// map where it has one, KeptBlocks otherwise.
template <class Map> struct BatchOf { using type = EndsInPlace<Map>; };
template <> struct BatchOf<void> { using type = KeptBlocks; };
using Batch = typename BatchOf<BlocksMap>::type;

// The batch loop: the first pass asks ends_of(block) for the ends of every
// whole block of the batch, in order from block 0 (ends_of keeps its own
// carries from one block to the next); the second hands those that have
// any to take_block(ends, block), in order. Batch is what the first pass
// keeps (each is given the batch's blocks, first to last, last not
// included).
template <class EndsOf, class TakeBlock>
static MINSEC_DRIVER_INLINE void
each_batch(std::size_t whole_blocks, EndsOf &&ends_of, TakeBlock &&take_block) {
  for (std::size_t first = 0; first != whole_blocks;) {
    const std::size_t last = whole_blocks - first < batch_blocks
                                 ? whole_blocks
                                 : first + batch_blocks;
    Batch kept;
    for (std::size_t block = first; block != last; ++block)
      kept.put(block, ends_of(block));
    kept.each(first, last, take_block);
    first = last;
  }
}

// The overlap test. Two places where the shape fits overlap only when their
// ends are 3, 6 or 7 apart: at 1, 2, 4 or 5 a colon of one would be a digit
// of the other. When no two ends of a block are, each is a time unless it
// overlaps one taken before, which only the first can.
static inline bool none_overlap(std::uint64_t ends) {
  return (ends & ((ends << 3) | (ends << 6) | (ends << 7))) == 0;
}

// The take rules, for the ends of one block (not 0; bit i ends a place where
// the shape fits, whose time starts at base + i): the times are the
// leftmost of them that do not overlap one taken before, and next (offsets
// below it are decided) moves past each. What is done with them is the
// taker's, in calls made in the order of the times:
//   void first(std::size_t at, bool take);
//     the block's first end, whose time starts at at, taken when take.
//     Only it can overlap a time of an earlier block. Most blocks hold one,
//     so take comes without a branch to mispredict: a taker can store in
//     any case and count when taken;
//   void all(std::uint64_t rest, std::size_t base);
//     when no two ends of the block overlap: each end but the first, the
//     bits of rest, at most 7, is a time (8 or more past the first, so
//     clear of every time before);
//   void also(std::size_t at);
//     otherwise, one by one, each end but the first that is taken.
// A time that ends at bit i of block b starts at 64 * b + i - 7: base wraps
// in block 0, where no time ends below bit 7.
template <class Taker>
static inline void take_times(std::uint64_t ends, std::size_t block,
                              std::size_t &next, Taker &taker) {
  const std::size_t base = 64 * block - (time_len - 1);
  const std::size_t at = base + lowest_bit(ends);
  const bool take = at >= next;
  taker.first(at, take);
  next = take ? at + time_len : next;
  std::uint64_t rest = ends & (ends - 1);
  if (rest == 0)
    return;
  if (none_overlap(ends)) {
    next = base + highest_bit(rest) + time_len;
    taker.all(rest, base);
    return;
  }
  for (; rest != 0; rest &= rest - 1) {
    const std::size_t other = base + lowest_bit(rest);
    if (other >= next) {
      taker.also(other);
      next = other + time_len;
    }
  }
}

// The tail start: the offset from which the reference takes the times that
// end past the last whole block, given next as the whole blocks leave it.
static inline std::size_t tail_start(std::size_t whole_blocks,
                                     std::size_t next) {
  const std::size_t pos =
      whole_blocks != 0 ? 64 * whole_blocks - (time_len - 1) : 0;
  return next > pos ? next : pos;
}

// The block algorithm over the whole blocks of n bytes: ends_of(block) the
// first pass, the taker the times, as each_batch and take_times say.
// Returns the tail start.
template <class EndsOf, class Taker>
static MINSEC_DRIVER_INLINE std::size_t
scan_blocks(std::size_t n, EndsOf &&ends_of, Taker &taker) {
  const std::size_t whole_blocks = n / 64;
  std::size_t next = 0;
  each_batch(whole_blocks, ends_of, [&](std::uint64_t ends, std::size_t block) {
    take_times(ends, block, next, taker);
  });
  return tail_start(whole_blocks, next);
}

// find_blocks' taker: the start of each time taken, stored without a branch
// where it can be. A block's first start is stored in any case and counted
// only when taken. When no two of its ends overlap, all the rest are stored
// at once, one in any case and six more when there are more, and counted at
// once. The stores past the real ones stay in room: a block that starts at
// b has at most b / 8 times before it, so even eight stores stay below
// n / 8 + 1, the room that starts has.
struct TakeStarts {
  std::uint32_t *starts;
  std::size_t count;

  void first(std::size_t at, bool take) {
    starts[count] = static_cast<std::uint32_t>(at);
    count += take;
  }
  void all(std::uint64_t rest, std::size_t base) {
    std::uint32_t *out = starts + count;
    count += count_bits(rest);
    out[0] = static_cast<std::uint32_t>(base + lowest_bit(rest));
    rest &= rest - 1;
    if (rest != 0) {
      for (int i = 1; i < 7; ++i) {
        out[i] = static_cast<std::uint32_t>(base + lowest_bit(rest | top_bit));
        rest &= rest - 1;
      }
    }
  }
  void also(std::size_t at) {
    starts[count++] = static_cast<std::uint32_t>(at);
  }
};

// x, made at this place of the code: an empty asm statement that the
// compiler takes to read and change x, so that x is computed before it and
// every use of x comes after it, and which it keeps in order with the
// other volatile ones (see first_pass). Where there is no GNU asm (MSVC),
// x as it is.
static inline std::uint64_t made_here(std::uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__ volatile("" : "+r"(x));
#endif
  return x;
}

// The first pass of find_blocks and shared_lines: a function of the block
// number that gives the block's ends, keeping its carries from one block
// to the next (each_batch asks for the blocks in order from block 0).
static inline auto first_pass(const unsigned char *data) {
  // The carries from the block before; zero before the first block, so
  // that no time is seen to start before offset 0.
  return [data, carry_digits = std::uint64_t{0},
          carry_colons = std::uint64_t{0}, carry_pairs = std::uint64_t{0},
          carry_halves = std::uint64_t{0}](std::size_t block) mutable {
    std::uint64_t digits, colons;
    classify(data + 64 * block, digits, colons);
    // Four looks back. pairs: digits at i - 1 and i. halves: a colon and a
    // digit pair, ":DD", ending at i. A time is a pair and two halves.
    // Each carry is replaced as soon as the look back that reads it is
    // made: with all four replaced after ends, g++ 12 scheduled AVX2's
    // first pass so that it ran slower on AMD Zen 4, wherever its loop was
    // placed (bench/kernel_ab.sh; see bench/runs/2026-12-21-zen4-2/).
    // That order is the compiler's to keep or undo, and g++ 12 scheduled
    // the same loop another way in each function it was inlined into, and
    // from one release of this file to the next, with the AVX2 and SSE2
    // first passes slower in some of them. So the carries of the digits and
    // the colons, which the next block reads first, are pinned where they
    // are made (made_here); pinning the other two as well made AVX2's
    // slower on logs (bench/runs/2027-01-03-zen5/).
    const std::uint64_t pairs = digits & looking_back(digits, carry_digits, 1);
    carry_digits = made_here(carry_of(digits, 1));
    const std::uint64_t halves = pairs & looking_back(colons, carry_colons, 2);
    carry_colons = made_here(carry_of(colons, 2));
    const std::uint64_t ends = halves & looking_back(halves, carry_halves, 3) &
                               looking_back(pairs, carry_pairs, 6);
    carry_halves = carry_of(halves, 3);
    carry_pairs = carry_of(pairs, 6);
    return ends;
  };
}

std::size_t find_blocks(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume) {
  auto ends_of = first_pass(data);
  TakeStarts taker{starts, 0};
  const std::size_t pos = scan_blocks(n, ends_of, taker);
  return taker.count +
         find_scalar_from(data, n, pos, starts + taker.count, resume);
}

// The line of a time, formed in a register and stored at once: the time's
// eight bytes loaded, its MM:SS moved to bytes 0-4 and the line end put
// after it (end_bits), then one 8-byte store at o. The bytes past the line
// are left for the next line to overwrite (the room's slack holds them
// after the last). Byte i of the value is byte i of memory: little-endian
// targets only.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "blocks.inl: the line stores need a little-endian target"
#endif
static inline void store_time_line(char *o, const unsigned char *t,
                                   std::uint64_t end_bits) {
  std::uint64_t v;
  std::memcpy(&v, t, sizeof v);
  v = v >> (8 * minsec_pos) | end_bits;
  std::memcpy(o, &v, sizeof v);
}

// What StoreLines keeps of the includer's TwoLines: nothing where it has
// none.
template <class Two> struct TwoLinesOf {
  Two two;
  TwoLinesOf(std::size_t line_len, std::uint32_t end) : two(line_len, end) {}
};
template <> struct TwoLinesOf<void> {
  TwoLinesOf(std::size_t, std::uint32_t) {}
};

// shared_lines' taker: the line of each time taken, for line ends of
// end_len bytes, stored where find_blocks' taker stores its start and in
// the same shape, without a branch where it can be. A block's first time
// has its line stored in any case and kept only when taken. When no two of
// its ends overlap, the rest are stored at once: one in any case and six
// more when there are more, or with the includer's TwoLines two a store,
// four in any case and four more when there are more than four (a loop
// over their bits, whose count changes from block to block, mispredicts on
// back-to-back times). The slots past the block's times take its place 63
// (top_bit), inside the block. The stores stay in the room of
// Kernel::lines: a block that starts at b has at most b / 8 times before
// it, and its own stores end at most 16 bytes past the place of its
// seventh line, within lines_slack of its eighth.
template <std::size_t end_len> struct StoreLines : TwoLinesOf<TwoLines> {
  static constexpr std::size_t line_len = minsec_len + end_len;
  static_assert(16 <= lines_slack + line_len,
                "the stores past a block's lines stay in the room");
  const unsigned char *data;
  std::uint64_t end_bits; // the line end, moved past the MM:SS
  char *o;                // where the next line goes

  StoreLines(const unsigned char *d, std::uint32_t end, char *out)
      : TwoLinesOf<TwoLines>(line_len, end), data(d),
        end_bits(std::uint64_t{end} << (8 * minsec_len)), o(out) {}

  void first(std::size_t at, bool take) {
    store_time_line(o, data + at, end_bits);
    o += take ? line_len : 0;
  }
  void all(std::uint64_t rest, std::size_t base) {
    char *out = o;
    o += line_len * count_bits(rest);
    // base wraps in block 0 (see take_times): only base + bit is a place
    // in data.
    if constexpr (std::is_void<TwoLines>::value) {
      store_time_line(out, data + (base + lowest_bit(rest)), end_bits);
      rest &= rest - 1;
      if (rest != 0) {
        for (std::size_t i = 1; i < 7; ++i) {
          store_time_line(out + i * line_len,
                          data + (base + lowest_bit(rest | top_bit)), end_bits);
          rest &= rest - 1;
        }
      }
    } else {
      two_at(out, base, rest);
      two_at(out + 2 * line_len, base, rest);
      if (rest != 0) {
        two_at(out + 4 * line_len, base, rest);
        two_at(out + 6 * line_len, base, rest);
      }
    }
  }
  // The lines of the next two slots of rest, taken from it, at at.
  void two_at(char *at, std::size_t base, std::uint64_t &rest) const {
    const std::size_t i1 = base + lowest_bit(rest | top_bit);
    rest &= rest - 1;
    const std::size_t i2 = base + lowest_bit(rest | top_bit);
    rest &= rest - 1;
    this->two.store(at, data + i1, data + i2);
  }
  void also(std::size_t at) {
    store_time_line(o, data + at, end_bits);
    o += line_len;
  }
};

// The shared line path for line ends of end_len bytes: the first pass and
// take rules of find_blocks, each time written as its line by StoreLines,
// the tail by the reference.
template <std::size_t end_len>
static inline std::size_t lines_with(const unsigned char *data, std::size_t n,
                                     std::uint32_t end, char *out,
                                     std::size_t *resume) {
  auto ends_of = first_pass(data);
  StoreLines<end_len> taker(data, end, out);
  const std::size_t pos = scan_blocks(n, ends_of, taker);
  char *o = taker.o;
  o += lines_scalar_from(data, n, pos, end, end_len, o, resume);
  return static_cast<std::size_t>(o - out);
}

// The shared line path, with the contract of Kernel::lines: one copy of
// the driver for each length of line end, so that a line's length is a
// constant in it.
static inline std::size_t shared_lines(const unsigned char *data, std::size_t n,
                                       std::uint32_t end, std::size_t end_len,
                                       char *out, std::size_t *resume) {
  return end_len == 1 ? lines_with<1>(data, n, end, out, resume)
                      : lines_with<2>(data, n, end, out, resume);
}
