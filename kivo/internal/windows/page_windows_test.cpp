// Web pages in real windows of the backend (Wine's null graphics driver in CI), with the
// browser answered by fakes of its COM objects, since no browser runtime runs here: a page
// window making its web view, running queued page operations and hearing its page; a web view
// embedded in a surface window, placed over the content through a fake composition device
// (Wine has none) and taking the mouse over it; and the edit roles of menus on pages.
//
// What only a real browser runtime can show stays out: that the page actually draws, that the
// composition visuals show it where they are placed, that the browser delivers messages,
// focus and cursor changes, and that DevTools protocol calls have their effect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "kivo/internal/webview2/browser_windows.h"
#include "kivo/internal/webview2/embedded_windows.h"
#include "kivo/internal/webview2/fake_browser_test.h"
#include "kivo/internal/windows/backend_fixture_test.h"
#include "kivo/internal/windows/surface_windows.h"

namespace kivo::windows {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using webview2::fakeCompositionController;
using webview2::fakeController;
using webview2::fakeEnvironment;
using webview2::fakeMessageArgs;
using webview2::fire;

// ---- A composition device that records what the layer builds ----

template <class I>
struct fakeUnknown : I {
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

struct fakeVisual : fakeUnknown<IDCompositionVisual> {
  int id = 0;
  std::vector<std::string>* log = nullptr;
  HRESULT note(std::string line) {
    log->push_back(fmt::format("v{} {}", id, line));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOffsetX(float) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOffsetX(IDCompositionAnimation*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOffsetY(float) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOffsetY(IDCompositionAnimation*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTransform(const D2D_MATRIX_3X2_F& m) override {
    return note(fmt::format("at {},{}", m._31, m._32));
  }
  HRESULT STDMETHODCALLTYPE SetTransform(IDCompositionTransform*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTransformParent(IDCompositionVisual*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEffect(IDCompositionEffect*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBitmapInterpolationMode(DCOMPOSITION_BITMAP_INTERPOLATION_MODE) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetBorderMode(DCOMPOSITION_BORDER_MODE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetClip(const D2D_RECT_F& r) override {
    return note(fmt::format("clip {}x{}", r.right - r.left, r.bottom - r.top));
  }
  HRESULT STDMETHODCALLTYPE SetClip(IDCompositionClip*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetContent(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddVisual(IDCompositionVisual* v, BOOL, IDCompositionVisual*) override {
    return note(fmt::format("add v{}", static_cast<fakeVisual*>(v)->id));
  }
  HRESULT STDMETHODCALLTYPE RemoveVisual(IDCompositionVisual* v) override {
    return note(fmt::format("remove v{}", static_cast<fakeVisual*>(v)->id));
  }
  HRESULT STDMETHODCALLTYPE RemoveAllVisuals() override { return note("remove all"); }
  HRESULT STDMETHODCALLTYPE SetCompositeMode(DCOMPOSITION_COMPOSITE_MODE) override { return E_NOTIMPL; }
};

struct fakeTarget : fakeUnknown<IDCompositionTarget> {
  IDCompositionVisual* root = nullptr;
  HRESULT STDMETHODCALLTYPE SetRoot(IDCompositionVisual* v) override {
    root = v;
    return S_OK;
  }
};

struct fakeDevice : fakeUnknown<IDCompositionDevice> {
  std::vector<std::string> log;
  std::vector<std::unique_ptr<fakeVisual>> visuals;  // v1 is the root
  fakeTarget target;
  HWND targetWindow = nullptr;
  int commits = 0;

  HRESULT STDMETHODCALLTYPE Commit() override {
    ++commits;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WaitForCommitCompletion() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DCOMPOSITION_FRAME_STATISTICS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateTargetForHwnd(HWND h, BOOL, IDCompositionTarget** out) override {
    targetWindow = h;
    target.AddRef();
    *out = &target;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVisual(IDCompositionVisual** out) override {
    auto v = std::make_unique<fakeVisual>();
    v->id = static_cast<int>(visuals.size()) + 1;
    v->log = &log;
    *out = v.get();
    visuals.push_back(std::move(v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSurface(UINT, UINT, DXGI_FORMAT, DXGI_ALPHA_MODE, IDCompositionSurface**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateVirtualSurface(UINT, UINT, DXGI_FORMAT, DXGI_ALPHA_MODE,
                                                 IDCompositionVirtualSurface**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateSurfaceFromHandle(HANDLE, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateSurfaceFromHwnd(HWND, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateTranslateTransform(IDCompositionTranslateTransform**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateScaleTransform(IDCompositionScaleTransform**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateRotateTransform(IDCompositionRotateTransform**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateSkewTransform(IDCompositionSkewTransform**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateMatrixTransform(IDCompositionMatrixTransform**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateTransformGroup(IDCompositionTransform**, UINT, IDCompositionTransform**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateTranslateTransform3D(IDCompositionTranslateTransform3D**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateScaleTransform3D(IDCompositionScaleTransform3D**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateRotateTransform3D(IDCompositionRotateTransform3D**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateMatrixTransform3D(IDCompositionMatrixTransform3D**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateTransform3DGroup(IDCompositionTransform3D**, UINT,
                                                   IDCompositionTransform3D**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateEffectGroup(IDCompositionEffectGroup**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateRectangleClip(IDCompositionRectangleClip**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateAnimation(IDCompositionAnimation**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckDeviceState(BOOL*) override { return E_NOTIMPL; }
};

// ---- The fixture ----

// Every window's browser environment is the fake one: each test starts the environment
// afresh, so that it settles with the fake whatever earlier tests did.
class PageTest : public test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    backend->env = webview2::environment{};
    backend->envAttempt = [this](const std::string&, const std::string&, webview2::EnvDone done) {
      env.AddRef();
      done(reinterpret_cast<uintptr_t>(&env), std::nullopt);
      return std::optional<base::Error>();
    };
    backend->webDevice = [this](void** out) {
      device.AddRef();
      *out = static_cast<IDCompositionDevice*>(&device);
      return S_OK;
    };
  }
  void TearDown() override {
    backend->webDevice = nullptr;
    backend->env = webview2::environment{};
  }

  static platform::WindowOptions pageOptions() {
    platform::WindowOptions o = surfaceOptions();
    o.Surface = false;
    o.Schemes = {"kivo"};
    return o;
  }

  static std::vector<std::string> evals(const fakeController& c) {
    std::vector<std::string> out;
    for (const auto& line : c.webview.log) {
      if (line.starts_with("ExecuteScript ") || line.starts_with("DevTools ") || line.starts_with("Navigate ")) {
        out.push_back(line);
      }
    }
    return out;
  }

  fakeEnvironment env;
  fakeDevice device;
};

std::shared_ptr<platform::MenuItem> roleItem(int64_t id, std::string role) {
  auto item = std::make_shared<platform::MenuItem>();
  item->ID = id;
  item->Label = role;
  item->Role = std::move(role);
  item->Enabled = item->Visible = true;
  return item;
}

TEST_F(PageTest, APageWindowMakesItsWebViewAndRunsWhatWaited) {
  test::windowRecorder h;
  platform::WindowOptions o = pageOptions();
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  ASSERT_EQ(env.pending.size(), 1u);  // the environment had settled: creation started at once

  // Before the web view exists, operations wait in order; the zoom is known at once.
  w->Eval("early()");
  w->LoadURL("kivo://localhost/index.html?x=1");
  w->SetZoom(1.5);
  EXPECT_EQ(w->Zoom(), 1.5);
  w->SetBackgroundColor(platform::Color{10, 20, 30, 128});
  std::vector<std::string> captured;
  w->CapturePage([&](base::Result<std::string> png) { captured.push_back(png.Ok() ? "png" : png.Err().Text()); });

  // A failed creation retries on the window's timer.
  env.complete(E_FAIL, nullptr);
  EXPECT_TRUE(env.pending.empty());
  SendMessageW(w->hwnd, WM_TIMER, 2, 0);
  ASSERT_EQ(env.pending.size(), 1u);

  fakeController c;
  env.complete(S_OK, &c);
  EXPECT_THAT(evals(c), ElementsAre(HasSubstr("Emulation.setEmulatedMedia"), "ExecuteScript early()",
                                    "Navigate http://kivo.localhost/index.html?x=1"));
  // The page's default background follows the colour: any alpha but 0 is opaque.
  EXPECT_THAT(c.log, Contains("background 255,10,20,30"));
  EXPECT_THAT(c.log, Contains("zoom=1.5"));
  EXPECT_THAT(c.log, Contains("visible=1"));
  EXPECT_THAT(captured, ElementsAre("kivo: CapturePreview failed (HRESULT 0x80004005)"));  // the fake cannot capture

  // The page talks to the window handler; sizes and moves reach the controller.
  fakeMessageArgs message;
  message.text = "{\"t\":\"dom-ready\"}";
  fire(c.webview.handlers["WebMessageReceived"], 0, reinterpret_cast<uintptr_t>(&message));
  EXPECT_THAT(h.messages, ElementsAre("{\"t\":\"dom-ready\"}"));
  c.log.clear();
  SetWindowPos(w->hwnd, nullptr, 40, 50, 500, 400, SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_THAT(c.log, Contains("bounds"));
  EXPECT_THAT(c.log, Contains("moved"));
  w->SetBackgroundColor(platform::Color{10, 20, 30, 0});
  EXPECT_EQ(c.log.back(), "background 0,0,0,0");

  // Closing closes the controller; later operations fail at once.
  w->Close();
  EXPECT_EQ(c.log.back(), "Close");
  w->CapturePage([&](base::Result<std::string> png) { captured.push_back(png.Ok() ? "png" : png.Err().Text()); });
  EXPECT_EQ(captured.back(), "kivo: window has been destroyed");
}

TEST_F(PageTest, ASurfaceWindowShowsNoPage) {
  test::windowRecorder h;
  platform::WindowOptions o = surfaceOptions();
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  EXPECT_TRUE(env.pending.empty());
  std::string err;
  w->CapturePage([&](base::Result<std::string> png) { err = png.Ok() ? "png" : png.Err().Text(); });
  EXPECT_EQ(err, "kivo: the window shows native UI, not a web page");
  w->Close();
}

// Edit and format roles chosen in a page window's menu become document commands in the page;
// roles pages have no command for are reported as clicks.
TEST_F(PageTest, MenuRolesOnAPage) {
  test::windowRecorder h;
  platform::WindowOptions o = pageOptions();
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  fakeController c;
  env.complete(S_OK, &c);
  auto edit = roleItem(1, "");
  edit->Submenu = std::make_shared<platform::Menu>();
  edit->Submenu->Items = {roleItem(2, "copy"), roleItem(3, "strikethrough"), roleItem(4, "alignCenter"),
                          roleItem(5, "about"), roleItem(6, "paste")};
  platform::Menu bar;
  bar.Items = {edit};
  w->SetMenu(&bar);
  HMENU sub = GetSubMenu(w->hmenu, 0);
  ASSERT_NE(sub, nullptr);
  c.webview.log.clear();
  backend->Clipboard()->WriteText("say \"hi\"");  // pasted as typed text, read at the click
  for (int i = 0; i < 5; i++) SendMessageW(w->hwnd, WM_COMMAND, GetMenuItemID(sub, i), 0);
  auto call = [](const std::string& command) {
    return R"x(DevTools Runtime.evaluate {"expression":"document.execCommand(\")x" + command +
           R"x(\")","userGesture":true})x";
  };

  EXPECT_THAT(c.webview.log, ElementsAre(call("copy"), call("strikeThrough"), call("justifyCenter"),
                                         R"(DevTools Input.insertText {"text":"say \"hi\""})"));
  EXPECT_THAT(h.calls, ElementsAre("clicked 5"));
  w->Close();
}

TEST_F(PageTest, AnEmbeddedWebViewIsPlacedAndTakesTheMouseOverIt) {
  test::windowRecorder h, pageHandler;
  platform::WindowOptions o = surfaceOptions();
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  platform::WindowOptions viewOptions = pageOptions();
  base::Result<std::shared_ptr<platform::WebView>> made = w->surface->newWebView(&viewOptions, &pageHandler);
  ASSERT_TRUE(made.Ok()) << made.Err().Text();
  std::shared_ptr<platform::WebView> view = *made;
  EXPECT_EQ(device.targetWindow, w->surface->hwnd);
  ASSERT_EQ(env.pendingComposition.size(), 1u);
  view->Eval("early()");

  fakeCompositionController cc;
  env.completeComposition(S_OK, &cc);
  ASSERT_EQ(device.visuals.size(), 3u);  // root, the view's clip and the page's visual
  EXPECT_EQ(cc.target, static_cast<IUnknown*>(device.visuals[2].get()));
  EXPECT_THAT(evals(cc.controller), Contains("ExecuteScript early()"));

  // Placed: the clip visual joins the root at the clip's corner, the page inside it.
  device.log.clear();
  platform::WebViewPlacement p;
  p.WebView = view;
  p.Frame = {10, 20, 100, 50};
  p.Clip = {10, 20, 100, 40};
  p.Covers = {{80, 20, 30, 10}};
  w->surface->PlaceWebViews({p});
  EXPECT_THAT(device.log, ElementsAre("v1 remove all", "v1 add v2", "v2 clip 100x40", "v2 at 10,20", "v3 at 0,0"));
  EXPECT_THAT(cc.controller.log, Contains("visible=1"));

  // The mouse over the page is the page's, in its own coordinates; a cover keeps it for the
  // content, and so does the space beside the page.
  SendMessageW(w->surface->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(15, 25));
  SendMessageW(w->surface->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(85, 25));
  SendMessageW(w->surface->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(200, 200));
  EXPECT_THAT(cc.log, ElementsAre("mouse 0x200 0 5,5", "mouse 0x2a3 0 0,0"));  // moved, then left
  SendMessageW(w->surface->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 30));
  SendMessageW(w->surface->hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(300, 300));  // dragged out: still the page's
  SendMessageW(w->surface->hwnd, WM_LBUTTONUP, 0, MAKELPARAM(300, 300));
  EXPECT_THAT(cc.log, ElementsAre("mouse 0x200 0 5,5", "mouse 0x2a3 0 0,0", "mouse 0x201 0 10,10",
                                  "mouse 0x200 0 290,280", "mouse 0x202 0 290,280"));
  ASSERT_EQ(h.of(platform::WebViewPress).size(), 1u);
  EXPECT_EQ(h.of(platform::WebViewPress)[0].X, 20);

  // The page's messages reach the web view's own handler.
  fakeMessageArgs message;
  message.text = "hello";
  fire(cc.controller.webview.handlers["WebMessageReceived"], 0, reinterpret_cast<uintptr_t>(&message));
  EXPECT_THAT(pageHandler.messages, ElementsAre("hello"));
  EXPECT_TRUE(h.messages.empty());

  // Left out of the placements: hidden and out of the tree.
  device.log.clear();
  w->surface->PlaceWebViews({});
  EXPECT_THAT(device.log, Contains("v1 remove all"));
  EXPECT_EQ(cc.controller.log.back(), "visible=0");

  // The host's end closes the web view.
  w->Close();
  EXPECT_EQ(cc.controller.log.back(), "Close");
  std::string err;
  view->CapturePage([&](base::Result<std::string> png) { err = png.Ok() ? "png" : png.Err().Text(); });
  EXPECT_EQ(err, "kivo: window has been destroyed");
}

// A page window set up while a cookie request is pending waits for it; once it is ready and
// nothing is pending, the hidden cookie web view closes on a later turn of the loop.
TEST_F(PageTest, CookieRequestsHoldPagesBackAndTheCookieViewClosesOnTheLoop) {
  bool viewClosed = false;
  backend->cookies.hasView = true;
  backend->cookies.closeView = [&] { viewClosed = true; };
  std::vector<std::string> answered;
  uint64_t n = backend->cookies.start(nullptr, [&](std::vector<webview2::Cookie>, std::optional<base::Error> err) {
    answered.push_back(err ? err->Text() : "ok");
  });
  test::windowRecorder h;
  platform::WindowOptions o = pageOptions();
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  w->Eval("held()");
  fakeController c;
  env.complete(S_OK, &c);
  EXPECT_THAT(evals(c), ::testing::Not(Contains("ExecuteScript held()")));

  backend->cookies.finish(n, {}, std::nullopt);
  EXPECT_THAT(answered, ElementsAre("ok"));
  EXPECT_THAT(evals(c), Contains("ExecuteScript held()"));
  EXPECT_FALSE(viewClosed);  // not inside the call that finished the request
  pump();
  EXPECT_TRUE(viewClosed);
  EXPECT_FALSE(backend->cookies.hasView);
  backend->cookies.closeView = nullptr;
  w->Close();
}

}  // namespace
}  // namespace kivo::windows
