// What the two HTTP back ends (libcurl, WinHTTP) share: Go's redirect rules and the small
// texts of its errors. Only the back ends include this header.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/http.h"
#include "base/strconv.h"

namespace base::http::detail {

// Go's url.Error operation: the method with only its first letter upper-case ("Get").
std::string Op(std::string_view method);

// host:port as Go writes a dial address ("[::1]:80" for IPv6).
std::string JoinHostPort(std::string_view host, int port);

// Whether `sub` is `parent` or one of its subdomains (Go's isDomainOrSubdomain).
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent);

enum class RedirectKind { kNone, kDropBody, kKeepBody };

// Go's redirectBehavior: 301, 302 and 303 turn the request into a GET without a body;
// 307 and 308 repeat it as it was.
RedirectKind KindOf(int status);

// Sends `request` and follows the redirects of its answer as Go's client does: at most ten
// requests, credentials and cookies only to the same host or its subdomains, a Referer
// unless the chain goes from https to http. Leaves `transfer` on the final answer and
// returns the address that answered.
//
// Each back end supplies Transfer (StartHop, AwaitHeaders, StatusCode, Headers, Slurp,
// UrlError) and Url (Parse, Resolve, Scheme, Hostname, ForReferer).
template <class Transfer, class Url>
Result<Url> FollowRedirects(Transfer& transfer, const ClientOptions& options, const ProxyConfig* proxy,
                            const Request& request) {
  std::string method = request.Method.empty() ? "GET" : request.Method;
  BASE_ASSIGN(Url url, Url::Parse(request.URL));
  Header headers = request.Headers;
  std::string body = request.Body;
  const bool explicit_referer = headers.Has("Referer");
  int requests = 0;

  for (;;) {
    BASE_TRY(transfer.StartHop(options, proxy, url, method, headers, body, request.Close));
    ++requests;
    Status st = transfer.AwaitHeaders();
    if (!st.Ok()) return transfer.UrlError(st.Err());

    RedirectKind kind = KindOf(transfer.StatusCode());
    std::string location = transfer.Headers().Get("Location");
    if (options.Redirects == RedirectMode::kNever || kind == RedirectKind::kNone || location.empty()) return url;

    auto next = url.Resolve(location);
    if (!next.Ok()) {
      return transfer.UrlError(Error(fmt::format("failed to parse Location header {}: {}", strconv::Quote(location),
                                                 next.Err().Text())));
    }
    transfer.Slurp();
    if (requests >= 10) {
      Error stopped("stopped after 10 redirects");
      return Error::Wrapping(fmt::format("{} {}: {}", Op(method), strconv::Quote(location), stopped.Text()), stopped);
    }

    if (kind == RedirectKind::kDropBody) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.clear();
    }
    // Credentials and cookies go on only to the same host or its subdomains; once dropped
    // they stay dropped for the rest of the chain.
    if (!IsDomainOrSubdomain(next->Hostname(), url.Hostname())) {
      for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) headers.Del(name);
    }
    if (!explicit_referer) {
      headers.Del("Referer");
      if (!(url.Scheme() == "https" && next->Scheme() == "http")) headers.Set("Referer", url.ForReferer());
    }
    url = std::move(*next);
  }
}

}  // namespace base::http::detail
