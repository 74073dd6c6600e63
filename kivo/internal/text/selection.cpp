// Selection queries of a laid-out text: the logical ranges that a visual selection between
// two carets covers, and the rectangles that highlight a logical range line by line.
#include <algorithm>
#include <cmath>

#include "kivo/internal/text/caret_internal.h"
#include "kivo/internal/text/layout.h"

namespace kivo::text {

// Each row between the two carets gets an x window; the logical stretches lying inside it are
// collected, then sorted and merged. Where directions mix, one window can give several ranges:
// with a b d c on screen, c and d right to left, carets at x 10 and 30 give 1 to 2 and 3 to 4, but
// not 2 to 3.
std::vector<Range> Layout::SelectionRanges(int64_t a, Affinity aa, int64_t b, Affinity ba) const {
  std::vector<Range> out;
  if (Lines.empty()) return out;
  int ra = caretLine(std::clamp<int64_t>(a, 0, static_cast<int64_t>(Runes.size())), aa);
  int rb = caretLine(std::clamp<int64_t>(b, 0, static_cast<int64_t>(Runes.size())), ba);
  float f = std::get<0>(CaretAt(a, aa)), g = std::get<0>(CaretAt(b, ba));
  // Orders the carets by row so the walk runs downward; each x moves with its row.
  if (rb < ra) {
    std::swap(ra, rb);
    std::swap(f, g);
  }
  for (int i = ra; i <= rb; ++i) {
    const Line& line = Lines[static_cast<size_t>(i)];
    float lo, hi;
    if (ra == rb) {
      lo = std::min(f, g);
      hi = std::max(f, g);
    } else {
      lo = line.X;
      hi = line.X + line.Width;
      // The first row runs from its caret to the line's logical end, the last from its logical
      // start to its caret. On a right-to-left line the logical end is the left edge, so the
      // opposite bound is cut.
      if (i == ra) (line.RTL ? hi : lo) = f;
      if (i == rb) (line.RTL ? lo : hi) = g;
    }
    visualStops(i);
    auto it = std::lower_bound(boundaries.begin(), boundaries.end(), line.Start);
    for (; it != boundaries.end() && *it < line.End && it + 1 != boundaries.end(); ++it) {
      int64_t p = *it, q = *(it + 1);
      if (p < line.Start || q > line.End) continue;
      // Both edges are read from inside the stretch. Where direction changes, one position has two
      // x values: a stretch ending there may stop at 20 while the next begins at 40.
      float xp = std::get<0>(CaretAt(p, Downstream)), xq = std::get<0>(CaretAt(q, Upstream));
      float mn = std::min(xp, xq), mx = std::max(xp, xq);
      if (mx > mn && mn >= lo - 0.01f && mx <= hi + 0.01f) out.push_back(Range{p, q});
    }
    // The runes of a hard break lie in neither line. Adding them lets the merge below close the
    // gap: 0 to 1, 1 to 2 and 2 to 3 become 0 to 3.
    if (i < rb && static_cast<size_t>(i + 1) < Lines.size() && line.End < Lines[static_cast<size_t>(i + 1)].Start) {
      out.push_back(Range{line.End, Lines[static_cast<size_t>(i + 1)].Start});
    }
  }
  std::sort(out.begin(), out.end(), [](const Range& x, const Range& y) { return x.Start < y.Start; });
  std::vector<Range> merged;
  for (const Range& r : out) {
    if (!merged.empty() && r.Start <= merged.back().End) {
      merged.back().End = std::max(merged.back().End, r.End);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// Entries are matched by row alone and reused in turn, so a scratch only suits the list it was
// filled from, and a returned reference may change once later calls come round to its entry.
const std::vector<Glyph>& lineScratch::of(const std::vector<Line>& lines, size_t row) {
  const LineGlyphs& held = lines[row].Glyphs;
  if (held.made()) return held.get();
  for (entry& e : entries_)
    if (e.row == row) return e.glyphs;
  entry& e = entries_[next_];
  next_ = (next_ + 1) % entries_.size();
  const std::vector<Glyph>& gs = held.peek(e.glyphs);
  e.row = &gs == &e.glyphs ? row : kNone;  // else another thread made the line's own meanwhile
  return gs;
}

void Layout::AppendSelectionTo(std::vector<Rect>& rects, int64_t a, int64_t b, bool more) const {
  appendSelection(rects, a, b, more, nullptr);
}

void Layout::AppendSelectionTo(std::vector<Rect>& rects, int64_t a, int64_t b, bool more, lineScratch& scratch) const {
  appendSelection(rects, a, b, more, &scratch);
}

void Layout::appendSelection(std::vector<Rect>& rects, int64_t a, int64_t b, bool more, lineScratch* scratch) const {
  int64_t s = std::min(a, b);
  // One past the text's end, so that even a last line ending at Runes.size() passes the End < e
  // test for a marker.
  int64_t e = more ? static_cast<int64_t>(Runes.size()) + 1 : std::max(a, b);
  size_t before = rects.size();
  std::vector<Rect> per;
  per.reserve(16);
  // Lines run in text order: those that end before s are passed over by a search, and the
  // walk stops at the first that starts at or after e.
  const auto first = std::partition_point(Lines.begin(), Lines.end(), [&](const Line& l) { return l.End < s; });
  for (auto li = static_cast<size_t>(first - Lines.begin()); li < Lines.size(); ++li) {
    const Line& line = Lines[li];
    if (line.Start >= e) break;
    if (line.End < s) continue;
    per.clear();
    forClusters(scratch != nullptr ? scratch->of(Lines, li) : line.Glyphs.get(), [&](const cluster& c) {
      int64_t lo = std::max(s, c.start), hi = std::min(e, c.start + c.runes);
      // Also keeps a cluster of no runes away from the divisions below.
      if (hi <= lo) return;
      // The cluster's width is shared evenly among its runes: rune 1 of a 30 wide, three-rune
      // ligature covers 10 to 20.
      float u = static_cast<float>(lo - c.start) / static_cast<float>(c.runes);
      float v = static_cast<float>(hi - c.start) / static_cast<float>(c.runes);
      if (c.rtl) {
        // The first rune is on the right, so the fractions are mirrored: 0 to 0.5 becomes 0.5 to
        // 1.
        float u2 = 1 - v, v2 = 1 - u;
        u = u2;
        v = v2;
      }
      Rect r{(c.x1 - c.x0) * u + c.x0, line.Y, (v - u) * (c.x1 - c.x0), line.Height};
      if (!per.empty()) {
        Rect& last = per.back();
        if (r.X - 0.01f <= last.X + last.W && r.X + 0.01f >= last.X) {
          last.W = std::max(last.X + last.W, r.X + r.W) - last.X;
          return;
        }
      }
      per.push_back(r);
    });
    bool lastLine = li + 1 == Lines.size();
    // A selected hard break shows as a strip a third of the font size wide, which also makes empty
    // lines visible. A soft wrap gets none, since the next line starts at this End.
    if (s <= line.End && line.End < e &&
        ((!lastLine && line.End < Lines[li + 1].Start) || (lastLine && more))) {
      float w = (Params.Style.Size > 0 ? Params.Style.Size : kDefaultSize) / 3;
      per.push_back(Rect{line.RTL ? line.X - w : line.X + line.Width, line.Y, w, line.Height});
    }
    // The join below only looks at the rectangle before, so it needs ascending x; a right-to-left
    // marker is added last yet lies leftmost.
    for (size_t k = 1; k < per.size(); ++k) {  // stable insertion sort by x
      Rect r = per[k];
      size_t m = k;
      while (m > 0 && per[m - 1].X > r.X) {
        per[m] = per[m - 1];
        --m;
      }
      per[m] = r;
    }
    for (const Rect& r : per) {
      if (!(r.W > 0)) continue;
      // Rectangles the caller already had in the list are never widened.
      if (rects.size() > before) {
        Rect& last = rects.back();
        if (last.Y == r.Y && last.X + last.W >= r.X - 0.01f) {
          last.W = std::max(last.X + last.W, r.X + r.W) - last.X;
          continue;
        }
      }
      rects.push_back(r);
    }
  }
}

std::vector<Rect> Layout::AppendSelection(std::vector<Rect> rects, int64_t a, int64_t b, bool more) const {
  AppendSelectionTo(rects, a, b, more);
  return rects;
}

std::vector<Rect> Layout::Selection(int64_t a, int64_t b) const { return AppendSelection({}, a, b, false); }
std::vector<Rect> Layout::SelectionOn(int64_t a, int64_t b) const { return AppendSelection({}, a, b, false); }
std::vector<Rect> Layout::SelectionVisual(int64_t a, int64_t b, bool more) const {
  return AppendSelection({}, a, b, more);
}

}  // namespace kivo::text
