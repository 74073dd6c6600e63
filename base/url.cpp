// Address parsing and writing. The escaping modes decide which bytes each part of an address
// may hold as they are; everything else is written as %XX with upper-case digits.
#include "base/url.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strconv.h"

namespace base::url {
namespace {

enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

bool ShouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

Error EscapeError(std::string_view s) {
  return Error(fmt::format("invalid URL escape {}", strconv::Quote(s)));
}

Result<std::string> Unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return EscapeError(s.substr(i, 3));
      }
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return EscapeError(s.substr(i, 3));
      }
      if (mode == Mode::kZone) {
        auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (s.substr(i, 3) != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          return EscapeError(s.substr(i, 3));
        }
      }
      i += 3;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Error(
          fmt::format("invalid character {} in host name", strconv::Quote(s.substr(i, 1))));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 3;
    } else if (s[i] == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    }
  }
  return out;
}

// Whether s is a spelling of an escaped part that the default escaping would not produce
// but that decodes to the same text (so it is kept as written).
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ContainsControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

Result<SchemeSplit> GetScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return SchemeSplit{{}, raw};
  }
  return SchemeSplit{{}, raw};
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Error(
          fmt::format("invalid port {} after host", strconv::Quote(colon_port)));
    }
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      BASE_ASSIGN(std::string h1, Unescape(host.substr(0, zone), Mode::kHost));
      BASE_ASSIGN(std::string h2, Unescape(host.substr(zone, close - zone), Mode::kZone));
      BASE_ASSIGN(std::string h3, Unescape(host.substr(close), Mode::kHost));
      return h1 + h2 + h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return Error(
          fmt::format("invalid port {} after host", strconv::Quote(colon_port)));
    }
  }
  return Unescape(host, Mode::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Status ParseAuthority(std::string_view authority, URL& u) {
  size_t at = authority.rfind('@');
  std::string_view host_part = at == std::string_view::npos ? authority : authority.substr(at + 1);
  BASE_ASSIGN(u.Host, ParseHost(host_part));
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error("net/url: invalid userinfo");
  u.HasUser = true;
  size_t colon = userinfo.find(':');
  BASE_ASSIGN(u.Username, Unescape(userinfo.substr(0, colon), Mode::kUserPassword));
  if (colon != std::string_view::npos) {
    u.HasPassword = true;
    BASE_ASSIGN(u.Password, Unescape(userinfo.substr(colon + 1), Mode::kUserPassword));
  }
  return {};
}

Result<URL> ParseWithoutFragment(std::string_view raw) {
  if (ContainsControlByte(raw)) return Error("net/url: invalid control character in URL");
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  BASE_ASSIGN(SchemeSplit split, GetScheme(raw));
  u.Scheme = std::string(split.scheme);
  for (char& c : u.Scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view rest = split.rest;
  if (!rest.empty() && rest.back() == '?' &&
      std::count(rest.begin(), rest.end(), '?') == 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.Scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    BASE_TRY(ParseAuthority(authority, u));
  } else if (!u.Scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.OmitHost = true;
  }
  BASE_TRY(u.SetPath(rest));
  return u;
}

// Merges a reference path into a base path and removes dot segments.
std::string ResolvePath(std::string_view base_path, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = std::string(base_path);
  } else if (ref[0] != '/') {
    size_t slash = base_path.rfind('/');
    full = std::string(slash == std::string_view::npos ? std::string_view()
                                                       : base_path.substr(0, slash + 1));
    full += ref;
  } else {
    full = std::string(ref);
  }
  if (full.empty()) return "";

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst.push_back('/');
      dst += elem;
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst.push_back('/');
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

Status URL::SetPath(std::string_view escaped) {
  BASE_ASSIGN(std::string path, Unescape(escaped, Mode::kPath));
  Path = std::move(path);
  if (Escape(Path, Mode::kPath) == escaped) {
    RawPath.clear();
  } else {
    RawPath = std::string(escaped);
  }
  return {};
}

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && ValidEncoded(RawPath, Mode::kPath)) {
    auto p = Unescape(RawPath, Mode::kPath);
    if (p.Ok() && *p == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return Escape(Path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && ValidEncoded(RawFragment, Mode::kFragment)) {
    auto f = Unescape(RawFragment, Mode::kFragment);
    if (f.Ok() && *f == Fragment) return RawFragment;
  }
  return Escape(Fragment, Mode::kFragment);
}

std::string URL::Hostname() const {
  std::string_view host = Host;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

std::string URL::Port() const {
  std::string_view host = Host;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    return std::string(host.substr(colon + 1));
  }
  return "";
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out.push_back(':');
  }
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || HasUser) {
      if (!(OmitHost && Host.empty() && !HasUser)) {
        if (!Host.empty() || !Path.empty() || HasUser) out += "//";
        if (HasUser) {
          out += Escape(Username, Mode::kUserPassword);
          if (HasPassword) {
            out.push_back(':');
            out += Escape(Password, Mode::kUserPassword);
          }
          out.push_back('@');
        }
        if (!Host.empty()) out += Escape(Host, Mode::kHost);
      }
    }
    std::string path = EscapedPath();
    if (!path.empty() && path[0] != '/' && !Host.empty()) out.push_back('/');
    if (out.empty()) {
      std::string_view segment = std::string_view(path).substr(0, path.find('/'));
      if (segment.find(':') != std::string_view::npos) out += "./";
    }
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    out.push_back('?');
    out += RawQuery;
  }
  if (!Fragment.empty()) {
    out.push_back('#');
    out += EscapedFragment();
  }
  return out;
}

