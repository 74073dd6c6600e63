// Joining path elements of the data folder. The OS layer takes paths as text; these keep
// the joins in one place.
#pragma once

#include <string>
#include <string_view>

namespace murlo::storage {

// a and b joined with one separator ("/" is understood by every system the program runs on).
std::string JoinPath(std::string_view a, std::string_view b);

// Whether c separates path elements.
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace murlo::storage
