// The small HTTP model that pages' requests to the application's own URL schemes are served
// with, inside the process and without a network server: requests, response writers, handler
// functions, a static file server over a set of files, and content sniffing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"
#include "kivo/internal/platform/platform.h"

namespace kivo::bridge {

// Header fields by canonical name ("Content-Type", base::http::CanonicalHeaderKey), each with
// its values in order.
using Header = platform::Header;

std::string HeaderGet(const Header& h, std::string_view name);
void HeaderSet(Header& h, std::string_view name, std::string value);
void HeaderAdd(Header& h, std::string_view name, std::string value);
void HeaderDel(Header& h, std::string_view name);

// A readable, closable request body.
using BodyReader = platform::BodyReader;

struct Request {
  base::Context Context;
  std::string Method = "GET";
  base::url::URL URL;
  std::string RequestURI;  // path and query as sent
  std::string RemoteAddr;
  Header header;
  int64_t ContentLength = 0;
  std::shared_ptr<BodyReader> Body;  // never empty for served requests
};

// A request for `rawURL`; fails for a method that is not a token or a URL that does not
// parse. An empty method is GET.
base::Result<Request> NewRequest(base::Context ctx, std::string_view method, std::string_view rawURL,
                                 std::shared_ptr<BodyReader> body);

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The response header; changes after the first write or WriteHeader are not sent.
  virtual Header& header() = 0;
  // The first status set wins.
  virtual void WriteHeader(int status) = 0;
  virtual base::Result<size_t> Write(std::string_view bytes) = 0;
};

// Writers that can hand on what they buffered before the handler returns.
class Flusher {
 public:
  virtual ~Flusher() = default;
  virtual void Flush() = 0;
};

using Handler = std::function<void(ResponseWriter& w, const Request& r)>;

// A plain-text error answer: the message and a line feed, "text/plain; charset=utf-8".
void Error(ResponseWriter& w, std::string_view message, int status);
// "404 page not found".
void NotFound(ResponseWriter& w, const Request& r);

// The MIME type of data by the WHATWG content-sniffing rules, over at most its first 512
// bytes; "application/octet-stream" when nothing matches.
std::string DetectContentType(std::string_view data);
// The MIME type of a file extension (".css", any case) from the built-in table; empty when
// unknown.
std::string TypeByExtension(std::string_view ext);

// A read-only tree of files named by slash-separated relative paths ("." for the root,
// "assets/app.js"). Names with ".." elements, empty elements, backslashes or colons are
// invalid and never found, so nothing outside the tree can be named.
struct FileInfo {
  std::string name;  // last element
  bool dir = false;
  int64_t size = 0;
  int64_t modTimeUnixNano = 0;  // 0 when unknown
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual base::Result<FileInfo> Stat(std::string_view name) = 0;
  virtual base::Result<std::string> ReadFile(std::string_view name) = 0;
  // Entries sorted by name.
  virtual base::Result<std::vector<FileInfo>> ReadDir(std::string_view name) = 0;
};

// Whether name is a valid file-tree path.
bool ValidPath(std::string_view name);

// Files held in memory (an embedded frontend), by path; folders are implied.
std::shared_ptr<FileSystem> MapFS(std::map<std::string, std::string> files);
// The files below a folder on disk.
std::shared_ptr<FileSystem> DirFS(std::string root);

// The standard static file server: types by extension (else sniffed), conditional requests
// by modification time, single byte ranges, a folder answered by its index.html (or a
// listing), and the usual redirects of ".../index.html" and of folders without their "/".
Handler FileServer(std::shared_ptr<FileSystem> files);

}  // namespace kivo::bridge
