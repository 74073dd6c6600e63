// The seam between the application framework and an operating-system backend: the backend,
// its services and its windows (called by the framework), and the application and window
// handlers (implemented by the framework, called by the backend). Records and interfaces only;
// surface events, input, text input and accessibility are in surface.h.
//
// Units: lengths and positions are device-independent pixels (1/96 inch) unless a field says
// otherwise. Every operation runs on the main thread except Signal, Wake, IsMainThread and Name
// of Backend, which any thread may call. The backend calls the handlers only on the main thread,
// from inside its loop (Run or Step), so a handler may call back into the backend and may
// re-enter the loop through Step.
//
// The interfaces name only the operations that a backend implements; operations that no caller
// reaches on any backend of this program are left out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "kivo/transfer/transfer.h"

namespace kivo::platform {

class Window;
class WebView;
class Surface;
class Tray;
struct SurfaceEvent;

// ---- Geometry and colour ----

struct Point {
  int64_t X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int64_t Width = 0, Height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const Rect&) const = default;
};

struct RectF {
  double X = 0, Y = 0, W = 0, H = 0;
  // Left and top edges inside, right and bottom edges outside.
  bool Contains(double x, double y) const { return x >= X && x < X + W && y >= Y && y < Y + H; }
  bool operator==(const RectF&) const = default;
};

// Straight (not premultiplied) alpha.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const Color&) const = default;
};

// ---- Errors ----

// The general "unsupported operation" value that callers test against.
extern const base::Error ErrUnsupported;
// What a backend returns for an operation it cannot offer: prints "not supported on this
// platform" and matches ErrUnsupported.
base::Error UnsupportedError();

// ---- Records ----

struct AppOptions {
  std::string Name;              // the application's display name
  std::string ActivationPolicy;  // how the application shows itself in the shell
};

enum Side : uint8_t { SideBelow = 0, SideAbove = 1, SideAfter = 2, SideBefore = 3 };
enum Align : uint8_t { AlignStart = 0, AlignCenter = 1, AlignEnd = 2 };

// A window placed next to an anchor.
struct Flyout {
  Rect Anchor;  // relative to the client area of the flyout's parent
  std::shared_ptr<platform::Tray> Tray;  // when set, anchored at this notification-area icon
  uint8_t Side = SideBelow;
  uint8_t Align = AlignStart;
  int64_t Gap = 0;
  bool Focusable = false;  // takes the focus and closes when it loses activation
  bool Popover = false;
};

struct UserScript {
  std::string Source;
  bool AtDocumentEnd = false;
  bool AllFrames = false;
};

// Options of a new window. The backend keeps a pointer to the record and reads it for the
// window's whole life: the caller must keep it alive and unchanged.
struct WindowOptions {
  std::string Title;
  int64_t X = 0, Y = 0;  // outer frame; ignored when Center
  int64_t Width = 0, Height = 0;
  bool Center = false;
  bool UseContentSize = false;
  platform::Size MinSize, MaxSize;
  bool Resizable = false;
  bool Movable = false;
  bool Minimizable = false;
  bool Maximizable = false;
  bool Closable = false;
  bool Focusable = false;
  bool Fullscreenable = false;
  bool AlwaysOnTop = false;
  bool FullScreen = false;
  bool Maximized = false;
  bool SkipTaskbar = false;
  bool AutoHideMenu = false;
  bool HasShadow = false;
  bool Frameless = false;
  bool Transparent = false;
  std::optional<Color> BackgroundColor;
  std::string TitleBarStyle;  // "hidden" or "hiddenInset" hide the caption
  int64_t TitleBarHeight = 0;
  std::optional<Point> TrafficLightPosition;
  std::string Vibrancy;
  double Opacity = 0;
  platform::Window* Parent = nullptr;  // must be an open window of this backend
  bool Modal = false;
  std::optional<platform::Flyout> Flyout;
  bool Panel = false;
  std::vector<UserScript> UserScripts;
  std::vector<std::string> Schemes;
  bool DevTools = false;
  std::string UserAgent;
  double Zoom = 0;
  uintptr_t Native = 0;
  bool Surface = false;  // framework-drawn content instead of a web page
};

// Metrics of a hidden title bar; all zero when there is none.
struct TitleBar {
  int64_t Height = 0, Left = 0, Right = 0;
  bool operator==(const TitleBar&) const = default;
};

struct MenuItem;

struct Menu {
  std::vector<std::shared_ptr<MenuItem>> Items;
  bool RightToLeft = false;
};

