// The application: the process-wide object that starts the platform backend on the main
// thread, runs its loop until the program quits, tells the program when it is ready to make
// windows, runs the quit sequence, and carries the application's identity, menus and folders.
// It is also the receiver of the platform's application callbacks.
//
// Lifecycle: not running, running (Run entered), initialised (the backend's Init succeeded),
// ready (Ready handled), quitting (past the before-quit listeners; a prevented quit returns to
// ready), finished (the main-thread queue has stopped). Every operation is safe from any thread
// unless it says otherwise.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kivo/events.h"
#include "kivo/i18n/cldr.h"
#include "kivo/internal/platform/platform.h"

namespace kivo {

class Menu;
class Window;
class WindowStateStore;

// The names of the application's folders: "exe", "home", "temp", "appData", "userData",
// "cache", "logs", "desktop", "documents", "downloads", "music", "pictures", "videos",
// "resources".
using PathName = std::string;

// The dock (taskbar) menu; no platform of this program shows one.
class Dock {
 public:
  std::shared_ptr<kivo::Menu> Menu() const;
  void SetMenu(std::shared_ptr<kivo::Menu> menu);

 private:
  friend class Application;
  mutable std::mutex mu_;
  std::shared_ptr<kivo::Menu> menu_;
};

class Application {
 public:
  Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Main thread only; runs until the program quits. Errors: the wrong thread, a second call
  // ("kivo: App.Run called twice"), or the backend's own.
  base::Status Run();
  // Runs `fn` on the main thread once the application is ready: after the ready listeners when
  // registered before, on a later main-loop turn (never inline) when registered after.
  void WhenReady(std::function<void()> fn);
  bool IsReady();
  // Starts the quit sequence on the main thread.
  void Quit();

  std::string Name();
  void SetName(std::string name);
  // The locale the interface shows and its regional settings.
  std::string Locale();
  i18n::Region Region();
  std::string Version();
  void SetVersion(std::string version);
  // Start the program again once it has finished.
  void Relaunch();
  void SetActivationPolicy(std::string policy);

  // The application menu; setting one replaces the default menu made at ready time.
  std::shared_ptr<kivo::Menu> Menu();
  void SetMenu(std::shared_ptr<kivo::Menu> menu);

  // A folder by name: an override set with SetPath, else the default (created for "userData",
  // "cache" and "logs"); "kivo: unknown path %q" for other names.
  base::Result<std::string> Path(const PathName& name);
  void SetPath(const PathName& name, std::string folder);

  // Where window states are kept instead of the file "window-state.json".
  void SetWindowStateStore(std::shared_ptr<WindowStateStore> store);

  // The recent documents that still exist; and clearing them (file and system list).
  std::vector<std::string> RecentDocuments();
  base::Status ClearRecentDocuments();

  Remover OnReady(Listener fn) { return onReady.add(std::move(fn)); }
  Remover OnWindowAllClosed(Listener fn) { return onWindowAllClosed.add(std::move(fn)); }
  Remover OnBeforeQuit(Listener1<QuitEvent*> fn) { return onBeforeQuit.add(std::move(fn)); }
  Remover OnWillQuit(Listener1<QuitEvent*> fn) { return onWillQuit.add(std::move(fn)); }
  Remover OnQuit(Listener fn) { return onQuit.add(std::move(fn)); }
  // Not raised on this platform.
  Remover OnActivate(Listener1<bool> fn) { return onActivate.add(std::move(fn)); }
  Remover OnDidBecomeActive(Listener fn) { return onDidBecomeActive.add(std::move(fn)); }
  Remover OnDidResignActive(Listener fn) { return onDidResignActive.add(std::move(fn)); }
  Remover OnOpenURL(Listener1<std::string> fn) { return onOpenURL.add(std::move(fn)); }
  Remover OnOpenFile(Listener1<std::string> fn) { return onOpenFile.add(std::move(fn)); }
  Remover OnWindowCreated(Listener1<std::shared_ptr<Window>> fn) {
    return onWindowCreated.add(std::move(fn));
  }
  Remover OnNotificationClick(Listener1<std::string> fn) {
    return onNotificationClick.add(std::move(fn));
  }

  kivo::Dock Dock;

  // ---- Framework internals ----

