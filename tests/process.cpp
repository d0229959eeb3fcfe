#include "process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <cwchar>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace minsec::testing {

namespace {
#ifdef _WIN32
fs::path self_dir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
}

unsigned long process_id() { return GetCurrentProcessId(); }
#else
unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

// The emulator's words, from the build, separated by '|' (none for a
// native build).
std::vector<std::string> emulator() {
  std::vector<std::string> words;
  std::string all = MINSEC_EMULATOR;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('|', at);
    if (end == std::string::npos)
      end = all.size();
    if (end > at)
      words.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return words;
}
#endif

// All of one test program's working directories, under one folder that is
// removed when the program ends.
const fs::path &test_root() {
  static const fs::path root = fs::temp_directory_path() /
                               ("minsec-test-" + std::to_string(process_id()));
  return root;
}

// How many times a child had to be started again because Wine had failed
// to start it (Windows).
[[maybe_unused]] std::atomic<int> failed_starts{0};

class RemoveTestRoot : public ::testing::Environment {
public:
  void TearDown() override {
    if (failed_starts > 0)
      std::printf("Wine failed to start minsec %d times; each was started "
                  "again\n",
                  failed_starts.load());
    std::error_code ignored;
    fs::remove_all(test_root(), ignored);
  }
};

[[maybe_unused]] const ::testing::Environment *const remove_test_root =
    ::testing::AddGlobalTestEnvironment(new RemoveTestRoot);
} // namespace

fs::path minsec_exe() {
#ifdef _WIN32
  return self_dir() / "minsec.exe";
#else
  return MINSEC_TEST_EXE;
#endif
}

fs::path sample_file() {
#ifdef _WIN32
  return self_dir() / "sample" / "tools" / "cfg" / "time.txt";
#else
  return MINSEC_TEST_SAMPLE;
#endif
}

fs::path fresh_dir(const std::string &name) {
  static std::atomic<int> serial{0};
  fs::path dir = test_root() / (std::to_string(serial++) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir / "work");
  return dir / "work";
}

void write_input(const fs::path &dir, const std::string &bytes) {
  fs::create_directories(dir / "tools" / "cfg");
  std::ofstream f(dir / "tools" / "cfg" / "time.txt", std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f)
    throw std::runtime_error("cannot write the test input");
}

