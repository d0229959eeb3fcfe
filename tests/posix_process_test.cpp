// Process tests that need POSIX (/dev/full, FIFOs, sockets, closed and
// non-blocking descriptors) or Linux (/proc). Elsewhere
// they report themselves skipped, with the reason.
#include "process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using namespace minsec::testing;

#ifdef _WIN32
#define POSIX_ONLY(why) GTEST_SKIP() << why
#else
#define POSIX_ONLY(why)
#endif

#ifdef __linux__
#define LINUX_ONLY(why)
#else
#define LINUX_ONLY(why) GTEST_SKIP() << why
#endif

#ifndef _WIN32
void expect_write_error(const Result &r, const std::string &reason) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "minsec: write error: " + reason + "\n");
}

// Input whose output is far larger than a pipe holds.
std::string many_times(int count, std::string &expected) {
  std::string input;
  for (int i = 0; i < count; ++i) {
    char t[16];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d ", i % 24, i % 60, i / 60 % 60);
    input += t;
    expected.append(t + 3, 5);
    expected += '\n';
  }
  return input;
}
#endif

TEST(PosixProcess, DevFull) {
  POSIX_ONLY("Windows has no /dev/full; the Wine fault suite covers it");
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

// A parent may hand down a non-blocking pipe; a slow reader then makes
// writes fail with EAGAIN, and minsec must wait instead of giving up.
TEST(PosixProcess, NonBlockingStdoutLosesNothing) {
  POSIX_ONLY("O_NONBLOCK pipes are POSIX");
#ifndef _WIN32
  fs::path dir = fresh_dir("nonblocking");
  std::string expected;
  write_input(dir, many_times(400000, expected)); // 2.4 MB of output
  Result r = run_minsec(dir, {}, Stdout::slow_pipe);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected) << "output differs";
#endif
}

// Paths where there is no file to read: quiet, like a missing file.
TEST(PosixProcess, NothingToOpen) {
  POSIX_ONLY("symbolic links and sockets as POSIX has them");
#ifndef _WIN32
  struct Case {
    const char *what;
    void (*make)(const fs::path &cfg);
  };
  const Case cases[] = {
      {"a loop of symbolic links (ELOOP)",
       [](const fs::path &cfg) {
         fs::create_symlink("loop", cfg / "time.txt");
         fs::create_symlink("time.txt", cfg / "loop");
       }},
      {"a socket (ENXIO)",
       [](const fs::path &cfg) {
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(s, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::string p = (cfg / "time.txt").string();
         ASSERT_LT(p.size(), sizeof addr.sun_path);
         p.copy(addr.sun_path, p.size());
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr),
                   0);
         close(s);
       }},
  };
  for (const Case &c : cases) {
    fs::path dir = fresh_dir("nothing");
    fs::create_directories(dir / "tools" / "cfg");
    c.make(dir / "tools" / "cfg");
    Result r = run_minsec(dir);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
#endif
}

// /proc/self/mem opens, but reading it at offset 0 fails.
TEST(LinuxProcess, ReadErrorProcSelfMem) {
  LINUX_ONLY("needs /proc/self/mem, which only Linux has");
#ifdef __linux__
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
  // A blocking open would wait for ever if minsec never opened the FIFO; a
  // non-blocking one fails with ENXIO until it has.
  int w = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (w < 0 && std::chrono::steady_clock::now() < deadline) {
    w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (w < 0) {
    // Let minsec's open return, so that the child can be waited for.
    int unblock = open(fifo.c_str(), O_RDWR);
    child.join();
    close(unblock);
    FAIL() << "minsec did not open the FIFO within 20 s (status " << r.status
           << ", " << r.err << ")";
  }
  ASSERT_EQ(fcntl(w, F_SETFL, 0), 0);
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
