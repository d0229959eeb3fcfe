/*
 * Sorts the codes and names that system calls give back into the few answers a caller acts on. The
 * tables compile on every platform from constants of their own, and where the system's headers
 * exist static_asserts hold those constants to them at build time. Windows and POSIX answers stay
 * in separate namespaces because the same number means different things in each. A code or name
 * that no table lists gets false or 0, so a new one has to be added on purpose. No state is kept
 * between calls; the one thing written is the caller's text buffer in message_words.
 */
#include "os_errors.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace w = minsec::os_errors::win;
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
static_assert(w::drive_unknown == DRIVE_UNKNOWN);
static_assert(w::drive_no_root_dir == DRIVE_NO_ROOT_DIR);
static_assert(w::drive_removable == DRIVE_REMOVABLE);
static_assert(w::drive_fixed == DRIVE_FIXED);
static_assert(w::drive_remote == DRIVE_REMOTE);
static_assert(w::drive_cdrom == DRIVE_CDROM);
static_assert(w::drive_ramdisk == DRIVE_RAMDISK);
// code is unsigned long, which is 32 bits on Windows but 64 on most 64-bit Unix targets, so this
// holds only inside the Windows branch.
static_assert(sizeof(w::code) == sizeof(DWORD));
#endif

namespace {
// The magic numbers of Linux's file systems that minsec takes for local
// disks (linux/magic.h, and each file system's own source for those it
// leaves out; checked against linux/magic.h where it has them).
namespace magic {
constexpr std::uint32_t ext4 = 0xef53; // ext2, ext3, ext4
constexpr std::uint32_t xfs = 0x58465342;
constexpr std::uint32_t btrfs = 0x9123683e;
constexpr std::uint32_t f2fs = 0xf2f52010;
constexpr std::uint32_t jfs = 0x3153464a;
constexpr std::uint32_t reiserfs = 0x52654973;
constexpr std::uint32_t zfs = 0x2fc12fc1;
constexpr std::uint32_t bcachefs = 0xca451a4e;
constexpr std::uint32_t nilfs2 = 0x3434;
constexpr std::uint32_t msdos = 0x4d44; // vfat, msdos
constexpr std::uint32_t exfat = 0x2011bab0;
constexpr std::uint32_t ntfs3 = 0x7366746e;
constexpr std::uint32_t ntfs = 0x5346544e;
constexpr std::uint32_t hfsplus = 0x482b;
constexpr std::uint32_t tmpfs = 0x01021994;
constexpr std::uint32_t ramfs = 0x858458f6;
constexpr std::uint32_t overlayfs = 0x794c7630;
constexpr std::uint32_t squashfs = 0x73717368;
constexpr std::uint32_t erofs = 0xe0f5e1e2;
constexpr std::uint32_t iso9660 = 0x9660;
constexpr std::uint32_t udf = 0x15013346;
} // namespace magic
} // namespace

#ifdef __linux__
#include <linux/magic.h>

// jfs, zfs, bcachefs, ntfs3, ntfs and hfsplus have no line here, so the build does not vouch for
// their values.
static_assert(magic::ext4 == EXT4_SUPER_MAGIC);
static_assert(magic::xfs == XFS_SUPER_MAGIC);
static_assert(magic::btrfs == BTRFS_SUPER_MAGIC);
static_assert(magic::f2fs == F2FS_SUPER_MAGIC);
static_assert(magic::reiserfs == REISERFS_SUPER_MAGIC);
static_assert(magic::nilfs2 == NILFS_SUPER_MAGIC);
static_assert(magic::msdos == MSDOS_SUPER_MAGIC);
static_assert(magic::exfat == EXFAT_SUPER_MAGIC);
static_assert(magic::tmpfs == TMPFS_MAGIC);
static_assert(magic::ramfs == RAMFS_MAGIC);
static_assert(magic::overlayfs == OVERLAYFS_SUPER_MAGIC);
static_assert(magic::squashfs == SQUASHFS_MAGIC);
static_assert(magic::erofs == EROFS_SUPER_MAGIC_V1);
static_assert(magic::iso9660 == ISOFS_SUPER_MAGIC);
static_assert(magic::udf == UDF_SUPER_MAGIC);
#endif

namespace minsec::os_errors {

namespace win {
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
  // Codes such as too_many_open_files land here: the file may well exist, so the failure must not
  // pass for an absent one.
  default:
    return false;
  }
}

// broken_pipe also stands in reader_gone: the code is the same at either end of a pipe, so the
// caller picks the function by whether a read or a write failed.
bool input_ended(code err) { return err == broken_pipe || err == handle_eof; }

bool reader_gone(code err) {
  return err == no_data || err == broken_pipe || err == pipe_not_connected;
}

