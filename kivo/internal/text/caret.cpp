// Caret queries of a laid-out text: where the caret of an index is drawn, which position
// lies under a point, and how the caret steps visually through mixed-direction text. Per
// line, the carets of every rune offset and the visual stops (grapheme boundaries on glyph
// edges, sorted by x) are computed once and kept in the layout.
#include <algorithm>
#include <cmath>

#include "kivo/internal/text/caret_internal.h"
#include "kivo/internal/text/graphemes.h"
#include "kivo/internal/text/layout.h"

namespace kivo::text {

void forClusters(const Line& line, const std::function<void(const cluster&)>& fn) { forClusters(line.Glyphs.get(), fn); }

void forClusters(const std::vector<Glyph>& gs, const std::function<void(const cluster&)>& fn) {
  for (size_t k = 0; k < gs.size();) {
    cluster c;
    c.start = gs[k].Cluster;
    c.runes = gs[k].Runes;
    c.rtl = gs[k].RTL;
    c.x0 = gs[k].X;
    c.x1 = gs[k].X + gs[k].Advance;
    size_t m = k + 1;
    // Only neighbouring glyphs are merged, and the box is the union of theirs, since a mark may
    // reach outside its base and right-to-left glyphs may be stored from right to left. Clusters
    // without runes are dropped below because callers divide by the rune count.
    while (m < gs.size() && gs[m].Cluster == c.start && gs[m].Runes == c.runes) {
      c.x0 = std::min(c.x0, gs[m].X);
      c.x1 = std::max(c.x1, gs[m].X + gs[m].Advance);
      ++m;
    }
    k = m;
    if (c.runes >= 1) fn(c);
  }
}

// Fills the offsets in three passes and caches them, so the glyphs, X and Width must be final
// before the first call. Cluster starts go first and cluster ends only fill gaps: where runs of
// opposite direction meet, an offset gets the edge of the rune that follows it.
const std::vector<float>& Line::lineCarets() const {
  if (hasCarets) return carets;
  int64_t n = End - Start;
  if (n < 0) n = 0;
  carets.assign(static_cast<size_t>(n + 1), 0.0f);
  // Presence markers: a fixed buffer covers the common short line.
  uint8_t fixed[33] = {};
  std::vector<uint8_t> heap;
  uint8_t* set = fixed;
  if (n + 1 > 33) {
    heap.assign(static_cast<size_t>(n + 1), 0);
    set = heap.data();
  }
  auto at = [](const cluster& c, float t) { return c.rtl ? c.x1 - t * (c.x1 - c.x0) : c.x0 + t * (c.x1 - c.x0); };
  forClusters(*this, [&](const cluster& c) {
    for (int64_t k = 0; k < c.runes; ++k) {
      int64_t o = c.start + k - Start;
      if (o < 0 || o > n) continue;
      // One glyph of three runes over 0..30 gives t = 0, 1/3, 2/3 and carets 0, 10, 20; the 30
      // comes from the second pass.
      float t = static_cast<float>(k) / static_cast<float>(c.runes);
      carets[static_cast<size_t>(o)] = at(c, t);
      set[o] = 1;
    }
  });
  forClusters(*this, [&](const cluster& c) {
    int64_t o = c.start + c.runes - Start;
    if (o < 0 || o > n || set[o]) return;
    carets[static_cast<size_t>(o)] = at(c, 1);
    set[o] = 1;
  });
  // Runs backwards because a gap copies the offset after it. With glyph edges 0, 10, 20, two
  // undrawn spaces, X 0 and Width 30 the result is 0, 10, 20, 30, 30.
  for (int64_t o = n; o >= 0; --o) {
    if (set[o]) continue;
    if (o == n) {
      carets[static_cast<size_t>(o)] = RTL ? X : X + Width;
    } else {
      carets[static_cast<size_t>(o)] = carets[static_cast<size_t>(o + 1)];
    }
  }
  hasCarets = true;
  return carets;
}

void Layout::makeBoundaries() const {
  if (hasBoundaries) return;
  Boundaries b;
  b.Reset(Runes);
  boundaries = b.GraphemeOffsets();
  hasBoundaries = true;
}

const std::vector<caretStop>& Layout::visualStops(int row) const {
  const Line& line = Lines[static_cast<size_t>(row)];
  if (line.hasStops) return line.stops;
  makeBoundaries();
  const std::vector<float>& carets = line.lineCarets();
  // Offsets at which no cluster ends keep the plain caret, so upstream can be read for every
  // offset of the line.
  line.upstream = carets;
  std::vector<caretStop>& stops = line.stops;
  stops.clear();
  auto isBoundary = [&](int64_t i) { return std::binary_search(boundaries.begin(), boundaries.end(), i); };
  forClusters(line, [&](const cluster& c) {
    for (int64_t j = 0; j <= c.runes; ++j) {
      int64_t index = c.start + j;
      if (!isBoundary(index)) continue;
      float x = c.rtl ? c.x1 - ((c.x1 - c.x0) * static_cast<float>(j)) / static_cast<float>(c.runes)
                      : c.x0 + ((c.x1 - c.x0) * static_cast<float>(j)) / static_cast<float>(c.runes);
      // The direction of a move that reaches this edge by crossing the cluster: a left-to-right
      // rune over 0..10 gives -1 at 0 and 1 at 10, a right-to-left one the reverse order of
      // indices.
      int arrival = j == 0 ? -1 : (j == c.runes ? 1 : 0);
      if (c.rtl) arrival = -arrival;
      Affinity aff = j == c.runes ? Upstream : Downstream;
      if (j == c.runes && index >= line.Start && index <= line.End) {
        line.upstream[static_cast<size_t>(index - line.Start)] = x;
      }
      stops.push_back(caretStop{CaretPosition{index, aff}, x, arrival});
    }
  });
  std::vector<uint8_t> seen(carets.size(), 0);
  for (const caretStop& s : stops) {
    if (s.position.Index >= line.Start && s.position.Index <= line.End) seen[static_cast<size_t>(s.position.Index - line.Start)] = 1;
  }
  // Boundaries that no cluster of the line covers, such as the one after an undrawn trailing
  // space, still get a stop; its arrival 0 matches neither direction.
  for (int64_t b : boundaries) {
    if (b < line.Start || b > line.End) continue;
    if (!seen[static_cast<size_t>(b - line.Start)]) stops.push_back(caretStop{CaretPosition{b, Downstream}, carets[static_cast<size_t>(b - line.Start)], 0});
  }
  // PositionAt and MoveCaret use a stop of the list without a check, so it must not stay empty.
  if (stops.empty()) stops.push_back(caretStop{CaretPosition{line.Start, Downstream}, line.X, 0});
  // Has to be stable: arriving and PositionAt settle equal x by list order.
  std::stable_sort(stops.begin(), stops.end(), [](const caretStop& a, const caretStop& b) { return a.x < b.x; });
  line.hasStops = true;
  return stops;
}

int Layout::LineAt(int64_t i) const {
  int n = static_cast<int>(Lines.size());
  for (int r = 0; r < n; ++r) {
    const Line& l = Lines[static_cast<size_t>(r)];
    if (i < l.End) return r;
    if (i == l.End && (r == n - 1 || i < Lines[static_cast<size_t>(r + 1)].Start)) return r;
  }
  return n - 1;
}

// Upstream picks the upper line only where two lines touch, as index 3 does in 0..3 and 3..5.
int Layout::caretLine(int64_t i, Affinity affinity) const {
  int r = LineAt(i);
  if (affinity == Upstream && r > 0 && i == Lines[static_cast<size_t>(r)].Start &&
      i == Lines[static_cast<size_t>(r - 1)].End) {
    --r;
  }
  return r;
}

namespace {

int64_t clampIndex(const Layout& l, int64_t index) {
  return std::clamp<int64_t>(index, 0, static_cast<int64_t>(l.Runes.size()));
}

size_t clampOffset(const Line& line, int64_t i) {
  int64_t n = std::max<int64_t>(line.End - line.Start, 0);
  return static_cast<size_t>(std::clamp<int64_t>(i - line.Start, 0, n));
}

int rowAt(const Layout& l, float y) {
  for (size_t r = 0; r < l.Lines.size(); ++r) {
    if (y < l.Lines[r].Y + l.Lines[r].Height) return static_cast<int>(r);
  }
  return static_cast<int>(l.Lines.size()) - 1;
}

// The stop to land on among those drawn at tx: the first that arrives from the side of the
// move, else the last. Stops that belong to another line (the downstream stop at the end of a
// soft-wrapped line whose trailing space draws nothing belongs to the next line) lose to
// stops of the line itself; otherwise stepping left from the start of the next line would
// land where it started.
CaretPosition arriving(const Layout& l, const std::vector<caretStop>& s, float tx, int d, int row) {
  const caretStop *firstAny = nullptr, *lastOn = nullptr, *firstOn = nullptr;
  for (const caretStop& st : s) {
    // tx is the x of a stop in s, so at least one stop passes and the empty position at the end is
    // only a formality.
    if (std::fabs(st.x - tx) > 0.01f) continue;
    bool on = l.caretLine(st.position.Index, st.position.Affinity) == row;
    if (on && st.arrival == d && !firstOn) firstOn = &st;
    if (on) lastOn = &st;
    if (!firstAny && st.arrival == d) firstAny = &st;
  }
  if (firstOn) return firstOn->position;
  if (lastOn) return lastOn->position;
  if (firstAny) return firstAny->position;
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    if (std::fabs(it->x - tx) <= 0.01f) return it->position;
  }
  return CaretPosition{};
}

}  // namespace