enum MenuItemType : int64_t {
  MenuItemNormal = 0,
  MenuItemSeparator = 1,
  MenuItemSubmenu = 2,
  MenuItemCheckbox = 3,
  MenuItemRadio = 4,
};

struct MenuItem {
  int64_t ID = 0;  // the framework's command number, reported back by MenuItemClicked
  int64_t Type = MenuItemNormal;
  std::string Label;
  std::string Role;
  std::string Accelerator;
  bool Enabled = false;
  bool Visible = false;
  bool Checked = false;
  std::string ToolTip;
  std::shared_ptr<Menu> Submenu;
};

struct Preferences {
  Color Accent;
  bool ReduceMotion = false;
  bool ReduceTransparency = false;
  bool HighContrast = false;
  double TextScale = 0;  // 1 is normal
  bool operator==(const Preferences&) const = default;
};

struct FontRendering {
  std::string Antialias, Hinting, Subpixels;
};

struct Region {
  std::string Locale;
  int64_t FirstWeekday = 0;
  int64_t HourCycle = 0;
};

struct Display {
  int64_t ID = 0;
  std::string Label;
  Rect Bounds;
  Rect WorkArea;
  double ScaleFactor = 0;
  int64_t Rotation = 0;
  bool Internal = false;
  bool Primary = false;
};

struct PackageInfo {
  std::string Name, Version, Identifier;
};

struct FileFilter {
  std::string Name;
  std::vector<std::string> Extensions;
};

struct OpenDialogOptions {
  std::string Title, DefaultPath, ButtonLabel, Message;
  std::vector<FileFilter> Filters;
  bool OpenFiles = false;
  bool OpenDirectories = false;
  bool Multiple = false;
  bool ShowHiddenFiles = false;
  bool CreateDirectories = false;
  bool TreatPackagesAsDirectories = false;
};

struct Navigation {
  std::string URL;
  bool IsMainFrame = false;
  bool UserInitiated = false;
  bool Unasked = false;  // the page did not ask for it itself
  bool Reload = false;
};

struct NewWindowRequest {
  std::string URL, FrameName, Disposition;
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  uintptr_t Native = 0;  // the platform's pending new-window object
};

struct NetworkStatus {
  bool Online = false;
  bool Metered = false;
};

// Localised labels of dialogs drawn by the platform.
struct Texts {
  std::string OK, Cancel, Open, Save, SelectFolder, About;
};

// Replaces the platform's texts as one atomic step; Current gives the latest (empty texts
// before the first SetTexts). Any thread.
void SetTexts(Texts texts);
std::shared_ptr<const Texts> CurrentTexts();

// A readable, closable byte stream.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to n bytes; 0 at the end.
  virtual base::Result<size_t> Read(char* buffer, size_t n) = 0;
  virtual void Close() = 0;
};

using Header = std::map<std::string, std::vector<std::string>>;

// The backend's answer channel for one application-scheme request.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  virtual void Respond(int64_t status, const Header& header) = 0;
  virtual void Write(std::string_view bytes) = 0;
  virtual void Finish() = 0;
};

// A page's request to an application scheme.
struct SchemeRequest {
  base::Context Context;
  std::string Method, URL;
  platform::Header Header;
  std::shared_ptr<BodyReader> Body;  // may be empty
  std::shared_ptr<SchemeResponder> Responder;
};

// ---- Services ----

class AppController {
 public:
  virtual ~AppController() = default;
  // Clears the system's recent-documents list.
  virtual base::Status ClearRecentDocuments() = 0;
  // The installed package's identity, when there is one.
  virtual std::optional<PackageInfo> Package() = 0;
  virtual std::vector<std::string> PreferredLanguages() = 0;
  virtual platform::Region Region() = 0;
  virtual std::optional<std::string> SavedLocale() = 0;
  virtual void SetDockMenu(const Menu* menu) = 0;
  // The page languages and the writing direction of the interface.
  virtual void SetLanguages(const std::vector<std::string>& languages, bool rightToLeft) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Gives up the program's ownership and its providers; called once at the end.
  virtual void Close() = 0;
  // Makes the program's clipboard data outlive the program; nothing when it owns none.
  virtual base::Status Flush() = 0;
  // The clipboard's payload restricted to `formats` (empty: all).
  virtual base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) = 0;
  virtual std::string ReadText() = 0;
  // `released`, when set, runs once when the clipboard lets go of the data.
  virtual base::Status WriteData(const transfer::Data& data, std::function<void()> released) = 0;
  virtual void WriteText(std::string_view text) = 0;
};

