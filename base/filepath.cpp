#include "base/filepath.h"

#include "base/os/platform.h"

namespace base::filepath {

const char kSeparator = os::kWindows ? '\\' : '/';

bool IsSeparator(char c) { return c == '/' || (os::kWindows && c == '\\'); }

namespace {

// Length of a leading volume name ("C:" or a UNC "\\host\share") on Windows.
size_t VolumeLen(std::string_view p) {
  if (!os::kWindows) return 0;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  if (p.size() >= 5 && IsSeparator(p[0]) && IsSeparator(p[1]) && !IsSeparator(p[2])) {
    size_t i = 3;
    while (i < p.size() && !IsSeparator(p[i])) ++i;
    if (i + 1 < p.size()) {
      ++i;
      while (i < p.size() && !IsSeparator(p[i])) ++i;
      return i;
    }
  }
  return 0;
}

}  // namespace

bool IsAbs(std::string_view path) {
  if (!os::kWindows) return !path.empty() && path[0] == '/';
  size_t v = VolumeLen(path);
  if (v == 0) return false;
  if (v > 2) return true;  // UNC
  return path.size() > 2 && IsSeparator(path[2]);
}

std::string Clean(std::string_view path) {
  std::string_view original = path;
  size_t vol = VolumeLen(path);
  std::string volume(path.substr(0, vol));
  path.remove_prefix(vol);
  if (path.empty()) {
    if (vol > 1 && original.size() > 1 && original[1] != ':') return std::string(original);
    return volume + ".";
  }
  bool rooted = IsSeparator(path[0]);
  std::vector<std::string_view> parts;
  size_t dotdot_floor = 0;  // leading ".." elements of a relative path are kept
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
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
  std::string out = volume;
  if (rooted) out.push_back(kSeparator);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back(kSeparator);
    out.append(parts[k]);
  }
  if (out.size() == volume.size()) out.push_back('.');
  return out;
}

namespace {

template <class It>
std::string JoinRange(It first, It last) {
  std::string joined;
  bool any = false;
  for (It it = first; it != last; ++it) {
    std::string_view e = *it;
    if (e.empty()) continue;
    if (any) joined.push_back(kSeparator);
    joined.append(e);
    any = true;
  }
  return any ? Clean(joined) : std::string();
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
  while (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeLen(path));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  size_t vol = VolumeLen(path);
  size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1])) --i;
  std::string dir = Clean(path.substr(vol, i - vol));
  if (dir == "." && vol > 2) return std::string(path.substr(0, vol));
  return std::string(path.substr(0, vol)) + dir;
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && !IsSeparator(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  auto fail = [&] {
    return Error("Rel: can't make " + std::string(targpath) + " relative to " +
                 std::string(basepath));
  };
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  bool base_slashed = !base.empty() && IsSeparator(base[0]);
  bool targ_slashed = !targ.empty() && IsSeparator(targ[0]);
  if (base_slashed != targ_slashed) return fail();
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && !IsSeparator(base[bi])) ++bi;
    while (ti < tl && !IsSeparator(targ[ti])) ++ti;
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (base.compare(b0, bi - b0, "..") == 0) return fail();
  if (b0 != bl) {
    size_t seps = 0;
    for (size_t k = b0; k < bl; ++k) seps += IsSeparator(base[k]) ? 1 : 0;
    std::string out = "..";
    for (size_t k = 0; k < seps; ++k) {
      out.push_back(kSeparator);
      out += "..";
    }
    if (t0 != tl) {
      out.push_back(kSeparator);
      out.append(targ, t0, std::string::npos);
    }
    return out;
  }
  return targ.substr(t0);
}

bool IsWithin(std::string_view base, std::string_view path) {
  auto rel = Rel(base, path);
  if (!rel.Ok()) return false;
  const std::string& r = *rel;
  if (r == "..") return false;
  return !(r.size() >= 3 && r[0] == '.' && r[1] == '.' && IsSeparator(r[2]));
}

}  // namespace base::filepath
