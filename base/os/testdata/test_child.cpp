// A child program for the process tests. Each argument is one step, run in order:
//   out:TEXT  err:TEXT   TEXT and a line feed to standard output / standard error
//   spam:N               N bytes "x" to standard output
//   cwd                  the working folder
//   env:NAME             "NAME=value", or "NAME unset"
//   stdin                "stdin N" with the number of bytes standard input held
//   fds                  "fds" and every open descriptor above 2 (POSIX only)
//   ppid                 "ppid N" with the id of the parent process (POSIX only)
//   sleep:MS             sleeps
//   grandchild:MS        leaves a child behind that holds the output open for MS
//   await:PATH           opens the named pipe PATH, says "awaiting", and waits until a writer
//                        has opened it and gone (POSIX only)
//   exit:N               exits with code N
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

#ifdef _WIN32
void WriteAll(int fd, const std::string& s) {
  HANDLE h = ::GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  size_t done = 0;
  while (done < s.size()) {
    DWORD n = 0;
    if (!::WriteFile(h, s.data() + done, static_cast<DWORD>(s.size() - done), &n, nullptr) || n == 0) std::exit(100);
    done += n;
  }
}

std::string Cwd() {
  wchar_t buf[4096];
  DWORD n = ::GetCurrentDirectoryW(4096, buf);
  std::string out;
  for (DWORD i = 0; i < n; ++i) out.push_back(static_cast<char>(buf[i]));  // ASCII test folders
  return out;
}

// The bytes standard input held; -1 on a read error.
long long ReadStdin() {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  long long total = 0;
  char buf[256];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) total += n;
  return total;
}

// A copy of this program that sleeps, holding the standard handles open.
void Grandchild(const std::string& ms) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"child sleep:" + std::wstring(ms.begin(), ms.end());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
}
#else
void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) std::exit(100);
    done += static_cast<size_t>(n);
  }
}

std::string Cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? buf : "?";
}

long long ReadStdin() {
  long long total = 0;
  char buf[256];
  ssize_t n;
  while ((n = ::read(0, buf, sizeof buf)) > 0) total += n;
  return n < 0 ? -1 : total;
}

void Grandchild(const std::string& ms) {
  if (::fork() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms.c_str())));
    _exit(0);
  }
}

// Opened without waiting for a writer, so that "awaiting" is said only once a writer can find
// us; poll reports the hang-up only after a writer has come and gone.
void Await(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) std::exit(102);
  WriteAll(1, "awaiting\n");
  char buf[64];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0 && (p.revents & POLLHUP)) break;
  }
  ::close(fd);
}

std::string OpenDescriptors() {
  std::string list = "fds";
  DIR* dir = ::opendir("/proc/self/fd");
  int own = dir ? ::dirfd(dir) : -1;
  while (dirent* e = dir ? ::readdir(dir) : nullptr) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) list += " " + std::to_string(fd);
  }
  if (dir) ::closedir(dir);
  return list;
}
#endif

bool Step(const std::string& step, const char* prefix, std::string* value) {
  size_t len = std::strlen(prefix);
  if (step.compare(0, len, prefix) != 0) return false;
  *value = step.substr(len);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i], value;
    if (Step(step, "out:", &value)) {
      WriteAll(1, value + "\n");
    } else if (Step(step, "err:", &value)) {
      WriteAll(2, value + "\n");
    } else if (Step(step, "spam:", &value)) {
      WriteAll(1, std::string(std::strtoul(value.c_str(), nullptr, 10), 'x'));
    } else if (step == "cwd") {
      WriteAll(1, Cwd() + "\n");
    } else if (Step(step, "env:", &value)) {
      const char* v = std::getenv(value.c_str());
      WriteAll(1, v ? value + "=" + v + "\n" : value + " unset\n");
    } else if (step == "stdin") {
      long long total = ReadStdin();
      WriteAll(1, total < 0 ? "stdin error\n" : "stdin " + std::to_string(total) + "\n");
#ifndef _WIN32
    } else if (step == "fds") {
      WriteAll(1, OpenDescriptors() + "\n");
    } else if (step == "ppid") {
      WriteAll(1, "ppid " + std::to_string(::getppid()) + "\n");
    } else if (Step(step, "await:", &value)) {
      Await(value);
#endif
    } else if (Step(step, "sleep:", &value)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(value.c_str())));
    } else if (Step(step, "grandchild:", &value)) {
      Grandchild(value);
    } else if (Step(step, "exit:", &value)) {
      return std::atoi(value.c_str());
    } else {
      WriteAll(2, "test_child: unknown step " + step + "\n");
      return 101;
    }
  }
  return 0;
}
