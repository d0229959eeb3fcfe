// The read floor: reads a file in minsec's read size (`read_size` in
// tools/minsec.cpp) with read() and does nothing else. minsec is measured
// against it. That size is also among the fastest for the reads alone (see
// bench/runs/2026-12-20-zen2/); a slower floor would flatter every ratio to
// it.
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_floor FILE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0)
    return 1;
  constexpr std::size_t chunk = 256 << 10;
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
