// A window's end of the page bridge: the bridge of each page window, what the bridge asks of
// the window, the page scripts, the pushes of preferences, locale and title bar, files dropped
// on pages, and the framework's own service "kivo:window".
#include <map>
#include <mutex>

#include "base/log.h"
#include "kivo/app.h"
#include "kivo/internal/bridge/page.h"
#include "kivo/internal/bridge/script.h"
#include "kivo/internal/bridge/service.h"
#include "kivo/internal/tsgen/types.h"
#include "kivo/locale.h"
#include "kivo/mainloop.h"
#include "kivo/modules.h"
#include "kivo/web.h"
#include "kivo/webhost.h"
#include "kivo/window.h"

namespace kivo {

namespace {

// What the bridge asks of its window.
class pageHost final : public bridge::Host {
 public:
  explicit pageHost(Window* w) : w_(w) {}

  int64_t id() override { return w_->id; }
  // A window with content of its own shows no page, so the members below and the pushes further
  // down pass it over.
  bool showsContent() override { return w_->content != nullptr; }
  // The loop's answer goes back to the bridge, which can so tell whether the work was taken.
  bool post(std::function<void()> fn) override { return loop().post(std::move(fn)); }
  bool eval(std::string_view script) override {
    // False tells the bridge that the script did not run, as there is no native window to run it
    // in.
    if (!w_->native) return false;
    w_->native->Eval(script);
    return true;
  }
  void startDrag() override {
    if (w_->native) w_->native->StartDrag();
  }
  void titleBarDoubleClicked() override {
    if (w_->native) w_->native->TitleBarDoubleClicked();
  }
  std::vector<std::string> droppedFiles() override {
    return w_->native ? w_->native->DroppedFiles() : std::vector<std::string>();
  }
  void filesDropped(std::vector<std::string> paths, int64_t x, int64_t y) override {
    kivo::filesDropped(*w_, std::move(paths), x, y);
  }
  void escape() override { w_->escape(); }
  std::optional<TitleBarMetrics> hiddenTitleBar() override {
    // Only a page window with a hidden title bar and a live native window has metrics to give. The
    // sizes go out unscaled beside the zoom: a bar 40 high at zoom 1.25 reaches the page as 32.
    if (w_->content || !w_->hiddenTitleBar || !w_->native) return std::nullopt;
    platform::TitleBar bar = w_->native->TitleBar();
    return TitleBarMetrics{bar.Height, bar.Left, bar.Right, w_->native->Zoom()};
  }
  std::optional<bridge::Locale> pageLocale() override {
    if (w_->content || !w_->native) return std::nullopt;
    return bridge::Locale{shownLocaleTag(), std::string(bridge::direction(appRightToLeft()))};
  }
  void fireDOMReady() override { fire(w_->onDOMReady); }
  void fireReadyToShow() override {
    // Once in the window's life, whichever comes first: a document ready or a load finished.
    if (w_->readyShow) return;
    // Set before the handlers run, so a handler that leads back here cannot fire the event again.
    w_->readyShow = true;
    fire(w_->onReadyToShow);
  }
  base::Error notBound(std::string_view method) override { return kivo::notBound(std::string(method)); }
  void go(std::function<void()> fn) override { goTask(std::move(fn)); }

