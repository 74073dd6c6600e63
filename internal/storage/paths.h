// Joining path elements of the data folder. The OS layer takes paths as text; these keep
// the joins in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murlo::storage {

// a and b joined with one separator ("/" is understood by every system the program runs on).
std::string JoinPath(std::string_view a, std::string_view b);

// Whether c separates path elements.
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// The path without its last element ("/a/b" gives "/a", "/a" gives "/"); "." for a bare name.
std::string ParentPath(std::string_view path);

// Whether the path is absolute: it starts with a separator or with a drive letter and one.
bool IsAbsPath(std::string_view path);

// The part of `path` below `folder`, both absolute and clean ("models/x.gguf" for
// "/d/models/x.gguf" below "/d"), or nothing when path does not lie below folder.
std::optional<std::string> PathBelow(std::string_view folder, std::string_view path);

}  // namespace murlo::storage
