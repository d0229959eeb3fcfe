// One tree's table of kernels and its scanner for kernel_ab, compiled once
// against each tree: KERNEL_AB_TREE names the table's function (old_tree or
// new_tree), KERNEL_AB_FEED the scanner's (old_feed or new_feed), and the
// older tree's namespace minsec is renamed by the command line.
#include "kernel_ab.hpp"
#include "minsec/scan.hpp"

#include <cstring>

namespace {

// Kernel::lines, or null for a tree whose kernels have no line path.
template <class K>
auto lines_of(const K &k, int) -> decltype(kernel_ab::Lines{k.lines}) {
  return k.lines;
}
template <class K> kernel_ab::Lines lines_of(const K &, long) {
  return nullptr;
}

// An output as minsec's (tools/minsec.cpp): room and wrote for a kernel's
// own lines; put for each time otherwise, one 8-byte load and one 8-byte
// store a line, its length read once and written once. It starts over
// (hashed first, with hash) where it could not take the most room the
// scanner asks, as minsec writes a block.
struct Out {
  char *buf;
  std::size_t cap;
  std::uint64_t *hash;
  std::size_t len = 0, total = 0;

  static constexpr std::size_t line_len = minsec::minsec_len + 1;
  static constexpr std::size_t keep =
      minsec::Scanner::most_room + sizeof(std::uint64_t);

  void flush() {
    if (hash)
      *hash = kernel_ab::mix(*hash, buf, len);
    total += len;
    len = 0;
  }
  char *room(std::size_t) { return buf + len; }
  void wrote(std::size_t n) {
    len += n;
    if (len > cap - keep)
      flush();
  }
  void put(const char *mmss) {
    const std::uint64_t line = kernel_ab::lf_line(mmss - minsec::minsec_pos);
    std::size_t n = len;
    std::memcpy(buf + n, &line, sizeof line);
    n += line_len;
    len = n;
    if (n > cap - keep)
      flush();
  }
};

} // namespace

std::size_t kernel_ab::KERNEL_AB_TREE(Entry *out, std::size_t max) {
  std::size_t n = 0;
  for (const auto &k : minsec::kernels())
    if (n < max)
      out[n++] = {k.name, k.find, lines_of(k, 0)};
  return n;
}

std::size_t kernel_ab::KERNEL_AB_FEED(const char *name,
                                      const unsigned char *data, std::size_t n,
                                      char *out, std::size_t cap,
                                      std::uint64_t *hash) {
  for (const auto &k : minsec::kernels()) {
    if (std::strcmp(k.name, name) != 0)
      continue;
    Out o{out, cap, hash};
    minsec::Scanner scanner(k);
    scanner.feed_lines(reinterpret_cast<const char *>(data), n, '\n', 1, o);
    scanner.finish();
    o.flush();
    return o.total;
  }
  return 0;
}
