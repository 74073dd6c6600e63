// System libraries by full path, COM references and streams, UTF-16 strings, DPI and registry.
#include "kivo/internal/windows/win32_windows.h"


#include <map>
#include <mutex>
#include <vector>

#include "kivo/internal/windows/transfer_formats.h"

namespace kivo::windows {

const std::wstring& systemDirectory() {
  static const std::wstring dir = [] {
    wchar_t buf[260];
    UINT n = GetSystemDirectoryW(buf, 260);
    // On success `n` is the length without the terminator. If the buffer is too small it is the
    // size needed instead, so from 260 on `buf` holds no usable path.
    if (n == 0 || n >= 260) return std::wstring(L"C:\\Windows\\System32");
    return std::wstring(buf, n);
  }();
  return dir;
}

FARPROC systemProc(const wchar_t* dll, const char* name) {
  static std::mutex mu;
  // Failed loads are stored too, as null, so a missing library is looked for only once. Nothing
  // here frees a module, so procedures handed out stay callable.
  static std::map<std::wstring, HMODULE> loaded;
  HMODULE module = nullptr;
  {
    // Held during the load so that two threads cannot load the same library twice; the lookup of
    // the procedure needs only the local handle and runs outside the lock.
    std::lock_guard<std::mutex> lock(mu);
    auto it = loaded.find(dll);
    if (it != loaded.end()) {
      module = it->second;
    } else {
      if (_wcsicmp(dll, L"kernel32.dll") == 0) {
        module = GetModuleHandleW(L"kernel32.dll");
      } else {
        std::wstring path = systemDirectory() + L"\\" + dll;
        // This flag requires an absolute path and makes the library's own dependencies be searched
        // for in its directory first.
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      }
      loaded.emplace(dll, module);
    }
  }
  if (module == nullptr) return nullptr;
  return GetProcAddress(module, name);
}

uint32_t windowsBuild() {
  static const uint32_t build = [] {
    struct versionInfo {
      ULONG size, major, minor, build, platform;
      WCHAR servicePack[128];
    };
    using RtlGetVersionFn = LONG(WINAPI*)(versionInfo*);
    // RtlGetVersion gives the real version even when the program's manifest does not declare
    // support for it, unlike GetVersionEx.
    auto rtlGetVersion = bindProc<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
    if (!rtlGetVersion) return uint32_t{0};
    versionInfo v{};
    // The call expects the structure's size to be filled in beforehand.
    v.size = sizeof v;
    if (rtlGetVersion(&v) != 0) return uint32_t{0};
    // Both extremes keep a plain comparison right: `build >= 22000` is false on every older system
    // and true on a later major version.
    if (v.major < 10) return uint32_t{0};
    if (v.major > 10) return ~uint32_t{0};
    return static_cast<uint32_t>(v.build);
  }();
  return build;
}

void* queryInterface(void* object, const GUID& iid) {
  if (object == nullptr) return nullptr;
  void* out = nullptr;
  HRESULT hr = hresultOf(comCall(object, 0, &sysGUID(iid), &out));
  if (FAILED(hr)) return nullptr;
  return out;
}

std::string readStream(IStream* stream) {
  std::string out;
  std::vector<char> buf(65536);
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buf.data(), static_cast<ULONG>(buf.size()), &got);
    // Bytes read before a failure are still returned, so the caller cannot tell a broken stream
    // from a short one.
    if (FAILED(hr)) break;
    // Appended before the end is tested, because S_FALSE can arrive together with the last bytes.
    out.append(buf.data(), got);
    if (got == 0 || hr == S_FALSE) break;
  }
  return out;
}

IStream* memStream(std::string_view bytes) {
  using Fn = IStream*(WINAPI*)(const BYTE*, UINT);
  static const Fn create = bindProc<Fn>(L"shlwapi.dll", "SHCreateMemStream");
  if (!create) return nullptr;
  std::string copy(bytes);
  // SHCreateMemStream copies the data, so `copy` may go away on return.
  return create(copy.empty() ? nullptr : reinterpret_cast<const BYTE*>(copy.data()),
                static_cast<UINT>(copy.size()));
}

std::wstring u16(std::string_view text) {
  std::u16string units = utf16Units(text);
  // wchar_t has 16 bits on Windows, so the units carry over one to one.
  return std::wstring(units.begin(), units.end());
}

std::string wstr(const wchar_t* p) {
  if (p == nullptr) return {};
  return utf16Text(std::u16string_view(reinterpret_cast<const char16_t*>(p), wcslen(p)));
}

std::string takeWstr(wchar_t* p) {
  // Takes over the buffer: the text is converted before the memory is freed, and `p` must not be
  // used afterwards.
  std::string s = wstr(p);
  if (p != nullptr) CoTaskMemFree(p);
  return s;
}

UINT dpiOf(HWND hwnd) {
  using ForWindow = UINT(WINAPI*)(HWND);
  using ForSystem = UINT(WINAPI*)();
  static const ForWindow forWindow = bindProc<ForWindow>(L"user32.dll", "GetDpiForWindow");
  static const ForSystem forSystem = bindProc<ForSystem>(L"user32.dll", "GetDpiForSystem");
  if (hwnd != nullptr && forWindow) {
    // A result of 0 means the handle was not valid, and the system DPI is tried next.
    if (UINT d = forWindow(hwnd); d != 0) return d;
  }
  if (forSystem) {
    if (UINT d = forSystem(); d != 0) return d;
  }
  return 96;
}

HRESULT dwmSetWindowAttribute(HWND hwnd, DWORD attribute, DWORD value) {
  using Fn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static const auto fn = bindProc<Fn>(L"dwmapi.dll", "DwmSetWindowAttribute");
  if (!fn) return E_NOTIMPL;
  return fn(hwnd, attribute, &value, sizeof value);
}

HRESULT dwmExtendFrame(HWND hwnd, int left, int right, int top, int bottom) {
  // The order is that of the system's MARGINS, both sides first and then top and bottom; the
  // parameters follow it.
  struct margins {
    int left, right, top, bottom;
  };
  using Fn = HRESULT(WINAPI*)(HWND, const margins*);
  static const auto fn = bindProc<Fn>(L"dwmapi.dll", "DwmExtendFrameIntoClientArea");
  if (!fn) return E_NOTIMPL;
  margins m{left, right, top, bottom};
  return fn(hwnd, &m);
}

bool dwmComposes() {
  using Fn = HRESULT(WINAPI*)(BOOL*);
  static const auto fn = bindProc<Fn>(L"dwmapi.dll", "DwmIsCompositionEnabled");
  BOOL on = FALSE;
  return fn && SUCCEEDED(fn(&on)) && on;
}

std::optional<uint32_t> regDWORD(HKEY root, const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  // `size` limits the read to four bytes: a longer value fails and gives no number, while a
  // shorter one leaves the zeroed upper bytes as they are.
  DWORD value = 0, size = 4;
  LSTATUS st = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS) return std::nullopt;
  return value;
}

}  // namespace kivo::windows
