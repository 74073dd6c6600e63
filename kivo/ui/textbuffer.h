// The text storage of one editing record, indexed by paragraph: every paragraph's first
// code point, byte and UTF-16 unit are kept, so that the editor's positions (code-point
// indices) turn into byte and UTF-16 offsets with a binary search and at most one
// paragraph of decoding, and so that a text area can lay out and measure one paragraph at a
// time. In string mode the text is one string; in rope mode (a field bound to a shared
// TextBuffer) it is the rope of a snapshot and every offset question goes to the rope.
//
// Beside it: word classes and word boundaries, the grapheme cursor (one cached paragraph of
// grapheme boundaries), and the index of paragraph heights of a text area.
//
// Text is UTF-8; an invalid byte is one code point (U+FFFD) and one UTF-16 unit. Paragraphs
// are separated by "\n" alone; the line feed belongs to the paragraph it ends; an empty text
// has one empty paragraph. Main thread only; nothing here is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/internal/rope/rope.h"
#include "kivo/internal/text/graphemes.h"
#include "kivo/internal/text/layout.h"
#include "kivo/ui/text_buffer.h"

namespace kivo::ui {

// UTF-16 length of s: code points plus one for each above U+FFFF.
int64_t countUnits(std::string_view s);
// Letters (L), decimal digits (Nd) and "_".
bool isWordRune(char32_t r);

struct paragraph {
  // Offsets of the paragraph's first character (string mode only; zero in rope mode).
  int64_t rune = 0;
  int64_t byte = 0;
  int64_t units = 0;
  // Caches of a text area: the layout, the composition text and span key it was made with,
  // and the measured height (0 = not measured).
  std::shared_ptr<const text::Layout> layout;
  std::string compose;
  std::string spans;
  float h = 0;

  // Drops the caches, keeps the offsets.
  void clearCache();
};

// What replace reports: the first affected paragraph, copies of the records the edit
// replaced (first .. the paragraph of the end), and how many records stand in their place.
struct replaced {
  int64_t first = 0;
  std::vector<paragraph> old;
  int64_t count = 0;
};

struct buffer {
  buffer() : paras(1) {}

  std::string s;  // string mode: the whole text
  int64_t n = 0;      // code points
  int64_t units = 0;  // UTF-16 units
  std::vector<paragraph> paras;  // always one record per paragraph
  uint64_t version = 0;  // + 1 on every set, setSnapshot and replace
  bool indexed = false;  // rope mode
  rope::NodePtr root;    // rope mode: the current text

  std::string string() const;
  void set(std::string_view text);
  // String mode: set(string() + tail), counting only the tail and the last code point before it.
  void append(std::string_view tail);
  // String mode: keeps the bytes before `keep`, or before the code point a cut there would
  // split, and returns where it cut; counts only the bytes it takes off.
  size_t cutBack(size_t keep);
  void setSnapshot(const TextSnapshot& snap);

  int64_t count() const { return static_cast<int64_t>(paras.size()); }
  // First code point of paragraph p.
  int64_t start(int64_t p) const;
  // (code point, byte) where paragraph p + 1 begins, or (n, byte length) for the last.
  std::pair<int64_t, int64_t> next(int64_t p) const;
  // Position of the line feed that ends p, or n for the last paragraph.
  int64_t end(int64_t p) const;
  int64_t byteLen() const;
  // The paragraph holding a position.
  int64_t para(int64_t pos) const;
  int64_t byteOf(int64_t pos) const;
  int64_t utf16At(int64_t pos) const;
  // The code point holding byte b (starting there or running across it) and the byte where
  // it starts; (n, byte length) at the end.
  std::pair<int64_t, int64_t> runeOfByte(int64_t b) const;
  int64_t runeAtUTF16(int64_t u) const;
  // Code points a..b; a <= b.
  std::string slice(int64_t a, int64_t b) const;
  // Paragraph p without its line feed.
  std::string text(int64_t p) const;
  // Rope mode: the code point at a position.
  char32_t runeAt(int64_t pos) const;
  replaced replace(int64_t a, int64_t b, std::string_view text);

  // Word boundaries (both modes read the same characters).
  int64_t nextWord(int64_t pos) const;
  int64_t prevWord(int64_t pos) const;
  std::pair<int64_t, int64_t> wordAt(int64_t pos) const;

  // Bytes [from, to) of the text.
  std::string bytes(int64_t from, int64_t to) const;

 private:
  // String mode: byteOf and utf16At of a position in one walk.
  std::pair<int64_t, int64_t> offsets(int64_t pos) const;
  // Records of a rebuilt list: cleared, then reused or reallocated at exactly `need`.
  void resize(int64_t need);
  // The code point starting at byte b, and its size (0 at the end).
  std::pair<char32_t, int> decodeAt(int64_t b) const;
  // The code point ending at byte b, and its size (0 at the start).
  std::pair<char32_t, int> decodeBefore(int64_t b) const;
};

// The grapheme cursor: the grapheme boundaries of one paragraph, recomputed when the
// paragraph or the buffer's version changes.
struct graphemes {
  text::Boundaries b;
  std::vector<char32_t> runes;  // the paragraph's code points, which b refers to
  int64_t para = 0;
  uint64_t version = 0;
  bool valid = false;

  // Makes b current for paragraph p; returns start(p).
  int64_t of(const buffer& buf, int64_t p);
  int64_t next(const buffer& buf, int64_t pos);
  int64_t prev(const buffer& buf, int64_t pos);
};

// The heights of a text area's paragraphs: two Fenwick trees (1-based, entry 0 always 0)
// over measured heights and counts of unmeasured paragraphs, with one estimate `est` for
// the height of every unmeasured one.
struct heights {
  std::vector<double> measured;
  std::vector<int32_t> unknown;
  double est = 0;

  void reset(const std::vector<paragraph>& paras);
  void add(int64_t i, double dh, int32_t du);
  // Height of paragraphs 0..i - 1.
  double top(int64_t i) const;
  // Measured sum and unmeasured count of all paragraphs.
  std::pair<double, int64_t> totals() const;
  // The paragraph holding y; a y on a boundary belongs to the paragraph below.
  int64_t at(double y) const;

  int64_t count() const { return measured.empty() ? 0 : static_cast<int64_t>(measured.size()) - 1; }
};

}  // namespace kivo::ui
