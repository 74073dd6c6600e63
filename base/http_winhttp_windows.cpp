// The HTTP client over WinHTTP, with the behaviour of the libcurl one (base/http.h): Go's
// redirect rules, proxies chosen by ProxyConfig, gzip decoded only when the caller chose no
// encoding, and the same error shapes (the causes are Windows' texts, as Go on Windows
// gives them).
//
// Table of contents:
//   Url        parsing, references and the forms used in texts
//   Exchange   one WinHTTP request in asynchronous mode: the callback records what arrived,
//              the caller's thread waits for it with the context and deadlines
//   Transfer   one chain of requests (redirects) and the body reader with gzip decoding
//   BodyReader the thread that reads a body from WinHTTP, so that no read of the caller
//              waits where the context cannot end it
//   Response, Client
//
// Pools: a WinHTTP session keeps its own connections; the Pool is one session, and
// CloseIdleConnections starts a new one (the old one goes when its last exchange ends).
//
// Pinned addresses (ClientOptions::Resolve): WinHTTP has no way to connect to an address
// other than the one its own lookup gives. An http request therefore connects to the first
// pinned address itself, sending the host in its Host header; an https request (whose TLS
// name check needs the host name) connects by name, and the address WinHTTP is about to use
// is checked against the pinned ones before the connection is made: any other address ends
// the request with "address not among the resolved ones".
#include "base/http.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <winhttp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/http_proxy.h"
#include "base/http_redirect.h"
#include "base/http_winhttp_windows.h"
#include "base/os/syscall_windows.h"
#include "base/strconv.h"

namespace base::http {

std::atomic<void (*)(bool)> detail::handleCallWatch{nullptr};

using detail::JoinHostPort;
using detail::Op;

namespace {

using Clock = std::chrono::steady_clock;
using os::Narrow;
using os::Widen;

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// A WinHTTP error's text: winhttp.dll's own message where the system has one, else the
// documented meaning of the common codes.
std::string WinHttpText(DWORD code) {
  wchar_t buf[512];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                             ::GetModuleHandleW(L"winhttp.dll"), code, 0, buf, 512, nullptr);
  if (n > 0) {
    while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r')) --n;
    return Narrow(std::wstring_view(buf, n));
  }
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server response could not be parsed";
    default: return os::ErrorText(code);
  }
}

// ---------------------------------------------------------------------------------------------
// Url

// An absolute URL split into its parts, as Go's url.URL holds them (no normalisation beyond
// a lower-case scheme).
struct Url {
  std::string scheme, user, password, host, port, path, query, fragment;
  bool has_user = false, has_password = false, has_query = false, has_fragment = false;

