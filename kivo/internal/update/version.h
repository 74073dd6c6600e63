// Ordering of version strings such as "v1.10.0", "1.0.0-beta.2" and "2.1+build5": an update
// is offered only when its version compares greater than the running one.
#pragma once

#include <string_view>

namespace kivo::update {

// -1, 0 or 1 as a is older than, the same as or newer than b. One leading "v" and anything
// from "+" on are ignored; the core before "-" decides first; a version without a pre-release
// part ranks above the same core with one.
int Compare(std::string_view a, std::string_view b);

// Compares dot-separated fields in turn: a missing or empty field ranks lowest, numbers
// compare as numbers and rank below text, text compares byte-wise.
int compareFields(std::string_view a, std::string_view b);

}  // namespace kivo::update
