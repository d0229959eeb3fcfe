// Process tests that need POSIX: /dev/full, /proc, FIFOs and closed
// descriptors. On Windows they are reported as skipped.
#include "process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace minsec::testing;

#ifdef _WIN32
#define POSIX_ONLY(why) GTEST_SKIP() << why
#else
#define POSIX_ONLY(why)
#endif

#ifndef _WIN32
void expect_write_error(const Result &r, const std::string &reason) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "minsec: write error: " + reason + "\n");
}
#endif

TEST(PosixProcess, DevFull) {
  POSIX_ONLY("Windows has no /dev/full");
#ifndef _WIN32
  fs::path dir = fresh_dir("devfull");
  write_input(dir, "08:15:42\n");
  expect_write_error(run_minsec(dir, {}, Stdout::dev_full),
                     "No space left on device");
#endif
}

TEST(PosixProcess, ClosedStdout) {
  POSIX_ONLY("a closed standard output is a POSIX shell's >&-");
#ifndef _WIN32
  fs::path dir = fresh_dir("closed");
  write_input(dir, "08:15:42\n");
  expect_write_error(run_minsec(dir, {}, Stdout::closed),
                     "Bad file descriptor");

  fs::path quiet = fresh_dir("closed-none");
  write_input(quiet, "no times\n");
  Result r = run_minsec(quiet, {}, Stdout::closed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
#endif
}

// /proc/self/mem opens, but reading it at offset 0 fails.
TEST(PosixProcess, ReadError) {
  POSIX_ONLY("Windows has no /proc");
#ifndef _WIN32
  fs::path dir = fresh_dir("readerror");
  fs::create_directories(dir / "tools" / "cfg");
  fs::create_symlink("/proc/self/mem", dir / "tools" / "cfg" / "time.txt");
  Result r = run_minsec(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "minsec: tools/cfg/time.txt: Input/output error\n");
#endif
}

// A slow writer: the first line must reach the reader while the writer
// still holds the FIFO open.
TEST(PosixProcess, FifoLinesArriveBeforeEnd) {
  POSIX_ONLY("Windows has no FIFOs");
#ifndef _WIN32
  fs::path dir = fresh_dir("fifo");
  fs::create_directories(dir / "tools" / "cfg");
  fs::path fifo = dir / "tools" / "cfg" / "time.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path out_file = dir.parent_path() / "stdout";

  Result r;
  std::thread child([&] { r = run_minsec(dir); });
  int w = open(fifo.c_str(), O_WRONLY); // waits for minsec to open it
  ASSERT_GE(w, 0);
  ASSERT_EQ(write(w, "at 08:15:42 ", 12), 12);
  // Wait, with a generous bound so a broken build fails instead of hanging.
  bool arrived = false;
  for (int i = 0; i < 1000 && !arrived; ++i) {
    arrived = read_file(out_file) == "15:42\n";
    if (!arrived)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(arrived) << "first line not written while the writer waited";
  ASSERT_EQ(write(w, "09:", 3), 3);
  ASSERT_EQ(write(w, "10:11\n", 6), 6);
  close(w);
  child.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "15:42\n10:11\n");
#endif
}

} // namespace
