// What kernel_ab takes from each source tree: the kernels this CPU runs, as
// the tree's own table lists them. Outside namespace minsec, which the
// older tree's objects are compiled under another name (see kernel_ab.sh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The FNV-1a hash h of n bytes at p, the trees' answers compared by it: the
// starts found or the lines written, and each resume.
inline std::uint64_t mix(std::uint64_t h, const void *p, std::size_t n) {
  const auto *b = static_cast<const unsigned char *>(p);
  for (std::size_t i = 0; i < n; ++i)
    h = (h ^ b[i]) * 0x100000001b3u;
  return h;
}

// The LF line of the time whose eight bytes are at t, as minsec's output
// forms it (tools/minsec.cpp's put): loaded at once, its MM:SS moved to
// bytes 0-4 and the LF put after them, for one 8-byte store of which the
// first 6 bytes are the line. Little-endian targets.
inline std::uint64_t lf_line(const void *t) {
  std::uint64_t time;
  std::memcpy(&time, t, sizeof time);
  return time >> 24 | std::uint64_t{'\n'} << 40;
}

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