std::tuple<float, float, float> Layout::Caret(int64_t index) const {
  if (Lines.empty()) return {0, 0, 0};
  int64_t i = clampIndex(*this, index);
  const Line& line = Lines[static_cast<size_t>(LineAt(i))];
  return {line.lineCarets()[clampOffset(line, i)], line.Y, line.Height};
}

std::tuple<float, float, float> Layout::CaretAt(int64_t index, Affinity affinity) const {
  if (Lines.empty()) return {0, 0, 0};
  int64_t i = clampIndex(*this, index);
  int r = caretLine(i, affinity);
  // Called for its side effect: it fills line.carets and line.upstream, which are read directly
  // below.
  visualStops(r);
  const Line& line = Lines[static_cast<size_t>(r)];
  size_t k = clampOffset(line, i);
  float x = affinity == Upstream ? line.upstream[k] : line.carets[k];
  return {x, line.Y, line.Height};
}

CaretPosition Layout::PositionAt(float x, float y) const {
  if (Lines.empty()) return {};
  const std::vector<caretStop>& stops = visualStops(rowAt(*this, y));
  const caretStop* best = nullptr;
  float bestD = 0;
  for (const caretStop& s : stops) {
    float d = std::fabs(s.x - x);
    // At equal distance the stop further left stays, except that downstream replaces upstream of
    // the same index: x 10 between two runes 10 wide gives 1 downstream.
    if (!best || d < bestD ||
        (d == bestD && s.position.Index == best->position.Index && s.position.Affinity == Downstream)) {
      best = &s;
      bestD = d;
    }
  }
  return best->position;
}

