// Prints the sizes of minsec's I/O from tools/io_sizes.hpp, for the shell
// tests that count its reads and writes (fault_test.sh), one "name value"
// a line:
//   read_size BYTES
//   output_capacity LINE_LEN BYTES   (for LF and for CR LF lines)
#include "io_sizes.hpp"

#include <cstdio>

int main() {
  std::printf("read_size %zu\n", minsec::read_size);
  const std::size_t line_lens[] = {6, 7}; // LF, CR LF
  for (std::size_t line_len : line_lens)
    std::printf("output_capacity %zu %zu\n", line_len,
                minsec::output_capacity(line_len));
  return 0;
}
