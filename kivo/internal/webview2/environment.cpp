/*
 * Starts the browser environment at most once at a time and hands the outcome to the callbacks
 * waiting for it. startEnvironment works out the folder, takes the first language and goes through
 * createEnvironment, whose completion stores the environment or the error and then runs the queue
 * that whenSettled filled. The rest is a COM object built by hand to carry the language: its table
 * functions reach the count and the text through a registry keyed by address and guarded by a
 * mutex. The start state has no lock of its own.
 */
#include "kivo/internal/webview2/environment.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "base/filepath.h"
#include "base/log.h"
#include "base/os/files.h"
#include "base/strings.h"

namespace kivo::webview2 {

// ---- Folder and language ----

std::string appFolderName(std::string_view name) {
  if (name.empty()) return "Kivo";
  std::string out(name);
  for (char& c : out) {
    // Without the cast, bytes of 0x80 and up in a UTF-8 name could be negative chars and pass for
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      c = '_';
    }
  }
  return out;
}

std::string userDataFolder(std::string_view appName, std::string_view localAppData,
                           std::string_view tempDir) {
  std::string_view root = localAppData.empty() ? tempDir : localAppData;
  return base::filepath::Join({root, appFolderName(appName), "WebView2"});
}

std::string chromiumLanguage(std::string_view tag) {
  auto parts = base::strings::Split(tag, "-");
  if (parts.empty() || !base::strings::EqualFoldASCII(parts[0], "zh")) return std::string(tag);
  // Regions are searched before scripts, so "zh-Hant-HK" gives "zh-HK" although Hant alone would
  // give "zh-TW". Index 0 is the language itself.
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string up = parts[i].empty() ? std::string() : std::string(parts[i]);
    for (char& c : up) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (up == "HK" || up == "MO") return "zh-" + up;
    if (up == "TW") return "zh-TW";
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    if (base::strings::EqualFoldASCII(parts[i], "Hant")) return "zh-TW";
  }
  return "zh-CN";
}

// ---- Starting ----

std::optional<base::Error> createEnvironment(const EnvAttempt& attempt, const std::string& folder,
                                             const std::string& language, EnvDone done) {
  EnvDone wrapped = done;
  if (!language.empty()) {
    // A language the runtime turns down in its completion costs one more start without it.
    wrapped = [attempt, folder, done](uintptr_t env, std::optional<base::Error> err) {
      if (!err) {
        done(env, std::nullopt);
        return;
      }
      base::Logf("{}; creating it again without its language", err->Text());
      // The retry gets the bare `done`, so a second refusal is final. A synchronous error has no
      // caller left to return to here, so it is delivered through `done`.
      if (auto again = attempt(folder, "", done)) done(0, again);
    };
  }
  auto err = attempt(folder, language, wrapped);
  // A failed synchronous start never calls its completion, so this retry cannot run alongside the
  // one in `wrapped`.
  if (err && !language.empty()) return attempt(folder, "", done);
  return err;
}

std::optional<base::Error> environment::startEnvironment(std::string_view name,
                                                         const std::vector<std::string>& languages,
                                                         const EnvAttempt& attempt) {
  // This stays true after a failed completion as well: the stored error is then final, and only a
  // synchronous failure allows another start.
  if (envStarted) return std::nullopt;
  const char* local = std::getenv("LOCALAPPDATA");
  std::string folder = userDataFolder(name, local ? local : "", tempFolder());
  (void)base::os::MkdirAll(folder, 0755);  // the runtime reports a folder it cannot use
  std::string language = languages.empty() ? "" : languages.front();
  // The completion captures `this`, so the environment must stay at its address until the start
  // completes.
  auto err = createEnvironment(attempt, folder, language,
                               [this](uintptr_t created, std::optional<base::Error> failed) {
                                 env = created;
                                 envErr = std::move(failed);
                                 if (envErr) base::Log(envErr->Text());
                                 // The result is stored before the waiters run, so a waiter that
                                 // calls whenSettled again runs its function at once. Moving the
                                 // list out keeps the loop off the member.
                                 auto waiters = std::move(envWaiters);
                                 envWaiters.clear();
                                 for (auto& w : waiters) w();
                               });
  if (!err) envStarted = true;
  return err;
}

void environment::whenSettled(std::function<void()> fn) {
  if (settled()) {
    fn();
    return;
  }
  envWaiters.push_back(std::move(fn));
}

// ---- The environment-options object ----

const Guid IID_IUnknown_ = guidOf("00000000-0000-0000-C000-000000000046");
const Guid IID_ICoreWebView2EnvironmentOptions_ = guidOf("2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5");

