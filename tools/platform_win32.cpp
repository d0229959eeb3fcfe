// The Win32 side of the platform layer (platform.hpp).
//
// Win32 calls throughout, not msvcrt's _open, _read and _write: msvcrt
// turns several OS errors (a full disk among them) into EINVAL, fails a
// write that the OS took only part of, and hides the error codes that tell
// a closed pipe apart. The bytes go out untranslated: the CR LF line end is
// minsec's own (platform.hpp), and no 0x1A or LF in the data is ever
// translated on the way in or out.

#include "platform.hpp"

#include "os_errors.hpp"

#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace minsec::platform {

namespace os_errors = minsec::os_errors;

namespace {
HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
bool output_is_pipe = false;

// Whether the open input, a disk file, lies on a local volume, whose every
// read fills the buffer up to the end of the file, waiting for nothing but
// the disk. A file on a network share (SMB, WebDAV, NFS), or on a drive
// that a program serves (WinFsp, Dokan), may make a read wait for its
// source, after a full one too, so its lines go out before each read, as a
// pipe's do. This asks the three signs that os_errors::win::local_volume
// weighs: whether the file answers the question of the protocol that
// serves a remote one, the type of the drive its final path names, and the
// name of its volume's file system. Where one cannot be told, it says
// remote: a write for each read, never a line held back.
bool on_local_volume(HANDLE file) {
  FILE_REMOTE_PROTOCOL_INFO remote;
  const bool remote_answered =
      GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &remote,
                                   sizeof remote) != 0;
  // Up to the longest path Windows has; static, like the other buffers.
  static char path[32768];
  DWORD n = GetFinalPathNameByHandleA(file, path, sizeof path,
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  const char drive =
      n == 0 || n >= sizeof path ? '\0' : os_errors::win::drive_of(path);
  DWORD type = DRIVE_NO_ROOT_DIR;
  if (drive != '\0') {
    char root[] = {drive, ':', '\\', '\0'};
    type = GetDriveTypeA(root);
  }
  static wchar_t fs_name[MAX_PATH + 1];
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr,
                                     nullptr, fs_name, MAX_PATH + 1))
    fs_name[0] = L'\0';
  return os_errors::win::local_volume(remote_answered, type, fs_name);
}
} // namespace

void init_output() {
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  output_is_pipe = GetFileType(output) == FILE_TYPE_PIPE;
}

Input open_input(const char *path, os_error &err) {
  // Shared for writing and deleting, so that a log being written or
  // rotated can be read.
  input =
      CreateFileA(path, GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (input != INVALID_HANDLE_VALUE)
    return {true,
            GetFileType(input) == FILE_TYPE_DISK && on_local_volume(input)};
  err = GetLastError();
  if (os_errors::win::no_file(err))
    err = 0;
  return {false, false};
}

long read_some(char *buf, std::size_t n, os_error &err) {
  DWORD got = 0;
  if (ReadFile(input, buf, static_cast<DWORD>(n), &got, nullptr))
    return static_cast<long>(got);
  os_error e = GetLastError();
  if (os_errors::win::input_ended(e))
    return 0;
  err = e;
  return -1;
}

// A parent may hand down a pipe in PIPE_NOWAIT mode, whose WriteFile
// succeeds with nothing written while the pipe is full: minsec waits and
// tries again, as it waits for a non-blocking descriptor on POSIX.
long write_some(const char *buf, std::size_t n, os_error &err) {
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    err = ERROR_INVALID_HANDLE; // the process has no standard output
    return -1;
  }
  for (DWORD wait = 0;;) {
    DWORD put = 0;
    BOOL ok = WriteFile(output, buf, static_cast<DWORD>(n), &put, nullptr);
    os_errors::win::Write w =
        os_errors::win::write_result(ok != 0, put, static_cast<DWORD>(n),
                                     ok ? 0 : GetLastError(), output_is_pipe);
    switch (w.kind) {
    case os_errors::win::Write::wrote:
      return static_cast<long>(w.bytes);
    case os_errors::win::Write::full:
      wait = os_errors::win::next_wait(wait);
      Sleep(wait);
      break;
    case os_errors::win::Write::failed:
      err = w.error;
      return -1;
    }
  }
}

bool reader_gone(os_error err) { return os_errors::win::reader_gone(err); }

// WriteFile has handed every byte to the system already.
os_error close_output() { return 0; }

// The errors minsec can meet in the words strerror has for them, so that a
// message reads the same as on POSIX systems.
const char *describe(os_error err) {
  if (int e = os_errors::win::errno_of(err))
    return std::strerror(e);
  // Any other error in the system's own words, on one line.
  static char text[256];
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  return os_errors::win::message_words(text, n, sizeof text, err);
}

} // namespace minsec::platform
