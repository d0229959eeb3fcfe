// The read floor: reads a file with read() in reads of a given size and does
// nothing else. minsec is measured against it at its own read size
// (`read_size` in tools/io_sizes.hpp, the default here; bench.py passes
// the size it reads there). The floor is the floor for one read size only: the
// kernel's copy out of the page cache costs more a byte with smaller reads,
// so a floor at another size than minsec's would flatter or wrong every
// ratio to it.
#include "io_sizes.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

int main(int argc, char **argv) {
  std::size_t chunk = minsec::read_size;
  char *end = nullptr;
  if (argc == 3)
    chunk = std::strtoul(argv[2], &end, 10);
  if ((argc != 2 && argc != 3) || (end && *end) || chunk == 0) {
    std::fprintf(stderr, "usage: read_floor FILE [READ_BYTES]\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0)
    return 1;
  // Page-aligned, as minsec's buffer is: on some CPUs the kernel's copy into
  // a buffer at another offset in its page is several times slower, which
  // would flatter every ratio to this floor.
  char *buf =
      static_cast<char *>(::operator new[](chunk, std::align_val_t{4096}));
  unsigned long long total = 0;
  for (ssize_t got; (got = read(fd, buf, chunk)) > 0;)
    total += static_cast<unsigned long long>(got);
  return total == 0 ? 1 : 0;
}
