// Windows: creation from options, the registry, backgrounds and their colour syntax, the
// window's operations and its answers to the platform's window callbacks.
#include "kivo/window.h"

#include <algorithm>
#include <cmath>

#include "base/base32.h"
#include "base/random.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "kivo/app.h"
#include "kivo/mainloop.h"
#include "kivo/menu.h"
#include "kivo/state.h"
#include "kivo/webhost.h"

namespace kivo {

namespace {

// The open windows in creation order, the focused one, and how deep nested teardowns of child
// windows go (main thread only).
struct registry {
  // Guards the list, the focus and the counter. It is not recursive, so code here copies what it
  // needs and releases the lock before it fires events or closes windows, both of which can come
  // back to the registry.
  std::mutex mu;
  int64_t counter = 0;
  std::vector<std::shared_ptr<Window>> windows;
  std::shared_ptr<Window> focused;
  // Above zero while a closing window takes its children down, which keeps those inner closings
  // from reporting the last window closed.
  int closingDepth = 0;
};

registry& reg() {
  static registry r;
  return r;
}

base::Error invalidColor(std::string_view text) {
  return base::Error("kivo: invalid color " + base::strconv::Quote(text));
}

// Upper-case digits are missing here because parseColor lowers the text first; hexValue in turn
// relies on this check having passed.
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// One piece of an rgb() colour: a percentage of 255, an alpha fraction, or a plain value;
// clamped and rounded half away from zero.
std::optional<uint8_t> colorComponent(std::string_view piece, bool alpha) {
  bool percent = piece.ends_with("%");
  if (percent) piece.remove_suffix(1);
  base::Result<double> v = base::strconv::ParseFloat(piece, 64);
  // NaN has to be refused here: clamp would let it through, and converting it to an integer is
  // undefined.
  if (!v.Ok() || std::isnan(*v)) return std::nullopt;
  double x = *v;
  if (percent) {
    x = x / 100 * 255;
  } else if (alpha) {
    x = x * 255;
  }
  // Clamping comes before the cast because a double outside the range of uint8_t has no defined
  // conversion. "50%" becomes 127.5 and rounds to 128; "300" becomes 255.
  x = std::clamp(x, 0.0, 255.0);
  return static_cast<uint8_t>(std::round(x));
}

}  // namespace

// ---- Colours ----

base::Result<platform::Color> parseColor(std::string_view text) {
  std::string t = base::strings::ToLowerASCII(base::strings::TrimSpace(text));
  if (t == "transparent") return platform::Color{0, 0, 0, 0};
  if (t.starts_with("#")) {
    std::string hex = t.substr(1);
    // Short forms double each digit: "#f80" turns into "ff8800", gains "ff" for full opacity and
    // yields 255, 136, 0, 255. A fourth digit is doubled into the alpha. Lengths such as 5 or 7
    // fall through to the size check.
    if (hex.size() == 3 || hex.size() == 4) {
      std::string doubled;
      for (char c : hex) doubled.append(2, c);
      hex = doubled;
    }
    if (hex.size() == 6) hex += "ff";
    if (hex.size() != 8 || !std::all_of(hex.begin(), hex.end(), isHex)) return invalidColor(t);
    uint8_t bytes[4];
    for (int i = 0; i < 4; i++) {
      bytes[i] = static_cast<uint8_t>(hexValue(hex[2 * i]) * 16 + hexValue(hex[2 * i + 1]));
    }
    return platform::Color{bytes[0], bytes[1], bytes[2], bytes[3]};
  }
  if (t.starts_with("rgb")) {
    size_t open = t.find('(');
    size_t close = t.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
      return invalidColor(t);
    }
    std::vector<std::string_view> pieces;
    std::string_view inner = std::string_view(t).substr(open + 1, close - open - 1);
    size_t start = 0;
    // The loop runs one step past the end to flush the last piece. Adjacent separators produce no
    // empty piece, so "255, 0, 0 / 50%" and "255 0 0 / 50%" both split into the same four.
    for (size_t i = 0; i <= inner.size(); i++) {
      if (i == inner.size() || inner[i] == ',' || inner[i] == ' ' || inner[i] == '/') {
        if (i > start) pieces.push_back(inner.substr(start, i - start));
        start = i + 1;
      }
    }
    if (pieces.size() != 3 && pieces.size() != 4) return invalidColor(t);
    // Alpha starts opaque and is replaced when a fourth piece is given.
    uint8_t c[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < pieces.size(); i++) {
      std::optional<uint8_t> v = colorComponent(pieces[i], i == 3);
      if (!v) return invalidColor(t);
      c[i] = *v;
    }
    return platform::Color{c[0], c[1], c[2], c[3]};
  }
  return invalidColor(t);
}

