// The peer a user who wants this scan fast would reach for: Hyperscan,
// matching [0-9]{2}:[0-9]{2}:[0-9]{2} on tools/cfg/time.txt below the
// working directory and printing the MM:SS of each time, as minsec does.
//
//   hs_peer block     the file mapped, one block-mode scan over it
//   hs_peer stream    a stream fed reads of minsec's read size
//
// Hyperscan reports every place the pattern ends, overlapping ones too;
// with a fixed width of 8 a match that ends at `to` starts at to - 8. The
// times are the leftmost non-overlapping ones: a match is taken when it
// starts at or after the end of the last taken, in the order of their ends.
#include "io_sizes.hpp"

#include <hs.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned long long width = 8;
constexpr const char *path = "tools/cfg/time.txt";

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "hs_peer: %s\n", what);
  std::exit(1);
}

// The output lines, written in blocks as minsec writes its own, of its
// capacity for LF lines.
class Output {
public:
  void put(const unsigned char *mmss) {
    std::memcpy(buf_ + len_, mmss, 5);
    buf_[len_ + 5] = '\n';
    len_ += 6;
    if (sizeof buf_ - len_ < 6)
      flush();
  }
  void flush() {
    for (std::size_t done = 0; done < len_;) {
      ssize_t put = write(1, buf_ + done, len_ - done);
      if (put <= 0)
        fail("write error");
      done += static_cast<std::size_t>(put);
    }
    len_ = 0;
  }

private:
  char buf_[minsec::output_capacity(6)];
  std::size_t len_ = 0;
};

// The pick and where the bytes of a match are: the scan's data starts at
// offset base of the file, and the 7 bytes before it are in carry (stream
// mode), so that a time that straddles two reads is printed too.
struct Pick {
  Output out;
  const unsigned char *data = nullptr;
  unsigned long long base = 0;
  unsigned char carry[width - 1] = {};
  unsigned long long next = 0;     // the end of the last time taken
  unsigned long long last_end = 0; // the end of the last match reported

  unsigned char byte(unsigned long long at) const {
    return at >= base ? data[at - base] : carry[at + (width - 1) - base];
  }
};

int on_match(unsigned, unsigned long long, unsigned long long to, unsigned,
             void *context) {
  auto &p = *static_cast<Pick *>(context);
  if (to < p.last_end)
    fail("matches reported out of order");
  p.last_end = to;
  const unsigned long long from = to - width;
  if (from < p.next)
    return 0;
  p.next = to;
  unsigned char mmss[5];
  for (unsigned i = 0; i < 5; ++i)
    mmss[i] = p.byte(from + 3 + i);
  p.out.put(mmss);
  return 0;
}

hs_database_t *compile(unsigned mode) {
  hs_database_t *db = nullptr;
  hs_compile_error_t *err = nullptr;
  if (hs_compile("[0-9]{2}:[0-9]{2}:[0-9]{2}", 0, mode, nullptr, &db, &err) !=
      HS_SUCCESS)
    fail(err ? err->message : "hs_compile failed");
  return db;
}

void block(Pick &pick, hs_scratch_t *&scratch, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    fail("fstat failed");
  const auto size = static_cast<unsigned long long>(st.st_size);
  if (size == 0)
    return;
  // hs_scan takes a length of 32 bits.
  if (size > 0xffffffffu)
    fail("block mode scans at most 4 GiB");
  void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED)
    fail("mmap failed");
  hs_database_t *db = compile(HS_MODE_BLOCK);
  if (hs_alloc_scratch(db, &scratch) != HS_SUCCESS)
    fail("hs_alloc_scratch failed");
  pick.data = static_cast<const unsigned char *>(map);
  if (hs_scan(db, static_cast<const char *>(map), static_cast<unsigned>(size),
              0, scratch, on_match, &pick) != HS_SUCCESS)
    fail("hs_scan failed");
  hs_free_database(db);
}

void stream(Pick &pick, hs_scratch_t *&scratch, int fd) {
  hs_database_t *db = compile(HS_MODE_STREAM);
  if (hs_alloc_scratch(db, &scratch) != HS_SUCCESS)
    fail("hs_alloc_scratch failed");
  hs_stream_t *s = nullptr;
  if (hs_open_stream(db, 0, &s) != HS_SUCCESS)
    fail("hs_open_stream failed");
  std::vector<unsigned char> buf(minsec::read_size);
  for (ssize_t got; (got = read(fd, buf.data(), buf.size())) != 0;) {
    if (got < 0)
      fail("read failed");
    const auto n = static_cast<std::size_t>(got);
    pick.data = buf.data();
    if (hs_scan_stream(s, reinterpret_cast<const char *>(buf.data()),
                       static_cast<unsigned>(n), 0, scratch, on_match,
                       &pick) != HS_SUCCESS)
      fail("hs_scan_stream failed");
    // The last 7 bytes of the stream so far, for a time that ends in the
    // next read.
    // No time starts before offset 0: bytes before it are left 0.
    const unsigned long long end = pick.base + n;
    unsigned char kept[width - 1];
    for (unsigned i = 0; i < width - 1; ++i)
      kept[i] = end + i >= width - 1 ? pick.byte(end + i - (width - 1)) : 0;
    std::memcpy(pick.carry, kept, sizeof kept);
    pick.base += n;
  }
  if (hs_close_stream(s, scratch, on_match, &pick) != HS_SUCCESS)
    fail("hs_close_stream failed");
  hs_free_database(db);
}

} // namespace

int main(int argc, char **argv) {
  const bool is_block = argc == 2 && std::strcmp(argv[1], "block") == 0;
  if (!is_block && !(argc == 2 && std::strcmp(argv[1], "stream") == 0)) {
    std::fprintf(stderr, "usage: hs_peer block|stream\n");
    return 2;
  }
  const int fd = open(path, O_RDONLY);
  if (fd < 0)
    return 0; // no file to read: no output, as minsec
  static Pick pick;
  hs_scratch_t *scratch = nullptr;
  if (is_block)
    block(pick, scratch, fd);
  else
    stream(pick, scratch, fd);
  pick.out.flush();
  hs_free_scratch(scratch);
  return 0;
}