using OpenDialogDone =
    std::function<void(std::vector<std::string> paths, std::optional<base::Error> err)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the open dialog; `done` gets the chosen paths (none and no error when dismissed).
  virtual void ShowOpenDialog(platform::Window* parent, const OpenDialogOptions* options,
                              OpenDialogDone done) = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;
  virtual std::vector<Display> Displays() = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens the URL or path with the system's handler.
  virtual base::Status OpenExternal(std::string_view url) = 0;
};

class Theme {
 public:
  virtual ~Theme() = default;
  virtual platform::FontRendering FontRendering() = 0;
  virtual bool IsDark() = 0;
  virtual platform::Preferences Preferences() = 0;
  // "system", "light" or "dark"; stored and applied at once.
  virtual void SetSource(std::string_view source) = 0;
  virtual std::string UIFont() = 0;
};

// The notification-area icon; its operations belong to the backend that makes it.
class Tray {
 public:
  virtual ~Tray() = default;
};

// ---- Handlers (implemented by the framework) ----

class AppHandler {
 public:
  virtual ~AppHandler() = default;
  // Drains the framework's main-thread queue (one call per dispatch message).
  virtual void Dispatch() = 0;
  virtual void DisplaysChanged() = 0;
  virtual void HotkeyPressed(int64_t id) = 0;
  virtual void LocaleChanged() = 0;
  // A command of the application menu that no window handles.
  virtual void MenuItemClicked(int64_t id) = 0;
  virtual void NetworkChanged(NetworkStatus status) = 0;
  virtual void NotificationClicked(const std::string& id) = 0;
  // "suspend", "resume", "lock-screen" or "unlock-screen".
  virtual void PowerEvent(const std::string& name) = 0;
  // Once, on the first turn of Run's loop.
  virtual void Ready() = 0;
  // The user logs off or the system shuts down.
  virtual void Terminating() = 0;
  virtual void ThemeChanged() = 0;
};

class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual void Blurred() = 0;
  // The native window is being destroyed; nothing else is called afterwards.
  virtual void Closed() = 0;
  virtual void ClosedByPage() = 0;
  virtual void DownloadFinished(const std::string& url, const std::string& path,
                                const std::optional<base::Error>& err) = 0;
  // Returns the path to save to (empty cancels).
  virtual std::string DownloadStarted(const std::string& url, const std::string& suggestedName) = 0;
  virtual void EnteredFullScreen() = 0;
  virtual void Focused() = 0;
  virtual void LeftFullScreen() = 0;
  virtual void LoadFailed(const std::string& url, int64_t code, const std::string& description) = 0;
  virtual void LoadFinished() = 0;
  virtual void Maximized() = 0;
  virtual void MenuItemClicked(int64_t id) = 0;
  virtual void Message(const std::string& text) = 0;
  virtual void Minimized() = 0;
  virtual void Moved() = 0;
  virtual void NavigationCommitted(const std::string& url) = 0;
  virtual void NavigationStarted(const std::string& url) = 0;
  // A platform window for the page's new window, or none to refuse.
  virtual std::shared_ptr<platform::Window> NewWindow(const NewWindowRequest& request) = 0;
  virtual bool PermissionRequested(const std::vector<std::string>& permissions,
                                   const std::string& origin) = 0;
  virtual void RenderProcessGone(const std::string& reason) = 0;
  // Every size change.
  virtual void Resized() = 0;
  virtual void Restored() = 0;
  virtual void SchemeDownload(const std::string& url) = 0;
  virtual void SchemeRequest(platform::SchemeRequest* request) = 0;
  // A close request of the user; true lets the window close.
  virtual bool ShouldClose() = 0;
  // An event of the window's surface; true when the framework handled it.
  virtual bool SurfaceEvent(const platform::SurfaceEvent& event) = 0;
  virtual void TitleBarChanged() = 0;
  virtual void TitleChanged(const std::string& title) = 0;
  virtual void Unmaximized() = 0;
  // False cancels the navigation.
  virtual bool WillNavigate(const Navigation& navigation) = 0;
};

// ---- Windows and web views ----

using CaptureDone = std::function<void(base::Result<std::string> png)>;

