// Which web addresses the page reader may touch: only public hosts on the internet, never the
// user's own machine or local network. The checks run on the address as written (before any
// request), on every redirect target, and on every address a host name resolves to (before
// any connection), so that a public name pointing at a private address is refused too.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"

namespace murlo::web {

// "local and private network pages cannot be read"
extern const base::Error ErrPrivateAddress;

// An IP address in its 16-byte form; IPv4 addresses are held IPv4-mapped (::ffff:a.b.c.d).
struct IP {
  std::array<uint8_t, 16> bytes{};

  // The IPv4 address of an IPv4-mapped address.
  std::optional<std::array<uint8_t, 4>> To4() const;
  std::string String() const;
  bool operator==(const IP&) const = default;
};

// Parses "192.0.2.1" (no leading zeros), "2001:db8::1" or "::ffff:192.0.2.1"; zones and
// other spellings are not IP literals.
std::optional<IP> ParseIP(std::string_view s);

// Whether ip is an address on the public internet. Besides the loopback, private, link-local,
// multicast, unspecified, broadcast and documentation ranges it refuses 0.0.0.0/8,
// 192.88.99.0/24, IPv4-compatible ::/96, site-local fec0::/10, the local-use NAT64 prefix
// 64:ff9b:1::/48, and the IPv4-translated (::ffff:0:0:0/96), NAT64 (64:ff9b::/96), 6to4
// (2002::/16) and Teredo (2001::/32) addresses whose embedded IPv4 address is not public:
// those reach an IPv4 host through a translator, so they are judged by the host they reach.
// IPv4-mapped addresses (::ffff:0:0/96) are IPv4 addresses and judged as such.
bool publicIP(const IP& ip);

// Nil when the page at `u` may be read: http or https with a host and no user information,
// not a local name ("localhost", "*.localhost", "*.local"), and not a non-public IP literal.
// Names are judged by their addresses when connecting.
base::Status validatePageURL(const base::url::URL* u);

// Looks up the IP addresses (as text) of a host name, both families, in the resolver's order.
using LookupHostFunc =
    std::function<base::Result<std::vector<std::string>>(const base::Context&, const std::string&)>;

// The system resolver, with each address once and written as IP::String writes it (an
// IPv4-mapped address as a dotted quad).
base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, const std::string& host);

// The addresses a connection to `host` may use: all of them must pass `allow` (one refused
// address refuses the host, so that a name cannot mix a public decoy with a private target),
// and there must be at least one ("page address has no public IP"). A lookup error is
// returned unchanged.
base::Result<std::vector<std::string>> publicDial(const base::Context& ctx, const std::string& host,
                                                  const LookupHostFunc& lookup,
                                                  const std::function<bool(const IP&)>& allow);

}  // namespace murlo::web
