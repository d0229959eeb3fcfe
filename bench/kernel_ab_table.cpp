// One tree's table of kernels for kernel_ab, compiled once against each
// tree: KERNEL_AB_TREE names the function (old_tree or new_tree), and the
// older tree's namespace minsec is renamed by the command line.
#include "kernel_ab.hpp"
#include "minsec/scan.hpp"

namespace {

// Kernel::lines, or null for a tree whose kernels have no line path.
template <class K>
auto lines_of(const K &k, int) -> decltype(kernel_ab::Lines{k.lines}) {
  return k.lines;
}
template <class K> kernel_ab::Lines lines_of(const K &, long) {
  return nullptr;
}

} // namespace

std::size_t kernel_ab::KERNEL_AB_TREE(Entry *out, std::size_t max) {
  std::size_t n = 0;
  for (const auto &k : minsec::kernels())
    if (n < max)
      out[n++] = {k.name, k.find, lines_of(k, 0)};
  return n;
}
