/*
 * Handles paths purely as text, with one template holding the rules of both kinds of system. The
 * public functions use the variant chosen by os::kWindows, while the windows namespace is bound to
 * Rules<true> whatever the platform. VolumeLen splits off a drive, share or device prefix, so that
 * the rest can be treated as plain elements. The operations build on each other: Join ends in
 * Clean, Rel cleans both arguments before comparing them, and IsWithin reads its answer off the
 * text that Rel returns.
 */
#include "base/filepath.h"

#include "base/os/platform.h"
#include "base/path.h"
#include "base/strings.h"

namespace base::filepath {

const char kSeparator = os::kWindows ? '\\' : '/';

bool IsSeparator(char c) { return c == '/' || (os::kWindows && c == '\\'); }

namespace {

// The rules of one system: W is true for Windows.
template <bool W>
struct Rules {
  static constexpr char kSep = W ? '\\' : '/';

  static bool Sep(char c) { return c == '/' || (W && c == '\\'); }

  static bool Same(std::string_view a, std::string_view b) {
    return W ? strings::EqualFoldASCII(a, b) : a == b;
  }

  static std::string FromSlash(std::string_view p) {
    std::string out(p);
    if (W) {
      for (char& c : out) {
        if (c == '/') c = '\\';
      }
    }
    return out;
  }

  // The volume of a UNC name whose host starts at `from`: up to the separator after the share.
  static size_t UNCLen(std::string_view p, size_t from) {
    int seps = 0;
    for (size_t i = from; i < p.size(); ++i) {
      // The first separator ends the host and the second ends the share: "\\host\share\x" has its
      // volume end at index 12, before the last separator.
      if (Sep(p[i]) && ++seps == 2) return i;
    }
    // With fewer than two separators the whole path is the volume, as for "\\host\share".
    return p.size();
  }

  // A device path's volume: the prefix and the element after it ("\\?\C:", "\\.\COM1").
  static size_t DeviceLen(std::string_view p) {
    if (p.size() <= 4) return p.size();
    size_t i = 4;
    while (i < p.size() && !Sep(p[i])) ++i;
    return i;
  }

  static bool HasPrefixFold(std::string_view p, std::string_view prefix) {
    if (p.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      // A backslash in the prefix stands for either separator, so "//?/" matches as well as
      // "\\?\".
      if (prefix[i] == '\\' ? !Sep(p[i]) : !Same(p.substr(i, 1), prefix.substr(i, 1))) return false;
    }
    return true;
  }

  static bool IsDevice(std::string_view p) {
    return HasPrefixFold(p, "\\\\.\\") || HasPrefixFold(p, "\\\\?\\") || HasPrefixFold(p, "\\??\\") ||
           (p.size() == 3 && (HasPrefixFold(p, "\\\\.") || HasPrefixFold(p, "\\\\?")));
  }

  static size_t VolumeLen(std::string_view p) {
    if (!W) return 0;
    if (p.size() >= 2 && p[1] == ':' && !Sep(p[0])) return 2;
    // This has to come before the IsDevice test, which also matches these prefixes and would end
    // the volume right after "UNC", leaving host and share as ordinary elements. The prefix is 8
    // characters long, so the host starts at 8.
    if (HasPrefixFold(p, "\\\\.\\UNC\\") || HasPrefixFold(p, "\\\\?\\UNC\\")) return UNCLen(p, 8);
    if (IsDevice(p)) return DeviceLen(p);
    // "\\host\share"; three separators are only a rooted path.
    if (p.size() >= 3 && Sep(p[0]) && Sep(p[1]) && !Sep(p[2])) return UNCLen(p, 2);
    return 0;
  }

  static bool IsAbs(std::string_view p) {
    if (!W) return !p.empty() && p[0] == '/';
    size_t v = VolumeLen(p);
    // A path with a root but no volume, such as "\a", is not absolute on Windows because it
    // depends on the current drive.
    if (v == 0) return false;
    if (Sep(p[0]) && Sep(p[1])) return true;  // a share or a device
    // "C:\a" is absolute, while "C:a" is relative to the drive's working folder.
    return p.size() > v && Sep(p[v]);
  }

