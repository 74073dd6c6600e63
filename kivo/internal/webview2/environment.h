// The one browser environment of the process: its user-data folder and language, the lazy
// start with its waiters, the retry without a language the runtime rejected, and the
// environment-options COM object the runtime reads while starting. The start itself (loader
// library or runtime client library) is in environment_windows.cpp; everything here builds
// and is tested everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kivo/internal/webview2/com.h"

namespace kivo::webview2 {

// ---- Folder and language ----

// The application name made safe as a folder name: control characters and <>:"/\|?* become
// "_"; an empty name is "Kivo".
std::string appFolderName(std::string_view name);
// <base>/<app folder>/WebView2, the base being localAppData, or tempDir when that is empty.
std::string userDataFolder(std::string_view appName, std::string_view localAppData,
                           std::string_view tempDir);
// The language tag the browser understands for a BCP 47 tag: Chinese by region or script
// (zh-HK, zh-MO, zh-TW, else zh-CN); every other tag unchanged.
std::string chromiumLanguage(std::string_view tag);

// ---- Starting ----

// The completion of an environment start: the environment (one reference for the receiver)
// or the error.
using EnvDone = std::function<void(uintptr_t env, std::optional<base::Error> err)>;
// One start attempt with the given language (may be empty); its error is that of the
// synchronous start, and `done` is called later only when it returned none.
using EnvAttempt = std::function<std::optional<base::Error>(
    const std::string& folder, const std::string& language, EnvDone done)>;

// A start with the language, retried once without it when the runtime refuses it, either at
// once or in its completion.
std::optional<base::Error> createEnvironment(const EnvAttempt& attempt, const std::string& folder,
                                             const std::string& language, EnvDone done);

// The environment state the backend keeps for the process.
struct environment {
  uintptr_t env = 0;                // the environment, 0 until created
  std::optional<base::Error> envErr;  // why creating it failed
  bool envStarted = false;
  std::vector<std::function<void()>> envWaiters;  // web-view creations waiting for it to settle

  // Starts the environment once for the application `name` with the first of `languages`.
  // A synchronous failure leaves it unstarted so the next web-page window tries again.
  std::optional<base::Error> startEnvironment(std::string_view name,
                                              const std::vector<std::string>& languages,
                                              const EnvAttempt& attempt);
  // Runs `fn` now when the environment has settled, else when it does.
  void whenSettled(std::function<void()> fn);
  bool settled() const { return env != 0 || envErr.has_value(); }
};

// The system's temporary folder.
std::string tempFolder();

// ---- The environment-options object ----

struct envOptions;

// The published ICoreWebView2EnvironmentOptions method order; every "get" writes through its
// out pointer and answers E_POINTER for a null one.
struct envOptionsMethods {
  int32_t (*QueryInterface)(envOptions* self, const Guid* iid, void** out);
  uint32_t (*AddRef)(envOptions* self);
  uint32_t (*Release)(envOptions* self);
  int32_t (*get_AdditionalBrowserArguments)(envOptions* self, char16_t** out);
  int32_t (*put_AdditionalBrowserArguments)(envOptions* self, const char16_t* value);
  int32_t (*get_Language)(envOptions* self, char16_t** out);
  int32_t (*put_Language)(envOptions* self, const char16_t* value);
  int32_t (*get_TargetCompatibleBrowserVersion)(envOptions* self, char16_t** out);
  int32_t (*put_TargetCompatibleBrowserVersion)(envOptions* self, const char16_t* value);
  int32_t (*get_AllowSingleSignOnUsingOSPrimaryAccount)(envOptions* self, int32_t* out);
  int32_t (*put_AllowSingleSignOnUsingOSPrimaryAccount)(envOptions* self, int32_t value);
};

struct envOptions {
  const envOptionsMethods* vtbl;  // first word: what COM sees
  int32_t refs = 1;
  std::u16string language;  // with its terminating NUL; empty when none
};

extern const Guid IID_IUnknown_;
extern const Guid IID_ICoreWebView2EnvironmentOptions_;

// A new options object with one reference, registered.
envOptions* newEnvOptions(std::string_view language);
// The registered object at `address`, or none.
envOptions* envOptionsOf(uintptr_t address);
// Adds delta (+1 or -1) to the count; 0 when the address is not registered or the count
// reached 0 (the object is then removed and freed).
uint32_t envOptionsRef(uintptr_t address, int delta);

// A copy of the units (terminating NUL included by the caller) in task memory that the
// runtime frees, 2 bytes a unit, or null for an
// empty list or a failed allocation.
char16_t* coTaskString(std::u16string_view units);
// Frees task memory (what the runtime does with the strings it gets).
void coTaskFree(void* p);

}  // namespace kivo::webview2
