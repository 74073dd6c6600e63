/*
 * Lays out a grid node's in-flow children, columns first and then rows, because a child's height
 * depends on its settled width. Placement gives every child a definite cell, the children's widths
 * then size the columns, and their heights at those widths size the rows through the same track
 * sizing. All working data sits in scratch lists used as stacks: a call notes their lengths,
 * appends, and drops its entries at the end, so a grid inside another grid's cell can share them.
 * Measuring a child can therefore grow the lists, so data is reached by index, not by references
 * held across such calls.
 */
#include "kivo/ui/grid.h"

#include <algorithm>

#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

// Cuts the scratch lists back to their lengths at construction, on every return path. Marks must
// end in reverse order of creation, which local variables ensure.
struct gridMark {
  gridScratch& s;
  size_t items, occ, cs, f;
  explicit gridMark(gridScratch& g) : s(g), items(g.items.size()), occ(g.occ.size()), cs(g.cs.size()), f(g.f.size()) {}
  ~gridMark() {
    s.items.resize(items);
    s.occ.resize(occ);
    s.cs.resize(cs);
    s.f.resize(f);
  }
};

// A node without an engine uses a list of its own thread, so measuring it shares no state between
// threads.
gridScratch& scratchOf(node* n) {
  static thread_local gridScratch orphan;
  engine* e = n->rt();
  return e != nullptr ? e->lay.grid : orphan;
}

// Cell occupancy over a region of the occupancy list that starts at `from`.
struct occupancy {
  std::vector<bool>& occ;
  size_t from;
  int cols;
  // A cell past the end of the list counts as empty, so the number of rows need not be known
  // beforehand. c must stay below cols, or the index would fall in the next row.
  bool taken(int r, int c) const {
    size_t i = from + static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c);
    return i < occ.size() && occ[i];
  }
  bool free(int r, int c, int rs, int cs) const {
    for (int y = r; y < r + rs; y++)
      for (int x = c; x < c + cs; x++)
        if (taken(y, x)) return false;
    return true;
  }
  void mark(int r, int c, int rs, int cs) {
    for (int y = r; y < r + rs; y++)
      for (int x = c; x < c + cs; x++) {
        size_t i = from + static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
        if (i >= occ.size()) occ.resize(i + 1, false);
        occ[i] = true;
      }
  }
};

// The child's own alignment wins over the grid's, and stretch applies when both are unset.
Align orStretch(Align a, Align fallback) {
  if (a != alignUnset) return a;
  if (fallback != alignUnset) return fallback;
  return AlignStretch;
}

// One axis of a cell: (size, offset).
std::pair<float, float> gridPlaceIn(node* c, const length& unit, float startM, float endM, Align align,
                                    float fitted, bool vertical, float cell, float ref) {
  auto clampAxis = [&](float v) { return vertical ? clampH(c, v, ref) : clampW(c, v, ref); };
  // Auto margins count as zero here and take up the free space later.
  float margins = (isAuto(startM) ? 0 : startM) + (isAuto(endM) ? 0 : endM);
  float size;
  // A size that resolves wins. Otherwise stretch fills the cell less its margins: a cell of 100
  // with margins 10 and 5 gives 85 before clamping. Auto margins, icons and heights set by an
  // aspect ratio rule stretching out and take the fitted size.
  if (auto [v, ok] = resolve(unit, base(ref)); ok)
    size = clampAxis(v);
  else if (align == AlignStretch && !isAuto(startM) && !isAuto(endM) && c->kind != kindIcon &&
           !(vertical && c->aspect > 0))
    size = clampAxis(cell - margins);
  else
    size = fitted;
  float start = isAuto(startM) ? 0 : startM;
  float free = cell - size - margins;
  float off;
  // Auto margins go before alignment: two centre the item, a lone start margin pushes it to the
  // end. An oversized item then stays at the start, while centre and end let it overflow there:
  // cell 50 and size 70 without margins give -10 and -20.
  if (isAuto(startM))
    off = start + (isAuto(endM) ? std::max(free, 0.0f) / 2 : std::max(free, 0.0f));
  else if (isAuto(endM))
    off = start;
  else if (align == AlignCenter)
    off = start + free / 2;
  else if (align == AlignEnd)
    off = start + free;
  else
    off = start;
  return {size, off};
}