  static std::string Clean(std::string_view path) {
    std::string_view original = path;
    size_t vol = VolumeLen(path);
    std::string volume = FromSlash(path.substr(0, vol));
    path.remove_prefix(vol);
    if (path.empty()) {
      if (vol > 2 && original[1] != ':') return volume;  // a share or device alone
      // What is left here is no volume or a drive, so "" gives "." and "C:" gives "C:.".
      return volume + ".";
    }
    // Tested after the volume is removed, so "C:\a" is rooted and "C:a" is not.
    bool rooted = Sep(path[0]);
    const std::vector<std::string_view> parts = path::CleanElements(path, rooted, &Sep);
    std::string out = volume;
    if (rooted) out.push_back(kSep);
    for (size_t k = 0; k < parts.size(); ++k) {
      if (k) out.push_back(kSep);
      out.append(parts[k]);
    }
    // Neither a root nor an element was added, so the path is the current folder: "a/.." gives
    // ".".
    if (out.size() == volume.size()) out.push_back('.');
    if (W && vol == 0) {
      // Cleaning must not turn a relative path into one with a volume: "a\..\c:" is ".\c:",
      // and "\a\..\??\c:\x" is "\.\??\c:\x".
      size_t first = 0;
      while (first < out.size() && !Sep(out[first])) ++first;
      if (std::string_view(out).substr(0, first).find(':') != std::string_view::npos) {
        out.insert(0, std::string(".") + kSep);
      } else if (HasPrefixFold(out, "\\??")) {
        out.insert(0, std::string(1, kSep) + ".");
      }
    }
    return out;
  }

  template <class It>
  static std::string Join(It first, It last) {
    std::string joined;
    for (It it = first; it != last; ++it) {
      std::string_view e = *it;
      if (e.empty()) continue;
      if (!joined.empty()) {
        if (W && Sep(joined.back())) {
          // No share out of a rooted path: "\" and "\host" stay "\host".
          while (!e.empty() && Sep(e.front())) e.remove_prefix(1);
        } else if (W && joined.back() == ':') {
          // "C:" and "a" stay relative to the drive's working folder: "C:a".
        } else {
          // An element may bring its own separator: "a" and "/b" make "a//b" here, and the final
          // Clean reduces the pair to one.
          joined.push_back(kSep);
        }
      }
      joined.append(e);
    }
    return joined.empty() ? std::string() : Clean(joined);
  }

  static Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
    auto fail = [&] {
      return Error("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
    };
    std::string base = Clean(basepath);
    std::string targ = Clean(targpath);
    if (Same(targ, base)) return std::string(".");
    size_t bv = VolumeLen(base), tv = VolumeLen(targ);
    std::string base_vol = base.substr(0, bv), targ_vol = targ.substr(0, tv);
    base.erase(0, bv);
    targ.erase(0, tv);
    // A base of "." has no elements to climb out of. Kept as it is, it would count as one and turn
    // the answer for "a" into "../a".
    if (base == ".") base.clear();
    // A share alone is its own root.
    if (base.empty() && bv > 2) base = std::string(1, kSep);
    if (targ.empty() && tv > 2) targ = std::string(1, kSep);
    bool base_slashed = !base.empty() && Sep(base[0]);
    bool targ_slashed = !targ.empty() && Sep(targ[0]);
    // Without a common starting point no relative path exists: one side is rooted and the other is
    // not, or the volumes differ.
    if (base_slashed != targ_slashed || !Same(base_vol, targ_vol)) return fail();
    size_t bl = base.size(), tl = targ.size();
    size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    while (true) {
      while (bi < bl && !Sep(base[bi])) ++bi;
      while (ti < tl && !Sep(targ[ti])) ++ti;
      if (!Same(std::string_view(targ).substr(t0, ti - t0), std::string_view(base).substr(b0, bi - b0))) break;
      if (bi < bl) ++bi;
      if (ti < tl) ++ti;
      // b0 and t0 mark the start of the elements not yet matched. For "/a/b" and "/a/c/d" both end
      // up at 3, where "b" and "c" differ.
      b0 = bi;
      t0 = ti;
    }
    // Climbing out of a ".." in the base would need the name of the folder it left, which the text
    // does not hold.
    if (base.compare(b0, bi - b0, "..") == 0) return fail();
    // Each element left in the base costs one "..": the first is written outright, the others are
    // counted by their separators. With "b" left in the base and "c/d" in the target, the result
    // is "../c/d".
    if (b0 != bl) {
      size_t seps = 0;
      for (size_t k = b0; k < bl; ++k) seps += Sep(base[k]) ? 1 : 0;
      std::string out = "..";
      for (size_t k = 0; k < seps; ++k) {
        out.push_back(kSep);
        out += "..";
      }
      if (t0 != tl) {
        out.push_back(kSep);
        out.append(targ, t0, std::string::npos);
      }
      return out;
    }
    // The base is used up, so the rest of the target is the answer: "/a" and "/a/b" give "b".
    return targ.substr(t0);
  }

