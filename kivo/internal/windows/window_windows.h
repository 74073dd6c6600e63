// A native top-level window of the layer: an ordinary window, a tool panel or a flyout, with
// framework-drawn content (a surface child) or a web page (a browser controller filling the
// client area). The record follows the window from creation to WM_DESTROY; afterwards it is
// `closed` and its operations touch only a dead handle. Windows builds only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kivo/internal/platform/platform.h"
#include "kivo/internal/platform/surface.h"
#include "kivo/internal/windows/win32_windows.h"

namespace kivo::webview2 {
class page;
class browser;
class browserHost;
}  // namespace kivo::webview2

namespace kivo::windows {

class Backend;
class surface;
class captionBar;

class window final : public platform::Window, public std::enable_shared_from_this<window> {
 public:
  window(Backend* backend, const platform::WindowOptions* options, platform::WindowHandler* handler);
  ~window() override;

  // ---- platform::Window ----
  platform::Rect Bounds() override;
  void CapturePage(platform::CaptureDone done) override;
  void Close() override;
  void CloseDevTools() override {}  // the browser cannot close its DevTools window
  std::vector<std::string> DroppedFiles() override;
  void Eval(std::string_view script) override;
  bool IsDevToolsOpened() override;
  bool IsFullScreen() override { return fullScreen; }
  bool IsMaximized() override;
  bool IsMinimized() override;
  bool IsVisible() override;
  void LoadHTML(std::string_view html, std::string_view baseURL) override;
  void LoadURL(std::string_view url) override;
  void Maximize() override;
  void Minimize() override;
  void OpenDevTools() override;
  void PlaceFlyout(const platform::Flyout& flyout, platform::Size size) override;
  void Reload(bool hard) override;
  void SetBackgroundColor(platform::Color color) override;
  void SetClosable(bool closable) override;
  void SetFullScreen(bool on) override;
  void SetHasShadow(bool on) override;
  base::Status SetIcon(std::string_view png) override;
  void SetMenu(const platform::Menu* menu) override;
  void SetTitle(std::string_view title) override;
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override;
  void SetVibrancy(std::string_view material) override;
  void SetZoom(double factor) override;
  void Show() override;
  void StartDrag() override;
  std::shared_ptr<platform::Surface> Surface() override;
  platform::TitleBar TitleBar() override;
  void TitleBarDoubleClicked() override;
  std::string URL() override;
  void Unmaximize() override;
  double Zoom() override;

  // ---- Inside the layer ----

  // The window's messages; nullopt passes a message on to DefWindowProcW.
  std::optional<LRESULT> message(UINT m, WPARAM w, LPARAM l);

  void placeInitially();
  // The outer size for a client size of w × h pixels at `dpi`.
  SIZE outerSize(int w, int h, UINT dpi);
  // WM_SIZE handling (also after full-screen switches).
  void sized(WPARAM kind);
  LRESULT frameCalcSize(LPARAM l);
  // The WM_NCHITTEST code of the sizing border under the screen point packed in l, or 0 when it
  // is on none of the borders that frameCalcSize gave to the client area.
  LRESULT sizingHit(LPARAM l) const;
  void destroy();
  void cleanup();
  void setExStyle(LONG_PTR bits, bool on);
  bool hasStyle(LONG_PTR bits) const;
  void updateLayered();
  void setIcon(HICON small, HICON big);
  UINT dpi() const { return dpiOf(hwnd); }
  bool isFlyout() const { return opts->Flyout.has_value(); }
  bool isPanel() const { return opts->Panel; }
  // The window shows its native menu bar (attached with SetMenu).
  bool showsMenuBar() const;

  // Flyouts (flyout_windows.cpp).
  std::optional<LRESULT> flyoutMessage(UINT m, WPARAM w, LPARAM l);
  bool ownsFocusableFlyout();
  void dismissFlyout();
  // `other` is this window or has it in its chain of owners.
  bool ownerChainReaches(const window* other) const;

  // The web page (page_windows.cpp): made for every window, so that page operations on a
  // surface window answer that it shows native content; only a web-page window gets a
  // browser controller, once the environment has settled.
  void makePage();
  void createWebView();
  // The default background of the page from the window's colour, material and options; the
  // refresh applies it now when the page is ready, else once it is.
  void applyWebViewBackground();
  void refreshWebViewBackground();
  // Closes the page: outstanding calls and queued operations fail, the controller closes.
  void closePage();

  // Caption bar and taskbar (caption_windows.cpp).
  void captionChanged();
  void applyTaskbar();

  // ---- Fields ----
  Backend* b;
  platform::WindowHandler* h;
  const platform::WindowOptions* opts;
  HWND hwnd = nullptr;
  std::weak_ptr<window> parent;
  std::optional<platform::Flyout> flyout;
  platform::Size flyoutSize;
  bool closed = false;
  bool destroying = false;
  int64_t minW = 0, minH = 0, maxW = 0, maxH = 0;
  bool movable = true, closable = true, frameless = false;
  bool userMoving = false;  // inside the user's move or size loop
  bool hiddenTitleBar = false;
  std::unique_ptr<captionBar> caption;
  bool noRedirect = false;
  bool fullScreen = false;
  bool reframing = false;
  // The left, right and bottom sizing borders that frameCalcSize made client area, where the
  // system would paint them itself (no desktop composition): they keep resizing the window
  // through sizingHit. Zero elsewhere and while maximised.
  RECT sizingBorders{};
  bool showMaximized = false;
  bool skipTaskbar = false;
  HICON icons[2] = {nullptr, nullptr};  // small, big; owned by the window
  std::shared_ptr<windows::surface> surface;
  struct savedFrame {
    LONG_PTR style = 0, exStyle = 0;
    WINDOWPLACEMENT placement{};
  } saved;
  int state = 0;  // 0 normal, 1 minimised, 2 maximised, as last reported
  double opacity = 1;
  HBRUSH bgBrush = nullptr;
  std::optional<platform::Color> bg;
  std::string vibrancy;
  bool shadow = false;
  bool ignoreMouse = false;
  std::shared_ptr<webview2::page> pg;
  std::shared_ptr<webview2::browser> br;
  std::unique_ptr<webview2::browserHost> pageSide;

  // Menu state, kept here for the native menu code: the menu installed, the Win32 bar (none
  // for an empty menu), the owner number of its command entries, whether the window has a
  // menu of its own, its accelerators ((virtual key << 8 | accelerator modifiers) → command
  // number), the auto-hidden bar and whether it is revealed, a running menu loop, and the
  // popup opened from the keyboard with the character that opened it.
  const platform::Menu* menu = nullptr;
  HMENU hmenu = nullptr;
  uint64_t owner = 0;
  bool ownMenu = false;
  std::map<uint32_t, uint32_t> accels;
  bool autoHideMenu = false;
  bool revealed = false;
  bool inMenu = false;
  struct {
    HMENU popup = nullptr;
    uint32_t key = 0;
  } menuKey;
};

}  // namespace kivo::windows
