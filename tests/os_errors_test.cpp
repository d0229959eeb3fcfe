// What minsec makes of each system error, for both platforms, on every
// platform: the tables that decide between silence and a message, the
// words of a message, and what one WriteFile result means; and which input
// files it takes for a local disk's, written in large blocks, and which
// for files whose reads may wait, whose lines go out before each read: by
// Linux's magic number of the file system, and by Windows' remote-protocol
// query, drive type and file system name, each on a table of local and
// waiting cases.
#include "os_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef _WIN32
#include "platform.hpp"

#include <windows.h>
#endif

namespace {

using namespace minsec::os_errors;

struct Code {
  const char *name;
  win::code code;
};

// A failed open is quiet where there is no file to read, and reported
// where the system failed to open one that is there.
TEST(WindowsErrors, OpenFailures) {
  const Code quiet[] = {
      {"ERROR_FILE_NOT_FOUND", win::file_not_found},
      {"ERROR_PATH_NOT_FOUND", win::path_not_found},
      {"ERROR_ACCESS_DENIED", win::access_denied},
      {"ERROR_SHARING_VIOLATION", win::sharing_violation},
      {"ERROR_INVALID_NAME", win::invalid_name},
      {"ERROR_BAD_PATHNAME", win::bad_pathname},
      {"ERROR_FILENAME_EXCED_RANGE", win::filename_exced_range},
      {"ERROR_DIRECTORY", win::directory},
      {"ERROR_CANT_RESOLVE_FILENAME", win::cant_resolve_filename},
  };
  const Code reported[] = {
      {"ERROR_TOO_MANY_OPEN_FILES", win::too_many_open_files},
      {"ERROR_NOT_ENOUGH_MEMORY", win::not_enough_memory},
      {"ERROR_OUTOFMEMORY", win::outofmemory},
      {"ERROR_NO_SYSTEM_RESOURCES", win::no_system_resources},
      {"ERROR_IO_DEVICE", win::io_device},
      {"ERROR_GEN_FAILURE", win::gen_failure},
      {"ERROR_INVALID_HANDLE", win::invalid_handle},
  };
  for (const Code &c : quiet)
    EXPECT_TRUE(win::no_file(c.code)) << c.name << " must be quiet";
  for (const Code &c : reported)
    EXPECT_FALSE(win::no_file(c.code)) << c.name << " must be reported";
}

// The words minsec's message gives for err: strerror's for the errno that
// errno_of maps it to, none (the system's own are used) for 0.
std::string posix_words(win::code err) {
  const int e = win::errno_of(err);
  return e == 0 ? std::string() : std::strerror(e);
}

// Every Windows error minsec tells apart, and a few it does not.
const Code every_code[] = {
    {"ERROR_SUCCESS", 0},
    {"ERROR_FILE_NOT_FOUND", win::file_not_found},
    {"ERROR_PATH_NOT_FOUND", win::path_not_found},
    {"ERROR_TOO_MANY_OPEN_FILES", win::too_many_open_files},
    {"ERROR_ACCESS_DENIED", win::access_denied},
    {"ERROR_INVALID_HANDLE", win::invalid_handle},
    {"ERROR_NOT_ENOUGH_MEMORY", win::not_enough_memory},
    {"ERROR_OUTOFMEMORY", win::outofmemory},
    {"ERROR_CRC", win::crc},
    {"ERROR_SECTOR_NOT_FOUND", win::sector_not_found},
    {"ERROR_WRITE_FAULT", win::write_fault},
    {"ERROR_READ_FAULT", win::read_fault},
    {"ERROR_GEN_FAILURE", win::gen_failure},
    {"ERROR_SHARING_VIOLATION", win::sharing_violation},
    {"ERROR_LOCK_VIOLATION (33)", 33},
    {"ERROR_HANDLE_EOF", win::handle_eof},
    {"ERROR_HANDLE_DISK_FULL", win::handle_disk_full},
    {"ERROR_INVALID_PARAMETER (87)", 87},
    {"ERROR_BROKEN_PIPE", win::broken_pipe},
    {"ERROR_DISK_FULL", win::disk_full},
    {"ERROR_INVALID_NAME", win::invalid_name},
    {"ERROR_BAD_PATHNAME", win::bad_pathname},
    {"ERROR_FILENAME_EXCED_RANGE", win::filename_exced_range},
    {"ERROR_NO_DATA", win::no_data},
    {"ERROR_PIPE_NOT_CONNECTED", win::pipe_not_connected},
    {"ERROR_DIRECTORY", win::directory},
    {"ERROR_IO_DEVICE", win::io_device},
    {"ERROR_NO_SYSTEM_RESOURCES", win::no_system_resources},
    {"ERROR_CANT_RESOLVE_FILENAME", win::cant_resolve_filename},
};

// Whatever the code, a message has words: strerror's, which know the
// errno it is mapped to, or, where it is mapped to none, the system's own
// (asked where there is a system to ask).
TEST(WindowsErrors, EveryCodeHasWords) {
  for (const Code &c : every_code) {
    const int e = win::errno_of(c.code);
    if (e != 0) {
      const std::string words = std::strerror(e);
      EXPECT_FALSE(words.empty()) << c.name;
      EXPECT_EQ(words.find("nknown error"), std::string::npos)
          << c.name << " is mapped to errno " << e
          << ", which strerror has no words for: " << words;
      continue;
    }
#ifdef _WIN32
    char text[256];
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        c.code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text,
        nullptr);
    EXPECT_GT(n, 0u) << c.name
                     << " is left to the system's words, and it has none";
#endif
  }
}