  // Whether Windows reads `p` otherwise than Clean does: a device path is taken as written
  // ("\\?\") or with ".." able to leave its volume ("\\.\"), and trailing dots and spaces are
  // trimmed from elements, so "..." or ".. " may end up as "." or "..".
  static bool ReadOtherwise(std::string_view p) {
    if (!W) return false;
    // Taken before the volume is removed, since the prefix that marks a device path goes with it.
    bool device = IsDevice(p);
    p.remove_prefix(VolumeLen(p));
    size_t i = 0;
    while (i < p.size()) {
      size_t start = i;
      while (i < p.size() && !Sep(p[i])) ++i;
      std::string_view elem = p.substr(start, i - start);
      ++i;
      if (elem.empty()) continue;
      if (elem == "." || elem == "..") {
        if (device) return true;
        continue;
      }
      // Plain "." and ".." were dealt with above, so this catches elements such as "..." and "..
      // ".
      if (elem.find_first_not_of(". ") == std::string_view::npos) return true;
    }
    return false;
  }

  static bool IsWithin(std::string_view base, std::string_view path) {
    // The raw paths must be checked before Rel, because Rel cleans them and the elements in
    // question may be gone from its result.
    if (ReadOtherwise(base) || ReadOtherwise(path)) return false;
    auto rel = Rel(base, path);
    if (!rel.Ok()) return false;
    const std::string& r = *rel;
    if (r == "..") return false;
    // The separator after the dots matters: "../x" leaves the base, while "..x" is an ordinary
    // name inside it.
    return !(r.size() >= 3 && r[0] == '.' && r[1] == '.' && Sep(r[2]));
  }
};

using Native = Rules<os::kWindows>;
using Win = Rules<true>;

}  // namespace

bool IsAbs(std::string_view path) { return Native::IsAbs(path); }

std::string VolumeName(std::string_view path) {
  // Slashes are converted, so under Windows rules "//host/share/x" gives "\\host\share".
  return Native::FromSlash(path.substr(0, Native::VolumeLen(path)));
}

std::string Clean(std::string_view path) { return Native::Clean(path); }

std::string Join(std::initializer_list<std::string_view> elems) {
  return Native::Join(elems.begin(), elems.end());
}

std::string Join(const std::vector<std::string>& elems) { return Native::Join(elems.begin(), elems.end()); }

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(Native::VolumeLen(path));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  // Nothing is left of a root or a bare volume, so both give the separator: "/" gives "/", and
  // "C:" gives "\" on Windows.
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  size_t vol = Native::VolumeLen(path);
  // The scan stops right after the last separator, so a trailing one makes the whole path the
  // folder: "a/b/" gives "a/b", while "a/b" gives "a".
  size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1])) --i;
  std::string dir = Clean(path.substr(vol, i - vol));
  // Appending "." to a share would change its name, "\\host\share" into "\\host\share.", so the
  // volume is returned alone.
  if (dir == "." && vol > 2) return Native::FromSlash(path.substr(0, vol));
  return Native::FromSlash(path.substr(0, vol)) + dir;
}

std::string Ext(std::string_view path) {
  // The last dot wins and the scan stops at a separator: "a.tar.gz" gives ".gz", "x.d/file" gives
  // "", and ".profile" is all extension.
  for (size_t i = path.size(); i > 0 && !IsSeparator(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

Result<std::string> Rel(std::string_view base, std::string_view target) { return Native::Rel(base, target); }

bool IsWithin(std::string_view base, std::string_view path) { return Native::IsWithin(base, path); }

namespace windows {

std::string VolumeName(std::string_view path) { return Win::FromSlash(path.substr(0, Win::VolumeLen(path))); }
bool IsAbs(std::string_view path) { return Win::IsAbs(path); }
std::string Clean(std::string_view path) { return Win::Clean(path); }
std::string Join(std::initializer_list<std::string_view> elems) { return Win::Join(elems.begin(), elems.end()); }
Result<std::string> Rel(std::string_view base, std::string_view target) { return Win::Rel(base, target); }
bool IsWithin(std::string_view base, std::string_view path) { return Win::IsWithin(base, path); }

}  // namespace windows

}  // namespace base::filepath
