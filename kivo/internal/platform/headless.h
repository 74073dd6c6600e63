// A backend without a screen, behind the same contract as the operating-system backends: the
// framework runs on it on Linux and in tests. It has a real main-thread loop (Signal, Wake,
// Step and Quit behave as the contract says, with one outstanding dispatch message at most),
// windows that are objects in memory and report their state changes through their handlers as
// a desktop window would, surfaces that keep the last presented pixels, a clipboard in memory,
// and dialogs and context menus answered by responders that tests install.
//
// The main thread is the thread that started the process. Besides the contract, the classes
// here have operations for driving and inspecting the backend; those that touch windows or
// call handlers must run on the main thread (from a handler, or through Post).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivo/internal/platform/platform.h"
#include "kivo/internal/platform/surface.h"

namespace kivo::platform {

class Headless;
class HeadlessWindow;

// The surface of a window made with WindowOptions::Surface.
class HeadlessSurface final : public Surface {
 public:
  HeadlessSurface(Headless* backend, HeadlessWindow* window) : backend_(backend), window_(window) {}

  void CancelDataDrag() override;
  SurfaceNative Native() override { return {}; }
  void PlaceWebViews(const std::vector<WebViewPlacement>& placements) override;
  void PresentPixels(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                     int64_t stride) override;
  void RequestFrame() override;
  void SetCursor(platform::Cursor cursor) override { cursor_ = cursor; }
  void SetDropFormats(const std::vector<transfer::Format>& formats) override { dropFormats_ = formats; }
  void SetTextInput(const TextInputState& state) override { textInput_ = state; }
  SurfaceSize Size() override;
  void StartDataDrag(DragRequest request) override;
  void UpdateAccessibility(const AccessTree* tree) override;

  // ---- Inspection and driving (main thread) ----
  struct Presented {
    std::vector<uint8_t> Pixels;  // tightly packed B, G, R, A rows
    int64_t Width = 0, Height = 0;
  };
  // The last presented frame; empty before the first.
  const Presented& LastFrame() const { return frame_; }
  uint64_t FramesRequested() const { return framesRequested_; }
  platform::Cursor Cursor() const { return cursor_; }
  const TextInputState& TextInput() const { return textInput_; }
  const std::vector<transfer::Format>& DropFormats() const { return dropFormats_; }
  const std::optional<AccessTree>& Accessibility() const { return access_; }
  const std::vector<WebViewPlacement>& Placements() const { return placements_; }
  // The drag started with StartDataDrag and not yet finished.
  const std::optional<DragRequest>& Drag() const { return drag_; }
  // Ends the running drag as a destination would: calls its Done once.
  void FinishDrag(transfer::Operation operation, bool canceled, std::optional<base::Error> err);
  void SetScale(double scale) { scale_ = scale; }

 private:
  friend class HeadlessWindow;
  Headless* backend_;
  HeadlessWindow* window_;  // cleared when the window closes
  Presented frame_;
  bool framePending_ = false;
  uint64_t framesRequested_ = 0;
  platform::Cursor cursor_ = CursorDefault;
  std::vector<transfer::Format> dropFormats_;
  TextInputState textInput_;
  std::optional<AccessTree> access_;
  std::vector<WebViewPlacement> placements_;
  std::optional<DragRequest> drag_;
  double scale_ = 1;
};

class HeadlessWindow final : public Window, public std::enable_shared_from_this<HeadlessWindow> {
 public:
  HeadlessWindow(Headless* backend, const WindowOptions* options, WindowHandler* handler,
                 HeadlessWindow* parent, Rect frame);

  Rect Bounds() override;
  void CapturePage(CaptureDone done) override;
  void Close() override;
  void CloseDevTools() override { devTools_ = false; }
  std::vector<std::string> DroppedFiles() override { return {}; }
  void Eval(std::string_view script) override;
  bool IsDevToolsOpened() override { return devTools_; }
  bool IsFullScreen() override { return fullScreen_; }
  bool IsMaximized() override { return maximized_; }
  bool IsMinimized() override { return minimized_; }
  bool IsVisible() override { return visible_; }
  void LoadHTML(std::string_view html, std::string_view baseURL) override;
  void LoadURL(std::string_view url) override;
  void Maximize() override;
  void Minimize() override;
  void OpenDevTools() override { devTools_ = true; }
  void PlaceFlyout(const platform::Flyout& flyout, platform::Size size) override;
  void Reload(bool ignoreCaches) override;
  void SetBackgroundColor(Color color) override { background_ = color; }
  void SetClosable(bool closable) override { closable_ = closable; }
  void SetFullScreen(bool on) override;
  void SetHasShadow(bool) override {}
  base::Status SetIcon(std::string_view image) override;
  void SetMenu(const Menu* menu) override;
  void SetTitle(std::string_view title) override { title_ = std::string(title); }
  void SetUserScripts(const std::vector<UserScript>& scripts) override { scripts_ = scripts; }
  void SetVibrancy(std::string_view material) override { vibrancy_ = std::string(material); }
  void SetZoom(double factor) override { zoom_ = factor; }
  void Show() override;
  void StartDrag() override { dragsStarted_++; }
  std::shared_ptr<platform::Surface> Surface() override { return surface_; }
  platform::TitleBar TitleBar() override { return titleBar_; }
  void TitleBarDoubleClicked() override;
  std::string URL() override { return url_; }
  void Unmaximize() override;
  double Zoom() override { return zoom_; }

