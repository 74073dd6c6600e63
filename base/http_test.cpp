#include "base/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/http_test_server.h"
#include "base/line_reader.h"
#include "base/os/socket.h"
#include "testing/growing_limit.h"
#include "testing/wine.h"

namespace base::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Cancels `cancel` from another thread a little later, so that the cancellation meets a
// transfer that is waiting.
std::thread CancelSoon(CancelFunc cancel) {
  return std::thread([cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
}

TEST(Http, StatusTextSpellsGosReasonPhrases) {
  const std::pair<int, std::string_view> cases[] = {
      {200, "OK"}, {206, "Partial Content"}, {404, "Not Found"}, {416, "Requested Range Not Satisfiable"},
      {418, "I'm a teapot"}, {503, "Service Unavailable"}, {299, ""}, {0, ""}, {-404, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(StatusText(code), text) << code;
}

TEST(Http, GetAndPostSendOnlyWhatTheCallerAsked) {
  TestServer server([](httplib::Server& s) {
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Answer", "42");
      res.set_content("hi there", "application/octet-stream");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen = req.method + " " + req.body;
      for (const char* h : {"Content-Type", "Accept", "Expect", "User-Agent", "X-Custom"}) {
        seen += std::string("|") + h + "=" + (req.has_header(h) ? req.get_header_value(h) : "-");
      }
      res.set_content(seen, "text/plain");
    });
  });
  ClientOptions options = Direct();
  options.UserAgent = "Murlo/0.1";
  Client client(options);

  auto got = client.Get(Background(), server.URL("/hello"));
  ASSERT_TRUE(got.Ok()) << got.Err().Text();
  EXPECT_EQ(got->StatusCode, 200);
  EXPECT_EQ(got->Headers.Get("x-answer"), "42");
  EXPECT_EQ(got->ContentLength, 8);
  EXPECT_EQ(got->URL, server.URL("/hello"));
  EXPECT_EQ(Body(*got), "hi there");

  auto posted = client.Post(Background(), server.URL("/echo"), "application/json", "{\"a\":1}");
  ASSERT_TRUE(posted.Ok());
  EXPECT_EQ(Body(*posted),
            "POST {\"a\":1}|Content-Type=application/json|Accept=-|Expect=-|User-Agent=Murlo/0.1|X-Custom=-");

  Request bare;
  bare.Method = "POST";
  bare.URL = server.URL("/echo");
  bare.Headers.Set("X-Custom", "yes");
  bare.Headers.Set("User-Agent", "Mine");
  auto raw = client.Do(Background(), bare);
  ASSERT_TRUE(raw.Ok());
  EXPECT_EQ(Body(*raw), "POST |Content-Type=-|Accept=-|Expect=-|User-Agent=Mine|X-Custom=yes");
}

TEST(Http, BodyStreamsAsItArrives) {
  if (testing_support::UnderWine()) {
    GTEST_SKIP() << "Wine 8's WinHttpReadData hands over the last bytes of a chunk only once the next chunk's "
                    "header has arrived, and the server here sends the next event only after the first was read";
  }
  std::promise<void> first_seen;
  std::future<void> first_seen_future = first_seen.get_future();
  TestServer server([&](httplib::Server& s) {
    s.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
        std::string one = "data: one\n\n";
        sink.write(one.data(), one.size());
        // The second event is sent only once the client has read the first.
        if (first_seen_future.wait_for(30s) != std::future_status::ready) return false;
        std::string two = "data: two\r\n\r\ndata: [DONE]\n\n";
        sink.write(two.data(), two.size());
        sink.done();
        return true;
      });
    });
  });
  Client client(Direct());
  auto got = client.Get(Background(), server.URL("/events"));
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(got->ContentLength, -1);
  LineReader lines(64);
  std::vector<std::string> seen;
  char buf[7];  // small reads: lines arrive split across them
  for (;;) {
    auto n = got->Read(buf, sizeof buf);
    ASSERT_TRUE(n.Ok()) << n.Err().Text();
    if (*n == 0) break;
    ASSERT_TRUE(lines.Feed(std::string_view(buf, *n)).Ok());
    while (auto line = lines.Next()) {
      seen.emplace_back(*line);
      if (*line == "data: one") first_seen.set_value();
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"data: one", "", "data: two", "", "data: [DONE]", ""}));
}

