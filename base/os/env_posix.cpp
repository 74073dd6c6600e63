// The environment on POSIX systems.
#include <stdlib.h>

#include "base/os/env.h"

namespace base::os {

namespace {

bool ValidName(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string_view::npos;
}

std::string Getenv(const char* name) {
  const char* v = ::getenv(name);
  return v ? v : "";
}

}  // namespace

Status Setenv(std::string_view name, std::string_view value) {
  if (!ValidName(name) || value.find('\0') != std::string_view::npos) return Error("setenv: invalid argument");
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return Error("setenv: cannot allocate memory");
  }
  return {};
}

Status Unsetenv(std::string_view name) {
  if (!ValidName(name)) return Error("unsetenv: invalid argument");
  ::unsetenv(std::string(name).c_str());
  return {};
}

Result<std::string> UserCacheDir() {
  std::string dir = Getenv("XDG_CACHE_HOME");
  // A relative value is invalid by the XDG rules and is ignored like an unset one.
  if (!dir.empty() && dir[0] == '/') return dir;
  std::string home = Getenv("HOME");
  if (home.empty()) return Error("neither $XDG_CACHE_HOME nor $HOME are defined");
  return home + "/.cache";
}

std::string TempDir() {
  std::string dir = Getenv("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

}  // namespace base::os
