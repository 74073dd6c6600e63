/*
 * Checks the path from a request to the browser's answer with a fake on the browser's side that
 * logs each call as text. The fixture builds requests through newSchemeRequest and then plays the
 * framework: Respond, Write, Finish. Two logs are compared, `browser` for what the browser was
 * told and the handler's own for downloads passed to the framework.
 */
#include "kivo/internal/webview2/scheme.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kivo/internal/webview2/fake_handler_test.h"

namespace kivo::webview2 {
namespace {

using ::testing::ElementsAre;

// Records what the browser was told.
struct fakeAnswer : schemeAnswer {
  // Borrowed from the fixture: the responder owns the answer, so the log has to live elsewhere to
  // be readable whatever happens to the request.
  std::vector<std::string>* log;
  explicit fakeAnswer(std::vector<std::string>* l) : log(l) {}
  void respond(int64_t status, std::string_view reason, const std::string& headerText,
               std::string body) override {
    log->push_back(fmt::format("respond {} [{}] [{}] [{}]", status, reason, headerText, body));
  }
  void complete() override { log->push_back("complete"); }
  void release() override { log->push_back("release"); }
};

struct SchemeTest : ::testing::Test {
  recordingHandler h;
  std::shared_ptr<page> w = std::make_shared<page>();
  std::vector<std::string> browser;
  SchemeTest() {
    w->handler = &h;
    w->schemes = {"kivo"};
  }
  platform::SchemeRequest request(bool document, std::optional<std::string> body = std::nullopt) {
    return newSchemeRequest(w, std::make_unique<fakeAnswer>(&browser), "GET", "kivo://localhost/app.js",
                            {}, std::move(body), document);
  }
};

TEST_F(SchemeTest, ResponseIsCollectedAndSentOnce) {
  auto req = request(false);
  EXPECT_EQ(req.Method, "GET");
  EXPECT_EQ(req.URL, "kivo://localhost/app.js");
  EXPECT_EQ(req.Body, nullptr);
  EXPECT_FALSE(req.Context.Done());
  req.Responder->Respond(404, {{"Content-Type", {"text/plain"}}});
  // Replaces the 404 and its text/plain header; neither may show up in the response below.
  req.Responder->Respond(201, {{"Content-Type", {"text/javascript"}}, {"X-A", {"1", "2"}}});
  req.Responder->Write("let a");
  req.Responder->Write(" = 1;");
  req.Responder->Finish();
  // A second Finish must not respond or release again, hence just two log entries.
  req.Responder->Finish();
  EXPECT_THAT(browser, ElementsAre("respond 201 [Created] [Content-Type: text/javascript\r\nX-A: 1\r\nX-A: 2\r\n] [let a = 1;]",
                                   "release"));
  // Finishing cancels the context, which tells work still running for this request to stop.
  EXPECT_TRUE(req.Context.Done());
}

TEST_F(SchemeTest, FinishWithoutRespondIsOKAndClosedWindowsGetNoResponse) {
  auto req = request(false);
  req.Responder->Finish();
  // The window closes between the two requests, so the second ends with "complete" in place of a
  // response, although Respond was called. Both are released.
  w->closed = true;
  auto late = request(false);
  late.Responder->Respond(200, {});
  late.Responder->Finish();
  EXPECT_THAT(browser, ElementsAre("respond 200 [OK] [] []", "release", "complete", "release"));
}

TEST_F(SchemeTest, DocumentDownloadsBecomeFrameworkDownloads) {
  struct {
    bool document;
    int64_t status;
    platform::Header header;
    bool download;
  } cases[] = {
      {true, 200, {{"Content-Disposition", {"  Attachment; filename=a.zip"}}}, true},
      {true, 0, {{"Content-Type", {"application/octet-stream; x=1"}}}, true},
      {false, 200, {{"Content-Disposition", {"attachment; filename=a.zip"}}}, false},  // an image
      {true, 302, {{"Content-Disposition", {"attachment"}}}, false},
      {true, 200, {{"Content-Type", {"Application/Octet-Stream"}}}, false},
      {true, 200, {{"Content-Disposition", {"inline"}, }, {"Content-Type", {"text/html"}}}, false},
  };
  // The row with status 0 still counts as a download because Finish turns 0 into 200 first. The
  // 302 row fails the test for a status below 300 and goes out as an ordinary response.
  for (const auto& c : cases) {
    browser.clear();
    h.log.clear();
    auto req = request(c.document);
    req.Responder->Respond(c.status, c.header);
    req.Responder->Write("bytes");
    req.Responder->Finish();
    // One answer and one release in either outcome; stopping here also keeps browser[0] from being
    // read when the log is empty.
    ASSERT_EQ(browser.size(), 2u);
    if (c.download) {
      // The written "bytes" are discarded: the browser gets an empty 204 and stays on its page.
      EXPECT_EQ(browser[0], "respond 204 [No Content] [] []");
      EXPECT_THAT(h.log, ElementsAre("SchemeDownload kivo://localhost/app.js"));
    } else {
      EXPECT_NE(browser[0].find("[bytes]"), std::string::npos) << browser[0];
      EXPECT_TRUE(h.log.empty());
    }
  }
}

TEST_F(SchemeTest, RequestHeadersAndBody) {
  platform::Header header;
  addRequestHeader(header, "accept-LANGUAGE", "de");
  // Both spellings end up under one key, with the values in the order they were added.
  addRequestHeader(header, "Accept-Language", "en;q=0.5");
  addRequestHeader(header, "x-requested-with", "a");
  EXPECT_THAT(header["Accept-Language"], ElementsAre("de", "en;q=0.5"));
  EXPECT_EQ(header.count("X-Requested-With"), 1u);

  // The explicit length keeps the zero byte and the x after it, which a plain C string would cut
  // off at 9 characters.
  std::string form("a=1&b=%20\0x", 11);
  auto req = request(true, form);
  ASSERT_NE(req.Body, nullptr);
  std::string got;
  // Smaller than the body on purpose, so that the reader has to continue where the last call
  // stopped.
  char buf[4];
  while (true) {
    auto n = req.Body->Read(buf, sizeof buf);
    ASSERT_TRUE(n.Ok());
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, form);
  req.Responder->Finish();
}

}  // namespace
}  // namespace kivo::webview2
