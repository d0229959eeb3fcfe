// What minsec makes of the errors its system calls return: which failed
// opens mean there is no file to read, which failed writes mean the reader
// has left, the strerror words for a Windows error, the system's own words
// made into one line, and what one WriteFile result means; and which input
// files lie on a local disk, whose reads never wait, from what the system
// says of the file system (Linux's magic number; Windows' remote-protocol
// query, drive type and file system name). Pure functions of numbers and
// names, for both platforms on every platform, so that the tests can hold
// each table to its cases anywhere; the entry point makes the calls and asks
// these what the answers mean.
#pragma once

namespace minsec::os_errors {

namespace win {
using code = unsigned long; // DWORD

// The Windows errors minsec tells apart, with their values in winerror.h
// (checked against windows.h where there is one).
constexpr code file_not_found = 2;           // ERROR_FILE_NOT_FOUND
constexpr code path_not_found = 3;           // ERROR_PATH_NOT_FOUND
constexpr code too_many_open_files = 4;      // ERROR_TOO_MANY_OPEN_FILES
constexpr code access_denied = 5;            // ERROR_ACCESS_DENIED
constexpr code invalid_handle = 6;           // ERROR_INVALID_HANDLE
constexpr code not_enough_memory = 8;        // ERROR_NOT_ENOUGH_MEMORY
constexpr code outofmemory = 14;             // ERROR_OUTOFMEMORY
constexpr code crc = 23;                     // ERROR_CRC
constexpr code sector_not_found = 27;        // ERROR_SECTOR_NOT_FOUND
constexpr code write_fault = 29;             // ERROR_WRITE_FAULT
constexpr code read_fault = 30;              // ERROR_READ_FAULT
constexpr code gen_failure = 31;             // ERROR_GEN_FAILURE
constexpr code sharing_violation = 32;       // ERROR_SHARING_VIOLATION
constexpr code handle_eof = 38;              // ERROR_HANDLE_EOF
constexpr code handle_disk_full = 39;        // ERROR_HANDLE_DISK_FULL
constexpr code broken_pipe = 109;            // ERROR_BROKEN_PIPE
constexpr code disk_full = 112;              // ERROR_DISK_FULL
constexpr code invalid_name = 123;           // ERROR_INVALID_NAME
constexpr code bad_pathname = 161;           // ERROR_BAD_PATHNAME
constexpr code filename_exced_range = 206;   // ERROR_FILENAME_EXCED_RANGE
constexpr code no_data = 232;                // ERROR_NO_DATA
constexpr code pipe_not_connected = 233;     // ERROR_PIPE_NOT_CONNECTED
constexpr code directory = 267;              // ERROR_DIRECTORY
constexpr code io_device = 1117;             // ERROR_IO_DEVICE
constexpr code no_system_resources = 1450;   // ERROR_NO_SYSTEM_RESOURCES
constexpr code cant_resolve_filename = 1921; // ERROR_CANT_RESOLVE_FILENAME

// A failed CreateFile that means there is no file here to read (not
// found, a directory, access denied, an invalid name, a sharing
// violation), as opposed to a system that failed to open one.
bool no_file(code err);

// A failed ReadFile that ends the input: the writer of a pipe has closed
// it, or the end of the file was reached.
bool input_ended(code err);

// A failed WriteFile that means the reader of a pipe has left: Windows has
// no SIGPIPE.
bool reader_gone(code err);

// The errno whose strerror words describe err, or 0 when there is none
// (the system's own words are used then).
int errno_of(code err);

// The system's own words for err, as FormatMessage left them: `n`
// characters at text, which has room for more than n. Made into the end of
// a one-line message, in place: without the line end, spaces and full stop
// that follow the words (a full stop within them stays), and "Windows error
// N" (N the code) when no words are left, as when FormatMessage found none
// and returned 0. Returns text, ended by a NUL.
const char *message_words(char *text, unsigned long n, unsigned long size,
                          code err);

// What one WriteFile call of `asked` bytes came to.
struct Write {
  enum Kind {
    wrote, // `bytes` of the asked ones went out; write the rest
    full,  // a non-blocking pipe is full: wait, then try again
    failed // stop writing: `error` says why
  } kind;
  unsigned long bytes;
  code error;
};
// ok and put are what WriteFile returned, last_error what GetLastError
// gave after a failure, pipe whether the handle is a pipe. A pipe in
// PIPE_NOWAIT mode that is full takes nothing and still succeeds.
Write write_result(bool ok, unsigned long put, unsigned long asked,
                   code last_error, bool pipe);

// The pause, in milliseconds, before the next try at a full pipe, after a
// pause of `previous` (0 before the first): short at first, then growing
// to a few milliseconds, so that a pipe drained at once costs little and a
// slow reader costs no busy loop.
unsigned long next_wait(unsigned long previous);
// The longest of those pauses.
constexpr unsigned long longest_wait = 4;

// The drive types GetDriveType answers, with their values in winbase.h.
constexpr code drive_unknown = 0;     // DRIVE_UNKNOWN
constexpr code drive_no_root_dir = 1; // DRIVE_NO_ROOT_DIR
constexpr code drive_removable = 2;   // DRIVE_REMOVABLE
constexpr code drive_fixed = 3;       // DRIVE_FIXED
constexpr code drive_remote = 4;      // DRIVE_REMOTE
constexpr code drive_cdrom = 5;       // DRIVE_CDROM
constexpr code drive_ramdisk = 6;     // DRIVE_RAMDISK

// The drive letter that a final path names, as GetFinalPathNameByHandle
// gives it with VOLUME_NAME_DOS ("\\?\C:\..."; "C:\..." too), or 0 where
// it names none (a share: "\\?\UNC\server\share\...").
char drive_of(const char *path);

// Whether GetDriveType's answer is a drive of this machine's own: fixed,
// removable, a CD-ROM, a RAM disk. A network drive, and a type that cannot
// be told, are not.
bool local_drive(code type);

// Whether a volume's file system, by the name GetVolumeInformationByHandle
// gives (in any case), is one that Windows itself runs on a disk: NTFS,
// ReFS, FAT, FAT32, exFAT, UDF, CDFS. A fixed drive may be served by a
// program instead (WinFsp and Dokan: rclone mount, sshfs-win), which names
// its own file system, and reads it as its source gives bytes; so does
// any name not known here, and none.
bool local_file_system(const wchar_t *name);

// Whether a disk file lies on a local volume, whose every read fills the
// buffer up to the end of the file, waiting for nothing but the disk. Every
// sign must say local: the file does not answer the remote-protocol query
// (remote_answered: GetFileInformationByHandleEx with
// FileRemoteProtocolInfo succeeded, as only a remote file's does), its
// drive is local (drive_type: GetDriveType of the drive its final path
// names, drive_no_root_dir where it names none) and so is its file system
// by name (fs_name, empty where it cannot be told).
bool local_volume(bool remote_answered, code drive_type,
                  const wchar_t *fs_name);
} // namespace win

namespace posix {
// A failed open() that means there is no file here to read.
bool no_file(int err);

// A failed write() that means the reader has left: EPIPE. With SIGPIPE at
// its default the kernel ends the process first; a parent that ignores the
// signal gets EPIPE instead, which ends minsec as quietly. ECONNRESET too:
// a stream socket whose peer has closed gives it where the peer left bytes
// unread, and EPIPE where it had read them all, so which one comes is a
// matter of timing; the entry point raises SIGPIPE for it, so that the
// outcome is the same.
bool reader_gone(int err);

// The error to report for close(1) returning rc with errno err, 0 for
// none. A standard output that was never open (EBADF) is no error by
// itself: any line written to it has failed already. EINTR is none either:
// on Linux the descriptor is closed even then, and a retry could close one
// that another thread opened since.
int close_error(int rc, int err);

// Whether a regular file lies on a local disk file system, whose every read
// fills the buffer up to the end of the file, waiting for nothing but the
// disk, by the magic number that Linux's fstatfs gives in f_type: the local
// disk file systems that logs are kept on, and tmpfs, ramfs and overlayfs
// (whose layers are local in a container). Any other is one whose reads
// may wait for a source (FUSE, NFS, SMB, 9p, Ceph), or that makes its
// files' bytes as they are read (procfs, sysfs, tracefs, debugfs), or one
// not known here. Every magic number fits 32 bits; f_type is a signed word
// on some targets (a negative int on i686), which comes to the same 32 bits.
bool local_disk(long long f_type);
} // namespace posix

} // namespace minsec::os_errors
