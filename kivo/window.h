// Windows: the options a window is made from, the window with its operations and listeners,
// the registry of open windows, and the window's answers to the platform's callbacks.
//
// A window is either a native-content window, whose pixels the user-interface engine draws on
// the platform surface through the connection record (kivo/internal/surface/conn.h), or a
// web-page window. Every public operation may be called from any thread: it runs on the main
// thread and waits. Operations on a window that is gone do nothing (queries answer false).
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "kivo/events.h"
#include "kivo/internal/platform/platform.h"
#include "kivo/internal/platform/surface.h"
#include "kivo/internal/surface/conn.h"
#include "kivo/transfer/transfer.h"

namespace kivo {

class Menu;
class MenuItem;
struct webPage;
class Window;

// Native content: the user-interface engine's window content is the one implementation.
class Content {
 public:
  virtual ~Content() = default;
  // Fills the content's fields of the record and asks for the first frame.
  virtual void AttachContent(std::shared_ptr<surface::Conn> conn) = 0;
};

// Developer tools of pages: 0 in development builds only, 1 always, anything else never.
using DevTools = int64_t;

struct PageOptions {
  std::string PreloadScript;  // run in every page before its own scripts
  std::vector<std::string> TrustedOrigins;  // allowed to call bound methods; "*" for any
  kivo::DevTools DevTools = 0;
  double ZoomFactor = 0;  // 0 or less means 1
  std::string UserAgent;
};

struct WindowOptions {
  std::string Title;  // empty: the application's name
  std::string URL;    // page to load (web-page windows)
  int64_t Width = 0, Height = 0;  // 0: 800 by 600
  bool UseContentSize = false;
  int64_t X = 0, Y = 0;  // both 0: centred on the screen
  int64_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  bool Hidden = false;
  bool Frameless = false;
  std::string TitleBarStyle;  // "hidden" or "hiddenInset" (ignored when Frameless)
  std::optional<platform::Point> TrafficLightPosition;
  int64_t TitleBarHeight = 0;  // negative means 0
  bool DisableResize = false, DisableMove = false, DisableMinimize = false,
       DisableMaximize = false, DisableClose = false, DisableFullScreen = false,
       DisableShadow = false;
  bool AlwaysOnTop = false, FullScreen = false, Maximized = false, SkipTaskbar = false,
       AutoHideMenuBar = false, Transparent = false;
  // A colour, or light-dark(light, dark); empty: the platform's default.
  std::string BackgroundColor;
  std::string Vibrancy;
  double Opacity = 0;  // outside (0, 1] means 1
  std::shared_ptr<kivo::Window> Parent;  // its children close with it
  bool Modal = false;
  // Always on top, off the taskbar, no minimise, maximise or full screen, closed by Escape.
  bool Panel = false;
  PageOptions Page;
  // Key under which position and size are saved and restored; empty: not saved.
  std::string StateKey;
  std::shared_ptr<kivo::Content> Content;  // when set, the window shows it instead of a page
};

// The page view of a window. On a window with native content the page operations refuse
// (LoadURL) or do nothing.
class Page {
 public:
  explicit Page(kivo::Window* w) : w(w) {}

  base::Status LoadURL(const std::string& url);
  void LoadHTML(const std::string& html, const std::string& baseURL);
  void OpenDevTools();
  void CloseDevTools();
  bool IsDevToolsOpened();

  Remover OnWillDownload(Listener1<DownloadEvent*> fn);
  Remover OnDownloadDone(Listener1<Download*> fn);
  Remover OnPageTitleUpdated(Listener1<TitleEvent*> fn);
  Remover OnWillNavigate(Listener1<NavigateEvent*> fn);
  Remover OnDidNavigate(Listener1<std::string> fn);
  Remover OnDOMReady(Listener fn);
  Remover OnDidFinishLoad(Listener fn);
  Remover OnDidFailLoad(Listener1<LoadError*> fn);
  Remover OnRenderProcessGone(Listener1<std::string> fn);

  kivo::Window* w;
};

// A parsed background: one colour for light and one for dark appearance.
struct background {
  platform::Color light, dark;
};

// Parses a background option: a colour, or light-dark(light, dark). Colours: "transparent",
// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", rgb() and rgba() with commas, spaces or slashes,
// percentages allowed. Error: "kivo: invalid color %q".
base::Result<background> parseBackground(std::string_view text);
base::Result<platform::Color> parseColor(std::string_view text);

// An HTML document loaded with LoadHTML.
struct htmlDocument {
  std::string html, baseURL;
  bool shown = false;
};

class windowHandler;

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Unique, from 1 upwards in creation order; 0 for a window made after the loop stopped.
  int64_t ID() const { return id; }

