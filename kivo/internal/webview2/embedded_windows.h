// Embedded web views on Windows: pages drawn by composition controllers into DirectComposition
// visuals layered over a surface window, placed where the framework's frame says, with the
// mouse forwarded by hand and focus, cursor and accessibility wired to the surface. The
// arithmetic and decisions are in embedded.h; what belongs to the surface window itself comes
// through `surfaceSide`. Only *_windows.cpp files include this.
#pragma once

#include <windows.h>
#include <dcomp.h>

#include <memory>
#include <vector>

#include "kivo/internal/platform/surface.h"
#include "kivo/internal/webview2/browser_windows.h"
#include "kivo/internal/webview2/embedded.h"

namespace kivo::webview2 {

// What the surface window supplies.
class surfaceSide {
 public:
  virtual ~surfaceSide() = default;
  virtual HWND hwnd() = 0;            // the surface window
  virtual uint32_t dpi() = 0;         // of its top-level window
  virtual bool closed() = 0;
  virtual bool contentButtons() = 0;  // a button is held on the surface's own content
  virtual bool tracking() = 0;        // a leave notification was requested
  virtual void setTracking() = 0;
  virtual platform::Modifiers mods() = 0;
  // Sends an event to the surface's content.
  virtual void surfaceEvent(const platform::SurfaceEvent& event) = 0;
  virtual std::string themeSource() = 0;
  // The top-level window's accelerators, as browserHost::runAccelerator.
  virtual bool runAccelerator(UINT virtualKey) = 0;
  // As browserHost::setUpDone for the web view's page.
  virtual void setUpDone(const std::shared_ptr<page>& p) = 0;
  virtual bool loadInto(const std::shared_ptr<platform::Window>& window, const std::string& url) = 0;
  // The composition device of the web views' layer: the system's (DCompositionCreateDevice).
  virtual HRESULT compositionDevice(IDCompositionDevice** out);
};

class webLayer;

// One embedded web view.
class embeddedView : public platform::WebView, public browserHost {
 public:
  embeddedView(webLayer* layer, const platform::WindowOptions* options, platform::WindowHandler* handler,
               environment* env);
  ~embeddedView() override;

  // platform::WebView
  void CapturePage(platform::CaptureDone done) override { b_->CapturePage(std::move(done)); }
  void Close() override;
  void CloseDevTools() override {}
  std::vector<std::string> DroppedFiles() override { return p_->DroppedFiles(); }
  void Eval(std::string_view script) override { b_->Eval(script); }
  bool IsDevToolsOpened() override { return p_->devTools; }
  void LoadHTML(std::string_view html, std::string_view baseURL) override { b_->LoadHTML(html, baseURL); }
  void LoadURL(std::string_view url) override { b_->LoadURL(url); }
  void OpenDevTools() override { b_->OpenDevTools(); }
  void Reload(bool hard) override { b_->Reload(hard); }
  void SetBackgroundColor(platform::Color) override {}
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override { b_->SetUserScripts(scripts); }
  void SetZoom(double factor) override { b_->SetZoom(factor); }
  void TabInto(bool backwards) override;
  std::string URL() override { return b_->URL(); }
  double Zoom() override { return p_->zoom; }

  // browserHost
  HWND hwnd() override;
  void applyBackground() override {}
  std::string titleBarScript() override { return ""; }
  void layoutCaption() override {}
  std::string themeSource() override;
  bool runAccelerator(UINT virtualKey) override;
  void scheduleRetry(int64_t delayMs) override;
  void setUpDone() override;
  bool loadInto(const std::shared_ptr<platform::Window>& window, const std::string& url) override;
  HRESULT createController(wv2::ICoreWebView2Environment* env, void* handler) override;
  wv2::ICoreWebView2Controller* wire(IUnknown* arrived) override;
  void closeArrived(IUnknown* arrived) override;
  bool hostClosed() override;
  bool focused() override { return focused_; }
  bool place(wv2::ICoreWebView2Controller* controller) override;

  // Hands the focus back to the surface.
  void tabOut(bool backwards);
  // The page's UI Automation provider, or null.
  IUnknown* automationProvider();
  // A screen point in pixels relative to the page's top-left corner.
  POINT pagePoint(POINT screen);
  // Applies frame, clip and visibility to the visuals and the controller.
  void placeEmbedded();
  bool closed() const { return p_->closed; }
  bool usable() const { return !p_->closed && comp_ != nullptr; }
  const std::shared_ptr<browser>& pageBrowser() const { return b_; }

 private:
  friend class webLayer;
  webLayer* layer_;
  std::shared_ptr<page> p_;
  std::shared_ptr<browser> b_;
  wv2::ICoreWebView2CompositionController* comp_ = nullptr;
  IUnknown* comp3_ = nullptr;
  IUnknown* uia_ = nullptr;
  IDCompositionVisual* clipVis_ = nullptr;
  IDCompositionVisual* webVis_ = nullptr;
  platform::RectF frame_, clip_;
  bool shown_ = false;
  bool focused_ = false;
  HCURSOR cursor_ = nullptr;
};

// The composition layer of one surface window and its embedded web views.
class webLayer {
 public:
  explicit webLayer(surfaceSide* side) : side_(side) {}
  ~webLayer() { closeWebViews(); }

  // Makes the device, the target for the surface window and the root visual.
  base::Status init();
  // A new embedded web view whose creation starts once the environment settles.
  base::Result<std::shared_ptr<embeddedView>> newWebView(const platform::WindowOptions* options,
                                                         platform::WindowHandler* handler, environment* env);
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements);
  // Applies every web view's placement again (the surface's size or DPI changed).
  void placeAll();
  // The parent window moved: every controller is told.
  void parentMoved();
  // The open web view that has the keyboard focus, the first in creation order; none.
  embeddedView* focusedView() const;
  // The surface's mouse message; true when a web view took it.
  bool forwardMouse(UINT msg, WPARAM wParam, LPARAM lParam);
  void mouseLeft();
  // Sets the cursor of the web view under the mouse; false when none applies one.
  bool webCursor();
  // The retry timer (id 2) fired on the surface window.
  void retry();
  // Closes one web view.
  void closeWebView(embeddedView* view);
  // Closes every web view, last first, and frees the layer.
  void closeWebViews();
  void commit();

  surfaceSide* side() const { return side_; }
  IDCompositionDevice* device() const { return dcomp_; }

 private:
  friend class embeddedView;
  embeddedView* find(const platform::WebView* w) const;
  embeddedView* at(double x, double y) const;
  void free();

  surfaceSide* side_;
  IDCompositionDevice* dcomp_ = nullptr;
  IDCompositionTarget* target_ = nullptr;
  IDCompositionVisual* root_ = nullptr;
  std::vector<std::shared_ptr<embeddedView>> views_;
  std::vector<platform::WebViewPlacement> placed_;
  std::vector<const platform::WebView*> stacked_;
  mouseState mouse_;
};

}  // namespace kivo::webview2