namespace {

// The runtime holds only raw addresses and may count references from its own threads.
struct optionsRegistry {
  std::mutex mu;
  std::map<uintptr_t, std::unique_ptr<envOptions>> live;
};

optionsRegistry& envOptionsRegistry() {
  // Allocated once and never destroyed, so a reference released late in process exit still finds
  // the mutex and the map.
  static optionsRegistry* r = new optionsRegistry;
  return *r;
}

uintptr_t addressOf(envOptions* self) { return reinterpret_cast<uintptr_t>(self); }

const char16_t kTargetVersion[] = u"86.0.616.0";

int32_t optQueryInterface(envOptions* self, const Guid* iid, void** out) {
  if (out == nullptr) return kE_POINTER;
  // The reference is taken as part of the test: an object no longer registered yields 0 and ends
  // in kE_NOINTERFACE, with `out` set to null.
  if (iid != nullptr && (*iid == IID_IUnknown_ || *iid == IID_ICoreWebView2EnvironmentOptions_) &&
      envOptionsRef(addressOf(self), +1) != 0) {
    *out = self;
    return kS_OK;
  }
  *out = nullptr;
  return kE_NOINTERFACE;
}
uint32_t optAddRef(envOptions* self) { return envOptionsRef(addressOf(self), +1); }
uint32_t optRelease(envOptions* self) { return envOptionsRef(addressOf(self), -1); }
int32_t optNullString(envOptions*, char16_t** out) {
  if (out == nullptr) return kE_POINTER;
  *out = nullptr;
  return kS_OK;
}
int32_t optIgnoreString(envOptions*, const char16_t*) { return kS_OK; }
int32_t optGetLanguage(envOptions* self, char16_t** out) {
  if (out == nullptr) return kE_POINTER;
  std::u16string language;
  {
    // The text is copied under the lock and the task memory allocated after it. An unregistered
    // object leaves the copy empty, which coTaskString turns into null.
    auto& r = envOptionsRegistry();
    std::lock_guard lock(r.mu);
    auto it = r.live.find(addressOf(self));
    if (it != r.live.end()) language = it->second->language;
  }
  *out = coTaskString(language);
  return kS_OK;
}
int32_t optGetTargetVersion(envOptions*, char16_t** out) {
  // std::size of the array counts the terminating NUL, which coTaskString expects among the units.
  if (out == nullptr) return kE_POINTER;
  *out = coTaskString(std::u16string_view(kTargetVersion, std::size(kTargetVersion)));
  return kS_OK;
}
int32_t optGetSingleSignOn(envOptions*, int32_t* out) {
  if (out == nullptr) return kE_POINTER;
  *out = 0;
  return kS_OK;
}
int32_t optIgnoreBool(envOptions*, int32_t) { return kS_OK; }

// The entries must keep the order of envOptionsMethods, since COM calls them by position. Setters
// with the same signature share one function that accepts the value and drops it.
const envOptionsMethods* optionsTable() {
  static const envOptionsMethods table = {
      optQueryInterface, optAddRef,       optRelease,          optNullString,
      optIgnoreString,   optGetLanguage,  optIgnoreString,     optGetTargetVersion,
      optIgnoreString,   optGetSingleSignOn, optIgnoreBool,
  };
  return &table;
}

}  // namespace

envOptions* newEnvOptions(std::string_view language) {
  auto o = std::make_unique<envOptions>();
  o->vtbl = optionsTable();
  o->refs = 1;
  // The NUL is stored with the text, so "zh-HK" is kept as 6 units. With no language nothing is
  // appended, and get_Language then answers null.
  if (!language.empty()) {
    o->language = toUTF16(chromiumLanguage(language));
    o->language.push_back(0);
  }
  envOptions* raw = o.get();
  auto& r = envOptionsRegistry();
  std::lock_guard lock(r.mu);
  r.live[addressOf(raw)] = std::move(o);
  return raw;
}

// No reference is added, so the pointer is good only while the caller knows that someone holds
// one.
envOptions* envOptionsOf(uintptr_t address) {
  auto& r = envOptionsRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.live.find(address);
  return it == r.live.end() ? nullptr : it->second.get();
}

uint32_t envOptionsRef(uintptr_t address, int delta) {
  auto& r = envOptionsRegistry();
  std::unique_ptr<envOptions> dead;  // freed outside the lock
  // Locals are destroyed in reverse order: the lock is released first, then `dead` frees the
  // object.
  std::lock_guard lock(r.mu);
  auto it = r.live.find(address);
  if (it == r.live.end()) return 0;
  it->second->refs += delta;
  int32_t refs = it->second->refs;
  if (refs <= 0) {
    dead = std::move(it->second);
    r.live.erase(it);
    return 0;
  }
  return static_cast<uint32_t>(refs);
}

}  // namespace kivo::webview2
