// The browser page glue driven through fakes of the browser's controller, web view and event
// arguments: what setup tells the browser, how events reach the window handler, and the
// creation's retry and late arrival.
#include "kivo/internal/webview2/browser_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/log.h"

#include "kivo/internal/webview2/callback.h"
#include "kivo/internal/webview2/fake_browser_test.h"
#include "kivo/internal/webview2/fake_handler_test.h"

namespace kivo::webview2 {
namespace {

using ::testing::ElementsAre;

// Navigation arguments with the base interface alone: navigationKind gives -1 for them. A test
// sets uri before firing the event, and cancelled keeps what was last passed to put_Cancel.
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



struct fakeFile : fakeAnswers<wv2::ICoreWebView2File> {
  std::string path;
  fakeFile(std::string p) : path(std::move(p)) { answers = {wv2::IID_ICoreWebView2File}; }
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
    // A null item fails here with *out already null, before AddRef could dereference it. On
    // success the caller receives its own reference and has to release it.
    if (!items[i]) return E_FAIL;
    items[i]->AddRef();
    return S_OK;
  }
};

struct fakeMessageArgs2 : fakeAnswers<wv2::ICoreWebView2WebMessageReceivedEventArgs2> {
  fakeObjects* objects = nullptr;
  fakeMessageArgs2() { answers = {wv2::IID_ICoreWebView2WebMessageReceivedEventArgs2}; }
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

struct fakeNavigationArgs3 : fakeAnswers<wv2::ICoreWebView2NavigationStartingEventArgs3> {
  fakeNavigationArgs3() { answers = {wv2::IID_ICoreWebView2NavigationStartingEventArgs3}; }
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
  // Only &a and &b come through: index 1 fails, notAFile refuses the file interface, and the empty
  // path is dropped. One unusable entry must not end the loop.
  objects.items = {&a, nullptr, &notAFile, &empty, &b};
  fakeMessageArgs2 args;
  args.objects = &objects;
  EXPECT_THAT(postedFiles(&args), ElementsAre("C:\\a.txt", "C:\\b.png"));
  // Each object started with one reference, so 1 here shows that those taken on the way, including
  // the ones for skipped entries, were given back.
  for (LONG refs : {a.refs, empty.refs, b.refs, notAFile.refs, objects.refs, args.refs}) EXPECT_EQ(refs, 1);

  fakeMessageArgs plain;  // no second interface: no files
  EXPECT_TRUE(postedFiles(&plain).empty());

  fakeNavigationArgs3 nav;
  EXPECT_EQ(navigationKind(&nav), 1);
  EXPECT_EQ(nav.refs, 1);
  fakeNavigationArgs old;
  EXPECT_EQ(navigationKind(&old), -1);
}

// Records the order of host calls in log. p has to be set before setup finishes, because setUpDone
// makes the page ready at once, as for a window with no cookie requests pending.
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

// The browser gets plain pointers to options, host and env, so those must outlive it. With b
// declared last, the fixture drops its reference first.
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
    // The scheme decides both the resource filter that setup adds and the form of the URLs that
    // the handler sees.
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
  // There is no web view yet, so the script waits in a queue; it must be the last entry of the web
  // view's log below.
  b->Eval("queued()");
  b->createWebView();
  ASSERT_EQ(envObject.pending.size(), 1u);
  envObject.complete(S_OK, &c);

  // zoom=1 is a setting of its own; the factor 1.5 from the options goes to the controller instead
  // and shows up in c.log.
  EXPECT_THAT(c.webview.settings.log, ElementsAre("script=1", "messages=1", "dialogs=1", "statusbar=0",
                                                  "devtools=0", "menus=1", "zoom=1"));
  EXPECT_THAT(host.log, ElementsAre("background", "caption", "setUpDone"));
  std::vector<std::string> events;
  for (auto& [name, handler] : c.webview.handlers) events.push_back(name);
  EXPECT_EQ(events.size(), 10u);  // every event but downloads, which this web view does not offer
  EXPECT_NE(c.accelerators, nullptr);
  // Order matters: document scripts and the filter are in place before the queued script runs.
  // first() is wrapped in a top-frame check and a wait for DOMContentLoaded, title() in the
  // top-frame check alone, and dark comes from the host's themeSource.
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
  // The registration of first() has not been answered yet, so there is no id with which to remove
  // it now; the removal has to wait for the answer.
  b->SetUserScripts({{"second()", false, true}});
  fire(late, S_OK, reinterpret_cast<uintptr_t>(u"id-1"));
  EXPECT_EQ(c.webview.log.back(), "RemoveScript id-1");
  fire(c.webview.scriptHandlers.back(), S_OK, reinterpret_cast<uintptr_t>(u"id-2"));
  EXPECT_THAT(p->scriptIDs, ElementsAre("id-2"));
  // c is local while b belongs to the fixture, so the controller has to be let go before the test
  // body ends.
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
  // The refused navigation is cancelled and adds no NavigationStarted entry, which is why the log
  // below has just one for two events.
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
  // Asked for before a controller exists, the capture stays outstanding across both failed
  // creations and gets its answer when close is called.
  b->CapturePage([&](base::Result<std::string> png) { failures.push_back(png.Ok() ? "png" : png.Err().Text()); });
  // The first failure comes from the call itself, the second through the completion handler. Both
  // count as attempts on the same backoff: 1000 ms, then 2000 ms.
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
  // The creation was already under way, so its result still arrives. The controller is closed with
  // no setup, as the lone log entry shows, and the count of 1 shows that no reference was kept.
  envObject.complete(S_OK, &c);
  EXPECT_THAT(c.log, ElementsAre("Close"));
  EXPECT_EQ(c.refs, 1);
}

}  // namespace
}  // namespace kivo::webview2
