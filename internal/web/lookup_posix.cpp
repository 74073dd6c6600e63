// The system resolver. A stand-in until the OS layer offers a host lookup: the page reader
// must see every address a name resolves to before it connects to any of them.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include <fmt/format.h>

#include "internal/web/address.h"

namespace murlo::web {

base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, const std::string& host) {
  BASE_TRY(ctx.Check());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA) {
      return base::Error(fmt::format("lookup {}: no such host", host));
    }
    return base::Error(fmt::format("lookup {}: {}", host, gai_strerror(rc)));
  }
  std::vector<std::string> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    std::optional<IP> ip;
    IP v;
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&sin->sin_addr);
      v.bytes[10] = 0xFF;
      v.bytes[11] = 0xFF;
      std::copy(b, b + 4, v.bytes.begin() + 12);
      ip = v;
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&sin6->sin6_addr);
      std::copy(b, b + 16, v.bytes.begin());
      ip = v;
    }
    if (!ip) continue;
    std::string text = ip->String();
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  freeaddrinfo(list);
  BASE_TRY(ctx.Check());
  return out;
}

}  // namespace murlo::web
