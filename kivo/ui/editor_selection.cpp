// The selection, logical (caret and anchor) and visual (the screen ranges between two caret
// positions in bidirectional text), and the geometric questions behind navigation: line
// edges, visual caret steps, hit testing. A text area answers them paragraph by paragraph;
// a single-line input or a selectable text through its one layout.
#include <algorithm>

#include "base/utf8.h"
#include "kivo/ui/editor.h"

namespace kivo::ui {

namespace {

int64_t runes(std::string_view s) { return static_cast<int64_t>(base::utf8::RuneCount(s)); }

// The line of a layout holding index j: the first whose End is after j, or equals it when
// it is the last line or the next line starts after j.
size_t lineOf(const text::Layout& L, int64_t j) {
  // With "hello big " on 0..10 and "world" on 10..15, index 10 equals the first End, but the next
  // line starts at 10 as well, so it belongs to the second line. Index 15 ends the last line and
  // stays there.
  for (size_t i = 0; i < L.Lines.size(); ++i) {
    const text::Line& ln = L.Lines[i];
    if (j < ln.End) return i;
    if (j == ln.End && (i + 1 == L.Lines.size() || L.Lines[i + 1].Start > j)) return i;
  }
  // Reached when j lies past the last End. The layout must hold at least one line, or size() - 1
  // wraps around; lineEdges checks this before calling.
  return L.Lines.size() - 1;
}

void sortAndMerge(std::vector<text::Range>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const text::Range& a, const text::Range& b) { return a.Start < b.Start; });
  std::vector<text::Range> out;
  for (const text::Range& r : ranges) {
    // Ranges that merely touch are joined too: {4, 5} and {5, 6} become {4, 6}, so neighbouring
    // letters form one range.
    if (!out.empty() && r.Start <= out.back().End) {
      out.back().End = std::max(out.back().End, r.End);
    } else {
      out.push_back(r);
    }
  }
  ranges = std::move(out);
}

}  // namespace

// Maps a text position to the laid-out string, which has the composition inserted at the caret.
// With "abcd", caret 2 and composition "XY", 3 becomes 5, while 2 stays in front of the
// composition.
int64_t editor::toDisplay(int64_t pos) const {
  if (!compose.empty() && pos > caret) return pos + runes(compose);
  return pos;
}

// The inverse of toDisplay. Positions inside the composition have no counterpart in the text and
// fall back to the caret: in "abXYcd" with caret 2, display 3 and 4 give 2, and 5 gives 3.
int64_t editor::fromDisplay(int64_t pos) const {
  if (!compose.empty()) {
    int64_t k = runes(compose);
    if (pos > caret + k) {
      pos -= k;
    } else if (pos > caret) {
      pos = caret;
    }
  }
  return std::min(pos, buf.n);
}

void editor::move(int64_t pos, bool extend) {
  caret = pos;
  caretAffinity = text::Downstream;
  visualSelection = false;
  selected.clear();
  if (!extend) {
    anchor = pos;
    anchorAffinity = text::Downstream;
  }
  // Ends the typing run, so the next typed character opens its own undo step.
  coalesce = false;
  revealCaret();
}

void editor::movePosition(int64_t pos, text::Affinity affinity, bool extend) {
  if (extend) {
    caret = pos;
    caretAffinity = affinity;
    coalesce = false;
    visualSelection = true;
    // Must follow the assignments above, because visualRanges reads the new caret and affinity.
    selected = visualRanges();
  } else {
    pos = std::clamp<int64_t>(pos, 0, buf.n);
    caret = anchor = pos;
    caretAffinity = anchorAffinity = affinity;
    visualSelection = false;
    selected.clear();
    coalesce = false;
  }
  revealCaret();
}

// For a visual selection this is the outer span, which can include unselected text: {2, 4} and {6,
// 7} give {2, 7}. It relies on selected being sorted.
std::pair<int64_t, int64_t> editor::selection() const {
  if (visualSelection) {
    if (selected.empty()) return {caret, caret};
    return {selected.front().Start, selected.back().End};
  }
  return {std::min(caret, anchor), std::max(caret, anchor)};
}

std::vector<text::Range> editor::selectedRanges() const {
  if (visualSelection) return selected;
  if (caret == anchor) return {};
  return {text::Range{std::min(caret, anchor), std::max(caret, anchor)}};
}

std::string editor::selectedText() const {
  std::string out;
  for (const text::Range& r : selectedRanges()) {
    int64_t a = std::clamp<int64_t>(r.Start, 0, buf.n), b = std::clamp<int64_t>(r.End, 0, buf.n);
    if (a < b) out += buf.slice(a, b);
  }
  return out;
}

void editor::selectAll() {
  caret = buf.n;
  anchor = 0;
  caretAffinity = anchorAffinity = text::Downstream;
  visualSelection = false;
  selected.clear();
}

std::pair<int64_t, int64_t> editor::lineEdges(int64_t pos) {
  if (area) return area->lineEdges(*this, pos);
  if (!layout || layout->Lines.empty()) return {0, buf.n};
  // The layout counts the composition as well, so the position goes in as a display index and both
  // edges are converted back.
  const text::Line& ln = layout->Lines[lineOf(*layout, toDisplay(pos))];
  return {fromDisplay(ln.Start), fromDisplay(ln.End)};
}

