// A FUSE file system for the fuse test (fuse_test.sh): one file, time.txt,
// read with direct I/O, as a bridge to a live source serves it. Its first
// part, minsec's read size (tools/io_sizes.hpp), is back-to-back times,
// there at once; a read past it waits until the test lets it go, as the
// source's next bytes would, then gets the rest of the file.
//
//   minsec_fuse_fs STATE_DIR MOUNTPOINT
//
// It mounts itself at MOUNTPOINT and stays in the foreground, one request
// at a time, until it is killed (or for 300 s at most). It writes the first
// part's size in bytes to STATE_DIR/first. The first read past the
// first part makes STATE_DIR/waiting, then waits until STATE_DIR/release
// exists (for 60 s at most, so that nothing hangs). Every read request's offset
// and size goes to STATE_DIR/reads, one "offset size" a line.
#include "io_sizes.hpp"

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One read of minsec's.
constexpr std::size_t first_part = minsec::read_size;
const char file_name[] = "/time.txt";

std::string state_dir;
std::string content;

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void make(const std::string &path) {
  if (std::FILE *f = std::fopen(path.c_str(), "w"))
    std::fclose(f);
}

int fs_getattr(const char *path, struct stat *st, fuse_file_info *) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (std::strcmp(path, file_name) == 0) {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(content.size());
  } else {
    return -ENOENT;
  }
  return 0;
}

int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t,
               fuse_file_info *, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0)
    return -ENOENT;
  fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
  fill(buf, file_name + 1, nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int fs_open(const char *path, fuse_file_info *fi) {
  if (std::strcmp(path, file_name) != 0)
    return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY)
    return -EACCES;
  // Every read goes to this program, none is served from the page cache.
  fi->direct_io = 1;
  return 0;
}

int fs_read(const char *, char *buf, std::size_t size, off_t offset,
            fuse_file_info *) {
  if (std::FILE *log = std::fopen((state_dir + "/reads").c_str(), "a")) {
    std::fprintf(log, "%lld %zu\n", static_cast<long long>(offset), size);
    std::fclose(log);
  }
  auto at = static_cast<std::size_t>(offset);
  if (at >= first_part) {
    static bool waited = false;
    if (!waited) {
      waited = true;
      make(state_dir + "/waiting");
      for (int i = 0; i < 6000 && !exists(state_dir + "/release"); ++i) {
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
    }
  }
  if (at >= content.size())
    return 0;
  std::size_t n = std::min(size, content.size() - at);
  std::memcpy(buf, content.data() + at, n);
  return static_cast<int>(n);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s STATE_DIR MOUNTPOINT\n", argv[0]);
    return 2;
  }
  state_dir = argv[1];
  // Ended by the test; should the test itself be killed first, this ends
  // it within the test's own time limit, and the mount goes with it.
  alarm(300);
  // Times that end exactly at the first part's end, behind 8 bytes without
  // one, so that the first part's lines are no whole number of output
  // blocks (a minsec that held them back would keep some); then a line the
  // source gives later.
  content = "--------";
  for (std::size_t i = 1; i < first_part / 8; ++i)
    content += "01:02:03";
  content += "\nat 08:15:42, then 09:10:11\n";
  if (std::FILE *f = std::fopen((state_dir + "/first").c_str(), "w")) {
    std::fprintf(f, "%zu\n", first_part);
    std::fclose(f);
  }

  fuse_operations ops{};
  ops.getattr = fs_getattr;
  ops.readdir = fs_readdir;
  ops.open = fs_open;
  ops.read = fs_read;
  // Foreground, single-threaded; the file system's name for the mount table.
  char *args[] = {argv[0],
                  const_cast<char *>("-f"),
                  const_cast<char *>("-s"),
                  const_cast<char *>("-o"),
                  const_cast<char *>("fsname=minsec_test"),
                  argv[2]};
  return fuse_main(6, args, &ops, nullptr);
}