// A native window. After its handler's Closed, only Close and the queries may be called, and
// they do nothing harmful.
class Window {
 public:
  virtual ~Window() = default;
  // The outer frame in screen coordinates.
  virtual Rect Bounds() = 0;
  virtual void CapturePage(CaptureDone done) = 0;
  virtual void Close() = 0;
  virtual void CloseDevTools() = 0;
  virtual std::vector<std::string> DroppedFiles() = 0;
  virtual void Eval(std::string_view script) = 0;
  virtual bool IsDevToolsOpened() = 0;
  virtual bool IsFullScreen() = 0;
  virtual bool IsMaximized() = 0;
  virtual bool IsMinimized() = 0;
  virtual bool IsVisible() = 0;
  virtual void LoadHTML(std::string_view html, std::string_view baseURL) = 0;
  virtual void LoadURL(std::string_view url) = 0;
  virtual void Maximize() = 0;
  virtual void Minimize() = 0;
  virtual void OpenDevTools() = 0;
  virtual void PlaceFlyout(const platform::Flyout& flyout, platform::Size size) = 0;
  virtual void Reload(bool ignoreCaches) = 0;
  virtual void SetBackgroundColor(Color color) = 0;
  virtual void SetClosable(bool closable) = 0;
  virtual void SetFullScreen(bool on) = 0;
  virtual void SetHasShadow(bool on) = 0;
  // Image bytes (PNG).
  virtual base::Status SetIcon(std::string_view image) = 0;
  // None reinstalls the application menu.
  virtual void SetMenu(const Menu* menu) = 0;
  virtual void SetTitle(std::string_view title) = 0;
  virtual void SetUserScripts(const std::vector<UserScript>& scripts) = 0;
  virtual void SetVibrancy(std::string_view material) = 0;
  virtual void SetZoom(double factor) = 0;
  virtual void Show() = 0;
  // Starts moving the window with the pointer.
  virtual void StartDrag() = 0;
  // The drawing surface; empty for a web-page window.
  virtual std::shared_ptr<platform::Surface> Surface() = 0;
  virtual platform::TitleBar TitleBar() = 0;
  // Acts as a double-click on the system title bar.
  virtual void TitleBarDoubleClicked() = 0;
  virtual std::string URL() = 0;
  virtual void Unmaximize() = 0;
  virtual double Zoom() = 0;
};

// A page embedded in a surface window.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void CapturePage(CaptureDone done) = 0;
  virtual void Close() = 0;
  virtual void CloseDevTools() = 0;
  virtual std::vector<std::string> DroppedFiles() = 0;
  virtual void Eval(std::string_view script) = 0;
  virtual bool IsDevToolsOpened() = 0;
  virtual void LoadHTML(std::string_view html, std::string_view baseURL) = 0;
  virtual void LoadURL(std::string_view url) = 0;
  virtual void OpenDevTools() = 0;
  virtual void Reload(bool ignoreCaches) = 0;
  virtual void SetBackgroundColor(Color color) = 0;
  virtual void SetUserScripts(const std::vector<UserScript>& scripts) = 0;
  virtual void SetZoom(double factor) = 0;
  // Moves the keyboard focus into the page.
  virtual void TabInto(bool backwards) = 0;
  virtual std::string URL() = 0;
  virtual double Zoom() = 0;
};

// ---- The backend ----

class Backend {
 public:
  virtual ~Backend() = default;

  virtual AppController* App() = 0;
  virtual platform::Clipboard* Clipboard() = 0;
  virtual platform::Dialogs* Dialogs() = 0;
  virtual base::Status Init(AppHandler* handler, const AppOptions& options) = 0;
  // Any thread.
  virtual bool IsMainThread() const = 0;
  // Any thread.
  virtual std::string Name() const = 0;
  // `options` and `handler` must live as long as the window.
  virtual base::Result<std::shared_ptr<platform::Window>> NewWindow(const WindowOptions* options,
                                                                    WindowHandler* handler) = 0;
  // Shows a context menu at `at` (window coordinates) or at the pointer, returns after it closed,
  // and reports a chosen item to the window's handler or the application's.
  virtual void PopupMenu(const Menu* menu, platform::Window* window, const Point* at) = 0;
  // Ends the loop of Run.
  virtual void Quit() = 0;
  // Runs the loop (Ready first) until Quit.
  virtual base::Status Run() = 0;
  virtual platform::Screen* Screen() = 0;
  virtual void SetApplicationMenu(const Menu* menu) = 0;
  virtual platform::Shell* Shell() = 0;
  // Any thread: asks for one Dispatch of the application handler; coalesced while one is
  // outstanding; nothing before Init.
  virtual void Signal() = 0;
  // Main thread: waits up to half a second for anything to handle, then handles all of it.
  virtual void Step() = 0;
  virtual platform::Theme* Theme() = 0;
  virtual void UpdateMenuItem(const MenuItem* item) = 0;
  // Any thread: ends a Step that is waiting.
  virtual void Wake() = 0;
};

}  // namespace kivo::platform
