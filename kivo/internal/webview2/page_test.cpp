/*
 * Drives a `page` by hand in place of the browser and compares what it returns, or what reaches
 * the recording handler, with fixed text. The URL and script-wrapping tests call free functions;
 * the others share a fixture that wires a handler and one scheme into a fresh page and notes the
 * fate of operations in `events`. Many tests are one sequence in which a step builds on the state
 * left by the step before, such as a loaded document, a filed call or a script generation, so
 * their steps can't be reordered freely.
 */
#include "kivo/internal/webview2/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/log.h"
#include "base/os/files.h"
#include "kivo/internal/webview2/fake_handler_test.h"

namespace kivo::webview2 {
namespace {

using ::testing::ElementsAre;

const std::vector<std::string> kSchemes = {"kivo"};

TEST(URLFormTest, AppAndWebForms) {
  struct {
    const char *app, *web;
  } roundTrips[] = {
      {"kivo://localhost/index.html?x=1#y", "http://kivo.localhost/index.html?x=1#y"},
      {"kivo://localhost/", "http://kivo.localhost/"},
  };
  for (const auto& c : roundTrips) {
    EXPECT_EQ(webURL(c.app, kSchemes), c.web);
    EXPECT_EQ(appURL(c.web, kSchemes), c.app);
  }
  // Both directions must leave these alone, because a URL counts as app-scheme exactly when appURL
  // changes it. An explicit port, https, a host without the scheme in front, an unlisted scheme
  // and unparsable text each rule out a match.
  for (const char* same : {"kivo://localhost:8080/", "https://kivo.localhost/", "http://other.localhost/",
                           "http://kivo.localhost:8080/", "http://localhost/", "other://localhost/", "%zz"}) {
    EXPECT_EQ(webURL(same, kSchemes), same);
    EXPECT_EQ(appURL(same, kSchemes), same);
  }
  EXPECT_EQ(schemeFilter("kivo"), "http://kivo.localhost/*");
}

struct PageTest : ::testing::Test {
  // `p.handler` points at this member, so it is declared before `p` and destroyed after it.
  recordingHandler h;
  page p;
  std::vector<std::string> events;
  PageTest() {
    p.handler = &h;
    p.schemes = kSchemes;
  }
  // An operation that records its run or its failure.
  void op(const std::string& name) {
    // Either callback leaves one line, so `events` shows both the outcome and the order in which
    // operations were settled.
    p.withWebViewOr([this, name] { events.push_back("run " + name); },
                    [this, name](const base::Error& e) { events.push_back("fail " + name + ": " + e.Text()); });
  }
};

TEST_F(PageTest, OperationsQueueUntilReadyThenRunAtOnce) {
  op("a");
  // An empty `fail` is allowed, and the operation still keeps its place between a and b.
  p.withWebViewOr([this] { events.push_back("run silent"); }, nullptr);
  op("b");
  EXPECT_TRUE(events.empty());
  int cookieCloses = 0;
  p.closeCookieView = [&] { ++cookieCloses; };
  p.becomeReady();
  // The page is ready by now, so this one runs inside withWebViewOr instead of joining the queue.
  op("c");
  EXPECT_THAT(events, ElementsAre("run a", "run silent", "run b", "run c"));
  EXPECT_EQ(cookieCloses, 1);
}

TEST_F(PageTest, CloseDuringTheQueuedRunFailsTheRest) {
  // The first queued operation closes the window from inside becomeReady, so the loop has to look
  // at `closed` again before it goes on to "later".
  p.withWebViewOr([this] { p.closed = true; }, nullptr);
  op("later");
  p.becomeReady();
  EXPECT_THAT(events, ElementsAre("fail later: kivo: window has been destroyed"));
  // `closed` outranks `ready`: the operation fails at once although the queue has already been
  // run.
  op("after");
  EXPECT_EQ(events.back(), "fail after: kivo: window has been destroyed");
}

TEST_F(PageTest, SurfaceWindowsNeverRunPageOperations) {
  p.surface = true;
  // Neither ready nor failed would normally mean waiting, but a surface window gets no web view,
  // so queueing would leave the caller without an answer.
  op("capture");
  EXPECT_THAT(events, ElementsAre("fail capture: kivo: the window shows native UI, not a web page"));
}

TEST_F(PageTest, CreationRetriesTwiceThenFailsEverythingWithTheThirdError) {
  base::LogCapture logs;
  std::vector<std::string> cookieFails;
  p.failCookies = [&](const base::Error& e) { cookieFails.push_back(e.Text()); };
  op("eval");
  // The cast is needed because HRESULT failures have the top bit set and become negative in an
  // int32_t. The delays grow with the failure count: 1000 ms after the first, 2000 ms after the
  // second, none after the third.
  EXPECT_EQ(p.creationFailed(static_cast<int32_t>(0x80004005u)), 1000);
  EXPECT_EQ(p.creationFailed(static_cast<int32_t>(0x80004004u)), 2000);
  // Queued operations keep waiting while a retry is still due.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(p.creationFailed(static_cast<int32_t>(0x80070005u)), std::nullopt);
  const std::string third = "kivo: creating the WebView2 controller failed (HRESULT 0x80070005)";
  EXPECT_THAT(events, ElementsAre("fail eval: " + third));
  EXPECT_THAT(cookieFails, ElementsAre(third));
  EXPECT_NE(logs.Text().find("(HRESULT 0x80004005); trying again"), std::string::npos);
  EXPECT_NE(logs.Text().find("(HRESULT 0x80004004); trying again"), std::string::npos);
  // The final error is stored in `webViewErr`, so operations arriving afterwards get the same text
  // without being queued.
  op("later");
  EXPECT_EQ(events.back(), "fail later: " + third);
  p.webViewFailed(base::Error("second"));  // the first error wins
  EXPECT_EQ(p.webViewErr->Text(), third);
}

TEST_F(PageTest, InvalidStateIsFinalAtOnce) {
  base::LogCapture logs;
  // This code skips the retries: the failure is counted, giving 1, but no delay is returned and
  // the error is set straight away.
  EXPECT_EQ(p.creationFailed(kInvalidState), std::nullopt);
  ASSERT_TRUE(p.webViewErr);
  EXPECT_EQ(p.webViewFails, 1);
}

TEST_F(PageTest, CloseAnswersOutstandingCallsOnce) {
  std::vector<std::string> answers;
  int64_t n = p.fileCall([&](std::string, std::optional<base::Error> err) {
    answers.push_back(err ? err->Text() : "ok");
  });
  EXPECT_EQ(n, 1);
  // Numbers start at 1, which leaves 0 free to mean that nobody waits for the result.
  EXPECT_EQ(p.fileCall(nullptr), 0);
  op("queued");
  // One close has to settle both kinds of waiting work: the filed call and the operation still in
  // the queue.
  p.close();
  p.devtoolsDone(n, "Page.reload", 0, "{}");  // the late completion finds nothing
  EXPECT_THAT(answers, ElementsAre("kivo: window has been destroyed"));
  EXPECT_THAT(events, ElementsAre("fail queued: kivo: window has been destroyed"));
}

TEST_F(PageTest, DevToolsCompletions) {
  std::vector<std::string> answers;
  auto record = [&](std::string json, std::optional<base::Error> err) {
    answers.push_back(err ? err->Text() : json);
  };
  // Calls a and b get numbers 1 and 2 and are answered in reverse below, which shows that
  // completions are found by number and not by order.
  int64_t a = p.fileCall(record), b = p.fileCall(record);
  p.devtoolsDone(b, "Runtime.evaluate", static_cast<int32_t>(0x80004005u), "");
  p.devtoolsDone(a, "Page.reload", 0, R"({"x":1})");
  // The first completion took the entry out of `calls`, so this repeat finds nothing and adds no
  // answer.
  p.devtoolsDone(a, "Page.reload", 0, "again");
  EXPECT_THAT(answers, ElementsAre("kivo: Runtime.evaluate failed (HRESULT 0x80004005)", R"({"x":1})"));
}

TEST_F(PageTest, NavigationRecordsAndRefusal) {
  // kind: 0 reload, 1 back or forward, 2 new document, -1 unknown
  struct {
    bool programmatic;
    int32_t kind;
    bool unasked, reload;
  } cases[] = {
      {false, 2, false, false}, {false, 0, true, true}, {false, 1, true, false},
      {true, 2, true, false},   {false, -1, false, false},
  };
  for (const auto& c : cases) {
    // Set anew for each row because navigationStarting clears it. The flag makes a difference for
    // kind 2: the same new document is Unasked when the program started it and not when the page
    // did. Reload and back or forward are Unasked even without the flag.
    p.programmatic = c.programmatic;
    EXPECT_TRUE(p.navigationStarting("http://kivo.localhost/a", true, c.kind));
    const auto& nav = h.navigations.back();
    EXPECT_EQ(nav.URL, "kivo://localhost/a");
    EXPECT_TRUE(nav.IsMainFrame);
    EXPECT_TRUE(nav.UserInitiated);
    EXPECT_EQ(nav.Unasked, c.unasked) << c.kind << c.programmatic;
    EXPECT_EQ(nav.Reload, c.reload) << c.kind;
    EXPECT_FALSE(p.programmatic);
  }
  EXPECT_EQ(h.log.back(), "NavigationStarted kivo://localhost/a");

  h.log.clear();
  // Placed directly in the map to show that a refused navigation leaves it alone; the current page
  // stays, so its document must too.
  p.htmlFor["http://kivo.localhost/doc"] = "<p>x</p>";
  h.allowNavigation = false;
  EXPECT_FALSE(p.navigationStarting("https://example.com/", false, 2));
  EXPECT_TRUE(h.log.empty());
  EXPECT_EQ(p.htmlFor.size(), 1u);
}

TEST_F(PageTest, LoadHTMLIsServedFromMemoryUntilTheNextNavigation) {
  auto nav = p.loadHTML("<p>hi</p>", "kivo://localhost/doc");
  EXPECT_FALSE(nav.toString);
  EXPECT_EQ(nav.url, "http://kivo.localhost/doc");
  EXPECT_FALSE(nav.addFilter);
  EXPECT_TRUE(p.programmatic);

  auto route = p.routeResource("http://kivo.localhost/doc", kResourceContextDocument);
  EXPECT_EQ(route.kind, resourceRoute::kMemory);
  EXPECT_EQ(route.html, "<p>hi</p>");
  // The same URL fetched as a sub-resource, and the page's script, go to the handler.
  EXPECT_EQ(p.routeResource("http://kivo.localhost/doc", 3).kind, resourceRoute::kHandler);
  route = p.routeResource("http://kivo.localhost/doc.js", 3);
  EXPECT_EQ(route.kind, resourceRoute::kHandler);
  EXPECT_EQ(route.appURL, "kivo://localhost/doc.js");
  EXPECT_EQ(p.routeResource("https://example.com/", kResourceContextDocument).kind, resourceRoute::kBrowser);

  // The document has to survive this call, since the browser announces the navigation before it
  // requests the content.
  EXPECT_TRUE(p.navigationStarting(nav.url, false, 2));  // LoadHTML's own navigation keeps it
  EXPECT_EQ(p.routeResource(nav.url, kResourceContextDocument).kind, resourceRoute::kMemory);
  // The next navigation does not come from loadHTML, so the document is dropped and the same URL
  // now goes to the handler.
  EXPECT_TRUE(p.navigationStarting("http://kivo.localhost/next", true, 2));
  EXPECT_EQ(p.routeResource(nav.url, kResourceContextDocument).kind, resourceRoute::kHandler);

  auto https = p.loadHTML("<p/>", "https://example.com/page");
  EXPECT_EQ(https.url, "https://example.com/page");
  // No scheme filter matches an https host, so without a filter for this exact URL the browser
  // would fetch the page from the network.
  EXPECT_TRUE(https.addFilter);
  EXPECT_TRUE(p.loadHTML("<p/>", "").toString);
  EXPECT_EQ(p.loadURL("kivo://localhost/x"), "http://kivo.localhost/x");
}

TEST_F(PageTest, CompletionsMessagesWindowsAndProcessFailures) {
  p.navigationCompleted(true, 0, "kivo://localhost/");
  // Status 14 adds nothing to the log, while 13 on the next line is reported as a load failure.
  p.navigationCompleted(false, 14, "kivo://localhost/");  // cancelled or replaced
  p.navigationCompleted(false, 13, "https://nowhere.invalid/");
  p.pageMessage(std::nullopt, {"/a"});  // not a string: dropped with its files
  p.pageMessage("one", {"/a", "/b"});
  p.pageMessage("two", {});
  // Five kinds give four records: one kind is not reported, and two share the reason "crashed".
  for (int kind : {0, 1, 2, 3, 4}) p.processFailed(kind);
  EXPECT_THAT(h.log, ElementsAre("LoadFinished",
                                 "LoadFailed https://nowhere.invalid/ 13 navigation failed (COREWEBVIEW2_WEB_ERROR_STATUS 13)",
                                 "Message one", "Message two", "RenderProcessGone browser-exited",
                                 "RenderProcessGone crashed", "RenderProcessGone unresponsive",
                                 "RenderProcessGone crashed"));
  EXPECT_THAT(p.DroppedFiles(), ElementsAre("/a", "/b"));  // a message without files keeps them
  // Reading the list empties it, so the same files are not handed out twice.
  EXPECT_TRUE(p.DroppedFiles().empty());

  auto req = p.newWindowRequest("http://kivo.localhost/pop", platform::Size{400, 300}, std::nullopt);
  EXPECT_EQ(req.URL, "kivo://localhost/pop");
  EXPECT_EQ(req.Width, 400);
  EXPECT_EQ(req.Height, 300);
  // Without a position the coordinates stay 0.
  EXPECT_EQ(req.X, 0);
  EXPECT_EQ(req.Native, 0u);
}

TEST_F(PageTest, DownloadsAndPermissions) {
  // An app-scheme download is cancelled in the browser and passed to the handler as
  // SchemeDownload. `handled` stays false, unlike in the handler-chosen cases below.
  auto d = p.downloadStarting("http://kivo.localhost/files/a.zip", "C:/Users/u/Downloads/a.zip");
  EXPECT_TRUE(d.cancel);
  EXPECT_FALSE(d.handled);

  auto dir = base::os::MkdirTemp(TEST_BINARY_DIR, "webview2-download-");
  ASSERT_TRUE(dir.Ok());
  std::string target = base::filepath::Join({*dir, "b.zip"});
  // An old file is put at the target first, so that its removal by downloadStarting can be seen.
  ASSERT_TRUE(base::os::WriteFileAtomic(target, "old").Ok());
  h.downloadPath = target;
  // The handler is offered the bare name "proposed.zip", as the log below shows, and its own
  // choice replaces the browser's path.
  d = p.downloadStarting("https://example.com/b.zip", base::filepath::Join({*dir, "proposed.zip"}));
  EXPECT_TRUE(d.handled);
  EXPECT_FALSE(d.cancel);
  EXPECT_EQ(d.path, target);
  EXPECT_FALSE(base::os::Stat(target).Ok());  // replaced: the old file is gone

  // An empty path from the handler means no download: it is cancelled, yet still marked as
  // handled.
  h.downloadPath.clear();
  d = p.downloadStarting("https://example.com/c.zip", "c.zip");
  EXPECT_TRUE(d.handled);
  EXPECT_TRUE(d.cancel);

  // Progress leaves no record; an interruption and a completion each produce one DownloadFinished,
  // with an error or "ok".
  p.downloadStateChanged("https://example.com/b.zip", target, kDownloadInProgress, 0);
  p.downloadStateChanged("https://example.com/b.zip", target, kDownloadInterrupted, 3);
  p.downloadStateChanged("https://example.com/b.zip", target, kDownloadCompleted, 0);

  EXPECT_EQ(p.permissionRequested(2, "http://kivo.localhost/page"), kPermissionAllow);
  h.allowPermission = false;
  EXPECT_EQ(p.permissionRequested(3, "https://maps.example:8443/x"), kPermissionDeny);
  // The handler is not asked about this kind, and the empty result leaves the decision to the
  // browser.
  EXPECT_EQ(p.permissionRequested(6, "https://example.com/"), std::nullopt);  // clipboard read
  EXPECT_EQ(permissionOrigin("%zz", kSchemes), "%zz");

  // The whole log is compared at the end, so the steps that should stay silent are checked by
  // their absence.
  EXPECT_THAT(h.log, ElementsAre("SchemeDownload kivo://localhost/files/a.zip",
                                 "DownloadStarted https://example.com/b.zip proposed.zip",
                                 "DownloadStarted https://example.com/c.zip c.zip",
                                 "DownloadFinished https://example.com/b.zip " + target +
                                     " kivo: download interrupted (reason 3)",
                                 "DownloadFinished https://example.com/b.zip " + target + " ok",
                                 "PermissionRequested camera kivo://localhost",
                                 "PermissionRequested geolocation https://maps.example:8443"));
  (void)base::os::RemoveAll(*dir);
}

TEST(UserScriptTest, WrappingByTimingAndFrames) {
  EXPECT_EQ(userScriptText({"a()", false, true}), "a()");
  // The line breaks around the script matter: a script ending in a // comment would otherwise
  // swallow the closing brace.
  EXPECT_EQ(userScriptText({"a()", false, false}), "if(window===window.top){\na()\n}");
  // The script appears twice because the choice is made when it runs: a document still loading
  // waits for DOMContentLoaded, and one already parsed has no such event to come, so the script
  // runs directly.
  EXPECT_EQ(userScriptText({"a()", true, true}),
            "document.readyState===\"loading\"?document.addEventListener(\"DOMContentLoaded\",function(){\n"
            "a()\n},{once:true}):(function(){\na()\n})();");
  // The frame test sits outside the timing test, so a subframe does not even register a listener.
  EXPECT_EQ(userScriptText({"// c", true, false}),
            "if(window===window.top){\n"
            "document.readyState===\"loading\"?document.addEventListener(\"DOMContentLoaded\",function(){\n"
            "// c\n},{once:true}):(function(){\n// c\n})();\n}");
}

TEST_F(PageTest, ScriptGenerationsDropLateRegistrationsOfReplacedSets) {
  int64_t first = p.scriptGen;
  EXPECT_TRUE(p.scriptRegistered(first, "s1"));
  EXPECT_THAT(p.replaceScripts(), ElementsAre("s1"));
  // Each replacement starts another generation, so `first`, `second` and the current value all
  // differ from here on.
  int64_t second = p.scriptGen;
  EXPECT_TRUE(p.replaceScripts().empty());  // a second replacement before any answer
  // Browser answers may arrive after a replacement. False tells the caller to remove the script,
  // which would otherwise stay active without being listed in `scriptIDs`.
  EXPECT_FALSE(p.scriptRegistered(first, "late"));
  EXPECT_FALSE(p.scriptRegistered(second, "late2"));
  EXPECT_TRUE(p.scriptRegistered(p.scriptGen, "s3"));
  EXPECT_THAT(p.scriptIDs, ElementsAre("s3"));
}

}  // namespace
}  // namespace kivo::webview2
