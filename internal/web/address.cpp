/*
 * Decides whether a page address may be read, in two stages. validatePageURL judges the URL as
 * written, and publicDial judges the addresses its host leads to, which LookupHost or a caller's
 * function supplies. Both turn text into the 16-byte IP form with ParseIP and ask publicIP, which
 * sends IPv4 and IPv6 to separate range checks; IPv6 forms that embed an IPv4 address come back to
 * the IPv4 check. Text that is not an IP literal passes the first stage as a name, so the second
 * is needed before connecting.
 */
#include "internal/web/address.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/os/net.h"
#include "base/strings.h"
#include "internal/web/text_util.h"

namespace murlo::web {

const base::Error ErrPrivateAddress =
    base::Error::Sentinel("local and private network pages cannot be read");

namespace {

const base::Error kNotPublicHTTP("only public HTTP and HTTPS pages can be read");

using V4 = std::array<uint8_t, 4>;

// Reads exactly four decimal fields and requires the text to end there, so "127.1" fails at the
// missing third field.
std::optional<V4> ParseIPv4(std::string_view s) {
  V4 out{};
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t digits = 0;
    int value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
      value = value * 10 + (s[digits] - '0');
      ++digits;
      // Checked after every digit, so value cannot grow past three digits: "256" stops here at its
      // last digit.
      if (digits > 3 || value > 255) return std::nullopt;
    }
    // A lone "0" is valid but "010" is not, since some parsers read a leading zero as octal and
    // would reach another host.
    if (digits == 0 || (digits > 1 && s[0] == '0')) return std::nullopt;
    out[static_cast<size_t>(field)] = static_cast<uint8_t>(value);
    s.remove_prefix(digits);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

// The -1 for other characters is what ends the scan of a group in ParseIPv6.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills the bytes from the left as if "::" had no width, remembers where it stood, and opens the
// gap at the end. i is the number of bytes written so far.
std::optional<IP> ParseIPv6(std::string_view s) {
  IP ip;
  int ellipsis = -1;  // position of "::" in bytes
  size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  while (i < 16) {
    // A group of one to four hex digits, or an embedded IPv4 address at the end.
    size_t n = 0;
    uint32_t value = 0;
    // Eight digits are the most that fit in value. Reading past four lets "12345" be seen whole
    // and refused below.
    while (n < s.size() && n < 8 && HexValue(s[n]) >= 0) {
      value = value * 16 + static_cast<uint32_t>(HexValue(s[n]));
      ++n;
    }
    if (n == 0) return std::nullopt;
    if (n < s.size() && s[n] == '.') {
      // Without "::" the IPv4 part must fill bytes 12 to 15 exactly; with it, four bytes must
      // still be free.
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return std::nullopt;
      // Parses again from the start of the group, because the digits were read above as
      // hexadecimal: "10" is 16 there but 10 here.
      auto v4 = ParseIPv4(s);
      if (!v4) return std::nullopt;
      for (size_t k = 0; k < 4; ++k) ip.bytes[i + k] = (*v4)[k];
      i += 4;
      s = {};
      break;
    }
    if (n > 4) return std::nullopt;
    ip.bytes[i] = static_cast<uint8_t>(value >> 8);
    ip.bytes[i + 1] = static_cast<uint8_t>(value);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    // A single colon at the end, as in "1:", is refused, which also makes s[0] valid after the
    // next removal. A zone such as "%eth0" fails here too.
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(i);
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Text left after 16 bytes means too many groups, as in "1:2:3:4:5:6:7:8:9".
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    size_t shift = 16 - i;
    for (size_t j = i; j-- > static_cast<size_t>(ellipsis);) ip.bytes[j + shift] = ip.bytes[j];
    for (size_t j = static_cast<size_t>(ellipsis); j < static_cast<size_t>(ellipsis) + shift; ++j) {
      ip.bytes[j] = 0;
    }
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

bool InV4(const V4& a, uint8_t b0, uint8_t b1, uint8_t b2, int prefix) {
  uint32_t addr = uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
  uint32_t net = uint32_t{b0} << 24 | uint32_t{b1} << 16 | uint32_t{b2} << 8;
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (addr & mask) == (net & mask);
}

// The table holds three bytes per network and InV4 takes the fourth as zero, so an entry's prefix
// can be at most 24.
bool PublicIPv4(const V4& a) {
  struct Range {
    uint8_t b0, b1, b2;
    int prefix;
  };
  static constexpr Range kRefused[] = {
      {0, 0, 0, 8},        // "this network", including the unspecified address
      {10, 0, 0, 8},       // private
      {100, 64, 0, 10},    // shared address space (carrier-grade NAT)
      {127, 0, 0, 8},      // loopback
      {169, 254, 0, 16},   // link-local
      {172, 16, 0, 12},    // private
      {192, 0, 0, 24},     // protocol assignments
      {192, 0, 2, 24},     // documentation
      {192, 88, 99, 24},   // deprecated 6to4 relay anycast
      {192, 168, 0, 16},   // private
      {198, 18, 0, 15},    // benchmarking
      {198, 51, 100, 24},  // documentation
      {203, 0, 113, 24},   // documentation
      {224, 0, 0, 4},      // multicast
      {240, 0, 0, 4},      // reserved, including the broadcast address
  };
  for (const Range& r : kRefused) {
    if (InV4(a, r.b0, r.b1, r.b2, r.prefix)) return false;
  }
  return true;
}

// Prefix bytes that are not given count as zero, so {} with 96 bits tests for twelve zero bytes. A
// partial last byte is masked: for 10 bits the second mask is 0xC0, so febf::1 matches fe80::/10.
bool HasPrefix6(const IP& ip, std::initializer_list<uint8_t> prefix_bytes, int bits) {
  size_t i = 0;
  for (int b = 0; b < bits; b += 8, ++i) {
    uint8_t want = i < prefix_bytes.size() ? prefix_bytes.begin()[i] : 0;
    int take = std::min(8, bits - b);
    auto mask = static_cast<uint8_t>(0xFF << (8 - take));
    if ((ip.bytes[i] & mask) != (want & mask)) return false;
  }
  return true;
}

V4 V4At(const IP& ip, size_t offset, uint8_t xor_mask = 0) {
  return V4{static_cast<uint8_t>(ip.bytes[offset] ^ xor_mask),
            static_cast<uint8_t>(ip.bytes[offset + 1] ^ xor_mask),
            static_cast<uint8_t>(ip.bytes[offset + 2] ^ xor_mask),
            static_cast<uint8_t>(ip.bytes[offset + 3] ^ xor_mask)};
}

bool PublicIPv6(const IP& ip) {
  if (HasPrefix6(ip, {}, 96)) return false;                   // ::, ::1 and IPv4-compatible
  if (HasPrefix6(ip, {0xff}, 8)) return false;                // multicast
  if (HasPrefix6(ip, {0xfe, 0x80}, 10)) return false;         // link-local
  if (HasPrefix6(ip, {0xfe, 0xc0}, 10)) return false;         // site-local
  if (HasPrefix6(ip, {0xfc}, 7)) return false;                // unique local
  if (HasPrefix6(ip, {0x20, 0x01, 0x0d, 0xb8}, 32)) return false;  // documentation
  if (HasPrefix6(ip, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48)) return false;  // local NAT64
  // IPv4-translated (::ffff:0:a.b.c.d, ::ffff:0:0:0/96), which a stateless translator delivers to the IPv4 host.
  if (HasPrefix6(ip, {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, 96)) return PublicIPv4(V4At(ip, 12));
  if (HasPrefix6(ip, {0x00, 0x64, 0xff, 0x9b}, 96)) return PublicIPv4(V4At(ip, 12));
  if (HasPrefix6(ip, {0x20, 0x02}, 16)) return PublicIPv4(V4At(ip, 2));
  if (HasPrefix6(ip, {0x20, 0x01, 0x00, 0x00}, 32)) {
    // Teredo: the server's address, and the client's, stored inverted.
    return PublicIPv4(V4At(ip, 4)) && PublicIPv4(V4At(ip, 12, 0xFF));
  }
  return true;
}

}  // namespace

std::optional<std::array<uint8_t, 4>> IP::To4() const {
  for (size_t i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return std::nullopt;
  }
  if (bytes[10] != 0xFF || bytes[11] != 0xFF) return std::nullopt;
  return V4{bytes[12], bytes[13], bytes[14], bytes[15]};
}

std::string IP::String() const {
  if (auto v4 = To4()) return fmt::format("{}.{}.{}.{}", (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
  // RFC 5952: the longest run (of two or more) of zero groups becomes "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (bytes[static_cast<size_t>(2 * i)] == 0 && bytes[static_cast<size_t>(2 * i + 1)] == 0) {
      int j = i;
      while (j < 8 && bytes[static_cast<size_t>(2 * j)] == 0 &&
             bytes[static_cast<size_t>(2 * j + 1)] == 0) {
        ++j;
      }
      // The strict comparison keeps the first of two equally long runs.
      if (j - i > best_len && j - i >= 2) {
        best = i;
        best_len = j - i;
      }
      i = j;
    } else {
      ++i;
    }
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // Skips the run except for its last group, which the loop's own ++i passes.
      i += best_len - 1;
      continue;
    }
    // No colon is added after "::", which already separates the groups.
    if (!out.empty() && out.back() != ':') out.push_back(':');
    out += fmt::format("{:x}", bytes[static_cast<size_t>(2 * i)] << 8 |
                                   bytes[static_cast<size_t>(2 * i + 1)]);
  }
  return out;
}

std::optional<IP> ParseIP(std::string_view s) {
  if (s.find(':') == std::string_view::npos) {
    auto v4 = ParseIPv4(s);
    if (!v4) return std::nullopt;
    IP ip;
    ip.bytes[10] = 0xFF;
    ip.bytes[11] = 0xFF;
    for (size_t k = 0; k < 4; ++k) ip.bytes[12 + k] = (*v4)[k];
    return ip;
  }
  return ParseIPv6(s);
}

// To4 must come first, as PublicIPv6 does not recognise the mapped form.
bool publicIP(const IP& ip) {
  if (auto v4 = ip.To4()) return PublicIPv4(*v4);
  return PublicIPv6(ip);
}

base::Status validatePageURL(const base::url::URL* u) {
  if (u == nullptr || (u->Scheme != "http" && u->Scheme != "https") || u->Hostname().empty() ||
      u->HasUser) {
    return kNotPublicHTTP;
  }
  std::string host = u->Hostname();
  // A name may end in the root dot, so "LOCALHOST." has to compare equal to "localhost".
  if (!host.empty() && host.back() == '.') host.pop_back();
  host = base::strings::ToLowerASCII(host);
  auto ends_with = [&](std::string_view suffix) {
    // The size test keeps the subtraction from wrapping around for a host shorter than the suffix.
    return host.size() >= suffix.size() &&
           std::string_view(host).substr(host.size() - suffix.size()) == suffix;
  };
  if (host == "localhost" || ends_with(".localhost") || ends_with(".local")) {
    return ErrPrivateAddress;
  }
  if (auto ip = ParseIP(host); ip && !publicIP(*ip)) return ErrPrivateAddress;
  return {};
}

base::Result<std::vector<std::string>> LookupHost(const base::Context& ctx, const std::string& host) {
  BASE_ASSIGN(std::vector<std::string> found, base::os::LookupIP(ctx, host));
  std::vector<std::string> out;
  for (const std::string& addr : found) {
    std::optional<IP> ip = ParseIP(addr);
    // Text that ParseIP cannot read is kept as it is; publicDial refuses it later.
    std::string text = ip ? ip->String() : addr;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

base::Result<std::vector<std::string>> publicDial(const base::Context& ctx, const std::string& host,
                                                  const LookupHostFunc& lookup,
                                                  const std::function<bool(const IP&)>& allow) {
  std::vector<std::string> addrs;
  if (auto literal = ParseIP(host)) {
    addrs.push_back(literal->String());
  } else {
    BASE_ASSIGN(addrs, lookup ? lookup(ctx, host) : LookupHost(ctx, host));
  }
  for (const std::string& addr : addrs) {
    auto ip = ParseIP(addr);
    // An address that cannot be parsed is refused like a private one. An empty `allow` means
    // publicIP.
    if (!ip || !(allow ? allow(*ip) : publicIP(*ip))) return ErrPrivateAddress;
  }
  // The loop accepts an empty list, so this case needs its own error.
  if (addrs.empty()) return base::Error("page address has no public IP");
  // These are the addresses that were judged; resolving the name again could give different ones.
  return addrs;
}

}  // namespace murlo::web
