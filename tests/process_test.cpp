// The built minsec as its users run it: a working directory, a file at
// tools/cfg/time.txt below it, standard output and the exit status.
#include "process.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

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
  std::string input, expected;
  for (int i = 0; i < 300000; ++i) {
    char t[32];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d x ", i % 24, i % 60,
                  (i / 60) % 60);
    input += t;
    expected.append(t + 3, 5);
    expected += '\n';
  }
  write_input(dir, input);
  Result r = run_minsec(dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == lines(expected)) << "output differs";
}

// A standard output that refuses writes: the lines would be lost, so
// minsec says so and fails.
TEST(Process, WriteErrorIsReported) {
  fs::path dir = fresh_dir("readonly-out");
  write_input(dir, "08:15:42\n");
  Result r = run_minsec(dir, {}, Stdout::read_only);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("minsec: write error: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// A reader that leaves (`minsec | head -1`) ends minsec at once and
// quietly: by SIGPIPE on POSIX systems, and with status 0 on Windows, which
// has no such signal.
TEST(Process, ReaderLeaves) {
  fs::path dir = fresh_dir("reader-leaves");
  write_input(dir, "08:15:42\n");
  Result r = run_minsec(dir, {}, Stdout::gone_pipe);
#ifdef _WIN32
  EXPECT_EQ(r.status, 0);
#else
  EXPECT_EQ(r.status, 128 + 13) << "not ended by SIGPIPE";
#endif
  EXPECT_EQ(r.err, "");
}

// Without times there is nothing to lose, whatever standard output is.
TEST(Process, NoTimesNoWriteError) {
  fs::path dir = fresh_dir("readonly-none");
  write_input(dir, "no times here\n");
  Result r = run_minsec(dir, {}, Stdout::read_only);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

} // namespace
