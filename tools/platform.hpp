// The few calls minsec makes of its system, the same on every platform:
// POSIX in platform_posix.cpp, Win32 in platform_win32.cpp; CMake builds
// the one for the target. What each error means (no file, the reader left,
// what a WriteFile result says), and which file systems are local disks, is
// decided in os_errors.hpp, where the tests reach it; these functions make
// the calls and ask it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace minsec::platform {

#ifdef _WIN32
using os_error = unsigned long; // DWORD
// Each line ends in CR LF, as Windows tools expect: its bytes, the first
// lowest.
inline constexpr std::uint64_t line_end = 0x0a0d;
#else
using os_error = int; // errno
// Each line ends in LF.
inline constexpr std::uint64_t line_end = 0x0a;
#endif
inline constexpr std::size_t line_end_len = line_end > 0xff ? 2 : 1;

// What opening the input found.
struct Input {
  // Whether it is open. When it is not, the error says why: 0 when there
  // is no file to read, which is no failure, or the system's error.
  bool open;
  // A regular file on a local disk file system (on Windows, a file on a
  // local volume; os_errors::posix::local_disk and
  // os_errors::win::local_volume say which): every read of it fills the
  // buffer up to the end of what the file holds, and waits for nothing but
  // the disk. Any other input may wait at any read, after a full one too: a
  // pipe, a FIFO, a terminal or another device, and a file whose file
  // system answers reads as its source gives bytes (FUSE, NFS, SMB,
  // procfs, tracefs; WinFsp and Dokan on Windows), or one that the platform
  // cannot tell apart from those.
  bool disk_file;
};

// Opens the input file for reading, shared with writers and deleters.
Input open_input(const char *path, os_error &err);

// Asks what standard output is; before the first write.
void init_output();

// Bytes read from the input, 0 at its end, or -1 with err set.
long read_some(char *buf, std::size_t n, os_error &err);

// Bytes written to standard output (at least 1), or -1 with err set. A
// full non-blocking output is waited for, without spinning.
long write_some(const char *buf, std::size_t n, os_error &err);

// Whether a failed write means the reader has left.
bool reader_gone(os_error err);

// The error that closing standard output reports, 0 for none.
os_error close_output();

// The words for an error, as strerror gives them, on one line.
const char *describe(os_error err);

} // namespace minsec::platform