base::Result<background> parseBackground(std::string_view text) {
  std::string t = base::strings::ToLowerASCII(base::strings::TrimSpace(text));
  constexpr std::string_view kLightDark = "light-dark(";
  if (t.starts_with(kLightDark)) {
    if (t.ends_with(")")) {
      std::string_view inner = std::string_view(t).substr(
          kLightDark.size(), t.size() - kLightDark.size() - 1);
      int depth = 0;
      for (size_t i = 0; i < inner.size(); i++) {
        if (inner[i] == '(') depth++;
        if (inner[i] == ')') depth--;
        // Commas inside a nested rgb() sit at depth 1 and are skipped, so "light-dark(rgb(1, 2,
        // 3), #000)" splits at the comma before "#000". A split whose halves do not both parse is
        // passed over, and the error follows once no comma is left.
        if (inner[i] != ',' || depth != 0) continue;
        base::Result<platform::Color> light = parseColor(inner.substr(0, i));
        base::Result<platform::Color> dark = parseColor(inner.substr(i + 1));
        if (light.Ok() && dark.Ok()) return background{*light, *dark};
      }
    }
    return invalidColor(text);
  }
  BASE_ASSIGN(platform::Color c, parseColor(t));
  // A plain colour fills both sides; equal sides are how other code recognises a background that
  // does not depend on the theme.
  return background{c, c};
}

namespace {

base::Result<std::optional<background>> backgroundOption(std::string_view text) {
  // An empty option is a success without a background, which callers can tell apart from a colour
  // that failed to parse.
  if (text.empty()) return std::optional<background>();
  BASE_ASSIGN(background bg, parseBackground(text));
  return std::optional<background>(bg);
}

}  // namespace

std::optional<platform::Color> Window::backgroundColor() {
  if (!background) return std::nullopt;
  if (background->light != background->dark && backend()->Theme()->IsDark()) {
    return background->dark;
  }
  return background->light;
}

void updateBackgrounds() {
  for (const std::shared_ptr<Window>& w : Windows()) {
    // The background is tested before it is dereferenced, and having one also guarantees that
    // backgroundColor() below returns a value.
    if (!w->native || !w->background || w->background->light == w->background->dark) continue;
    w->native->SetBackgroundColor(*w->backgroundColor());
  }
}

// ---- Creation ----

std::string randomToken() {
  std::string bytes(16, '\0');
  base::RandomBytes(bytes.data(), bytes.size());
  return base::Base32Encode(bytes, false);
}

Window::Window() = default;

Window::~Window() {
  if (stateTimer) {
    stateTimer->wake.Reset();
    stateTimer->ctx.cancel();
  }
}

