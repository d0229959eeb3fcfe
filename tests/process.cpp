#include "process.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace minsec::testing {

namespace {
fs::path self_dir() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
#else
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}
} // namespace

fs::path minsec_exe() {
#ifdef _WIN32
  return self_dir() / "minsec.exe";
#else
  return self_dir() / "minsec";
#endif
}

fs::path fresh_dir(const std::string &name) {
  static std::atomic<int> serial{0};
#ifdef _WIN32
  auto pid = static_cast<unsigned long>(GetCurrentProcessId());
#else
  auto pid = static_cast<unsigned long>(getpid());
#endif
  fs::path dir =
      fs::temp_directory_path() / ("minsec-test-" + std::to_string(pid) + "-" +
                                   std::to_string(serial++) + "-" + name);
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

Result run_minsec(const fs::path &dir, const std::vector<std::string> &args,
                  Stdout out) {
  fs::path out_file = dir.parent_path() / "stdout";
  fs::path err_file = dir.parent_path() / "stderr";
  fs::path in_file = dir.parent_path() / "stdin";
  std::ofstream(in_file).close();
  if (out == Stdout::read_only)
    std::ofstream(out_file).close();
  if (out == Stdout::dev_full || out == Stdout::closed)
    throw std::logic_error("no such standard output on Windows");

  HANDLE in = open_inheritable(in_file, GENERIC_READ, OPEN_EXISTING);
  HANDLE o = out == Stdout::read_only
                 ? open_inheritable(out_file, GENERIC_READ, OPEN_EXISTING)
                 : open_inheritable(out_file, GENERIC_WRITE, CREATE_ALWAYS);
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
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0,
                           nullptr, cwd.c_str(), &si, &pi);
  CloseHandle(in);
  CloseHandle(o);
  CloseHandle(e);
  if (!ok)
    throw std::runtime_error("cannot start minsec");
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  Result r;
  r.status = static_cast<int>(code);
  if (out == Stdout::file)
    r.out = read_file(out_file);
  r.err = read_file(err_file);
  return r;
}

#else

Result run_minsec(const fs::path &dir, const std::vector<std::string> &args,
                  Stdout out) {
  fs::path out_file = dir.parent_path() / "stdout";
  fs::path err_file = dir.parent_path() / "stderr";
  if (out == Stdout::read_only)
    std::ofstream(out_file).close();
  std::string exe = minsec_exe().string();
  std::vector<char *> argv{exe.data()};
  std::vector<std::string> copies(args);
  for (std::string &a : copies)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    // In the child, only async-signal-safe calls until exec.
    int in = open("/dev/null", O_RDONLY);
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
    }
    int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || e < 0 || (o < 0 && out != Stdout::closed) ||
        chdir(dir.c_str()) != 0)
      _exit(127);
    dup2(in, 0);
    dup2(e, 2);
    if (o >= 0)
      dup2(o, 1);
    else
      close(1);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  Result r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (out == Stdout::file)
    r.out = read_file(out_file);
  r.err = read_file(err_file);
  return r;
}

#endif

} // namespace minsec::testing