 private:
  Window* w_;  // the window owns this host and outlives every use of it
};

// The window a page context names: the host of an embedded web view, else the window itself.
std::shared_ptr<void> callerOf(Window& w) {
  std::shared_ptr<Window> caller = w.host.lock();
  if (!caller) caller = w.shared_from_this();
  // Held weakly: the bridge belongs to the window and must not keep it alive.
  return std::make_shared<std::weak_ptr<Window>>(caller);
}

}  // namespace

// What a window keeps in Window::web. The host is shared with the bridge, which calls the window
// through it.
struct webPage {
  std::shared_ptr<pageHost> host;
  std::shared_ptr<bridge::PageBridge> bridge;
};

namespace {

// The window's bridge, made on first use (main thread).
bridge::PageBridge& bridgeOf(Window& w) {
  if (!w.web) {
    auto page = std::make_shared<webPage>();
    page->host = std::make_shared<pageHost>(&w);
    page->bridge = std::make_shared<bridge::PageBridge>(page->host, w.secret);
    // A new bridge gets its trust and caller here, so a message or a request for the page context
    // that comes before the first reported navigation finds both in place.
    page->bridge->navigationCommitted(w.trusted, callerOf(w));
    w.web = std::move(page);
  }
  return *w.web->bridge;
}

// Keeps the order of the sources, on which sendPreferences relies to find its script by position.
std::vector<platform::UserScript> asUserScripts(const std::vector<std::string>& sources) {
  std::vector<platform::UserScript> out;
  for (const auto& s : sources) out.push_back(platform::UserScript{s, false, false});
  return out;
}

// A failed encoding is logged and gives "null", which is still valid JSON, so the script and the
// event built from it stay well formed.
std::string preferencesJSON(const ThemePreferences& prefs) {
  auto json = prefs.MarshalJSON();
  if (!json) {
    base::Logf("kivo: cannot encode preferences: {}", json.Err().Text());
    return "null";
  }
  return *json;
}

// Writes text that is already JSON as it stands. Nothing checks or quotes it here, so the argument
// must be one complete JSON value.
bridge::ValueWriter rawJSON(std::string json) {
  return [json = std::move(json)](std::string* out) -> base::Status {
    out->append(json);
    return {};
  };
}

}  // namespace

// ---- Messages and pushes ----

void handleMessage(Window& w, const std::string& text) { bridgeOf(w).handleMessage(text); }

void sendTitleBar(Window& w) { bridgeOf(w).sendTitleBar(); }

// Reads w.trusted at once, so the flag must describe the new page before this is called. The
// context of the page before it is cancelled.
void pageCommitted(Window& w) { bridgeOf(w).navigationCommitted(w.trusted, callerOf(w)); }

void pageClosed(Window& w) {
  // A window that never needed a bridge gets none made just to be closed.
  if (w.web) w.web->bridge->closePage();
}

// The context lasts until the next committed navigation or the window's end; hold it for work that
// should stop with the page.
base::Context Window::pageContext() { return bridgeOf(*this).pageContext().ctx; }

// The order is fixed: the bridge, the preferences at index 1, then the preload script if there is
// one. An embedded view is given its host's id, matching callerOf, but keeps its own secret, since
// its messages arrive at its own bridge.
std::vector<platform::UserScript> pageScripts(Window& w) {
  std::shared_ptr<Window> host = w.host.lock();
  int64_t id = host ? host->id : w.id;
  std::string bridgeScript = bridge::Script("win32", id, bridge::kVersion, w.secret, shownLocaleTag(),
                                            bridge::direction(appRightToLeft()));
  return asUserScripts(bridge::pageScripts(std::move(bridgeScript),
                                           bridge::preferencesScript(preferencesJSON(Theme.preferences())),
                                           w.preload));
}

// Tells pages twice over: the replaced user script serves documents loaded later, and the event
// reaches the one already there.
void sendPreferences() {
  std::string json = preferencesJSON(Theme.preferences());
  std::string script = bridge::preferencesScript(json);
  for (const std::shared_ptr<Window>& w : pageWindows()) {
    // Fewer than two scripts means there is no preferences script at index 1 to replace.
    if (w->content || !w->native || w->userScripts.size() < 2) continue;
    if (w->userScripts[1].Source == script) continue;  // unchanged
    std::vector<platform::UserScript> scripts = w->userScripts;
    scripts[1].Source = script;
    w->userScripts = scripts;
    w->native->SetUserScripts(scripts);
    bridgeOf(*w).sendEvent("kivo:preferences", rawJSON(json));
  }
}

// The event carries the locale passed in, while the rebuilt scripts read shownLocaleTag()
// themselves. Both take the direction from appRightToLeft().
void pagesLocaleChanged(const std::string& locale) {
  bridge::Locale payload{locale, std::string(bridge::direction(appRightToLeft()))};
  // Encoded once for all windows. If that fails, no window is touched.
  auto event = bridge::encodeEvent("kivo:locale", payload);
  if (!event) {
    base::Log(event.Err().Text());
    return;
  }
  for (const std::shared_ptr<Window>& w : pageWindows()) {
    if (w->content || !w->native) continue;
    w->userScripts = pageScripts(*w);
    w->native->SetUserScripts(w->userScripts);
    bridgeOf(*w).enqueue(true, *event);
  }
}

// Coordinates come in relative to the page. For an embedded view they are shifted to the host's: a
// drop at 10,10 in a view placed at 5,6 is reported at 15,16.
void filesDropped(Window& w, std::vector<std::string> paths, int64_t x, int64_t y) {
  if (paths.empty()) return;
  std::shared_ptr<Window> host = w.host.lock();
  if (host) {
    platform::RectF frame = webViewFrame(w);
    // The cast drops the fraction, so a frame at 5.9 shifts by 5.
    x += static_cast<int64_t>(frame.X);
    y += static_cast<int64_t>(frame.Y);
  }
  FileDropEvent ev;
  ev.Paths = std::move(paths);
  ev.X = x;
  ev.Y = y;
  fire1(host ? host->onFileDrop : w.onFileDrop, &ev);
  // The trust that counts is that of the page the files fell on, not its host's. The listeners
  // above are told either way.
  if (w.trusted) bridgeOf(w).sendEvent("kivo:file-drop", bridge::JSONOf(ev));
}

base::Status writeClient(const std::string& path) { return tsgen::writeClient(path); }

// ---- Pending cookie requests ----

namespace {

// Requests waiting for the platform's answer, by number. The mutex guards every field, and numbers
// are not reused.
struct cookieCalls {
  std::mutex mu;
  std::map<uint64_t, CookiesDone> pending;
  uint64_t next = 1;
  bool stopped = false;
};

// Never freed, so a late answer during the program's exit still finds a valid registry.
cookieCalls& cookieRegistry() {
  static auto* r = new cookieCalls;
  return *r;
}

const base::Error& errLoopStopped() {
  static const base::Error err("kivo: the event loop has stopped");
  return err;
}

}  // namespace

// Returns the number to hand to finishCookieCall. With no number, `done` has already been called
// with the error, so the caller must not start the request.
std::optional<uint64_t> startCookieCall(CookiesDone done) {
  cookieCalls& r = cookieRegistry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    // Checked under the same lock as the insertion, so stopCookieCalls either finds the request or
    // makes it refused.
    if (!r.stopped) {
      uint64_t n = r.next++;
      r.pending[n] = std::move(done);
      return n;
    }
  }
  if (done) done({}, errLoopStopped());
  return std::nullopt;
}

