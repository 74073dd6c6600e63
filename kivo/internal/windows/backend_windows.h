// The Windows backend: the main-thread message loop, the hidden application window that
// receives the backend's private messages and the system's broadcasts, the window classes and
// the one window procedure of every native window of the layer, and the registries that map
// native handles to the layer's objects. Windows builds only.
//
// Threads: everything runs on the main thread (the thread that started the process) except
// Signal, Wake, IsMainThread and Name; other threads reach the main thread only by messages
// posted to the application window. The loop is re-entrant (Step runs inside handlers), so
// every handler tolerates being re-entered.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kivo/internal/platform/platform.h"
#include "kivo/internal/platform/surface.h"
#include "kivo/internal/webview2/cookies.h"
#include "kivo/internal/webview2/environment.h"
#include "kivo/internal/windows/composition.h"
#include "kivo/internal/windows/win32_windows.h"

struct ITaskbarList3;

namespace kivo::windows {

class window;
class surface;
class captionBar;

// Private messages of the application window (WM_APP + n).
inline constexpr UINT msgDispatch = WM_APP + 1;        // Signal: drain the framework's queue
inline constexpr UINT msgWake = WM_APP + 2;            // Wake: ends a Step wait
inline constexpr UINT msgTray = WM_APP + 3;            // notification-area icon events
inline constexpr UINT msgStart = WM_APP + 4;           // Run: Ready on the loop's first turn
inline constexpr UINT msgDeviceRemoved = WM_APP + 5;   // the composition device was removed
inline constexpr UINT msgDismissFlyout = WM_APP + 6;   // posted to a flyout by itself
inline constexpr UINT msgNetworkChanged = WM_APP + 7;  // connectivity changed
inline constexpr UINT msgCloseCookieView = WM_APP + 8;  // close the hidden cookie web view

// Timer of the application window that rebuilds composition.
inline constexpr UINT_PTR kRecomposeTimer = 1;

// A GDI font of the caption buttons at one DPI.
struct captionFont {
  HFONT font = nullptr;
  bool fluent = false;  // the face is "Segoe Fluent Icons" (else "Segoe MDL2 Assets")
};

class Backend final : public platform::Backend {
 public:
  Backend();
  ~Backend() override;

  // ---- platform::Backend ----
  platform::AppController* App() override;
  platform::Clipboard* Clipboard() override;
  platform::Dialogs* Dialogs() override;
  base::Status Init(platform::AppHandler* handler, const platform::AppOptions& options) override;
  bool IsMainThread() const override;
  std::string Name() const override { return "windows/webview2"; }
  base::Result<std::shared_ptr<platform::Window>> NewWindow(const platform::WindowOptions* options,
                                                            platform::WindowHandler* handler) override;
  void PopupMenu(const platform::Menu* menu, platform::Window* window,
                 const platform::Point* at) override;
  void Quit() override;
  base::Status Run() override;
  platform::Screen* Screen() override;
  void SetApplicationMenu(const platform::Menu* menu) override;
  platform::Shell* Shell() override;
  void Signal() override;
  void Step() override;
  platform::Theme* Theme() override;
  void UpdateMenuItem(const platform::MenuItem* item) override;
  void Wake() override;

  // ---- Inside the layer ----

  // The backend that Init made current (the window procedure's), or null.
  static Backend* current();

  // CreateWindowExW with no menu, the executable's instance and no creation parameter.
  HWND createWindow(DWORD exStyle, const wchar_t* cls, const std::wstring& title, DWORD style,
                    int x, int y, int w, int h, HWND parent);

  // The window record of a platform window of this backend that is still open, or null.
  std::shared_ptr<window> windowOf(platform::Window* w);

  // Theme (settings_windows.cpp).
  bool isDark();
  void applyTheme();
  void applyWindowTheme(window& w);

  // The caption font at a DPI, made once per DPI (caption_windows.cpp).
  captionFont captionFace(UINT dpi);
  // The taskbar list, made once; null when it cannot be made.
  ITaskbarList3* taskbar();

  // The composition policy of the process (made by Init).
  Composer& composer() { return *composer_; }

  // Starts the browser environment once, for the first web-page window (page_windows.cpp).
  std::optional<base::Error> startEnvironment();

  // ---- Records (see each field's user) ----
  platform::AppHandler* h = nullptr;
  std::string name;
  HWND appHwnd = nullptr;
  bool running = false;
  std::atomic<uint32_t> signaled{0};
  std::map<HWND, std::shared_ptr<window>> windows;
  std::vector<std::string> languages;
  const platform::Menu* appMenu = nullptr;
  UINT taskbarCreated = 0;
  ITaskbarList3* taskbarList = nullptr;
  bool taskbarFailed = false;
  UINT taskbarButtonCreated = 0;
  bool watchingPower = false;
  std::string themeSource = "system";
  HICON icon = nullptr;
  std::map<HWND, captionBar*> captions;
  std::map<UINT, captionFont> captionFonts;
  std::map<HWND, std::shared_ptr<surface>> surfaces;
  // The browser environment of every page, and how one start attempt is made (the runtime's;
  // tests answer with a browser of their own).
  webview2::environment env;
  webview2::EnvAttempt envAttempt;
  // The composition device of embedded web views: the system's when unset (tests set one,
  // as Wine has none).
  std::function<HRESULT(void** device)> webDevice;
  // Pending cookie requests, the windows they hold back and the hidden cookie web view.
  webview2::cookieStore cookies;

  // The application window's messages; nullopt passes a message on to DefWindowProcW.
  std::optional<LRESULT> appMessage(UINT m, WPARAM w, LPARAM l);

 private:
  class appController;
  class themeService;
  class shellService;
  class screenService;

  void powerMessage(UINT m, WPARAM w);

  std::unique_ptr<appController> app_;
  std::unique_ptr<themeService> theme_;
  std::unique_ptr<shellService> shell_;
  std::unique_ptr<screenService> screen_;
  std::unique_ptr<Composer> composer_;
};

// The one window procedure of every class of the layer.
LRESULT CALLBACK windowProc(HWND hwnd, UINT m, WPARAM w, LPARAM l);

// Registers "KivoApp", "KivoWindow", "KivoCaption" and "KivoFlyoutShadow" once per process.
base::Status registerWindowClasses();

// The executable's version resource as a package identity; none without a "KivoIdentifier".
std::optional<platform::PackageInfo> packageOf(const std::wstring& executable);

}  // namespace kivo::windows
