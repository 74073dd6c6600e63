// A laid-out text: paragraphs broken into lines of placed glyphs, plus the caret, hit-test
// and selection queries on it. A Layout never changes after it is made except for caches of
// caret data that the queries fill on first use; it is queried on one thread at a time.
// Every index counts runes of the decoded text (not bytes, not UTF-16 units).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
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

// Makes the glyphs of the lines of one paragraph laid out without them; shared by those lines
// (also by the lines later layouts take over) and never changed once the layout is made.
class glyphMaker {
 public:
  virtual ~glyphMaker() = default;
  // Fills out with the glyphs of row `row` of the paragraph, as the layout would have held them.
  virtual void make(uint32_t row, std::vector<Glyph>& out) const = 0;
  // Held while a line's glyphs are made, so that lines read from several threads make them once.
  virtual std::mutex& lock() const = 0;
};

// The glyphs of a line in visual order, read as a vector. A line of a long paragraph is laid out
// without them: they are made when first read (from whichever thread reads first), so that a
// paragraph of a megabyte holds glyphs only for the lines that are drawn or asked about.
class LineGlyphs {
 public:
  LineGlyphs() = default;
  LineGlyphs(std::initializer_list<Glyph> gs) : glyphs_(gs) {}
  LineGlyphs(const LineGlyphs& o) { copy(o); }
  LineGlyphs& operator=(const LineGlyphs& o) {
    if (this != &o) copy(o);
    return *this;
  }
  LineGlyphs(LineGlyphs&& o) noexcept { take(o); }
  LineGlyphs& operator=(LineGlyphs&& o) noexcept {
    if (this != &o) take(o);
    return *this;
  }
  LineGlyphs& operator=(std::vector<Glyph> gs) {
    glyphs_ = std::move(gs);
    maker_.reset();
    made_.store(true, std::memory_order_relaxed);
    return *this;
  }
  LineGlyphs& operator=(std::initializer_list<Glyph> gs) { return *this = std::vector<Glyph>(gs); }

  // Row `row` of the maker's paragraph, made on first read.
  void setLater(std::shared_ptr<const glyphMaker> maker, uint32_t row) {
    glyphs_.clear();
    maker_ = std::move(maker);
    row_ = row;
    made_.store(false, std::memory_order_relaxed);
  }
  // Whether the glyphs are held (made or given) rather than left to be made.
  bool made() const { return made_.load(std::memory_order_acquire); }

  const std::vector<Glyph>& get() const {
    if (!made_.load(std::memory_order_acquire)) makeNow();
    return glyphs_;
  }
  std::vector<Glyph>& get() {
    if (!made_.load(std::memory_order_acquire)) makeNow();
    return glyphs_;
  }
  operator const std::vector<Glyph>&() const { return get(); }  // NOLINT: read as the vector it stands for
  // The glyphs get() reads; when they are not held they are made into `scratch` and the line
  // stays without them, so that a query over every line of a long paragraph keeps none.
  const std::vector<Glyph>& peek(std::vector<Glyph>& scratch) const {
    if (made_.load(std::memory_order_acquire)) return glyphs_;
    std::lock_guard<std::mutex> hold(maker_->lock());
    if (made_.load(std::memory_order_relaxed)) return glyphs_;
    maker_->make(row_, scratch);
    return scratch;
  }

  size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  // Bytes held now (no glyphs are made to tell).
  size_t capacity() const { return made() ? glyphs_.capacity() : 0; }
  const Glyph& operator[](size_t i) const { return get()[i]; }
  Glyph& operator[](size_t i) { return get()[i]; }
  const Glyph& front() const { return get().front(); }
  const Glyph& back() const { return get().back(); }
  std::vector<Glyph>::const_iterator begin() const { return get().begin(); }
  std::vector<Glyph>::const_iterator end() const { return get().end(); }
  std::vector<Glyph>::iterator begin() { return get().begin(); }
  std::vector<Glyph>::iterator end() { return get().end(); }
  void push_back(const Glyph& g) { get().push_back(g); }
  void reserve(size_t n) { get().reserve(n); }

 private:
  void copy(const LineGlyphs& o) {
    maker_ = o.maker_;
    row_ = o.row_;
    const bool made = o.made();
    glyphs_ = made ? o.glyphs_ : std::vector<Glyph>();
    made_.store(made, std::memory_order_relaxed);
  }
  void take(LineGlyphs& o) {
    maker_ = std::move(o.maker_);
    row_ = o.row_;
    made_.store(o.made_.load(std::memory_order_acquire), std::memory_order_relaxed);
    glyphs_ = std::move(o.glyphs_);
    o.made_.store(true, std::memory_order_relaxed);
  }
  void makeNow() const {
    std::lock_guard<std::mutex> hold(maker_->lock());
    if (made_.load(std::memory_order_relaxed)) return;
    maker_->make(row_, glyphs_);
    made_.store(true, std::memory_order_release);
  }

  mutable std::vector<Glyph> glyphs_;
  std::shared_ptr<const glyphMaker> maker_;  // what the glyphs are made from; null for given glyphs
  uint32_t row_ = 0;
  mutable std::atomic<bool> made_{true};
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
  LineGlyphs Glyphs;           // visual order
  // Names the line's glyphs: two lines of one nonzero stamp hold the same glyphs at the same
  // places (a later layout that takes the line over keeps its stamp), so that a painter may
  // take what it drew of one for the other without comparing them. 0 promises nothing.
  uint64_t Stamp = 0;

  // Caret data, made on first use.
  mutable std::vector<float> carets;    // x per rune offset, End - Start + 1 values
  mutable std::vector<float> upstream;  // the same under upstream affinity
  mutable std::vector<caretStop> stops;  // sorted by x
  mutable bool hasCarets = false, hasStops = false;

  const std::vector<float>& lineCarets() const;
};

// Glyphs made for queries over many lines and held by the caller instead of the lines (see
// LineGlyphs::peek): those of the last few lines read, so that ranges asked about in text order
// make each line's glyphs about once. It serves one layout: clear it before another.
class lineScratch {
 public:
  // The glyphs of lines[row]: the line's own when it holds them.
  const std::vector<Glyph>& of(const std::vector<Line>& lines, size_t row);
  void clear() {
    for (entry& e : entries_) e.row = kNone;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  struct entry {
    size_t row = kNone;
    std::vector<Glyph> glyphs;
  };
  std::array<entry, 4> entries_;
  size_t next_ = 0;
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
  // The same rectangles, reading the glyphs of lines that do not hold them through `scratch`
  // rather than making them in the lines: the fragments of every link of a long paragraph are
  // found without keeping the glyphs of lines that are never drawn.
  void AppendSelectionTo(std::vector<Rect>& rects, int64_t a, int64_t b, bool more, lineScratch& scratch) const;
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
  void appendSelection(std::vector<Rect>& rects, int64_t a, int64_t b, bool more, lineScratch* scratch) const;
};

}  // namespace kivo::text
