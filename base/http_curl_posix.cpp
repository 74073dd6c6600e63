// The HTTP client over libcurl (the Windows program uses WinHTTP instead).
//
// Table of contents:
//   Url                      parsing and resolving addresses (curl's URL API)
//   Pool                     the connection pool: a curl share handle
//   Transfer                 one exchange: an easy handle driven by its own multi handle
//     StartHop               the options of one request of a redirect chain
//     Pump                   drives the transfer until headers, data or the end arrive
//     Cause                  curl's result as the text Go would give
//   Response, Client         the public types; Do follows redirects
//
// Threads: each exchange runs on the caller's thread. Its multi handle is private to it, so
// a wake-up from the context (curl_multi_wakeup, which may be called from any thread) ends
// a wait for the network at once. Connections, the DNS cache and TLS sessions are kept in a
// share handle that all exchanges of a client use under the share's locks.
#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "base/http_proxy.h"
#include "base/http_redirect.h"
#include "base/os/socket.h"
#include "base/strconv.h"

namespace base::http {

using detail::JoinHostPort;
using detail::Op;

namespace {

using Clock = std::chrono::steady_clock;

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

std::string_view trimHeaderSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

void GlobalInit() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) Fatal("base/http: curl_global_init failed");
}

// ---------------------------------------------------------------------------------------------
// Url

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

