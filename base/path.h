// Slash-separated paths whatever the system, as Go's "path" package treats them: the paths of
// URLs, of files inside archives and updates, and of file trees served to pages. Paths of the
// operating system's files, whose separator differs on Windows, are base/filepath.h's.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace base::path {

// The shortest equivalent path: doubled slashes, "." elements and ".." elements that follow a
// name removed, ".." at the start of a rooted path dropped; "." when nothing is left
// ("/a/../../b/./c/" → "/b/c", "a/../../b" → "../b").
std::string Clean(std::string_view path);
// The non-empty elements joined with slashes, then cleaned; "" when every element is empty.
std::string Join(std::initializer_list<std::string_view> elems);
std::string Join(const std::vector<std::string>& elems);
// The last element, trailing slashes removed ("." for an empty path, "/" for only slashes).
std::string Base(std::string_view path);
// The elements of a path that Clean keeps, in order, where `sep` tells the separators: ".."
// resolved against the names before it, dropped at the root of a rooted path and kept at the
// start of a relative one. base/filepath's Clean shares it with its own separators.
std::vector<std::string_view> CleanElements(std::string_view path, bool rooted, bool (*sep)(char));
// Everything but the last element, cleaned ("." when there is no slash).
std::string Dir(std::string_view path);
// The extension of the last element, dot included ("" when it has none).
std::string Ext(std::string_view path);

}  // namespace base::path