TEST(Http, LargeBodiesArriveWhole) {
  std::string big(5 << 20, 0);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  TestServer server([&](httplib::Server& s) {
    s.Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "application/octet-stream"); });
  });
  Client client(Direct());
  auto got = client.Get(Background(), server.URL("/big"));
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(got->ContentLength, static_cast<int64_t>(big.size()));
  std::string body;
  char buf[1000];  // far smaller than what curl delivers at once
  for (;;) {
    auto n = got->Read(buf, sizeof buf);
    ASSERT_TRUE(n.Ok()) << n.Err().Text();
    if (*n == 0) break;
    body.append(buf, *n);
  }
  EXPECT_TRUE(body == big);
}

TEST(Http, ReadAtMostStopsAtTheLimit) {
  TestServer server([](httplib::Server& s) {
    s.Get("/error", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content(std::string(10000, 'e'), "text/plain");
    });
  });
  Client client(Direct());
  auto got = client.Get(Background(), server.URL("/error"));
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(got->StatusCode, 503);
  auto head = got->ReadAtMost(4096);
  ASSERT_TRUE(head.Ok());
  EXPECT_EQ(head->size(), 4096u);
  got->Close();
  char c;
  EXPECT_EQ(got->Read(&c, 1).Err().Text(), "http: read on closed response body");
}

TEST(Http, TruncatedBodyIsUnexpectedEOF) {
  TestServer server([](httplib::Server& s) {
    s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // drop the connection
                                 sink.write("0123456789", 10);
                                 return true;
                               });
    });
  });
  Client client(Direct());
  auto got = client.Get(Background(), server.URL("/short"));
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(got->ContentLength, 100);
  auto body = got->ReadAtMost(1000);
  ASSERT_FALSE(body.Ok());
  EXPECT_EQ(body.Err().Text(), "unexpected EOF");
  char c;
  EXPECT_EQ(got->Read(&c, 1).Err().Text(), "unexpected EOF");  // the error stays
}

// A server on 127.0.0.1 that plays `script` on each connection it accepts, each on a thread of
// its own, with the connection's number (0 for the first). It speaks just enough HTTP/1.1 for
// the tests that need a server to misbehave at a chosen point of an exchange.
class ScriptedServer {
 public:
  using SocketHandle = os::SocketHandle;

  struct Conn {
    SocketHandle fd;

    // The request head up to its blank line, read byte by byte so that nothing after it is
    // taken; "" once the client has closed.
    std::string Head() {
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos) {
        if (os::ReceiveSocket(fd, &c, 1) != 1) return "";
        head += c;
      }
      return head;
    }
    // Exactly `n` bytes, or fewer when the client closes first.
    std::string Take(size_t n) {
      std::string out(n, '\0');
      size_t got = 0;
      while (got < n) {
        int64_t r = os::ReceiveSocket(fd, out.data() + got, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      out.resize(got);
      return out;
    }
    static size_t Length(const std::string& head) {
      std::string lower;
      for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      size_t at = lower.find("\r\ncontent-length:");
      return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
    }
    static std::string Path(const std::string& head) {
      size_t sp = head.find(' ');
      return head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    }
    // The next request's path and body; nullopt once the client has closed.
    std::optional<std::pair<std::string, std::string>> Next() {
      std::string head = Head();
      if (head.empty()) return std::nullopt;
      return std::make_pair(Path(head), Take(Length(head)));
    }
    // Takes the next request but its last byte, and waits until that byte has arrived: closing
    // the connection then resets it (an unread byte is left), instead of ending it in order.
    std::string AllButLastByte() {
      std::string head = Head();
      size_t n = Length(head);
      if (n == 0) ADD_FAILURE() << "a request without a body cannot be left unread";
      Take(n - 1);
      char c;
      os::ReceiveSocket(fd, &c, 1, /*peek=*/true);
      return Path(head);
    }
    void Answer(const std::string& body, const std::string& sent = "") {
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      reply += sent.empty() ? body : sent;
      os::SendSocket(fd, reply.data(), reply.size());
    }
  };

  explicit ScriptedServer(std::function<void(int, Conn&)> script) : script_(std::move(script)) {
    listener_ = os::ListenLoopback(&port_);
    if (listener_ == os::kInvalidSocket) ADD_FAILURE() << "cannot listen on 127.0.0.1";
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ScriptedServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (SocketHandle fd : open_) os::ShutdownSocket(fd);
    }
    // The accepting thread sees `stopping_` once this connection reaches it.
    SocketHandle wake = os::ConnectLoopback(port_);
    acceptor_.join();
    if (wake != os::kInvalidSocket) os::CloseSocket(wake);
    for (std::thread& t : workers_) t.join();
    os::CloseSocket(listener_);
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Accept() {
    for (int n = 0;; ++n) {
      SocketHandle fd = os::AcceptSocket(listener_);
      if (fd == os::kInvalidSocket) return;
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        os::CloseSocket(fd);
        return;
      }
      open_.insert(fd);
      workers_.emplace_back([this, n, fd] {
        Conn conn{fd};
        script_(n, conn);
        std::lock_guard<std::mutex> guard(mu_);
        open_.erase(fd);
        os::CloseSocket(fd);
      });
    }
  }