int64_t Layout::IndexAt(float x, float y) const {
  if (Lines.empty()) return 0;
  const Line& line = Lines[static_cast<size_t>(rowAt(*this, y))];
  const std::vector<float>& carets = line.lineCarets();
  size_t best = 0;
  for (size_t k = 1; k < carets.size(); ++k) {
    if (std::fabs(carets[k] - x) < std::fabs(carets[best] - x)) best = k;
  }
  return line.Start + static_cast<int64_t>(best);
}

CaretPosition Layout::MoveCaret(int64_t index, Affinity affinity, int direction) const {
  CaretPosition in{index, affinity};
  if (Lines.empty() || direction == 0) return in;
  int r = caretLine(clampIndex(*this, index), affinity);
  float x = std::get<0>(CaretAt(index, affinity));
  const std::vector<caretStop>& s = visualStops(r);
  int d = direction > 0 ? 1 : -1;
  if (d > 0) {
    for (const caretStop& st : s) {
      // The margin of 0.001 skips stops at the caret's own x, so a step within the line changes
      // the drawn place.
      if (st.x > x + 0.001f) return arriving(*this, s, st.x, d, r);
    }
  } else {
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
      if (it->x < x - 0.001f) return arriving(*this, s, it->x, d, r);
    }
  }
  // Past its right edge a left-to-right line continues on the next row, a right-to-left one on the
  // previous. The new row is entered at its leftmost stop when moving right and at its rightmost
  // when moving left.
  int next = Lines[static_cast<size_t>(r)].RTL ? r - d : r + d;
  if (next < 0 || next >= static_cast<int>(Lines.size())) return in;
  const std::vector<caretStop>& ns = visualStops(next);
  float tx = d > 0 ? ns.front().x : ns.back().x;
  return arriving(*this, ns, tx, d, next);
}

}  // namespace kivo::text
