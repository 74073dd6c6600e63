// The files of the two icon sets as built into the program (the build generates their
// definitions from the folders under internal/icons/sets).
#pragma once

#include <span>
#include <string_view>

namespace murlo::icons {

struct embeddedFile {
  std::string_view path;  // relative to the set's folder: "lucide/check.svg"
  std::string_view data;
};

// The icon set (internal/icons/sets/icon) and the brand set (internal/icons/sets/brand), each
// sorted by path.
std::span<const embeddedFile> iconSetFiles();
std::span<const embeddedFile> brandSetFiles();

}  // namespace murlo::icons