  std::function<void(int, Conn&)> script_;
  SocketHandle listener_ = os::kInvalidSocket;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  bool stopping_ = false;
  std::set<SocketHandle> open_;
  std::vector<std::thread> workers_;
};

// A server may end a kept connection just as the client sends the next request on it (its
// time for idle connections running out). A request that got no byte of an answer there is
// sent once more on a new connection, its body whole; one that had begun to be answered is
// not, and neither is one whose connection was new.
TEST(Http, ARequestOnAKeptConnectionTheServerEndedIsSentAgain) {
  enum class End { kClosed, kReset, kAfterHeaders };
  struct Case {
    std::string name;
    End end;  // how the kept connection ends on the second request
    std::vector<std::string> seen;
    std::string body_error;  // of the second answer; empty when it arrives whole
  };
  for (const Case& tc : std::vector<Case>{
           {"closed before answering", End::kClosed, {"0 /one", "0 /two", "1 /two"}, ""},
           {"reset before answering", End::kReset, {"0 /one", "0 /two", "1 /two"}, ""},
           {"ended after the headers", End::kAfterHeaders, {"0 /one", "0 /two"}, "unexpected EOF"},
       }) {
    std::mutex mu;
    std::vector<std::string> seen;
    auto note = [&](int conn, const std::string& path) {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(std::to_string(conn) + " " + path);
    };
    ScriptedServer server([&](int n, ScriptedServer::Conn& c) {
      if (n > 0) {
        while (auto req = c.Next()) {
          note(n, req->first);
          c.Answer("again: " + req->second);
        }
        return;
      }
      auto first = c.Next();
      if (!first) return;
      note(n, first->first);
      c.Answer("kept");
      if (tc.end == End::kReset) return note(n, c.AllButLastByte());
      auto second = c.Next();
      if (!second) return;
      note(n, second->first);
      if (tc.end == End::kAfterHeaders) c.Answer("0123456789", "012");
    });
    Client client(Direct());
    auto kept = client.Post(Background(), server.URL("/one"), "text/plain", "first");
    ASSERT_TRUE(kept.Ok()) << tc.name << ": " << kept.Err().Text();
    EXPECT_EQ(Body(*kept), "kept") << tc.name;
    kept->Close();

    auto got = client.Post(Background(), server.URL("/two"), "text/plain", "payload");
    EXPECT_TRUE(got.Ok()) << tc.name << ": " << got.Err().Text();
    if (!got.Ok()) continue;
    auto body = got->ReadAtMost(100);
    if (tc.body_error.empty()) {
      EXPECT_TRUE(body.Ok() && *body == "again: payload") << tc.name << ": " << (body.Ok() ? *body : body.Err().Text());
    } else {
      EXPECT_EQ(body.Ok() ? *body : body.Err().Text(), tc.body_error) << tc.name;
    }
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen, tc.seen) << tc.name;
  }

  // On a new connection the same end is the answer.
  std::atomic<int> requests{0};
  ScriptedServer server([&](int, ScriptedServer::Conn& c) {
    if (c.Next()) ++requests;
  });
  Client client(Direct());
  auto got = client.Post(Background(), server.URL("/one"), "text/plain", "first");
  EXPECT_FALSE(got.Ok());
  EXPECT_EQ(requests, 1);
}

