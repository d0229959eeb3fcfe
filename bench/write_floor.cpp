// The write floor: writes BYTES bytes of output lines to standard output
// with write() in blocks of a given size, from memory, and does nothing
// else: what minsec's output costs at the least, for its serial sum in
// bench.py (cat of the output would count a read of it too). The default
// block is the capacity of minsec's output buffer for LF lines
// (tools/io_sizes.hpp).
#include "io_sizes.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
  std::size_t block = minsec::output_capacity(6);
  char *end = nullptr;
  unsigned long long bytes = argc >= 2 ? std::strtoull(argv[1], &end, 10) : 0;
  if (argc == 3 && end && !*end)
    block = std::strtoul(argv[2], &end, 10);
  if ((argc != 2 && argc != 3) || !end || *end || block == 0) {
    std::fprintf(stderr, "usage: write_floor BYTES [BLOCK_BYTES]\n");
    return 2;
  }
  std::vector<char> buf(block);
  for (std::size_t i = 0; i < block; ++i)
    buf[i] = "00:00\n"[i % 6];
  while (bytes > 0) {
    const std::size_t n =
        bytes < block ? static_cast<std::size_t>(bytes) : block;
    const ssize_t put = write(1, buf.data(), n);
    if (put <= 0)
      return 1;
    bytes -= static_cast<unsigned long long>(put);
  }
  return 0;
}
