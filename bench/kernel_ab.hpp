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

// Each tree's whole Scanner::feed_lines on n bytes at data, in one chunk,
// with the kernel of its table named name, into lines with LF ends, as
// minsec feeds it: through the kernel's own lines where it has them, the
// output's put for each time otherwise. The lines go to out, cap bytes,
// which starts over whenever it could not take the scanner's most room,
// as minsec's output writes a block; with hash, every line written is
// hashed into *hash. Returns the bytes of lines.
std::size_t old_feed(const char *name, const unsigned char *data, std::size_t n,
                     char *out, std::size_t cap, std::uint64_t *hash);
std::size_t new_feed(const char *name, const unsigned char *data, std::size_t n,
                     char *out, std::size_t cap, std::uint64_t *hash);

} // namespace kernel_ab
