// Window content: the engine attached to a window of the application framework through the
// connection record, presenting frames through a GPU renderer when one works and through
// the CPU rasteriser and the surface's pixel presentation otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "kivo/internal/platform/surface.h"
#include "kivo/internal/raster/damage.h"
#include "kivo/internal/surface/conn.h"
#include "kivo/ui/element.h"
#include "kivo/ui/host.h"
#include "kivo/ui/runtime.h"
#include "kivo/window.h"

namespace kivo::ui {

struct engine;
struct context;

// What the window host presents through on the GPU.
class gpuRenderer {
 public:
  virtual ~gpuRenderer() = default;
  virtual void Release() = 0;
  virtual base::Status Render(const scene::Scene& s) = 0;
  // Optional capabilities; hasX() says whether the renderer offers X.
  virtual bool hasSoftware() const { return false; }
  virtual bool Software() { return false; }
  virtual bool hasFrameInfo() const { return false; }
  virtual std::string FrameInfo() { return ""; }
  virtual bool hasSetWide() const { return false; }
  virtual bool SetWide(bool) { return false; }
  virtual bool hasBehind() const { return false; }
  virtual bool Behind() { return false; }
  // A renderer that cannot show its frames on the window hands each one back: premultiplied
  // B, G, R, A rows of the scene's width, which the host presents like the CPU rasteriser's.
  virtual bool hasPixels() const { return false; }
  virtual std::span<const uint8_t> Pixels() { return {}; }
};

using gpuFactory = std::function<base::Result<std::unique_ptr<gpuRenderer>>(const platform::SurfaceNative&)>;

// The default factory: the Direct3D 11 renderer on the surface's window.
base::Result<std::unique_ptr<gpuRenderer>> newGPURenderer(const platform::SurfaceNative& native);

// A web view shown by an element: the content-side handle of a platform web view (what a
// node's webView holds).
class WebView {
 public:
  virtual ~WebView() = default;
  // The platform web view behind this handle for the window of conn, or none.
  virtual std::shared_ptr<platform::WebView> SurfaceWebView(const surface::Conn& conn) = 0;
};

class windowHost : public host {
 public:
  explicit windowHost(std::shared_ptr<surface::Conn> c);
  ~windowHost() override;

  std::shared_ptr<surface::Conn> conn;
  std::unique_ptr<engine> rt;
  std::unique_ptr<gpuRenderer> gpu;
  bool gpuTried = false, onGPU = false, degraded = false;
  Time gpuSince{}, retryAt{};
  Duration backoff{0};
  std::unique_ptr<raster::Renderer> soft;
  const scene::Scene* presented = nullptr;  // the engine's scene as last presented, until it paints again
  Time lastFrame{};
  bool framing = false;
  std::string path;
  bool wide = false;
  Time wideUntil{};
  frameTimer idleTimer;
  Time idleAt{};
  bool idleArmed = false;
  bool detached = false, shown = false;
  std::vector<platform::WebViewPlacement> placed;
  std::vector<std::shared_ptr<void>> views;
  gpuFactory factory = newGPURenderer;
  std::function<Time()> clock;  // tests replace the wall clock
  std::jthread preload;         // loads the default font ahead of the first frame

  bool event(const platform::SurfaceEvent& e);
  surface::CapturedFrame capture();
  void detach();
  void idle();

  // ---- host ----
  void cancelDataDrag() override;
  void escape() override;
  void invalidate() override;
  bool isDark() override;
  std::string locale() override;
  bool occluded() override;
  void openURL(const std::string& url, std::function<void(base::Status)> done) override;
  void placeWebViews(const std::vector<placedWebView>& views) override;
  std::shared_ptr<void> platformWebView(const std::shared_ptr<void>& v) override;
  void popupMenu(const popupMenuRec& menu, float x, float y, std::function<void(int)> chosen) override;
  void post(std::function<void()> fn) override;
  Preferences preferences() override;
  void present(scene::Scene& s) override;
  std::string readClipboard() override;
  void requestFrame() override;
  bool rightToLeft() override;
  void setCursor(uint8_t cursor) override;
  void setDropFormats(const std::vector<transfer::Format>& formats) override;
  void setTextInput(const textInputState& st) override;
  std::array<float, 3> size() override;
  base::Status startDataDrag(const transfer::Data& data, std::any local, const transfer::DragOptions& opts, float x,
                             float y) override;
  void startDrag() override;
  void tabIntoWebView(const std::shared_ptr<void>& v, bool backward) override;
  ui::TitleBar titleBar() override;
  void titleBarDoubleClicked() override;
  void updateAccessibility(const accessTree& tree) override;
  bool vibrancy() override;
  void writeClipboard(const std::string& text) override;
  void writeClipboardData(const transfer::Data& data) override;
  std::string framePath() override;

 private:
  Time now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
  void makeGPU();
  bool render(scene::Scene& s);
  void retryLater();
  void armIdle(Duration d);
  bool useWide(const scene::Scene& s, Time t);
  void ready();
};

// Window content made from a view function.
class Content : public kivo::Content {
 public:
  explicit Content(std::function<void(context&)> view) : view(std::move(view)) {}
  void AttachContent(std::shared_ptr<surface::Conn> conn) override;

  std::function<void(context&)> view;
  std::shared_ptr<windowHost> host;  // after AttachContent
};

// Wraps a view into window content.
std::shared_ptr<Content> View(std::function<void(const Context&)> view);

// The engine's event record for a platform surface event.
surfaceEvent fromPlatform(const platform::SurfaceEvent& e);

}  // namespace kivo::ui
