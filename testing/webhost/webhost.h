// A web host on 127.0.0.1 for tests of code that reads web services and pages (a search
// service's JSON answers, HTML pages, redirects): each path answers with a fixed reply or
// with a handler's, and every request is recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class WebHost {
 public:
  struct Reply {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";  // empty: the server's default
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // such as {"Location", "/next"}
  };

  // A request as the host received it; header names in lower case.
  struct Seen {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::multimap<std::string, std::string> params;
    std::map<std::string, std::string> headers;
  };

  using Handler = std::function<Reply(const Seen&)>;

  // Starts listening on a free port of 127.0.0.1; unknown paths answer 404.
  WebHost();
  // Stops listening and joins the server thread.
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  void Serve(const std::string& path, Reply reply);
  void Handle(const std::string& path, Handler handler);

  int Port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path = "") const;
  std::vector<Seen> Requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