// Several codes fold into one errno, and 0 is free to mean none because errno values are positive.
// Of the codes no_file accepts, only access_denied has an entry.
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
  // "Access is denied." with CR LF is 19 characters; the loop drops LF, CR and the full stop, and
  // the NUL goes in at index 16. Testing n first keeps text[n - 1] from indexing before the
  // buffer.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' ||
                   text[n - 1] == ' ' || text[n - 1] == '.'))
    --n;
  if (n == 0)
    std::snprintf(text, size, "Windows error %lu", err);
  else
    text[n] = '\0';
  return text;
}

// The order of the tests matters: last_error means something only after a failure, and an
// oversized count must be caught before it could pass for progress. Of 100 bytes asked, 40 put is
// wrote with 40, and 0 put is full on a pipe but failed elsewhere. Asking for 0 bytes would come
// out as full or failed too, so ask for at least one.
Write write_result(bool ok, unsigned long put, unsigned long asked,
                   code last_error, bool pipe) {
  if (!ok)
    return {Write::failed, 0, last_error};
  if (put > asked) // never from a sound system; no count to trust
    return {Write::failed, 0, write_fault};
  if (put > 0)
    return {Write::wrote, put, 0};
  if (pipe)
    return {Write::full, 0, 0};
  // Nothing taken, nothing said: waiting would never end.
  return {Write::failed, 0, write_fault};
}

// Successive pauses are 1, 2, 4, 4 and so on. The doubling lands exactly on longest_wait because
// that is a power of two; with 5 the step after 4 would be 8.
unsigned long next_wait(unsigned long previous) {
  return previous == 0              ? 1
         : previous >= longest_wait ? longest_wait
                                    : previous * 2;
}

char drive_of(const char *path) {
  const char *p =
      path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\'
          ? path + 4
          : path;
  // For "\\?\UNC\server" p starts at 'U', and the 'N' where a colon must be gives 0. Each test
  // runs only if the one before it matched, so a short path is not read past its NUL.
  bool letter =
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
      p[1] == ':' && p[2] == '\\';
  return letter ? p[0] : '\0';
}

bool local_drive(code type) {
  switch (type) {
  case drive_fixed:
  case drive_removable:
  case drive_cdrom:
  case drive_ramdisk:
    return true;
  default: // drive_remote, drive_unknown, drive_no_root_dir
    return false;
  }
}

namespace {
// Whether name is word, ASCII letters in any case.
bool same_name(const wchar_t *name, const char *word) {
  // Folds A to Z alone, whatever the locale, and takes both character types as plain numbers.
  auto lower = [](unsigned long c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  };
  // A name shorter than word stops here, its NUL differing from the next letter: "FAT" against
  // "FAT32" fails at '3'.
  for (; *word != '\0'; ++name, ++word)
    if (lower(static_cast<unsigned long>(*name)) !=
        lower(static_cast<unsigned char>(*word)))
      return false;
  // Without this test a longer name would match its own beginning, as "FAT32" would match "FAT".
  return *name == L'\0';
}
} // namespace

bool local_file_system(const wchar_t *name) {
  static const char *const local[] = {"NTFS",  "ReFS", "FAT", "FAT32",
                                      "exFAT", "UDF",  "CDFS"};
  for (const char *word : local)
    if (same_name(name, word))
      return true;
  return false;
}

bool local_volume(bool remote_answered, code drive_type,
                  const wchar_t *fs_name) {
  return !remote_answered && local_drive(drive_type) &&
         local_file_system(fs_name);
}
} // namespace win

namespace posix {
bool no_file(int err) {
  // A directory has no entry here, unlike on Windows: open() for reading succeeds on one.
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

int close_error(int rc, int err) {
  // err counts only when rc is not 0, since a successful close may leave an old errno behind.
  // Other errors, such as ENOSPC from a delayed write, pass through.
  return rc == 0 || err == EBADF || err == EINTR ? 0 : err;
}

bool local_disk(long long f_type) {
  // On a 32-bit signed f_type, btrfs arrives widened to 0xffffffff9123683e; the cast drops the
  // upper half and the case matches.
  switch (static_cast<std::uint32_t>(f_type)) {
  case magic::ext4:
  case magic::xfs:
  case magic::btrfs:
  case magic::f2fs:
  case magic::jfs:
  case magic::reiserfs:
  case magic::zfs:
  case magic::bcachefs:
  case magic::nilfs2:
  case magic::msdos:
  case magic::exfat:
  case magic::ntfs3:
  case magic::ntfs:
  case magic::hfsplus:
  case magic::tmpfs:
  case magic::ramfs:
  case magic::overlayfs:
  case magic::squashfs:
  case magic::erofs:
  case magic::iso9660:
  case magic::udf:
    return true;
  default:
    return false;
  }
}
} // namespace posix

} // namespace minsec::os_errors
