// The browser page of one window on Windows: the controller's creation with its bounded
// retry, its setup (settings, document scripts, event handlers, resource filters), the events
// turned into window-handler calls, and the page operations. The decisions are those of
// `page`; this file only talks to the browser. What belongs to the window itself (its handle,
// caption bar, background, accelerators, timers, cookie hold) comes through `browserHost`.
// Only *_windows.cpp files include this.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/internal/platform/platform.h"
#include "kivo/internal/webview2/com_windows.h"
#include "kivo/internal/webview2/environment.h"
#include "kivo/internal/webview2/page.h"

namespace kivo::webview2 {

class browserHost {
 public:
  virtual ~browserHost() = default;
  // The window whose client area the page fills.
  virtual HWND hwnd() = 0;
  // The window's default background on the page (put_DefaultBackgroundColor and the like).
  virtual void applyBackground() = 0;
  // The title-bar script of a window with a caption bar, else "".
  virtual std::string titleBarScript() = 0;
  // Lays out the caption bar, when there is one.
  virtual void layoutCaption() = 0;
  // The backend's theme source ("system", "light" or "dark").
  virtual std::string themeSource() = 0;
  // Runs the menu command of an accelerator of the window for the virtual key with the
  // current modifiers; true on a hit.
  virtual bool runAccelerator(UINT virtualKey) = 0;
  // Starts the window's creation-retry timer (id 2) with this delay.
  virtual void scheduleRetry(int64_t delayMs) = 0;
  // Setup is complete: hold the window back while cookie requests are pending, else make it
  // ready (`page::becomeReady`).
  virtual void setUpDone() = 0;
  // Loads `url` into a window the handler answered a page's new-window request with; false
  // when the window is not one of this backend.
  virtual bool loadInto(const std::shared_ptr<platform::Window>& window, const std::string& url) = 0;

  // The kind of controller: a top-level window's by default; an embedded web view's host
  // overrides these with the composition controller's (embedded_windows.h).
  // Starts the creation; `handler` gets (result code, the new controller).
  virtual HRESULT createController(wv2::ICoreWebView2Environment* env, void* handler) {
    return env->CreateCoreWebView2Controller(hwnd(), handler);
  }
  // The controller to set up from what the creation gave (not yet referenced), with one
  // reference for the browser; null when it cannot be used.
  virtual wv2::ICoreWebView2Controller* wire(IUnknown* arrived) {
    auto* c = static_cast<wv2::ICoreWebView2Controller*>(arrived);
    c->AddRef();
    return c;
  }
  // Closes a controller that arrived for a window that is gone.
  virtual void closeArrived(IUnknown* arrived) { static_cast<wv2::ICoreWebView2Controller*>(arrived)->Close(); }
  // Whether the host of an embedded web view has closed.
  virtual bool hostClosed() { return false; }
  // Whether the page should take the focus once set up.
  virtual bool focused() { return GetForegroundWindow() == hwnd(); }
  // Shows the set-up controller: true when the host placed it itself; false lets the browser
  // make it visible over the window's client area.
  virtual bool place(wv2::ICoreWebView2Controller*) { return false; }
};

class browser : public std::enable_shared_from_this<browser> {
 public:
  browser(std::shared_ptr<page> p, const platform::WindowOptions* options, browserHost* host,
          environment* env);
  ~browser();

  const std::shared_ptr<page>& state() const { return page_; }
  wv2::ICoreWebView2Controller* controller() const { return controller_; }

  // Starts the controller's creation (window creation once the environment settled, and the
  // retry timer).
  void createWebView();
  // Sets the controller's bounds to the window's client area.
  void resizeWebView();
  // The parent window moved.
  void parentMoved();
  // The window got the focus: so does the page.
  void focus();
  // The window closes: every outstanding call fails, and the controller is closed.
  void close();

  // ---- Page operations ----
  void CapturePage(platform::CaptureDone done);
  void Eval(std::string_view script);
  void LoadHTML(std::string_view html, std::string_view baseURL);
  void LoadURL(std::string_view url);
  void OpenDevTools();
  void Reload(bool hard);
  void SetUserScripts(const std::vector<platform::UserScript>& scripts);
  void SetZoom(double factor);
  std::string URL();
  // A DevTools protocol call; `done` (may be empty) gets the result JSON.
  void devtools(std::string_view method, std::string_view params, CallDone done);

 private:
  void creationFailed(HRESULT hr);
  void setUp(wv2::ICoreWebView2Controller* controller);
  void addUserScripts();
  void addFilter(const std::string& pattern);
  void setUserAgent(const std::string& agent);
  template <class Fn>
  void on(HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2::*add)(void*, wv2::token*), Fn fn);

  void navigationStarting(wv2::ICoreWebView2NavigationStartingEventArgs* args);
  void navigationCompleted(wv2::ICoreWebView2NavigationCompletedEventArgs* args);
  void webMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void newWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventArgs* args);
  void permissionRequested(wv2::ICoreWebView2PermissionRequestedEventArgs* args);
  void downloadStarting(wv2::ICoreWebView2DownloadStartingEventArgs* args);
  void acceleratorKeyPressed(wv2::ICoreWebView2AcceleratorKeyPressedEventArgs* args);

  std::shared_ptr<page> page_;
  const platform::WindowOptions* options_;
  std::vector<platform::UserScript> scripts_;  // the UserScripts option, replaced by SetUserScripts
  browserHost* host_;
  environment* env_;
  wv2::ICoreWebView2Controller* controller_ = nullptr;
  wv2::ICoreWebView2* webview_ = nullptr;
  wv2::ICoreWebView2Settings* settings_ = nullptr;
};

// The file paths a page message carries (files dropped on the page), in collection order.
std::vector<std::string> postedFiles(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
// The navigation kind of a starting navigation, or -1 when the browser does not say.
int32_t navigationKind(wv2::ICoreWebView2NavigationStartingEventArgs* args);
// The bytes of a stream on global memory.
std::string hglobalBytes(IStream* stream);

}  // namespace kivo::webview2