std::vector<text::Range> editor::visualRanges() {
  std::vector<text::Range> out;
  if (area) {
    int64_t pa = buf.para(anchor), pc = buf.para(caret);
    // Puts the two ends in paragraph order, each keeping its own affinity, so the loop can run
    // downwards whichever end the caret is.
    bool anchorFirst = pa <= pc;
    int64_t firstPos = anchorFirst ? anchor : caret, secondPos = anchorFirst ? caret : anchor;
    text::Affinity firstAff = anchorFirst ? anchorAffinity : caretAffinity;
    text::Affinity secondAff = anchorFirst ? caretAffinity : anchorAffinity;
    int64_t pf = std::min(pa, pc), pl = std::max(pa, pc);
    for (int64_t p = pf; p <= pl; ++p) {
      int64_t base = buf.start(p);
      auto L = area->paraLayout(*this, p);
      // Each paragraph layout counts from 0, hence the subtraction of base here and its addition
      // below. Paragraphs between the two ends are covered from start to end.
      int64_t fromIdx = p == pf ? firstPos - base : 0;
      text::Affinity fromAff = p == pf ? firstAff : text::Downstream;
      int64_t toIdx = p == pl ? secondPos - base : buf.end(p) - base;
      text::Affinity toAff = p == pl ? secondAff : text::Upstream;
      for (text::Range r : L->SelectionRanges(fromIdx, fromAff, toIdx, toAff)) {
        out.push_back({r.Start + base, r.End + base});
      }
      if (p < pl) {
        int64_t e = buf.end(p);
        // No paragraph layout covers the line feed. In "ab\ncd", extending from 2 to 3 selects
        // nothing in either paragraph, and this adds {2, 3}.
        out.push_back({e, e + 1});  // the line feed
      }
    }
  } else if (layout) {
    out = layout->SelectionRanges(anchor, anchorAffinity, caret, caretAffinity);
  }
  sortAndMerge(out);
  return out;
}

text::CaretPosition editor::visualNext(int dir) {
  if (area) {
    int64_t p = buf.para(caret);
    int64_t base = buf.start(p);
    auto L = area->paraLayout(*this, p);
    text::CaretPosition c = L->MoveCaret(caret - base, caretAffinity, dir);
    // An unchanged index and affinity means the layout had no further step in this direction.
    if (c.Index != caret - base || c.Affinity != caretAffinity) return {base + c.Index, c.Affinity};
    // At the visual edge of the paragraph: the step leaves it on the side the paragraph's
    // direction faces.
    int d = dir;
    // In a right-to-left paragraph the logical end is on the left, so Left (dir -1) gives d = 1
    // and enters the next paragraph at its start.
    if (!L->Lines.empty() && L->Lines[0].RTL) d = -d;
    int64_t q = p + (d > 0 ? 1 : -1);
    if (q < 0 || q >= buf.count()) return {caret, caretAffinity};
    if (d > 0) return {buf.start(q), text::Downstream};
    return {buf.end(q), text::Upstream};
  }
  if (layout) return layout->MoveCaret(caret, caretAffinity, dir);
  // Without a layout there is no screen order, so left and right become the previous and next
  // grapheme in the text.
  if (dir < 0) return {graphemes.prev(buf, caret), caretAffinity};
  return {graphemes.next(buf, caret), caretAffinity};
}

text::CaretPosition editor::collapseVisual(int dir) {
  text::CaretPosition a{anchor, anchorAffinity}, c{caret, caretAffinity};
  if (area) {
    int64_t pa = buf.para(anchor), pc = buf.para(caret);
    // Ends in different paragraphs are compared logically: with anchor 1 and caret 4, Left returns
    // the anchor.
    if (pa != pc) return (anchor < caret) == (dir < 0) ? a : c;
    int64_t base = buf.start(pc);
    auto L = area->paraLayout(*this, pc);
    float xa = std::get<0>(L->CaretAt(anchor - base, anchorAffinity));
    float xc = std::get<0>(L->CaretAt(caret - base, caretAffinity));
    // Picks the end whose x lies on the side of dir, which in right-to-left text can be the
    // logically later one.
    return (xa < xc) == (dir < 0) ? a : c;
  }
  if (layout) {
    float xa = std::get<0>(layout->CaretAt(anchor, anchorAffinity));
    float xc = std::get<0>(layout->CaretAt(caret, caretAffinity));
    return (xa < xc) == (dir < 0) ? a : c;
  }
  return c;
}

bool editor::caretParagraphRTL() {
  std::shared_ptr<const text::Layout> L = layout;
  if (area) L = area->paraLayout(*this, buf.para(caret));
  return L && !L->Lines.empty() && L->Lines[0].RTL;
}

text::CaretPosition editor::hitPosition(float x, float y) {
  // A text area scrolls vertically, so its offset is added to y; the single layout below adds
  // scrollX to x instead.
  if (area) return area->hitPosition(*this, x - originX, static_cast<double>(y) - originY + area->scroll);
  if (layout) {
    text::CaretPosition c = layout->PositionAt(x - originX + scrollX, y - originY);
    return {fromDisplay(c.Index), c.Affinity};
  }
  return {0, text::Downstream};
}

float editor::lineHeight() const {
  if (area && area->line.Height > 0) return area->line.Height;
  if (layout && !layout->Lines.empty()) return layout->Lines[0].Height;
  return 18;
}

}  // namespace kivo::ui
