/*
 * Sorts system error codes into the few outcomes the program acts on, with one set of functions
 * for Windows codes and one for errno values. The platform layer makes a system call, passes the
 * resulting numbers here, and turns the answer into a return value, a retry or a message. Nothing
 * here keeps state between calls; message_words alone writes to memory, the buffer its caller
 * passes in.
 */
#include "os_errors.hpp"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace w = minsec::os_errors::win;
// The header spells these values out so that the tables build without windows.h; where it exists,
// a value that differs stops the build.
static_assert(w::file_not_found == ERROR_FILE_NOT_FOUND);
static_assert(w::path_not_found == ERROR_PATH_NOT_FOUND);
static_assert(w::too_many_open_files == ERROR_TOO_MANY_OPEN_FILES);
static_assert(w::access_denied == ERROR_ACCESS_DENIED);
static_assert(w::invalid_handle == ERROR_INVALID_HANDLE);
static_assert(w::not_enough_memory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(w::outofmemory == ERROR_OUTOFMEMORY);
static_assert(w::crc == ERROR_CRC);
static_assert(w::sector_not_found == ERROR_SECTOR_NOT_FOUND);
static_assert(w::write_fault == ERROR_WRITE_FAULT);
static_assert(w::read_fault == ERROR_READ_FAULT);
static_assert(w::gen_failure == ERROR_GEN_FAILURE);
static_assert(w::sharing_violation == ERROR_SHARING_VIOLATION);
static_assert(w::handle_eof == ERROR_HANDLE_EOF);
static_assert(w::handle_disk_full == ERROR_HANDLE_DISK_FULL);
static_assert(w::broken_pipe == ERROR_BROKEN_PIPE);
static_assert(w::disk_full == ERROR_DISK_FULL);
static_assert(w::invalid_name == ERROR_INVALID_NAME);
static_assert(w::bad_pathname == ERROR_BAD_PATHNAME);
static_assert(w::filename_exced_range == ERROR_FILENAME_EXCED_RANGE);
static_assert(w::no_data == ERROR_NO_DATA);
static_assert(w::pipe_not_connected == ERROR_PIPE_NOT_CONNECTED);
static_assert(w::directory == ERROR_DIRECTORY);
static_assert(w::io_device == ERROR_IO_DEVICE);
static_assert(w::no_system_resources == ERROR_NO_SYSTEM_RESOURCES);
static_assert(w::cant_resolve_filename == ERROR_CANT_RESOLVE_FILENAME);
static_assert(sizeof(w::code) == sizeof(DWORD));
#endif

namespace minsec::os_errors {

namespace win {
// True makes open_input report error 0, on which main exits with 0 and prints nothing. A code left
// out, such as too_many_open_files, is reported and exits with 1.
bool no_file(code err) {
  switch (err) {
  case file_not_found:
  case path_not_found:
  case access_denied: // a directory fails this way too
  case sharing_violation:
  case invalid_name:
  case bad_pathname:
  case filename_exced_range:
  case directory:
  case cant_resolve_filename:
    return true;
  default:
    return false;
  }
}

bool input_ended(code err) { return err == broken_pipe || err == handle_eof; }

bool reader_gone(code err) {
  return err == no_data || err == broken_pipe || err == pipe_not_connected;
}

// 0 can stand for no match because no errno is 0; describe then goes on to message_words.
int errno_of(code err) {
  switch (err) {
  case disk_full:
  case handle_disk_full:
    return ENOSPC;
  case too_many_open_files:
    return EMFILE;
  case not_enough_memory:
  case outofmemory:
  case no_system_resources:
    return ENOMEM;
  case invalid_handle:
    return EBADF;
  case access_denied:
    return EACCES;
  case broken_pipe:
  case no_data:
  case pipe_not_connected:
    return EPIPE;
  case io_device:
  case crc:
  case read_fault:
  case write_fault:
  case gen_failure:
  case sector_not_found:
    return EIO;
  default:
    return 0;
  }
}

const char *message_words(char *text, unsigned long n, unsigned long size,
                          code err) {
  // n > 0 is tested first, so text[-1] is never read. "Access is denied.\r\n" goes from n = 19 to
  // 16.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' ||
                   text[n - 1] == ' ' || text[n - 1] == '.'))
    --n;
  if (n == 0)
    std::snprintf(text, size, "Windows error %lu", err);
  else
    text[n] = '\0';
  return text;
}

Write write_result(bool ok, unsigned long put, unsigned long asked,
                   code last_error, bool pipe) {
  // Failure comes first: put and pipe are looked at only after a success.
  if (!ok)
    return {Write::failed, 0, last_error};
  if (put > asked) // never from a sound system; no count to trust
    return {Write::failed, 0, write_fault};
  if (put > 0)
    return {Write::wrote, put, 0};
  // asked must not be 0, or a pipe would look full forever; write_out calls only while bytes
  // remain.
  if (pipe)
    return {Write::full, 0, 0};
  // Nothing taken, nothing said: waiting would never end.
  return {Write::failed, 0, write_fault};
}

// Fed its own results from 0, it gives 1, 2, 4, 4. The doubling lands on longest_wait only because
// that is a power of two.
unsigned long next_wait(unsigned long previous) {
  return previous == 0              ? 1
         : previous >= longest_wait ? longest_wait
                                    : previous * 2;
}
} // namespace win

namespace posix {
bool no_file(int err) {
  switch (err) {
  case ENOENT:
  case ENOTDIR:
  case EACCES:
  case EPERM:
  case ELOOP:
  case ENAMETOOLONG:
  case ENXIO: // a socket
    return true;
  default:
    return false;
  }
}

bool reader_gone(int err) { return err == EPIPE || err == ECONNRESET; }

// err counts only when rc is not 0. Any other error, such as ENOSPC, comes back unchanged and
// makes main exit with 1.
int close_error(int rc, int err) {
  return rc == 0 || err == EBADF || err == EINTR ? 0 : err;
}
} // namespace posix

} // namespace minsec::os_errors