// Besides translating the options, this stores the preload script and the user scripts in the
// window, so it is not a pure conversion.
platform::WindowOptions platformOptions(Window& w, const WindowOptions& options) {
  platform::WindowOptions p;
  p.Title = options.Title;
  p.X = options.X;
  p.Y = options.Y;
  p.Width = options.Width != 0 ? options.Width : 800;
  p.Height = options.Height != 0 ? options.Height : 600;
  // Position 0, 0 means "not given" and centres the window; 0, 1 is taken as a real position.
  p.Center = options.X == 0 && options.Y == 0;
  p.UseContentSize = options.UseContentSize;
  p.MinSize = platform::Size{options.MinWidth, options.MinHeight};
  p.MaxSize = platform::Size{options.MaxWidth, options.MaxHeight};
  p.Resizable = !options.DisableResize;
  p.Movable = !options.DisableMove;
  p.Minimizable = !options.DisableMinimize;
  p.Maximizable = !options.DisableMaximize;
  p.Closable = !options.DisableClose;
  p.Fullscreenable = !options.DisableFullScreen;
  p.HasShadow = !options.DisableShadow;
  p.Focusable = true;
  p.AlwaysOnTop = options.AlwaysOnTop;
  p.FullScreen = options.FullScreen;
  p.Maximized = options.Maximized;
  p.SkipTaskbar = options.SkipTaskbar;
  p.Frameless = options.Frameless;
  p.Transparent = options.Transparent;
  p.AutoHideMenu = options.AutoHideMenuBar;
  p.TitleBarStyle = options.TitleBarStyle;
  p.Vibrancy = options.Vibrancy;
  p.TitleBarHeight = std::max<int64_t>(0, options.TitleBarHeight);
  // Opacity outside the range above 0 up to 1 falls back to 1, so an unset 0 gives an opaque
  // window instead of an invisible one.
  p.Opacity = options.Opacity > 0 && options.Opacity <= 1 ? options.Opacity : 1;
  p.Modal = options.Modal;
  p.UserAgent = options.Page.UserAgent;
  p.Zoom = options.Page.ZoomFactor > 0 ? options.Page.ZoomFactor : 1;
  p.Panel = options.Panel;
  p.Schemes = schemes();
  // A panel overrides the individual options, so this block has to stay after the plain copies
  // above.
  if (options.Panel) {
    p.Minimizable = p.Maximizable = p.Fullscreenable = false;
    p.AlwaysOnTop = p.SkipTaskbar = true;
  }
  if (p.Title.empty()) p.Title = App.Name();
  switch (options.Page.DevTools) {
    case 0:
      p.DevTools = !productionBuild();
      break;
    case 1:
      p.DevTools = true;
      break;
    default:
      p.DevTools = false;
  }
  p.TrafficLightPosition = options.TrafficLightPosition;
  if (options.Parent && options.Parent->native) p.Parent = options.Parent->native.get();
  // The preload script must be stored before pageScripts runs, because that reads it from the
  // window.
  w.preload = options.Page.PreloadScript;
  w.userScripts = pageScripts(w);
  p.UserScripts = w.userScripts;
  return p;
}

// Builds and registers a window; createWindow runs it on the main thread. The order matters:
// options and saved state are settled before the backend creates the platform window, and the
// window enters the registry before listeners hear of it.
std::shared_ptr<Window> newWindow(std::optional<background> bg, uintptr_t native,
                                  WindowOptions options) {
  auto w = std::make_shared<Window>();
  {
    std::lock_guard<std::mutex> lock(reg().mu);
    w->id = ++reg().counter;
  }
  w->secret = randomToken();
  w->parent = options.Parent;
  w->trustedOrigins = options.Page.TrustedOrigins;
  w->stateKey = options.StateKey;
  w->background = bg;
  w->content = options.Content;
  w->panel = options.Panel;
  w->hiddenTitleBar = !options.Frameless &&
                      (options.TitleBarStyle == "hidden" || options.TitleBarStyle == "hiddenInset");

  // The background was set above because the next line resolves it against the theme into the one
  // colour the platform receives.
  w->platOpts = platformOptions(*w, options);
  w->platOpts.BackgroundColor = w->backgroundColor();
  w->platOpts.Surface = w->content != nullptr;
  // The platform got the initial background from the option; a transparent window keeps
  // none of its own afterwards.
  if (options.Transparent) w->background.reset();
  w->platOpts.Native = native;
  w->devTools = w->platOpts.DevTools;
  if (!w->stateKey.empty()) restoreWindowState(w->stateKey, w->platOpts);
  w->title = w->platOpts.Title;

  // The handler must exist before the backend is called, since it is passed as a raw pointer that
  // the window owns. A callback arriving during creation still finds native null.
  w->handler = std::make_unique<windowHandler>(w.get());
  base::Result<std::shared_ptr<platform::Window>> created =
      backend()->NewWindow(&w->platOpts, w->handler.get());
  if (!created.Ok()) base::Fatal("kivo: cannot create window: " + created.Err().Text());
  w->native = *created;

  if (!w->stateKey.empty()) w->initState();
  if (w->content) w->attachContent();
  {
    std::lock_guard<std::mutex> lock(reg().mu);
    reg().windows.push_back(w);
  }
  // Listeners run after registration, so they already find the window in Windows(), and before the
  // page loads or the window shows.
  fire1(App.onWindowCreated, w);
  if (!options.URL.empty() && !w->content) (void)w->pg.LoadURL(options.URL);
  // If a listener has closed the window by now, native is null and show() does nothing.
  if (!options.Hidden) w->show();
  return w;
}

