// Runs the built minsec as a child process in a working directory of the
// test's own, with its standard streams sent where the test says.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace minsec::testing {

namespace fs = std::filesystem;

// Where the child's standard output goes.
enum class Stdout {
  file,      // a fresh file, read back into Result::out
  read_only, // a file opened for reading only, so every write fails
  dev_full,  // /dev/full (POSIX)
  closed,    // no standard output at all: descriptor 1 closed (POSIX), a
             // null standard output handle (Windows)
  slow_pipe, // a non-blocking pipe (O_NONBLOCK on POSIX, a named pipe in
             // PIPE_NOWAIT mode on Windows) that the test drains slowly,
             // 4 KiB at a time, into Result::out
  gone_pipe, // a pipe whose read end is closed before minsec starts
  disconnected_pipe, // a named pipe whose server has disconnected minsec's
                     // end, and stays open (Windows)
  descriptor,        // a descriptor of the test's own (POSIX; through
                     // run_minsec_to)
};

// More of the child's set-up, as bits.
enum Setting : unsigned {
  no_setting = 0,
  stdin_closed = 1,    // no standard input at all (POSIX)
  sigpipe_ignored = 2, // SIGPIPE ignored, as a parent's `trap '' PIPE`
                       // leaves it (POSIX); otherwise at its default
  wine_relay = 4,      // Wine's relay trace of minsec's calls (Windows
                       // under Wine), written where the test program's
                       // own Unix standard error goes
  reader_stalls = 8,   // the slow pipe's reader starts only after 100 ms,
                       // so that minsec meets a full pipe that stays full
};

struct Result {
  int status = -1; // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// The minsec executable under test.
fs::path minsec_exe();

// The sample input that ships with the program.
fs::path sample_file();

// A fresh, empty directory for one test. Every directory made this way is
// removed when the test program ends.
fs::path fresh_dir(const std::string &name);

// Writes bytes to dir/tools/cfg/time.txt, making the folders.
void write_input(const fs::path &dir, const std::string &bytes);

std::string read_file(const fs::path &file);

// Runs minsec in dir with the given arguments and waits for it, through
// the emulator when the build has one. Standard input is empty unless the
// settings say otherwise, standard error is captured.
Result run_minsec(const fs::path &dir,
                  const std::vector<std::string> &args = {},
                  Stdout out = Stdout::file, unsigned settings = no_setting);

// Whether a run is one that Wine failed to start (Windows under Wine):
// status 1 with no output and nothing on standard error, which minsec never
// gives (its status 1 comes with a message). run_minsec starts it again.
bool failed_to_start(const Result &r);

#ifndef _WIN32
// Runs minsec in dir as run_minsec does, without arguments, with its
// standard output on out_fd, a descriptor of the test's own (a socket, a
// pipe), which stays open in the test.
Result run_minsec_to(const fs::path &dir, int out_fd,
                     unsigned settings = no_setting);
#endif

// The line end minsec writes on this platform.
#ifdef _WIN32
inline const char line_end[] = "\r\n";
#else
inline const char line_end[] = "\n";
#endif

// Turns "a\nb\n" into the platform's output bytes.
inline std::string lines(const std::string &text) {
  std::string out;
  for (char c : text)
    if (c == '\n')
      out += line_end;
    else
      out += c;
  return out;
}

} // namespace minsec::testing
