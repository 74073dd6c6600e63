// Scanners: small pure functions that recognise one construct each in a line or a piece of
// text and return its length (0 for no match) or a decoded value. Internal to the parser.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/ui/markdown/parser/document.h"

namespace kivo::parser {

inline bool isSpaceTab(unsigned char c) { return c == ' ' || c == '\t'; }
inline bool isLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }
inline bool isTagSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool isAlnumASCII(unsigned char c) { return isLetter(c) || isDigit(c); }
// ASCII punctuation: the bytes a backslash can escape.
constexpr bool isEscapable(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}
// The first byte from p on that is not c, or end: where a run of c that begins at p ends.
// Eight bytes are compared at a time, since runs of backticks may be long and the streaming
// tail reads those after its seam on every append.
inline const char* runEnd(const char* p, const char* end, char c) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
    while (end - p >= 8) {
      uint64_t w = 0;
      std::memcpy(&w, p, 8);
      if (const uint64_t x = w ^ pattern; x != 0) return p + (std::countr_zero(x) >> 3);
      p += 8;
    }
  }
  while (p < end && *p == c) ++p;
  return p;
}

// The byte at i, or a line feed past the end (scanners read past a line's end as its ending).
inline unsigned char at(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : '\n';
}

// Package tables, built once.
extern const std::array<bool, 256> kSafeHrefByte;
extern const std::array<bool, 256> kInlineTrigger;
bool isHTMLBlockTag(std::string_view lowerName);

// Memo of failed terminator searches of the raw-HTML scanner, one per inline parse run: each
// cell holds a position from which the terminator is known not to occur, or -1.
struct htmlMemo {
  int64_t pi = -1, comment = -1, cdata = -1, decl = -1;
  void reset() { pi = comment = cdata = decl = -1; }
};

// Block starts, at the first non-space byte of a line.
int scanATXStart(std::string_view line, size_t pos);
int scanOpenFence(std::string_view line, size_t pos);
int scanCloseFence(std::string_view line, size_t pos);
// 1 for a "=" underline, 2 for "-", 0 for none.
int scanSetextUnderline(std::string_view line, size_t pos);
int scanFootnoteDef(std::string_view line, size_t pos);

// HTML blocks.
int scanHTMLBlockStart(std::string_view line, size_t pos);
int scanHTMLBlockStart7(std::string_view line, size_t pos);
bool htmlBlockEnds(int condition, std::string_view text);

// Tags.
int scanTagName(std::string_view s, size_t pos);
int scanOpenTag(std::string_view s, size_t pos);
int scanClosingTag(std::string_view s, size_t pos);
int64_t scanHTMLTag(std::string_view s, size_t pos, htmlMemo& memo);

// Tables.
bool scanDelimiterRow(std::string_view text, std::vector<Align>* aligns);
using cellRange = std::pair<int32_t, int32_t>;
void splitRow(std::string_view text, std::vector<cellRange>* cells);
// The cells of text from offset i on, where one begins (after a "|" and the blanks after it),
// appended to cells.
void splitCells(std::string_view text, size_t i, std::vector<cellRange>* cells);
bool rowHasCells(std::string_view text);

// Text decoding.
// Whether s needs unescaping at all (has a backslash or an ampersand).
bool needsUnescape(std::string_view s);
std::string unescapeString(std::string_view s);
// The same into out, whose room is reused.
void unescapeInto(std::string_view s, std::string* out);
// The character reference at s[pos] ("&"): its length (0 for none); the decoded text is
// appended to out when it is not null.
int scanEntity(std::string_view s, size_t pos, std::string* out);
int64_t literalToSource(std::string_view raw, std::string_view literal, int64_t n);
// literalToSource for a literal known to differ from raw: reads both up to the n-th byte of
// the literal only.
int64_t literalToSourceWalk(std::string_view raw, std::string_view literal, int64_t n);

}  // namespace kivo::parser