  void Show();
  // Asks the window to close as if the user closed it (close listeners may prevent).
  void Close();
  void Minimize();
  void Maximize();
  void Unmaximize();
  void ToggleMaximize();
  void SetFullScreen(bool on);
  void ToggleFullScreen();
  bool IsVisible();
  bool IsMinimized();
  bool IsMaximized();
  bool IsFullScreen();
  // Shown with a leading "*" while the document is marked edited.
  void SetTitle(const std::string& title);
  void SetDocumentEdited(bool edited);
  base::Status SetIcon(std::string_view image);
  // The window's own menu (none: the application menu).
  void SetMenu(std::shared_ptr<kivo::Menu> menu);
  // Asks the content to redraw; coalesced. Does nothing for windows without content.
  void Invalidate();
  // Runs `fn` on the main thread, then redraws the content.
  void Update(std::function<void()> fn);
  // A PNG of the window's content or page.
  base::Result<std::string> CapturePage();
  // Cancels the data drag this window's content started.
  void CancelDataDrag();
  kivo::Page* Page() { return &pg; }
  bool Destroyed() const { return destroyed.load(); }

  Remover OnClose(Listener1<CloseEvent*> fn) { return onClose.add(std::move(fn)); }
  Remover OnClosed(Listener fn) { return onClosed.add(std::move(fn)); }
  Remover OnFocus(Listener fn) { return onFocus.add(std::move(fn)); }
  Remover OnBlur(Listener fn) { return onBlur.add(std::move(fn)); }
  Remover OnShow(Listener fn) { return onShow.add(std::move(fn)); }
  Remover OnHide(Listener fn) { return onHide.add(std::move(fn)); }
  Remover OnReadyToShow(Listener fn) { return onReadyToShow.add(std::move(fn)); }
  Remover OnResize(Listener fn) { return onResize.add(std::move(fn)); }
  Remover OnFileDrop(Listener1<FileDropEvent*> fn) { return onFileDrop.add(std::move(fn)); }
  Remover OnMove(Listener fn) { return onMove.add(std::move(fn)); }
  Remover OnMaximize(Listener fn) { return onMaximize.add(std::move(fn)); }
  Remover OnUnmaximize(Listener fn) { return onUnmaximize.add(std::move(fn)); }
  Remover OnMinimize(Listener fn) { return onMinimize.add(std::move(fn)); }
  Remover OnRestore(Listener fn) { return onRestore.add(std::move(fn)); }
  Remover OnEnterFullScreen(Listener fn) { return onEnterFullScreen.add(std::move(fn)); }
  Remover OnLeaveFullScreen(Listener fn) { return onLeaveFullScreen.add(std::move(fn)); }

  // ---- Framework internals (main thread unless said otherwise) ----

  // Runs fn with the platform window on the main thread while there is one.
  void doNative(const std::function<void(platform::Window&)>& fn);
  bool getNative(const std::function<bool(platform::Window&)>& fn);

  bool close();
  void destroy();
  void show();
  void setTitle(const std::string& title);
  void placeFlyouts();
  void escape();
  void handleClosed();
  void attachContent();
  void contentChanged();
  base::Result<std::string> captureContent();
  bool relaySurfaceEvent(const platform::SurfaceEvent& event);
  bool relay(const platform::SurfaceEvent& event);
  bool isTrusted(const std::string& url);
  // The context the current page's calls run under: cancelled when the page goes away by a
  // committed navigation or the window's end. Main thread.
  base::Context pageContext();
  void stateChanged();
  void captureState();
  void closeState();
  void initState();
  void cancelDataDrag();
  base::Status startDataDrag(const transfer::Data& data, std::any local,
                             const transfer::DragOptions& options, double x, double y);
  std::optional<platform::Color> backgroundColor();

  int64_t id = 0;
  std::shared_ptr<Window> parent;
  std::optional<platform::Flyout> flyout;
  platform::Size flyoutSize;
  bool panel = false;
  std::weak_ptr<Window> host;  // set for a web view embedded in another window's content
  std::shared_ptr<webPage> web;  // the window's end of the page bridge (main thread)
  kivo::Page pg{this};
  std::shared_ptr<kivo::Content> content;
  std::shared_ptr<surface::Conn> conn;
  bool devTools = false;
  std::atomic<bool> invalidating{false};
  std::vector<platform::UserScript> userScripts;
  std::string secret;
  std::string preload;
  std::shared_ptr<platform::Window> native;
  std::atomic<bool> destroyed{false};
  bool shown = false;
  bool readyShow = false;
  std::optional<kivo::background> background;
  bool hiddenTitleBar = false;
  std::shared_ptr<kivo::Menu> menu;
  std::string title;
  std::string representedFile;
  bool documentEdited = false;
  std::string stateKey;
  struct timer {
    base::Cancelable ctx;
    base::Wakeup wake;
  };
  std::unique_ptr<timer> stateTimer;
  bool trusted = false;
  std::vector<std::string> trustedOrigins;
  std::shared_ptr<htmlDocument> html;