  // ---- Inspection and driving (main thread) ----
  WindowHandler* Handler() const { return handler_; }
  const WindowOptions& Options() const { return *options_; }
  HeadlessWindow* Parent() const { return parent_; }
  std::shared_ptr<HeadlessSurface> HeadlessSurfaceOf() const { return surface_; }
  bool IsClosed() const { return closed_; }
  const std::string& Title() const { return title_; }
  const std::string& Icon() const { return icon_; }
  const std::optional<Color>& Background() const { return background_; }
  bool Closable() const { return closable_; }
  const std::optional<Menu>& MenuSnapshot() const { return menu_; }
  const std::vector<std::string>& Evals() const { return evals_; }
  const std::vector<UserScript>& Scripts() const { return scripts_; }
  uint64_t DragsStarted() const { return dragsStarted_; }
  const std::vector<std::pair<platform::Flyout, platform::Size>>& FlyoutPlacements() const {
    return flyouts_;
  }

  // What the user does through the system: a close request (returns whether the window
  // closed), activation, moving and resizing the frame, restoring from the taskbar.
  bool UserClose();
  void Activate();
  void Deactivate();
  void UserMove(int64_t x, int64_t y);
  void UserResize(int64_t width, int64_t height);
  void UserRestore();
  // New title-bar metrics, reported through TitleBarChanged.
  void ChangeTitleBar(platform::TitleBar metrics);
  // Delivers a surface event; the handler's answer.
  bool Send(const SurfaceEvent& event);

 private:
  friend class Headless;
  friend class HeadlessSurface;

  Headless* backend_;
  const WindowOptions* options_;
  WindowHandler* handler_;
  HeadlessWindow* parent_;
  std::shared_ptr<HeadlessSurface> surface_;
  Rect normal_;  // the frame when neither maximised nor full screen
  bool visible_ = false;
  bool shownOnce_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool fullScreen_ = false;
  bool closed_ = false;
  bool closable_ = true;
  bool devTools_ = false;
  double zoom_ = 1;
  std::string title_;
  std::string icon_;
  std::string url_;
  std::string vibrancy_;
  std::optional<Color> background_;
  std::optional<Menu> menu_;
  std::vector<std::string> evals_;
  std::vector<UserScript> scripts_;
  platform::TitleBar titleBar_;
  uint64_t dragsStarted_ = 0;
  std::vector<std::pair<platform::Flyout, platform::Size>> flyouts_;
};

// A clipboard in memory. The program's own data (written with WriteData) stays as it was
// written until another write, a flush or Close; "the system" holds byte copies only, as after
// a flush or a copy in another program (SetForeign).
class HeadlessClipboard final : public Clipboard {
 public:
  void Close() override;
  base::Status Flush() override;
  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) override;
  std::string ReadText() override;
  base::Status WriteData(const transfer::Data& data, std::function<void()> released) override;
  void WriteText(std::string_view text) override;

  // Another program copies `data` (its bytes are taken now).
  void SetForeign(const transfer::Data& data);
  // Whether the program's own data is on the clipboard.
  bool Owned() const { return owned_.has_value(); }
  uint64_t Flushes() const { return flushes_; }
  uint64_t Closes() const { return closes_; }

 private:
  struct Source {
    transfer::Data data;
    std::function<void()> released;
  };
  void release();

  std::optional<Source> owned_;
  transfer::Data system_;
  uint64_t flushes_ = 0;
  uint64_t closes_ = 0;
};

struct OpenDialogAnswer {
  std::vector<std::string> Paths;
  std::optional<base::Error> Err;
};