// A server whose routes hold their answer back until it is destroyed: "/hang" before the
// headers, "/stall" after the first bytes of the body.
class HoldingServer : public TestServer {
 public:
  HoldingServer() : TestServer([this](httplib::Server& s) { Routes(s); }) {}

 private:
  void Routes(httplib::Server& s) {
    s.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      Hold();
      res.set_content("late", "text/plain");
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("first", 5);
          return true;
        }
        Hold();
        return false;
      });
    });
    s.Get("/stall-chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("first", 5);
          return true;
        }
        Hold();
        return false;
      });
    });
  }
};

TEST(Http, CancellationEndsTheExchange) {
  HoldingServer server;
  Client client(Direct());

  Cancelable c = WithCancel(Background());
  std::thread canceller = CancelSoon(c.cancel);
  auto hung = client.Get(c.ctx, server.URL("/hang"));
  canceller.join();
  ASSERT_FALSE(hung.Ok());
  EXPECT_EQ(hung.Err().Text(), "Get \"" + server.URL("/hang") + "\": context canceled");
  EXPECT_TRUE(Is(hung.Err(), Canceled));

  // A deadline that comes while the body stalls ends the read.
  testing_support::WithGrowingLimit([&](std::chrono::milliseconds limit) {
    HoldingServer stalling;
    auto d = WithTimeout(Background(), limit);
    auto stalled = client.Get(d.ctx, stalling.URL("/stall"));
    if (!stalled.Ok() && Is(stalled.Err(), DeadlineExceeded)) return false;
    EXPECT_TRUE(stalled.Ok()) << stalled.Err().Text();
    if (!stalled.Ok()) return true;
    char buf[16];
    auto first = stalled->Read(buf, sizeof buf);
    if (!first.Ok() && Is(first.Err(), DeadlineExceeded)) return false;
    EXPECT_TRUE(first.Ok()) << first.Err().Text();
    if (!first.Ok()) return true;
    EXPECT_EQ(std::string(buf, *first), "first");
    auto rest = stalled->Read(buf, sizeof buf);
    EXPECT_FALSE(rest.Ok());
    if (rest.Ok()) return true;
    EXPECT_EQ(rest.Err().Text(), "context deadline exceeded");
    EXPECT_TRUE(Is(rest.Err(), DeadlineExceeded));
    return true;
  });

  // The same while a chunked body stalls between chunks; closing the response then returns
  // although the server still holds the connection open.
  {
    HoldingServer stalling;
    Cancelable c = WithCancel(Background());
    auto stalled = client.Get(c.ctx, stalling.URL("/stall-chunked"));
    ASSERT_TRUE(stalled.Ok()) << stalled.Err().Text();
    std::thread canceller = CancelSoon(c.cancel);
    std::string got;
    char buf[16];
    Result<size_t> n = size_t{0};
    while ((n = stalled->Read(buf, sizeof buf)).Ok() && *n > 0) got.append(buf, *n);
    canceller.join();
    ASSERT_FALSE(n.Ok());
    EXPECT_EQ(n.Err().Text(), "context canceled");
    EXPECT_TRUE(Is(n.Err(), Canceled));
    // Wine hands a chunk over only once the next one begins.
    EXPECT_TRUE(std::string_view("first").starts_with(got)) << got;
    stalled->Close();
  }

  Cancelable ended = WithCancel(Background());
  ended.cancel();
  EXPECT_TRUE(Is(client.Get(ended.ctx, server.URL("/hang")).Err(), Canceled));
}