namespace {

std::shared_ptr<Window> createWindow(const std::string& name, std::optional<background> bg,
                                     const WindowOptions& options) {
  // Other threads can wait for the application to be ready. The main thread must not block its own
  // loop for that, so an early call there is fatal.
  if (!isMainThread()) {
    App.waitReady();
  } else if (!App.IsReady()) {
    base::Fatal("kivo: " + name +
                " called before the application is ready; create windows in App.WhenReady");
  }
  std::shared_ptr<Window> w;
  onMain([&] { w = newWindow(bg, 0, options); });
  if (!w) {
    // The main-thread queue has stopped: a window that is gone from the start.
    w = std::make_shared<Window>();
    // Callers get a non-null window even now. It has no platform window, so operations on it do
    // nothing and queries answer false.
    w->destroyed.store(true);
  }
  return w;
}

}  // namespace

std::shared_ptr<Window> NewWindow(WindowOptions options) {
  base::Result<std::optional<background>> bg = backgroundOption(options.BackgroundColor);
  if (!bg.Ok()) base::Fatal(bg.Err().Text());
  return createWindow("NewWindow", *bg, options);
}

std::vector<std::shared_ptr<Window>> Windows() {
  // Returns a copy made under the lock, so callers can iterate while callbacks open or close
  // windows.
  std::lock_guard<std::mutex> lock(reg().mu);
  return reg().windows;
}

std::shared_ptr<Window> FocusedWindow() {
  std::lock_guard<std::mutex> lock(reg().mu);
  return reg().focused;
}

void contentThemeChanged() {
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (w->conn && w->conn->ThemeChanged) w->conn->ThemeChanged();
  }
}

void contentLocaleChanged() {
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (w->conn && w->conn->LocaleChanged) w->conn->LocaleChanged();
  }
}

// ---- Operations ----

void Window::doNative(const std::function<void(platform::Window&)>& fn) {
  // The window is held across the switch to the main thread, and the platform window is held in a
  // local while fn runs, because fn may lead to a close that resets native.
  auto self = shared_from_this();
  onMain([&] {
    if (std::shared_ptr<platform::Window> n = self->native) fn(*n);
  });
}

bool Window::getNative(const std::function<bool(platform::Window&)>& fn) {
  auto self = shared_from_this();
  return onMainValue<bool>([&] {
    std::shared_ptr<platform::Window> n = self->native;
    // A closed window answers false to every query made through here.
    return n ? fn(*n) : false;
  });
}

void Window::show() {
  std::shared_ptr<platform::Window> n = native;
  if (!n) return;
  // Visibility is read before Show(), so onShow fires on a real change and not when a visible
  // window is shown again.
  bool wasVisible = n->IsVisible();
  n->Show();
  shown = true;
  if (!wasVisible) fire(onShow);
}

void Window::Show() {
  auto self = shared_from_this();
  onMain([&] { self->show(); });
}

void Window::Close() {
  auto self = shared_from_this();
  onMain([&] { (void)self->close(); });
}

void Window::Minimize() {
  doNative([](platform::Window& n) { n.Minimize(); });
}

void Window::Maximize() {
  doNative([](platform::Window& n) { n.Maximize(); });
}

void Window::Unmaximize() {
  doNative([](platform::Window& n) { n.Unmaximize(); });
}

void Window::ToggleMaximize() {
  // State is read and changed within one main-thread call, so no other main-thread work can come
  // between the two.
  doNative([](platform::Window& n) {
    if (n.IsMaximized()) {
      n.Unmaximize();
    } else {
      n.Maximize();
    }
  });
}