  static Result<Url> Parse(const std::string& text) {
    Url u;
    std::string_view s = text;
    size_t colon = s.find(':');
    bool scheme_ok = colon != std::string_view::npos && colon > 0;
    for (size_t i = 0; scheme_ok && i < colon; ++i) {
      char c = s[i];
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) scheme_ok = false;
    }
    if (!scheme_ok) return Error(fmt::format("parse {}: missing protocol scheme", strconv::Quote(text)));
    if (s.find_first_of(" \t\r\n") != std::string_view::npos) {
      return Error(fmt::format("parse {}: invalid character in URL", strconv::Quote(text)));
    }
    u.scheme = Lower(s.substr(0, colon));
    s.remove_prefix(colon + 1);
    if (size_t hash = s.find('#'); hash != std::string_view::npos) {
      u.fragment = std::string(s.substr(hash + 1));
      u.has_fragment = true;
      s = s.substr(0, hash);
    }
    if (size_t q = s.find('?'); q != std::string_view::npos) {
      u.query = std::string(s.substr(q + 1));
      u.has_query = true;
      s = s.substr(0, q);
    }
    if (s.substr(0, 2) != "//") return Error(fmt::format("parse {}: missing host", strconv::Quote(text)));
    s.remove_prefix(2);
    size_t slash = s.find('/');
    std::string_view authority = s.substr(0, slash);
    u.path = slash == std::string_view::npos ? "" : std::string(s.substr(slash));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      u.has_user = true;
      size_t c = info.find(':');
      u.user = std::string(info.substr(0, c));
      if (c != std::string_view::npos) {
        u.password = std::string(info.substr(c + 1));
        u.has_password = true;
      }
    }
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) {
        return Error(fmt::format("parse {}: missing ']' in host", strconv::Quote(text)));
      }
      u.host = Lower(authority.substr(1, close - 1));
      authority.remove_prefix(close + 1);
      if (!authority.empty() && authority[0] == ':') u.port = std::string(authority.substr(1));
    } else {
      size_t c = authority.rfind(':');
      u.host = Lower(authority.substr(0, c));
      if (c != std::string_view::npos) u.port = std::string(authority.substr(c + 1));
    }
    for (char c : u.port) {
      if (c < '0' || c > '9') return Error(fmt::format("parse {}: invalid port {}", strconv::Quote(text), strconv::Quote(":" + u.port)));
    }
    return u;
  }

  // `ref` resolved against this URL (RFC 3986, section 5.2).
  Result<Url> Resolve(const std::string& ref) const {
    size_t colon = ref.find(':');
    size_t first_delim = ref.find_first_of("/?#");
    if (colon != std::string::npos && (first_delim == std::string::npos || colon < first_delim)) return Parse(ref);
    Url u = *this;
    u.has_fragment = false;
    u.fragment.clear();
    std::string_view s = ref;
    if (size_t hash = s.find('#'); hash != std::string_view::npos) {
      u.fragment = std::string(s.substr(hash + 1));
      u.has_fragment = true;
      s = s.substr(0, hash);
    }
    if (s.substr(0, 2) == "//") return Parse(scheme + ":" + ref);
    std::optional<std::string> query;
    if (size_t q = s.find('?'); q != std::string_view::npos) {
      query = std::string(s.substr(q + 1));
      s = s.substr(0, q);
    }
    if (s.empty()) {
      if (query) {
        u.query = *query;
        u.has_query = true;
      }
      return u;
    }
    std::string merged;
    if (s[0] == '/') {
      merged = std::string(s);
    } else {
      size_t last = path.rfind('/');
      merged = (last == std::string::npos ? "/" : path.substr(0, last + 1)) + std::string(s);
    }
    u.path = RemoveDotSegments(merged);
    u.query = query.value_or("");
    u.has_query = query.has_value();
    return u;
  }

  static std::string RemoveDotSegments(const std::string& p) {
    std::vector<std::string> out;
    size_t i = 0;
    bool trailing = false;
    while (i <= p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      std::string seg = p.substr(i, j - i);
      trailing = false;
      if (seg == "..") {
        if (!out.empty()) out.pop_back();
        trailing = true;
      } else if (seg == ".") {
        trailing = true;
      } else if (!(seg.empty() && i == 0)) {
        out.push_back(seg);
      }
      i = j + 1;
    }
    std::string r;
    for (const std::string& seg : out) r += "/" + seg;
    if (trailing) r += "/";
    return r.empty() ? "/" : r;
  }

  std::string Authority(bool with_user, bool redact) const {
    std::string a;
    if (with_user && has_user) {
      a += user;
      if (has_password) a += ":" + (redact ? std::string("***") : password);
      a += "@";
    }
    a += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!port.empty()) a += ":" + port;
    return a;
  }

  std::string Build(bool with_user, bool redact, bool with_fragment) const {
    std::string s = scheme + "://" + Authority(with_user, redact) + path;
    if (has_query) s += "?" + query;
    if (with_fragment && has_fragment) s += "#" + fragment;
    return s;
  }

  std::string String() const { return Build(true, false, true); }
  std::string Redacted() const { return Build(true, true, true); }
  std::string ForReferer() const { return Build(false, false, false); }
  const std::string& Scheme() const { return scheme; }
  const std::string& Hostname() const { return host; }
  int Port() const {
    if (!port.empty()) return std::atoi(port.c_str());
    return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
  }
  // The path and query sent in the request line.
  std::string RequestURI() const {
    std::string r = path.empty() ? "/" : path;
    if (has_query) r += "?" + query;
    return r;
  }
};

// ---------------------------------------------------------------------------------------------
// Exchange

// What the WinHTTP callback reports, shared by the callback (through a heap reference that
// the request handle owns until it closes) and the transfer.
struct Exchange {
  enum class Stage { kSending, kReceiving, kHeaders, kReading, kIdle, kFailed };

  std::mutex mu;
  std::condition_variable cv;
  Stage stage = Stage::kSending;
  bool read_done = false;       // the outstanding read completed
  DWORD read_bytes = 0;
  bool avail_done = false;      // the outstanding query for available data completed
  DWORD avail_bytes = 0;
  DWORD error = 0;              // of a failed operation
  bool closed = false;          // the request handle is gone
  bool connected = false;       // the request went on a connection of its own, not a kept one
  std::string connecting_ip;    // the address WinHTTP connects to
  std::vector<std::array<uint8_t, 16>> allowlist;
  bool has_allowlist = false;
  std::string refused_ip;
  std::vector<char> buf = std::vector<char>(64 * 1024);

