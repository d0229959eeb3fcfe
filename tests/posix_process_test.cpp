// Process tests that need POSIX (/dev/full, FIFOs, sockets, closed
// descriptors) or Linux (/proc, a pipe made one read large): built on POSIX
// systems only, the Linux group only on Linux.
#include "io_sizes.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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
// a non-blocking one fails with ENXIO until it has. The descriptor closes
// on exec, so that no other child holds the FIFO open.
int open_writer(const fs::path &fifo) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0 && fcntl(w, F_SETFL, 0) == 0)
      return w;
    if (w >= 0)
      close(w);
    if (std::chrono::steady_clock::now() >= deadline)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// minsec run in the background, by run(), on a FIFO made the input of
// dir, and the FIFO's write end, for the test to feed while minsec reads.
class FifoInput {
public:
  template <class Run> FifoInput(const fs::path &dir, Run run) {
    fs::create_directories(dir / "tools" / "cfg");
    fifo_ = dir / "tools" / "cfg" / "time.txt";
    if (mkfifo(fifo_.c_str(), 0600) != 0)
      return;
    child_ = std::async(std::launch::async, run);
    writer_ = open_writer(fifo_);
  }
  FifoInput(const FifoInput &) = delete;
  FifoInput &operator=(const FifoInput &) = delete;
  ~FifoInput() {
    if (child_.valid())
      finish();
  }

  // Whether minsec opened the FIFO within 20 s; the write end is open
  // then, until finish.
  bool opened() const { return writer_ >= 0; }

  // Writes bytes to the FIFO; whether all went in.
  bool write(const std::string &bytes) {
    return writer_ >= 0 && ::write(writer_, bytes.data(), bytes.size()) ==
                               static_cast<ssize_t>(bytes.size());
  }

  // Whether minsec ends within the bound while the write end stays open.
  bool ends_within(std::chrono::seconds bound) {
    return child_.valid() &&
           child_.wait_for(bound) == std::future_status::ready;
  }

  // Closes the write end, waits for minsec and gives its result. Where
  // minsec never opened the FIFO, a writer comes and goes at once, which
  // lets an open that still waits return, to an input that ends there.
  Result finish() {
    if (!child_.valid())
      return {};
    if (writer_ >= 0)
      close(writer_);
    else
      close(open(fifo_.c_str(), O_RDWR | O_CLOEXEC));
    writer_ = -1;
    return child_.get();
  }

private:
  fs::path fifo_;
  std::future<Result> child_;
  int writer_ = -1;
};

