/*
 * Works on the text of paths alone, never asking a file system. Clean splits through CleanElements
 * and rebuilds the string; Join and Dir finish in Clean, while Base and Ext scan the raw text from
 * its end and leave dot elements unresolved. The views CleanElements returns point into its
 * argument, which must outlive them.
 */
#include "base/path.h"

namespace base::path {

std::vector<std::string_view> CleanElements(std::string_view path, bool rooted, bool (*sep)(char)) {
  std::vector<std::string_view> parts;
  size_t dotdot_floor = 0;  // leading ".." elements of a relative path are kept
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && sep(path[i])) ++i;
    const size_t start = i;
    while (i < path.size() && !sep(path[i])) ++i;
    const std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // For relative "a/../../b" the first ".." pops a; the second finds nothing to pop, is kept
      // and raises the floor to 1, so no later ".." can cancel it.
      if (parts.size() > dotdot_floor) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        dotdot_floor = parts.size();
      }
      continue;
    }
    parts.push_back(elem);
  }
  return parts;
}

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::vector<std::string_view> parts = CleanElements(path, rooted, [](char c) { return c == '/'; });
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

namespace {

template <class It>
std::string JoinRange(It first, It last) {
  std::string joined;
  for (It it = first; it != last; ++it) {
    const std::string_view e = *it;
    if (e.empty()) continue;
    // Testing the output, not the position, keeps a skipped first element from adding a slash that
    // would root the path.
    if (!joined.empty()) joined.push_back('/');
    joined.append(e);
  }
  return joined.empty() ? std::string() : Clean(joined);
}

}  // namespace

std::string Join(std::initializer_list<std::string_view> elems) {
  return JoinRange(elems.begin(), elems.end());
}

std::string Join(const std::vector<std::string>& elems) {
  return JoinRange(elems.begin(), elems.end());
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The size test spares a lone "/", which would otherwise be cut to nothing.
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos && path.size() > 1) {
    path.remove_prefix(slash + 1);
  }
  return std::string(path);
}

std::string Dir(std::string_view path) {
  const size_t slash = path.rfind('/');
  // The slash stays in the cut so that "/x" gives "/" and not ".".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

}  // namespace base::path
