/*
 * Helpers for error texts, UTF-16 conversion and DPI lookup; topLevelDPI resolves the root window
 * and leaves the fallbacks to windowDPI.
 */
#include "kivo/internal/windows/ole_util_windows.h"

#include <fmt/format.h>

#include "kivo/internal/windows/transfer_formats.h"

namespace kivo::windows::ole {

base::Error hresultError(std::string_view operation, HRESULT hr) {
  // The unsigned cast avoids a minus sign, and the width of 10 counts the 0x: E_FAIL prints as
  // 0x80004005.
  return base::Error(
      fmt::format("kivo: {} failed (HRESULT {:#010x})", operation, static_cast<uint32_t>(hr)));
}

std::wstring wide(std::string_view text) {
  const std::u16string units = utf16Units(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* units, size_t n) {
  if (!units) return "";
  // The bound is tested before each read, so a full buffer without a NUL is not overrun.
  size_t len = 0;
  while (len < n && units[len] != 0) len++;
  return utf16Text(std::u16string_view(reinterpret_cast<const char16_t*>(units), len));
}

UINT windowDPI(HWND hwnd) {
  using ForWindow = UINT(WINAPI*)(HWND);
  using ForSystem = UINT(WINAPI*)();
  // Looked up once at run time, since older Windows versions lack these exports and a static
  // import would stop the program loading there.
  static const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  static const auto forWindow =
      reinterpret_cast<ForWindow>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
  static const auto forSystem =
      reinterpret_cast<ForSystem>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
  if (hwnd && forWindow) {
    // A result of 0 means an invalid window and falls through to the system DPI.
    if (UINT dpi = forWindow(hwnd)) return dpi;
  }
  if (forSystem) {
    if (UINT dpi = forSystem()) return dpi;
  }
  return 96;
}

UINT topLevelDPI(HWND hwnd) {
  HWND root = hwnd ? GetAncestor(hwnd, GA_ROOT) : nullptr;
  return windowDPI(root ? root : hwnd);
}

}  // namespace kivo::windows::ole
