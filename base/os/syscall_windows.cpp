/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into the program's errors.
 * PathError and LinkError join the operation and its paths with the message from ErrorText, then
 * attach the identity that ErrorKind finds, so callers can test the kind without reading the text.
 */
#include "base/os/syscall_windows.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fmt/format.h>

#include "base/os/files.h"

namespace base::os {

// The first call only measures, the second fills. "é" is two bytes in UTF-8 but one UTF-16 unit,
// so the size cannot be taken from the input. Empty input returns early because the API treats a
// length of 0 as an error.
std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string ErrorText(unsigned long code) {
  wchar_t buf[512];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 512, nullptr);
  if (n == 0) {
    // US English may not be installed; language 0 lets the system pick one it has.
    n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                         512, nullptr);
  }
  if (n == 0) return fmt::format("winapi error #{}", code);
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r')) --n;
  return Narrow(std::wstring_view(buf, n));
}

// The result points at a shared error object that the caller must not free.
const Error* ErrorKind(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return &ErrNotExist;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
      return &ErrExist;
    case ERROR_ACCESS_DENIED:
      return &ErrPermission;
    case ERROR_SHARING_VIOLATION:
      return &ErrInUse;
    default:
      return nullptr;
  }
}

Error PathError(std::string_view op, std::string_view path, unsigned long code) {
  std::string text = fmt::format("{} {}: {}", op, path, ErrorText(code));
  // Codes without a kind still give an error with the full text, just no identity to test for.
  if (const Error* kind = ErrorKind(code)) return Error::Wrapping(std::move(text), *kind);
  return Error(std::move(text));
}

Error LinkError(std::string_view op, std::string_view old_path, std::string_view new_path, unsigned long code) {
  std::string text = fmt::format("{} {} {}: {}", op, old_path, new_path, ErrorText(code));
  if (const Error* kind = ErrorKind(code)) return Error::Wrapping(std::move(text), *kind);
  return Error(std::move(text));
}

}  // namespace base::os
