// Web pages in the layer's windows: the browser page of a web-page window (its creation once
// the browser environment has settled, the retry timer, the page operations and the page's
// default background), the web views embedded in a surface window's content, and the edit
// roles of menus applied to pages. The browser side itself is the web-view package's; this
// file supplies what belongs to the window and the surface.
#include "base/json.h"
#include "kivo/internal/bridge/script.h"
#include "kivo/internal/webview2/browser_windows.h"
#include "kivo/internal/webview2/embedded_windows.h"
#include "kivo/internal/webview2/environment_windows.h"
#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/caption_windows.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/menu_model.h"
#include "kivo/internal/windows/menu_windows.h"
#include "kivo/internal/windows/surface_windows.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {

namespace {

// Timer of a web-page window (or of the surface window of embedded web views) that retries
// the creation of a browser controller.
constexpr UINT_PTR kWebViewRetryTimer = 2;

// A page that finished its setup is made ready, unless cookie requests pending now hold it
// back until they are done.
void holdForCookies(Backend& b, const std::shared_ptr<webview2::page>& p) {
  std::weak_ptr<webview2::page> weak = p;
  b.cookies.setUpDone(p.get(), [weak] {
    if (auto page = weak.lock()) page->becomeReady();
  });
}

// Loads `url` into a window the handler answered a page's new-window request with, when it
// is an open window of this backend.
bool loadIntoWindow(Backend& b, const std::shared_ptr<platform::Window>& other, const std::string& url) {
  std::shared_ptr<window> w = b.windowOf(other.get());
  if (!w) return false;
  w->LoadURL(url);
  return true;
}

// The page sides of a page's cookie requests and cookie-view close.
void wireCookies(Backend& b, webview2::page& p) {
  Backend* backend = &b;
  const void* key = &p;
  p.failCookies = [backend, key](const base::Error& err) { backend->cookies.failWindow(key, err); };
  p.closeCookieView = [backend] { backend->cookies.closeCookieView(); };
}

// What the browser page of a top-level window asks of the window.
class pageHost final : public webview2::browserHost {
 public:
  explicit pageHost(window* w) : w_(w) {}

  HWND hwnd() override { return w_->hwnd; }
  void applyBackground() override { w_->applyWebViewBackground(); }
  std::string titleBarScript() override {
    if (!w_->caption) return "";
    platform::TitleBar t = w_->TitleBar();
    return bridge::TitleBarScript(t.Height, t.Left, t.Right, w_->opts->Zoom);
  }
  void layoutCaption() override {
    if (w_->caption) w_->caption->layout();
  }
  std::string themeSource() override { return w_->b->themeSource; }
  bool runAccelerator(UINT virtualKey) override { return windows::runAccelerator(*w_, virtualKey); }
  void scheduleRetry(int64_t delayMs) override {
    SetTimer(w_->hwnd, kWebViewRetryTimer, static_cast<UINT>(delayMs), nullptr);
  }
  void setUpDone() override { holdForCookies(*w_->b, w_->pg); }
  bool loadInto(const std::shared_ptr<platform::Window>& other, const std::string& url) override {
    return loadIntoWindow(*w_->b, other, url);
  }

 private:
  window* w_;
};

// A text as a JSON string.
std::string jsonString(std::string_view text) {
  std::string out;
  base::json::AppendString(out, text, false);
  return out;
}

// An edit or format role applied to a page through the DevTools protocol; false for a role
// pages have no command for.
bool pageEditRole(webview2::browser& br, const std::string& role, Backend& b) {
  std::string method, params;
  if (role == "paste" || role == "pasteAndMatchStyle") {
    // Read now: the clipboard may change before the page is ready.
    method = "Input.insertText";
    params = "{\"text\":" + jsonString(b.Clipboard()->ReadText()) + "}";
  } else if (std::optional<std::string_view> command = documentCommand(role)) {
    method = "Runtime.evaluate";
    params = "{\"expression\":" + jsonString("document.execCommand(" + jsonString(*command) + ")") +
             ",\"userGesture\":true}";
  } else {
    return false;
  }
  std::weak_ptr<webview2::browser> weak = br.shared_from_this();
  br.state()->withWebViewOr(
      [weak, method, params] {
        if (auto self = weak.lock()) self->devtools(method, params, nullptr);
      },
      nullptr);
  return true;
}

}  // namespace

// ---- The browser environment ----

std::optional<base::Error> Backend::startEnvironment() {
  return env.startEnvironment(name, languages, envAttempt);
}

bool anyPageReady(Backend& b) {
  for (const auto& [hwnd, w] : b.windows) {
    if (!w->closed && !w->surface && w->pg && w->pg->ready && w->br && w->br->controller()) return true;
  }
  return false;
}

// ---- The page of a window ----

void window::makePage() {
  pg = std::make_shared<webview2::page>();
  pg->handler = h;
  pg->surface = opts->Surface;
  pg->schemes = opts->Schemes;
  pg->devToolsOption = opts->DevTools;
  wireCookies(*b, *pg);
  pageSide = std::make_unique<pageHost>(this);
  br = std::make_shared<webview2::browser>(pg, opts, pageSide.get(), &b->env);
}

void window::createWebView() {
  if (br && !opts->Surface) br->createWebView();
}

void window::closePage() {
  if (br) br->close();  // fails what waits, closes and releases the controller
}

