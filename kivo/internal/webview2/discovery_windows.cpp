// Registry reads for runtime discovery. The three registry procedures are bound once, from
// the system directory's advapi32.dll, when first needed.
#include <windows.h>

#include <vector>

#include "kivo/internal/webview2/discovery.h"
#include "kivo/internal/webview2/com.h"

namespace kivo::webview2 {

namespace {

using openKeyFunc = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
using queryValueFunc = LONG(WINAPI*)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
using closeKeyFunc = LONG(WINAPI*)(HKEY);

// All three stay null when the library can't be loaded, and regString checks each before use.
struct registryProcs {
  openKeyFunc open = nullptr;
  queryValueFunc query = nullptr;
  closeKeyFunc close = nullptr;
};

// The static is initialized once, even with several threads calling, and a failed load is
// remembered rather than tried again.
const registryProcs& procs() {
  static const registryProcs p = [] {
    registryProcs r;
    HMODULE lib = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (lib == nullptr) return r;
    r.open = reinterpret_cast<openKeyFunc>(reinterpret_cast<void*>(GetProcAddress(lib, "RegOpenKeyExW")));
    r.query = reinterpret_cast<queryValueFunc>(reinterpret_cast<void*>(GetProcAddress(lib, "RegQueryValueExW")));
    r.close = reinterpret_cast<closeKeyFunc>(reinterpret_cast<void*>(GetProcAddress(lib, "RegCloseKey")));
    return r;
  }();
  return p;
}

// The 32-bit registry view, where the updater records its products, for reading only.
constexpr REGSAM kAccess = KEY_QUERY_VALUE | KEY_WOW64_32KEY;  // 0x201

}  // namespace

// Every failure gives "", so a caller can't tell a missing value from an empty one.
std::string regString(bool localMachine, std::string_view key, std::string_view value) {
  const registryProcs& p = procs();
  if (!p.open || !p.query || !p.close) return "";
  // The API reads up to the first NUL, so a name with one inside would be cut short and open a
  // different key.
  if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) return "";
  std::u16string k = toUTF16(key), v = toUTF16(value);
  auto wk = reinterpret_cast<LPCWSTR>(k.c_str());
  auto wv = reinterpret_cast<LPCWSTR>(v.c_str());
  HKEY h = nullptr;
  if (p.open(localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, wk, 0, kAccess, &h) != ERROR_SUCCESS) {
    return "";
  }
  // Closes the key on each return from here on.
  struct closer {
    const registryProcs& p;
    HKEY h;
    ~closer() { p.close(h); }
  } c{p, h};
  // The first query asks only for the size, in bytes.
  DWORD size = 0;
  if (p.query(h, wv, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) return "";
  // One unit more than the data needs: 10 bytes give 6 units. Stored strings may lack their
  // terminator, and the spare zero supplies it.
  std::vector<char16_t> buf(size / 2 + 1, 0);
  DWORD got = size;
  // A value that has grown since the first query no longer fits, and the call fails instead of
  // writing past `size`.
  if (p.query(h, wv, nullptr, nullptr, reinterpret_cast<LPBYTE>(buf.data()), &got) != ERROR_SUCCESS) {
    return "";
  }
  buf.back() = 0;
  return fromUTF16(buf.data());
}

}  // namespace kivo::webview2