TEST(Http, TimeOuts) {
  HoldingServer server;

  ClientOptions header_limit = Direct();
  header_limit.ResponseHeaderTimeout = 100ms;
  Client waiting(header_limit);
  auto hung = waiting.Get(Background(), server.URL("/hang"));
  ASSERT_FALSE(hung.Ok());
  EXPECT_EQ(hung.Err().Text(), "Get \"" + server.URL("/hang") + "\": net/http: timeout awaiting response headers");
  EXPECT_TRUE(Is(hung.Err(), ResponseHeaderTimeout));
  // Once the headers are there, the header limit no longer applies to the body.
  testing_support::WithGrowingLimit([&](std::chrono::milliseconds limit) {
    HoldingServer stalling;
    ClientOptions options = Direct();
    options.ResponseHeaderTimeout = limit;
    Client client(options);
    auto stalled = client.Get(Background(), stalling.URL("/stall"));
    if (!stalled.Ok() && Is(stalled.Err(), ResponseHeaderTimeout)) return false;
    EXPECT_TRUE(stalled.Ok()) << stalled.Err().Text();
    return true;
  });

  ClientOptions overall = Direct();
  overall.Timeout = 100ms;
  Client limited(overall);
  hung = limited.Get(Background(), server.URL("/hang"));
  ASSERT_FALSE(hung.Ok());
  EXPECT_EQ(hung.Err().Text(), "Get \"" + server.URL("/hang") +
                                   "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  EXPECT_TRUE(Is(hung.Err(), DeadlineExceeded));
  // The overall limit also covers the body.
  testing_support::WithGrowingLimit([&](std::chrono::milliseconds limit) {
    HoldingServer stalling;
    ClientOptions options = Direct();
    options.Timeout = limit;
    Client client(options);
    auto body = client.Get(Background(), stalling.URL("/stall"));
    if (!body.Ok() && Is(body.Err(), DeadlineExceeded)) return false;
    EXPECT_TRUE(body.Ok()) << body.Err().Text();
    if (!body.Ok()) return true;
    auto read = body->ReadAtMost(100);
    EXPECT_FALSE(read.Ok());
    if (read.Ok()) return true;
    EXPECT_EQ(read.Err().Text(),
              "context deadline exceeded (Client.Timeout or context cancellation while reading body)");
    EXPECT_TRUE(Is(read.Err(), DeadlineExceeded));
    return true;
  });
}

Resolver PinAllTo(std::string ip) {
  return [ip](const Context&, const std::string&, int) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{ip};
  };
}

