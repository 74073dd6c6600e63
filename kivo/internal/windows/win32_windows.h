// The Windows side of the layer's helpers: the system headers every Windows file of the
// package includes, system procedures bound by name from libraries loaded by full path, calls
// of COM methods by their slot, references, streams, UTF-16 strings, the DPI of a window and
// registry numbers. Windows builds only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <objidl.h>
#include <shellapi.h>
// The dialog library's narrow-or-wide macro would rename the text client's ReplaceText in
// every file that includes this one.
#undef ReplaceText

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "kivo/internal/windows/com.h"

namespace kivo::windows {

static_assert(sizeof(GUID) == sizeof(::GUID), "our GUID has the system's layout");

// Our identifier as the system's.
inline const ::GUID& sysGUID(const GUID& g) { return *reinterpret_cast<const ::GUID*>(&g); }

// ---- System libraries ----

// The system directory ("C:\Windows\System32" when it cannot be read); every library the layer
// loads itself is named by its full path there, so no copy beside the program is picked up.
const std::wstring& systemDirectory();

// The procedure `name` of system library `dll` (loaded by full path on first use and kept), or
// null when the library or the procedure is missing. Kernel32's come from the loaded module.
FARPROC systemProc(const wchar_t* dll, const char* name);

// systemProc as a typed pointer: `F` is the procedure's function-pointer type.
template <class F>
F bindProc(const wchar_t* dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(systemProc(dll, name)));
}

// The Windows build number: 0 before Windows 10, the build on Windows 10 and 11, all ones on
// a later major version. Read once.
uint32_t windowsBuild();

// ---- COM ----

// Method `slot` of `object` (IUnknown's three first) with `object` and then `args`; the raw
// return value, whose low 32 bits are the HRESULT of HRESULT methods.
template <class... Args>
uintptr_t comCall(void* object, size_t slot, Args... args) {
  static_assert(sizeof...(Args) <= 15, "at most 15 arguments");
  using Method = uintptr_t(STDMETHODCALLTYPE*)(void*, Args...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Method>(table[slot])(object, args...);
}

// The HRESULT of a raw comCall result.
inline HRESULT hresultOf(uintptr_t raw) { return static_cast<HRESULT>(static_cast<uint32_t>(raw)); }

// Release (slot 2) of a non-null object.
inline void release(void* object) {
  if (object != nullptr) comCall(object, 2);
}

// QueryInterface (slot 0): the new reference, or null for a null object or a failure.
void* queryInterface(void* object, const GUID& iid);

// An IStream read to its end in 64 KiB reads.
std::string readStream(IStream* stream);
// A memory stream over a copy of the bytes (no data for an empty input); null on failure.
IStream* memStream(std::string_view bytes);

// A resource id of the system headers (IDC_ARROW, …), which are narrow without UNICODE, as the
// wide form the W functions take; both are the same small integer.
inline LPCWSTR wideResource(LPCSTR id) { return reinterpret_cast<LPCWSTR>(id); }

// The pointer as a native word for system calls.
inline uintptr_t native(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// ---- Strings ----

// UTF-8 as NUL-terminated UTF-16 (NUL characters dropped); c_str() is the terminated form.
std::wstring u16(std::string_view text);
// NUL-terminated UTF-16 as UTF-8; null gives the empty text.
std::string wstr(const wchar_t* p);
// wstr, then CoTaskMemFree of a non-null pointer.
std::string takeWstr(wchar_t* p);

// ---- Windows ----

// GetDpiForWindow of a non-zero handle when it exists and answers, else GetDpiForSystem when
// it exists and answers, else 96.
UINT dpiOf(HWND hwnd);

// DwmSetWindowAttribute with a 32-bit value, and DwmExtendFrameIntoClientArea; E_NOTIMPL
// without dwmapi.
HRESULT dwmSetWindowAttribute(HWND hwnd, DWORD attribute, DWORD value);
HRESULT dwmExtendFrame(HWND hwnd, int left, int right, int top, int bottom);
// Whether the desktop window manager composes the screen (always, from Windows 8 on). Without
// it (Wine) the system paints the sizing borders of a window itself.
bool dwmComposes();

// One registry number under `root` (read access, default view), the value's type ignored.
std::optional<uint32_t> regDWORD(HKEY root, const wchar_t* path, const wchar_t* name);

}  // namespace kivo::windows