// Messages read as on POSIX systems: each error minsec reports in the
// words a Linux build gives the same failure, by the README's rows;
// literal where the C libraries agree on them, strerror's where they do
// not (ENOMEM). The rest keep the system's words, as strerror has none for
// what they mean.
TEST(WindowsErrors, MessagesReadAsOnPosix) {
  const struct {
    const char *name;
    win::code code;
    std::string words;
  } cases[] = {
      // A full disk, as the README names it.
      {"ERROR_DISK_FULL", win::disk_full, "No space left on device"},
      {"ERROR_HANDLE_DISK_FULL", win::handle_disk_full,
       "No space left on device"},
      // No descriptor left, out of memory.
      {"ERROR_TOO_MANY_OPEN_FILES", win::too_many_open_files,
       "Too many open files"},
      {"ERROR_NOT_ENOUGH_MEMORY", win::not_enough_memory,
       std::strerror(ENOMEM)},
      {"ERROR_OUTOFMEMORY", win::outofmemory, std::strerror(ENOMEM)},
      {"ERROR_NO_SYSTEM_RESOURCES", win::no_system_resources,
       std::strerror(ENOMEM)},
      // An I/O error, of the device or the medium.
      {"ERROR_IO_DEVICE", win::io_device, "Input/output error"},
      {"ERROR_CRC", win::crc, "Input/output error"},
      {"ERROR_READ_FAULT", win::read_fault, "Input/output error"},
      {"ERROR_WRITE_FAULT", win::write_fault, "Input/output error"},
      {"ERROR_GEN_FAILURE", win::gen_failure, "Input/output error"},
      {"ERROR_SECTOR_NOT_FOUND", win::sector_not_found, "Input/output error"},
      // A standard output closed, read-only or gone, as >&- and the
      // process tests give it.
      {"ERROR_INVALID_HANDLE", win::invalid_handle, "Bad file descriptor"},
      {"ERROR_ACCESS_DENIED", win::access_denied, "Permission denied"},
      {"ERROR_BROKEN_PIPE", win::broken_pipe, "Broken pipe"},
      {"ERROR_NO_DATA", win::no_data, "Broken pipe"},
      {"ERROR_PIPE_NOT_CONNECTED", win::pipe_not_connected, "Broken pipe"},
      // The system's own words.
      {"ERROR_SUCCESS", 0, ""},
      {"ERROR_INVALID_PARAMETER (87)", 87, ""},
      {"ERROR_SHARING_VIOLATION", win::sharing_violation, ""},
      {"ERROR_LOCK_VIOLATION (33)", 33, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(posix_words(c.code), c.words) << c.name;
}

// The system's own words, made into the end of a one-line message: the
// line end and a full stop at the end go, words and inner stops stay.
TEST(WindowsErrors, MessageWords) {
  const struct {
    const char *what;
    std::string text; // as FormatMessage left it
    win::code code;
    const char *words;
  } cases[] = {
      {"a sentence and its line end", "Lock violation.\r\n", 33,
       "Lock violation"},
      {"no full stop", "Lock violation\r\n", 33, "Lock violation"},
      {"no line end", "Lock violation.", 33, "Lock violation"},
      {"spaces, stops and line ends mixed", "Text . \r\n.\n \r", 1, "Text"},
      {"inner stops and line ends stay",
       "The file is in use. Close it.\r\nThen retry.\r\n", 1,
       "The file is in use. Close it.\r\nThen retry"},
      {"leading spaces stay", "  Text.\r\n", 1, "  Text"},
      {"an ellipsis in the words", "Wait... then go\r\n", 1, "Wait... then go"},
      {"one character", "x", 1, "x"},
      {"no words (FormatMessage failed)", "", 87, "Windows error 87"},
      {"only full stops", "...", 87, "Windows error 87"},
      {"only a line end", "\r\n", 87, "Windows error 87"},
      {"only spaces and stops", " . .\r\n", 87, "Windows error 87"},
      {"the largest code, unsigned", "", 0xffffffffu,
       "Windows error 4294967295"},
      {"an NTSTATUS-style code", "", 0xc0000005u, "Windows error 3221225477"},
  };
  for (const auto &c : cases) {
    char text[64];
    std::memset(text, '#', sizeof text);
    std::memcpy(text, c.text.data(), c.text.size());
    const char *got = win::message_words(
        text, static_cast<unsigned long>(c.text.size()), sizeof text, c.code);
    EXPECT_EQ(got, text) << c.what;
    EXPECT_STREQ(text, c.words) << c.what;
  }
}

#ifdef _WIN32
// The system's own words for codes outside the table, as this system (or
// Wine) has them: words on one line of a message, never the fallback for a
// code the system has words for, and the fallback for one it has none for.
TEST(WindowsErrors, SystemWordsOnOneLine) {
  const win::code worded[] = {ERROR_INVALID_PARAMETER, ERROR_LOCK_VIOLATION,
                              ERROR_SHARING_VIOLATION, ERROR_INVALID_FUNCTION,
                              ERROR_NOT_READY};
  for (win::code code : worded) {
    char text[256];
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text,
        nullptr);
    ASSERT_GT(n, 0u) << "the system has no words for " << code;
    std::string raw(text, n);
    std::string words = win::message_words(text, n, sizeof text, code);
    EXPECT_FALSE(words.empty()) << code;
    EXPECT_NE(words, "Windows error " + std::to_string(code)) << raw;
    // The words are the system's, cut only where its line end, spaces and
    // stops begin.
    EXPECT_EQ(raw.compare(0, words.size(), words), 0) << raw;
    EXPECT_EQ(raw.find_first_not_of("\r\n .", words.size()), std::string::npos)
        << raw;
    EXPECT_EQ(std::strchr("\r\n .", words.back()), nullptr) << raw;
  }
  // A customer code (bit 29), which the system has no words for.
  char text[256];
  const win::code unknown = 0x20001234;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      unknown, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text,
      nullptr);
  EXPECT_STREQ(win::message_words(text, n, sizeof text, unknown),
               "Windows error 536875572");
}
#endif