// Once the output has failed, nothing more can be written: minsec stops
// reading, even while the writer of a FIFO holds it open.
TEST(PosixProcess, StopsReadingOnceOutputFailed) {
  fs::path dir = fresh_dir("fifo-devfull");
  FifoInput input(dir, [dir] { return run_minsec(dir, {}, Stdout::dev_full); });
  ASSERT_TRUE(input.opened()) << "minsec did not open the FIFO within 20 s";
  ASSERT_TRUE(input.write("at 08:15:42 "));
  // A guard, not a measure: a minsec that reads on would wait for ever, so
  // the writer is closed after a generous while to let the test end.
  bool ended = input.ends_within(std::chrono::seconds(30));
  Result r = input.finish();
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
#endif

// A slow writer: the first line must reach the reader while the writer
// still holds the FIFO open.
TEST(PosixProcess, FifoLinesArriveBeforeEnd) {
  fs::path dir = fresh_dir("fifo");
  fs::path out_file = dir.parent_path() / "stdout";
  FifoInput input(dir, [dir] { return run_minsec(dir); });
  if (!input.opened()) {
    Result r = input.finish();
    FAIL() << "minsec did not open the FIFO within 20 s (status " << r.status
           << ", " << r.err << ")";
  }
  ASSERT_TRUE(input.write("at 08:15:42 "));
  // Wait, with a generous bound so a broken build fails instead of hanging.
  bool arrived = false;
  for (int i = 0; i < 1000 && !arrived; ++i) {
    arrived = read_file(out_file) == "15:42\n";
    if (!arrived)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(arrived) << "first line not written while the writer waited";
  ASSERT_TRUE(input.write("09:"));
  ASSERT_TRUE(input.write("10:11\n"));
  Result r = input.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "15:42\n10:11\n");
}

// Waits, for at most 20 s, until `ready` holds; whether it did.
template <class Ready> bool wait_until(Ready ready) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A FIFO that holds exactly one read's worth (minsec's read size)
// when minsec starts, its writer holding it open and writing nothing more:
// minsec's first read is full, and its next one waits for the writer. All
// the lines of the first must be out while it waits; a FIFO taken for a
// disk file would keep those past the first full output block until the
// writer wrote again. Linux: F_SETPIPE_SZ makes the pipe that large.
#ifdef __linux__
TEST(LinuxProcess, FifoFullReadLinesOutBeforeNextRead) {
  constexpr std::size_t read_size = minsec::read_size;
  fs::path dir = fresh_dir("fifo-full");
  fs::create_directories(dir / "tools" / "cfg");
  fs::path fifo = dir / "tools" / "cfg" / "time.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path out_file = dir.parent_path() / "stdout";
  // Read and write, so that the open neither waits for a reader nor gives
  // minsec an end of file; filled before minsec opens it, so that its first
  // read takes all of it at once.
  int w = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(w, 0);
  ASSERT_GE(fcntl(w, F_SETPIPE_SZ, static_cast<int>(read_size)),
            static_cast<int>(read_size))
      << "the pipe cannot hold " << read_size
      << " bytes: " << std::strerror(errno);
  // Behind 8 bytes without a time, so that the first read's lines are no
  // whole number of output blocks: a minsec that held them back until its
  // next read would keep some.
  std::string times = "--------";
  for (std::size_t i = 1; i < read_size / 8; ++i)
    times += "01:02:03";
  ASSERT_EQ(write(w, times.data(), times.size()),
            static_cast<ssize_t>(times.size()));
  std::string first;
  for (std::size_t i = 1; i < read_size / 8; ++i)
    first += "02:03\n";

  Result r;
  std::thread child([&] { r = run_minsec(dir); });
  // A guard, not a measure: minsec has every line of its first read out
  // long before this gives up, unless it holds them back for its next read.
  bool out =
      wait_until([&] { return read_file(out_file).size() >= first.size(); });
  std::string seen = read_file(out_file);
  int unread = -1;
  EXPECT_EQ(ioctl(w, FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 0) << "minsec did not read the FIFO";
  EXPECT_TRUE(out) << "while the writer waits, " << seen.size()
                   << " bytes are out, wanted " << first.size()
                   << " (every line of the first " << read_size << " bytes)";
  EXPECT_EQ(seen, first.substr(0, seen.size()));
  std::string tail = "\nat 08:15:42\n";
  EXPECT_EQ(write(w, tail.data(), tail.size()),
            static_cast<ssize_t>(tail.size()));
  close(w);
  child.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, first + "15:42\n");
}

#endif