class Headless final : public Backend {
 public:
  Headless();
  ~Headless() override;
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  AppController* App() override;
  platform::Clipboard* Clipboard() override { return &clipboard_; }
  platform::Dialogs* Dialogs() override;
  base::Status Init(AppHandler* handler, const AppOptions& options) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == mainThread_; }
  std::string Name() const override { return "headless"; }
  base::Result<std::shared_ptr<platform::Window>> NewWindow(const WindowOptions* options,
                                                            WindowHandler* handler) override;
  void PopupMenu(const Menu* menu, platform::Window* window, const Point* at) override;
  void Quit() override;
  base::Status Run() override;
  platform::Screen* Screen() override;
  void SetApplicationMenu(const Menu* menu) override;
  platform::Shell* Shell() override;
  void Signal() override;
  void Step() override;
  platform::Theme* Theme() override;
  void UpdateMenuItem(const MenuItem* item) override;
  void Wake() override;

  // ---- Driving and inspection ----

  // Any thread: runs `fn` on the main thread on a later turn of the loop.
  void Post(std::function<void()> fn);
  // Any thread: dispatch messages posted by Signal, and Dispatch calls made.
  uint64_t DispatchesPosted() const { return dispatchesPosted_.load(); }
  uint64_t Dispatches() const { return dispatches_.load(); }
  // Any thread: Step calls made.
  uint64_t Steps() const { return steps_.load(); }
  // Everything below: main thread.
  AppHandler* Handler() const { return handler_; }
  const AppOptions& Options() const { return options_; }
  std::vector<std::shared_ptr<HeadlessWindow>> Windows() const { return windows_; }
  HeadlessClipboard& HeadlessClipboardOf() { return clipboard_; }

  void SetDisplays(std::vector<Display> displays) { displays_ = std::move(displays); }
  // The system's own dark setting (the theme source "system" follows it).
  void SetSystemDark(bool dark) { systemDark_ = dark; }
  void SetPreferences(Preferences prefs) { prefs_ = prefs; }
  void SetPackage(std::optional<PackageInfo> info) { package_ = std::move(info); }
  void SetPreferredLanguages(std::vector<std::string> languages) { preferred_ = std::move(languages); }
  void SetRegion(platform::Region region) { region_ = std::move(region); }
  // The next NewWindow fails with `err`.
  void FailNextWindow(base::Error err) { failNextWindow_ = std::move(err); }
  // Answers open dialogs on the main thread, after ShowOpenDialog returned; without one a
  // dialog is dismissed.
  void SetOpenDialogResponder(
      std::function<OpenDialogAnswer(const OpenDialogOptions&, platform::Window* parent)> fn) {
    openResponder_ = std::move(fn);
  }
  // Chooses an item of a context menu (its ID; 0 for none).
  void SetPopupResponder(std::function<int64_t(const Menu&)> fn) { popupResponder_ = std::move(fn); }
  void SetOpenExternalError(std::optional<base::Error> err) { openExternalError_ = std::move(err); }
  void SetClearRecentError(std::optional<base::Error> err) { clearRecentError_ = std::move(err); }

  const std::vector<std::string>& OpenedExternally() const { return opened_; }
  const std::optional<Menu>& ApplicationMenu() const { return appMenu_; }
  const std::optional<Menu>& DockMenu() const { return dockMenu_; }
  const std::vector<MenuItem>& UpdatedItems() const { return updatedItems_; }
  const std::vector<Menu>& Popups() const { return popups_; }
  const std::vector<OpenDialogOptions>& OpenDialogs() const { return openDialogs_; }
  const std::string& ThemeSource() const { return themeSource_; }
  const std::vector<std::string>& Languages() const { return languages_; }
  bool RightToLeft() const { return rightToLeft_; }
  uint64_t RecentClears() const { return recentClears_; }

 private:
  friend class HeadlessWindow;
  friend class HeadlessSurface;
  class Services;

  struct Message {
    enum Kind { kStart, kDispatch, kWake, kTask } kind = kTask;
    std::function<void()> task;
  };
  void push(Message m);
  void handle(Message& m);
  void forget(HeadlessWindow* window);
  HeadlessWindow* find(const platform::Window* window) const;
  Rect primaryWorkArea() const;

  const std::thread::id mainThread_;
  std::unique_ptr<Services> services_;
  AppHandler* handler_ = nullptr;
  AppOptions options_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> signaled_{false};
  std::atomic<uint64_t> dispatchesPosted_{0};
  std::atomic<uint64_t> dispatches_{0};
  std::atomic<uint64_t> steps_{0};

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Message> queue_;
  bool quit_ = false;

  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  HeadlessClipboard clipboard_;
  std::vector<Display> displays_;
  bool systemDark_ = false;
  std::string themeSource_ = "system";
  Preferences prefs_;
  std::optional<PackageInfo> package_;
  std::vector<std::string> preferred_;
  platform::Region region_;
  std::vector<std::string> languages_;
  bool rightToLeft_ = false;
  std::optional<base::Error> failNextWindow_;
  std::function<OpenDialogAnswer(const OpenDialogOptions&, platform::Window*)> openResponder_;
  std::function<int64_t(const Menu&)> popupResponder_;
  std::optional<base::Error> openExternalError_;
  std::optional<base::Error> clearRecentError_;
  uint64_t recentClears_ = 0;
  std::vector<std::string> opened_;
  std::optional<Menu> appMenu_;
  std::optional<Menu> dockMenu_;
  std::vector<MenuItem> updatedItems_;
  std::vector<Menu> popups_;
  std::vector<OpenDialogOptions> openDialogs_;
};

}  // namespace kivo::platform
