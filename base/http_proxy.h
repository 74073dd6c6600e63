// The choice of proxy for a request, with the rules of Go's ProxyFromEnvironment: HTTP_PROXY
// for http requests and HTTPS_PROXY for https requests (the upper-case name wins over the
// lower-case one), NO_PROXY listing hosts, domains, IP addresses, CIDR ranges and optional
// ports reached directly ("*" for all), and requests to "localhost" or a loopback address
// never proxied. The client reads the environment once, when it is made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::http {

class ProxyConfig {
 public:
  // From HTTP_PROXY/http_proxy, HTTPS_PROXY/https_proxy and NO_PROXY/no_proxy.
  static ProxyConfig FromEnvironment();
  // From given values, as the environment variables would hold them.
  ProxyConfig(std::string http_proxy, std::string https_proxy, std::string no_proxy);

  // The proxy address (a URL such as "http://proxy:3128") for a request to
  // scheme://host:port, or "" for a direct connection. `host` may be an IP literal, with or
  // without brackets. Fails with `invalid proxy address "…"` for a value that is no address.
  Result<std::string> ProxyFor(std::string_view scheme, std::string_view host, int port) const;

 private:
  struct IPMatch {
    uint8_t ip[16];
    int prefix_bits;   // 128 for a single address
    std::string port;  // "" for any port
  };
  struct DomainMatch {
    std::string suffix;  // begins with "."
    bool match_host;     // also the name without the leading dot
    std::string port;
  };

  void AddNoProxyEntry(const std::string& entry);
  bool UseProxy(std::string_view host, int port) const;

  std::string http_proxy_;
  std::string https_proxy_;
  bool match_all_ = false;
  std::vector<IPMatch> ip_matches_;
  std::vector<DomainMatch> domain_matches_;
};

// Parses an IPv4 or IPv6 literal (without brackets or zone) into 16 bytes, IPv4 as
// ::ffff:a.b.c.d, as Go's net.ParseIP does.
bool ParseIP(std::string_view text, uint8_t out[16]);

}  // namespace base::http
