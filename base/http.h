// The HTTP client: what the program uses to talk to its inference server, to download
// engines and models, and to read search results and web pages. It behaves like Go's
// net/http client where callers can tell the difference: the same redirect rules (at most
// 10, method and header rules), proxies taken from the environment as Go reads them,
// transparent gzip only when the caller did not ask for an encoding, and the same shape of
// error texts.
//
// A Client is safe for use by several threads at once and keeps a pool of idle connections
// that its requests reuse. Do returns as soon as the response headers have arrived; the body
// is then read from the Response as it arrives (server-sent events, downloads of any size).
//
// Error texts. A failure before the response headers arrived reads as Go's url.Error:
//   Get "http://127.0.0.1:1/x": dial tcp 127.0.0.1:1: connect: connection refused
//   Get "http://h/x": dial tcp: lookup h: no such host
//   Post "http://h/x": EOF                        (the server closed without answering)
//   Get "http://h/x": net/http: timeout awaiting response headers
//   Get "http://h/x": stopped after 10 redirects
//   Get "ftp://h/x": unsupported protocol scheme "ftp"
//   Get "http://h/x": context canceled            (Is Canceled)
// with the method spelled "Get", "Post", ... and a password in the URL shown as "***".
// A failure while reading the body is the cause alone, as Go's body reads give it:
// "unexpected EOF" for a body cut short, "context canceled" / "context deadline exceeded"
// when the context ends (Is Canceled / DeadlineExceeded).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace base::http {

// "net/http: timeout awaiting response headers"
extern const Error ResponseHeaderTimeout;

// The standard reason phrase of a status code as Go's http.StatusText gives it ("Not Found"
// for 404); "" for a code it does not know.
std::string_view StatusText(int code);

// The canonical form of a header name, as Go's http.CanonicalHeaderKey gives it: the first
// letter and every letter after a hyphen in upper case, the others in lower case
// ("content-type" → "Content-Type"). A name holding a byte that no header name may hold (a
// space, a colon, a byte outside ASCII) is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// How headers such as Last-Modified write a time (Go's http.TimeFormat), always in UTC:
// t.UTC().Format(TimeFormat).
inline constexpr std::string_view TimeFormat = "Mon, 02 Jan 2006 15:04:05 GMT";

// A header's time in any of the three forms HTTP allows, read as Go's http.ParseTime reads
// them: TimeFormat, RFC 850 ("Monday, 02-Jan-06 15:04:05 GMT") and C's asctime ("Mon Jan _2
// 15:04:05 2006"). Day and month names match without regard to case and the day of the week
// is not checked against the date; a fraction of a second after the seconds is accepted. The
// zone of the RFC 850 form must have the shape of a zone abbreviation and is read as UTC.
Result<Time> ParseTime(std::string_view text);

// Header fields in the order they were added; names compare without regard to case.
class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when there is none.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of `name` with `value`.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);

  const std::vector<Field>& Fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string Method = "GET";
  std::string URL;
  Header Headers;
  std::string Body;
  // Asks the server to close the connection after this exchange ("Connection: close"); the
  // connection is never reused.
  bool Close = false;
};

enum class ProxyMode {
  kNone,             // every connection is made directly
  kFromEnvironment,  // HTTP_PROXY, HTTPS_PROXY and NO_PROXY as Go reads them
};

enum class RedirectMode {
  kFollow,  // as Go's client: at most 10, 301/302/303 turn other methods into GET
  kNever,   // a 3xx response is returned to the caller as it is
};

// Resolves a host for a connection: the IP addresses (literals such as "192.0.2.1" or
// "2001:db8::1") that connections to host:port may use. The client then makes no lookup of
// its own for that host and refuses any other address. Its error fails the request as the
// cause of the url.Error-shaped text. A reader of public pages, for instance, looks the host
// up with os::LookupIP and refuses it unless every address is public.
using Resolver =
    std::function<Result<std::vector<std::string>>(const Context& ctx, const std::string& host, int port)>;

struct ClientOptions {
  ProxyMode Proxy = ProxyMode::kFromEnvironment;
  RedirectMode Redirects = RedirectMode::kFollow;
  // Time for the whole exchange, body included; zero for none. Its failure Is
  // DeadlineExceeded, like Go's Client.Timeout.
  std::chrono::milliseconds Timeout{0};
  // Time allowed between sending the request and the end of the response headers; zero for
  // none.
  std::chrono::milliseconds ResponseHeaderTimeout{0};
  // Time allowed to establish one connection (TCP and TLS).
  std::chrono::milliseconds ConnectTimeout{30000};
  // Connections kept for reuse, in all and per host (zero: no limit; the oldest beyond the
  // limit is closed when a connection is returned), and how long an idle connection may wait
  // before it is no longer reused.
  int MaxIdleConns = 100;
  std::chrono::milliseconds IdleConnTimeout{90000};
  // Schemes a request or a redirect may use; others fail with Go's
  // `unsupported protocol scheme "ftp"`.
  std::vector<std::string> AllowedSchemes = {"http", "https"};
  // When set, connections go only to the addresses it returns (it is called for every
  // request and every redirect), and no proxy is used.
  Resolver Resolve;
  // Sent as "User-Agent" unless the request has its own; empty sends none.
  std::string UserAgent;
};

class Transfer;
class Pool;
class ProxyConfig;

// A response whose body is still to be read. Reading ends at the end of the body; closing
// (or destroying) the response before that closes its connection, after it returns the
// connection to the client's pool.
class Response {
 public:
  Response();
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  int StatusCode = 0;
  Header Headers;
  int64_t ContentLength = -1;  // -1 when unknown (or the body is decompressed)
  std::string URL;             // the address that answered, after redirects

  // Reads up to `size` bytes of the body, waiting for at least one; 0 at the end of the
  // body. After an error every later call returns the same error.
  Result<size_t> Read(char* buf, size_t size);
  // The body up to `limit` bytes: reading stops there (io.LimitReader and io.ReadAll).
  Result<std::string> ReadAtMost(size_t limit);
  // Ends the exchange; reading afterwards fails.
  void Close();

 private:
  friend class Client;
  std::unique_ptr<Transfer> transfer_;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request` and returns once the final response's headers have arrived (after any
  // redirects the options allow). Any status is a successful exchange.
  Result<Response> Do(const Context& ctx, const Request& request);
  Result<Response> Get(const Context& ctx, std::string url);
  Result<Response> Post(const Context& ctx, std::string url, std::string content_type, std::string body);

  // Closes the idle connections of the pool; connections in use are closed when their
  // exchange ends instead of being kept.
  void CloseIdleConnections();

  const ClientOptions& Options() const { return options_; }

 private:
  std::shared_ptr<Pool> CurrentPool();

  const ClientOptions options_;
  std::mutex mu_;
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<ProxyConfig> proxy_;  // null without ProxyMode::kFromEnvironment
};

}  // namespace base::http