TEST(Http, RedirectsFollowGoRules) {
  TestServer server([](httplib::Server& s) {
    s.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("done", "text/plain");
      res.status = 302;
      res.set_header("Location", "/r/" + std::to_string(n - 1));
    });
    auto to = [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("code"));
      res.set_header("Location", req.get_param_value("loc"));
      res.set_content("moved", "text/plain");
    };
    s.Get("/to", to);
    s.Post("/to", to);
    s.Put("/to", to);
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.body + "|auth=" + req.get_header_value("Authorization") +
                          "|ref=" + req.get_header_value("Referer") + "|host=" + req.get_header_value("Host"),
                      "text/plain");
    };
    // a.test -> b.test -> a.test, each hop on the port the request came to.
    s.Get("/via-b", [](const httplib::Request& req, httplib::Response& res) {
      std::string host = req.get_header_value("Host");
      res.status = 302;
      res.set_header("Location", "http://b.test" + host.substr(host.find(':')) + "/to-a");
    });
    s.Get("/to-a", [](const httplib::Request& req, httplib::Response& res) {
      std::string host = req.get_header_value("Host");
      res.status = 302;
      res.set_header("Location", "http://a.test" + host.substr(host.find(':')) + "/echo");
    });
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    s.Put("/echo", echo);
  });
  std::string port = std::to_string(server.Port());
  auto at = [&](const std::string& host, const std::string& path) { return "http://" + host + ":" + port + path; };
  ClientOptions options = Direct();
  options.Resolve = PinAllTo("127.0.0.1");  // a.test, b.test, ... all live on our server
  Client client(options);

  auto nine = client.Get(Background(), at("a.test", "/r/9"));
  ASSERT_TRUE(nine.Ok()) << nine.Err().Text();
  EXPECT_EQ(nine->URL, at("a.test", "/r/0"));
  EXPECT_EQ(Body(*nine), "done");
  auto ten = client.Get(Background(), at("a.test", "/r/10"));
  ASSERT_FALSE(ten.Ok());
  EXPECT_EQ(ten.Err().Text(), "Get \"/r/0\": stopped after 10 redirects");

  struct Case {
    std::string method;
    int code;
    std::string echoed;
  };
  for (const Case& tc : std::vector<Case>{{"POST", 301, "GET "},
                                          {"POST", 302, "GET "},
                                          {"POST", 303, "GET "},
                                          {"PUT", 302, "GET "},
                                          {"POST", 307, "POST payload"},
                                          {"PUT", 308, "PUT payload"}}) {
    Request r;
    r.Method = tc.method;
    r.URL = at("a.test", "/to?code=" + std::to_string(tc.code) + "&loc=/echo");
    r.Body = "payload";
    auto got = client.Do(Background(), r);
    ASSERT_TRUE(got.Ok()) << got.Err().Text();
    std::string body = Body(*got);
    EXPECT_EQ(body.substr(0, body.find('|')), tc.echoed) << tc.method << " " << tc.code;
  }

  // Credentials follow to the same host and its subdomains only, and once dropped they stay
  // dropped; the Referer names the previous address.
  struct Hop {
    std::string start;
    std::string echoed;
  };
  std::string from_a = at("a.test", "/to?code=302&loc=");
  for (const Hop& tc : std::vector<Hop>{
           {from_a + at("sub.a.test", "/echo"), "GET |auth=Bearer k|ref=" + from_a + at("sub.a.test", "/echo") +
                                                    "|host=sub.a.test:" + port},
           {from_a + at("b.test", "/echo"), "GET |auth=|ref=" + from_a + at("b.test", "/echo") + "|host=b.test:" + port},
           {at("a.test", "/via-b"), "GET |auth=|ref=" + at("b.test", "/to-a") + "|host=a.test:" + port},
       }) {
    Request r;
    r.URL = tc.start;
    r.Headers.Set("Authorization", "Bearer k");
    auto got = client.Do(Background(), r);
    ASSERT_TRUE(got.Ok()) << got.Err().Text();
    EXPECT_EQ(Body(*got), tc.echoed);
  }

  auto to_ftp = client.Get(Background(), at("a.test", "/to?code=302&loc=ftp://a.test/x"));
  ASSERT_FALSE(to_ftp.Ok());
  EXPECT_EQ(to_ftp.Err().Text(), "Get \"ftp://a.test/x\": unsupported protocol scheme \"ftp\"");

  ClientOptions never = options;
  never.Redirects = RedirectMode::kNever;
  Client manual(never);
  auto first = manual.Get(Background(), at("a.test", "/r/3"));
  ASSERT_TRUE(first.Ok());
  EXPECT_EQ(first->StatusCode, 302);
  EXPECT_EQ(first->Headers.Get("Location"), "/r/2");
  EXPECT_EQ(first->URL, at("a.test", "/r/3"));
}

TEST(Http, ResolverDecidesWhereConnectionsGo) {
  TestServer server([](httplib::Server& s) {
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  });
  static const Error refused = Error::Sentinel("local and private network pages cannot be read");
  std::vector<std::string> asked;
  ClientOptions options = Direct();
  options.Resolve = [&](const Context&, const std::string& host, int port) -> Result<std::vector<std::string>> {
    asked.push_back(host + ":" + std::to_string(port));
    if (host == "pinned.test" || host == "127.0.0.1") return std::vector<std::string>{"127.0.0.1"};
    if (host == "elsewhere.test") return std::vector<std::string>{"127.0.0.2"};
    if (host == "empty.test") return std::vector<std::string>{};
    return refused;
  };
  Client client(options);
  std::string port = std::to_string(server.Port());
  auto url = [&](const std::string& host) { return "http://" + host + ":" + port + "/hello"; };

  auto pinned = client.Get(Background(), url("pinned.test"));
  ASSERT_TRUE(pinned.Ok()) << pinned.Err().Text();
  EXPECT_EQ(Body(*pinned), "hi");
  auto literal = client.Get(Background(), url("127.0.0.1"));
  ASSERT_TRUE(literal.Ok()) << literal.Err().Text();
  EXPECT_EQ(asked, (std::vector<std::string>{"pinned.test:" + port, "127.0.0.1:" + port}));

  struct Case {
    std::string host;
    std::string cause;
  };
  for (const Case& tc : std::vector<Case>{
           {"private.test", "local and private network pages cannot be read"},
           {"empty.test", "dial tcp: lookup empty.test: no such host"},
           // The pinned address is used, not the host's own: nothing listens there (the
           // system's words for the refusal follow).
           {"elsewhere.test", "dial tcp 127.0.0.2:" + port + ": "},
       }) {
    auto got = client.Get(Background(), url(tc.host));
    ASSERT_FALSE(got.Ok()) << tc.host;
    EXPECT_THAT(got.Err().Text(), ::testing::StartsWith("Get \"" + url(tc.host) + "\": " + tc.cause));
  }
  EXPECT_TRUE(Is(client.Get(Background(), url("private.test")).Err(), refused));
}

