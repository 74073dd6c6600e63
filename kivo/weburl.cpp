/*
 * Splits a URL into scheme, host and path by cutting pieces off the front of one shrinking view.
 * Percent escapes are decoded after the cuts, so an escaped delimiter such as %2F or %3F cannot
 * split the text. A failure at any stage gives nullopt instead of a partial result. The parsed
 * host keeps its port and brackets until hostname() strips them.
 */
#include "kivo/weburl.h"

#include "base/strings.h"

namespace kivo {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two characters must follow the percent sign: "%4" fails here, while "%41" gives 4 * 16 + 1 =
    // 65, the letter A.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = unhex(s[i + 1]), lo = unhex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

std::string parsedURL::hostname() const {
  std::string_view h = host;
  // Brackets come first because an IPv6 address has colons of its own: "[::1]:80" gives "::1",
  // "localhost:8080" gives "localhost".
  if (h.starts_with("[")) {
    size_t end = h.find(']');
    return std::string(end == std::string_view::npos ? h.substr(1) : h.substr(1, end - 1));
  }
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos) h = h.substr(0, colon);
  return std::string(h);
}

std::optional<parsedURL> parseURL(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  parsedURL u;
  std::string_view rest = raw;
  // The scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":".
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if ((isDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing protocol scheme
      u.scheme = base::strings::ToLowerASCII(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    // Any other character ends the search without a scheme, so the colon in "a/b:c" stays part of
    // the path.
    break;
  }
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  // For "mailto:x" the caller gets the scheme and the opaque flag; host and path stay empty.
  if (!u.scheme.empty() && !rest.starts_with("/")) {
    u.opaque = true;
    return u;
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // User information is dropped up to the last "@", so "//a@b@c/" has the host "c".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    std::optional<std::string> host = unescape(authority);
    if (!host) return std::nullopt;
    u.host = *host;
  }
  std::optional<std::string> path = unescape(rest);
  if (!path) return std::nullopt;
  u.path = *path;
  return u;
}

}  // namespace kivo