// Column sizes appended to s.f; returns the index of the first.
size_t gridColumns(node* n, gridScratch& s, size_t i0, size_t i1, int cols, bool minOnly, float avail, float ref) {
  size_t c0 = s.cs.size();
  for (size_t i = i0; i < i1; i++) {
    // The item is copied because measuring a nested grid can grow s.items and leave a reference
    // dangling.
    gridItem it = s.items[i];
    node* c = it.e;
    contrib k;
    k.start = it.col;
    k.span = it.colSpan;
    // A width that resolves is both minimum and maximum; otherwise the two come from min- and
    // max-content. Margins are part of each.
    if (auto [w, ok] = resolve(c->width, base(ref)); ok) {
      k.min = k.max = clampW(c, w, ref) + marginX(c);
    } else {
      k.min = intrinsic(c, false) + marginX(c);
      k.max = intrinsic(c, true) + marginX(c);
    }
    s.cs.push_back(k);
  }
  size_t at = s.f.size();
  sizeTracks(n->cols, cols, s.cs.data() + c0, s.cs.size() - c0, minOnly, n->justify == alignUnset, avail, n->gapX, s.f);
  s.cs.resize(c0);
  return at;
}

}  // namespace

// Works in three rounds: items with a fixed row and column are marked first, then those with only
// a row, then the rest in child order, so automatic items flow around fixed ones. Fully fixed
// items are not tested and may overlap. i0 must be the length of s.items on entry.
std::pair<int, int> gridPlace(node* n, gridScratch& s, size_t i0) {
  const int ecols = static_cast<int>(n->cols.size()), erows = static_cast<int>(n->rows.size());
  for (node* c = n->first; c != nullptr; c = c->next) {
    if (outOfFlow(c)) continue;
    gridItem it;
    it.e = c;
    // Cells count from 1 and 0 means automatic, so a negative index here stands for automatic.
    it.col = c->cell.col - 1;
    it.row = c->cell.row - 1;
    auto span = [](int v, int start, int explicitCount) {
      if (v == 0) return 1;
      // A negative span reaches the last explicit track but covers at least one: column 3 of 5 has
      // start 2 and span 3. With an automatic start it covers all explicit tracks.
      if (v < 0) return std::max(explicitCount - std::max(start, 0), 1);
      return v;
    };
    it.colSpan = span(c->cell.colSpan, it.col, ecols);
    it.rowSpan = span(c->cell.rowSpan, it.row, erows);
    s.items.push_back(it);
  }
  const size_t i1 = s.items.size();
  int cols = std::max(ecols, 1);
  // cols is the row stride of the occupancy, so it must be final before any cell is marked. An
  // item at column 3 spanning 2 widens a two-column grid to four.
  for (size_t i = i0; i < i1; i++) cols = std::max(cols, std::max(s.items[i].col, 0) + s.items[i].colSpan);
  const size_t o0 = s.occ.size();
  occupancy occ{s.occ, o0, cols};
  for (size_t i = i0; i < i1; i++) {
    gridItem& it = s.items[i];
    if (it.row >= 0 && it.col >= 0) occ.mark(it.row, it.col, it.rowSpan, it.colSpan);
  }
  for (size_t i = i0; i < i1; i++) {
    gridItem& it = s.items[i];
    if (it.row < 0 || it.col >= 0) continue;
    // The last possible start is never tested: it is the fallback when nothing before it is free,
    // so a full row ends in overlap and not in a new row.
    int last = std::max(cols - it.colSpan, 0);
    int c = 0;
    for (; c < last; c++)
      if (occ.free(it.row, c, it.rowSpan, it.colSpan)) break;
    it.col = c;
    occ.mark(it.row, it.col, it.rowSpan, it.colSpan);
  }
  // The cursor only moves forward, so gaps left behind it are not filled by later automatic items.
  int curR = 0, curC = 0;
  for (size_t i = i0; i < i1; i++) {
    gridItem& it = s.items[i];
    if (it.row >= 0) continue;
    if (it.col >= 0) {
      // A column before the cursor sends the item to a later row, which keeps the reading order.
      if (it.col < curC) curR++;
      while (!occ.free(curR, it.col, it.rowSpan, it.colSpan)) curR++;
      it.row = curR;
      curC = it.col;
    } else {
      // The search ends because no span exceeds cols, so a row below all marked cells has room.
      for (;;) {
        int found = -1;
        for (int c = curC; c + it.colSpan <= cols; c++) {
          if (occ.free(curR, c, it.rowSpan, it.colSpan)) {
            found = c;
            break;
          }
        }
        if (found >= 0) {
          it.col = found;
          break;
        }
        curR++;
        curC = 0;
      }
      it.row = curR;
      curC = it.col + it.colSpan;
    }
    occ.mark(it.row, it.col, it.rowSpan, it.colSpan);
  }
  int rows = erows;
  for (size_t i = i0; i < i1; i++) rows = std::max(rows, s.items[i].row + s.items[i].rowSpan);
  s.occ.resize(o0);
  return {cols, rows};
}

