// The Windows start of the browser environment, the task memory of the options object's
// strings, and the temporary folder.
#include <windows.h>
#include <objbase.h>

#include <cstring>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/os/syscall_windows.h"
#include "kivo/internal/webview2/callback.h"
#include "kivo/internal/webview2/discovery.h"
#include "kivo/internal/webview2/environment_windows.h"

namespace kivo::webview2 {

// COM's task allocator is required because the receiver of an out string frees it with
// CoTaskMemFree.
char16_t* coTaskString(std::u16string_view units) {
  if (units.empty()) return nullptr;
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc(units.size() * sizeof(char16_t)));
  if (p == nullptr) return nullptr;
  std::memcpy(p, units.data(), units.size() * sizeof(char16_t));
  return p;
}

void coTaskFree(void* p) { CoTaskMemFree(p); }

std::string tempFolder() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, in which
  // case `buf` holds no usable path.
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  // The system's path ends in a backslash, which the loop strips. It stops at three characters so
  // that a root such as "C:\" keeps its own.
  std::string dir = base::os::Narrow(std::wstring_view(buf, n));
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

namespace {

// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler.
const Guid kEnvironmentCompletedIID = guidOf("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");

// CreateCoreWebView2EnvironmentWithOptions(browser folder, user-data folder, options, handler).
using loaderFunc = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, void*, void*);
// The runtime client library's entry point: (1, runtime from the override variable, user-data
// folder, options, handler).
using internalFunc = HRESULT(STDAPICALLTYPE*)(BOOL, int32_t, PCWSTR, void*, void*);

void addRef(uintptr_t unknown) { reinterpret_cast<IUnknown*>(unknown)->AddRef(); }

}  // namespace

// Looks for the loader only beside the executable, by full path. Each failure gives null, which
// sends createEnvironmentWith to the installed runtime instead. The library stays loaded because
// the returned address points into it.
void* loaderProc() {
  auto exe = base::os::Executable();
  if (!exe.Ok() || exe->empty()) return nullptr;
  std::string path = base::filepath::Join({base::filepath::Dir(*exe), "WebView2Loader.dll"});
  if (!base::os::Stat(path).Ok()) return nullptr;
  HMODULE lib = LoadLibraryExW(base::os::Widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (lib == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(lib, "CreateCoreWebView2EnvironmentWithOptions"));
}

std::optional<base::Error> createEnvironmentWith(const std::string& folder, const std::string& language,
                                                 EnvDone done) {
  CallbackFunc completed = [done](uintptr_t code, uintptr_t created) -> int32_t {
    // For example, 0x80004005 is positive as a 64-bit word and becomes negative, a failure, only
    // once cut to 32 bits.
    auto hr = static_cast<int32_t>(static_cast<uint32_t>(code));  // only the low half is the HRESULT
    // A success code without an environment is also reported as an error, since an environment of
    // 0 with no error would never count as settled.
    if (hr < 0 || created == 0) {
      done(0, hresultError("creating the WebView2 environment", hr));
      return kS_OK;
    }
    // The handler's argument is only borrowed for the call, so this adds the one reference that
    // the receiver of `done` owns.
    addRef(created);
    done(created, std::nullopt);
    return kS_OK;
  };
  std::wstring userData = base::os::Widen(folder);
  envOptions* options = language.empty() ? nullptr : newEnvOptions(language);
  // Drops the creator's reference on every way out. A runtime that needs the options for longer
  // holds its own reference.
  struct optionsReleaser {
    envOptions* o;
    ~optionsReleaser() {
      if (o) envOptionsRef(reinterpret_cast<uintptr_t>(o), -1);
    }
  } releaser{options};

  std::optional<base::Error> err;
  // `err` carries synchronous failures back to the caller, while `completed` reports the later
  // outcome through `done`.
  withCallback(kEnvironmentCompletedIID, std::move(completed), [&](callback* handler) -> int32_t {
    if (void* proc = loaderProc()) {
      // The loader does its own discovery, the override variable included.
      HRESULT hr = reinterpret_cast<loaderFunc>(proc)(nullptr, userData.c_str(), options, handler);
      if (hr < 0) err = hresultError("CreateCoreWebView2EnvironmentWithOptions", hr);
      return hr;
    }
    auto runtime = Find();
    if (!runtime.Ok()) {
      err = base::Error::Wrapping("kivo: " + runtime.Err().Text(), runtime.Err());
      return kE_FAIL;
    }
    std::string dll = ClientDLL(runtime->Folder);
    HMODULE lib = LoadLibraryExW(base::os::Widen(dll).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    void* entry = lib ? reinterpret_cast<void*>(GetProcAddress(lib, "CreateWebViewEnvironmentWithOptionsInternal")) : nullptr;
    // A library that did not load and a missing entry point both end here, and GetLastError is
    // read first, before later calls can overwrite it.
    if (entry == nullptr) {
      base::Error cause(base::os::ErrorText(GetLastError()));
      err = base::Error::Wrapping(
          "kivo: unsupported WebView2 Runtime at " + dll + ": " + cause.Text(), cause);
      return kE_FAIL;
    }
    HRESULT hr = reinterpret_cast<internalFunc>(entry)(TRUE, runtime->FromOverride ? 1 : 0,
                                                        userData.c_str(), options, handler);
    if (hr < 0) err = hresultError("creating the WebView2 environment", hr);
    return hr;
  });
  return err;
}

}  // namespace kivo::webview2