  std::string activationPolicy();
  // Main thread: the quit sequence up to the platform's quit; false when it stopped.
  bool prepareQuit();
  // Main thread, at most once: the end of the application.
  void finish();
  // Main thread: the last window closed and no parent is closing its children.
  void lastWindowClosed();
  void handleReady();
  bool initializedNow();
  bool isQuitting();
  // Blocks a non-main thread until the application is ready.
  void waitReady();
  // Whether finish has run (the clipboard and relaunch code read it).
  bool finishedNow();
  std::shared_ptr<WindowStateStore> windowStateStore();
  // The folder set for `name` with SetPath, if any.
  std::optional<std::string> pathOverride(const PathName& name);
  bool runningNow();
  // Forgets everything, as at process start (tests).
  void reset();

  listeners<Listener> onReady;
  listeners<Listener> onWindowAllClosed;
  listeners<Listener1<QuitEvent*>> onBeforeQuit;
  listeners<Listener1<QuitEvent*>> onWillQuit;
  listeners<Listener> onQuit;
  listeners<Listener1<bool>> onActivate;
  listeners<Listener> onDidBecomeActive;
  listeners<Listener> onDidResignActive;
  listeners<Listener1<std::string>> onOpenURL;
  listeners<Listener1<std::string>> onOpenFile;
  listeners<Listener1<std::shared_ptr<Window>>> onWindowCreated;
  listeners<Listener1<std::string>> onNotificationClick;

 private:
  friend class appHandler;

  std::mutex mu_;
  std::string name_;
  std::string version_;
  std::string policy_;
  bool running_ = false;
  bool ready_ = false;
  std::condition_variable readyCv_;
  std::vector<std::function<void()>> whenReady_;
  std::shared_ptr<kivo::Menu> menu_;
  bool menuSet_ = false;
  std::map<std::string, std::string> paths_;
  std::shared_ptr<WindowStateStore> stateStore_;
  bool finished_ = false;
  bool quitting_ = false;
  bool relaunch_ = false;
  bool initialized_ = false;
};

// The application.
extern Application App;

// The platform's application callbacks, forwarded to App and the modules.
class appHandler final : public platform::AppHandler {
 public:
  void Dispatch() override;
  void DisplaysChanged() override;
  void HotkeyPressed(int64_t id) override;
  void LocaleChanged() override;
  void MenuItemClicked(int64_t id) override;
  void NetworkChanged(platform::NetworkStatus status) override;
  void NotificationClicked(const std::string& id) override;
  void PowerEvent(const std::string& name) override;
  void Ready() override;
  void Terminating() override;
  void ThemeChanged() override;
};

// What the program is, fixed when it is built; read once, when first needed. Set it first
// thing in main.
struct BuildInfo {
  std::string Name, Version, Identifier;
  std::string URLSchemes;      // comma-separated URL schemes the application handles
  std::string FileExtensions;  // comma-separated file extensions, lower case, without the dot
  std::string Production;      // "1" marks a production build
  // The update feed's address (HTTPS) and the base64 Ed25519 public key that signs the
  // application's updates; without both, the application cannot update itself (update.h).
  std::string UpdateFeed;
  std::string UpdatePublicKey;
};
void SetBuildInfo(BuildInfo info);
BuildInfo buildInfo();

// Stops the program when a call that needs the running application is made on the main thread
// before Run initialised the backend: "kivo: <call> called before App.Run; call it once the
// application is ready (App.WhenReady)".
void requireRunning(std::string_view call);

// ---- Process start-up values ----

// Records the process arguments (the program's path first); the login-item argument
// "--kivo-opened-at-login" is taken out. A program calls it first thing in main.
void SetArgs(std::vector<std::string> args);
void SetArgs(int argc, char** argv);
// The process arguments without the login-item argument.
std::vector<std::string> Args();
// Whether the program was started as a login item.
bool OpenedAtLogin();
// Development mode: KIVO_DEV was "1" at start and this is not a production build.
bool devMode();
// Whether the build-time production mark is "1".
bool productionMark();
// Whether this is a production build (the build-time mark is "1") or KIVO_ENV is "production".
bool productionBuild();
// The working folder and the executable at start.
std::string startDir();
std::string startExecutable();

namespace internal {
// The framework's whole state as at process start, with `backend` as the platform (tests).
void Reset(std::shared_ptr<platform::Backend> backend);
// Takes `dir` and `executable` as the working folder and the executable at start, until the
// next Reset (tests of what runs from the executable's folder).
void SetStartPaths(std::string dir, std::string executable);
void resetStartPaths();
}  // namespace internal

}  // namespace kivo