// Windows has no SIGPIPE: these errors are how a reader that left shows.
TEST(WindowsErrors, ReaderGone) {
  const Code gone[] = {
      {"ERROR_NO_DATA", win::no_data},
      {"ERROR_BROKEN_PIPE", win::broken_pipe},
      {"ERROR_PIPE_NOT_CONNECTED", win::pipe_not_connected},
  };
  const Code failed[] = {
      {"ERROR_DISK_FULL", win::disk_full},
      {"ERROR_ACCESS_DENIED", win::access_denied},
      {"ERROR_INVALID_HANDLE", win::invalid_handle},
      {"ERROR_WRITE_FAULT", win::write_fault},
      {"ERROR_HANDLE_EOF", win::handle_eof},
  };
  for (const Code &c : gone)
    EXPECT_TRUE(win::reader_gone(c.code)) << c.name;
  for (const Code &c : failed)
    EXPECT_FALSE(win::reader_gone(c.code)) << c.name;
}

TEST(WindowsErrors, InputEnded) {
  EXPECT_TRUE(win::input_ended(win::broken_pipe));
  EXPECT_TRUE(win::input_ended(win::handle_eof));
  for (win::code failed : {win::read_fault, win::io_device, win::access_denied,
                           win::no_data, win::crc})
    EXPECT_FALSE(win::input_ended(failed)) << failed;
}