  // The body as the reader thread hands it over: bytes read and not yet taken (from
  // body_pos on), whether the body has ended, and whether the transfer asked it to stop.
  std::string body;
  size_t body_pos = 0;
  bool body_end = false;
  bool stop = false;
  bool in_call = false;  // the reader is inside a WinHTTP call, which may wait

  // The request handle, and the calls with it under way on threads other than the
  // transfer's (the callback's and the reader's). Once the transfer has let the handle go
  // (`released`), no new call starts: WinHTTP gives the value of a closed handle to the next
  // handle it opens, so a call made after the close would act on another request. The handle
  // is closed when the last call under way has returned.
  HINTERNET request = nullptr;
  int users = 0;
  bool released = false;

  size_t Buffered() const { return body.size() - body_pos; }

  // Starts a call with the request handle, under `mu`: the handle, or none once it has been
  // let go.
  HINTERNET Use() {
    if (released || request == nullptr) return nullptr;
    ++users;
    return request;
  }

  // Ends a call started by Use; the last one after the handle was let go closes it (with
  // `lock`, which holds `mu`, released for the close).
  void Done(std::unique_lock<std::mutex>& lock) {
    --users;
    CloseIfUnused(lock);
  }

  // Lets the handle go: no call starts after this, and it is closed at once unless a call is
  // under way.
  void Release(std::unique_lock<std::mutex>& lock) {
    released = true;
    CloseIfUnused(lock);
  }

 private:
  void CloseIfUnused(std::unique_lock<std::mutex>& lock) {
    if (!released || users > 0 || request == nullptr) return;
    HINTERNET h = std::exchange(request, nullptr);
    // The handle's closing notification takes `mu`, and may come on this thread.
    lock.unlock();
    ::WinHttpCloseHandle(h);
    lock.lock();
  }
};