namespace {

// An opaque address has no user, host or path.
URL WithoutHierarchy(URL url) {
  url.HasUser = false;
  url.HasPassword = false;
  url.Username.clear();
  url.Password.clear();
  url.Host.clear();
  url.Path.clear();
  return url;
}

}  // namespace

URL URL::ResolveReference(const URL& ref) const {
  URL url = ref;
  if (ref.Scheme.empty()) url.Scheme = Scheme;
  if (!ref.Scheme.empty() || !ref.Host.empty() || ref.HasUser) {
    (void)url.SetPath(ResolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.Opaque.empty()) {
    return WithoutHierarchy(std::move(url));
  }
  if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
    url.RawQuery = RawQuery;
    if (ref.Fragment.empty()) {
      url.Fragment = Fragment;
      url.RawFragment = RawFragment;
    }
  }
  if (ref.Path.empty() && !Opaque.empty()) {
    url.Opaque = Opaque;
    return WithoutHierarchy(std::move(url));
  }
  url.Host = Host;
  url.HasUser = HasUser;
  url.Username = Username;
  url.HasPassword = HasPassword;
  url.Password = Password;
  (void)url.SetPath(ResolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

Result<URL> Parse(std::string_view raw) {
  size_t hash = raw.find('#');
  std::string_view without = raw.substr(0, hash);
  auto parsed = ParseWithoutFragment(without);
  if (!parsed.Ok()) {
    return Wrap(fmt::format("parse {}", strconv::Quote(without)), parsed.Err());
  }
  URL u = std::move(parsed).Value();
  if (hash == std::string_view::npos) return u;
  std::string_view frag = raw.substr(hash + 1);
  auto fragment = Unescape(frag, Mode::kFragment);
  if (!fragment.Ok()) {
    return Wrap(fmt::format("parse {}", strconv::Quote(raw)), fragment.Err());
  }
  u.Fragment = std::move(fragment).Value();
  if (Escape(u.Fragment, Mode::kFragment) != frag) u.RawFragment = std::string(frag);
  return u;
}

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }

Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(key);
    out.push_back('=');
    out += QueryEscape(value);
  }
  return out;
}

}  // namespace base::url
