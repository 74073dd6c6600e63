// The framework's side of the page bridge, on the headless backend: page scripts, page
// messages, calls of the framework's own service, pushes, schemes, downloads and embedded web
// views.
#include <chrono>

#include <gmock/gmock.h>

#include "base/filepath.h"
#include "base/os/files.h"
#include "kivo/internal/bridge/protocol.h"
#include "kivo/test_fixture.h"
#include "kivo/web.h"
#include "kivo/webhost.h"

namespace kivo {
namespace internal {
// Declared here for the embedded view test, which attaches fake views with the first and asks
// about their visibility with the second. The signatures must match the definitions or the test
// will not link.
void addWebView(const std::shared_ptr<Window>& host, const std::shared_ptr<Window>& view,
                std::shared_ptr<platform::WebView> web);
bool webViewShown(const Window& view);
}  // namespace internal

namespace {

using testing::HasSubstr;

// Drives windows of the headless backend by hand: Send plays the page talking to the framework,
// Evals shows what the framework sent back, and PumpUntil waits for work that ends on other
// threads.
class Pages : public test::Framework {
 protected:
  // Runs the main loop until `done` holds; the deadline only keeps a broken build from hanging.
  template <class F>
  bool PumpUntil(F done) {
    // A steady clock, so a change of the system time cannot cut the wait short or stretch it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      // The deadline is looked at only between steps, so it cannot interrupt a step that blocks.
      if (std::chrono::steady_clock::now() > deadline) return false;
      backend()->Step();
    }
    return true;
  }
  // Joins every script run in the window so far. Nothing is cleared between checks, so a search
  // also finds old entries; that is why each call in a test carries an id of its own.
  std::string Evals(const std::shared_ptr<Window>& w) {
    std::string all;
    for (const auto& e : nativeOf(w).Evals()) all += e + "\n";
    return all;
  }
  // The window's secret goes in front of the JSON, as the bridge accepts only messages that start
  // with it.
  void Send(const std::shared_ptr<Window>& w, const std::string& json) {
    nativeOf(w).Handler()->Message(w->secret + json);
  }
};

TEST_F(Pages, ScriptsAndDocumentReady) {
  RunAndQuit([&] {
    auto w = NewWindow({.Page = {.PreloadScript = "preload()"}});
    const auto& scripts = nativeOf(w).Options().UserScripts;
    // The bridge, the preferences and the preload script, in that order.
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_THAT(scripts[0].Source, testing::StartsWith("(function(__KIVO_CONFIG__){\n"));
    EXPECT_THAT(scripts[0].Source, HasSubstr(fmt::format(R"("windowId":{},"version":"0.5.1","secret":"{}")",
                                                         w->id, w->secret)));
    EXPECT_THAT(scripts[1].Source, HasSubstr(R"("n":"kivo:preferences")"));
    EXPECT_EQ(scripts[2].Source, "preload()");

    int ready = 0, readyToShow = 0;
    w->Page()->OnDOMReady([&] { ready++; });
    w->OnReadyToShow([&] { readyToShow++; });
    // A message under a different secret is dropped, so the count below stays at zero.
    nativeOf(w).Handler()->Message(bridge::newSecret() + R"({"t":"dom-ready"})");
    EXPECT_EQ(ready, 0);
    Send(w, R"({"t":"dom-ready"})");
    Send(w, R"({"t":"dom-ready"})");
    // Each document reports that it is ready, but the window becomes ready to show only once.
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(readyToShow, 1);
    EXPECT_THAT(Evals(w), HasSubstr(R"({"t":"event","n":"kivo:locale","p":{"locale":")"));
    EXPECT_THAT(Evals(w), testing::Not(HasSubstr("kivo:title-bar")));  // the system title bar
  });
}

TEST_F(Pages, LoadURLResolvesRelativeAddresses) {
  RunAndQuit([&] {
    auto w = NewWindow({});
    struct {
      const char* url;
      const char* loaded;
    } cases[] = {
        {"index.html", "kivo://localhost/index.html"},
        {"/app/page?x=1#top", "kivo://localhost/app/page?x=1#top"},
        {"https://example.com/a", "https://example.com/a"},
    };
    for (const auto& c : cases) {
      ASSERT_TRUE(w->Page()->LoadURL(c.url).Ok()) << c.url;
      EXPECT_EQ(nativeOf(w).URL(), c.loaded);
    }
    // "zz" is not a pair of hexadecimal digits, so parsing fails before the native window is asked
    // to load anything.
    base::Status bad = w->Page()->LoadURL("a%zz");
    ASSERT_FALSE(bad.Ok());
    EXPECT_EQ(bad.Err().Text(), R"(parse "a%zz": invalid URL escape "%zz")");
    EXPECT_EQ(nativeOf(w).URL(), "https://example.com/a");  // nothing else was loaded
  });
}

// The window's page context is the one its page's calls run under: a committed navigation
// or the window's end cancels it.
TEST_F(Pages, PageContextEndsWithItsPage) {
  RunAndQuit([&] {
    auto w = NewWindow({});
    // Gives the window a first page, whose context the next navigation must end.
    nativeOf(w).Handler()->NavigationCommitted("kivo://localhost/");
    base::Context first = w->pageContext();
    EXPECT_FALSE(first.Err().has_value());
    // The second commit cancels the context taken under the first one, while a context asked for
    // afterwards is a fresh one.
    nativeOf(w).Handler()->NavigationCommitted("kivo://localhost/next");
    ASSERT_TRUE(first.Err().has_value());
    EXPECT_TRUE(base::Is(*first.Err(), base::Canceled));
    base::Context second = w->pageContext();
    EXPECT_FALSE(second.Err().has_value());
    // No navigation follows, so it is the closing itself that cancels the second context.
    w->Close();
    ASSERT_TRUE(second.Err().has_value());
    EXPECT_TRUE(base::Is(*second.Err(), base::Canceled));
  });
}

// Quitting answers the cookie requests still pending, and refuses later ones at once.
TEST_F(Pages, QuittingStopsCookieRequests) {
  // Lives outside the run, because the answer to the request left pending comes only while the
  // application quits.
  std::vector<std::string> answers;
  auto record = [&](std::vector<Cookie> cookies, std::optional<base::Error> err) {
    answers.push_back(err ? err->Text() : fmt::format("{} cookies", cookies.size()));
  };
  RunAndQuit([&] {
    std::optional<uint64_t> first = startCookieCall(record);
    // Never finished by the test, so that quitting has a request to answer.
    ASSERT_TRUE(startCookieCall(record));
    ASSERT_TRUE(first);
    // The first answer removes the request, so the "late" one after it finds nothing and records
    // no entry.
    finishCookieCall(*first, {Cookie{.Name = "a"}}, std::nullopt);
    finishCookieCall(*first, {}, base::Error("late"));  // ended already
  });
  EXPECT_THAT(answers, testing::ElementsAre("1 cookies", "kivo: the event loop has stopped"));
  // The registry stays stopped after the run: no number is returned, and the callback has already
  // run by the time the call returns. That makes the third answer.
  EXPECT_FALSE(startCookieCall(record));
  EXPECT_EQ(answers.back(), "kivo: the event loop has stopped");
  EXPECT_EQ(answers.size(), 3u);
}

// The page gets sizes in its own zoomed units: 40 / 1.25 = 32 for the height and 138 / 1.25 =
// 110.4 for the right inset.
TEST_F(Pages, TitleBarMetricsForHiddenTitleBars) {
  RunAndQuit([&] {
    auto w = NewWindow({.TitleBarStyle = "hidden"});
    nativeOf(w).SetZoom(1.25);
    nativeOf(w).ChangeTitleBar(platform::TitleBar{40, 0, 138});
    // Events wait for the document, so the metrics are looked for only after it has reported
    // ready.
    Send(w, R"({"t":"dom-ready"})");
    EXPECT_THAT(Evals(w), HasSubstr(R"({"t":"event","n":"kivo:title-bar","p":{"height":32,"left":0,"right":110.4}})"));
  });
}

TEST_F(Pages, TrustedPagesCallTheWindowService) {
  RunAndQuit([&] {
    auto w = NewWindow({});
    auto* h = nativeOf(w).Handler();
    // An origin outside the trusted ones. The call must be answered with an error that names the
    // option to set, and the title must stay as it was.
    h->NavigationCommitted("https://example.com/");
    Send(w, R"({"t":"call","id":1,"k":"pk","m":"kivo:window.SetTitle","a":["Not allowed"]})");
    // The reply is made off the main thread and posted back, so the loop has to run until its id
    // turns up.
    ASSERT_TRUE(PumpUntil([&] { return Evals(w).find(R"("id":1)") != std::string::npos; }));
    EXPECT_THAT(Evals(w), HasSubstr("PageOptions.TrustedOrigins"));
    EXPECT_NE(nativeOf(w).Title(), "Not allowed");

    // The same window becomes trusted by committing a page of the application's own origin.
    h->NavigationCommitted("kivo://localhost/");
    Send(w, R"({"t":"call","id":2,"k":"pk","m":"kivo:window.SetTitle","a":["Hello"]})");
    Send(w, R"({"t":"call","id":3,"k":"pk","m":"kivo:window.Maximize","a":[]})");
    // Calls run in parallel: wait for each reply.
    ASSERT_TRUE(PumpUntil([&] {
      std::string e = Evals(w);
      return e.find(R"("id":2)") != std::string::npos && e.find(R"("id":3)") != std::string::npos;
    }));
    // Sent only after the reply to Maximize. Sent together with it, the question could run first
    // and be answered with false.
    Send(w, R"({"t":"call","id":4,"k":"pk","m":"kivo:window.IsMaximized","a":[]})");
    // Names are case-sensitive: "kivo:Window" is not the bound service, so the window is not
    // closed and the reply is an error.
    Send(w, R"({"t":"call","id":5,"k":"pk","m":"kivo:Window.Close","a":[]})");
    ASSERT_TRUE(PumpUntil([&] {
      std::string e = Evals(w);
      return e.find(R"("id":4)") != std::string::npos && e.find(R"("id":5)") != std::string::npos;
    }));
    EXPECT_EQ(nativeOf(w).Title(), "Hello");
    // A bound function that returns nothing still gets a reply, with null as its value.
    EXPECT_THAT(Evals(w), HasSubstr(R"({"t":"reply","id":2,"k":"pk","ok":true,"v":null})"));
    EXPECT_THAT(Evals(w), HasSubstr(R"({"t":"reply","id":4,"k":"pk","ok":true,"v":true})"));
    EXPECT_THAT(Evals(w), HasSubstr(R"("id":5,"k":"pk","ok":false,"e":"method kivo:Window.Close is not bound")"));
  });
}

TEST_F(Pages, FilesDroppedOnTrustedPages) {
  RunAndQuit([&] {
    auto w = NewWindow({});
    nativeOf(w).Handler()->NavigationCommitted("kivo://localhost/");
    std::vector<FileDropEvent> drops;
    w->OnFileDrop([&](FileDropEvent* ev) { drops.push_back(*ev); });
    // A drop without paths reaches neither the listeners nor the page, hence the single entry
    // expected below.
    filesDropped(*w, {}, 1, 2);
    filesDropped(*w, {"/tmp/a.txt"}, 3, 4);
    ASSERT_EQ(drops.size(), 1u);
    // The window is not embedded, so the position arrives unshifted.
    EXPECT_EQ(drops[0].X, 3);
    Send(w, R"({"t":"dom-ready"})");  // the event waited for the document
    EXPECT_THAT(Evals(w), HasSubstr(R"({"t":"event","n":"kivo:file-drop","p":{"paths":["/tmp/a.txt"],"x":3,"y":4}})"));
  });
}

TEST_F(Pages, PreferencesAndLocalePushes) {
  RunAndQuit([&] {
    auto w = NewWindow({});
    Send(w, R"({"t":"dom-ready"})");
    // The events sent when the document became ready are counted in, so the check below sees only
    // what sendPreferences adds.
    size_t evals = nativeOf(w).Evals().size();
    sendPreferences();  // unchanged: nothing
    // Pushes can be posted to the loop; draining it makes sure that nothing is still on its way
    // when the scripts are counted.
    loop().drain();
    EXPECT_EQ(nativeOf(w).Evals().size(), evals);

    platform::Preferences prefs;
    prefs.Accent = {0x11, 0x22, 0x33, 255};
    prefs.TextScale = 1.5;
    // The backend's values change first and Theme is told next, so that the push builds a script
    // different from the stored one.
    headless->SetPreferences(prefs);
    Theme.changed();
    sendPreferences();
    loop().drain();
    // Both ways are checked: the script kept for later documents and the event for the present
    // one.
    EXPECT_THAT(nativeOf(w).Scripts().at(1).Source, HasSubstr(R"("accent":"#112233")"));
    EXPECT_THAT(Evals(w), HasSubstr(R"("n":"kivo:preferences","p":{"accent":"#112233")"));

    // Empties the native side only, which shows that a change of locale hands over the full set
    // again. It has two scripts, as this window has no preload script.
    nativeOf(w).SetUserScripts({});
    pagesLocaleChanged("fr");
    loop().drain();
    ASSERT_EQ(nativeOf(w).Scripts().size(), 2u);  // given again, with the shown locale
    EXPECT_THAT(nativeOf(w).Scripts()[0].Source, testing::StartsWith("(function(__KIVO_CONFIG__){"));
    EXPECT_THAT(Evals(w), HasSubstr(R"({"t":"event","n":"kivo:locale","p":{"locale":"fr","dir":"ltr"}})"));
  });
}

// A responder that records what the platform would receive.
struct Responder : platform::SchemeResponder {
  void Respond(int64_t s, const platform::Header&) override { calls.push_back("respond " + std::to_string(s)); }
  void Write(std::string_view b) override { calls.push_back("write " + std::string(b)); }
  void Finish() override { calls.push_back("finish"); }
  std::vector<std::string> calls;
};

TEST_F(Pages, SchemeRequestsAndDownloads) {
  // Registered before the run, since a window is given the list of schemes in its options when it
  // is made.
  Protocol().Handle("notes", [](bridge::ResponseWriter& w, const bridge::Request& r) {
    if (r.URL.Path == "/gone") {
      bridge::NotFound(w, r);
      return;
    }
    (void)w.Write("note " + r.URL.Path);
  });
  RunAndQuit([&] {
    auto w = NewWindow({});
    EXPECT_THAT(nativeOf(w).Options().Schemes, testing::Contains("notes"));
    auto responder = std::make_shared<Responder>();
    platform::SchemeRequest req;
    req.Method = "GET";
    req.URL = "notes://localhost/a.txt";
    req.Responder = responder;
    nativeOf(w).Handler()->SchemeRequest(&req);
    // The handler's response arrives while the loop runs; "finish" is its last call, so nothing
    // can follow the three entries compared below.
    ASSERT_TRUE(PumpUntil([&] { return !responder->calls.empty() && responder->calls.back() == "finish"; }));
    EXPECT_EQ(responder->calls, (std::vector<std::string>{"respond 200", "write note /a.txt", "finish"}));

    App.SetPath("downloads", base::filepath::Join({dir, "dl"}));
    std::vector<Download> done;
    w->Page()->OnDownloadDone([&](Download* d) { done.push_back(*d); });
    auto* h = nativeOf(w).Handler();
    // Only the last part of the suggested name is used, with backslashes taken as separators too,
    // so the file lands directly in the downloads folder.
    EXPECT_EQ(h->DownloadStarted("https://x/r", "C:\\Users\\me\\report.pdf"), base::filepath::Join({dir, "dl", "report.pdf"}));
    // Downloads from the application's own schemes run through the same handler, one with a body
    // to save and one answered with 404.
    h->SchemeDownload("notes://localhost/files/data.csv");
    h->SchemeDownload("notes://localhost/gone");
    ASSERT_TRUE(PumpUntil([&] { return done.size() == 2; }));
    // The two downloads may end in either order. By URL, ".../files/data.csv" comes before
    // ".../gone", which fixes the indexes used below.
    std::sort(done.begin(), done.end(), [](const Download& a, const Download& b) { return a.URL < b.URL; });
    EXPECT_EQ(done[0].Path, base::filepath::Join({dir, "dl", "data.csv"}));
    EXPECT_EQ(*base::os::ReadFile(done[0].Path), "note /files/data.csv");
    // A failed download leaves no path and carries the status in its error.
    EXPECT_EQ(done[1].Path, "");
    ASSERT_TRUE(done[1].Err.has_value());
    EXPECT_EQ(done[1].Err->Text(), "kivo: downloading notes://localhost/gone: 404 Not Found");

    // A prevented download is answered with an empty path. The listener is removed again right
    // after the check.
    auto remove = w->Page()->OnWillDownload([](DownloadEvent* ev) { ev->PreventDefault(); });
    EXPECT_EQ(h->DownloadStarted("https://x/r", "report.pdf"), "");
    remove();
  });
  // Protocol() is shared beyond this test, so the handler is cleared once the run is over.
  Protocol().Handle("notes", nullptr);
}

TEST_F(Pages, PermissionDecisions) {
  RunAndQuit([&] {
    auto w = NewWindow({.Page = {.TrustedOrigins = {"https://Partner.example/"}}});
    auto* h = nativeOf(w).Handler();
    // Without a handler the origin decides: the application's own and the listed one are granted,
    // a stranger is refused.
    EXPECT_TRUE(h->PermissionRequested({"camera"}, "kivo://localhost"));
    EXPECT_TRUE(h->PermissionRequested({"camera"}, "https://partner.example"));
    EXPECT_FALSE(h->PermissionRequested({"camera"}, "https://stranger.example"));
    {
      // The handler is a field guarded by the window's mutex, so it is set under the lock.
      std::lock_guard<std::mutex> lock(w->mu);
      w->permissionHandler = [](const std::vector<std::string>& perms, const std::string&) {
        return perms == std::vector<std::string>{"microphone"};
      };
    }
    // Once set, the handler decides alone: the application's own origin is refused the camera, and
    // a stranger gets the microphone.
    EXPECT_FALSE(h->PermissionRequested({"camera"}, "kivo://localhost"));
    EXPECT_TRUE(h->PermissionRequested({"microphone"}, "https://stranger.example"));
  });
}

// A platform web view that only records being closed.
struct FakeWebView : platform::WebView {
  void CapturePage(platform::CaptureDone) override {}
  void Close() override { closed++; }
  void CloseDevTools() override {}
  std::vector<std::string> DroppedFiles() override { return {}; }
  void Eval(std::string_view) override {}
  bool IsDevToolsOpened() override { return false; }
  void LoadHTML(std::string_view, std::string_view) override {}
  void LoadURL(std::string_view) override {}
  void OpenDevTools() override {}
  void Reload(bool) override {}
  void SetBackgroundColor(platform::Color) override {}
  void SetUserScripts(const std::vector<platform::UserScript>&) override {}
  void SetZoom(double) override {}
  void TabInto(bool) override {}
  std::string URL() override { return ""; }
  double Zoom() override { return 1; }
  int closed = 0;
};

TEST_F(Pages, EmbeddedWebViews) {
  RunAndQuit([&] {
    auto host = NewWindow({});
    auto other = NewWindow({});
    auto child1 = NewWindow({.Hidden = true});
    auto child2 = NewWindow({.Hidden = true});
    auto web1 = std::make_shared<FakeWebView>(), web2 = std::make_shared<FakeWebView>();
    internal::addWebView(host, child1, web1);
    internal::addWebView(host, child2, web2);
    auto list = pageWindows();
    // The registered windows (children are windows too), then the children of each host.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0], host);
    EXPECT_EQ(list[1], other);
    EXPECT_EQ(list[4], child1);
    EXPECT_EQ(list[5], child2);

    platform::WebViewPlacement a, b, c;
    a.WebView = web1;
    a.Frame = {1, 2, 30, 40};
    // The same view is placed twice, so the test can tell which frame is kept.
    b.WebView = web1;
    b.Frame = {5, 6, 30, 40};
    // The second view is in neither placement, so it ends up not shown.
    placeWebViews(*host, {a, b});
    EXPECT_TRUE(internal::webViewShown(*child1));
    EXPECT_FALSE(internal::webViewShown(*child2));
    EXPECT_EQ(webViewFrame(*child1).X, 5);  // the later placement wins

    // A file dropped on the child's page reaches the host, shifted by the child's place.
    std::vector<FileDropEvent> drops;
    host->OnFileDrop([&](FileDropEvent* ev) { drops.push_back(*ev); });
    // The child lies at 5,6, so a drop at 10,10 reaches the host as 10 + 5 = 15 and 10 + 6 = 16.
    filesDropped(*child1, {"/f"}, 10, 10);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].X, 15);
    EXPECT_EQ(drops[0].Y, 16);

    // Closing the host closes both views exactly once, though each child is also listed as a
    // window of its own. The hidden one is closed as well.
    host->Close();
    EXPECT_EQ(web1->closed, 1);
    EXPECT_EQ(web2->closed, 1);
    EXPECT_TRUE(child1->Destroyed());
    auto after = pageWindows();
    // A closed host must leave the list, or later pushes would still go to it.
    EXPECT_EQ(std::count(after.begin(), after.end(), host), 0);
  });
}

}  // namespace
}  // namespace kivo
