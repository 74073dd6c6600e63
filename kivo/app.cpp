// The application object: run, ready, the quit sequence and finish, identity, and the
// platform's application callbacks.
#include "kivo/app.h"

#include <cstdlib>

#include "base/filepath.h"
#include "base/strings.h"
#include "kivo/documents.h"
#include "kivo/identity.h"
#include "kivo/locale.h"
#include "kivo/mainloop.h"
#include "kivo/menu.h"
#include "kivo/modules.h"
#include "kivo/state.h"
#include "kivo/update.h"
#include "kivo/webhost.h"
#include "kivo/window.h"

namespace kivo {

Application App;

namespace {

// Built on first use and kept until the process exits, so the raw pointer that Run gives the
// backend stays valid for the whole run.
appHandler& theAppHandler() {
  static appHandler handler;
  return handler;
}

}  // namespace

// ---- Dock ----

std::shared_ptr<kivo::Menu> Dock::Menu() const {
  // The dock has its own mutex, apart from the application's. The returned shared_ptr keeps the
  // menu alive for the caller even if another thread replaces it straight afterwards.
  std::lock_guard<std::mutex> lock(mu_);
  return menu_;
}

void Dock::SetMenu(std::shared_ptr<kivo::Menu> menu) {
  std::lock_guard<std::mutex> lock(mu_);
  menu_ = std::move(menu);
}

// ---- Run and ready ----

base::Status Application::Run() {
  // Generate mode comes before every other check: it writes the client and returns with no backend
  // started and running_ untouched. A variable that is set but empty counts as absent.
  if (const char* generate = std::getenv("KIVO_GENERATE"); generate && *generate) {
    return writeClient(generate);
  }
  // Checked before running_ is set, so a call from the wrong thread does not use up the one
  // permitted run.
  if (!isMainThread()) return base::Error("kivo: App.Run must be called from the main thread");
  {
    // Test and set happen under one lock, so two calls cannot both get through. finish leaves
    // running_ set, so a second Run is refused even after the first has ended; reset clears it.
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) return base::Error("kivo: App.Run called twice");
    running_ = true;
  }
  removeUpdateLeftovers();

  platform::Backend* b = backend();
  // mu_ must be free here, because Name() and activationPolicy() each lock it and a std::mutex
  // cannot be locked twice by one thread.
  BASE_TRY(b->Init(&theAppHandler(), platform::AppOptions{Name(), activationPolicy()}));
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set once Init has succeeded, since requireRunning takes it as proof that the backend can be
    // used.
    initialized_ = true;
  }
  Theme.apply();
  startLocale();
  if (std::shared_ptr<kivo::Menu> dock = Dock.Menu()) {
    std::shared_ptr<platform::Menu> snapshot = menuSnapshot(dock);
    b->App()->SetDockMenu(snapshot.get());
  }
  // Closures posted before Run are drained as soon as the loop turns.
  b->Signal();
  base::Status result = b->Run();
  // Ends the application after the loop has returned. If the system already ended it through
  // Terminating, this call does nothing.
  finish();
  return result;
}

void Application::handleReady() {
  bool set;
  {
    std::lock_guard<std::mutex> lock(mu_);
    set = menuSet_;
  }
  std::shared_ptr<kivo::Menu> fallback;
  // The default menu is built without the lock, so another thread may call SetMenu meanwhile. That
  // is why menuSet_ is tested again below, and the fallback is dropped if a menu has arrived.
  if (!set) fallback = defaultMenu();

  std::vector<std::function<void()>> early;
  std::shared_ptr<kivo::Menu> menu;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Raising ready_ and taking the queue under one lock means a concurrent WhenReady either lands
    // in this batch or sees ready_ and posts. No callback is lost or run twice.
    ready_ = true;
    early.swap(whenReady_);
    if (!menuSet_) menu_ = fallback;
    menu = menu_;
  }
  readyCv_.notify_all();

  std::shared_ptr<platform::Menu> snapshot = menuSnapshot(menu);
  backend()->SetApplicationMenu(snapshot.get());
  fire(onReady);
  // A callback may itself call WhenReady: ready_ is already true, so the new one is posted to the
  // loop and this vector does not change while it is walked.
  for (auto& fn : early) fn();
  // Posted, not called, so the launch arguments are handled after the ready listeners and early
  // callbacks have finished and had a chance to register their own listeners.
  loop().post([] { launchArgs(); });
}

