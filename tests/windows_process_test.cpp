// The process tests that only Windows has (run under Wine here): the ways
// a Windows system says there is no file to read, or that the reader has
// left, that POSIX has no counterpart for; sharing modes; a process without
// a standard output; and, from Wine's trace of minsec's calls, how it waits
// at a full pipe, how large its writes of a file on a local drive are, and
// that a file on a network drive has its lines out before each read. Built
// for Windows only, as posix_process_test.cpp is for POSIX.
#include "io_sizes.hpp"
#include "os_errors.hpp"
#include "process.hpp"
#include "reference.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace minsec::testing;

// Another program holds the file open and shares it with no one.
TEST(WindowsProcess, FileHeldWithoutSharingIsQuiet) {
  fs::path dir = fresh_dir("share-none");
  write_input(dir, "08:15:42\n");
  fs::path file = dir / "tools" / "cfg" / "time.txt";
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Result r = run_minsec(dir);
  CloseHandle(held);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The server of a named pipe disconnects minsec's end
// (ERROR_PIPE_NOT_CONNECTED): the reader has left.
TEST(WindowsProcess, DisconnectedPipeIsQuiet) {
  fs::path dir = fresh_dir("disconnected");
  write_input(dir, many_times(100000).input);
  Result r = run_minsec(dir, {}, Stdout::disconnected_pipe);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The file opened as another program holding it opens it, with access and
// share, and appended (may be empty) written at its end through that
// handle; INVALID_HANDLE_VALUE where the opening or the write fails.
HANDLE hold(const fs::path &file, DWORD access, DWORD share,
            const char *appended) {
  HANDLE h = CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD n = static_cast<DWORD>(std::strlen(appended));
  DWORD put = 0;
  if (h == INVALID_HANDLE_VALUE || n == 0)
    return h;
  if (SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER ||
      !WriteFile(h, appended, n, &put, nullptr) || put != n) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// Another program holds the file open, sharing it for reading, writing and
// deleting, as a logger holds its log or a rotator the file it renames: the
// lines are read all the same, those written through the holder included.
TEST(WindowsProcess, FileHeldOpenAndSharedIsRead) {
  const struct {
    const char *what;
    DWORD access;
    const char *appended; // written through the holder's handle
  } holders[] = {
      {"held for writing, as a logger holds its log", GENERIC_WRITE,
       "01:02:03\n"},
      {"held for appending", FILE_APPEND_DATA, "01:02:03\n"},
      {"held with delete access, as a rotator renames it", DELETE, ""},
      {"held for writing and deleting", GENERIC_WRITE | DELETE, "01:02:03\n"},
  };
  for (const auto &h : holders) {
    fs::path dir = fresh_dir("share-all");
    write_input(dir, "08:15:42\n");
    fs::path file = dir / "tools" / "cfg" / "time.txt";
    HANDLE held = hold(file, h.access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       h.appended);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << h.what;
    Result r = run_minsec(dir);
    CloseHandle(held);
    EXPECT_EQ(r.status, 0) << h.what;
    EXPECT_EQ(r.out, lines(*h.appended != '\0' ? "15:42\n02:03\n" : "15:42\n"))
        << h.what;
    EXPECT_EQ(r.err, "") << h.what;
  }
}

// minsec asks for reading alone: a file that another program holds and
// shares for reading only, and a read-only file, are read all the same.
// Asking for write access as well would meet a sharing violation or a
// denied access there, which both mean "no file to read": nothing printed,
// status 0, the lines lost without a word.
TEST(WindowsProcess, ReadAccessAloneIsAsked) {
  const struct {
    const char *what;
    DWORD access;         // the holder's; 0: no holder, the file made read-only
    const char *appended; // written through the holder's handle
  } cases[] = {
      {"held for writing, shared for reading only, as a logger may hold its "
       "log",
       GENERIC_WRITE, "01:02:03\n"},
      {"held for reading, shared for reading only", GENERIC_READ, ""},
      {"a read-only file", 0, ""},
  };
  for (const auto &c : cases) {
    fs::path dir = fresh_dir("read-only-access");
    write_input(dir, "08:15:42\n");
    fs::path file = dir / "tools" / "cfg" / "time.txt";
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.access != 0) {
      held = hold(file, c.access, FILE_SHARE_READ, c.appended);
      ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.what;
    } else {
      ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    // The case holds: an opening for writing as well is refused. Wine run
    // by root opens a read-only file for writing all the same (the
    // attribute is the file's Unix mode, which binds no root): that case
    // then checks only that the file is read, and says so.
    HANDLE writer =
        CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD refused = writer == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (writer != INVALID_HANDLE_VALUE)
      CloseHandle(writer);
    if (held == INVALID_HANDLE_VALUE && refused == 0)
      std::printf("%s: this user may write to it, so a request for writing "
                  "would pass unseen here\n",
                  c.what);
    else
      EXPECT_TRUE(refused == ERROR_SHARING_VIOLATION ||
                  refused == ERROR_ACCESS_DENIED)
          << c.what << ": " << refused;

    Result r = run_minsec(dir);
    if (held != INVALID_HANDLE_VALUE)
      CloseHandle(held);
    else
      SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, lines(*c.appended != '\0' ? "15:42\n02:03\n" : "15:42\n"))
        << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

// What the process tests take for a start that Wine failed, and start
// again: only status 1 with nothing written; minsec's own outcomes, a crash
// among them, stand.
TEST(WindowsProcess, FailedStartIsToldApart) {
  const struct {
    const char *what;
    Result r;
    bool failed;
  } cases[] = {
      {"status 1, nothing written", {1, "", ""}, true},
      {"a read error",
       {1, "", "minsec: tools/cfg/time.txt: I/O error\r\n"},
       false},
      {"a write error after lines",
       {1, "02:03\r\n", "minsec: write error"},
       false},
      {"lines, then status 1", {1, "02:03\r\n", ""}, false},
      {"no file", {0, "", ""}, false},
      {"a crash (an access violation)",
       {static_cast<int>(0xc0000005), "", ""},
       false},
      {"status 5, nothing written", {5, "", ""}, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(failed_to_start(c.r), c.failed) << c.what;
}

// A process started with a null standard output handle: a line that has
// nowhere to go is a write error, in the words a closed descriptor has on
// POSIX; with no lines there is nothing to lose.
TEST(WindowsProcess, NoStandardOutput) {
  const struct {
    const char *what;
    const char *input;
    int status;
    const char *err;
  } cases[] = {
      {"a time", "08:15:42\n", 1, "minsec: write error: Bad file descriptor\n"},
      {"no times", "no times\n", 0, ""},
      {"no file", nullptr, 0, ""},
  };
  for (const auto &c : cases) {
    fs::path dir = fresh_dir("no-stdout");
    if (c.input != nullptr)
      write_input(dir, c.input);
    Result r = run_minsec(dir, {}, Stdout::closed);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, lines(c.err)) << c.what;
  }
}

// The calls minsec made, from Wine's relay trace of it: each call's name
// (without its module) and its arguments, in order.
struct Call {
  std::string name;
  std::vector<std::string> args;
};

std::vector<Call> traced_calls(const std::string &trace) {
  std::vector<Call> calls;
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos)
      end = trace.size();
    std::string line = trace.substr(at, end - at);
    at = end + 1;
    std::size_t call = line.find(":Call ");
    std::size_t open = line.find('(', call);
    std::size_t close = line.find(')', open);
    if (call == std::string::npos || open == std::string::npos ||
        close == std::string::npos)
      continue;
    std::string name = line.substr(call + 6, open - call - 6);
    name = name.substr(name.find('.') + 1);
    Call c{name, {}};
    std::string args = line.substr(open + 1, close - open - 1);
    for (std::size_t a = 0; a <= args.size();) {
      std::size_t comma = args.find(',', a);
      if (comma == std::string::npos)
        comma = args.size();
      c.args.push_back(args.substr(a, comma - a));
      a = comma + 1;
    }
    calls.push_back(c);
  }
  return calls;
}

// Runs minsec with Wine tracing its calls into the file that
// MINSEC_WINE_TRACE names (a Windows path), where this program's Unix
// standard error goes; wine_fault_test.sh sets that up. The calls of this
// run only.
std::vector<Call> run_minsec_traced(const fs::path &dir, Stdout out,
                                    unsigned settings, Result &r) {
  const char *trace_file = std::getenv("MINSEC_WINE_TRACE");
  std::uintmax_t before = fs::file_size(trace_file);
  r = run_minsec(dir, {}, out, settings | wine_relay);
  return traced_calls(read_file(trace_file).substr(before));
}

#define SKIP_UNLESS_TRACED()                                                   \
  if (std::getenv("MINSEC_WINE_TRACE") == nullptr)                             \
  GTEST_SKIP() << "needs Wine's trace of minsec's calls: wine_fault_test.sh "  \
                  "runs it"

// The ReadFile calls of a trace, after the first, that no WriteFile came
// before since the ReadFile before them: the reads that began with lines
// found still held back.
std::size_t reads_after_no_write(const std::vector<Call> &calls,
                                 std::size_t &reads) {
  std::size_t held = 0;
  bool wrote = true;
  reads = 0;
  for (const Call &c : calls) {
    if (c.name == "ReadFile" && c.args.size() == 5) {
      if (++reads > 1 && !wrote)
        ++held;
      wrote = false;
    } else if (c.name == "WriteFile" && c.args.size() == 5) {
      wrote = true;
    }
  }
  return held;
}

// A full PIPE_NOWAIT pipe is waited for, not tried in a loop: every
// WriteFile that took nothing (the next one asks again for the same bytes
// at the same place) is followed by a pause before it tries again. The
// pauses of one wait, from the Sleep arguments: the first of 1 ms, each
// one longer than the one before up to the longest, none of 0 ms (a busy
// loop), none longer. The reader starts late, so that the first wait runs
// into the longest pause.
TEST(WineTrace, FullPipeIsWaitedFor) {
  SKIP_UNLESS_TRACED();
  fs::path dir = fresh_dir("traced-nowait");
  Times t = many_times(100000);
  write_input(dir, t.input);
  Result r;
  std::vector<Call> calls =
      run_minsec_traced(dir, Stdout::slow_pipe, reader_stalls, r);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == lines(t.expected)) << "output differs";
  const unsigned long longest = minsec::os_errors::win::longest_wait;
  const Call *last_write = nullptr;
  bool paused = false;
  int writes = 0, retries = 0, unpaused = 0, waits = 0, at_longest = 0;
  std::vector<unsigned long> pauses; // of the current wait
  std::string bad;                   // the first wait that breaks the rule
  auto end_wait = [&] {
    if (pauses.empty())
      return;
    ++waits;
    bool ok = pauses[0] == 1;
    for (std::size_t i = 0; i < pauses.size(); ++i) {
      ok = ok && pauses[i] >= 1 && pauses[i] <= longest;
      if (i > 0)
        ok = ok && (pauses[i] > pauses[i - 1] ||
                    (pauses[i] == longest && pauses[i - 1] == longest));
    }
    at_longest += pauses.back() == longest ? 1 : 0;
    if (!ok && bad.empty()) {
      bad = "wait " + std::to_string(waits) + ", pauses (ms):";
      for (std::size_t i = 0; i < pauses.size() && i < 20; ++i)
        bad += " " + std::to_string(pauses[i]);
    }
    pauses.clear();
  };
  for (const Call &c : calls) {
    if (c.name == "Sleep" && c.args.size() == 1) {
      paused = true;
      pauses.push_back(std::stoul(c.args[0], nullptr, 16));
    } else if (c.name == "WriteFile" && c.args.size() == 5) {
      ++writes;
      // The buffer's address and the count asked for.
      if (last_write != nullptr && c.args[1] == last_write->args[1] &&
          c.args[2] == last_write->args[2]) {
        ++retries;
        unpaused += paused ? 0 : 1;
      } else {
        end_wait(); // a new write: its wait starts again from the shortest
      }
      last_write = &c;
      paused = false;
    }
  }
  end_wait();
  std::printf("full pipe: %d WriteFile calls, %d tries again, %d without a "
              "pause; %d waits, %d of them up to %lu ms\n",
              writes, retries, unpaused, waits, at_longest, longest);
  EXPECT_GT(retries, 0) << "the pipe never filled: the check shows nothing";
  EXPECT_EQ(unpaused, 0) << "tried again without waiting, " << unpaused
                         << " of " << retries << " times";
  EXPECT_EQ(bad, "") << "pauses not 1 ms at first, then longer up to "
                     << longest << " ms";
  EXPECT_GT(at_longest, 0) << "no wait grew to the longest pause";
}

// A file on a disk goes out in blocks as large as the output buffer, not
// one or more for each read of the input; each block is whole 7-byte lines
// (CR LF), so that a minsec killed between two writes leaves whole lines;
// and every block but the last starts and ends on a boundary of the file's
// pages (output_page in io_sizes.hpp), so that no write goes across a page
// that another write has partly filled. The place of each write in the file
// is the sum of the counts asked before it: the counts add up to the
// output, so each write took all it asked for.
TEST(WineTrace, FileInputGoesOutInLargeBlocks) {
  SKIP_UNLESS_TRACED();
  fs::path dir = fresh_dir("traced-file");
  // Sparse times: many reads of input, several blocks of output.
  Times t = many_times(300000, "                        ");
  write_input(dir, t.input);
  Result r;
  std::vector<Call> calls = run_minsec_traced(dir, Stdout::file, no_setting, r);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == lines(t.expected)) << "output differs";
  const std::size_t line = 7, page = minsec::output_page;
  // The count of bytes each WriteFile asked for, in hexadecimal.
  std::vector<std::size_t> asked;
  for (const Call &c : calls)
    if (c.name == "WriteFile" && c.args.size() == 5)
      asked.push_back(std::strtoull(c.args[2].c_str(), nullptr, 16));
  const std::size_t writes = asked.size();
  std::size_t ragged = 0, off_page = 0, at = 0;
  std::string first_off; // the first write off a page, for the message
  for (std::size_t i = 0; i < writes; ++i) {
    if (asked[i] % line != 0)
      ++ragged;
    const std::size_t end = at + asked[i];
    if (i + 1 < writes && (at % page != 0 || end % page != 0)) {
      if (off_page++ == 0)
        first_off = "write " + std::to_string(i + 1) + " of " +
                    std::to_string(writes) + ": bytes " + std::to_string(at) +
                    " to " + std::to_string(end);
    }
    at = end;
  }
  // The output buffer's capacity for CR LF lines.
  const std::size_t block = minsec::output_capacity(line);
  std::printf("%zu bytes of input, %zu of output: %zu WriteFile calls, %zu "
              "ending inside a line, %zu of those before the last off a "
              "%zu-byte boundary of the file\n",
              t.input.size(), r.out.size(), writes, ragged, off_page, page);
  EXPECT_EQ(at, r.out.size()) << "the writes asked for other bytes than "
                                 "the output's: their places are not known";
  EXPECT_EQ(ragged, 0u) << ragged << " of " << writes
                        << " writes end inside a line";
  EXPECT_EQ(off_page, 0u) << off_page << " of " << writes
                          << " writes but the last start or end off a " << page
                          << "-byte boundary of the file; the first, "
                          << first_off;
  // The contrast with a network drive's file: here the lines wait for
  // whole blocks, across reads.
  std::size_t reads = 0;
  EXPECT_GT(reads_after_no_write(calls, reads), 0u)
      << "every read of " << reads
      << " began with the lines before it written: no large blocks";
  EXPECT_GE(writes, r.out.size() / block);
  EXPECT_GT(r.out.size() / block, 1u)
      << "fewer than two whole blocks: no boundary between them to check";
  // One more for the part block at the end, and one for a flush before
  // the read that finds the end.
  EXPECT_LE(writes, r.out.size() / block + 2);
}

// A file on a network drive may make a read wait for its server, after a
// full one too: every line found goes out before minsec reads again. Wine
// presents every Unix folder as a fixed drive; wine_fault_test.sh maps a
// folder to a drive letter of the network type in a Wine prefix of its
// own (MINSEC_WINE_REMOTE_DRIVE, "R:"), which GetDriveType answers
// DRIVE_REMOTE. The order of minsec's ReadFile and WriteFile calls shows
// it: no read after the first began with lines held back. Many reads, each
// with times in it.
TEST(WineTrace, NetworkDriveFileGoesOutBeforeEachRead) {
  SKIP_UNLESS_TRACED();
  const char *drive = std::getenv("MINSEC_WINE_REMOTE_DRIVE");
  if (drive == nullptr)
    GTEST_SKIP() << "needs a network drive: wine_fault_test.sh maps one";
  const std::string root = std::string(drive) + "\\";
  ASSERT_EQ(GetDriveTypeA(root.c_str()), static_cast<UINT>(DRIVE_REMOTE))
      << root << " is no network drive: the case would show nothing";
  fs::path dir = fs::path(root) / "network-file" / "work";
  fs::remove_all(dir.parent_path());
  fs::create_directories(dir);
  Times t = many_times(300000, "                        ");
  write_input(dir, t.input);
  Result r;
  std::vector<Call> calls = run_minsec_traced(dir, Stdout::file, no_setting, r);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == lines(t.expected)) << "output differs";
  std::size_t reads = 0;
  const std::size_t held = reads_after_no_write(calls, reads);
  std::printf("network drive: %zu bytes of input, %zu ReadFile calls, %zu of "
              "them after the first with the lines before them held back\n",
              t.input.size(), reads, held);
  EXPECT_GT(reads, t.input.size() / minsec::read_size)
      << "fewer reads than the input needs: the trace misses them";
  EXPECT_EQ(held, 0u) << held << " of " << reads
                      << " reads began with lines found still held back";
}

} // namespace