  std::mutex mu;  // guards permissionHandler
  std::function<bool(const std::vector<std::string>&, const std::string&)> permissionHandler;

  // The platform window's options and handler, alive as long as the platform window.
  platform::WindowOptions platOpts;
  std::unique_ptr<windowHandler> handler;

  listeners<Listener1<CloseEvent*>> onClose;
  listeners<Listener> onClosed;
  listeners<Listener> onFocus;
  listeners<Listener> onBlur;
  listeners<Listener> onShow;
  listeners<Listener> onHide;
  listeners<Listener> onReadyToShow;
  listeners<Listener> onResize;
  listeners<Listener1<FileDropEvent*>> onFileDrop;
  listeners<Listener1<DownloadEvent*>> onWillDownload;
  listeners<Listener1<Download*>> onDownloadDone;
  listeners<Listener> onMove;
  listeners<Listener> onMaximize;
  listeners<Listener> onUnmaximize;
  listeners<Listener> onMinimize;
  listeners<Listener> onRestore;
  listeners<Listener> onEnterFullScreen;
  listeners<Listener> onLeaveFullScreen;
  listeners<Listener1<TitleEvent*>> onPageTitleUpdated;
  listeners<Listener1<NavigateEvent*>> onWillNavigate;
  listeners<Listener1<std::string>> onDidNavigate;
  listeners<Listener> onDOMReady;
  listeners<Listener> onDidFinishLoad;
  listeners<Listener1<LoadError*>> onDidFailLoad;
  listeners<Listener1<std::string>> onRenderGone;
};

// Makes a window; from any thread once the application is ready (a non-main thread waits for
// ready; the main thread before ready is a programming error, as is a background colour that
// does not parse or a platform that cannot make the window).
std::shared_ptr<Window> NewWindow(WindowOptions options);
// The open windows in creation order.
std::vector<std::shared_ptr<Window>> Windows();
std::shared_ptr<Window> FocusedWindow();

// The platform's window callbacks for one window.
class windowHandler final : public platform::WindowHandler {
 public:
  explicit windowHandler(Window* w) : w(w) {}

  void Blurred() override;
  void Closed() override;
  void ClosedByPage() override;
  void DownloadFinished(const std::string& url, const std::string& path,
                        const std::optional<base::Error>& err) override;
  std::string DownloadStarted(const std::string& url, const std::string& suggestedName) override;
  void EnteredFullScreen() override;
  void Focused() override;
  void LeftFullScreen() override;
  void LoadFailed(const std::string& url, int64_t code, const std::string& description) override;
  void LoadFinished() override;
  void Maximized() override;
  void MenuItemClicked(int64_t id) override;
  void Message(const std::string& text) override;
  void Minimized() override;
  void Moved() override;
  void NavigationCommitted(const std::string& url) override;
  void NavigationStarted(const std::string& url) override;
  std::shared_ptr<platform::Window> NewWindow(const platform::NewWindowRequest& request) override;
  bool PermissionRequested(const std::vector<std::string>& permissions,
                           const std::string& origin) override;
  void RenderProcessGone(const std::string& reason) override;
  void Resized() override;
  void Restored() override;
  void SchemeDownload(const std::string& url) override;
  void SchemeRequest(platform::SchemeRequest* request) override;
  bool ShouldClose() override;
  bool SurfaceEvent(const platform::SurfaceEvent& event) override;
  void TitleBarChanged() override;
  void TitleChanged(const std::string& title) override;
  void Unmaximized() override;
  bool WillNavigate(const platform::Navigation& navigation) override;

  Window* w;
};

// ---- Framework internals ----

// Makes the window on the main thread (createWindow's main-thread part).
std::shared_ptr<Window> newWindow(std::optional<kivo::background> bg, uintptr_t native,
                                  WindowOptions options);
// The platform options of a window's options.
platform::WindowOptions platformOptions(Window& w, const WindowOptions& options);
// Re-applies the backgrounds that differ between light and dark appearance.
void updateBackgrounds();
// Tells every window's content that the theme or the shown locale changed.
void contentThemeChanged();
void contentLocaleChanged();
// Random text of 26 base-32 characters.
std::string randomToken();
// Framework menu items of a platform menu; each item's click reports its platform ID.
std::vector<std::shared_ptr<MenuItem>> contentMenu(const platform::Menu& menu,
                                                   const std::function<void(int64_t)>& choose);
// A float coordinate as an integer: truncated, NaN as 0, held within the int64 range.
int64_t toInt(double v);
// For a drag event of the program's own data drag: its payload and local value in place of
// what the platform could carry.
void resolveDataDrag(platform::DataDragEvent& event);

namespace internal {
void resetWindows();
void resetDrags();
}  // namespace internal

}  // namespace kivo