// A call with the exchange's request handle from a thread other than the transfer's, made
// while `lock` (on the exchange's mutex) is released; false, with no call, once the transfer
// has let the handle go. `error` is the call's error, 0 when it succeeded.
template <class Call>
bool CallWithHandle(Exchange& ex, std::unique_lock<std::mutex>& lock, Call call, DWORD& error) {
  HINTERNET h = ex.Use();
  if (h == nullptr) return false;
  lock.unlock();
  auto watch = detail::handleCallWatch.load();
  if (watch) watch(false);
  error = call(h) ? 0 : ::GetLastError();
  if (watch) watch(true);
  lock.lock();
  ex.Done(lock);
  return true;
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_len) {
  if (context == 0) return;
  auto* ref = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
  std::shared_ptr<Exchange> ex = *ref;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;
    std::lock_guard<std::mutex> lock(ex->mu);
    ex->closed = true;
    ex->cv.notify_all();
    return;
  }
  std::unique_lock<std::mutex> lock(ex->mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER: {
      // Only a new connection is announced: a request on a kept one goes without this.
      ex->connected = true;
      ex->connecting_ip = info ? Narrow(std::wstring_view(static_cast<const wchar_t*>(info))) : "";
      if (ex->has_allowlist) {
        std::array<uint8_t, 16> ip;
        bool allowed = ParseIP(ex->connecting_ip, ip.data()) &&
                       std::find(ex->allowlist.begin(), ex->allowlist.end(), ip) != ex->allowlist.end();
        if (!allowed) {
          ex->refused_ip = ex->connecting_ip;
          ex->stage = Exchange::Stage::kFailed;
          ex->cv.notify_all();
          // Closing the request ends it before the connection is made; the transfer no
          // longer touches it.
          ex->Release(lock);
          return;
        }
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: {
      ex->stage = Exchange::Stage::kReceiving;
      DWORD error = 0;
      if (!CallWithHandle(*ex, lock, [](HINTERNET h) { return ::WinHttpReceiveResponse(h, nullptr); }, error) ||
          error == 0) {
        return;
      }
      ex->error = error;
      ex->stage = Exchange::Stage::kFailed;
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      ex->stage = Exchange::Stage::kHeaders;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      ex->avail_done = true;
      ex->avail_bytes = info ? *static_cast<DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      ex->read_done = true;
      ex->read_bytes = info_len;
      ex->stage = Exchange::Stage::kIdle;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
      ex->error = result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      ex->stage = Exchange::Stage::kFailed;
      break;
    }
    default:
      return;
  }
  ex->cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
// BodyReader

// How much of a body the reader thread reads ahead of the caller.
constexpr size_t kReadAhead = 256 << 10;

// Reads the body of `request` into the exchange until the body ends, a read fails or the
// transfer stops it. It runs on a thread of its own because a WinHTTP read may wait on the
// thread that calls it: Wine's, asked for the last bytes of a chunk, goes on to read the next
// chunk's header, and waits for it there. The caller waits on the exchange instead, where its
// context and deadlines end the wait. A reader that waits in such a call when the transfer
// ends is left to finish by itself (under Wine the server's next bytes or its closing end that
// wait), and closes the handle when the call returns. It owns what it touches (the exchange)
// and makes no further call once stopped.
void ReadBody(std::shared_ptr<Exchange> ex) {
  std::unique_lock<std::mutex> lock(ex->mu);
  auto fail = [&](DWORD error) {
    ex->error = error;
    ex->stage = Exchange::Stage::kFailed;
    ex->cv.notify_all();
  };
  auto ended = [&] { return ex->stop || ex->closed || ex->stage == Exchange::Stage::kFailed; };
  for (;;) {
    ex->cv.wait(lock, [&] { return ended() || ex->Buffered() < kReadAhead; });
    if (ended()) return;
    // Ask first how much has arrived and read no more than that: a read of more waits for
    // the rest, which would hold back a stream of events.
    ex->avail_done = false;
    ex->read_done = false;
    ex->stage = Exchange::Stage::kReading;
    DWORD error = 0;
    ex->in_call = true;
    const bool queried =
        CallWithHandle(*ex, lock, [](HINTERNET h) { return ::WinHttpQueryDataAvailable(h, nullptr); }, error);
    ex->in_call = false;
    if (!queried) return;
    if (error != 0) return fail(error);
    ex->cv.wait(lock, [&] { return ended() || ex->avail_done; });
    if (ended()) return;
    DWORD want = std::min<DWORD>(static_cast<DWORD>(ex->buf.size()), ex->avail_bytes);
    DWORD n = 0;
    if (want > 0) {
      ex->in_call = true;
      char* into = ex->buf.data();
      const bool read = CallWithHandle(
          *ex, lock, [into, want](HINTERNET h) { return ::WinHttpReadData(h, into, want, nullptr); }, error);
      ex->in_call = false;
      if (!read) return;
      if (error != 0) return fail(error);
      ex->cv.wait(lock, [&] { return ended() || ex->read_done; });
      if (ended()) return;
      n = ex->read_bytes;
    }
    if (n == 0) {
      ex->body_end = true;
      ex->cv.notify_all();
      return;
    }
    // What the caller has taken goes once it is the larger part, so the buffer stays small.
    if (ex->body_pos > ex->body.size() / 2) {
      ex->body.erase(0, ex->body_pos);
      ex->body_pos = 0;
    }
    ex->body.append(ex->buf.data(), n);
    ex->cv.notify_all();
  }
}

struct HandleCloser {
  void operator()(void* h) const {
    if (h) ::WinHttpCloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pool

class Pool {
 public:
  Pool() {
    session_ = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                             WINHTTP_FLAG_ASYNC);
    if (!session_) Fatal("base/http: WinHttpOpen failed: " + os::ErrorText(::GetLastError()));
    ::WinHttpSetStatusCallback(session_, &OnStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  }
  ~Pool() { ::WinHttpCloseHandle(session_); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  HINTERNET session() const { return session_; }

 private:
  HINTERNET session_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Transfer

class Transfer {
 public:
  static constexpr size_t kRedirectSlurp = 2 << 10;

  Transfer(std::shared_ptr<Pool> pool, const Context& ctx) : pool_(std::move(pool)), ctx_(ctx) {}
  ~Transfer() { EndRequest(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void SetDeadlines(std::optional<Clock::time_point> overall, std::chrono::milliseconds header_timeout) {
    overall_deadline_ = overall;
    header_timeout_ = header_timeout;
  }
  void SetOp(std::string op) { op_ = std::move(op); }

  Status StartHop(const ClientOptions& options, const ProxyConfig* proxy, const Url& url, const std::string& method,
                  const Header& headers, const std::string& body, bool close) {
    hop_ = Hop{&options, proxy, url, method, headers, close};
    Status st = Send(body);
    if (!st.Ok()) return UrlError(st.Err());
    return {};
  }
  // Waits for the response headers of the current hop, sending its request again where a
  // kept connection failed it; the error is the bare cause.
  Status AwaitHeaders();
  Result<size_t> Read(char* out, size_t size);
  void Slurp() {
    if (content_length_ > static_cast<int64_t>(kRedirectSlurp)) return;
    char sink[kRedirectSlurp + 1];
    size_t total = 0;
    while (total <= kRedirectSlurp) {
      auto n = Read(sink, sizeof sink);
      if (!n.Ok() || *n == 0) break;
      total += *n;
    }
  }

  Error UrlError(const Error& cause) const {
    return Error::Wrapping(fmt::format("{} {}: {}", op_, strconv::Quote(url_text_), cause.Text()), cause);
  }

  int StatusCode() const { return status_; }
  const Header& Headers() const { return headers_; }
  int64_t ContentLength() const { return content_length_; }

 private:
  // Waits until `done` holds under the exchange's lock, the context ends or a deadline
  // passes; the error is the bare cause.
  // What the current hop sends, kept for sending it again (valid while StartHop's caller
  // waits for the headers).
  struct Hop {
    const ClientOptions* options = nullptr;
    const ProxyConfig* proxy = nullptr;
    Url url;
    std::string method;
    Header headers;
    bool close = false;
  };

  // Sends the current hop's request with `body` on a new request handle; the error is the
  // bare cause.
  Status Send(std::string body);
  Status WaitHeadersOnce();
  template <class Pred>
  Status Await(Pred done);
  Error Cause(DWORD error) const;
  Status ReadRaw(char* out, size_t size, size_t* got);
  void EndRequest() {
    wakeup_.Reset();
    bool reader_waits = false;
    if (ex_) {
      std::unique_lock<std::mutex> lock(ex_->mu);
      ex_->stop = true;
      reader_waits = ex_->in_call;
      ex_->cv.notify_all();
      // Closed now, or by the last call under way on another thread. The callback holds the
      // exchange until the handle has closed; nothing of ours is touched after that.
      ex_->Release(lock);
    }
    request_ = nullptr;
    if (reader_.joinable()) {
      if (reader_waits) {
        reader_.detach();
      } else {
        reader_.join();
      }
    }
    connect_.reset();
    if (inflating_) {
      inflateEnd(&z_);
      inflating_ = false;
    }
  }

  std::shared_ptr<Pool> pool_;
  Context ctx_;
  std::shared_ptr<Exchange> ex_;
  Handle connect_;
  HINTERNET request_ = nullptr;  // the exchange's handle, for this thread's calls until EndRequest
  std::thread reader_;  // reads the body, from the first read on
  Wakeup wakeup_;
  Hop hop_;
  std::string body_;
  std::wstring extra_headers_;

  std::optional<Clock::time_point> overall_deadline_;
  std::chrono::milliseconds header_timeout_{0};
  std::optional<Clock::time_point> header_deadline_;

  std::string op_ = "Get";
  std::string url_text_;
  std::string hostname_;
  int port_ = 0;
  std::string proxy_host_;
  std::string dial_addr_;
  bool gzip_requested_ = false;

  int status_ = 0;
  Header headers_;
  bool headers_done_ = false;
  int64_t content_length_ = -1;
  int64_t received_ = 0;  // raw body bytes received
  bool eof_ = false;
  std::optional<Error> read_error_;

  bool inflating_ = false;
  bool z_stream_ended_ = false;
  z_stream z_{};
  std::string pending_;  // decoded or raw bytes not yet handed to the reader
  size_t pending_pos_ = 0;
};

Status Transfer::Send(std::string body) {
  const ClientOptions& options = *hop_.options;
  const ProxyConfig* proxy = hop_.proxy;
  const Url& url = hop_.url;
  const std::string& method = hop_.method;
  const Header& headers = hop_.headers;
  const bool close = hop_.close;
  EndRequest();
  status_ = 0;
  headers_ = Header();
  headers_done_ = false;
  content_length_ = -1;
  received_ = 0;
  eof_ = false;
  z_stream_ended_ = false;
  read_error_.reset();
  pending_.clear();
  pending_pos_ = 0;
  header_deadline_.reset();
  proxy_host_.clear();
  url_text_ = url.Redacted();
  hostname_ = url.Hostname();
  port_ = url.Port();
  body_ = std::move(body);
  dial_addr_ = JoinHostPort(hostname_, port_);

  if (std::find(options.AllowedSchemes.begin(), options.AllowedSchemes.end(), url.scheme) ==
          options.AllowedSchemes.end() ||
      (url.scheme != "http" && url.scheme != "https")) {
    return Error(fmt::format("unsupported protocol scheme {}", strconv::Quote(url.scheme)));
  }
  if (hostname_.empty()) return Error("http: no Host in request URL");
  const bool https = url.scheme == "https";

  ex_ = std::make_shared<Exchange>();
  std::string connect_host = hostname_;
  if (options.Resolve) {
    auto addrs = options.Resolve(ctx_, hostname_, port_);
    if (!addrs.Ok()) return addrs.Err();
    if (addrs->empty()) return Error(fmt::format("dial tcp: lookup {}: no such host", hostname_));
    for (const std::string& addr : *addrs) {
      std::array<uint8_t, 16> ip;
      if (!ParseIP(addr, ip.data())) {
        return Error(fmt::format("dial tcp: lookup {}: invalid address {}", hostname_, strconv::Quote(addr)));
      }
      ex_->allowlist.push_back(ip);
    }
    ex_->has_allowlist = true;
    if (!https) {
      connect_host = (*addrs)[0];
      dial_addr_ = JoinHostPort(connect_host, port_);
    }
  }

  connect_.reset(::WinHttpConnect(pool_->session(), Widen(connect_host).c_str(), static_cast<INTERNET_PORT>(port_), 0));
  if (!connect_) return Cause(::GetLastError());
  request_ = ::WinHttpOpenRequest(connect_.get(), Widen(method).c_str(), Widen(url.RequestURI()).c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
  if (!request_) return Cause(::GetLastError());
  HINTERNET req = request_;
  ex_->request = req;

  // The exchange's reference for the callback; released when the handle closes.
  auto* ref = new std::shared_ptr<Exchange>(ex_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ref);
  ::WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD no_cookies = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  ::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies);
  if (close) {
    DWORD no_keep_alive = WINHTTP_DISABLE_KEEP_ALIVE;
    ::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &no_keep_alive, sizeof no_keep_alive);
  }
  // Our own deadlines govern everything but the connection: WinHTTP's waits are unlimited.
  ::WinHttpSetTimeouts(req, 0, static_cast<int>(options.ConnectTimeout.count()), -1, -1);
  DWORD unlimited = 0xFFFFFFFF;
  ::WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &unlimited, sizeof unlimited);

  if (proxy && !options.Resolve) {
    auto chosen = proxy->ProxyFor(url.scheme, url.Hostname(), url.Port());
    if (!chosen.Ok()) return chosen.Err();
    if (!chosen->empty()) {
      auto parsed = Url::Parse(*chosen);
      if (!parsed.Ok()) return parsed.Err();
      proxy_host_ = parsed->Hostname();
      std::wstring server = Widen(parsed->Authority(false, false));
      WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.data(), nullptr};
      ::WinHttpSetOption(req, WINHTTP_OPTION_PROXY, &info, sizeof info);
      dial_addr_ = JoinHostPort(proxy_host_, parsed->Port());
    }
  }

  extra_headers_.clear();
  auto add = [this](const std::string& name, const std::string& value) {
    extra_headers_ += Widen(name + ": " + value + "\r\n");
  };
  for (const auto& [name, value] : headers.Fields()) {
    if (EqualFold(name, "Host") || EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding")) continue;
    add(name, value);
  }
  if (options.Resolve && !https) add("Host", url.Authority(false, false));
  if (!headers.Has("User-Agent") && !options.UserAgent.empty()) add("User-Agent", options.UserAgent);
  if (close && !headers.Has("Connection")) add("Connection", "close");
  gzip_requested_ = false;
  if (!headers.Has("Accept-Encoding") && !headers.Has("Range") && method != "HEAD") {
    add("Accept-Encoding", "gzip");
    gzip_requested_ = true;
  }

  // A context that has already ended sends nothing (WinHTTP would put the request on the wire
  // before the first wait looks at the context).
  if (auto err = ctx_.Err()) return *err;
  Exchange* ex = ex_.get();
  wakeup_ = ctx_.AddWakeup([ex] {
    std::lock_guard<std::mutex> lock(ex->mu);
    ex->cv.notify_all();
  });
  BOOL ok = ::WinHttpSendRequest(req, extra_headers_.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra_headers_.c_str(),
                                 static_cast<DWORD>(-1L), body_.empty() ? WINHTTP_NO_REQUEST_DATA : body_.data(),
                                 static_cast<DWORD>(body_.size()), static_cast<DWORD>(body_.size()), context);
  if (!ok) return Cause(::GetLastError());
  // The header time-out runs from the moment the request is on its way.
  if (header_timeout_.count() > 0) header_deadline_ = Clock::now() + header_timeout_;
  return {};
}

template <class Pred>
Status Transfer::Await(Pred done) {
  std::unique_lock<std::mutex> lock(ex_->mu);
  for (;;) {
    if (done()) return {};
    if (auto err = ctx_.Err()) return *err;
    Clock::time_point now = Clock::now();
    if (overall_deadline_ && now >= *overall_deadline_) {
      return Error::Wrapping(headers_done_ ? "context deadline exceeded (Client.Timeout or context "
                                             "cancellation while reading body)"
                                           : "context deadline exceeded (Client.Timeout exceeded while "
                                             "awaiting headers)",
                             DeadlineExceeded);
    }
    if (header_deadline_ && !headers_done_ && now >= *header_deadline_) return ResponseHeaderTimeout;
    Clock::time_point wake = now + std::chrono::seconds(1);
    if (overall_deadline_) wake = std::min(wake, *overall_deadline_);
    if (header_deadline_ && !headers_done_) wake = std::min(wake, *header_deadline_);
    ex_->cv.wait_until(lock, wake);
  }
}

namespace {

// Whether `error`, before any answer, says the server ended the connection: in order (WinHTTP
// finds no status line) or by a reset, on receiving or on sending.
bool EndedByServer(DWORD error) {
  constexpr DWORD kConnAborted = 10053, kConnReset = 10054, kShutdown = 10058;  // the Winsock errors
  switch (error) {
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case kConnAborted:
    case kConnReset:
    case kShutdown:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A server may end a kept connection just as our next request goes out on it (its time for idle
// connections running out), and WinHTTP gives the failure to the request. A request that got no
// answer there is sent again, its body being in memory, as curl and Go's transport do; the pool
// drops the dead connection, so the next attempt goes on another live one or a new one. A
// failure on a connection of the request's own is the answer, as is anything after the headers
// (the reader's). The bound only guards against a pool that keeps handing out dead connections.
Status Transfer::AwaitHeaders() {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    Exchange* ex = ex_.get();
    BASE_TRY(Await([ex] { return ex->stage == Exchange::Stage::kHeaders || ex->stage == Exchange::Stage::kFailed; }));
    {
      std::lock_guard<std::mutex> lock(ex->mu);
      if (ex->stage != Exchange::Stage::kFailed) {
        ex->stage = Exchange::Stage::kIdle;
        break;
      }
      if (ex->connected || !ex->refused_ip.empty() || attempt == kAttempts || !EndedByServer(ex->error)) {
        return Cause(ex->error);
      }
    }
    BASE_TRY(Send(body_));
  }
  HINTERNET req = request_;
  DWORD size = 0;
  ::WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return Cause(::GetLastError());
  }
  raw.resize(size / sizeof(wchar_t));
  std::string text = Narrow(raw);
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = TrimSpace(std::string_view(text).substr(pos, end - pos));
    std::string_view full = std::string_view(text).substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      first = false;
      size_t sp = line.find(' ');
      status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      continue;
    }
    if (line.empty()) continue;
    if ((full[0] == ' ' || full[0] == '\t') && !headers_.Fields().empty()) {
      auto fields = headers_.Fields();
      headers_ = Header();
      fields.back().second += " " + std::string(line);
      for (auto& f : fields) headers_.Add(std::move(f.first), std::move(f.second));
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers_.Add(std::string(TrimSpace(line.substr(0, colon))), std::string(TrimSpace(line.substr(colon + 1))));
  }
  headers_done_ = true;
  std::string length = headers_.Get("Content-Length");
  auto parsed = strconv::ParseInt(length, 10, 64);
  content_length_ = parsed.Ok() && *parsed >= 0 ? *parsed : -1;
  if (gzip_requested_ && EqualFold(headers_.Get("Content-Encoding"), "gzip")) {
    headers_.Del("Content-Encoding");
    headers_.Del("Content-Length");
    content_length_ = -1;
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return Error("gzip: invalid header");
    inflating_ = true;
  }
  return {};
}

// Reads raw body bytes: 0 at the end. A body shorter than its Content-Length is
// "unexpected EOF".
Status Transfer::ReadRaw(char* out, size_t size, size_t* got) {
  *got = 0;
  if (eof_) return {};
  Exchange* ex = ex_.get();
  if (!reader_.joinable()) reader_ = std::thread(ReadBody, ex_);
  BASE_TRY(Await([ex] { return ex->Buffered() > 0 || ex->body_end || ex->stage == Exchange::Stage::kFailed; }));
  std::lock_guard<std::mutex> lock(ex->mu);
  if (size_t n = std::min(size, ex->Buffered()); n > 0) {
    std::memcpy(out, ex->body.data() + ex->body_pos, n);
    ex->body_pos += n;
    ex->cv.notify_all();
    received_ += n;
    *got = n;
    return {};
  }
  if (ex->stage == Exchange::Stage::kFailed) {
    if (ex->error == ERROR_WINHTTP_CONNECTION_ERROR || ex->error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) {
      return Error("unexpected EOF");
    }
    return Cause(ex->error);
  }
  eof_ = true;
  if (content_length_ >= 0 && !inflating_ && received_ < content_length_) return Error("unexpected EOF");
  return {};
}

Result<size_t> Transfer::Read(char* out, size_t size) {
  if (read_error_) return *read_error_;
  if (size == 0) return size_t{0};
  auto fail = [this](Error err) -> Result<size_t> {
    read_error_ = err;
    EndRequest();
    return err;
  };
  while (pending_pos_ == pending_.size()) {
    pending_.clear();
    pending_pos_ = 0;
    if (eof_) return size_t{0};
    char raw[64 * 1024];
    size_t n = 0;
    Status st = ReadRaw(raw, sizeof raw, &n);
    if (!st.Ok()) return fail(st.Err());
    if (n == 0) {
      if (inflating_ && z_.avail_in == 0 && !z_stream_ended_) return fail(Error("unexpected EOF"));
      return size_t{0};
    }
    if (!inflating_) {
      size_t direct = std::min(size, n);
      std::memcpy(out, raw, direct);
      pending_.assign(raw + direct, n - direct);
      return direct;
    }
    z_.next_in = reinterpret_cast<Bytef*>(raw);
    z_.avail_in = static_cast<uInt>(n);
    while (z_.avail_in > 0 && !z_stream_ended_) {
      char decoded[64 * 1024];
      z_.next_out = reinterpret_cast<Bytef*>(decoded);
      z_.avail_out = sizeof decoded;
      int rc = inflate(&z_, Z_NO_FLUSH);
      pending_.append(decoded, sizeof decoded - z_.avail_out);
      if (rc == Z_STREAM_END) {
        z_stream_ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(Error("gzip: invalid checksum"));
      }
    }
    z_.avail_in = 0;
  }
  size_t n = std::min(size, pending_.size() - pending_pos_);
  std::memcpy(out, pending_.data() + pending_pos_, n);
  pending_pos_ += n;
  return n;
}

Error Transfer::Cause(DWORD error) const {
  std::string proxied = proxy_host_.empty() ? "" : "proxyconnect tcp: ";
  if (!ex_->refused_ip.empty()) {
    return Error(fmt::format("dial tcp {}: address not among the resolved ones", JoinHostPort(ex_->refused_ip, port_)));
  }
  std::string addr = ex_->connecting_ip.empty() ? dial_addr_ : JoinHostPort(ex_->connecting_ip, port_);
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      if (!proxy_host_.empty()) return Error(fmt::format("proxyconnect tcp: dial tcp: lookup {}: no such host", proxy_host_));
      return Error(fmt::format("dial tcp: lookup {}: no such host", hostname_));
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return Error(fmt::format("{}dial tcp {}: connectex: {}", proxied, addr, WinHttpText(error)));
    case ERROR_WINHTTP_TIMEOUT:
      return Error(fmt::format("{}dial tcp {}: i/o timeout", proxied, addr));
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return Error("EOF");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return Error("malformed HTTP response");
    default:
      return Error(WinHttpText(error));
  }
}

// ---------------------------------------------------------------------------------------------
// Response

Response::Response() = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

Result<size_t> Response::Read(char* buf, size_t size) {
  if (!transfer_) return Error("http: read on closed response body");
  return transfer_->Read(buf, size);
}

void Response::Close() { transfer_.reset(); }

// ---------------------------------------------------------------------------------------------
// Client

Client::Client(ClientOptions options) : options_(std::move(options)) {
  pool_ = std::make_shared<Pool>();
  if (options_.Proxy == ProxyMode::kFromEnvironment && !options_.Resolve) {
    proxy_ = std::make_unique<ProxyConfig>(ProxyConfig::FromEnvironment());
  }
}

Client::~Client() = default;

std::shared_ptr<Pool> Client::CurrentPool() {
  std::lock_guard<std::mutex> lock(mu_);
  return pool_;
}

void Client::CloseIdleConnections() {
  auto fresh = std::make_shared<Pool>();
  std::lock_guard<std::mutex> lock(mu_);
  pool_ = std::move(fresh);
}

Result<Response> Client::Do(const Context& ctx, const Request& request) {
  auto transfer = std::make_unique<Transfer>(CurrentPool(), ctx);
  transfer->SetOp(Op(request.Method.empty() ? "GET" : request.Method));
  std::optional<Clock::time_point> deadline;
  if (options_.Timeout.count() > 0) deadline = Clock::now() + options_.Timeout;
  transfer->SetDeadlines(deadline, options_.ResponseHeaderTimeout);
  BASE_ASSIGN(Url url, (detail::FollowRedirects<Transfer, Url>(*transfer, options_, proxy_.get(), request)));

  Response response;
  response.StatusCode = transfer->StatusCode();
  response.Headers = transfer->Headers();
  response.ContentLength = transfer->ContentLength();
  response.URL = url.String();
  response.transfer_ = std::move(transfer);
  return response;
}

}  // namespace base::http