// Fixed tracks come first, then children in a single auto track, then spanning children, and last
// the free space. With minOnly the base sizes are returned as they are, which leaves fraction
// tracks at 0.
void sizeTracks(const std::vector<Track>& tracks, int count, const contrib* cs, size_t ncs, bool minOnly,
                bool stretchAuto, float avail, float gap, std::vector<float>& out) {
  size_t at = out.size();
  // Tracks beyond the declared ones are automatic.
  auto kindOf = [&](int i) { return i < static_cast<int>(tracks.size()) ? tracks[static_cast<size_t>(i)].kind : trackAuto; };
  auto valueOf = [&](int i) { return i < static_cast<int>(tracks.size()) ? tracks[static_cast<size_t>(i)].v : 0.0f; };
  // base sizes in out[at..], limits in out[at+count..] (trimmed on return)
  out.resize(at + 2 * static_cast<size_t>(count), 0);
  auto B = [&](int i) -> float& { return out[at + static_cast<size_t>(i)]; };
  auto Lm = [&](int i) -> float& { return out[at + static_cast<size_t>(count) + static_cast<size_t>(i)]; };
  for (int i = 0; i < count; i++)
    if (kindOf(i) == trackFixed) B(i) = Lm(i) = valueOf(i);
  for (size_t k = 0; k < ncs; k++) {
    const contrib& c = cs[k];
    // Only auto tracks grow with their content: a fixed track keeps its value under a wider child,
    // and a fraction track gets no minimum from one.
    if (c.span != 1 || c.start < 0 || c.start >= count || kindOf(c.start) != trackAuto) continue;
    B(c.start) = std::max(B(c.start), c.min);
    Lm(c.start) = std::max(Lm(c.start), c.max);
  }
  for (size_t k = 0; k < ncs; k++) {
    const contrib& c = cs[k];
    if (c.span <= 1) continue;
    int end = std::min(c.start + c.span, count);
    int autos = 0;
    bool fr = false;
    float T = 0, S = 0;
    for (int i = c.start; i < end; i++) {
      if (kindOf(i) == trackFr) fr = true;
      if (kindOf(i) == trackAuto) autos++;
      T += B(i);
      S += std::max(B(i), Lm(i));
    }
    // A span crossing a fraction track adds nothing here, and one without auto tracks has nothing
    // to grow.
    if (fr || autos == 0) continue;
    float G = static_cast<float>(c.span - 1) * gap;
    // The shortfall is split evenly over the auto tracks: a minimum of 100 over tracks of 20 and
    // 30 with gap 10 adds (100 - 50 - 10) / 2 = 20 to each.
    float growB = c.min > T + G ? (c.min - T - G) / static_cast<float>(autos) : 0;
    bool growL = c.max > S + G;
    float addL = (c.max - S - G) / static_cast<float>(autos);
    for (int i = c.start; i < end; i++) {
      if (kindOf(i) != trackAuto) continue;
      // S was summed from the old bases, so the limit must grow from the old base as well.
      float b0 = B(i);
      B(i) += growB;
      if (growL) Lm(i) = addL + std::max(b0, Lm(i));
    }
  }
  float F = 0;
  for (int i = 0; i < count; i++) {
    // The unbounded case below returns limits as sizes, so a limit under its base would make the
    // track smaller than its minimum.
    Lm(i) = std::max(Lm(i), B(i));
    if (kindOf(i) == trackFr) F += valueOf(i);
  }
  if (!minOnly) {
    if (finite(avail)) {
      float free = avail - static_cast<float>(std::max(count - 1, 0)) * gap;
      for (int i = 0; i < count; i++) free -= B(i);
      // Auto tracks get equal shares up to their limits, and what a full track leaves goes round
      // again. With 50 free and room for 10 and 60, the first round gives 10 and 25, the second
      // gives the other 15. The threshold and round limit stop rounding residue from looping.
      for (int guard = 0; free > 0.01f && guard < 64; guard++) {
        int room = 0;
        for (int i = 0; i < count; i++)
          if (kindOf(i) == trackAuto && B(i) < Lm(i)) room++;
        if (room == 0) break;
        float share = free / static_cast<float>(room), given = 0;
        for (int i = 0; i < count; i++) {
          if (kindOf(i) != trackAuto || !(B(i) < Lm(i))) continue;
          float g = std::min(share, Lm(i) - B(i));
          B(i) += g;
          given += g;
        }
        free -= given;
      }
      float r = std::max(free, 0.0f);
      // Fractions summing to less than 1 leave space unused: a lone 0.5 of 200 gets 100.
      if (F > 0) {
        for (int i = 0; i < count; i++)
          if (kindOf(i) == trackFr) B(i) = valueOf(i) * r / std::max(F, 1.0f);
      } else if (stretchAuto && r > 0) {
        int autos = 0;
        for (int i = 0; i < count; i++) autos += kindOf(i) == trackAuto ? 1 : 0;
        for (int i = 0; i < count; i++)
          if (kindOf(i) == trackAuto) B(i) += r / static_cast<float>(autos);
      }
    } else {
      // Without a finite size, one fraction is the largest amount a child needs to reach its
      // maximum. A child of 120 over fractions 1 and 2 with gap 6 gives (120 - 6) / 3 = 38, so the
      // tracks become 38 and 76.
      float unit = 0;
      for (size_t k = 0; k < ncs; k++) {
        const contrib& c = cs[k];
        int end = std::min(c.start + c.span, count);
        float frs = 0, others = 0;
        for (int i = c.start; i < end; i++) {
          if (kindOf(i) == trackFr)
            frs += valueOf(i);
          else
            others += Lm(i);
        }
        if (frs > 0) unit = std::max(unit, (c.max - others - static_cast<float>(c.span - 1) * gap) / frs);
      }
      for (int i = 0; i < count; i++) B(i) = kindOf(i) == trackFr ? valueOf(i) * unit : Lm(i);
    }
  }
  out.resize(at + static_cast<size_t>(count));
}

