// The loopback server of the HTTP client's tests.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/http.h"

namespace base::http {

// Client options that reach the loopback server directly, whatever proxy the machine sets.
inline ClientOptions Direct() {
  ClientOptions o;
  o.Proxy = ProxyMode::kNone;
  return o;
}

// An httplib server on 127.0.0.1 with a random port, serving the routes its maker adds.
class TestServer {
 public:
  explicit TestServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    // Connections our clients keep idle hold the server's stop back for this long.
    server_.set_keep_alive_timeout(1);
    // A client that a loaded machine holds back for a while (reading a large body, say) must
    // not find its connection dropped: httplib's own limits on reads and writes are seconds.
    server_.set_read_timeout(std::chrono::hours(1));
    server_.set_write_timeout(std::chrono::hours(1));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop that comes before the server runs is lost, and the destructor would wait forever.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~TestServer() {
    Release();
    server_.stop();
    thread_.join();
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Port() const { return port_; }

  // Handlers that must hold a response back wait here until the test releases them.
  void Hold() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// The whole body of a response; a failed read fails the test.
inline std::string Body(Response& r) {
  auto body = r.ReadAtMost(1 << 30);
  EXPECT_TRUE(body.Ok()) << body.Err().Text();
  return body.Ok() ? *body : "";
}

}  // namespace base::http
