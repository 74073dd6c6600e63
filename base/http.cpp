// What the HTTP client's callers share whatever carries the exchange, and the parts of the
// client that are the same on every system.
#include "base/http.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/http_redirect.h"

namespace base::http {

// The views refer to string literals, so they stay valid for the whole run. Unassigned codes such
// as 306 fall through to "".
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}


// Pump returns this as the bare cause when the header deadline passes before the headers are
// complete.
const Error ResponseHeaderTimeout = Error::Sentinel("net/http: timeout awaiting response headers");

namespace {

// Independent of the locale: bytes outside A to Z, including those above 0x7F, come back
// unchanged.
char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length check also keeps b[i] in range, as the loop runs over a's size.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

}  // namespace

// A field with an empty value also gives "", so only Has can tell it from a missing one.
std::string Header::Get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (EqualFold(f.first, name)) return f.second;
  }
  return "";
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const Field& f : fields_) {
    if (EqualFold(f.first, name)) out.push_back(f.second);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
}

// Del comes first because it still needs the name that Add then moves away. The new field goes to
// the end, not to the old position: A:1, B:2, A:3 after setting A to 9 is B:2, A:9. Both arguments
// are copies, so a value taken from this header survives the removal.
void Header::Set(std::string name, std::string value) {
  Del(name);
  Add(std::move(name), std::move(value));
}

void Header::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

// `name` must not point into a stored field, since erasing moves fields while later ones are still
// being compared.
void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

// ---------------------------------------------------------------------------------------------
// What the back ends share

namespace detail {

// Capitalises the first letter and lowers the rest, so "DELETE" becomes "Delete"; an empty method
// counts as GET.
std::string Op(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(method);
  for (size_t i = 0; i < op.size(); ++i) {
    char c = op[i];
    if (i == 0 && c >= 'a' && c <= 'z') op[i] = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') op[i] = static_cast<char>(c - 'A' + 'a');
  }
  return op;
}

// A colon in the host marks an IPv6 literal, which needs brackets to set its own colons apart from
// the port's: "::1" and 80 give "[::1]:80". The host must come without brackets, or they would be
// doubled.
std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// The comparison is exact, so both names must already be in the same case.
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  // A colon or percent sign means an IPv6 literal, perhaps with a zone, whose ending could look
  // like a domain without being one.
  if (sub.find_first_of(":%") != std::string_view::npos) return false;
  // The size test comes first so that the offsets cannot wrap around. For parent example.com,
  // a.example.com has its dot just before the suffix and matches, while badexample.com has a "d"
  // there and does not.
  return sub.size() > parent.size() + 1 && sub.substr(sub.size() - parent.size()) == parent &&
         sub[sub.size() - parent.size() - 1] == '.';
}

// Not every 3xx code redirects: 300, 304 and 305 give kNone.
RedirectKind KindOf(int status) {
  switch (status) {
    case 301:
    case 302:
    case 303:
      return RedirectKind::kDropBody;
    case 307:
    case 308:
      return RedirectKind::kKeepBody;
    default:
      return RedirectKind::kNone;
  }
}

}  // namespace detail

// A result of exactly `limit` bytes does not tell whether the body ended there or more remains. A
// limit of zero returns "" without reading.
Result<std::string> Response::ReadAtMost(size_t limit) {
  std::string out;
  char chunk[65536];
  while (out.size() < limit) {
    // Asking for no more than what is left keeps the result within the limit: for 100000, a full
    // first chunk of 65536 leaves 34464 to ask for. Short reads only mean another round; zero is
    // the end.
    BASE_ASSIGN(size_t n, Read(chunk, std::min(sizeof chunk, limit - out.size())));
    if (n == 0) break;
    out.append(chunk, n);
  }
  return out;
}

Result<Response> Client::Get(const Context& ctx, std::string url) {
  Request request;
  request.URL = std::move(url);
  return Do(ctx, request);
}

// The Content-Type is set even when it is empty, and it replaces nothing because the request
// starts without headers.
Result<Response> Client::Post(const Context& ctx, std::string url, std::string content_type, std::string body) {
  Request request;
  request.Method = "POST";
  request.URL = std::move(url);
  request.Headers.Set("Content-Type", std::move(content_type));
  request.Body = std::move(body);
  return Do(ctx, request);
}

}  // namespace base::http