std::string read_file(const fs::path &file) {
  std::ifstream f(file, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool failed_to_start(const Result &r) {
  return r.status == 1 && r.out.empty() && r.err.empty();
}

#ifdef _WIN32

namespace {
HANDLE open_inheritable(const fs::path &file, DWORD access, DWORD creation) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h =
      CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                  creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open " + file.string());
  return h;
}

// A named pipe of this test program's own: the server end, and the client
// end that minsec writes to, inheritable. 4 KiB of buffer, so that a slow
// reader fills it at once.
struct NamedPipe {
  HANDLE server = INVALID_HANDLE_VALUE;
  HANDLE client = INVALID_HANDLE_VALUE;
};

NamedPipe make_named_pipe() {
  static std::atomic<int> serial{0};
  std::wstring name = L"\\\\.\\pipe\\minsec-test-" +
                      std::to_wstring(process_id()) + L"-" +
                      std::to_wstring(serial++);
  NamedPipe p;
  p.server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                              1, 4096, 4096, 0, nullptr);
  if (p.server == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot make a named pipe");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // The attribute rights let SetNamedPipeHandleState change its mode.
  p.client =
      CreateFileW(name.c_str(),
                  GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  0, &sa, OPEN_EXISTING, 0, nullptr);
  if (p.client == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open the named pipe's client end");
  if (!ConnectNamedPipe(p.server, nullptr) &&
      GetLastError() != ERROR_PIPE_CONNECTED)
    throw std::runtime_error("cannot connect the named pipe");
  return p;
}

// This program's environment block, with WINEDEBUG set so that Wine traces
// the calls between modules, and names the process on each line.
std::wstring relay_environment() {
  std::wstring env;
  wchar_t *all = GetEnvironmentStringsW();
  for (const wchar_t *v = all; *v != L'\0'; v += std::wcslen(v) + 1)
    if (std::wcsncmp(v, L"WINEDEBUG=", 10) != 0)
      env.append(v).push_back(L'\0');
  FreeEnvironmentStringsW(all);
  env.append(L"WINEDEBUG=+pid,+relay").push_back(L'\0');
  return env;
}

std::wstring quote(const std::wstring &arg) {
  std::wstring q = L"\"";
  for (wchar_t c : arg) {
    if (c == L'"')
      q += L'\\';
    q += c;
  }
  return q + L"\"";
}
} // namespace

namespace {
// One start of minsec; `started` says whether CreateProcess started it.
Result start_minsec(const fs::path &dir, const std::vector<std::string> &args,
                    Stdout out, unsigned settings, bool &started) {
  fs::path out_file = dir.parent_path() / "stdout";
  fs::path err_file = dir.parent_path() / "stderr";
  fs::path in_file = dir.parent_path() / "stdin";
  std::ofstream(in_file).close();
  if (out == Stdout::read_only)
    std::ofstream(out_file).close();
  if (out == Stdout::dev_full || out == Stdout::descriptor ||
      (settings & ~unsigned{wine_relay | reader_stalls}) != 0)
    throw std::logic_error("no such child set-up on Windows");

  HANDLE in = open_inheritable(in_file, GENERIC_READ, OPEN_EXISTING);
  HANDLE o = INVALID_HANDLE_VALUE;
  NamedPipe named;
  if (out == Stdout::slow_pipe || out == Stdout::disconnected_pipe) {
    named = make_named_pipe();
    o = named.client;
    if (out == Stdout::slow_pipe) {
      DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
      if (!SetNamedPipeHandleState(o, &mode, nullptr, nullptr))
        throw std::runtime_error("cannot make the pipe non-blocking");
    } else if (!DisconnectNamedPipe(named.server)) {
      throw std::runtime_error("cannot disconnect the named pipe");
    }
  } else if (out == Stdout::gone_pipe) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE reader = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&reader, &o, &sa, 0))
      throw std::runtime_error("cannot make a pipe");
    CloseHandle(reader);
  } else if (out == Stdout::read_only) {
    o = open_inheritable(out_file, GENERIC_READ, OPEN_EXISTING);
  } else if (out == Stdout::closed) {
    o = nullptr;
  } else {
    o = open_inheritable(out_file, GENERIC_WRITE, CREATE_ALWAYS);
  }
  HANDLE e = open_inheritable(err_file, GENERIC_WRITE, CREATE_ALWAYS);

  std::wstring cmd = quote(minsec_exe().wstring());
  for (const std::string &a : args)
    cmd += L" " + quote(fs::path(a).wstring());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = o;
  si.hStdError = e;
  PROCESS_INFORMATION pi{};
  std::wstring cwd = dir.wstring();
  std::wstring env;
  if ((settings & wine_relay) != 0)
    env = relay_environment();
  BOOL ok = CreateProcessW(
      nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
      env.empty() ? nullptr : env.data(), cwd.c_str(), &si, &pi);
  CloseHandle(in);
  if (o != nullptr)
    CloseHandle(o);
  CloseHandle(e);
  started = ok != 0;
  Result r;
  if (!ok) {
    r.err = "CreateProcess failed, error " + std::to_string(GetLastError());
    if (named.server != INVALID_HANDLE_VALUE)
      CloseHandle(named.server);
    return r;
  }
  if (out == Stdout::slow_pipe) {
    // A slow reader: small reads with pauses, so that the pipe fills up.
    // The reads end when minsec has closed its end.
    char buf[4096];
    DWORD got = 0;
    if ((settings & reader_stalls) != 0)
      Sleep(100);
    while (ReadFile(named.server, buf, sizeof buf, &got, nullptr)) {
      r.out.append(buf, got);
      Sleep(1);
    }
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (named.server != INVALID_HANDLE_VALUE)
    CloseHandle(named.server);

  r.status = static_cast<int>(code);
  if (out == Stdout::file)
    r.out = read_file(out_file);
  r.err = read_file(err_file);
  return r;
}
} // namespace

// Wine on a loaded machine now and then fails to start a process: it ends
// with status 1 before minsec's first instruction, with no output and
// nothing on standard error, or CreateProcess fails. minsec never ends so:
// its status 1 always comes with a message. Such a start is tried again, at
// most twice, and told; any other outcome is minsec's own, and stands.
Result run_minsec(const fs::path &dir, const std::vector<std::string> &args,
                  Stdout out, unsigned settings) {
  const int starts = 3;
  for (int start = 1;; ++start) {
    bool started = false;
    Result r = start_minsec(dir, args, out, settings, started);
    if (started && !failed_to_start(r))
      return r;
    if (start == starts)
      throw std::runtime_error(
          "Wine did not start minsec in " + std::to_string(starts) +
          " tries: " + (started ? "status 1, no output" : r.err));
    ++failed_starts;
    std::printf("Wine did not start minsec (%s); start %d of %d\n",
                started ? "status 1, no output" : r.err.c_str(), start + 1,
                starts);
  }
}

