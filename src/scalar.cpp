// The scalar reference kernel: every other kernel is held to it.
#include "kernels.hpp"

namespace minsec::detail {

std::size_t find_scalar_from(const unsigned char *data, std::size_t n,
                             std::size_t pos, std::uint32_t *starts,
                             std::size_t *resume) {
  std::size_t count = 0;
  while (pos + time_len <= n) {
    if (is_time(data + pos)) {
      starts[count++] = static_cast<std::uint32_t>(pos);
      pos += time_len;
    } else {
      ++pos;
    }
  }
  *resume = pos;
  return count;
}

std::size_t find_scalar(const unsigned char *data, std::size_t n,
                        std::uint32_t *starts, std::size_t *resume) {
  return find_scalar_from(data, n, 0, starts, resume);
}

} // namespace minsec::detail
