/*
 * Lays out, scrolls and paints multi-line text one paragraph at a time. A frame runs layout, which
 * syncs parameters and height index, places the view, reveals the caret, limits the scroll and
 * writes it back; paint then draws paragraphs first to last at that scroll. paraLayout fills the
 * paragraph records and feeds new heights to hs, so a call to it can move top() of later
 * paragraphs. Caret and hit queries call current first, and edited must follow a buffer
 * replacement. wrappedHeight works apart, with its own remembered result.
 */
#include "kivo/ui/textarea.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "kivo/ui/editor.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/richtext.h"
#include "kivo/ui/text_style.h"

namespace kivo::ui {

text::System& area::system() { return sys ? *sys : text::System::Shared(); }

std::string area::compositionIn(const editor& e, int64_t p) const {
  if (e.compose.empty() || e.buf.para(e.caret) != p) return {};
  return e.compose;
}

std::string area::keyOf(editor& e, int64_t p) const {
  if (!e.spanKey) return {};
  return e.spanKey(e.buf.start(p), e.buf.end(p));
}

// Text and spans belong to single paragraphs, so they are stripped before comparing. Only a change
// that affects every paragraph, such as a new width, throws away the cached layouts.
void area::sync(editor& e, const text::Params& p) {
  text::Params q = p;
  q.Text.clear();
  q.Spans.clear();
  if (!(q == params)) {
    for (paragraph& rec : e.buf.paras) rec.clearCache();
    laid = 0;
    params = std::move(q);
    version = 0;
    auto empty = system().Layout(params);
    line = empty->Lines.empty() ? text::Line{} : empty->Lines[0];
  }
  // The index holds one more entry than there are paragraphs, so a size mismatch also marks it as
  // stale.
  if (version != e.buf.version || hs.measured.size() != e.buf.paras.size() + 1) {
    if (version != e.buf.version) laid = 0;
    hs.reset(e.buf.paras);
    version = e.buf.version;
    anchor = std::min(anchor, e.buf.count() - 1);
  }
  auto [h, unknown] = hs.totals();
  int64_t measuredCount = e.buf.count() - unknown;
  // Unmeasured paragraphs take the mean of the measured ones: 600 over 30 paragraphs gives 20.
  // With none measured, an empty line's height stands in.
  hs.est = measuredCount > 0 ? h / static_cast<double>(measuredCount) : line.Height;
}

void area::current(editor& e) {
  // At version 0 there are no accepted parameters to sync with. Passing the stored params back
  // means sync finds them equal and keeps the cached layouts.
  if (version != 0 && (version != e.buf.version || hs.measured.size() != e.buf.paras.size() + 1)) sync(e, params);
}

void area::edited(editor& e, const replaced& r) {
  for (const paragraph& rec : r.old) {
    if (rec.layout) --laid;
  }
  int64_t oldCount = static_cast<int64_t>(r.old.size());
  // A single version step means hs matched the buffer before this edit and can be patched.
  // Otherwise version stays behind, and the next sync or current rebuilds the index.
  if (e.buf.version == version + 1) {
    version = e.buf.version;
    if (r.count == oldCount) {
      for (int64_t i = 0; i < oldCount; ++i) {
        float h = r.old[static_cast<size_t>(i)].h;
        if (h > 0) hs.add(r.first + i, -h, 1);
      }
    } else {
      hs.reset(e.buf.paras);
    }
  }
  // An anchor below the edit moves with its paragraph: with first 2 and three paragraphs replaced
  // by one, anchor 7 becomes 5. An anchor inside the replaced ones, past the first, falls back to
  // the first.
  if (anchor >= r.first + oldCount) {
    anchor += r.count - oldCount;
  } else if (r.first < anchor) {
    anchor = r.first;
    anchorOff = 0;
  }
  reveal = true;
}

std::shared_ptr<const text::Layout> area::paraLayout(editor& e, int64_t p) {
  std::string comp = compositionIn(e, p);
  std::string key = keyOf(e, p);
  paragraph& rec = e.buf.paras[static_cast<size_t>(p)];
  // The text itself is not compared, so changed text must come with a record that holds no layout.
  if (rec.layout && rec.compose == comp && rec.spans == key) return rec.layout;

  std::string t = e.buf.text(p);
  if (!comp.empty()) {
    size_t at = base::utf8::TruncateRunes(t, static_cast<size_t>(e.caret - e.buf.start(p))).size();
    t.insert(at, comp);
  }
  text::Params q = params;
  q.Text = std::move(t);
  q.Spans = key;
  std::shared_ptr<const text::Layout> made = system().Shape(q);

  if (!rec.layout) ++laid;
  float h0 = rec.h, h = made->Height;
  // Height 0 stands for unmeasured. The last argument of add adjusts the count of unmeasured
  // paragraphs: -1 on a first measurement, 1 when a height is lost, 0 when it only changes.
  if (h0 > 0 && h > 0) {
    hs.add(p, static_cast<double>(h) - h0, 0);
  } else if (h0 > 0) {
    hs.add(p, -h0, 1);
  } else if (h > 0) {
    hs.add(p, h, -1);
  }
  rec.layout = made;
  rec.compose = std::move(comp);
  rec.spans = std::move(key);
  rec.h = h;
  return made;
}

int64_t area::local(const editor& e, int64_t p, int64_t pos) const {
  int64_t i = pos - e.buf.start(p);
  // The composition is in the layout but not in the buffer, so only positions past the caret
  // shift. With the caret at 3 and two composed code points, 5 becomes 7 and 3 stays 3.
  if (!e.compose.empty() && e.buf.para(e.caret) == p && e.caret < pos) {
    i += static_cast<int64_t>(base::utf8::RuneCount(e.compose));
  }
  return i;
}

int64_t area::global(const editor& e, int64_t p, int64_t i) const {
  int64_t base = e.buf.start(p);
  if (!e.compose.empty() && e.buf.para(e.caret) == p) {
    int64_t k = static_cast<int64_t>(base::utf8::RuneCount(e.compose));
    int64_t q = e.caret - base;
    // Undoes local: with the caret at 3 and two composed code points, 7 becomes 5, while 4 and 5
    // fall in the composition and become 3.
    if (i > q + k) {
      i -= k;
    } else if (i > q) {
      i = q;
    }
  }
  return std::min(base + i, e.buf.end(p));
}

areaCaret area::caretAt(editor& e, int64_t pos, int64_t extra) {
  current(e);
  int64_t p = e.buf.para(pos);
  auto L = paraLayout(e, p);
  text::Affinity a = pos == e.caret ? e.caretAffinity : text::Downstream;
  auto [x, y, h] = L->CaretAt(local(e, p, pos) + extra, a);
  return {x, y + top(p), h};
}

std::pair<int64_t, int64_t> area::lineEdges(editor& e, int64_t pos) {
  current(e);
  int64_t p = e.buf.para(pos);
  auto L = paraLayout(e, p);
  if (L->Lines.empty()) return {e.buf.start(p), e.buf.end(p)};
  int64_t j = local(e, p, pos);
  size_t i = 0;
  for (; i < L->Lines.size(); ++i) {
    const text::Line& ln = L->Lines[i];
    if (j < ln.End) break;
    if (j == ln.End && (i + 1 == L->Lines.size() || L->Lines[i + 1].Start > j)) break;
  }
  if (i == L->Lines.size()) i = L->Lines.size() - 1;
  return {global(e, p, L->Lines[i].Start), global(e, p, L->Lines[i].End)};
}

text::CaretPosition area::hitPosition(editor& e, float x, double y) {
  current(e);
  y = std::max(y, 0.0);
  int64_t count = e.buf.count();
  // The first guess rests on estimates. Each layout made below can move the tops, so the search
  // steps to a neighbour until y falls inside; the step limit guarantees an end.
  int64_t i = std::min(hs.at(y), count - 1);
  for (int64_t steps = 0; steps < count; ++steps) {
    auto L = paraLayout(e, i);
    if (y < top(i) && i > 0) {
      --i;
    } else if (y >= top(i) + L->Height && i < count - 1) {
      ++i;
    } else {
      text::CaretPosition c = L->PositionAt(x, static_cast<float>(y - top(i)));
      return {global(e, i, c.Index), c.Affinity};
    }
  }
  return {e.buf.n, text::Upstream};
}

void area::setScroll(double y) {
  scroll = y;
  anchor = hs.at(y);
  anchorOff = y - top(anchor);
}

void area::place(editor& e, double viewH, double padTop, double padBottom) {
  int64_t count = e.buf.count();
  anchor = std::clamp<int64_t>(anchor, 0, count - 1);
  paraLayout(e, anchor);
  first = anchor;
  // Paragraphs above the anchor that reach into the top padding are laid out too.
  while (first > 0 && padTop > (top(anchor) + anchorOff) - top(first)) {
    --first;
    paraLayout(e, first);
  }
  // The anchor keeps its place on the screen even when the paragraphs above it were just
  // measured and their heights changed.
  setScroll(std::max(0.0, top(anchor) + anchorOff));
  int64_t i = first;
  double total = top(first);
  while (i < count) {
    paraLayout(e, i);
    total += e.buf.paras[static_cast<size_t>(i)].h;
    if (total >= viewH + padBottom + scroll) break;
    ++i;
  }
  // i equals count when the text ends before the view does.
  last = std::min(i, count - 1);
}

void area::layout(editor& e, areaBox& box) {
  text::Params p = box.params;
  p.KeepSpaces = true;
  p.MaxLines = 0;
  sync(e, p);
  // A value other than the last one written means the element was scrolled from elsewhere.
  // Otherwise the anchor stands. sync must come first, because setScroll looks the anchor up in
  // hs.
  if (box.scrollY != lastScroll) setScroll(box.scrollY);
  place(e, box.height, box.padTop, box.padBottom);
  if (reveal) {
    reveal = false;
    areaCaret c = caretAt(e, e.caret, e.composeCaret);
    if (c.y < scroll) {
      setScroll(c.y);
    } else if (c.y + c.h > scroll + box.height) {
      // Measure the paragraphs that will show above the caret, so that the scroll that puts
      // the caret at the bottom is exact.
      int64_t p0 = e.buf.para(e.caret);
      // With a box 200 high and the caret's bottom 30 into its paragraph, paragraphs above are
      // measured until they add 170.
      double f = c.y + c.h - top(p0);
      for (int64_t j = p0 - 1; j >= 0 && f < box.height; --j) {
        paraLayout(e, j);
        f += e.buf.paras[static_cast<size_t>(j)].h;
      }
      c = caretAt(e, e.caret, e.composeCaret);
      setScroll(c.y + c.h - box.height);
    }
    place(e, box.height, box.padTop, box.padBottom);
  }
  // Measuring can change the total height, so the scroll is limited again; text shorter than the
  // box gives 0.
  double m = std::max(0.0, std::min(scroll, total() - box.height));
  if (m != scroll) {
    setScroll(m);
    place(e, box.height, box.padTop, box.padBottom);
  }
  box.scrollY = scroll;
  lastScroll = scroll;
  box.contentH = total() + box.padTop + box.padBottom + box.borderTop + box.borderBottom;
  dropFar(e);
}

void area::dropFar(editor& e) {
  // With first 1000 and last 1040, nothing happens until more than 552 layouts are held; then
  // those outside 872..1168 go. The threshold keeps the full scan below rare.
  if (laid <= (last - first) + kAreaKeep) return;
  int64_t kept = 0;
  int64_t count = e.buf.count();
  for (int64_t i = 0; i < count; ++i) {
    paragraph& rec = e.buf.paras[static_cast<size_t>(i)];
    if (!rec.layout) continue;
    if (i < first - kAreaMargin || i > last + kAreaMargin) {
      // The measured height stays: the paragraph's place in the index does not move.
      rec.layout.reset();
      rec.compose.clear();
      rec.spans.clear();
    } else {
      ++kept;
    }
  }
  laid = kept;
}

float area::wrappedHeight(editor& e, text::Params p) {
  p.Width = std::max(p.Width, 1.0f);
  p.KeepSpaces = true;
  p.MaxLines = 0;
  if (!e.buf.indexed) {
    p.Text = e.displayText();
    p.Spans = e.spanKey ? e.spanKey(0, e.buf.n) : std::string();
    if (p == wrappedParams) return wrapped;
    wrappedParams = p;
    wrapped = system().Layout(p)->Height;
    return wrapped;
  }
  // A shared document may be long: paragraphs are shaped only until the area's maximum
  // height is reached.
  p.Text.clear();
  p.Spans.clear();
  if (p == wrappedParams && wrappedVersion == e.buf.version && wrappedCompose == e.compose) return wrapped;
  auto empty = system().Layout(p);
  float h1 = empty->Lines.empty() ? 0 : empty->Lines[0].Height;
  double limit = static_cast<double>(e.lines[1]) * h1;
  double sum = 0;
  // These layouts are not stored in the records, since p may have another width than params. The
  // paragraph that crosses the limit counts in full: with a limit of 200, 190 plus a paragraph of
  // 40 returns 230.
  for (int64_t i = 0; i < e.buf.count() && sum < limit; ++i) {
    text::Params q = p;
    std::string t = e.buf.text(i);
    std::string comp = compositionIn(e, i);
    if (!comp.empty()) {
      size_t at = base::utf8::TruncateRunes(t, static_cast<size_t>(e.caret - e.buf.start(i))).size();
      t.insert(at, comp);
    }
    q.Text = std::move(t);
    q.Spans = keyOf(e, i);
    sum += system().Shape(q)->Height;
  }
  wrapped = static_cast<float>(sum);
  wrappedParams = std::move(p);
  wrappedVersion = e.buf.version;
  wrappedCompose = e.compose;
  return wrapped;
}

void area::paint(editor& e, Painter& p, float ox, float oy, const areaPaint& st) {
  static const textStyle plain;
  const textStyle& style = st.style ? *st.style : plain;
  std::vector<text::Range> ranges;
  if (st.focused) ranges = e.selectedRanges();
  int64_t count = e.buf.count();
  int64_t caretPara = e.buf.para(e.caret);
  int64_t k = static_cast<int64_t>(base::utf8::RuneCount(e.compose));
  std::vector<text::Rect> rects;
  for (int64_t j = first; j <= last && j < count; ++j) {
    auto L = paraLayout(e, j);
    float y = static_cast<float>(top(j) - scroll) + oy;
    int64_t d = e.buf.start(j), end = e.buf.end(j);
    const spanPaint* spans = st.spans ? st.spans(d, end) : nullptr;
    // Backgrounds, selection and text are drawn in this order, so the selection covers the
    // backgrounds but not the glyphs.
    p.textBackgrounds(L.get(), spans, ox, y, style);
    for (const text::Range& r : ranges) {
      if (r.Start >= r.End || r.Start > end || r.End < d) continue;
      if (r.End == d && r.Start < d) continue;  // the paragraph above's line feed
      bool pastEnd = r.End > end && j + 1 < count;  // the selected line feed shows as a line end
      rects.clear();
      L->AppendSelectionTo(rects, local(e, j, std::max(r.Start, d)), local(e, j, std::min(r.End, end)), pastEnd);
      for (const text::Rect& q : rects) p.Fill(ox + q.X, y + q.Y, q.W, q.H, 0, st.selection);
    }
    p.textForeground(L.get(), spans, ox, y, st.text, style);
    if (j == caretPara && k > 0) {
      // local leaves the caret itself unshifted, so q is where the composition starts and q + k
      // where its underline ends.
      int64_t q = local(e, j, e.caret);
      rects.clear();
      L->AppendSelectionTo(rects, q, q + k, false);
      for (const text::Rect& r : rects) p.Fill(ox + r.X, y + r.Y + r.H - 2, r.W, 1, 0, st.text);
    }
  }
  if (st.focused && !e.readOnly && st.caretOn) {
    areaCaret c = caretAt(e, e.caret, e.composeCaret);
    p.fill(ox + c.x, static_cast<float>(oy - scroll + c.y), 0, c.h, 0, Radii{}, st.accent, Color{});
    // The width goes straight into the op that fill just appended, so nothing may draw between the
    // two lines. A scale of 1.5 gives 2, and the width never drops below 1.
    p.s->Ops.back().Rect.W = std::max(1.0f, std::round(p.scale));
  }
}

}  // namespace kivo::ui
