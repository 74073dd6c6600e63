// The records of a text request and of shaped text that cross the text system's boundaries:
// the base style and rich-text spans of a request (Params, the layout cache key), a sized
// font as an engine makes it, one shaped glyph, and decoration strokes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kivo::text {

// Default font size in layout units, used wherever a size is not positive.
inline constexpr float kDefaultSize = 14;

// The size a style asks for: 14 when not positive.
float FontSize(float size);
// The weight a style asks for: 400 when not positive, 999 when above 999.
int weight(int w);

// The base style of a request; also the key of the font cache.
struct Style {
  std::string Family;       // comma-separated family list
  float Size = 0;           // layout units; not positive means 14
  int Weight = 0;           // not positive means 400
  bool Italic = false;
  float LineHeight = 0;     // multiple of the size; not positive means the font's own
  float LetterSpacing = 0;  // extra advance after every character
  std::string Features;     // "liga=0, smcp"
  std::string Lang;         // language tag; empty means the system's language

  // Field by field; floats compare as numbers.
  bool operator==(const Style&) const = default;
};

// The style of one run of a rich text. Runs are consecutive: each starts where the previous
// one ended. Zero and empty fields leave the base style in force.
struct Span {
  int64_t End = 0;  // exclusive end, rune index into the whole text
  std::string Family;
  float Size = 0;
  int Weight = 0;
  bool Italic = false;
  float LetterSpacing = 0;
  std::string Features;
  std::string Lang;
  // When ObjectWidth is above 0, every rune of the run is laid out as one box of this size.
  float ObjectWidth = 0, ObjectHeight = 0;

  bool operator==(const Span&) const = default;
};

enum Align : uint8_t {
  AlignStart = 0,
  AlignCenter = 1,
  AlignEnd = 2,
  AlignLeft = 3,
  AlignRight = 4,
};

// A string that the requests, layouts and elements holding it share: a copy takes a reference
// and copies no bytes, and the bytes never change while anything holds them (assigning gives
// the holder other ones). A long paragraph's text and span key are asked for several times in
// every frame and kept by every layout made of them; held so, they are made once.
class SharedString {
 public:
  SharedString() = default;
  SharedString(std::string s) : s_(s.empty() ? nullptr : std::make_shared<const std::string>(std::move(s))) {}
  SharedString(std::string_view s) : SharedString(std::string(s)) {}
  SharedString(const char* s) : SharedString(std::string(s)) {}
  // Shares a string its maker made (null stands for the empty string).
  SharedString(std::shared_ptr<const std::string> s) : s_(std::move(s)) {}

  const std::string& str() const { return s_ ? *s_ : none(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  const std::shared_ptr<const std::string>& shared() const { return s_; }

  size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  const char* data() const { return str().data(); }
  char operator[](size_t i) const { return str()[i]; }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  void clear() { s_.reset(); }
  // Building one holds a new string each time; other holders keep theirs.
  SharedString& operator+=(std::string_view more) {
    if (!more.empty()) *this = SharedString(str() + std::string(more));
    return *this;
  }
  SharedString& operator+=(char c) { return *this += std::string_view(&c, 1); }
  void assign(std::string_view s) { *this = SharedString(s); }
  void assign(size_t n, char c) { *this = SharedString(std::string(n, c)); }

  // Byte for byte; one string shared by both is equal without reading it.
  bool operator==(const SharedString& o) const { return s_ == o.s_ || str() == o.str(); }
  bool operator==(const std::string& o) const { return str() == o; }
  bool operator==(std::string_view o) const { return std::string_view(str()) == o; }
  bool operator==(const char* o) const { return str() == o; }

 private:
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> s_;
};

// A layout request, compared field by field as the layout cache key (a NaN never matches).
struct Params {
  SharedString Text;  // UTF-8
  text::Style Style;
  float Width = 0;        // wrap width; not positive means no wrapping
  int MaxLines = 0;       // below 1 means no limit
  std::string Ellipsis;   // empty means "…"
  bool NoWrap = false;    // one line per paragraph whatever Width is
  uint8_t Align = AlignStart;
  bool RTL = false;       // base direction of a paragraph without letters
  bool KeepSpaces = false;
  bool NoBreakWords = false;
  SharedString Spans;     // EncodeSpans of the rich-text runs; empty for plain text

  bool operator==(const Params&) const = default;
};

// A sized font, made only by an engine and shared by pointer: its address keys the glyph
// caches. All lengths are layout units; positions are relative to the baseline.
struct Font {
  float Size = 0;
  float Ascent = 0, Descent = 0;  // both positive
  float LineGap = 0;              // may be negative
  std::shared_ptr<const void> native;  // the engine's face; null in the stub engine
  bool shaded = false;
  bool thin = false;
  bool thickens = false;
  float underlineTop = 0;  // top edge, positive upwards (so normally negative)
  float underlineThick = 0;
  float strikeTop = 0;  // top edge, positive upwards
  float strikeThick = 0;
};

// One shaped glyph of a laid-out line. A long text holds one per character, so the fields
// are ordered to leave no padding between them, and rune indices take 32 bits: the shaper
// takes a paragraph of fewer than 2^31 runes, and a text that long is never laid out.
struct Glyph {
  const text::Font* Font = nullptr;  // null for an inline object
  uint32_t ID = 0;                   // glyph index; 0 for an inline object
  float Size = 0;                    // the run font's size
  float X = 0, Y = 0;                // pen position; Y is on the baseline plus the glyph offset
  float Advance = 0;
  int32_t Cluster = 0;  // first rune of the glyph's cluster
  int32_t Runes = 0;    // runes of that cluster
  bool RTL = false;
  bool Object = false;  // stands for an inline object of a span
};
static_assert(sizeof(Glyph) <= 40, "a glyph is held once per character of a long text");

// The painter's choice of glyph variant by text luminance (0 to 3; 4 and 5 engine variants).
using Shade = uint8_t;

enum Decoration : uint8_t {
  DecorationUnderline = 0,
  DecorationStrikethrough = 1,
};

// One filled decoration rectangle in device pixels.
struct Stroke {
  float X0 = 0, X1 = 0, Top = 0, Bottom = 0;
  bool operator==(const Stroke&) const = default;
};

}  // namespace kivo::text
