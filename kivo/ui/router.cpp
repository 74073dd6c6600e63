/*
 * Turns link targets into cleaned absolute paths and records them in a window's history. Push
 * resolves its target first: parseRef cuts the reference up, mergePaths applies it to the current
 * path, and cleanPath removes dots and empty segments. The new entry then takes over the page
 * levels that shared finds in common, entries ahead of the current one go, and changed asks for a
 * redraw. Push works from entries[at], so code that moves at must keep it a valid index whenever
 * entries is not empty.
 */
#include "kivo/ui/router.h"

#include <optional>

#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

// A parsed URL reference (the parts navigation needs).
struct urlRef {
  std::string scheme, opaque, host, path, query, fragment;
  bool hasAuthority = false, hasQuery = false;
};

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes s; nothing for a malformed escape.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int a = unhex(s[i + 1]), b = unhex(s[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return out;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return false;
  return true;
}

std::optional<urlRef> parseRef(std::string_view s) {
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
  // refused as control characters.
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  urlRef u;
  // The fragment goes first, so a '?' after '#' stays part of the fragment and starts no query.
  if (size_t h = s.find('#'); h != std::string_view::npos) {
    u.fragment = std::string(s.substr(h + 1));
    s = s.substr(0, h);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    u.query = std::string(s.substr(q + 1));
    u.hasQuery = true;
    s = s.substr(0, q);
  }
  size_t colon = s.find(':'), slash = s.find('/');
  // A colon after a slash is plain path text: "a/b:c" has no scheme, "mailto:x" does.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view sc = s.substr(0, colon);
    if (!validScheme(sc)) return std::nullopt;  // a colon in the first path segment
    u.scheme = std::string(sc);
    s = s.substr(colon + 1);
    if (s.empty() || s[0] != '/') {
      u.opaque = std::string(s);
      return u;
    }
  }
  if (s.substr(0, 2) == "//") {
    s = s.substr(2);
    size_t end = s.find('/');
    u.host = std::string(s.substr(0, end));
    u.hasAuthority = true;
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  }
  // Decoding after the cuts keeps an escaped "%23" from ending the path here; host, query and
  // fragment stay undecoded.
  auto p = unescape(s);
  if (!p) return std::nullopt;
  u.path = *p;
  return u;
}

// Go's path.Clean of a path that starts with "/".
std::string cleanPath(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // A ".." at the root has nothing to remove and is ignored, so the result never climbs above
      // "/".
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string r;
  for (auto seg : out) {
    r += '/';
    r += seg;
  }
  return r.empty() ? "/" : r;
}

// The path of a reference resolved against a base path (RFC 3986 merge).
std::string mergePaths(const std::string& base, const std::string& ref) {
  if (ref.empty()) return base;
  if (ref[0] == '/') return ref;
  size_t i = base.rfind('/');
  return (i == std::string::npos ? std::string() : base.substr(0, i + 1)) + ref;
}

}  // namespace

bool isPath(std::string_view s) {
  auto u = parseRef(s);
  // hasAuthority is tested instead of host because "///x" has an authority with an empty host.
  return u && u->scheme.empty() && !u->hasAuthority && u->opaque.empty();
}

std::vector<std::string> pathParts(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::vector<std::string> out;
  if (p.empty()) return out;
  size_t i = 0;
  for (;;) {
    size_t j = p.find('/', i);
    out.emplace_back(p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

std::tuple<std::string, std::string, bool> Router::resolve(std::string_view to) const {
  auto ref = parseRef(to);
  if (!ref) return {"", "", false};
  urlRef baseURL;
  baseURL.path = "/";
  // An empty history, or at out of range, resolves against "/".
  if (!entries.empty() && at >= 0 && at < static_cast<int64_t>(entries.size())) {
    if (auto b = parseRef(entries[static_cast<size_t>(at)]->loc)) baseURL = *b;
  }
  std::string path, query;
  if (!ref->scheme.empty() || ref->hasAuthority) {
    path = ref->path;
    query = ref->query;
  } else if (!ref->opaque.empty()) {
    path = ref->opaque;
    query = ref->query;
  } else {
    // "#frag" keeps the current query, while a bare "?" sets hasQuery with an empty query and so
    // clears it.
    if (ref->path.empty() && !ref->hasQuery)
      query = baseURL.query;
    else
      query = ref->query;
    path = mergePaths(baseURL.path, ref->path);
  }
  std::string clean = cleanPath("/" + path);
  std::string loc = clean;
  if (!query.empty()) loc += "?" + query;
  return {loc, clean, true};
}

std::pair<std::vector<uint64_t>, std::vector<int64_t>> shared(const routeEntry& from, std::string_view path) {
  std::string fp = from.loc;
  if (auto u = parseRef(from.loc)) fp = u->path;
  // A move that changes only the query keeps all levels.
  if (fp == path) return {from.pages, from.layouts};
  auto a = pathParts(fp), b = pathParts(path);
  size_t i = 0;
  // Keeps levels up to the first whose bound segments differ. From "/docs/intro" to "/docs/setup"
  // with layouts {0, 1, 2}, k = 0 and 1 match, k = 2 does not, so i ends at 2.
  for (; i < from.pages.size() && i < from.layouts.size(); i++) {
    int64_t k = from.layouts[i];
    // The length checks must come before std::equal, which reads k parts from both.
    if (k < 0 || static_cast<int64_t>(a.size()) < k || static_cast<int64_t>(b.size()) < k) break;
    if (!std::equal(a.begin(), a.begin() + k, b.begin())) break;
  }
  return {std::vector<uint64_t>(from.pages.begin(), from.pages.begin() + static_cast<std::ptrdiff_t>(i)),
          std::vector<int64_t>(from.layouts.begin(), from.layouts.begin() + static_cast<std::ptrdiff_t>(i))};
}

void Router::changed() {
  if (rt == nullptr) return;
  if (rt->inFrame)
    rt->consumed = true;
  else if (rt->lay.requestFrame)
    rt->lay.requestFrame();
}

void Router::Push(std::string_view to) {
  if (entries.empty()) {
    auto root = std::make_shared<routeEntry>();
    root->loc = "/";
    entries.push_back(root);
    at = 0;
  }
  auto [loc, path, ok] = resolve(to);
  if (!ok) return;
  const routeEntry& cur = *entries[static_cast<size_t>(at)];
  if (loc == cur.loc) return;
  auto next = std::make_shared<routeEntry>();
  next->loc = loc;
  std::tie(next->pages, next->layouts) = shared(cur, path);
  entries.resize(static_cast<size_t>(at) + 1);
  entries.push_back(std::move(next));
  if (entries.size() > 100) {
    size_t drop = entries.size() - 100;
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(drop));
    // An entry's index falls by drop while base rises by it, so base plus index still names the
    // same entry.
    base += static_cast<int64_t>(drop);
  }
  at = static_cast<int64_t>(entries.size()) - 1;
  changed();
}

}  // namespace kivo::ui