void Application::WhenReady(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(mu_);
  if (ready_) {
    // Released before posting, so the loop is never entered with mu_ held.
    lock.unlock();
    loop().post(std::move(fn));
    return;
  }
  whenReady_.push_back(std::move(fn));
}

bool Application::IsReady() {
  std::lock_guard<std::mutex> lock(mu_);
  return ready_;
}

void Application::waitReady() {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate covers spurious wake-ups and returns at once when ready is already true. On the
  // main thread this would wait for handleReady, which needs that same thread.
  readyCv_.wait(lock, [&] { return ready_; });
}

bool Application::initializedNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return initialized_;
}

bool Application::isQuitting() {
  std::lock_guard<std::mutex> lock(mu_);
  return quitting_;
}

bool Application::finishedNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_;
}

// ---- Quit ----

void Application::Quit() {
  // Posting puts the whole sequence on the main thread and lets the caller return first, even when
  // Quit is called from a window's or listener's own callback.
  loop().post([] {
    if (App.prepareQuit()) backend()->Quit();
  });
}

bool Application::prepareQuit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (quitting_) return false;
  }
  // The before-quit listeners run without the lock and before quitting_ is set, so they may call
  // App freely and isQuitting() is still false for them.
  QuitEvent before;
  fire1(onBeforeQuit, &before);
  if (before.DefaultPrevented()) return false;
  {
    // Must be set before the windows close: lastWindowClosed returns early while it is true, so
    // closing the last window here neither starts another quit nor tells the onWindowAllClosed
    // listeners.
    std::lock_guard<std::mutex> lock(mu_);
    quitting_ = true;
  }
  // Calls the quit off and yields false, so each refusal below can return it directly. A later
  // Quit then starts again from the before-quit listeners.
  auto stop = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    quitting_ = false;
    return false;
  };
  // In registration order, each through its own close path; one refusal stops the quit and
  // leaves the windows closed before it closed.
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (!w->close()) return stop();
  }
  QuitEvent will;
  // By now every window has closed, so a listener that prevents this stage leaves the application
  // running without those windows.
  fire1(onWillQuit, &will);
  if (will.DefaultPrevented()) return stop();
  // So that copied data outlives the process.
  (void)Clipboard.Flush();
  stopCookieCalls();
  return true;
}

void Application::finish() {
  bool relaunch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Both Run and the Terminating callback end up here; the flag lets the first through and turns
    // the other away.
    if (finished_) return;
    finished_ = true;
    relaunch = relaunch_;
  }
  // Repeated from prepareQuit because a session ended by the system comes here without passing
  // through it.
  stopCookieCalls();
  // No file watches exist in this program, so there is none to stop.
  Clipboard.close();
  saveWindowStates();
  fire(onQuit);
  if (relaunch) relaunchProgram();
  // Everything still queued runs; later posts are refused, so the tasks' main-thread calls
  // no longer wait and the tasks end.
  loop().shutdown();
  // Has to follow shutdown: a task waiting for a call on the main thread, which is this thread,
  // would otherwise keep the join from ever returning.
  internal::joinTasks();
}

void Application::lastWindowClosed() {
  if (isQuitting()) return;
  // Any listener takes over the decision: the application then stays open until the program calls
  // Quit itself.
  if (onWindowAllClosed.len() > 0) {
    fire(onWindowAllClosed);
    return;
  }
  Quit();
}

// ---- Identity ----

std::string Application::Name() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!name_.empty()) return name_;
  }
  // Sources are tried in order: the name set by the program, the package identity, the
  // executable's file name, then "Kivo". The lock is released before the slower lookups.
  packageIdentity info = packageInfo();
  if (info.found && !info.name.empty()) return info.name;
  std::string exe = startExecutable();
  if (exe.empty()) return "Kivo";
  std::string base = base::filepath::Base(exe);
  // For example, "kivo_test.exe" has 13 characters and is cut to the 9 of "kivo_test". The match
  // is case-sensitive, so "APP.EXE" keeps its ending.
  if (base.ends_with(".exe")) base.resize(base.size() - 4);
  return base;
}

void Application::SetName(std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  name_ = std::move(name);
}

std::string Application::Version() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!version_.empty()) return version_;
  }
  packageIdentity info = packageInfo();
  // Unlike the name, the version has no fallback to the executable; it is empty when no identity
  // is found.
  return info.found ? info.version : "";
}

void Application::SetVersion(std::string version) {
  std::lock_guard<std::mutex> lock(mu_);
  version_ = std::move(version);
}