void Window::SetFullScreen(bool on) {
  doNative([on](platform::Window& n) { n.SetFullScreen(on); });
}

void Window::ToggleFullScreen() {
  doNative([](platform::Window& n) { n.SetFullScreen(!n.IsFullScreen()); });
}

bool Window::IsVisible() {
  return getNative([](platform::Window& n) { return n.IsVisible(); });
}
bool Window::IsMinimized() {
  return getNative([](platform::Window& n) { return n.IsMinimized(); });
}
bool Window::IsMaximized() {
  return getNative([](platform::Window& n) { return n.IsMaximized(); });
}
bool Window::IsFullScreen() {
  return getNative([](platform::Window& n) { return n.IsFullScreen(); });
}

void Window::setTitle(const std::string& t) {
  if (!native) return;
  // The title is kept without the edit mark. With "a" edited, the platform shows "*a" while title
  // stays "a", so SetDocumentEdited can apply it again without stacking marks.
  title = t;
  native->SetTitle(documentEdited ? "*" + t : t);
}

void Window::SetTitle(const std::string& t) {
  auto self = shared_from_this();
  onMain([&] { self->setTitle(t); });
}

void Window::SetDocumentEdited(bool edited) {
  auto self = shared_from_this();
  onMain([&] {
    self->documentEdited = edited;
    self->setTitle(self->title);
  });
}

base::Status Window::SetIcon(std::string_view image) {
  // Stays a success when the window is already closed, since doNative then skips the call.
  base::Status result;
  doNative([&](platform::Window& n) { result = n.SetIcon(image); });
  return result;
}

void Window::SetMenu(std::shared_ptr<kivo::Menu> m) {
  auto self = shared_from_this();
  onMain([&] {
    self->menu = m;
    if (!self->native) return;
    // The snapshot is held by this local, so the raw pointer given to the platform stays valid
    // through the call.
    std::shared_ptr<platform::Menu> snapshot = menuSnapshot(m);
    self->native->SetMenu(snapshot.get());
  });
}

// ---- Closing ----

bool Window::close() {
  // A window that is already gone counts as closed; false is returned when a listener prevented
  // the close.
  if (!native) return true;
  CloseEvent ev;
  ev.Window = shared_from_this();
  fire1(onClose, &ev);
  if (ev.DefaultPrevented()) return false;
  destroy();
  return true;
}

void Window::destroy() {
  // This reference keeps the platform object alive through its own Close(), which may call back
  // into handleClosed and reset native.
  std::shared_ptr<platform::Window> n = native;
  if (!n) return;
  auto self = shared_from_this();
  // Window state is finished while the platform window still exists; handleClosed does not do this
  // itself.
  closeState();
  n->Close();
  // Whatever the platform did during Close, the window is gone now; a later Closed call
  // finds no platform window and does nothing.
  handleClosed();
}

void Window::handleClosed() {
  // Reached from destroy and from the platform's Closed callback, possibly both for one window.
  // Native is the guard: the first pass resets it and a second returns here, so onClosed fires
  // once.
  if (!native) return;
  auto self = shared_from_this();
  cancelDataDrag();
  destroyWebViews(*this);
  // The connection is taken out of the window before Detach runs, so code called from Detach finds
  // none and cannot detach it twice.
  if (std::shared_ptr<surface::Conn> c = std::move(conn)) {
    conn.reset();
    if (c->Detach) c->Detach();
  }
  // Cleared before children close and listeners run, so they see a window that is already gone.
  native.reset();
  destroyed.store(true);

  std::vector<std::shared_ptr<Window>> children;
  {
    registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mu);
    r.windows.erase(std::remove(r.windows.begin(), r.windows.end(), self), r.windows.end());
    if (r.focused == self) r.focused.reset();
    // Children are gathered under the lock but destroyed after it is released, because each
    // destroy takes the same mutex again.
    for (const auto& w : r.windows) {
      if (w->parent == self) children.push_back(w);
    }
  }
  // Children close with their parent without being asked.
  reg().closingDepth++;
  // With a parent and one child open, the child empties the list at depth 1 and reports nothing;
  // the parent, back at depth 0, reports the last window once. Grandchildren close the same way,
  // one level deeper.
  for (const auto& child : children) child->destroy();
  reg().closingDepth--;

  pageClosed(*this);
  // Fires after the children have closed, so their onClosed listeners run before the parent's.
  fire(onClosed);

  bool last;
  {
    std::lock_guard<std::mutex> lock(reg().mu);
    // Checked after the listeners, so a window opened from onClosed keeps the application from
    // hearing that the last one closed.
    last = reg().closingDepth == 0 && reg().windows.empty();
  }
  if (last) App.lastWindowClosed();
}

