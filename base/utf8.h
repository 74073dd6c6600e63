// UTF-8 text. Strings in this project are UTF-8 bytes that may be invalid; wherever text is
// read rune by rune, an invalid byte counts as one code point, U+FFFD, and the reader moves on
// by one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;  // kRuneError for an invalid byte
  int size;       // bytes consumed: 0 for empty input, 1 for an invalid byte
};

// The first rune of s. Overlong forms, surrogates and values above U+10FFFF are invalid.
Decoded DecodeRune(std::string_view s);
// The last rune of s.
Decoded DecodeLastRune(std::string_view s);

// Whether r is a Unicode scalar value (not a surrogate, not above U+10FFFF).
bool ValidRune(char32_t r);
// Bytes needed to encode r; 3 for an invalid rune (it encodes as U+FFFD).
int RuneLen(char32_t r);
// Appends r, or U+FFFD when r is not a scalar value.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

bool Valid(std::string_view s);
// Number of code points, each invalid byte counting as one.
size_t RuneCount(std::string_view s);
// s with each invalid byte replaced by U+FFFD.
std::string ReplaceInvalid(std::string_view s);
// The longest prefix of s holding at most n code points (never splits a sequence).
std::string_view TruncateRunes(std::string_view s, size_t n);
// Whether b can start a sequence (is not a continuation byte).
inline bool RuneStart(unsigned char b) { return (b & 0xC0) != 0x80; }

// Calls f(rune, byte_offset, size) for each code point of s.
template <class F>
void ForEachRune(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeRune(s.substr(i));
    f(d.rune, i, static_cast<size_t>(d.size));
    i += static_cast<size_t>(d.size);
  }
}

}  // namespace base::utf8