TEST(Http, TransportErrorsReadAsGo) {
  Client client(Direct());
  struct Case {
    std::string url;
    std::string text;
  };
  // The system's words for a refused connection follow "dial tcp 127.0.0.1:1: "; the POSIX
  // test checks them.
  for (const Case& tc : std::vector<Case>{
           {"http://127.0.0.1:1/x", "Get \"http://127.0.0.1:1/x\": dial tcp 127.0.0.1:1: "},
           {"http://user:secret@127.0.0.1:1/x", "Get \"http://user:***@127.0.0.1:1/x\": dial tcp 127.0.0.1:1: "},
           {"ftp://127.0.0.1/x", "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
       }) {
    auto got = client.Get(Background(), tc.url);
    ASSERT_FALSE(got.Ok()) << tc.url;
    EXPECT_THAT(got.Err().Text(), ::testing::StartsWith(tc.text));
  }
  auto posted = client.Post(Background(), "http://127.0.0.1:1/x", "text/plain", "x");
  EXPECT_THAT(posted.Err().Text(), ::testing::StartsWith("Post \"http://127.0.0.1:1/x\": dial tcp"));
  EXPECT_THAT(client.Get(Background(), "not a url").Err().Text(), ::testing::StartsWith("parse \"not a url\": "));

  ClientOptions https_only = Direct();
  https_only.AllowedSchemes = {"https"};
  Client strict(https_only);
  EXPECT_EQ(strict.Get(Background(), "http://127.0.0.1:1/").Err().Text(),
            "Get \"http://127.0.0.1:1/\": unsupported protocol scheme \"http\"");
}

TEST(Http, GzipIsDecodedOnlyWhenTheClientChoseNoEncoding) {
  static const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\xe0\x02\x00\x39\x7c\x63"
      "\x56\x0b\x00\x00\x00",
      31);
  TestServer server([](httplib::Server& s) {
    s.Get("/gz", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Asked", req.get_header_value("Accept-Encoding"));
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gz, "application/octet-stream");
    });
  });
  Client client(Direct());
  struct Case {
    std::string header, value;  // a request header, if any
    std::string asked;          // the Accept-Encoding the server saw
    std::string body;
    int64_t length;
  };
  for (const Case& tc : std::vector<Case>{
           {"", "", "gzip", "hello gzip\n", -1},
           {"Accept-Encoding", "gzip", "gzip", gz, 31},
           {"Range", "bytes=0-", "", gz, 31},
       }) {
    Request r;
    r.URL = server.URL("/gz");
    if (!tc.header.empty()) r.Headers.Set(tc.header, tc.value);
    auto got = client.Do(Background(), r);
    ASSERT_TRUE(got.Ok());
    EXPECT_EQ(got->Headers.Get("X-Asked"), tc.asked) << tc.header;
    EXPECT_EQ(got->ContentLength, tc.length) << tc.header;
    EXPECT_EQ(got->Headers.Has("Content-Encoding"), tc.length >= 0) << tc.header;
    EXPECT_EQ(Body(*got), tc.body) << tc.header;
  }
}

}  // namespace
}  // namespace base::http