float gridIntrinsic(node* n, bool max) {
  gridScratch& s = scratchOf(n);
  gridMark mark(s);
  size_t i0 = s.items.size();
  auto [cols, rows] = gridPlace(n, s, i0);
  (void)rows;
  // Infinite space makes max-content take the unbounded case of sizeTracks, while min-content
  // stops at the base sizes.
  size_t at = gridColumns(n, s, i0, s.items.size(), cols, !max, inf, inf);
  float w = static_cast<float>(std::max(cols - 1, 0)) * n->gapX;
  for (int i = 0; i < cols; i++) w += s.f[at + static_cast<size_t>(i)];
  return w;
}

// With place false the positioning loop is skipped and only the size is returned. That size covers
// tracks and gaps, not the extra spacing from justifying.
std::pair<float, float> gridLayout(node* n, bool place, float availW, float availH) {
  gridScratch& s = scratchOf(n);
  gridMark mark(s);
  const size_t i0 = s.items.size();
  auto [cols, rows] = gridPlace(n, s, i0);
  const size_t i1 = s.items.size();
  const size_t colAt = gridColumns(n, s, i0, i1, cols, false, availW, availW);
  auto col = [&](int i) { return s.f[colAt + static_cast<size_t>(i)]; };
  // Per item: width and inline offset.
  const size_t itemAt = s.f.size();
  s.f.resize(itemAt + 2 * (i1 - i0));
  const size_t c0 = s.cs.size();
  for (size_t i = i0; i < i1; i++) {
    gridItem it = s.items[i];
    node* c = it.e;
    float W = static_cast<float>(it.colSpan - 1) * n->gapX;
    for (int k = it.col; k < it.col + it.colSpan && k < cols; k++) W += col(k);
    Align a = orStretch(c->justifySelf, n->justifyItems);
    bool rtl = n->rtl();
    // Offsets run from the inline start, so the two side margins swap in right-to-left; x itself
    // is mirrored later.
    float sm = rtl ? c->margin[1] : c->margin[3], em = rtl ? c->margin[3] : c->margin[1];
    float room = W - marginX(c);
    float fitted = fitWidth(c, room, availW);
    auto [w, off] = gridPlaceIn(c, c->width, sm, em, a, fitted, false, W, availW);
    s.f[itemAt + 2 * (i - i0)] = w;
    s.f[itemAt + 2 * (i - i0) + 1] = off;
    float h = heightAt(c, w, availH) + marginY(c);
    // At a settled width the height is one value, so minimum and maximum are equal.
    s.cs.push_back(contrib{it.row, it.rowSpan, h, h});
  }
  const size_t rowAt = s.f.size();
  sizeTracks(n->rows, rows, s.cs.data() + c0, s.cs.size() - c0, false, n->alignContent == alignUnset, availH,
             n->gapY, s.f);
  s.cs.resize(c0);
  auto rowSize = [&](int i) { return s.f[rowAt + static_cast<size_t>(i)]; };
  float width = static_cast<float>(std::max(cols - 1, 0)) * n->gapX;
  for (int i = 0; i < cols; i++) width += col(i);
  float height = static_cast<float>(std::max(rows - 1, 0)) * n->gapY;
  for (int i = 0; i < rows; i++) height += rowSize(i);
  if (place) {
    float leadX = 0, spX = 0, leadY = 0, spY = 0;
    if (finite(availW)) justifyOffsets(n->justify, std::max(availW - width, 0.0f), static_cast<size_t>(cols), &leadX, &spX);
    if (finite(availH))
      justifyOffsets(n->alignContent, std::max(availH - height, 0.0f), static_cast<size_t>(rows), &leadY, &spY);
    const size_t posAt = s.f.size();
    // Column starts are followed by row starts in one block. With lead 5, a first track of 40, gap
    // 10 and extra spacing 20, the second starts at 75.
    s.f.resize(posAt + static_cast<size_t>(cols + rows));
    float p = leadX;
    for (int i = 0; i < cols; i++) {
      s.f[posAt + static_cast<size_t>(i)] = p;
      p += col(i) + n->gapX + spX;
    }
    p = leadY;
    for (int i = 0; i < rows; i++) {
      s.f[posAt + static_cast<size_t>(cols + i)] = p;
      p += rowSize(i) + n->gapY + spY;
    }
    for (size_t i = i0; i < i1; i++) {
      gridItem it = s.items[i];
      node* c = it.e;
      float w = s.f[itemAt + 2 * (i - i0)], off = s.f[itemAt + 2 * (i - i0) + 1];
      float x = s.f[posAt + static_cast<size_t>(it.col)] + off;
      // Mirrors the item as a whole: with 200 available, x 30 and width 50 become 120. An
      // unbounded grid mirrors within its own width.
      if (n->rtl()) x = (finite(availW) ? availW : width) - x - w;
      // An item spanning rows also covers the spacing between them: rows of 20 and 30 with gap 4
      // and extra 6 give 60.
      float H = static_cast<float>(it.rowSpan - 1) * (n->gapY + spY);
      for (int k = it.row; k < it.row + it.rowSpan && k < rows; k++) H += rowSize(k);
      Align a = orStretch(c->self, n->align);
      float fitted = c->aspect > 0 ? clampH(c, w / c->aspect, availH) : heightAt(c, w, availH);
      auto [h, boff] = gridPlaceIn(c, c->height, c->margin[0], c->margin[2], a, fitted, true, H, availH);
      c->x = x + contentX(n);
      c->y = s.f[posAt + static_cast<size_t>(cols + it.row)] + boff + contentY(n);
      layoutBox(c, w, h);
      // The relative offset comes after the tracks are settled, so it moves this child without
      // shifting its siblings.
      auto [dx, dy] = relative(c, availW, availH);
      c->x += dx;
      c->y += dy;
    }
  }
  return {width, height};
}

}  // namespace kivo::ui
