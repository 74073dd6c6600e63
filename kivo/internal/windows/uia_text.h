// The arithmetic behind the UI Automation text ranges of text inputs: unit boundaries
// (character, format run, word, line, paragraph, page, document) over the code points of a
// node's text, expanding and moving ranges by units, text search, and the formatting
// attributes of a range. Everything counts code points of the node's Value; nothing here
// touches COM, so it runs and is tested on every system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/internal/platform/surface.h"

namespace kivo::windows::uia {

// UI Automation's text units.
enum TextUnit : int {
  UnitCharacter = 0,
  UnitFormat = 1,
  UnitWord = 2,
  UnitLine = 3,
  UnitParagraph = 4,
  UnitPage = 5,
  UnitDocument = 6,
};

// A node's text and formatting as the range operations see them.
struct Text {
  std::u32string runes;
  const std::vector<platform::AccessTextRun>* runs = nullptr;
  int64_t size() const { return static_cast<int64_t>(runes.size()); }
};

// The code points of UTF-8 text (invalid bytes as U+FFFD).
std::u32string codePoints(std::string_view text);

// A half-open range of code points.
struct Span {
  int64_t start = 0, end = 0;
  bool operator==(const Span&) const = default;
};

// Brings a range into a text of `length` code points.
Span clamp(Span s, int64_t length);

// 0 white space, 1 word character (letter, decimal digit, "_"), 2 anything else.
int wordClass(char32_t c);
bool isBoundary(const Text& t, int64_t pos, int unit);
int64_t nextBoundary(const Text& t, int64_t pos, int unit);
int64_t prevBoundary(const Text& t, int64_t pos, int unit);

// ExpandToEnclosingUnit.
Span expand(const Text& t, Span s, int unit);
// MoveEndpointByUnit: the signed number of steps taken.
int64_t moveEndpoint(const Text& t, Span& s, bool start, int unit, int64_t count);
// Move: the signed number of units moved.
int64_t move(const Text& t, Span& s, int unit, int64_t count);

// The first (or last, backward) occurrence of `needle` inside the range; nothing for an empty
// needle. ignoreCase lower-cases both sides code point by code point.
std::optional<Span> findText(const Text& t, Span s, std::u32string_view needle, bool backward,
                             bool ignoreCase);

// The range's text as UTF-16, cut after maxLength units when 0 <= maxLength < its length (a
// surrogate pair cut in half ends in U+FFFD).
std::u16string rangeText(const Text& t, Span s, int64_t maxLength);

// ---- Attributes ----

// One value of a text attribute, as the VARIANT that reports it.
struct Value {
  enum Kind : uint8_t { NotSupported, I4, Bool, Str, R8 } kind = NotSupported;
  int32_t i4 = 0;
  bool b = false;
  std::string str;
  double r8 = 0;
  // Unsupported values are equal to each other; R8 values compare their bits.
  bool operator==(const Value& o) const;
};

// UI Automation text attribute ids this provider answers.
inline constexpr int kAttrBackgroundColor = 40001;
inline constexpr int kAttrFontName = 40005;
inline constexpr int kAttrFontSize = 40006;
inline constexpr int kAttrFontWeight = 40007;
inline constexpr int kAttrForegroundColor = 40008;
inline constexpr int kAttrIsItalic = 40014;
inline constexpr int kAttrIsReadOnly = 40015;
inline constexpr int kAttrStrikethroughStyle = 40026;
inline constexpr int kAttrUnderlineStyle = 40030;
inline constexpr int kAttrStyleId = 40034;

// The run that holds a position, or none.
const platform::AccessTextRun* runAt(const Text& t, int64_t pos);
// The attribute at one position of a node (its run, or none).
Value attributeAt(const platform::AccessNode& node, const platform::AccessTextRun* run, int attribute);

// An attribute over a range: the common value, or mixed.
struct Format {
  bool mixed = false;
  Value value;
};
Format formatOf(const platform::AccessNode& node, const Text& t, Span s, int attribute);
// The first (or last) Format segment of the range whose value equals `value`.
std::optional<Span> findAttribute(const platform::AccessNode& node, const Text& t, Span s,
                                  int attribute, const Value& value, bool backward);

}  // namespace kivo::windows::uia