// One WriteFile result: what went out is what WriteFile says went out, a
// full non-blocking pipe is waited for, and nothing else goes round again.
TEST(WindowsErrors, WriteResult) {
  using W = win::Write;
  const struct {
    const char *what;
    bool ok;
    unsigned long put, asked;
    win::code last_error;
    bool pipe;
    W::Kind kind;
    unsigned long bytes;
    win::code error;
  } cases[] = {
      {"all of it", true, 65536, 65536, 0, false, W::wrote, 65536, 0},
      {"all of it, to a pipe", true, 7, 7, 0, true, W::wrote, 7, 0},
      {"part of it: the rest is written next", true, 4096, 65536, 0, false,
       W::wrote, 4096, 0},
      {"part of it, to a pipe", true, 1, 65536, 0, true, W::wrote, 1, 0},
      {"a full PIPE_NOWAIT pipe takes nothing", true, 0, 65536, 0, true,
       W::full, 0, 0},
      {"nothing taken by a file", true, 0, 65536, 0, false, W::failed, 0,
       win::write_fault},
      {"more than asked", true, 65537, 65536, 0, false, W::failed, 0,
       win::write_fault},
      {"a full disk", false, 0, 65536, win::disk_full, false, W::failed, 0,
       win::disk_full},
      {"a full disk after part of it", false, 512, 65536, win::disk_full, false,
       W::failed, 0, win::disk_full},
      {"the reader left", false, 0, 65536, win::no_data, true, W::failed, 0,
       win::no_data},
  };
  for (const auto &c : cases) {
    W w = win::write_result(c.ok, c.put, c.asked, c.last_error, c.pipe);
    EXPECT_EQ(w.kind, c.kind) << c.what;
    if (c.kind == W::wrote) {
      EXPECT_EQ(w.bytes, c.bytes) << c.what;
    } else if (c.kind == W::failed) {
      EXPECT_EQ(w.error, c.error) << c.what;
    }
  }
}

// The pauses at a full pipe: never zero (no busy loop), growing, and
// never longer than a few milliseconds (a reader that drains the pipe
// waits for no long sleep).
TEST(WindowsErrors, WaitsGrowToAFewMilliseconds) {
  unsigned long wait = 0, longest = 0;
  for (int i = 0; i < 50; ++i) {
    unsigned long next = win::next_wait(wait);
    EXPECT_GE(next, 1u) << "after " << wait;
    EXPECT_GE(next, wait) << "shrank after " << wait;
    wait = next;
    longest = wait > longest ? wait : longest;
  }
  EXPECT_EQ(win::next_wait(0), 1u);
  EXPECT_GE(longest, 2u) << "never grows";
  EXPECT_LE(longest, 10u) << "longer than a few milliseconds";
}

