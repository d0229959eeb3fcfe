// The scalar reference kernel: every other kernel is held to it.
#include "kernels.hpp"

namespace minsec::detail {
namespace {

// The reference scan from offset pos on: take(offset) for each time, in
// order; returns the offset it resumes at (Kernel::find's resume).
template <class Take>
std::size_t scan_from(const unsigned char *data, std::size_t n, std::size_t pos,
                      Take &&take) {
  while (pos + time_len <= n) {
    if (is_time(data + pos)) {
      take(pos);
      pos += time_len;
    } else {
      ++pos;
    }
  }
  return pos;
}

} // namespace

std::size_t find_scalar_from(const unsigned char *data, std::size_t n,
                             std::size_t pos, std::uint32_t *starts,
                             std::size_t *resume) {
  std::size_t count = 0;
  *resume = scan_from(data, n, pos, [starts, &count](std::size_t at) {
    starts[count++] = static_cast<std::uint32_t>(at);
  });
  return count;
}

std::size_t find_scalar(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume) {
  return find_scalar_from(data, n, 0, starts, resume);
}

std::size_t lines_scalar_from(const unsigned char *data, std::size_t n,
                              std::size_t pos, std::uint32_t end,
                              std::size_t end_len, char *out,
                              std::size_t *resume) {
  char *o = out;
  *resume = scan_from(data, n, pos, [&](std::size_t at) {
    o = put_line(o, data + at, end, end_len);
  });
  return static_cast<std::size_t>(o - out);
}

std::size_t lines_scalar(const unsigned char *data, std::size_t n,
                         std::uint32_t end, std::size_t end_len, char *out,
                         std::size_t *resume) {
  return lines_scalar_from(data, n, 0, end, end_len, out, resume);
}

} // namespace minsec::detail
