// The environment on Windows. Variables change through the C library, which keeps its own
// copies (read by getenv) in step with the process environment that children inherit.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdlib.h>

#include "base/os/env.h"
#include "base/os/syscall_windows.h"

namespace base::os {

namespace {

bool ValidName(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string_view::npos;
}

std::string Getenv(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  std::wstring buf(n, L'\0');
  n = ::GetEnvironmentVariableW(name, buf.data(), n);
  buf.resize(n);
  return Narrow(buf);
}

// "NAME=value"; an empty value removes the variable.
Status Put(std::string_view op, std::string_view name, std::string_view value) {
  std::wstring entry = Widen(name) + L"=" + Widen(value);
  if (::_wputenv(entry.c_str()) != 0) return Error(std::string(op) + ": invalid argument");
  return {};
}

}  // namespace

Status Setenv(std::string_view name, std::string_view value) {
  if (!ValidName(name) || value.find('\0') != std::string_view::npos) return Error("setenv: invalid argument");
  if (value.empty()) {
    // The C library removes a variable given an empty value; the process environment can
    // hold an empty one.
    BASE_TRY(Put("setenv", name, ""));
    if (!::SetEnvironmentVariableW(Widen(name).c_str(), L"")) return Error("setenv: " + ErrorText(::GetLastError()));
    return {};
  }
  return Put("setenv", name, value);
}

Status Unsetenv(std::string_view name) {
  if (!ValidName(name)) return Error("unsetenv: invalid argument");
  return Put("unsetenv", name, "");
}

Result<std::string> UserCacheDir() {
  std::string dir = Getenv(L"LocalAppData");
  if (dir.empty()) return Error("%LocalAppData% is not defined");
  return dir;
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\Temp";
  std::wstring_view dir(buf, n);
  // "C:\Temp\" → "C:\Temp", but "C:\" stays a root.
  if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.remove_suffix(1);
  return Narrow(dir);
}

}  // namespace base::os
