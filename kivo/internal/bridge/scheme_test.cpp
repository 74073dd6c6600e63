/*
 * Exercises how app-scheme requests are answered, without a platform or a window. Serve builds a
 * request around a recording responder and passes it to serveScheme with a main thread that runs
 * posted work in place, and the tests read the recorded calls, status, header and body as soon as
 * Serve returns. The cases go from the scheme registry through body pieces, throwing handlers and
 * cross-origin answers to development URLs and the frontend's fallback page.
 */
#include "kivo/internal/bridge/scheme.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"

namespace kivo::bridge {
namespace {

// What the platform's responder received, in order.
struct FakeResponder : SchemeResponder {
  void Respond(int64_t s, const Header& h) override {
    calls.push_back(fmt::format("respond {}", s));
    status = s;
    header = h;
  }
  void Write(std::string_view b) override {
    // The log takes the size and not the bytes, so a test can compare how a large body was cut up
    // without spelling it out; the bytes themselves collect in body.
    calls.push_back(fmt::format("write {}", b.size()));
    body += b;
  }
  void Finish() override { calls.push_back("finish"); }
  std::vector<std::string> calls;
  int64_t status = 0;
  Header header;
  std::string body;
};

// The main thread runs posted work at once, in order, on the serving task.
MainThread Inline() {
  // Both functions finish fn before they return, so a task that waits for its posted work cannot
  // hang on a queue nobody drains. The true from post says that the loop is still running.
  return MainThread{[](std::function<void()> fn) {
                      fn();
                      return true;
                    },
                    [](std::function<void()> fn) { fn(); },
                    nullptr};  // the bridge's own tasks
}

std::shared_ptr<FakeResponder> Serve(const ProtocolModule& module, Handler handler, std::string method,
                                     std::string url, Header header = {},
                                     std::function<bool(std::string_view)> trusted = nullptr) {
  // The request shares ownership of the responder, so the recording outlives the request and can
  // be returned.
  auto responder = std::make_shared<FakeResponder>();
  auto req = std::make_shared<SchemeRequest>();
  req->Method = std::move(method);
  req->URL = std::move(url);
  req->Header = std::move(header);
  req->Responder = responder;
  // The id 7 is what handlers see as the remote address "kivo:7". When trusted is left out,
  // isTrusted is an empty function; the tests that leave it out send no Origin header.
  SchemeWindow window{7, std::move(trusted)};
  serveScheme(window, module, std::move(handler), req, Inline());
  return responder;
}

TEST(Schemes, Registry) {
  ProtocolModule m;
  EXPECT_EQ(m.schemes(), (std::vector<std::string>{"kivo"}));
  m.Handle("Notes", [](ResponseWriter&, const Request&) {});
  EXPECT_TRUE(m.IsHandled("NOTES"));
  // IsHandled counts registered handlers only, so "kivo" is not handled here although handlerFor
  // still finds the frontend for it.
  EXPECT_FALSE(m.IsHandled("kivo"));
  // The name comes back in lower case however it was registered, and the implied "kivo" follows
  // the registered ones.
  EXPECT_EQ(m.schemes(), (std::vector<std::string>{"notes", "kivo"}));
  EXPECT_FALSE(static_cast<bool>(m.handlerFor("other")));
  EXPECT_TRUE(static_cast<bool>(m.handlerFor("KIVO")));  // the frontend
}

TEST(Schemes, ResponsesReachTheResponderInOrder) {
  ProtocolModule m;
  // 1 << 20 is 1048576 bytes, exactly four pieces of kSchemeChunk (262144), so no shorter piece
  // comes at the end.
  std::string big(1 << 20, 'x');
  auto r = Serve(m, [&](ResponseWriter& w, const Request& req) {
    EXPECT_EQ(req.RemoteAddr, "kivo:7");
    // The request URI drops scheme and host but keeps the escape %20 undecoded.
    EXPECT_EQ(req.RequestURI, "/a%20b?q=1");
    EXPECT_EQ(req.ContentLength, 12);
    (void)w.Write(big);
  }, "GET", "app://localhost/a%20b?q=1", Header{{"Content-Length", {"12"}}});
  // The handler never sets a status, so its first write implies 200, and Respond has to come ahead
  // of every piece.
  EXPECT_EQ(r->calls, (std::vector<std::string>{"respond 200", "write 262144", "write 262144", "write 262144",
                                                "write 262144", "finish"}));
  EXPECT_EQ(HeaderGet(r->header, "Content-Type"), "text/plain; charset=utf-8");  // sniffed

  // Without a handler the 404 has no body at all, unlike the 404s of the frontend handler tested
  // below.
  auto none = Serve(m, nullptr, "GET", "other://x/");
  EXPECT_EQ(none->calls, (std::vector<std::string>{"respond 404", "finish"}));
  EXPECT_EQ(none->body, "");

  // A method with a space in it is not a valid HTTP token; the request must be refused with 400
  // before the handler runs.
  auto bad = Serve(m, [](ResponseWriter&, const Request&) { ADD_FAILURE() << "served"; }, "GE T", "app://x/");
  EXPECT_EQ(bad->status, 400);

  // A 204 carries no body, so there is nothing to sniff and no Content-Type may be made up.
  auto noContent = Serve(m, [](ResponseWriter& w, const Request&) { w.WriteHeader(204); }, "GET", "app://x/");
  EXPECT_EQ(noContent->status, 204);
  EXPECT_EQ(noContent->header.count("Content-Type"), 0u);
}

TEST(Schemes, AbortingHandlers) {
  ProtocolModule m;
  base::LogCapture log;
  // Nothing has been sent when this handler throws, so the status can still become 500. The
  // headers it had set are dropped, so that a half-built answer does not reach the page.
  auto early = Serve(m, [](ResponseWriter& w, const Request&) {
    HeaderSet(w.header(), "X-Secret", "1");
    throw std::runtime_error("broken");
  }, "GET", "app://localhost/x");
  EXPECT_EQ(early->status, 500);
  EXPECT_EQ(early->header.count("X-Secret"), 0u);
  EXPECT_EQ(early->body, "");
  // Even a failed request has to be finished, or the page would wait for the rest of the answer.
  EXPECT_EQ(early->calls.back(), "finish");
  EXPECT_THAT(log.Text(), testing::HasSubstr("kivo: panic serving app://localhost/x: broken"));

  // Here the 201 was chosen and bytes were written before the throw, so the answer keeps its
  // status and the page gets what was written.
  auto late = Serve(m, [](ResponseWriter& w, const Request&) {
    w.WriteHeader(201);
    (void)w.Write("partial");
    throw std::runtime_error("late");
  }, "GET", "app://localhost/y");
  EXPECT_EQ(late->status, 201);
  EXPECT_EQ(late->body, "partial");
}

TEST(Schemes, CrossOriginRules) {
  ProtocolModule m;
  auto trusted = [](std::string_view origin) { return origin == "kivo://localhost"; };
  int served = 0;
  Handler h = [&](ResponseWriter& w, const Request&) {
    ++served;
    (void)w.Write("ok");
  };
  Header preflight{{"Origin", {"http://kivo.localhost"}},
                   {"Access-Control-Request-Method", {"PUT"}},
                   {"Access-Control-Request-Headers", {"X-Token"}}};
  auto r = Serve(m, h, "OPTIONS", "app://localhost/api", preflight, trusted);
  // The preflight is answered by the bridge itself: 204, with the handler not called.
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(served, 0);
  // The origin is echoed as the page sent it, not in its app form, because the browser compares
  // the header with the page's own origin.
  EXPECT_EQ(HeaderGet(r->header, "Access-Control-Allow-Origin"), "http://kivo.localhost");
  EXPECT_EQ(HeaderGet(r->header, "Access-Control-Allow-Methods"), "PUT");
  EXPECT_EQ(HeaderGet(r->header, "Access-Control-Allow-Headers"), "X-Token");
  EXPECT_EQ(HeaderGet(r->header, "Access-Control-Max-Age"), "600");
  EXPECT_EQ(HeaderGet(r->header, "Vary"), "Origin");

  // An untrusted preflight is no error: it goes to the handler like any other request, and the
  // missing allow header makes the browser refuse the real one.
  preflight["Origin"] = {"https://evil.example"};
  auto untrusted = Serve(m, h, "OPTIONS", "app://localhost/api", preflight, trusted);
  EXPECT_EQ(served, 1);
  EXPECT_EQ(untrusted->header.count("Access-Control-Allow-Origin"), 0u);

  auto get = Serve(m, h, "GET", "app://localhost/api", Header{{"Origin", {"http://kivo.localhost"}}}, trusted);
  EXPECT_EQ(served, 2);
  EXPECT_EQ(HeaderGet(get->header, "Access-Control-Expose-Headers"), "*");

  m.Handle("notes", h);
  struct Case {
    const char* origin;
    const char* want;
  };
  // Only the first two are translated. A port, https, an unregistered name, an empty name or an
  // additional label each leave the origin as it was.
  const Case cases[] = {
      {"http://kivo.localhost", "kivo://localhost"},
      {"http://NOTES.localhost", "notes://localhost"},
      {"http://kivo.localhost:8080", "http://kivo.localhost:8080"},
      {"https://kivo.localhost", "https://kivo.localhost"},
      {"http://other.localhost", "http://other.localhost"},
      {"http://.localhost", "http://.localhost"},
      {"http://a.kivo.localhost", "http://a.kivo.localhost"},
  };
  for (const auto& c : cases) EXPECT_EQ(appOrigin(m, c.origin), c.want) << c.origin;
}

TEST(Schemes, DevelopmentURL) {
  Environment plain;
  Environment dev;
  dev.devURL = "http://localhost:5173/";
  // Keeps the development URL but sets the production mark, to show that the mark wins and the URL
  // is ignored.
  Environment production = dev;
  production.production = true;
  EXPECT_EQ(*resolveURL("settings", plain), "kivo://localhost/settings");
  EXPECT_EQ(*resolveURL("settings", dev), "http://localhost:5173/settings");
  EXPECT_EQ(*resolveURL("settings", production), "kivo://localhost/settings");
  EXPECT_EQ(*resolveURL("https://example.com/a", dev), "https://example.com/a");
  // "%zz" is not a valid percent escape, so resolving reports an error instead of passing the text
  // on.
  EXPECT_FALSE(resolveURL("%zz", plain).Ok());
  // Scheme and host compare without regard to case, and the slash that ends devURL plays no part;
  // the port must match, as 5174 shows.
  EXPECT_TRUE(isDevOrigin("HTTP://LOCALHOST:5173", dev));
  EXPECT_FALSE(isDevOrigin("http://localhost:5174", dev));
  EXPECT_FALSE(isDevOrigin("http://localhost:5173", production));
  EXPECT_FALSE(isDevOrigin("http://localhost:5173", plain));
}

TEST(Frontend, SinglePageFallback) {
  ProtocolModule m;
  m.SetFrontend(MapFS({{"index.html", "<html>app</html>"}, {"app.js", "1"}}));
  Handler h = m.handlerFor("kivo");
  // No such file exists, so the client-side route gets index.html with status 200.
  auto route = Serve(m, h, "GET", "kivo://localhost/settings/profile");
  EXPECT_EQ(route->status, 200);
  EXPECT_EQ(route->body, "<html>app</html>");
  EXPECT_EQ(HeaderGet(route->header, "Content-Type"), "text/html; charset=utf-8");
  // A missing script does not get the fallback page: HTML answered as a script would hide the
  // missing file.
  auto missing = Serve(m, h, "GET", "kivo://localhost/missing.js");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");
  auto js = Serve(m, h, "GET", "kivo://localhost/app.js");
  EXPECT_EQ(js->body, "1");

  // Replaces the earlier files. Without an index.html there is nothing to fall back to, so the
  // route ends in the plain 404.
  m.SetFrontend(MapFS({{"app.js", "1"}}));
  auto noIndex = Serve(m, m.handlerFor("kivo"), "GET", "kivo://localhost/route");
  EXPECT_EQ(noIndex->status, 404);
  EXPECT_EQ(noIndex->body, "404 page not found\n");

  // With no frontend set at all the 404 carries an HTML page that says so, which tells this case
  // from a missing file.
  ProtocolModule empty;
  auto none = Serve(empty, empty.handlerFor("kivo"), "GET", "kivo://localhost/");
  EXPECT_EQ(none->status, 404);
  EXPECT_THAT(none->body, testing::HasSubstr("<title>No frontend</title>"));
}

}  // namespace
}  // namespace kivo::bridge
