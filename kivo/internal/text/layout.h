// A laid-out text: paragraphs broken into lines of placed glyphs, plus the caret, hit-test
// and selection queries on it. A Layout never changes after it is made except for caches of
// caret data that the queries fill on first use; it is queried on one thread at a time.
// Every index counts runes of the decoded text (not bytes, not UTF-16 units).
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "kivo/internal/text/types.h"

namespace kivo::text {

// Which neighbour a caret at a boundary sticks to.
enum Affinity : uint8_t {
  Downstream = 0,  // the text after the index
  Upstream = 1,    // the text before the index
};

struct CaretPosition {
  int64_t Index = 0;
  text::Affinity Affinity = Downstream;
  bool operator==(const CaretPosition&) const = default;
};

// A half-open rune range.
struct Range {
  int64_t Start = 0, End = 0;
  bool operator==(const Range&) const = default;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Rect&) const = default;
};

// One visual caret stop of a line.
struct caretStop {
  CaretPosition position;
  float x = 0;
  int arrival = 0;  // -1 left edge of its cluster, +1 right edge, 0 inside or on no glyph
};

struct Line {
  float X = 0;  // offset from alignment
  float Y = 0;  // top
  float Width = 0;
  float Height = 0;
  float Baseline = 0;  // absolute y
  float Ascent = 0, Descent = 0;
  int64_t Start = 0, End = 0;  // rune range; runes after End may belong to no line
  bool RTL = false;            // the paragraph's base direction
  std::vector<Glyph> Glyphs;   // visual order

  // Caret data, made on first use.
  mutable std::vector<float> carets;    // x per rune offset, End - Start + 1 values
  mutable std::vector<float> upstream;  // the same under upstream affinity
  mutable std::vector<caretStop> stops;  // sorted by x
  mutable bool hasCarets = false, hasStops = false;

  const std::vector<float>& lineCarets() const;
};

class Layout {
 public:
  text::Params Params;
  std::vector<char32_t> Runes;
  std::vector<Line> Lines;
  float Width = 0;   // the widest line
  float Height = 0;  // sum of the line heights
  bool Truncated = false;

  // The downstream caret of a rune index: (x, line top, line height).
  std::tuple<float, float, float> Caret(int64_t index) const;
  std::tuple<float, float, float> CaretAt(int64_t index, text::Affinity affinity) const;
  // The visual stop nearest a point.
  CaretPosition PositionAt(float x, float y) const;
  // The rune offset whose line caret is nearest a point (any offset, not only graphemes).
  int64_t IndexAt(float x, float y) const;
  // One visual step: left for a negative direction, right for a positive one.
  CaretPosition MoveCaret(int64_t index, text::Affinity affinity, int direction) const;
  // The line holding a rune index: an index at a soft wrap belongs to the next line, one
  // just before a line feed to the line it ends.
  int LineAt(int64_t index) const;

  // The logical ranges covered by the visual selection between two carets, sorted, merged.
  std::vector<Range> SelectionRanges(int64_t a, text::Affinity aa, int64_t b, text::Affinity ba) const;
  // Appends the highlight rectangles of the runes between a and b (either order); with more
  // set, the selection runs on past the end of the text.
  std::vector<Rect> AppendSelection(std::vector<Rect> rects, int64_t a, int64_t b, bool more) const;
  // Appends into rects in place (the allocation-free form for per-frame callers).
  void AppendSelectionTo(std::vector<Rect>& rects, int64_t a, int64_t b, bool more) const;
  std::vector<Rect> Selection(int64_t a, int64_t b) const;
  std::vector<Rect> SelectionOn(int64_t a, int64_t b) const;
  std::vector<Rect> SelectionVisual(int64_t a, int64_t b, bool more) const;

  int caretLine(int64_t index, text::Affinity affinity) const;
  const std::vector<caretStop>& visualStops(int row) const;

  // Grapheme boundaries of the whole text, made on the first visualStops.
  mutable std::vector<int64_t> boundaries;
  mutable bool hasBoundaries = false;
  // The fonts the glyphs point at, kept alive as long as the layout.
  std::vector<std::shared_ptr<const Font>> fonts;

 private:
  void makeBoundaries() const;
};

}  // namespace kivo::text
