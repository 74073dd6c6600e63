// Process-wide modules over platform services: the shell (open a link with the system's
// handler), the theme (appearance source and the system's accessibility preferences), the open
// dialog, the clipboard, network, power and display notifications, and the application's
// folders. The updater module (its leftovers removal at start and its relaunch at the end) has
// its seat in the application's run and finish steps (update.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "kivo/events.h"
#include "kivo/internal/platform/platform.h"
#include "kivo/transfer/transfer.h"

namespace kivo {

class Window;

// ---- Shell ----

class ShellModule {
 public:
  // Opens `url` with the system's handler; on the main thread before Run this is a
  // programming error. No error, and nothing opened, once the main-thread queue stopped.
  base::Status OpenExternal(const std::string& url);
};
extern ShellModule Shell;

// ---- Theme ----

// "system", "light" or "dark".
using ThemeSource = std::string;

struct ThemePreferences {
  platform::Color Accent;  // straight alpha; A = 0 means no accent colour
  bool ReduceMotion = false;
  bool ReduceTransparency = false;
  bool HighContrast = false;
  double TextScale = 0;  // 1 is normal

  // {"accent": "#rrggbb", "#rrggbbaa" or null, "reduceMotion", "reduceTransparency",
  // "highContrast", "textScale"}.
  base::Result<std::string> MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view data);
  bool operator==(const ThemePreferences&) const = default;
};

class ThemeModule {
 public:
  // An empty source means "system". Before Run the source is applied when Run starts.
  void SetSource(ThemeSource source);
  ThemeSource Source();
  Remover OnUpdated(Listener fn) { return onUpdated.add(std::move(fn)); }

  // ---- Framework internals ----
  // Gives the current source to the platform theme.
  void apply();
  // The system's preferences, read once and cached until the next theme change.
  ThemePreferences preferences();
  // A system theme or preference change: forget the cache and fire onUpdated.
  void changed();
  void reset();

  listeners<Listener> onUpdated;

 private:
  std::mutex mu_;
  ThemeSource source_;
  ThemePreferences prefs_;
  bool prefsOK_ = false;
};
extern ThemeModule Theme;

// ---- Open dialog ----

struct FileFilter {
  std::string Name;
  std::vector<std::string> Extensions;
};

struct OpenDialogOptions {
  std::shared_ptr<kivo::Window> Parent;
  std::string Title, DefaultPath, ButtonLabel, Message;
  std::vector<FileFilter> Filters;
  bool Directory = false;  // folders instead of files
  bool Multiple = false;
  bool ShowHiddenFiles = false;
  bool CreateDirectories = false;
  bool TreatPackagesAsDirectories = false;
};

class DialogModule {
 public:
  // The chosen paths (none for a dismissed dialog). Any thread; a caller on the main thread
  // keeps the interface running while it waits.
  base::Result<std::vector<std::string>> Open(const OpenDialogOptions& options);
};
extern DialogModule Dialog;

// ---- Clipboard ----

class ClipboardModule {
 public:
  // The clipboard's payload restricted to `formats`. Any thread.
  base::Result<transfer::Data> Read(const std::vector<transfer::Format>& formats);
  // Keeps the program's clipboard data available after the program exits. Any thread.
  base::Status Flush();

  // ---- Framework internals (main thread) ----
  // The end of the application: later calls fail with "kivo: the event loop has stopped".
  void close();
  // A job to run once no clipboard operation is in progress.
  void queueRelease(std::function<void()> job);
  void reset();

 private:
  base::Status operation(const std::function<base::Status()>& fn);

  bool closed_ = false;
  int depth_ = 0;
  std::vector<std::function<void()>> releases_;

 public:
  bool inProvider = false;  // set while the program's own clipboard provider runs
};
extern ClipboardModule Clipboard;

// ---- Network, power, displays ----

class NetworkModule {
 public:
  Remover OnStatusChanged(Listener1<NetworkStatus> fn) { return onStatus.add(std::move(fn)); }
  NetworkStatus Status();

  // A report from the platform; fires the list when either value changed.
  void changed(bool online, bool metered);
  void reset();

  listeners<Listener1<NetworkStatus>> onStatus;

 private:
  std::mutex mu_;
  NetworkStatus last_;
};
extern NetworkModule Network;

class PowerModule {
 public:
  Remover OnSuspend(Listener fn) { return onSuspend.add(std::move(fn)); }
  Remover OnResume(Listener fn) { return onResume.add(std::move(fn)); }
  Remover OnLockScreen(Listener fn) { return onLockScreen.add(std::move(fn)); }
  Remover OnUnlockScreen(Listener fn) { return onUnlockScreen.add(std::move(fn)); }

  // "suspend", "resume", "lock-screen" or "unlock-screen"; other names are ignored.
  void event(const std::string& name);

  listeners<Listener> onSuspend;
  listeners<Listener> onResume;
  listeners<Listener> onLockScreen;
  listeners<Listener> onUnlockScreen;
};
extern PowerModule Power;

class ScreenModule {
 public:
  Remover OnDisplaysChanged(Listener fn) { return onDisplaysChanged.add(std::move(fn)); }
  listeners<Listener> onDisplaysChanged;
};
extern ScreenModule Screen;

// ---- Framework internals ----

// The error of a page call to a method that is not bound; methods of plugins the application
// did not put to use name the plugin (no plugin can be put to use in this program).
base::Error notBound(const std::string& method);

// Takes "--kivo-opened-at-login" out of the arguments (only after the program's path).
std::vector<std::string> takeLoginArg(const std::vector<std::string>& args, bool* found);
// Reads KIVO_DEV and removes it from the environment; development mode when it was "1" in a
// build that is not a production build.
bool devMarker();

struct defaultFolder {
  std::string path;
  bool create = false;
};
base::Result<defaultFolder> defaultPath(const std::string& name);
// Where the program's resources are, given the executable and the working folder.
std::string resourcesDir(const std::string& executable, const std::string& workingDir);

}  // namespace kivo