TEST(PosixErrors, OpenFailures) {
  const struct {
    const char *name;
    int err;
    bool quiet;
  } cases[] = {
      {"ENOENT", ENOENT, true},
      {"ENOTDIR", ENOTDIR, true},
      {"EACCES", EACCES, true},
      {"EPERM", EPERM, true},
      {"ELOOP", ELOOP, true},
      {"ENAMETOOLONG", ENAMETOOLONG, true},
      {"ENXIO (a socket)", ENXIO, true},
      {"EMFILE", EMFILE, false},
      {"ENFILE", ENFILE, false},
      {"ENOMEM", ENOMEM, false},
      {"EIO", EIO, false},
      {"EOVERFLOW", EOVERFLOW, false},
      {"EINTR", EINTR, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(posix::no_file(c.err), c.quiet) << c.name;
}

TEST(PosixErrors, CloseError) {
  const struct {
    const char *what;
    int rc, err, reported;
  } cases[] = {
      {"closed", 0, 0, 0},
      {"never open (EBADF)", -1, EBADF, 0},
      {"interrupted, and closed all the same", -1, EINTR, 0},
      {"a lost write (EIO)", -1, EIO, EIO},
      {"a full disk found at close", -1, ENOSPC, ENOSPC},
  };
  for (const auto &c : cases)
    EXPECT_EQ(posix::close_error(c.rc, c.err), c.reported) << c.what;
}

// Which Linux file systems are local disks, by the magic number fstatfs
// gives (linux/magic.h): the disks logs are kept on, memory and a
// container's root are; a file system whose reads go to a program, a
// server or a kernel table that makes bytes as they are read is not, and
// neither is a number not known here.
TEST(PosixDiskFiles, LocalByMagicNumber) {
  const struct {
    const char *name;
    long long f_type;
    bool local;
  } cases[] = {
      {"ext4 (ext2, ext3)", 0xef53, true},
      {"xfs", 0x58465342, true},
      {"btrfs", 0x9123683e, true},
      {"f2fs", 0xf2f52010, true},
      {"f2fs, f_type a negative 32-bit word (i686)",
       static_cast<std::int32_t>(0xf2f52010u), true},
      {"jfs", 0x3153464a, true},
      {"reiserfs", 0x52654973, true},
      {"zfs", 0x2fc12fc1, true},
      {"bcachefs", 0xca451a4e, true},
      {"nilfs2", 0x3434, true},
      {"vfat, msdos", 0x4d44, true},
      {"exfat", 0x2011bab0, true},
      {"ntfs3", 0x7366746e, true},
      {"ntfs", 0x5346544e, true},
      {"hfsplus", 0x482b, true},
      {"tmpfs (/dev/shm, /tmp)", 0x01021994, true},
      {"ramfs", 0x858458f6, true},
      {"overlayfs (a container's root)", 0x794c7630, true},
      {"squashfs", 0x73717368, true},
      {"erofs", 0xe0f5e1e2, true},
      {"iso9660", 0x9660, true},
      {"udf", 0x15013346, true},
      {"FUSE", 0x65735546, false},
      {"NFS", 0x6969, false},
      {"CIFS", 0xff534d42, false},
      {"CIFS, f_type a negative 32-bit word (i686)",
       static_cast<std::int32_t>(0xff534d42u), false},
      {"SMB2", 0xfe534d42, false},
      {"SMB (smbfs)", 0x517b, false},
      {"9p (v9fs, as WSL and virtual machines share folders)", 0x01021997,
       false},
      {"Ceph", 0x00c36400, false},
      {"procfs", 0x9fa0, false},
      {"sysfs", 0x62656572, false},
      {"tracefs", 0x74726163, false},
      {"debugfs", 0x64626720, false},
      {"devpts", 0x1cd1, false},
      {"cgroup2", 0x63677270, false},
      {"an unknown number", 0x12345678, false},
      {"zero", 0, false},
      {"ext4's number past 32 bits", 0x10000ef53LL, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(posix::local_disk(c.f_type), c.local)
        << c.name << " must be taken for "
        << (c.local ? "a local disk" : "one whose reads may wait");
}

// The drive letter of a final path: a drive's, never a share's.
TEST(WindowsVolumes, DriveOfFinalPath) {
  const struct {
    const char *path;
    char drive;
  } cases[] = {
      {"\\\\?\\C:\\logs\\tools\\cfg\\time.txt", 'C'},
      {"\\\\?\\z:\\tmp\\time.txt", 'z'},
      {"D:\\time.txt", 'D'},
      {"\\\\?\\UNC\\server\\share\\time.txt", '\0'},
      {"\\\\server\\share\\time.txt", '\0'},
      {"\\\\?\\Volume{8a3b2c1d-0000-0000-0000-100000000000}\\time.txt", '\0'},
      {"\\\\?\\C:", '\0'},
      {"\\\\?\\1:\\time.txt", '\0'},
      {"", '\0'},
  };
  for (const auto &c : cases)
    EXPECT_EQ(win::drive_of(c.path), c.drive) << c.path;
}

// The drive types that are this machine's own.
TEST(WindowsVolumes, LocalDriveTypes) {
  const struct {
    const char *name;
    win::code type;
    bool local;
  } cases[] = {
      {"DRIVE_FIXED", win::drive_fixed, true},
      {"DRIVE_REMOVABLE", win::drive_removable, true},
      {"DRIVE_CDROM", win::drive_cdrom, true},
      {"DRIVE_RAMDISK", win::drive_ramdisk, true},
      {"DRIVE_REMOTE (a mapped network drive)", win::drive_remote, false},
      {"DRIVE_UNKNOWN", win::drive_unknown, false},
      {"DRIVE_NO_ROOT_DIR (no drive in the final path)", win::drive_no_root_dir,
       false},
      {"a type not known here (7)", 7, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(win::local_drive(c.type), c.local) << c.name;
}

// A file system name, for a message.
std::string narrow(const wchar_t *name) {
  std::string s;
  for (; *name != L'\0'; ++name)
    s += *name > 0 && *name < 0x80 ? static_cast<char>(*name) : '?';
  return s;
}

// The file systems, by name, that Windows itself runs on a disk: a
// WinFsp or Dokan drive is a fixed drive too, and only its name tells it.
TEST(WindowsVolumes, LocalFileSystemNames) {
  const struct {
    const wchar_t *name;
    bool local;
  } cases[] = {
      {L"NTFS", true},    {L"ReFS", true},         {L"FAT", true},
      {L"FAT32", true},   {L"exFAT", true},        {L"UDF", true},
      {L"CDFS", true},    {L"ntfs", true},         {L"REFS", true},
      {L"EXFAT", true},   {L"FUSE-rclone", false}, {L"FUSE", false},
      {L"WinFsp", false}, {L"Dokan", false},       {L"SSHFS", false},
      {L"rclone", false}, {L"NTFS-3G", false},     {L"NTF", false},
      {L"FAT3", false},   {L"FAT322", false},      {L" NTFS", false},
      {L"", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(win::local_file_system(c.name), c.local)
        << "\"" << narrow(c.name) << "\"";
}

// The whole rule: local only where every sign says so, each sign alone
// enough to make the file one whose reads may wait.
TEST(WindowsVolumes, LocalOnlyWhereEverySignSaysSo) {
  const struct {
    const char *what;
    bool remote_answered;
    win::code drive;
    const wchar_t *fs;
    bool local;
  } cases[] = {
      {"a fixed NTFS disk", false, win::drive_fixed, L"NTFS", true},
      {"a fixed ReFS disk", false, win::drive_fixed, L"ReFS", true},
      {"a USB stick (removable, exFAT)", false, win::drive_removable, L"exFAT",
       true},
      {"a memory card (removable, FAT32)", false, win::drive_removable,
       L"FAT32", true},
      {"a floppy (removable, FAT)", false, win::drive_removable, L"FAT", true},
      {"a DVD (UDF)", false, win::drive_cdrom, L"UDF", true},
      {"a CD (CDFS)", false, win::drive_cdrom, L"CDFS", true},
      {"a RAM disk (NTFS)", false, win::drive_ramdisk, L"NTFS", true},
      {"an SMB share mapped to a letter", true, win::drive_remote, L"NTFS",
       false},
      {"a remote drive that does not answer the query", false,
       win::drive_remote, L"NTFS", false},
      {"an answered remote query on a fixed NTFS drive", true, win::drive_fixed,
       L"NTFS", false},
      {"a share by its UNC path", true, win::drive_no_root_dir, L"NTFS", false},
      {"no drive in the final path, no answer", false, win::drive_no_root_dir,
       L"NTFS", false},
      {"an unknown drive type", false, win::drive_unknown, L"NTFS", false},
      {"a WinFsp drive (rclone mount), fixed", false, win::drive_fixed,
       L"FUSE-rclone", false},
      {"a Dokan drive, fixed", false, win::drive_fixed, L"Dokan", false},
      {"sshfs-win, fixed", false, win::drive_fixed, L"SSHFS", false},
      {"a fixed drive whose file system has no name to tell", false,
       win::drive_fixed, L"", false},
      {"a removable drive of an unknown file system", false,
       win::drive_removable, L"ext4", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(win::local_volume(c.remote_answered, c.drive, c.fs), c.local)
        << c.what;
}

#ifdef _WIN32
// The words of a message, as the Windows build gives them: for an error in
// the table, strerror's; for any other, the system's own, made into one
// line, never "Windows error N" where the system has words.
TEST(WindowsErrors, DescribeInTheSystemsWords) {
  const win::code tabled[] = {win::disk_full, win::access_denied,
                              win::io_device, win::too_many_open_files};
  for (win::code code : tabled)
    EXPECT_STREQ(minsec::platform::describe(code),
                 std::strerror(win::errno_of(code)))
        << code;
  const win::code others[] = {ERROR_LOCK_VIOLATION, ERROR_INVALID_PARAMETER,
                              ERROR_SHARING_VIOLATION, ERROR_NOT_READY,
                              ERROR_INVALID_FUNCTION};
  for (win::code code : others) {
    ASSERT_EQ(win::errno_of(code), 0) << code << " is in the table";
    // The system's words, asked with a buffer that Windows allocates.
    char *raw = nullptr;
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&raw), 0, nullptr);
    ASSERT_GT(n, 0u) << "the system has no words for " << code;
    std::string words(raw, n);
    LocalFree(raw);
    words.erase(words.find_last_not_of("\r\n .") + 1);
    ASSERT_FALSE(words.empty()) << code;
    EXPECT_EQ(minsec::platform::describe(code), words) << code;
  }
}
#endif

} // namespace
