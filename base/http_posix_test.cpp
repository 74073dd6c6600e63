// HTTP client tests that need a misbehaving server (raw sockets) or a changed environment.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <thread>

#include "base/http.h"
#include "base/http_test_server.h"

namespace base::http {
namespace {

// A server on 127.0.0.1 that answers each connection with `script`: the connection and the
// request head it received.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd, const std::string& head)> script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Serve() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      script_(fd, head);
      ::close(fd);
    }
  }

  std::function<void(int, const std::string&)> script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

TEST(HttpPosix, RefusedConnectionsReadAsGo) {
  Client client(Direct());
  for (const char* url : {"http://127.0.0.1:1/x", "http://user:secret@127.0.0.1:1/x"}) {
    auto got = client.Get(Background(), url);
    ASSERT_FALSE(got.Ok()) << url;
    EXPECT_THAT(got.Err().Text(), ::testing::EndsWith("/x\": dial tcp 127.0.0.1:1: connect: connection refused"));
  }
}

// Wine's WinHTTP keeps one pool of connections for the whole process, so closing the idle
// connections of a client cannot be observed there; the behaviour is checked here.
TEST(HttpPosix, ConnectionsAreReusedUntilClosed) {
  TestServer server([](httplib::Server& s) {
    s.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port) + " " + req.get_header_value("Connection"), "text/plain");
    });
  });
  Client client(Direct());
  auto port = [&](bool close = false) {
    Request r;
    r.URL = server.URL("/port");
    r.Close = close;
    auto got = client.Do(Background(), r);
    EXPECT_TRUE(got.Ok());
    return got.Ok() ? Body(*got) : "";
  };
  std::string first = port();
  EXPECT_EQ(port(), first);  // the idle connection was reused
  client.CloseIdleConnections();
  std::string second = port();
  EXPECT_NE(second, first);
  std::string closing = port(/*close=*/true);
  EXPECT_EQ(closing, second + "close");
  EXPECT_NE(port(), second);  // a closed connection is never reused
}


TEST(HttpPosix, BrokenServers) {
  struct Case {
    std::string reply;  // written after the request head, then the connection closes
    std::string error;  // of Do; empty when Do succeeds
    std::string body_error;
  };
  for (const Case& tc : std::vector<Case>{
           {"", "EOF", ""},
           {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "", "unexpected EOF"},
           {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n", "", "unexpected EOF"},
           // Without a length, the end of the connection ends the body.
           {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", "", ""},
       }) {
    RawServer server([&](int fd, const std::string&) { WriteAll(fd, tc.reply); });
    Client client(Direct());
    auto got = client.Get(Background(), server.URL("/x"));
    if (!tc.error.empty()) {
      ASSERT_FALSE(got.Ok()) << tc.reply;
      EXPECT_EQ(got.Err().Text(), "Get \"" + server.URL("/x") + "\": " + tc.error);
      continue;
    }
    ASSERT_TRUE(got.Ok()) << got.Err().Text();
    auto body = got->ReadAtMost(1000);
    if (tc.body_error.empty()) {
      EXPECT_TRUE(body.Ok()) << tc.reply;
    } else {
      ASSERT_FALSE(body.Ok()) << tc.reply;
      EXPECT_EQ(body.Err().Text(), tc.body_error);
    }
  }
}

TEST(HttpPosix, InterimResponsesAreSkipped) {
  RawServer server([](int fd, const std::string&) {
    WriteAll(fd, "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 201 Created\r\nX-Final: 2\r\n"
                 "Folded: a\r\n  b\r\nContent-Length: 2\r\n\r\nok");
  });
  Client client(Direct());
  auto got = client.Get(Background(), server.URL("/x"));
  ASSERT_TRUE(got.Ok()) << got.Err().Text();
  EXPECT_EQ(got->StatusCode, 201);
  EXPECT_FALSE(got->Headers.Has("X-Interim"));
  EXPECT_EQ(got->Headers.Get("X-Final"), "2");
  EXPECT_EQ(got->Headers.Get("Folded"), "a b");
  EXPECT_EQ(*got->ReadAtMost(10), "ok");
}

// The proxy environment is read when a client is made; these tests set it for themselves.
class HttpProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = ::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "NO_PROXY",   "no_proxy"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HttpProxyEnv, RequestsGoThroughTheProxyOfTheEnvironment) {
  // A proxy that answers by itself with what it was asked; the target name is never looked up.
  httplib::Server proxy;
  proxy.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.target + " host=" + req.get_header_value("Host"), "application/octet-stream");
  });
  int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { proxy.listen_after_bind(); });
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(port);
  {
    ::setenv("http_proxy", proxy_url.c_str(), 1);
    Client client;
    auto got = client.Get(Background(), "http://example.invalid/page?q=1");
    ASSERT_TRUE(got.Ok()) << got.Err().Text();
    EXPECT_EQ(*got->ReadAtMost(1000), "http://example.invalid/page?q=1 host=example.invalid");

    // Loopback addresses are reached directly, and a client without proxy ignores it.
    auto direct = client.Get(Background(), proxy_url + "/self");
    ASSERT_TRUE(direct.Ok());
    EXPECT_EQ(*direct->ReadAtMost(1000), "/self host=127.0.0.1:" + std::to_string(port));

    ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);  // the upper-case name wins
    Client refused;
    auto failed = refused.Get(Background(), "http://example.invalid/");
    ASSERT_FALSE(failed.Ok());
    EXPECT_EQ(failed.Err().Text(),
              "Get \"http://example.invalid/\": proxyconnect tcp: dial tcp 127.0.0.1:1: connect: connection refused");

    ClientOptions none;
    none.Proxy = ProxyMode::kNone;
    none.Resolve = [](const Context&, const std::string&, int) -> Result<std::vector<std::string>> {
      return std::vector<std::string>{"127.0.0.1"};
    };
    Client pinned(none);
    auto pinned_get = pinned.Get(Background(), "http://example.invalid:" + std::to_string(port) + "/pinned");
    ASSERT_TRUE(pinned_get.Ok()) << pinned_get.Err().Text();
    EXPECT_EQ(*pinned_get->ReadAtMost(1000), "/pinned host=example.invalid:" + std::to_string(port));
  }
  proxy.stop();
  serving.join();
}

}  // namespace
}  // namespace base::http
