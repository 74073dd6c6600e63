// The browser page glue driven through fakes of the browser's controller, web view and event
// arguments: what setup tells the browser, how events reach the window handler, and the
// creation's retry and late arrival.
#include "kivo/internal/webview2/browser_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/log.h"

#include "kivo/internal/webview2/callback.h"
#include "kivo/internal/webview2/fake_handler_test.h"

namespace kivo::webview2 {
namespace {

using ::testing::ElementsAre;

#define FAKE_SLOT(n) \
  HRESULT STDMETHODCALLTYPE slot##n() override { return E_NOTIMPL; }

template <class I>
struct fakeCOM : I {
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

std::string narrow(LPCWSTR s) { return fromUTF16(reinterpret_cast<const char16_t*>(s)); }

LPWSTR coCopy(const std::string& s) {
  std::u16string u = toUTF16(s);
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc((u.size() + 1) * 2));
  std::copy(u.begin(), u.end(), p);
  p[u.size()] = 0;
  return reinterpret_cast<LPWSTR>(p);
}

// Calls a registered callback the way the browser does.
int32_t fire(void* handler, uintptr_t a, uintptr_t b) {
  auto* c = static_cast<callback*>(handler);
  return c->methods->Invoke(c, a, b);
}

struct fakeSettings : fakeCOM<wv2::ICoreWebView2Settings> {
  std::vector<std::string> log;
  FAKE_SLOT(3) FAKE_SLOT(5) FAKE_SLOT(7) FAKE_SLOT(9) FAKE_SLOT(11) FAKE_SLOT(13) FAKE_SLOT(15) FAKE_SLOT(16)
  FAKE_SLOT(17) FAKE_SLOT(19) FAKE_SLOT(20)
  HRESULT put(const char* name, BOOL v) {
    log.push_back(fmt::format("{}={}", name, v));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return put("script", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return put("messages", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override { return put("dialogs", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return put("statusbar", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return put("devtools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return put("menus", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return put("zoom", v); }
};

struct fakeWebView : fakeCOM<wv2::ICoreWebView2> {
  fakeSettings settings;
  std::map<std::string, void*> handlers;  // event name to its callback
  std::vector<std::string> log;
  std::vector<void*> scriptHandlers;
  std::string source;

  HRESULT add(const char* name, void* h, wv2::token* t) {
    handlers[name] = h;
    static_cast<callback*>(h)->methods->AddRef(static_cast<callback*>(h));
    *t = 1;
    return S_OK;
  }
  HRESULT note(std::string line) {
    log.push_back(std::move(line));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** out) override {
    settings.AddRef();
    *out = &settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = coCopy(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override { return note("Navigate " + narrow(uri)); }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override { return note("NavigateToString " + narrow(html)); }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(void* h, wv2::token* t) override { return add("NavigationStarting", h, t); }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(void* h, wv2::token* t) override { return add("ContentLoading", h, t); }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(void* h, wv2::token* t) override { return add("NavigationCompleted", h, t); }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(void* h, wv2::token* t) override { return add("PermissionRequested", h, t); }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(void* h, wv2::token* t) override { return add("ProcessFailed", h, t); }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, void* h) override {
    static_cast<callback*>(h)->methods->AddRef(static_cast<callback*>(h));
    scriptHandlers.push_back(h);
    return note("AddScript " + narrow(script));
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    return note("RemoveScript " + narrow(id));
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, void*) override { return note("ExecuteScript " + narrow(script)); }
  HRESULT STDMETHODCALLTYPE CapturePreview(int32_t, IStream*, void*) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return note("Reload"); }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(void* h, wv2::token* t) override { return add("WebMessageReceived", h, t); }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR params, void*) override {
    return note("DevTools " + narrow(method) + " " + narrow(params));
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(void* h, wv2::token* t) override { return add("NewWindowRequested", h, t); }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(void* h, wv2::token* t) override { return add("DocumentTitleChanged", h, t); }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override {
    *out = coCopy("Title");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return note("OpenDevToolsWindow"); }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(void* h, wv2::token* t) override { return add("WebResourceRequested", h, t); }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int32_t context) override {
    return note(fmt::format("Filter {} {}", narrow(uri), context));
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(void* h, wv2::token* t) override { return add("WindowCloseRequested", h, t); }
  FAKE_SLOT(8) FAKE_SLOT(10) FAKE_SLOT(11) FAKE_SLOT(12) FAKE_SLOT(13) FAKE_SLOT(14) FAKE_SLOT(16) FAKE_SLOT(17)
  FAKE_SLOT(18) FAKE_SLOT(19) FAKE_SLOT(20) FAKE_SLOT(21) FAKE_SLOT(22) FAKE_SLOT(24) FAKE_SLOT(26) FAKE_SLOT(32)
  FAKE_SLOT(33) FAKE_SLOT(35) FAKE_SLOT(37) FAKE_SLOT(38) FAKE_SLOT(39) FAKE_SLOT(40) FAKE_SLOT(41) FAKE_SLOT(42)
  FAKE_SLOT(43) FAKE_SLOT(45) FAKE_SLOT(47) FAKE_SLOT(49) FAKE_SLOT(50) FAKE_SLOT(52) FAKE_SLOT(53) FAKE_SLOT(54)
  FAKE_SLOT(56) FAKE_SLOT(58) FAKE_SLOT(60)

  ~fakeWebView() {
    for (auto& [name, h] : handlers) static_cast<callback*>(h)->methods->Release(static_cast<callback*>(h));
    for (void* h : scriptHandlers) static_cast<callback*>(h)->methods->Release(static_cast<callback*>(h));
  }
};

struct fakeController : fakeCOM<wv2::ICoreWebView2Controller> {
  fakeWebView webview;
  std::vector<std::string> log;
  void* accelerators = nullptr;
  HRESULT note(std::string line) {
    log.push_back(std::move(line));
    return S_OK;
  }
  FAKE_SLOT(3) FAKE_SLOT(5) FAKE_SLOT(7) FAKE_SLOT(9) FAKE_SLOT(10) FAKE_SLOT(11) FAKE_SLOT(14) FAKE_SLOT(16)
  FAKE_SLOT(18) FAKE_SLOT(20) FAKE_SLOT(21) FAKE_SLOT(22)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override { return note(fmt::format("visible={}", v)); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return note("bounds"); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double f) override { return note(fmt::format("zoom={}", f)); }
  HRESULT STDMETHODCALLTYPE MoveFocus(int32_t r) override { return note(fmt::format("focus {}", r)); }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void*, wv2::token*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(void*, wv2::token*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(void*, wv2::token*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void* h, wv2::token* t) override {
    static_cast<callback*>(h)->methods->AddRef(static_cast<callback*>(h));
    accelerators = h;
    *t = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return note("moved"); }
  HRESULT STDMETHODCALLTYPE Close() override { return note("Close"); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** out) override {
    webview.AddRef();
    *out = &webview;
    return S_OK;
  }
  ~fakeController() {
    if (accelerators) static_cast<callback*>(accelerators)->methods->Release(static_cast<callback*>(accelerators));
  }
};

struct fakeEnvironment : fakeCOM<wv2::ICoreWebView2Environment> {
  std::vector<void*> pending;  // controller completions not yet called
  HRESULT result = S_OK;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND, void* h) override {
    if (FAILED(result)) return result;
    static_cast<callback*>(h)->methods->AddRef(static_cast<callback*>(h));
    pending.push_back(h);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      wv2::ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  FAKE_SLOT(5) FAKE_SLOT(6) FAKE_SLOT(7)
  // Completes the oldest creation.
  void complete(HRESULT hr, wv2::ICoreWebView2Controller* c) {
    void* h = pending.front();
    pending.erase(pending.begin());
    fire(h, static_cast<uint32_t>(hr), reinterpret_cast<uintptr_t>(c));
    static_cast<callback*>(h)->methods->Release(static_cast<callback*>(h));
  }
};

struct fakeNavigationArgs : fakeCOM<wv2::ICoreWebView2NavigationStartingEventArgs> {
  std::string uri;
  bool cancelled = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = coCopy(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancelled = v;
    return S_OK;
  }
  FAKE_SLOT(5) FAKE_SLOT(6) FAKE_SLOT(7) FAKE_SLOT(9)
};

struct fakeMessageArgs : fakeCOM<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
  std::string text;
  bool isString = true;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = nullptr;
    if (!isString) return E_INVALIDARG;
    *out = coCopy(text);
    return S_OK;
  }
  FAKE_SLOT(3) FAKE_SLOT(4)
};


// A COM object that answers one interface besides IUnknown.
template <class I>
struct fakeAnswering : fakeCOM<I> {
  Guid answers;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (memcmp(&id, &answers, sizeof answers) == 0) {
      this->AddRef();
      *out = static_cast<I*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
};

struct fakeFile : fakeAnswering<wv2::ICoreWebView2File> {
  std::string path;
  fakeFile(std::string p) : path(std::move(p)) { answers = wv2::IID_ICoreWebView2File; }
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* out) override {
    *out = coCopy(path);
    return S_OK;
  }
};

struct fakeObjects : fakeCOM<wv2::ICoreWebView2ObjectCollectionView> {
  std::vector<IUnknown*> items;  // null: the index fails
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* n) override {
    *n = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, IUnknown** out) override {
    *out = items[i];
    if (!items[i]) return E_FAIL;
    items[i]->AddRef();
    return S_OK;
  }
};

struct fakeMessageArgs2 : fakeAnswering<wv2::ICoreWebView2WebMessageReceivedEventArgs2> {
  fakeObjects* objects = nullptr;
  fakeMessageArgs2() { answers = wv2::IID_ICoreWebView2WebMessageReceivedEventArgs2; }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = coCopy("drop");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalObjects(wv2::ICoreWebView2ObjectCollectionView** out) override {
    objects->AddRef();
    *out = objects;
    return S_OK;
  }
  FAKE_SLOT(3) FAKE_SLOT(4)
};

struct fakeNavigationArgs3 : fakeAnswering<wv2::ICoreWebView2NavigationStartingEventArgs3> {
  fakeNavigationArgs3() { answers = wv2::IID_ICoreWebView2NavigationStartingEventArgs3; }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = coCopy("http://kivo.localhost/");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationKind(int32_t* kind) override {
    *kind = 1;  // back or forward
    return S_OK;
  }
  FAKE_SLOT(5) FAKE_SLOT(6) FAKE_SLOT(7) FAKE_SLOT(9) FAKE_SLOT(10) FAKE_SLOT(11)
};

TEST(BrowserArgsTest, PostedFilesAndNavigationKinds) {
  fakeFile a("C:\\a.txt"), empty(""), b("C:\\b.png");
  fakeNavigationArgs3 notAFile;  // answers another interface only
  fakeObjects objects;
  objects.items = {&a, nullptr, &notAFile, &empty, &b};
  fakeMessageArgs2 args;
  args.objects = &objects;
  EXPECT_THAT(postedFiles(&args), ElementsAre("C:\\a.txt", "C:\\b.png"));
  for (LONG refs : {a.refs, empty.refs, b.refs, notAFile.refs, objects.refs, args.refs}) EXPECT_EQ(refs, 1);

  fakeMessageArgs plain;  // no second interface: no files
  EXPECT_TRUE(postedFiles(&plain).empty());

  fakeNavigationArgs3 nav;
  EXPECT_EQ(navigationKind(&nav), 1);
  EXPECT_EQ(nav.refs, 1);
  fakeNavigationArgs old;
  EXPECT_EQ(navigationKind(&old), -1);
}

struct fakeHost : browserHost {
  HWND window = nullptr;
  std::vector<std::string> log;
  std::shared_ptr<page> p;
  HWND hwnd() override { return window; }
  // Not the foreground window's own test: with no window (a null handle) the default would
  // depend on whether any window of the session is in the foreground.
  bool focused() override { return false; }
  void applyBackground() override { log.push_back("background"); }
  std::string titleBarScript() override { return "title()"; }
  void layoutCaption() override { log.push_back("caption"); }
  std::string themeSource() override { return "dark"; }
  bool runAccelerator(UINT key) override { return key == 'S'; }
  void scheduleRetry(int64_t ms) override { log.push_back(fmt::format("retry {}", ms)); }
  void setUpDone() override {
    log.push_back("setUpDone");
    p->becomeReady();
  }
  bool loadInto(const std::shared_ptr<platform::Window>&, const std::string&) override { return false; }
};

struct BrowserWindowsTest : ::testing::Test {
  recordingHandler h;
  std::shared_ptr<page> p = std::make_shared<page>();
  platform::WindowOptions options;
  fakeHost host;
  fakeEnvironment envObject;
  environment env;
  std::shared_ptr<browser> b;
  BrowserWindowsTest() {
    p->handler = &h;
    p->schemes = {"kivo"};
    options.Schemes = {"kivo"};
    options.UserScripts = {{"first()", true, false}};
    options.UserAgent = "agent";
    options.Zoom = 1.5;
    host.p = p;
    env.env = reinterpret_cast<uintptr_t>(&envObject);
    b = std::make_shared<browser>(p, &options, &host, &env);
  }
};

TEST_F(BrowserWindowsTest, SetupConfiguresThePageAndRunsTheQueue) {
  fakeController c;
  b->Eval("queued()");
  b->createWebView();
  ASSERT_EQ(envObject.pending.size(), 1u);
  envObject.complete(S_OK, &c);

  EXPECT_THAT(c.webview.settings.log, ElementsAre("script=1", "messages=1", "dialogs=1", "statusbar=0",
                                                  "devtools=0", "menus=1", "zoom=1"));
  EXPECT_THAT(host.log, ElementsAre("background", "caption", "setUpDone"));
  std::vector<std::string> events;
  for (auto& [name, handler] : c.webview.handlers) events.push_back(name);
  EXPECT_EQ(events.size(), 10u);  // every event but downloads, which this web view does not offer
  EXPECT_NE(c.accelerators, nullptr);
  EXPECT_THAT(c.webview.log,
              ElementsAre("AddScript if(window===window.top){\ndocument.readyState===\"loading\"?"
                          "document.addEventListener(\"DOMContentLoaded\",function(){\nfirst()\n},{once:true}):"
                          "(function(){\nfirst()\n})();\n}",
                          "AddScript if(window===window.top){\ntitle()\n}", "Filter http://kivo.localhost/* 0",
                          "DevTools Emulation.setEmulatedMedia {\"features\":[{\"name\":\"prefers-color-scheme\",\"value\":\"dark\"}]}",
                          "ExecuteScript queued()"));
  EXPECT_THAT(c.log, ElementsAre("visible=1", "bounds", "zoom=1.5"));

  // A script registration answered after a replacement is removed at once.
  void* late = c.webview.scriptHandlers[0];
  b->SetUserScripts({{"second()", false, true}});
  fire(late, S_OK, reinterpret_cast<uintptr_t>(u"id-1"));
  EXPECT_EQ(c.webview.log.back(), "RemoveScript id-1");
  fire(c.webview.scriptHandlers.back(), S_OK, reinterpret_cast<uintptr_t>(u"id-2"));
  EXPECT_THAT(p->scriptIDs, ElementsAre("id-2"));
  b->close();
  EXPECT_EQ(c.log.back(), "Close");
}

TEST_F(BrowserWindowsTest, EventsReachTheWindowHandler) {
  fakeController c;
  b->createWebView();
  envObject.complete(S_OK, &c);
  auto& handlers = c.webview.handlers;

  fakeNavigationArgs nav;
  nav.uri = "http://kivo.localhost/next";
  fire(handlers["NavigationStarting"], 0, reinterpret_cast<uintptr_t>(&nav));
  EXPECT_FALSE(nav.cancelled);
  h.allowNavigation = false;
  fire(handlers["NavigationStarting"], 0, reinterpret_cast<uintptr_t>(&nav));
  EXPECT_TRUE(nav.cancelled);
  EXPECT_EQ(h.navigations.back().URL, "kivo://localhost/next");

  fakeMessageArgs msg;
  msg.text = "{\"call\":1}";
  fire(handlers["WebMessageReceived"], 0, reinterpret_cast<uintptr_t>(&msg));
  msg.isString = false;
  fire(handlers["WebMessageReceived"], 0, reinterpret_cast<uintptr_t>(&msg));
  fire(handlers["DocumentTitleChanged"], 0, 0);
  fire(handlers["WindowCloseRequested"], 0, 0);
  EXPECT_THAT(h.log, ElementsAre("NavigationStarted kivo://localhost/next", "Message {\"call\":1}",
                                 "TitleChanged Title", "ClosedByPage"));
  EXPECT_EQ(nav.refs, 1);
  EXPECT_EQ(msg.refs, 1);
  b->close();
}

TEST_F(BrowserWindowsTest, FailedCreationsRetryAndLateControllersAreClosed) {
  base::LogCapture logs;
  std::vector<std::string> failures;
  b->CapturePage([&](base::Result<std::string> png) { failures.push_back(png.Ok() ? "png" : png.Err().Text()); });
  envObject.result = static_cast<HRESULT>(0x80004005);
  b->createWebView();
  EXPECT_THAT(host.log, ElementsAre("retry 1000"));
  envObject.result = S_OK;
  b->createWebView();
  envObject.complete(static_cast<HRESULT>(0x80004004), nullptr);
  EXPECT_THAT(host.log, ElementsAre("retry 1000", "retry 2000"));
  EXPECT_TRUE(failures.empty());

  b->createWebView();
  b->close();  // the window closes while the controller is being made
  EXPECT_THAT(failures, ElementsAre("kivo: window has been destroyed"));
  fakeController c;
  envObject.complete(S_OK, &c);
  EXPECT_THAT(c.log, ElementsAre("Close"));
  EXPECT_EQ(c.refs, 1);
}

}  // namespace
}  // namespace kivo::webview2