void window::applyWebViewBackground() {
  if (!br || br->controller() == nullptr) return;
  void* out = nullptr;
  if (FAILED(br->controller()->QueryInterface(webview2::wv2::iid(webview2::wv2::IID_ICoreWebView2Controller2), &out)) ||
      out == nullptr) {
    return;
  }
  auto* c2 = static_cast<webview2::wv2::ICoreWebView2Controller2*>(out);
  webview2::wv2::color c{255, 255, 255, 255};
  if (!vibrancy.empty() || (opts->Transparent && !(bg && noRedirect))) {
    c = {0, 0, 0, 0};
  } else if (bg) {
    // Any alpha but 0 counts as opaque: the page is not blended with what lies behind.
    c = bg->A == 0 ? webview2::wv2::color{0, 0, 0, 0} : webview2::wv2::color{255, bg->R, bg->G, bg->B};
  }
  c2->put_DefaultBackgroundColor(c);
  c2->Release();
}

void window::refreshWebViewBackground() {
  if (!pg) return;
  std::weak_ptr<window> weak = weak_from_this();
  pg->withWebViewOr(
      [weak] {
        if (auto self = weak.lock()) self->applyWebViewBackground();
      },
      nullptr);
}

void window::CapturePage(platform::CaptureDone done) { br->CapturePage(std::move(done)); }
std::vector<std::string> window::DroppedFiles() { return pg->DroppedFiles(); }
void window::Eval(std::string_view script) { br->Eval(script); }
bool window::IsDevToolsOpened() { return pg->devTools; }
void window::LoadHTML(std::string_view html, std::string_view baseURL) { br->LoadHTML(html, baseURL); }
void window::LoadURL(std::string_view url) { br->LoadURL(url); }
void window::OpenDevTools() { br->OpenDevTools(); }
void window::Reload(bool hard) { br->Reload(hard); }
void window::SetUserScripts(const std::vector<platform::UserScript>& scripts) { br->SetUserScripts(scripts); }
void window::SetZoom(double factor) { br->SetZoom(factor); }
std::string window::URL() { return br->URL(); }
double window::Zoom() { return pg->zoom; }

// ---- Accelerators and edit roles ----

bool runAccelerator(window& w, UINT virtualKey) {
  auto it = w.accels.find(static_cast<uint32_t>(virtualKey) << 8 | currentModifiers());
  if (it == w.accels.end()) return false;
  menuCommand(*w.b, it->second, &w);
  return true;
}

bool editRole(window& w, const std::string& role) {
  if (w.surface) {
    if (w.surface->layer) {
      if (webview2::embeddedView* v = w.surface->layer->focusedView()) {
        return pageEditRole(*v->pageBrowser(), role, *w.b);
      }
    }
    if (!isEditRole(role)) return false;
    platform::SurfaceEvent e;
    e.Kind = platform::EditCommand;
    e.Text = role;
    w.h->SurfaceEvent(e);  // handled, whatever the content does with it
    return true;
  }
  return w.br && pageEditRole(*w.br, role, *w.b);
}

// ---- Web views embedded in a surface ----

namespace {

// What the embedded web views of a surface ask of the surface window.
class webSide final : public webview2::surfaceSide {
 public:
  explicit webSide(surface* s) : s_(s) {}

  HWND hwnd() override { return s_->hwnd; }
  uint32_t dpi() override { return s_->dpi(); }
  bool closed() override {
    std::shared_ptr<window> w = s_->top();
    return !w || w->closed;
  }
  bool contentButtons() override { return s_->buttons != 0; }
  bool tracking() override { return s_->tracking; }
  void setTracking() override { s_->tracking = true; }
  platform::Modifiers mods() override { return currentMods(); }
  void surfaceEvent(const platform::SurfaceEvent& e) override { s_->send(e); }
  std::string themeSource() override { return s_->b->themeSource; }
  bool runAccelerator(UINT virtualKey) override {
    std::shared_ptr<window> w = s_->top();
    return w && windows::runAccelerator(*w, virtualKey);
  }
  void setUpDone(const std::shared_ptr<webview2::page>& p) override { holdForCookies(*s_->b, p); }
  bool loadInto(const std::shared_ptr<platform::Window>& other, const std::string& url) override {
    return loadIntoWindow(*s_->b, other, url);
  }
  HRESULT compositionDevice(IDCompositionDevice** out) override {
    if (s_->b->webDevice) return s_->b->webDevice(reinterpret_cast<void**>(out));
    return surfaceSide::compositionDevice(out);
  }

 private:
  surface* s_;
};

}  // namespace

base::Result<std::shared_ptr<platform::WebView>> surface::newWebView(const platform::WindowOptions* options,
                                                                    platform::WindowHandler* handler) {
  std::shared_ptr<window> top = this->top();
  if (!top || top->closed) return base::Error("kivo: window has been destroyed");
  if (auto err = b->startEnvironment()) return *err;
  if (!layer) {
    webSide_ = std::make_unique<webSide>(this);
    layer = std::make_unique<webview2::webLayer>(webSide_.get());
  }
  BASE_ASSIGN(std::shared_ptr<webview2::embeddedView> view, layer->newWebView(options, handler, &b->env));
  wireCookies(*b, *view->pageBrowser()->state());
  return std::shared_ptr<platform::WebView>(view);
}

void surface::PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) {
  if (layer) layer->PlaceWebViews(placements);
}

void surface::closeWebViews() {
  if (layer) layer->closeWebViews();
}

}  // namespace kivo::windows