// A connected pair of TCP sockets on the loopback interface: [0] the
// client, [1] the accepted end.
bool loopback_pair(int fds[2]) {
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  auto *a = reinterpret_cast<sockaddr *>(&addr);
  bool ok = l >= 0 && bind(l, a, sizeof addr) == 0 && listen(l, 1) == 0 &&
            getsockname(l, a, &len) == 0;
  fds[0] = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && fds[0] >= 0 && connect(fds[0], a, sizeof addr) == 0;
  fds[1] = ok ? accept4(l, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (l >= 0)
    close(l);
  return ok && fds[1] >= 0;
}

// Standard output a TCP socket, as inetd or socat hands it over, whose peer
// closes with a line unread: the kernel resets the connection, and the next
// write fails with ECONNRESET where a peer that had read everything gives
// EPIPE and SIGPIPE. The same event, so the same outcome as a pipe's reader
// leaving: the signal at its default ends minsec, and ignored, minsec ends
// quietly with status 0.
TEST(PosixProcess, SocketPeerClosesWithDataUnread) {
  struct Case {
    const char *what;
    bool sigpipe_ignored;
    int status;
  } const cases[] = {
      {"SIGPIPE at its default", false, 128 + SIGPIPE},
      {"SIGPIPE ignored", true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = fresh_dir("socket");
    int sock[2];
    ASSERT_TRUE(loopback_pair(sock)) << "no loopback TCP connection";
    const unsigned settings = c.sigpipe_ignored ? sigpipe_ignored : no_setting;
    FifoInput input(dir, [dir, out = sock[0], settings] {
      return run_minsec_to(dir, out, settings);
    });
    bool fed = input.write("at 08:15:42 ");
    // The line has reached the peer, which leaves it unread and closes.
    bool arrived =
        fed && wait_until([&] {
          int unread = 0;
          return ioctl(sock[1], FIONREAD, &unread) == 0 && unread > 0;
        });
    close(sock[1]);
    // The reset has reached minsec's socket (the test holds a copy of it).
    bool reset =
        arrived && wait_until([&] {
          pollfd p{sock[0], POLLIN, 0};
          return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
        });
    close(sock[0]);
    // One more line, for minsec to write to the socket that was reset.
    if (input.opened()) {
      EXPECT_TRUE(input.write("09:10:11\n"));
    }
    Result r = input.finish();
    ASSERT_TRUE(fed) << "minsec did not open the FIFO within 20 s";
    ASSERT_TRUE(arrived) << "the first line did not reach the peer in 20 s";
    ASSERT_TRUE(reset) << "the connection was not reset within 20 s";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
  }
}

// A terminal at the path: tools/cfg/time.txt a link to a pty's slave, and
// minsec started in a session of its own with no controlling terminal, as
// a daemon or a service runs. Opening the file must not make that terminal
// minsec's own (O_NOCTTY): the terminal's hang-up would then end minsec by
// SIGHUP, and its keys would signal it. While minsec waits reading, and
// after it has read a line, the terminal field of its /proc/PID/stat stays
// 0; the hang-up that closing the master brings then ends it, not by a
// signal.
namespace {
// The tty_nr field (the 7th) of /proc/PID/stat; -1 when it cannot be read.
long tty_nr(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t at = stat.rfind(')'); // the name may hold spaces and ')'
  if (at == std::string::npos)
    return -1;
  std::istringstream fields(stat.substr(at + 1));
  std::string state, ppid, pgrp, session;
  long tty = -1;
  fields >> state >> ppid >> pgrp >> session >> tty;
  return fields ? tty : -1;
}

// Whether the process has `file` open.
bool has_open(pid_t pid, const std::string &file) {
  std::error_code ec;
  fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  for (; !ec && fds != fs::directory_iterator(); fds.increment(ec))
    if (fs::read_symlink(fds->path(), ec) == file)
      return true;
  return false;
}
} // namespace

TEST(LinuxProcess, TerminalAtThePathIsNotTaken) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0) << "no pseudo-terminal: " << std::strerror(errno);
  ASSERT_EQ(fcntl(master, F_SETFD, FD_CLOEXEC), 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  fs::path dir = fresh_dir("terminal");
  fs::create_directories(dir / "tools" / "cfg");
  fs::create_symlink(slave, dir / "tools" / "cfg" / "time.txt");
  fs::path out_file = dir.parent_path() / "stdout";
  fs::path err_file = dir.parent_path() / "stderr";

  // The program, through the build's emulator where there is one.
  std::vector<std::string> words;
  std::string all = MINSEC_EMULATOR;
  for (std::size_t at = 0; at <= all.size();) {
    std::size_t end = std::min(all.find('|', at), all.size());
    if (end > at)
      words.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  words.push_back(minsec_exe().string());
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only async-signal-safe calls until exec. A session of its own: no
    // controlling terminal, and minsec its leader, which is who takes a
    // terminal that it opens without O_NOCTTY.
    int in = open("/dev/null", O_RDONLY);
    int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0 ||
        dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || setsid() < 0)
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // minsec has the terminal open, and waits reading it.
  bool opened = wait_until([&] { return has_open(pid, slave); });
  long tty_waiting = tty_nr(pid);
  // A line typed at the terminal is read and its time written out.
  bool typed = opened && write(master, "at 01:02:03\n", 12) == 12;
  bool line_out =
      typed && wait_until([&] { return read_file(out_file) == "02:03\n"; });
  long tty_after_line = tty_nr(pid);
  // The hang-up: the slave's reads end or fail.
  close(master);
  int wstatus = 0;
  bool ended =
      wait_until([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  ASSERT_TRUE(opened) << "minsec did not open the terminal within 20 s";
  EXPECT_EQ(tty_waiting, 0) << "the terminal became minsec's own on opening";
  EXPECT_TRUE(line_out) << "the typed line's time did not come out in 20 s";
  EXPECT_EQ(tty_after_line, 0) << "the terminal became minsec's own";
  EXPECT_TRUE(ended) << "minsec did not end within 20 s of the hang-up";
  EXPECT_TRUE(WIFEXITED(wstatus))
      << "ended by signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0)
      << ", standard error: " << read_file(err_file);
  std::printf("after the hang-up: status %d, standard error: %s\n",
              WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1,
              read_file(err_file).c_str());
}

} // namespace
