/*
 * Turns slash-separated names into real paths below one folder and creates folders, files and
 * links at the result. Each operation first goes through Resolve, which walks the name element by
 * element and looks at the disk as it is at that moment. The two free functions judge names and
 * link texts by spelling alone, without touching the disk.
 */
#include "kivo/internal/update/root.h"

#include <deque>
#include <vector>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/os/platform.h"
#include "base/path.h"

namespace kivo::update {

using base::Error;
using base::Result;
using base::Status;
namespace os = base::os;

namespace {

// Links followed while resolving one name, as the system's own limit.
constexpr int kMaxLinks = 40;

// Empty elements are kept: "a//b" gives "a", "", "b". validRelative relies on this to reject
// doubled, leading and trailing slashes, while Resolve skips them.
std::vector<std::string> SplitSlash(std::string_view s, bool native) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '/' || (native && base::filepath::IsSeparator(c))) {
      parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(std::move(cur));
  return parts;
}

}  // namespace

bool validRelative(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos) return false;
  for (const std::string& e : SplitSlash(name, false)) {
    if (e.empty() || e == "." || e == "..") return false;
  }
  return true;
}

bool linkStaysInside(std::string_view link, std::string_view target) {
  if (target.starts_with('/') || target.find('\\') != std::string_view::npos) return false;
  // Joining also cleans: a link "a/b" with target "../c" gives "c", which is inside, while
  // "../../c" gives "../c", which validRelative refuses.
  const std::string joined = base::path::Join({base::path::Dir(link), target});
  return joined == "." || validRelative(joined);
}

Result<std::string> Root::Resolve(std::string_view op, std::string_view name, bool follow_last) const {
  auto escapes = [&] { return Error(fmt::format("{} {}: path escapes from parent", op, name)); };
  if (name.starts_with('/') || base::filepath::IsAbs(name)) return escapes();
  std::deque<std::string> left;
  for (std::string& e : SplitSlash(name, os::kWindows)) left.push_back(std::move(e));
  std::vector<std::string> done;  // real elements below the folder
  int links = 0;
  while (!left.empty()) {
    std::string e = std::move(left.front());
    left.pop_front();
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // Followed links have already been replaced by their targets, so dropping the last element
      // gives the true parent. With none left, ".." would climb above the folder.
      if (done.empty()) return escapes();
      done.pop_back();
      continue;
    }
    std::vector<std::string> parts = {dir_};
    parts.insert(parts.end(), done.begin(), done.end());
    parts.push_back(e);
    const std::string path = base::filepath::Join(parts);
    Result<os::FileInfo> info = os::Lstat(path);
    // An element that Lstat cannot find passes as an ordinary name, so names about to be created
    // resolve too.
    if (info.Ok() && info->Type == os::FileType::kSymlink) {
      if (links_ == Links::kRefuse) {
        return Error(fmt::format("{} {}: path runs through a symbolic link", op, name));
      }
      if (!left.empty() || follow_last) {
        if (++links > kMaxLinks) return Error(fmt::format("{} {}: too many levels of symbolic links", op, name));
        BASE_ASSIGN(const std::string target, os::Readlink(path));
        if (target.empty() || base::filepath::IsSeparator(target[0]) || base::filepath::IsAbs(target)) {
          return escapes();
        }
        std::vector<std::string> more = SplitSlash(target, true);
        // The target takes the link's place and is read from the link's own folder: for "a/l/x"
        // with l pointing to "../b", what is left becomes "..", "b", "x" and the result is "b/x".
        left.insert(left.begin(), more.begin(), more.end());
        continue;
      }
    }
    done.push_back(std::move(e));
  }
  std::vector<std::string> parts = {dir_};
  parts.insert(parts.end(), done.begin(), done.end());
  return base::filepath::Join(parts);
}

Status Root::MkdirAll(std::string_view name, uint32_t mode) const {
  BASE_ASSIGN(std::string path, Resolve("mkdir", name, true));
  return os::MkdirAll(path, mode);
}

Result<os::File> Root::Create(std::string_view name, uint32_t mode, bool truncate) const {
  BASE_ASSIGN(std::string path, Resolve("open", name, false));
  const unsigned flags = os::File::kWrite | os::File::kCreate | (truncate ? os::File::kTruncate : os::File::kExclusive);
  return os::File::Open(path, flags, mode);
}

Status Root::Symlink(std::string_view target, std::string_view name) const {
  BASE_ASSIGN(std::string path, Resolve("symlink", name, false));
  std::string text(target);
  if (os::kWindows) {
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
  }
  return os::Symlink(text, path);
}

}  // namespace kivo::update
