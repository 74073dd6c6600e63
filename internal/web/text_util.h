// Small text helpers of the web package (white space as Go's unicode.IsSpace defines it).
#pragma once

#include <string>
#include <string_view>

namespace murlo::web {

// Each run of white space in s as one space, the ends trimmed.
std::string CollapseSpace(std::string_view s);

// The text when it has at most n code points, else its first n followed by "…".
std::string Clip(std::string_view text, size_t n);

}  // namespace murlo::web
