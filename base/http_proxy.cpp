#include "base/http_proxy.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/strconv.h"
#include "base/strings.h"

namespace base::http {

namespace {

std::string_view trimProxySpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The first non-empty of the named environment variables.
std::string EnvAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

bool ParseIPv4(std::string_view s, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    size_t n = 0;
    int value = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
    // No empty field, no leading zero, at most 255.
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0') || value > 255) return false;
    out[i] = static_cast<uint8_t>(value);
    s.remove_prefix(n);
  }
  return s.empty();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseIPv6(std::string_view s, uint8_t out[16]) {
  std::memset(out, 0, 16);
  int ellipsis = -1;  // byte offset where "::" stood
  int i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  while (i < 16) {
    size_t n = 0;
    int value = 0;
    while (n < s.size() && n < 5 && HexDigit(s[n]) >= 0) value = value * 16 + HexDigit(s[n++]);
    if (n == 0 || n > 4) {
      // Possibly an embedded IPv4 address in the last 32 bits.
      return false;
    }
    if (n < s.size() && s[n] == '.') {
      if (ellipsis < 0 && i != 12) return false;
      if (i + 4 > 16) return false;
      if (!ParseIPv4(s, out + i)) return false;
      i += 4;
      s = {};
      break;
    }
    out[i] = static_cast<uint8_t>(value >> 8);
    out[i + 1] = static_cast<uint8_t>(value);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return false;
  if (i < 16) {
    if (ellipsis < 0) return false;
    int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) out[j + n] = out[j];
    for (int j = ellipsis + n - 1; j >= ellipsis; --j) out[j] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

bool IsLoopback(const uint8_t ip[16]) {
  static const uint8_t v4prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip, v4prefix, 12) == 0) return ip[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

bool PrefixMatch(const uint8_t a[16], const uint8_t b[16], int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// Go's net.SplitHostPort for the NO_PROXY entries: "host:port" or "[v6]:port".
bool SplitHostPort(std::string_view s, std::string_view* host, std::string_view* port) {
  if (!s.empty() && s[0] == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    *host = s.substr(1, close - 1);
    *port = s.substr(close + 2);
    return true;
  }
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || s.find(':') != colon) return false;
  *host = s.substr(0, colon);
  *port = s.substr(colon + 1);
  return true;
}

// Go's parseProxy: a value without a scheme is an http proxy.
Result<std::string> ParseProxyURL(const std::string& value) {
  std::string url = value.find("://") == std::string::npos ? "http://" + value : value;
  size_t host_start = url.find("://") + 3;
  size_t host_end = url.find_first_of("/?#", host_start);
  std::string_view authority = std::string_view(url).substr(host_start, host_end - host_start);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority[0] == ':') {
    return Error(fmt::format("invalid proxy address {}: missing host", strconv::Quote(value)));
  }
  return url;
}

}  // namespace

bool ParseIP(std::string_view text, uint8_t out[16]) {
  uint8_t v4[4];
  if (ParseIPv4(text, v4)) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, v4, 4);
    return true;
  }
  return text.find(':') != std::string_view::npos && ParseIPv6(text, out);
}

ProxyConfig ProxyConfig::FromEnvironment() {
  return ProxyConfig(EnvAny("HTTP_PROXY", "http_proxy"), EnvAny("HTTPS_PROXY", "https_proxy"),
                     EnvAny("NO_PROXY", "no_proxy"));
}

ProxyConfig::ProxyConfig(std::string http_proxy, std::string https_proxy, std::string no_proxy)
    : http_proxy_(std::move(http_proxy)), https_proxy_(std::move(https_proxy)) {
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    if (comma == std::string::npos) comma = no_proxy.size();
    std::string entry = strings::ToLowerASCII(trimProxySpace(std::string_view(no_proxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry == "*") {
      match_all_ = true;
      return;
    }
    if (!entry.empty()) AddNoProxyEntry(entry);
  }
}

void ProxyConfig::AddNoProxyEntry(const std::string& entry) {
  IPMatch ipm{};
  if (size_t slash = entry.find('/'); slash != std::string::npos) {
    // A CIDR range; anything else with a slash matches nothing.
    std::string_view len = std::string_view(entry).substr(slash + 1);
    std::string_view addr = std::string_view(entry).substr(0, slash);
    auto bits = strconv::Atoi(len);
    uint8_t v4[4];
    bool is_v4 = ParseIPv4(addr, v4);
    if (bits.Ok() && *bits >= 0 && *bits <= (is_v4 ? 32 : 128) && ParseIP(addr, ipm.ip)) {
      ipm.prefix_bits = is_v4 ? 96 + static_cast<int>(*bits) : static_cast<int>(*bits);
      ip_matches_.push_back(ipm);
    }
    return;
  }
  std::string_view host, port;
  if (!SplitHostPort(entry, &host, &port)) {
    host = entry;
    port = {};
  } else if (host.empty()) {
    return;  // no host part: a malformed entry
  }
  if (ParseIP(host, ipm.ip)) {
    ipm.prefix_bits = 128;
    ipm.port = std::string(port);
    ip_matches_.push_back(ipm);
    return;
  }
  // "example.com" matches itself and its subdomains; ".example.com" and "*.example.com"
  // only the subdomains.
  DomainMatch dm;
  std::string h(host);
  if (h.rfind("*.", 0) == 0) h.erase(0, 1);
  dm.match_host = h[0] != '.';
  dm.suffix = dm.match_host ? "." + h : h;
  dm.port = std::string(port);
  domain_matches_.push_back(std::move(dm));
}

bool ProxyConfig::UseProxy(std::string_view raw_host, int port_number) const {
  std::string host = strings::ToLowerASCII(raw_host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return false;
  uint8_t ip[16];
  bool is_ip = ParseIP(host, ip);
  if (is_ip && IsLoopback(ip)) return false;
  if (match_all_) return false;
  std::string port = std::to_string(port_number);
  if (is_ip) {
    for (const IPMatch& m : ip_matches_) {
      if (PrefixMatch(m.ip, ip, m.prefix_bits) && (m.port.empty() || m.port == port)) return false;
    }
  }
  for (const DomainMatch& m : domain_matches_) {
    bool suffix = host.size() >= m.suffix.size() &&
                  host.compare(host.size() - m.suffix.size(), m.suffix.size(), m.suffix) == 0;
    if (suffix || (m.match_host && host == std::string_view(m.suffix).substr(1))) {
      if (m.port.empty() || m.port == port) return false;
    }
  }
  return true;
}

Result<std::string> ProxyConfig::ProxyFor(std::string_view scheme, std::string_view host, int port) const {
  const std::string* proxy = nullptr;
  if (scheme == "https") {
    proxy = &https_proxy_;
  } else if (scheme == "http") {
    proxy = &http_proxy_;
  }
  if (!proxy || proxy->empty()) return std::string();
  if (!UseProxy(host, port)) return std::string();
  return ParseProxyURL(*proxy);
}

}  // namespace base::http
