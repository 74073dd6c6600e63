// Unicode character properties and case mapping, from ICU. Code points outside the Unicode
// range have no properties and map to themselves.
#pragma once

#include <string>
#include <string_view>

namespace base::unicode {

// General categories, as Go's unicode package groups them.
bool IsLetter(char32_t r);   // L
bool IsMark(char32_t r);     // M
bool IsNumber(char32_t r);   // N
bool IsDigit(char32_t r);    // Nd
bool IsPunct(char32_t r);    // P
bool IsSymbol(char32_t r);   // S
bool IsControl(char32_t r);  // Cc
bool IsUpper(char32_t r);    // Lu
bool IsLower(char32_t r);    // Ll
// White space as Go defines it: '\t', '\n', '\v', '\f', '\r', ' ', U+0085, U+00A0, and
// the Unicode White_Space characters above Latin-1.
bool IsSpace(char32_t r);
// Zs: space separators.
bool IsSpaceSeparator(char32_t r);

// Simple (one-to-one) case mappings.
char32_t ToLower(char32_t r);
char32_t ToUpper(char32_t r);
char32_t ToTitle(char32_t r);

// Whole strings, rune by rune with the simple mappings (invalid bytes become U+FFFD).
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Full Unicode case folding (ß becomes ss), for case-insensitive matching of labels.
std::string FoldCase(std::string_view s);
// Whether the two strings are equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace base::unicode
