// The built minsec as its users run it: a working directory, a file at
// tools/cfg/time.txt below it, standard output and the exit status.
#include "harness.hpp"
#include "process.hpp"
#include "reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#endif

namespace {

using namespace minsec::testing;

// The sample that ships with the program.
TEST(Process, Sample) {
  fs::path dir = fresh_dir("sample");
  std::string sample = read_file(sample_file());
  ASSERT_FALSE(sample.empty());
  write_input(dir, sample);
  Result r = run_minsec(dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines(scan_regex(sample)));
  EXPECT_NE(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Contents and arguments, each in a fresh working directory.
TEST(Process, Outcomes) {
  struct Case {
    const char *what;
    const char *input; // nullptr: no tools/cfg at all
    std::vector<std::string> args;
    std::string expected;
  };
  const std::string ctrl_z = "01:02:03\x1a 04:05:06\x1a\n07:08:09";
  const Case cases[] = {
      {"no tools/cfg", nullptr, {}, ""},
      {"empty file", "", {}, ""},
      {"no times", "12-34-56 1:02:03\n", {}, ""},
      {"one time", "08:15:42\n", {}, "15:42\n"},
      {"CR LF input", "01:02:03\r\n04:05:06\r\n", {}, "02:03\n05:06\n"},
      {"Ctrl-Z does not end the file",
       ctrl_z.c_str(),
       {},
       "02:03\n05:06\n08:09\n"},
      {"arguments are ignored",
       "08:15:42",
       {"--help", "-v", "x.txt", ""},
       "15:42\n"},
      {"a path argument is ignored",
       "08:15:42",
       {"tools/cfg/time.txt"},
       "15:42\n"},
  };
  for (const Case &c : cases) {
    fs::path dir = fresh_dir("outcome");
    if (c.input != nullptr)
      write_input(dir, c.input);
    Result r = run_minsec(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, lines(c.expected)) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST(Process, NulBytes) {
  fs::path dir = fresh_dir("nul");
  write_input(dir, std::string("\0\0"
                               "01:02:03\0"
                               "04:05:06",
                               19));
  Result r = run_minsec(dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines("02:03\n05:06\n"));
}

// A path that cannot be opened as a file means no times, silently. A
// directory counts as such, as Windows cannot open one either.
TEST(Process, NothingToOpen) {
  struct Case {
    const char *what;
    void (*make)(const fs::path &dir);
  };
  const Case cases[] = {
      {"tools/cfg without the file",
       [](const fs::path &dir) {
         fs::create_directories(dir / "tools" / "cfg");
       }},
      {"a directory at the path",
       [](const fs::path &dir) {
         fs::create_directories(dir / "tools" / "cfg" / "time.txt");
       }},
      {"tools/cfg is a file (ENOTDIR)",
       [](const fs::path &dir) {
         fs::create_directories(dir / "tools");
         std::ofstream(dir / "tools" / "cfg") << "01:02:03\n";
       }},
  };
  for (const Case &c : cases) {
    fs::path dir = fresh_dir("unopenable");
    c.make(dir);
    Result r = run_minsec(dir);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

// Large enough to cross many read chunks and output blocks.
TEST(Process, LargeInput) {
  fs::path dir = fresh_dir("large");
  Times t = many_times(300000, " x ");
  write_input(dir, t.input);
  Result r = run_minsec(dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == lines(t.expected)) << "output differs";
}

// Back-to-back times, several MB of them, so that every segment the
// scanner hands the line path is full of lines and the output buffer is
// asked for its most room again and again; behind short prefixes of
// several lengths, so that the segments and the blocks fall at other
// offsets of the times and the buffer reaches other fill levels. With
// CR LF, the longest line end, a room kept for a shorter one has the lines
// run past the buffer at some of these lengths and not at others.
TEST(Process, BackToBackTimesFillTheOutput) {
  const Times t = many_times(600000, "");
  const std::string expected = lines(t.expected);
  for (std::size_t prefix : {0u, 1u, 7u, 8u, 16u, 33u, 63u}) {
    fs::path dir = fresh_dir("back-to-back");
    const std::string input = std::string(prefix, 'x') + t.input;
    write_input(dir, input);
    Result r = run_minsec(dir);
    EXPECT_EQ(r.status, 0) << prefix << " bytes before";
    EXPECT_EQ(r.err, "") << prefix << " bytes before";
    EXPECT_EQ(scan_difference(input, expected, r.out, line_end), "")
        << prefix << " bytes before";
  }
}

// A parent may hand down a non-blocking pipe (O_NONBLOCK on POSIX, a named
// pipe in PIPE_NOWAIT mode on Windows, whose WriteFile then takes nothing
// and succeeds); with a slow reader the pipe is full again and again, and
// minsec must wait each time instead of giving up.
TEST(Process, NonBlockingStdoutLosesNothing) {
  fs::path dir = fresh_dir("nonblocking");
  Times t = many_times(400000); // 2.4 MB of output, 2.8 MB on Windows
  write_input(dir, t.input);
  Result r = run_minsec(dir, {}, Stdout::slow_pipe);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string expected = lines(t.expected);
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected) << "output differs";
}

// A standard output that refuses writes: the lines would be lost, so
// minsec says so and fails.
TEST(Process, WriteErrorIsReported) {
  fs::path dir = fresh_dir("readonly-out");
  write_input(dir, "08:15:42\n");
  Result r = run_minsec(dir, {}, Stdout::read_only);
  EXPECT_EQ(r.status, 1);
  // The system's own reason: a descriptor open for reading only on POSIX,
  // a handle without write access on Windows.
#ifdef _WIN32
  EXPECT_EQ(r.err, lines("minsec: write error: Permission denied\n"));
#else
  EXPECT_EQ(r.err, "minsec: write error: Bad file descriptor\n");
#endif
}

// A reader that leaves (`minsec | head -1`) ends minsec at once and
// quietly: by SIGPIPE where it is at its default, with status 0 where the
// parent ignores it, and with status 0 on Windows, which has no such
// signal. Enough output for several blocks, so that nothing is written
// after the first failure.
TEST(Process, ReaderLeaves) {
  struct Case {
    const char *what;
    unsigned settings;
    int status;
  };
#ifdef _WIN32
  const Case cases[] = {{"Windows", no_setting, 0}};
#else
  const Case cases[] = {
      {"SIGPIPE at its default", no_setting, 128 + SIGPIPE},
      {"SIGPIPE ignored", sigpipe_ignored, 0},
  };
#endif
  for (const Case &c : cases) {
    fs::path dir = fresh_dir("reader-leaves");
    write_input(dir, many_times(100000).input);
    Result r = run_minsec(dir, {}, Stdout::gone_pipe, c.settings);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

// Without times there is nothing to lose, whatever standard output is.
TEST(Process, NoTimesNoWriteError) {
  fs::path dir = fresh_dir("readonly-none");
  write_input(dir, "no times here\n");
  Result r = run_minsec(dir, {}, Stdout::read_only);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// minsec writes no file: with nothing to read, the working directory
// holds afterwards exactly what it held before (no time.txt made, no
// folder, and nothing made where a dangling link points).
TEST(Process, NoFileIsMade) {
  struct Case {
    const char *what;
    void (*make)(const fs::path &dir);
  };
  const Case cases[] = {
      {"an empty working directory", [](const fs::path &) {}},
      {"tools/cfg without the file",
       [](const fs::path &dir) {
         fs::create_directories(dir / "tools" / "cfg");
       }},
#ifndef _WIN32
      {"a link at the path to a missing file",
       [](const fs::path &dir) {
         fs::create_directories(dir / "tools" / "cfg");
         fs::create_symlink("../missing.txt",
                            dir / "tools" / "cfg" / "time.txt");
       }},
#endif
  };
  auto listing = [](const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir))
      names.push_back(e.path().lexically_relative(dir).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Case &c : cases) {
    fs::path dir = fresh_dir("no-file-made");
    c.make(dir);
    std::vector<std::string> before = listing(dir);
    Result r = run_minsec(dir);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(listing(dir), before) << c.what;
    EXPECT_FALSE(fs::exists(dir / "tools" / "cfg" / "time.txt")) << c.what;
  }
}

} // namespace