void Application::Relaunch() {
  std::lock_guard<std::mutex> lock(mu_);
  relaunch_ = true;
}

void Application::SetActivationPolicy(std::string policy) {
  // This just stores the value. Run reads it when it initialises the backend, where an empty
  // policy becomes "regular".
  std::lock_guard<std::mutex> lock(mu_);
  policy_ = std::move(policy);
}

std::string Application::activationPolicy() {
  std::lock_guard<std::mutex> lock(mu_);
  return policy_.empty() ? "regular" : policy_;
}

std::string Application::Locale() { return shownLocale()->locale; }
i18n::Region Application::Region() { return shownLocale()->region; }

// ---- Menus, folders, stores ----

std::shared_ptr<kivo::Menu> Application::Menu() {
  std::lock_guard<std::mutex> lock(mu_);
  return menu_;
}

void Application::SetMenu(std::shared_ptr<kivo::Menu> menu) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    menu_ = std::move(menu);
    // Kept apart from menu_ so that setting a null menu counts as a choice too: handleReady then
    // leaves it null and does not install the default.
    menuSet_ = true;
  }
  refreshMenus();
}

void Application::SetPath(const PathName& name, std::string folder) {
  std::lock_guard<std::mutex> lock(mu_);
  paths_[name] = std::move(folder);
}

void Application::SetWindowStateStore(std::shared_ptr<WindowStateStore> store) {
  std::lock_guard<std::mutex> lock(mu_);
  stateStore_ = std::move(store);
}

std::optional<std::string> Application::pathOverride(const PathName& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = paths_.find(name);
  // No override gives nullopt, which differs from an override set to an empty string; that one is
  // returned as it is.
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

bool Application::runningNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

std::shared_ptr<WindowStateStore> Application::windowStateStore() {
  std::lock_guard<std::mutex> lock(mu_);
  return stateStore_;
}

void Application::reset() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    name_.clear();
    version_.clear();
    policy_.clear();
    // Clearing these lets Run be called again in the same process, which it otherwise refuses.
    running_ = ready_ = false;
    whenReady_.clear();
    menu_.reset();
    menuSet_ = false;
    paths_.clear();
    stateStore_.reset();
    finished_ = quitting_ = relaunch_ = initialized_ = false;
  }
  Dock.SetMenu(nullptr);
  onReady.clear();
  onWindowAllClosed.clear();
  onBeforeQuit.clear();
  onWillQuit.clear();
  onQuit.clear();
  onActivate.clear();
  onDidBecomeActive.clear();
  onDidResignActive.clear();
  onOpenURL.clear();
  onOpenFile.clear();
  onWindowCreated.clear();
  onNotificationClick.clear();
}

void requireRunning(std::string_view call) {
  // Other threads are let through, as they can block in waitReady; the main thread cannot, so an
  // early call there ends the program with a message.
  if (isMainThread() && !App.initializedNow()) {
    base::Fatal("kivo: " + std::string(call) +
                " called before App.Run; call it once the application is ready (App.WhenReady)");
  }
}

// ---- Platform callbacks ----

void appHandler::Dispatch() { loop().drain(); }

void appHandler::DisplaysChanged() { fire(Screen.onDisplaysChanged); }

// No hot key is registered by this program, so there is nothing to look up.
void appHandler::HotkeyPressed(int64_t) {}

void appHandler::LocaleChanged() {
  // Posted so that the locale update runs on a main-loop turn of its own, outside the platform's
  // callback.
  loop().post([] { updateLocale(true); });
}

void appHandler::MenuItemClicked(int64_t id) { menuItemClicked(id, FocusedWindow()); }

void appHandler::NetworkChanged(platform::NetworkStatus status) {
  Network.changed(status.Online, status.Metered);
}

// No notification is shown by this program; the application's list still hears of the click.
void appHandler::NotificationClicked(const std::string& id) { fire1(App.onNotificationClick, id); }

void appHandler::PowerEvent(const std::string& name) { Power.event(name); }

void appHandler::Ready() { App.handleReady(); }

// The system is ending the session, so this skips prepareQuit: no before-quit or will-quit
// listener runs and nothing can refuse. The finish call at the end of Run then finds the work
// done.
void appHandler::Terminating() { App.finish(); }

void appHandler::ThemeChanged() {
  updateBackgrounds();
  contentThemeChanged();
  Theme.changed();
  sendPreferences();
}

}  // namespace kivo
