// The string functions of Go's strings package that the rest of the code leans on, with the
// same results: white space is Unicode white space, splitting follows Go's rules on empty
// separators and empty fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base::strings {

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);
// s without leading and trailing bytes of the ASCII cutset.
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
std::string_view TrimRight(std::string_view s, std::string_view cutset);
std::string_view TrimPrefix(std::string_view s, std::string_view prefix);
std::string_view TrimSuffix(std::string_view s, std::string_view suffix);

// s split around each sep: n+1 parts for n separators. An empty sep splits into UTF-8
// sequences. Split("", ",") is {""}.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
// At most n parts (n < 0: all), the last holding the rest.
std::vector<std::string_view> SplitN(std::string_view s, std::string_view sep, int n);
// The runs of s between Unicode white space.
std::vector<std::string_view> Fields(std::string_view s);
// The text before and after the first sep, and whether sep was found.
struct CutResult {
  std::string_view before, after;
  bool found;
};
CutResult Cut(std::string_view s, std::string_view sep);

// The count of leading bytes a and b share. Not in Go's package: a text streamed or edited at
// its end shares all but its last bytes with its earlier form, so a long shared start is
// compared a block at a time.
size_t SharedPrefix(std::string_view a, std::string_view b);

template <class Range>
std::string Join(const Range& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out.append(sep);
    out.append(std::string_view(p));
    first = false;
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view old_text, std::string_view new_text);
bool Contains(std::string_view s, std::string_view sub);
// ASCII-only case changes, for protocol tokens (header names, schemes, hex digits).
std::string ToLowerASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace base::strings