void Window::placeFlyouts() {
  auto self = shared_from_this();
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (w->parent == self && w->flyout && w->native) w->native->PlaceFlyout(*w->flyout, w->flyoutSize);
  }
}

void Window::escape() {
  if (!flyout && !panel) return;
  std::weak_ptr<Window> weak = shared_from_this();
  // The close is posted so that it happens after the current event is handled. The weak reference
  // allows for the window going away first, and onClose listeners can still prevent it.
  loop().post([weak] {
    if (auto w = weak.lock()) (void)w->close();
  });
}

// ---- Platform callbacks ----

bool windowHandler::ShouldClose() {
  auto self = w->shared_from_this();
  CloseEvent ev;
  ev.Window = self;
  fire1(w->onClose, &ev);
  if (ev.DefaultPrevented()) return false;
  // Same veto as Window::close, but the platform does the closing here, so state is finished now
  // and the rest follows when it calls Closed.
  w->closeState();
  return true;
}

void windowHandler::Closed() { w->handleClosed(); }

void windowHandler::Focused() {
  auto self = w->shared_from_this();
  {
    std::lock_guard<std::mutex> lock(reg().mu);
    reg().focused = self;
  }
  fire(w->onFocus);
}

void windowHandler::Blurred() {
  auto self = w->shared_from_this();
  {
    std::lock_guard<std::mutex> lock(reg().mu);
    // Cleared only if still this window: when the newly focused window reports first, a late blur
    // must not erase it.
    if (reg().focused == self) reg().focused.reset();
  }
  fire(w->onBlur);
}

void windowHandler::MenuItemClicked(int64_t id) {
  if (w->native) menuItemClicked(id, w->shared_from_this());
}

void windowHandler::Resized() {
  // Keeps the window alive until the end of the callback, even if a listener drops the last other
  // reference.
  auto self = w->shared_from_this();
  w->stateChanged();
  w->placeFlyouts();
  fire(w->onResize);
}

void windowHandler::Moved() {
  auto self = w->shared_from_this();
  w->stateChanged();
  w->placeFlyouts();
  fire(w->onMove);
}

void windowHandler::Minimized() {
  w->stateChanged();
  fire(w->onMinimize);
}

void windowHandler::Restored() {
  w->stateChanged();
  fire(w->onRestore);
}

void windowHandler::Maximized() {
  w->stateChanged();
  fire(w->onMaximize);
}

void windowHandler::Unmaximized() {
  w->stateChanged();
  fire(w->onUnmaximize);
}

void windowHandler::EnteredFullScreen() {
  w->stateChanged();
  fire(w->onEnterFullScreen);
}

void windowHandler::LeftFullScreen() {
  w->stateChanged();
  fire(w->onLeaveFullScreen);
}

void windowHandler::TitleBarChanged() {
  // The page and the native content each get the change by their own route.
  sendTitleBar(*w);
  if (w->conn && w->conn->TitleBarChanged) w->conn->TitleBarChanged();
}

void windowHandler::Message(const std::string& text) { handleMessage(*w, text); }

bool windowHandler::SurfaceEvent(const platform::SurfaceEvent& event) {
  auto self = w->shared_from_this();
  return w->relaySurfaceEvent(event);
}

namespace internal {

void resetWindows() {
  registry& r = reg();
  std::lock_guard<std::mutex> lock(r.mu);
  r.counter = 0;
  // Drops the registry's references without closing anything: no events fire, and ids start again
  // from 1.
  r.windows.clear();
  r.focused.reset();
  r.closingDepth = 0;
}

}  // namespace internal

}  // namespace kivo
