#include "base/http_winhttp_windows.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/http.h"
#include "base/http_test_server.h"

namespace base::http {
namespace {

// Events the test waits on, set from other threads.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, go = false, called = false, arrived = false;
  std::thread::id holder;  // the thread whose call is held back

  void Set(bool Events::*flag) {
    std::lock_guard<std::mutex> lock(mu);
    this->*flag = true;
    cv.notify_all();
  }
  void Wait(bool Events::*flag) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return this->*flag; });
  }
};

Events* events = nullptr;

// Holds the first call with a request handle back until the test lets it go, and tells when
// that call has returned.
void HoldFirstCall(bool after) {
  std::unique_lock<std::mutex> lock(events->mu);
  if (!after && !events->held) {
    events->held = true;
    events->holder = std::this_thread::get_id();
    events->cv.notify_all();
    events->cv.wait(lock, [] { return events->go; });
  } else if (after && events->held && !events->called && events->holder == std::this_thread::get_id()) {
    events->called = true;
    events->cv.notify_all();
  }
}

// A transfer that ends while WinHTTP's callback is about to ask for its response: the call that
// follows, once let go, must not reach the next request (WinHTTP gives a closed handle's value to
// the next handle it opens), which must then go through untouched.
TEST(WinHttp, ACallLateForItsEndedTransferLeavesTheNextRequestAlone) {
  Events ev;
  events = &ev;
  TestServer server([&](httplib::Server& s) {
    s.Get("/a", [](const httplib::Request&, httplib::Response& res) { res.set_content("a", "text/plain"); });
    s.Get("/b", [&](const httplib::Request&, httplib::Response& res) {
      ev.Set(&Events::arrived);
      server.Hold();
      res.set_content("b", "text/plain");
    });
  });
  ClientOptions o;
  o.Proxy = ProxyMode::kNone;
  Client client(o);
  detail::handleCallWatch = &HoldFirstCall;

  Cancelable a = WithCancel(Background());
  auto first = std::async(std::launch::async, [&] { return client.Get(a.ctx, server.URL("/a")); });
  ev.Wait(&Events::held);
  a.cancel();
  Result<Response> ended = first.get();
  ASSERT_FALSE(ended.Ok());
  EXPECT_TRUE(Is(ended.Err(), Canceled)) << ended.Err().Text();

  auto second = std::async(std::launch::async, [&] {
    Result<Response> r = client.Get(Background(), server.URL("/b"));
    if (!r.Ok()) return r.Err().Text();
    Result<std::string> body = r->ReadAtMost(1 << 10);
    return body.Ok() ? *body : body.Err().Text();
  });
  ev.Wait(&Events::arrived);
  ev.Set(&Events::go);
  ev.Wait(&Events::called);
  server.Release();
  EXPECT_EQ(second.get(), "b");
  detail::handleCallWatch = nullptr;
  events = nullptr;
}

}  // namespace
}  // namespace base::http