#else

namespace {
// run_minsec, and, for Stdout::descriptor, the descriptor given.
Result run_child(const fs::path &dir, const std::vector<std::string> &args,
                 Stdout out, unsigned settings, int given_out) {
  fs::path out_file = dir.parent_path() / "stdout";
  fs::path err_file = dir.parent_path() / "stderr";
  if (out == Stdout::disconnected_pipe)
    throw std::logic_error("no such child set-up on POSIX");
  if (out == Stdout::read_only)
    std::ofstream(out_file).close();
  std::vector<std::string> words = emulator();
  words.push_back(minsec_exe().string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  // Both ends close on exec; the child's copy of the write end is made by
  // dup2, which clears the flag.
  int pipe_fds[2] = {-1, -1};
  if (out == Stdout::slow_pipe || out == Stdout::gone_pipe) {
    if (pipe(pipe_fds) != 0 || fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC) != 0)
      throw std::runtime_error("cannot make a pipe");
    if (out == Stdout::slow_pipe &&
        fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK) !=
            0)
      throw std::runtime_error("cannot make the pipe non-blocking");
    if (out == Stdout::gone_pipe) {
      close(pipe_fds[0]);
      pipe_fds[0] = -1;
    }
  }

  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    // In the child, only async-signal-safe calls until exec.
    bool no_stdin = (settings & stdin_closed) != 0;
    int in = no_stdin ? -1 : open("/dev/null", O_RDONLY);
    int o = -1;
    switch (out) {
    case Stdout::file:
      o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Stdout::read_only:
      o = open(out_file.c_str(), O_RDONLY);
      break;
    case Stdout::dev_full:
      o = open("/dev/full", O_WRONLY);
      break;
    case Stdout::closed:
      break;
    case Stdout::slow_pipe:
    case Stdout::gone_pipe:
      o = pipe_fds[1];
      break;
    case Stdout::descriptor:
      o = given_out;
      break;
    case Stdout::disconnected_pipe:
      break;
    }
    int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if ((in < 0 && !no_stdin) || e < 0 || (o < 0 && out != Stdout::closed) ||
        chdir(dir.c_str()) != 0)
      _exit(127);
    if (in >= 0)
      dup2(in, 0);
    else
      close(0);
    dup2(e, 2);
    if (o >= 0)
      dup2(o, 1);
    else
      close(1);
    for (int fd : {in, o, e})
      if (fd > 2)
        close(fd);
    // As a shell starts a pipeline: the default action for SIGPIPE, unless
    // the test ignores it, as a parent may (ignored signals stay ignored
    // across exec).
    signal(SIGPIPE, (settings & sigpipe_ignored) != 0 ? SIG_IGN : SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result r;
  if (out == Stdout::slow_pipe) {
    // A slow reader: small reads with pauses, so that the pipe fills up.
    close(pipe_fds[1]);
    char buf[4096];
    if ((settings & reader_stalls) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (;;) {
      ssize_t got = read(pipe_fds[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      r.out.append(buf, static_cast<std::size_t>(got));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    close(pipe_fds[0]);
  } else if (out == Stdout::gone_pipe) {
    close(pipe_fds[1]);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Statuses as a shell gives them: 128 + the signal that ended the child.
  r.status = WIFEXITED(wstatus)     ? WEXITSTATUS(wstatus)
             : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus)
                                    : -1;
  if (out == Stdout::file)
    r.out = read_file(out_file);
  r.err = read_file(err_file);
  return r;
}
} // namespace

Result run_minsec(const fs::path &dir, const std::vector<std::string> &args,
                  Stdout out, unsigned settings) {
  if (out == Stdout::descriptor)
    throw std::logic_error("a descriptor goes through run_minsec_to");
  return run_child(dir, args, out, settings, -1);
}

Result run_minsec_to(const fs::path &dir, int out_fd, unsigned settings) {
  return run_child(dir, {}, Stdout::descriptor, settings, out_fd);
}

#endif

} // namespace minsec::testing
