// What kernel_ab takes from each source tree: the kernels this CPU runs, as
// the tree's own table lists them. Outside namespace minsec, which the
// older tree's objects are compiled under another name (see kernel_ab.sh).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernel_ab {

using Find = std::size_t (*)(const unsigned char *data, std::size_t n,
                             std::uint32_t *starts, std::size_t *resume);
using Lines = std::size_t (*)(const unsigned char *data, std::size_t n,
                              std::uint32_t end, std::size_t end_len, char *out,
                              std::size_t *resume);

struct Entry {
  const char *name;
  Find find;
  Lines lines; // null where the kernel has no line path
};

// The kernels of each tree, at most max of them; returns how many.
std::size_t old_tree(Entry *out, std::size_t max);
std::size_t new_tree(Entry *out, std::size_t max);

} // namespace kernel_ab
