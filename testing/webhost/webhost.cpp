/*
 * Runs an HTTP server on its own thread and answers GET and POST requests from a table of handlers
 * keyed by exact path. Each such request is turned into a Seen, recorded, and passed to its
 * handler, whose Reply is copied into the response. The test side fills the table and reads the
 * record under the same mutex that the server side takes.
 */
#include "testing/webhost/webhost.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace testing_support {

// mu guards handlers and seen, which the test and the server's threads share; port is set before
// the thread starts and does not change afterwards.
struct WebHost::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::map<std::string, Handler> handlers;
  std::vector<Seen> seen;
};

WebHost::WebHost() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  auto answer = [impl](const httplib::Request& req, httplib::Response& res) {
    Seen s;
    s.method = req.method;
    s.path = req.path;
    s.target = req.target;
    for (const auto& [k, v] : req.params) s.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A header sent twice keeps one value, the last one visited, whereas repeated query
      // parameters are all kept.
      s.headers[name] = v;
    }
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      // Recorded before the lookup, so requests that end in a 404 show up in Requests() too.
      impl->seen.push_back(s);
      auto it = impl->handlers.find(req.path);
      // Copied so that it runs after the lock is released: a handler may then call Handle or
      // Requests on this host without a deadlock, and may be replaced while running.
      if (it != impl->handlers.end()) handler = it->second;
    }
    if (!handler) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    Reply reply = handler(s);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.body = std::move(reply.body);
    if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
  };
  impl->server.Get(".*", answer);
  impl->server.Post(".*", answer);
  // Binding before the thread starts makes the port known by the time the constructor returns, so
  // URL() works at once.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) {
    std::fprintf(stderr, "webhost: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // Until the loop runs, stop() would not reach it and the destructor would wait forever.
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

WebHost::~WebHost() {
  impl_->server.stop();
  // The loop and the answer lambda use the raw Impl pointer, so the thread must end before impl_
  // is freed.
  if (impl_->thread.joinable()) impl_->thread.join();
}

void WebHost::Serve(const std::string& path, Reply reply) {
  Handle(path, [reply](const Seen&) { return reply; });
}

void WebHost::Handle(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A second registration for the same path replaces the first.
  impl_->handlers[path] = std::move(handler);
}

int WebHost::Port() const { return impl_->port; }

std::string WebHost::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::vector<WebHost::Seen> WebHost::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->seen;
}

}  // namespace testing_support
