/*
 * Wraps the Win32 calls for registered clipboard formats, dropped files and global memory, with
 * UTF-8 strings on the caller's side. Names are converted to UTF-16 on the way in and back on the
 * way out, and oleFormat passes the name it reads to the portable table in transferFormatName.
 * Memory from dataGlobal belongs to the caller, while globalBytes only copies and frees nothing.
 */
#include "kivo/internal/windows/transfer_formats_windows.h"

#include <cstring>

#include "kivo/internal/windows/transfer_formats.h"

namespace kivo::windows {
namespace {

constexpr SIZE_T kMaxGlobalBytes = SIZE_T{64} << 20;

std::wstring wide(std::string_view text) {
  const std::u16string units = utf16Units(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* units, size_t n) {
  // wchar_t is 16 bits wide on Windows, so the units can be viewed as char16_t unchanged.
  return utf16Text(std::u16string_view(reinterpret_cast<const char16_t*>(units), n));
}

}  // namespace

uint16_t htmlFormatID() {
  static const uint16_t id = registerClipboardFormat(kHTMLFormatName);
  return id;
}

uint16_t pngFormatID() {
  static const uint16_t id = registerClipboardFormat(kPNGFormatName);
  return id;
}

uint16_t registerClipboardFormat(std::string_view name) {
  return static_cast<uint16_t>(RegisterClipboardFormatW(wide(name).c_str()));
}

std::string oleRegisteredFormatName(uint16_t id) {
  wchar_t buf[256];
  const int n = GetClipboardFormatNameW(id, buf, 256);
  if (n <= 0) return "";
  return narrow(buf, static_cast<size_t>(n));
}

std::string oleFormat(uint16_t id) { return transferFormatName(id, oleRegisteredFormatName(id)); }

std::vector<std::string> droppedHDropPaths(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; i++) {
    // Without a buffer the call returns the length less the terminator: 8 for C:\a.txt, so 9 units
    // are allocated.
    const UINT n = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
    const UINT got = DragQueryFileW(drop, i, buf.data(), n + 1);
    std::string path = narrow(buf.data(), got < n ? got : n);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

HGLOBAL dataGlobal(std::string_view bytes) {
  // A movable block of size zero would be allocated as discarded and could not be locked, hence
  // the minimum of one byte.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.empty() ? 1 : bytes.size());
  if (!memory) return nullptr;
  void* p = GlobalLock(memory);
  if (!p) {
    GlobalFree(memory);
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(memory);
  return memory;
}

base::Result<std::string> globalBytes(HGLOBAL memory, const base::Error& tooLarge,
                                      const base::Error& lockFailed) {
  const SIZE_T size = GlobalSize(memory);
  if (size > kMaxGlobalBytes) return tooLarge;
  const void* p = GlobalLock(memory);
  if (!p) return lockFailed;
  std::string bytes(static_cast<const char*>(p), size);
  GlobalUnlock(memory);
  return bytes;
}

}  // namespace kivo::windows