class Url {
 public:
  static Result<Url> Parse(const std::string& text) {
    Url url;
    url.u_.reset(curl_url());
    CURLUcode rc = curl_url_set(url.u_.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return ParseError(text, rc);
    url.Load();
    return url;
  }

  // `ref` (an absolute or relative reference, as a Location header holds) against this one.
  Result<Url> Resolve(const std::string& ref) const {
    Url url;
    url.u_.reset(curl_url_dup(u_.get()));
    CURLUcode rc = curl_url_set(url.u_.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return ParseError(ref, rc);
    url.Load();
    return url;
  }

  Url Copy() const {
    Url url;
    url.u_.reset(curl_url_dup(u_.get()));
    url.Load();
    return url;
  }

  const std::string& String() const { return text_; }
  const std::string& Scheme() const { return scheme_; }
  // The host name or address, lower-case, without brackets.
  const std::string& Hostname() const { return hostname_; }
  int Port() const { return port_; }

  // The address with its password shown as "***", for error texts.
  std::string Redacted() const {
    if (!has_password_) return text_;
    Url copy = Copy();
    curl_url_set(copy.u_.get(), CURLUPART_PASSWORD, "***", 0);
    return Get(copy.u_.get(), CURLUPART_URL, 0);
  }

  // The address without user information and fragment, as a Referer header holds it.
  std::string ForReferer() const {
    Url copy = Copy();
    curl_url_set(copy.u_.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(copy.u_.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(copy.u_.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return Get(copy.u_.get(), CURLUPART_URL, 0);
  }

 private:
  static Error ParseError(const std::string& text, CURLUcode rc) {
    std::string reason = Lower(curl_url_strerror(rc));
    return Error(fmt::format("parse {}: {}", strconv::Quote(text), reason));
  }

  static std::string Get(CURLU* u, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return "";
    std::string out = value;
    curl_free(value);
    return out;
  }

  void Load() {
    text_ = Get(u_.get(), CURLUPART_URL, 0);
    scheme_ = Lower(Get(u_.get(), CURLUPART_SCHEME, 0));
    hostname_ = Lower(Get(u_.get(), CURLUPART_HOST, 0));
    if (hostname_.size() >= 2 && hostname_.front() == '[' && hostname_.back() == ']') {
      hostname_ = hostname_.substr(1, hostname_.size() - 2);
    }
    std::string port = Get(u_.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    port_ = port.empty() ? 0 : std::atoi(port.c_str());
    has_password_ = !Get(u_.get(), CURLUPART_PASSWORD, 0).empty();
  }

  std::unique_ptr<CURLU, CurlUrlDeleter> u_;
  std::string text_, scheme_, hostname_;
  int port_ = 0;
  bool has_password_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pool

class Pool {
 public:
  // DNS results are shared only when the client resolves by itself: pinned addresses are
  // per request and must not leak into the cache of other requests.
  explicit Pool(bool share_dns) {
    GlobalInit();
    share_ = curl_share_init();
    if (!share_) Fatal("base/http: curl_share_init failed");
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (share_dns) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  // Closes every connection of the pool. No transfer uses the share any more: each holds the
  // pool until its easy handle is gone.
  ~Pool() { curl_share_cleanup(share_); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  CURLSH* share() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* userptr) {
    static_cast<Pool*>(userptr)->locks_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* userptr) {
    static_cast<Pool*>(userptr)->locks_[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data data) {
    size_t i = static_cast<size_t>(data);
    return i < kLocks ? i : 0;
  }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> locks_;
};

// ---------------------------------------------------------------------------------------------
// Transfer

class Transfer {
 public:
  enum class Until { kHeaders, kData, kDone };

  // Body data held beyond this pauses the transfer until the reader catches up.
  static constexpr size_t kPauseAt = 1 << 20;
  // What is read of a redirect's body so that its connection can be reused (Go's 2 KiB).
  static constexpr size_t kRedirectSlurp = 2 << 10;

  Transfer(std::shared_ptr<Pool> pool, const Context& ctx, int max_idle) : pool_(std::move(pool)), ctx_(ctx) {
    multi_ = curl_multi_init();
    if (!multi_) Fatal("base/http: curl_multi_init failed");
    // When a connection goes back to the shared pool, curl closes the oldest ones beyond this
    // many. Go reads zero as no limit.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(max_idle > 0 ? max_idle : 100000));
    CURLM* multi = multi_;
    wakeup_ = ctx_.AddWakeup([multi] { curl_multi_wakeup(multi); });
  }

  ~Transfer() {
    wakeup_.Reset();
    ReleaseEasy();
    curl_multi_cleanup(multi_);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void SetDeadlines(std::optional<Clock::time_point> overall, std::chrono::milliseconds header_timeout) {
    overall_deadline_ = overall;
    header_timeout_ = header_timeout;
  }

  // Prepares and adds the easy handle for one request of the chain. Fails with the
  // url.Error-shaped text.
  Status StartHop(const ClientOptions& options, const ProxyConfig* proxy, const Url& url,
                  const std::string& method, const Header& headers, const std::string& body, bool close);

  // Drives the transfer until `until` holds or the transfer ended. The error is the bare
  // cause (the context's, a time-out); the transfer's own result is read with Cause().
  Status Pump(Until until);

  // Drives the transfer until the response headers of the current hop arrived; the error is
  // the bare cause.
  Status AwaitHeaders() {
    BASE_TRY(Pump(Until::kHeaders));
    if (headers_done_) return Status();
    return result_ == CURLE_OK ? Error("malformed HTTP response") : Cause();
  }

  // Reads and drops what a redirect's body holds, up to Go's limit, so its connection may
  // be reused. Errors do not matter here.
  void Slurp() {
    if (content_length_ > static_cast<int64_t>(kRedirectSlurp)) return;
    discard_ = true;
    (void)Pump(Until::kDone);
  }

  Result<size_t> Read(char* out, size_t size);

  // The url.Error-shaped text: `Get "http://…": cause`.
  Error UrlError(const Error& cause) const {
    return Error::Wrapping(fmt::format("{} {}: {}", op_, strconv::Quote(url_text_), cause.Text()), cause);
  }

  void SetOp(std::string op) { op_ = std::move(op); }

  // The failure of the ended transfer as Go would word it.
  Error Cause() const;

  bool HeadersDone() const { return headers_done_; }
  bool Done() const { return done_; }
  CURLcode CurlResult() const { return result_; }
  int StatusCode() const { return status_; }
  const Header& Headers() const { return headers_; }
  int64_t ContentLength() const { return content_length_; }

 private:
  static size_t OnHeader(char* data, size_t size, size_t n, void* userp);
  static size_t OnBody(char* data, size_t size, size_t n, void* userp);
  static curl_socket_t OnOpenSocket(void* clientp, curlsocktype purpose, struct curl_sockaddr* address);

  void ReleaseEasy() {
    if (easy_) {
      curl_multi_remove_handle(multi_, easy_);
      curl_easy_cleanup(easy_);
      easy_ = nullptr;
    }
    curl_slist_free_all(header_list_);
    header_list_ = nullptr;
    curl_slist_free_all(resolve_list_);
    resolve_list_ = nullptr;
  }

  void FinishHeaders();
  bool Satisfied(Until until) const {
    switch (until) {
      case Until::kHeaders: return headers_done_;
      case Until::kData: return buf_pos_ < buf_.size();
      case Until::kDone: return false;
    }
    return false;
  }
  void CollectDone() {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
  }

  // Declared first, destroyed last: the easy handle must be gone before the share it uses.
  std::shared_ptr<Pool> pool_;
  Context ctx_;
  CURLM* multi_ = nullptr;
  Wakeup wakeup_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_slist* resolve_list_ = nullptr;
  std::string body_;
  char errbuf_[CURL_ERROR_SIZE] = {0};

  std::optional<Clock::time_point> overall_deadline_;
  std::chrono::milliseconds header_timeout_{0};
  std::optional<Clock::time_point> header_deadline_;

  // The request of the current hop, for error texts.
  std::string op_ = "Get";
  std::string url_text_;
  std::string hostname_;
  int port_ = 0;
  std::string proxy_host_;  // non-empty when the hop goes through a proxy
  bool has_allowlist_ = false;
  std::vector<std::array<uint8_t, 16>> allowlist_;
  std::string refused_ip_;
  std::string last_addr_;  // host:port of the last connection attempt
  bool gzip_requested_ = false;

  // The response of the current hop.
  int status_ = 0;
  Header headers_;
  bool headers_done_ = false;
  int64_t content_length_ = -1;
  std::string buf_;
  size_t buf_pos_ = 0;
  bool paused_ = false;
  bool discard_ = false;
  size_t discarded_ = 0;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<Error> read_error_;
};

Status Transfer::StartHop(const ClientOptions& options, const ProxyConfig* proxy, const Url& url,
                          const std::string& method, const Header& headers, const std::string& body,
                          bool close) {
  ReleaseEasy();
  status_ = 0;
  headers_ = Header();
  headers_done_ = false;
  content_length_ = -1;
  buf_.clear();
  buf_pos_ = 0;
  paused_ = discard_ = done_ = false;
  discarded_ = 0;
  result_ = CURLE_OK;
  header_deadline_.reset();
  errbuf_[0] = 0;
  refused_ip_.clear();
  last_addr_.clear();
  proxy_host_.clear();
  allowlist_.clear();
  has_allowlist_ = false;
  url_text_ = url.Redacted();
  hostname_ = url.Hostname();
  port_ = url.Port();
  body_ = body;

  if (std::find(options.AllowedSchemes.begin(), options.AllowedSchemes.end(), url.Scheme()) ==
          options.AllowedSchemes.end() ||
      (url.Scheme() != "http" && url.Scheme() != "https")) {
    return UrlError(Error(fmt::format("unsupported protocol scheme {}", strconv::Quote(url.Scheme()))));
  }
  if (hostname_.empty()) return UrlError(Error("http: no Host in request URL"));

  easy_ = curl_easy_init();
  if (!easy_) return UrlError(Error("curl_easy_init failed"));
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_URL, url.String().c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(e, CURLOPT_SHARE, pool_->share());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.ConnectTimeout.count()));
  long idle_seconds = static_cast<long>((options.IdleConnTimeout.count() + 999) / 1000);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, std::max(idle_seconds, 1L));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);

  // Proxy: always set explicitly, so curl's own reading of the environment never applies.
  std::string proxy_url;
  if (proxy && !options.Resolve) {
    auto chosen = proxy->ProxyFor(url.Scheme(), url.Hostname(), url.Port());
    if (!chosen.Ok()) return UrlError(chosen.Err());
    proxy_url = *chosen;
  }
  curl_easy_setopt(e, CURLOPT_PROXY, proxy_url.c_str());
  if (!proxy_url.empty()) {
    auto parsed = Url::Parse(proxy_url);
    proxy_host_ = parsed.Ok() ? parsed->Hostname() : proxy_url;
  }

  // Pinned addresses: the caller's resolver vets them, curl looks nothing up for this host
  // and the socket callback refuses any other address.
  if (options.Resolve) {
    auto addrs = options.Resolve(ctx_, hostname_, port_);
    if (!addrs.Ok()) return UrlError(addrs.Err());
    if (addrs->empty()) return UrlError(Error(fmt::format("dial tcp: lookup {}: no such host", hostname_)));
    std::string entry = fmt::format("{}:{}:", hostname_, port_);
    for (size_t i = 0; i < addrs->size(); ++i) {
      const std::string& addr = (*addrs)[i];
      std::array<uint8_t, 16> ip;
      if (!ParseIP(addr, ip.data())) {
        return UrlError(Error(fmt::format("dial tcp: lookup {}: invalid address {}", hostname_, strconv::Quote(addr))));
      }
      allowlist_.push_back(ip);
      if (i > 0) entry += ",";
      entry += addr.find(':') != std::string::npos ? "[" + addr + "]" : addr;
    }
    has_allowlist_ = true;
    uint8_t literal[16];
    if (!ParseIP(hostname_, literal)) {
      resolve_list_ = curl_slist_append(nullptr, entry.c_str());
      curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_list_);
    }
  }

  // Method and body.
  bool sends_body = !body_.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "GET" && !sends_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (sends_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data());
    }
  }

  // Headers: the caller's, and none of curl's defaults that Go would not send.
  auto add = [this](const std::string& line) { header_list_ = curl_slist_append(header_list_, line.c_str()); };
  for (const auto& [name, value] : headers.Fields()) {
    if (EqualFold(name, "Host") || EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding")) {
      continue;
    }
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!headers.Has("Accept")) add("Accept:");
  if (!headers.Has("Expect")) add("Expect:");
  if (sends_body && !headers.Has("Content-Type")) add("Content-Type:");
  if (!headers.Has("User-Agent") && !options.UserAgent.empty()) add("User-Agent: " + options.UserAgent);
  if (close) {
    if (!headers.Has("Connection")) add("Connection: close");
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  // Go asks for gzip and decodes it only when the caller did not choose an encoding and is
  // not asking for a range of the raw bytes.
  gzip_requested_ = false;
  if (headers.Has("Accept-Encoding")) {
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  } else if (!headers.Has("Range") && method != "HEAD") {
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    gzip_requested_ = true;
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);

  CURLMcode mc = curl_multi_add_handle(multi_, e);
  if (mc != CURLM_OK) return UrlError(Error(curl_multi_strerror(mc)));
  return {};
}

size_t Transfer::OnHeader(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t len = size * n;
  if (t->headers_done_) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response: an interim 1xx one is replaced by the next.
    t->headers_ = Header();
    size_t sp = line.find(' ');
    t->status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return len;
  }
  if (line.empty()) {
    if (t->status_ >= 200) t->FinishHeaders();
    return len;
  }
  if ((line[0] == ' ' || line[0] == '\t') && !t->headers_.Fields().empty()) {
    // An obsolete folded continuation of the previous field.
    auto fields = t->headers_.Fields();
    t->headers_ = Header();
    fields.back().second += " " + std::string(trimHeaderSpace(line));
    for (auto& f : fields) t->headers_.Add(std::move(f.first), std::move(f.second));
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->headers_.Add(std::string(trimHeaderSpace(line.substr(0, colon))), std::string(trimHeaderSpace(line.substr(colon + 1))));
  return len;
}

void Transfer::FinishHeaders() {
  headers_done_ = true;
  if (gzip_requested_ && EqualFold(headers_.Get("Content-Encoding"), "gzip")) {
    // curl decodes the body: the stated length and encoding no longer describe it.
    headers_.Del("Content-Encoding");
    headers_.Del("Content-Length");
    content_length_ = -1;
    return;
  }
  std::string length = headers_.Get("Content-Length");
  auto parsed = strconv::ParseInt(length, 10, 64);
  content_length_ = parsed.Ok() && *parsed >= 0 ? *parsed : -1;
}

size_t Transfer::OnBody(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t len = size * n;
  if (!t->headers_done_) t->FinishHeaders();
  if (t->discard_) {
    t->discarded_ += len;
    return t->discarded_ > kRedirectSlurp ? 0 : len;
  }
  if (t->buf_.size() - t->buf_pos_ >= kPauseAt) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->buf_.append(data, len);
  return len;
}

curl_socket_t Transfer::OnOpenSocket(void* clientp, curlsocktype purpose, struct curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(clientp);
  std::string ip = os::SockaddrIP(&address->addr);
  if (purpose == CURLSOCKTYPE_IPCXN) t->last_addr_ = JoinHostPort(ip, os::SockaddrPort(&address->addr));
  if (purpose == CURLSOCKTYPE_IPCXN && t->has_allowlist_) {
    std::array<uint8_t, 16> parsed;
    bool allowed = ParseIP(ip, parsed.data()) &&
                   std::find(t->allowlist_.begin(), t->allowlist_.end(), parsed) != t->allowlist_.end();
    if (!allowed) {
      t->refused_ip_ = ip;
      return CURL_SOCKET_BAD;
    }
  }
  os::SocketHandle s = os::OpenSocketNoInherit(address->family, address->socktype, address->protocol);
  return s == os::kInvalidSocket ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(s);
}

Status Transfer::Pump(Until until) {
  for (;;) {
    if (Satisfied(until) || done_) return {};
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

    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) return Error(curl_multi_strerror(mc));
    CollectDone();
    // The header time-out runs from the moment the request has been written.
    if (header_timeout_.count() > 0 && !header_deadline_ && !headers_done_) {
      long sent = 0;
      if (curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0) {
        header_deadline_ = Clock::now() + header_timeout_;
      }
    }
    if (Satisfied(until) || done_) return {};

    Clock::time_point wake = Clock::now() + std::chrono::seconds(1);
    if (overall_deadline_) wake = std::min(wake, *overall_deadline_);
    if (header_deadline_ && !headers_done_) wake = std::min(wake, *header_deadline_);
    if (header_timeout_.count() > 0 && !header_deadline_) wake = std::min(wake, Clock::now() + std::chrono::milliseconds(10));
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<int64_t>(wait, 0)), nullptr);
  }
}

Result<size_t> Transfer::Read(char* out, size_t size) {
  if (read_error_) return *read_error_;
  if (size == 0) return size_t{0};
  if (buf_pos_ == buf_.size()) {
    buf_.clear();
    buf_pos_ = 0;
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    if (buf_pos_ == buf_.size() && !done_) {
      Status st = Pump(Until::kData);
      if (!st.Ok()) {
        read_error_ = st.Err();
        ReleaseEasy();  // ends the exchange; its connection is closed
        return *read_error_;
      }
    }
    if (buf_pos_ == buf_.size()) {
      if (result_ == CURLE_OK) return size_t{0};
      read_error_ = Cause();
      return *read_error_;
    }
  }
  size_t n = std::min(size, buf_.size() - buf_pos_);
  std::memcpy(out, buf_.data() + buf_pos_, n);
  buf_pos_ += n;
  return n;
}

Error Transfer::Cause() const {
  long os_errno = 0;
  char* ip = nullptr;
  long port = 0;
  if (easy_) {
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
    curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port);
  }
  // The address of the failed attempt: curl's, or the one our socket callback saw last.
  std::string addr = ip && *ip && port > 0 ? JoinHostPort(ip, static_cast<int>(port))
                     : !last_addr_.empty() ? last_addr_
                                           : JoinHostPort(hostname_, port_);
  std::string proxied = proxy_host_.empty() ? "" : "proxyconnect tcp: ";
  std::string curl_text = errbuf_[0] ? std::string(errbuf_) : curl_easy_strerror(result_);
  if (!curl_text.empty() && curl_text[0] >= 'A' && curl_text[0] <= 'Z' &&
      !(curl_text.size() > 1 && curl_text[1] >= 'A' && curl_text[1] <= 'Z')) {
    curl_text[0] = LowerASCII(curl_text[0]);
  }
  switch (result_) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error(fmt::format("dial tcp: lookup {}: no such host", hostname_));
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error(fmt::format("proxyconnect tcp: dial tcp: lookup {}: no such host", proxy_host_));
    case CURLE_COULDNT_CONNECT:
      if (!refused_ip_.empty()) {
        return Error(fmt::format("dial tcp {}: address not among the resolved ones",
                                 JoinHostPort(refused_ip_, port_)));
      }
      if (os_errno != 0) {
        return Error(fmt::format("{}dial tcp {}: connect: {}", proxied, addr,
                                 os::SocketErrorText(static_cast<int>(os_errno))));
      }
      return Error(fmt::format("{}dial tcp {}: {}", proxied, addr, curl_text));
    case CURLE_OPERATION_TIMEDOUT:
      return Error(fmt::format("{}dial tcp {}: i/o timeout", proxied, addr));
    case CURLE_GOT_NOTHING:
      return Error("EOF");
    case CURLE_PARTIAL_FILE:
      return Error("unexpected EOF");
    case CURLE_RECV_ERROR:
      if (os_errno != 0) return Error("read: " + os::SocketErrorText(static_cast<int>(os_errno)));
      return Error(curl_text);
    case CURLE_SEND_ERROR:
      if (os_errno != 0) return Error("write: " + os::SocketErrorText(static_cast<int>(os_errno)));
      return Error(curl_text);
    default:
      return Error(curl_text);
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
  // The library and the connection pool are set up by the first exchange: a program makes
  // its clients when it starts, and many runs never use some of them.
  if (options_.Proxy == ProxyMode::kFromEnvironment && !options_.Resolve) {
    proxy_ = std::make_unique<ProxyConfig>(ProxyConfig::FromEnvironment());
  }
}

Client::~Client() = default;

std::shared_ptr<Pool> Client::CurrentPool() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!pool_) pool_ = std::make_shared<Pool>(!options_.Resolve);
  return pool_;
}

void Client::CloseIdleConnections() {
  // The next exchange opens a fresh pool.
  std::shared_ptr<Pool> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = std::move(pool_);
    pool_ = nullptr;
  }
  // `old` closes its connections when the last exchange that uses it ends (here, if none).
}

Result<Response> Client::Do(const Context& ctx, const Request& request) {
  auto transfer = std::make_unique<Transfer>(CurrentPool(), ctx, options_.MaxIdleConns);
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