// Taking the callback out under the lock means a request is answered once. A number that is
// unknown or already answered, such as one ended by stopCookieCalls, is ignored.
void finishCookieCall(uint64_t n, std::vector<Cookie> cookies, std::optional<base::Error> err) {
  CookiesDone done;
  {
    std::lock_guard<std::mutex> lock(cookieRegistry().mu);
    auto it = cookieRegistry().pending.find(n);
    if (it == cookieRegistry().pending.end()) return;
    done = std::move(it->second);
    cookieRegistry().pending.erase(it);
  }
  if (done) done(std::move(cookies), std::move(err));  // outside the lock: it may start another
}

// Raises the flag and takes the whole map in one locked step. The callbacks run after it, because
// one that calls startCookieCall would otherwise wait for a mutex its own thread holds.
void stopCookieCalls() {
  std::map<uint64_t, CookiesDone> pending;
  {
    std::lock_guard<std::mutex> lock(cookieRegistry().mu);
    cookieRegistry().stopped = true;
    pending = std::move(cookieRegistry().pending);
    // A moved-from map has no promised contents, so it is emptied explicitly.
    cookieRegistry().pending.clear();
  }
  for (auto& [n, done] : pending) {
    if (done) done({}, errLoopStopped());
  }
}

namespace internal {
// Drops pending callbacks without calling them. The counter goes on, so an old number cannot match
// a new request.
void resetCookieCalls() {
  std::lock_guard<std::mutex> lock(cookieRegistry().mu);
  cookieRegistry().pending.clear();
  cookieRegistry().stopped = false;
}
}  // namespace internal

// ---- The framework's service "kivo:window" ----

std::shared_ptr<Window> CallerWindow(const CallContext& call) {
  // The type asked for must be the one callerOf stores: a weak pointer, which may have expired by
  // now.
  auto weak = call.Caller<std::weak_ptr<Window>>();
  return weak ? weak->lock() : nullptr;
}

namespace {

// Each runs with the caller waiting; the window operations hand their work to the main thread.
template <class F>
auto onCaller(F f) {
  return [f](const CallContext& call) {
    // If the window is gone the call does nothing and still returns normally.
    if (std::shared_ptr<Window> w = CallerWindow(call)) f(*w);
  };
}

// Bound during static initialization, before main runs; the constant exists only to run this
// initializer.
const bool windowServiceBound = [] {
  auto st = bridge::bindFuncs(
      "kivo:window",
      {
          bridge::Fn("Minimize", onCaller([](Window& w) { w.Minimize(); })),
          bridge::Fn("Maximize", onCaller([](Window& w) { w.Maximize(); })),
          bridge::Fn("Unmaximize", onCaller([](Window& w) { w.Unmaximize(); })),
          bridge::Fn("ToggleMaximize", onCaller([](Window& w) { w.ToggleMaximize(); })),
          bridge::Fn("IsMaximized",
                     [](const CallContext& call) {
                       std::shared_ptr<Window> w = CallerWindow(call);
                       // A window that is gone counts as not maximized.
                       return w && w->IsMaximized();
                     }),
          bridge::Fn("ToggleFullScreen", onCaller([](Window& w) { w.ToggleFullScreen(); })),
          bridge::Fn("Close", onCaller([](Window& w) { w.Close(); })),
          bridge::Fn("SetTitle",
                     [](const CallContext& call, std::string title) {
                       if (std::shared_ptr<Window> w = CallerWindow(call)) w->SetTitle(title);
                     }),
      });
  if (!st) base::Fatal(st.Err().Text());
  return true;
}();

}  // namespace

}  // namespace kivo
