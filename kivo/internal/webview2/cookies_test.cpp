/*
 * Checks the cookie request bookkeeping without a browser. The post and close hooks and the
 * requests' callbacks write to one shared log, so the tests can compare the order of calls across
 * them. Windows are just addresses here. The cases cover held windows, failing one window's
 * requests and closing the hidden view.
 */
#include "kivo/internal/webview2/cookies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kivo::webview2 {
namespace {

using ::testing::ElementsAre;

struct CookieTest : ::testing::Test {
  cookieStore s;
  std::vector<std::string> log;
  int a = 0, b = 0;  // two windows, by address
  bool pageReady = false;
  CookieTest() {
    s.postClose = [this] { log.push_back("post"); };
    s.pageWindowReady = [this] { return pageReady; };
    s.closeView = [this] { log.push_back("close view"); };
  }
  uint64_t start(const void* w, const std::string& name) {
    return s.start(
        w,
        [this, name](std::vector<Cookie> c, std::optional<base::Error> err) {
          // The entry tells failure from success and gives the number of cookies, so "r2 done 1"
          // means one cookie and no error.
          log.push_back(name + (err ? " failed: " + err->Text() : " done " + std::to_string(c.size())));
        },
        [this, name] { log.push_back(name + " released"); });
  }
};

TEST_F(CookieTest, HeldWindowWaitsOnlyForRequestsPendingAtItsSetup) {
  uint64_t r1 = start(&b, "r1"), r2 = start(&b, "r2");
  s.setUpDone(&a, [this] { log.push_back("A ready"); });
  uint64_t r3 = start(&b, "r3");  // started after A was held: A does not wait for it
  Cookie one;
  one.Name = "n";
  s.finish(r2, {one}, std::nullopt);
  // Request 1 is still open and A was held at 3, so A keeps waiting.
  EXPECT_EQ(s.heldCount(), 1u);
  s.finish(r1, {}, std::nullopt);
  s.finish(r1, {}, std::nullopt);  // a second finish does nothing
  // No "post" appears because hasView is still false.
  EXPECT_THAT(log, ElementsAre("r2 released", "r2 done 1", "r1 released", "r1 done 0", "A ready"));
  EXPECT_EQ(s.pendingCount(), 1u);
  s.finish(r3, {}, std::nullopt);

  log.clear();
  s.setUpDone(&a, [this] { log.push_back("ready at once"); });
  EXPECT_THAT(log, ElementsAre("ready at once"));
}

TEST_F(CookieTest, FailingWindowAnswersOnlyItsOwnRequests) {
  // The returned number isn't needed: failWindow finds the request by its window.
  start(&a, "mine");
  uint64_t other = start(&b, "other");
  s.failWindow(&a, base::Error("kivo: creating the WebView2 controller failed (HRESULT 0x80004005)"));
  EXPECT_THAT(log, ElementsAre("mine released",
                               "mine failed: kivo: creating the WebView2 controller failed (HRESULT 0x80004005)"));
  EXPECT_EQ(s.pendingCount(), 1u);
  s.finish(other, {}, std::nullopt);
}

TEST_F(CookieTest, HiddenViewClosesOnceNothingNeedsIt) {
  s.hasView = true;
  uint64_t r = start(&a, "r");
  s.setUpDone(&b, [this] { log.push_back("B ready"); });
  s.closeCookieView();
  s.closeCookieView();  // one message for several asks
  EXPECT_THAT(log, ElementsAre("post"));
  // pageReady is false, so the view stays, but the call clears closing; without that, the finish
  // below could not post again.
  s.closeCookieViewNow();  // the only page window is still held back
  EXPECT_TRUE(s.hasView);

  log.clear();
  s.finish(r, {}, std::nullopt);  // B becomes ready, a new close is posted
  EXPECT_THAT(log, ElementsAre("r released", "r done 0", "B ready", "post"));
  pageReady = true;
  s.closeCookieViewNow();
  EXPECT_FALSE(s.hasView);
  EXPECT_EQ(log.back(), "close view");
  s.closeCookieView();  // no hidden view: nothing to post
  EXPECT_EQ(log.back(), "close view");
}

}  // namespace
}  // namespace kivo::webview2
