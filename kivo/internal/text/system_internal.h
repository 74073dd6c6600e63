// Records of the text system shared by its source files; not for other packages.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "kivo/internal/text/system.h"

namespace kivo::text {

// A layout cache entry, linked into the least-recently-used list.
struct System::cached {
  std::shared_ptr<text::Layout> layout;
  uint64_t used = 0;
  int64_t bytes = 0;
  cached* prev = nullptr;
  cached* next = nullptr;
};

// How a paragraph's direction was read: runes [start, start + read) of the layout decide
// nothing, and decided tells what the rune at start + read decided (0 left to right, 1 right
// to left), or -1 when no rune of the paragraph did.
struct System::directionRead {
  std::weak_ptr<const text::Layout> layout;
  int64_t start = -1;
  int64_t read = 0;
  int decided = -1;
  // Kept with the layout's own record: the start of its last paragraph, after which its text
  // holds no line feed (-1 when not told).
  int64_t lastStart = -1;
};

// What the paragraph loop carries from one paragraph to the next.
struct System::paraState {
  const Params* p = nullptr;
  Style style;            // the style handed to the engine (language filled in)
  int remaining = 0;      // lines left under MaxLines; 0 for no limit
  bool more = false;      // text follows this paragraph
  float y = 0;
  // An earlier layout whose paragraph this one grew or changed from: its lines
  // [from, from + count) hold that paragraph's runes [start, wasEnd) of the earlier text, of
  // which the first `shared` are this paragraph's too.
  const text::Layout* grownFrom = nullptr;
  size_t from = 0, count = 0;
  int64_t wasEnd = 0, shared = 0;
  std::vector<std::pair<size_t, size_t>> aligned;  // ranges of lines taken over already aligned
  bool objects = false;         // some span of the paragraph is an inline object
  directionRead direction;      // of the last paragraph laid out
  int64_t shapedStart = -1;     // the last paragraph the engine shaped, and the call's name
  uint64_t shaping = 0;
  // The maker of the lines left without their glyphs of the last shaping, and per line made
  // here, its maker and row there (null for a line that holds its glyphs).
  std::shared_ptr<glyphMaker> maker;
  std::vector<std::pair<glyphMaker*, uint32_t>> later;
};


size_t hashStyle(const Style& s);

// The spans of runes [start, start + n), rebased to start: each span covers the runes from
// the previous span's end (never backwards) to its own End.
std::vector<Span> spansIn(const std::vector<Span>& spans, int64_t start, int64_t n);
// The spans with each run of neighbours alike in all but their ends joined into one: text
// cut into spans that only its painting tells apart shapes as one run.
std::vector<Span> joinedSpans(std::vector<Span> spans);
// The span holding index when it is an inline object, else null.
const Span* objectAt(const std::vector<Span>& spans, int64_t index);
// The paragraph direction: the first strong letter decides, right-to-left scripts giving
// true; without letters, fallback.
bool isRTL(std::span<const char32_t> runes, bool fallback);

}  // namespace kivo::text
