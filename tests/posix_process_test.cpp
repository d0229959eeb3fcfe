// Process tests that need POSIX (/dev/full, FIFOs, sockets, closed
// descriptors) or Linux (/proc). Elsewhere each group reports itself
// skipped, with the reason.
#include "process.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
namespace {
TEST(PosixProcess, NotHere) {
  GTEST_SKIP() << "FIFOs, /dev/full, sockets and closed descriptors are "
                  "POSIX's; the Wine fault suite covers a full disk";
}
TEST(LinuxProcess, NotHere) { GTEST_SKIP() << "/proc is Linux's"; }
} // namespace
#else

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace minsec::testing;

TEST(PosixProcess, DevFull) {
  fs::path dir = fresh_dir("devfull");
  write_input(dir, "08:15:42\n");
  Result r = run_minsec(dir, {}, Stdout::dev_full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "minsec: write error: No space left on device\n");
}

// A shell's >&-, and <&- >&-: with standard input closed too, the file
// opens as descriptor 0 and descriptor 1 stays closed to the end, so that
// closing it fails with EBADF, which is no error by itself. With standard
// input open, the file takes descriptor 1, and writes to it fail.
TEST(PosixProcess, ClosedStdout) {
  struct Case {
    const char *what;
    unsigned settings;
    const char *input;
    int status;
    const char *err;
  };
  const Case cases[] = {
      {">&-, a time", no_setting, "08:15:42\n", 1,
       "minsec: write error: Bad file descriptor\n"},
      {">&-, no times", no_setting, "no times\n", 0, ""},
      {"<&- >&-, a time", stdin_closed, "08:15:42\n", 1,
       "minsec: write error: Bad file descriptor\n"},
      {"<&- >&-, no times", stdin_closed, "no times\n", 0, ""},
  };
  for (const Case &c : cases) {
    fs::path dir = fresh_dir("closed");
    write_input(dir, c.input);
    Result r = run_minsec(dir, {}, Stdout::closed, c.settings);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

// Opens a FIFO for writing once its reader has opened it, or gives -1
// after 20 s. A blocking open would wait for ever if the reader never came;
// a non-blocking one fails with ENXIO until it has.
int open_writer(const fs::path &fifo) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0 && fcntl(w, F_SETFL, 0) == 0)
      return w;
    if (w >= 0)
      close(w);
    if (std::chrono::steady_clock::now() >= deadline)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Once the output has failed, nothing more can be written: minsec stops
// reading, even while the writer of a FIFO holds it open.
TEST(PosixProcess, StopsReadingOnceOutputFailed) {
  fs::path dir = fresh_dir("fifo-devfull");
  fs::create_directories(dir / "tools" / "cfg");
  fs::path fifo = dir / "tools" / "cfg" / "time.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto child = std::async(std::launch::async, [&] {
    return run_minsec(dir, {}, Stdout::dev_full);
  });
  int w = open_writer(fifo);
  if (w < 0) {
    int unblock = open(fifo.c_str(), O_RDWR); // lets minsec's open return
    child.wait();
    close(unblock);
    FAIL() << "minsec did not open the FIFO within 20 s";
  }
  ASSERT_EQ(write(w, "at 08:15:42 ", 12), 12);
  // A guard, not a measure: a minsec that reads on would wait for ever, so
  // the writer is closed after a generous while to let the test end.
  bool ended =
      child.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  close(w);
  Result r = child.get();
  EXPECT_TRUE(ended) << "minsec still reads after its output failed";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "minsec: write error: No space left on device\n");
}

// Paths where there is no file to read: quiet, like a missing file.
TEST(PosixProcess, NothingToOpen) {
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
}

#ifdef __linux__
// /proc/self/mem opens, but reading it at offset 0 fails.
TEST(LinuxProcess, ReadErrorProcSelfMem) {
  fs::path dir = fresh_dir("readerror");
  fs::create_directories(dir / "tools" / "cfg");
  fs::create_symlink("/proc/self/mem", dir / "tools" / "cfg" / "time.txt");
  Result r = run_minsec(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "minsec: tools/cfg/time.txt: Input/output error\n");
}
#else
TEST(LinuxProcess, NotHere) { GTEST_SKIP() << "/proc/self/mem is Linux's"; }
#endif

// A slow writer: the first line must reach the reader while the writer
// still holds the FIFO open.
TEST(PosixProcess, FifoLinesArriveBeforeEnd) {
  fs::path dir = fresh_dir("fifo");
  fs::create_directories(dir / "tools" / "cfg");
  fs::path fifo = dir / "tools" / "cfg" / "time.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path out_file = dir.parent_path() / "stdout";

  Result r;
  std::thread child([&] { r = run_minsec(dir); });
  int w = open_writer(fifo);
  if (w < 0) {
    // Let minsec's open return, so that the child can be waited for.
    int unblock = open(fifo.c_str(), O_RDWR);
    child.join();
    close(unblock);
    FAIL() << "minsec did not open the FIFO within 20 s (status " << r.status
           << ", " << r.err << ")";
  }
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
}

} // namespace
#endif
