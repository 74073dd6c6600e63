// A child program for the process tests. Each argument is one step, run in order:
//   out:TEXT  err:TEXT   TEXT and a line feed to standard output / standard error
//   spam:N               N bytes "x" to standard output
//   cwd                  the working folder
//   env:NAME             "NAME=value", or "NAME unset"
//   stdin                "stdin N" with the number of bytes standard input held
//   fds                  "fds" and every open descriptor above 2
//   ppid                 "ppid N" with the id of the parent process
//   sleep:MS             sleeps
//   grandchild:MS        leaves a child behind that holds the output open for MS
//   exit:N               exits with code N
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) std::exit(100);
    done += static_cast<size_t>(n);
  }
}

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
      char buf[4096];
      WriteAll(1, std::string(::getcwd(buf, sizeof buf) ? buf : "?") + "\n");
    } else if (Step(step, "env:", &value)) {
      const char* v = std::getenv(value.c_str());
      WriteAll(1, v ? value + "=" + v + "\n" : value + " unset\n");
    } else if (step == "stdin") {
      size_t total = 0;
      char buf[256];
      ssize_t n;
      while ((n = ::read(0, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
      WriteAll(1, "stdin " + std::to_string(total) + (n < 0 ? " error" : "") + "\n");
    } else if (step == "fds") {
      std::string list = "fds";
      DIR* dir = ::opendir("/proc/self/fd");
      int own = dir ? ::dirfd(dir) : -1;
      while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != own) list += " " + std::to_string(fd);
      }
      if (dir) ::closedir(dir);
      WriteAll(1, list + "\n");
    } else if (step == "ppid") {
      WriteAll(1, "ppid " + std::to_string(::getppid()) + "\n");
    } else if (Step(step, "sleep:", &value)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(value.c_str())));
    } else if (Step(step, "grandchild:", &value)) {
      if (::fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(value.c_str())));
        _exit(0);
      }
    } else if (Step(step, "exit:", &value)) {
      return std::atoi(value.c_str());
    } else {
      WriteAll(2, "test_child: unknown step " + step + "\n");
      return 101;
    }
  }
  return 0;
}
