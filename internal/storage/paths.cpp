/*
 * Works on paths purely as text, without asking the file system, and takes both kinds of slash as
 * separators.
 */
#include "internal/storage/paths.h"

namespace murlo::storage {

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  while (!b.empty() && IsPathSeparator(b.front())) b.remove_prefix(1);
  if (!IsPathSeparator(out.back())) out.push_back('/');
  out.append(b);
  return out;
}

std::string ParentPath(std::string_view path) {
  size_t end = path.size();
  while (end > 1 && IsPathSeparator(path[end - 1])) --end;  // trailing separators
  size_t cut = end;
  while (cut > 0 && !IsPathSeparator(path[cut - 1])) --cut;
  if (cut == 0) return ".";
  // For "/a/b/" end is 4 and cut is 3, so keep starts at 2 and the result is "/a".
  size_t keep = cut - 1;
  while (keep > 0 && IsPathSeparator(path[keep - 1])) --keep;
  if (keep == 0) return std::string(path.substr(0, 1));  // the root
  // The separator stays, since "C:" alone means the current folder of that drive.
  if (keep == 2 && path[1] == ':') return std::string(path.substr(0, 3));  // "C:\"
  return std::string(path.substr(0, keep));
}

bool IsAbsPath(std::string_view path) {
  if (!path.empty() && IsPathSeparator(path[0])) return true;
  return path.size() >= 3 && path[1] == ':' && IsPathSeparator(path[2]) &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

std::optional<std::string> PathBelow(std::string_view folder, std::string_view path) {
  while (folder.size() > 1 && IsPathSeparator(folder.back())) folder.remove_suffix(1);
  // The comparison is byte for byte, so letter case and kind of separator must match; the folder
  // itself gives nothing.
  if (path.size() <= folder.size() || path.substr(0, folder.size()) != folder) return std::nullopt;
  std::string_view rest = path.substr(folder.size());
  // A root still ends in its separator; after any other folder one must follow, so "/data/x" is
  // not below "/d".
  if (!IsPathSeparator(folder.back())) {
    if (!IsPathSeparator(rest.front())) return std::nullopt;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace murlo::storage
