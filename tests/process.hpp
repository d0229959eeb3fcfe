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
  closed,    // no standard output at all (POSIX)
};

struct Result {
  int status = -1; // the exit status; -1 when the child did not exit
  std::string out;
  std::string err;
};

// The minsec executable beside the test program.
fs::path minsec_exe();

// A fresh, empty directory for one test.
fs::path fresh_dir(const std::string &name);

// Writes bytes to dir/tools/cfg/time.txt, making the folders.
void write_input(const fs::path &dir, const std::string &bytes);

std::string read_file(const fs::path &file);

// Runs minsec in dir with the given arguments and waits for it. Standard
// input is empty, standard error is captured.
Result run_minsec(const fs::path &dir,
                  const std::vector<std::string> &args = {},
                  Stdout out = Stdout::file);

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
