// The layout pass and the flex layout: every box is a flex container unless it is a grid, a
// virtualised list or a leaf; sizes come from the sizing functions below, which grids, lists
// and placement share. Text is measured through the shared text system, whose layout cache
// makes repeated measuring at one width cheap; heights per width and leaf widths are also
// cached in the node for the pass.
#include "kivo/ui/layout.h"

#include <algorithm>

#include "kivo/ui/grid.h"
#include "kivo/ui/inline.h"
#include "kivo/ui/list.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"
#include "kivo/ui/table.h"

namespace kivo::ui {

std::pair<float, bool> resolve(const length& l, float ref) {
  switch (l.u) {
    case lengthPx:
      return {l.v, true};
    case lengthPercent:
      if (std::isfinite(ref) && ref >= 0) return {l.v / 100 * ref, true};
      return {0, false};
    default:
      return {0, false};
  }
}

float marginX(const node* n) {
  return (isAuto(n->margin[1]) ? 0 : n->margin[1]) + (isAuto(n->margin[3]) ? 0 : n->margin[3]);
}

float marginY(const node* n) {
  return (isAuto(n->margin[0]) ? 0 : n->margin[0]) + (isAuto(n->margin[2]) ? 0 : n->margin[2]);
}

float clampW(const node* n, float w, float ref) {
  float r = base(ref);
  if (auto [mx, ok] = resolve(n->maxW, r); ok) w = std::min(w, mx);
  if (auto [mn, ok] = resolve(n->minW, r); ok) w = std::max(w, mn);
  return std::max(w, 0.0f);
}

float clampH(const node* n, float h, float ref) {
  float r = base(ref);
  if (auto [mx, ok] = resolve(n->maxH, r); ok) h = std::min(h, mx);
  if (auto [mn, ok] = resolve(n->minH, r); ok) h = std::max(h, mn);
  return std::max(h, 0.0f);
}

std::pair<float, float> relative(const node* n, float refW, float refH) {
  float dx = 0, dy = 0;
  auto [l, hasL] = resolve(n->inset[3], base(refW));
  auto [r, hasR] = resolve(n->inset[1], base(refW));
  if (hasL && !(n->rtl() && hasR))
    dx = l;
  else if (hasR)
    dx = -r;
  auto [t, hasT] = resolve(n->inset[0], base(refH));
  auto [b, hasB] = resolve(n->inset[2], base(refH));
  if (hasT)
    dy = t;
  else if (hasB)
    dy = -b;
  return {dx, dy};
}

bool stretches(const node* n, Align align, bool vertical) {
  Align a = n->self != alignUnset ? n->self : align;
  if (a != AlignStretch && a != alignUnset) return false;
  if (n->kind == kindIcon) return false;
  if (vertical) return !isAuto(n->margin[0]) && !isAuto(n->margin[2]);
  return !isAuto(n->margin[1]) && !isAuto(n->margin[3]);
}

// ---- Text leaves ----

textStyle resolvedText(const node* n) {
  textStyle out;
  uint32_t want = 0xFFFF;
  for (const node* p = n; p != nullptr && want != 0; p = p->parent) {
    const textStyle& s = p->ts;
    uint32_t take = s.set & want;
    if (take == 0) continue;
    if (take & 0x1) out.family = s.family;
    if (take & 0x2) out.size = s.size;
    if (take & 0x4) out.weight = s.weight;
    if (take & 0x8) out.italic = s.italic;
    if (take & 0x10) out.color = s.color;
    if (take & 0x20) {
      out.lineHeight = s.lineHeight;
      out.fixedLineHeight = s.fixedLineHeight;
    }
    if (take & 0x40) out.align = s.align;
    if (take & 0x80) {
      out.underline = s.underline;
      out.wavy = s.wavy;
    }
    if (take & 0x100) out.strike = s.strike;
    if (take & 0x200) out.letterSpacing = s.letterSpacing;
    if (take & 0x400) out.features = s.features;
    if (take & 0x800) out.decoColor = s.decoColor;
    if (take & 0x1000) out.decoThick = s.decoThick;
    if (take & 0x2000) out.background = s.background;
    if (take & 0x4000) out.selection = s.selection;
    if (take & 0x8000) out.lang = s.lang;
    out.set |= take;
    want &= ~take;
  }
  return out;
}

bool resolvesTo(const node* n, const textStyle& had) {
  uint32_t want = 0xFFFF;
  for (const node* p = n; p != nullptr && want != 0; p = p->parent) {
    const textStyle& s = p->ts;
    const uint32_t take = s.set & want;
    if (take == 0) continue;
    // Each field as resolvedText takes it, from the nearest node that sets it.
    if ((had.set & take) != take) return false;
    if ((take & 0x1) && s.family != had.family) return false;
    if ((take & 0x2) && s.size != had.size) return false;
    if ((take & 0x4) && s.weight != had.weight) return false;
    if ((take & 0x8) && s.italic != had.italic) return false;
    if ((take & 0x10) && !(s.color == had.color)) return false;
    if ((take & 0x20) && (s.lineHeight != had.lineHeight || s.fixedLineHeight != had.fixedLineHeight)) return false;
    if ((take & 0x40) && s.align != had.align) return false;
    if ((take & 0x80) && (s.underline != had.underline || s.wavy != had.wavy)) return false;
    if ((take & 0x100) && s.strike != had.strike) return false;
    if ((take & 0x200) && s.letterSpacing != had.letterSpacing) return false;
    if ((take & 0x400) && s.features != had.features) return false;
    if ((take & 0x800) && !(s.decoColor == had.decoColor)) return false;
    if ((take & 0x1000) && s.decoThick != had.decoThick) return false;
    if ((take & 0x2000) && !(s.background == had.background)) return false;
    if ((take & 0x4000) && !(s.selection == had.selection)) return false;
    if ((take & 0x8000) && s.lang != had.lang) return false;
    want &= ~take;
  }
  // The fields no node set: resolvedText leaves them as they are in a default style, and so
  // they are in had, which it gave.
  return had.set == (0xFFFF & ~want);
}

text::Params textParams(node* n, float width) {
  engine* e = n->rt();
  textStyle ts = resolvedText(n);
  text::Params p;
  p.Text = sharedText(n);
  p.Style.Family = ts.family;
  p.Style.Size = ts.size;
  if (e != nullptr) {
    if (p.Style.Family.empty()) p.Style.Family = e->c.theme.Font;
    if (p.Style.Size <= 0) p.Style.Size = e->c.theme.FontSize;
    if (ts.lang.empty()) ts.lang = e->lang;
  }
  p.Style.Weight = ts.weight;
  p.Style.Italic = ts.italic;
  if (ts.fixedLineHeight) {
    float size = p.Style.Size > 0 ? p.Style.Size : 14;
    p.Style.LineHeight = ts.lineHeight / size;
  } else {
    p.Style.LineHeight = ts.lineHeight;
  }
  p.Style.LetterSpacing = ts.letterSpacing;
  p.Style.Features = ts.features;
  p.Style.Lang = ts.lang;
  if (n->kind == kindText && n->first != nullptr) inlineSpans(n);
  p.Spans = textSpans(n);
  p.Width = width;
  p.MaxLines = static_cast<int>(n->maxLines);
  p.NoWrap = n->noWrap;
  p.Ellipsis = n->rare().ellipsis;
  p.RTL = n->rtl();
  bool rtl = n->rtl();
  if (ts.align == AlignCenter)
    p.Align = text::AlignCenter;
  else if (ts.align == AlignEnd)
    p.Align = rtl ? text::AlignLeft : text::AlignEnd;
  else
    p.Align = rtl ? text::AlignRight : text::AlignStart;
  return p;
}

namespace {

std::shared_ptr<const text::Layout> measure(node* n, const text::Params& p) {
  engine* e = n->rt();
  text::System* sys = e != nullptr && e->text != nullptr ? e->text : &text::System::Shared();
  return sys->Layout(p);
}

bool isLeaf(const node* n) { return n->kind != kindBox; }

}  // namespace

std::pair<float, float> intrinsicSize(node* n) {
  if (n->kind == kindImage) {
    if (n->image) return n->image->imageSize();
    if (n->svg) return n->svg->imageSize();
    return {0, 0};
  }
  if (n->kind == kindIcon) {
    float size = resolvedText(n).size;
    if (size <= 0) {
      engine* e = n->rt();
      size = e != nullptr && e->c.theme.FontSize > 0 ? e->c.theme.FontSize : 14;
    }
    if (n->svg && n->svg->h > 0) return {size * n->svg->w / n->svg->h, size};
    return {size, size};
  }
  return {0, 0};
}

std::pair<float, float> leafWidths(node* n) {
  if (n->leafOK) return {n->leaf[1], n->leaf[0]};
  float mx = 0, mn = 0;
  switch (n->kind) {
    case kindText:
      if (!n->text.empty()) {
        text::Params p = textParams(n, 0);
        p.MaxLines = 0;
        mx = measure(n, p)->Width;
        if (n->noWrap) {
          mn = mx;
        } else if (n->single) {
          mn = 0;
        } else {
          p.Width = 1;
          p.NoBreakWords = true;
          mn = measure(n, p)->Width;
        }
      }
      break;
    case kindImage:
      mx = intrinsicSize(n).first;
      break;
    case kindInput:
      mx = 200;
      break;
    case kindIcon:
      mx = mn = intrinsicSize(n).first;
      break;
    default:
      break;
  }
  n->leaf = {mn, mx};
  n->leafOK = true;
  return {mx, mn};
}

// ---- Sizing ----

namespace {

// Steps that run before a node is measured or laid out as a box.
void beforeMeasure(node* n) {
  engine* e = n->rt();
  if (n->form != nullptr && e != nullptr && e->lay.widgets.alignLabels) e->lay.widgets.alignLabels(n);
  if (n->colFit != nullptr) n->colFit->apply();
}

}  // namespace

float intrinsic(node* n, bool max) {
  beforeMeasure(n);
  if (n->width.u == lengthPx) return clampW(n, n->width.v, inf);
  float v = 0;
  if (isLeaf(n)) {
    auto [mx, mn] = leafWidths(n);
    v = max ? mx : mn;
    return clampW(n, v + padX(n) + borderX(n), inf);
  }
  if (n->grid) {
    v = gridIntrinsic(n, max);
  } else if (memoIntrinsic(n, max, &v)) {
  } else {
    bool largest = !n->row || (n->wrap && !max);
    int count = 0;
    auto add = [&](node* c) {
      float cv = intrinsic(c, max) + marginX(c);
      if (largest)
        v = std::max(v, cv);
      else
        v += cv;
      count++;
    };
    for (node* c = n->first; c != nullptr; c = c->next) {
      if (outOfFlow(c)) continue;
      // A spliced column (a plain box) measures as the largest of its children already;
      // summed, they are added one by one, as this element's own are.
      if (c->spliced && (!largest || c->row || c->wrap)) {
        for (node* g = c->first; g != nullptr; g = g->next)
          if (!outOfFlow(g)) add(g);
      } else {
        add(c);
      }
    }
    if (!largest && count >= 2) v += static_cast<float>(count - 1) * n->gapX;
    memoNoteIntrinsic(n, max, v);
  }
  if (!max && n->scrolls()) v = 0;
  return clampW(n, v + padX(n) + borderX(n), inf);
}

float fitWidth(node* n, float avail, float ref) {
  if (auto [w, ok] = resolve(n->width, base(ref)); ok) return clampW(n, w, ref);
  if (n->aspect > 0 && n->height.u == lengthPx) return clampW(n, n->height.v * n->aspect, ref);
  float mx = intrinsic(n, true);
  if (!finite(avail)) return clampW(n, mx, ref);
  return clampW(n, std::min(mx, std::max(intrinsic(n, false), avail)), ref);
}

float crossOf(node* n, Align align, float width) {
  if (auto [w, ok] = resolve(n->width, base(width)); ok) return clampW(n, w, width);
  if (stretches(n, align, false) && finite(width)) return clampW(n, width - marginX(n), width);
  return fitWidth(n, width - marginX(n), width);
}

float heightAt(node* n, float width, float ref) {
  if (auto [h, ok] = resolve(n->height, base(ref)); ok) return clampH(n, h, ref);
  if (n->aspect > 0) return clampH(n, width / n->aspect, ref);
  // A part not built stands for its content with the height its owner gives.
  if (n->lazy != nullptr && !n->lazy->built) return clampH(n, lazyHeight(n, width), ref);
  // The content height depends on the width alone; the reference size only through
  // percentage limits, so it is part of the key only for a node that has them. Keyed so, the
  // cache holds whatever frame it was filled in, and a kept subtree keeps it between frames.
  const bool percent = n->minH.u == lengthPercent || n->maxH.u == lengthPercent;
  const float refKey = percent ? base(ref) : 0;
  for (int64_t i = 0; i < n->nmeasure; i++) {
    const auto& m = n->measures[static_cast<size_t>(i)];
    if (m[0] == width && m[1] == refKey) return m[3];
  }
  float h = clampH(n, contentHeight(n, width - padX(n) - borderX(n)) + padY(n) + borderY(n), ref);
  if (n->nmeasure < 4) n->measures[static_cast<size_t>(n->nmeasure++)] = {width, refKey, 0, h};
  return h;
}

float contentHeight(node* n, float iw) {
  switch (n->kind) {
    case kindText:
      return measure(n, textParams(n, std::max(iw, 1.0f)))->Height;
    case kindImage:
    case kindIcon: {
      auto [pw, ph] = intrinsicSize(n);
      return pw > 0 ? iw * ph / pw : 0;
    }
    case kindInput: {
      engine* e = n->rt();
      if (e != nullptr && e->lay.widgets.inputHeight) return e->lay.widgets.inputHeight(n, iw);
      return 0;
    }
    default:
      break;
  }
  if (n->list != nullptr && n->list->n > 0) return listNaturalHeight(n);
  if (n->first != nullptr) return boxLayout(n, false, iw, inf).second;
  return 0;
}

// ---- Boxes ----

std::pair<float, float> boxLayout(node* n, bool place, float availW, float availH) {
  beforeMeasure(n);
  if (n->grid) return gridLayout(n, place, availW, availH);
  return flexLayout(n, place, availW, availH);
}

void layoutBox(node* n, float w, float h) {
  n->w = w;
  n->h = h;
  if (n->memo != nullptr && memoLayout(n, w, h)) return;
  struct laidOut {
    node* n;
    float w, h;
    ~laidOut() {
      if (n->memo != nullptr) memoLaidOut(n, w, h);
    }
  } done{n, w, h};
  if (n->lazy != nullptr) layoutLazy(n, w, h);
  float iw = std::max(w - padX(n) - borderX(n), 0.0f);
  float ih = std::max(h - padY(n) - borderY(n), 0.0f);
  engine* e = n->rt();
  widgetLayout* wl = e != nullptr ? &e->lay.widgets : nullptr;
  switch (n->kind) {
    case kindText:
      if (wl != nullptr && wl->prepareSelectable) wl->prepareSelectable(n);
      n->tl = measure(n, textParams(n, std::max(iw, 1.0f)));
      if (wl != nullptr && wl->textLaidOut) wl->textLaidOut(n);
      return;
    case kindImage:
    case kindIcon:
      return;
    case kindInput:
      if (wl != nullptr && wl->layoutInput) wl->layoutInput(n, iw, ih);
      return;
    default:
      break;
  }
  if (n->list != nullptr) {
    layoutList(n, w, h);
    return;
  }
  if (wl != nullptr && wl->layoutToolbar && n->overflow != nullptr) wl->layoutToolbar(n, iw);
  bool sx = (n->flags & flagScrollX) != 0, sy = (n->flags & flagScrollY) != 0;
  auto [cw, ch] = boxLayout(n, true, sx ? inf : iw, sy ? inf : ih);
  if (sx && n->rtl() && cw < iw) {
    for (node* c = n->first; c != nullptr; c = c->next)
      if (!outOfFlow(c)) c->x += iw - cw;
  }
  if (n->baselines && wl != nullptr && wl->alignBaselines) wl->alignBaselines(n);
  if (n->scrolls()) {
    n->contentW = static_cast<double>(padX(n) + borderX(n)) + std::max(static_cast<double>(cw), static_cast<double>(iw));
    n->contentH = static_cast<double>(padY(n) + borderY(n)) + std::max(static_cast<double>(ch), static_cast<double>(ih));
  }
  layoutAbsolute(n);
  if (n->lazy != nullptr) lazySeen(n);
}

// ---- Flex ----

namespace {

// Truncates the flex scratch lists back to their lengths on entry.
struct flexMark {
  flexScratch& s;
  size_t items, lines;
  explicit flexMark(flexScratch& sc) : s(sc), items(sc.items.size()), lines(sc.lines.size()) {}
  ~flexMark() {
    s.items.resize(items);
    s.lines.resize(lines);
  }
};

void resolveFlexible(std::vector<flexItem>& items, size_t a, size_t b, bool grow, float avail) {
  for (size_t i = a; i < b; i++) {
    flexItem& it = items[i];
    it.frozen = false;
    float factor = grow ? it.e->grow : it.e->shrink * it.base;
    if (factor == 0 || (grow && it.base > it.hyp) || (!grow && it.base < it.hyp)) {
      it.frozen = true;
      it.main = it.hyp;
    }
  }
  for (size_t round = a; round < b; round++) {
    // The room taken is added up in item order, as the line's main size was, and taken off
    // once: items that fill the line exactly leave no free space at all, rather than a
    // rounding remainder that would move them by a hair depending on their siblings.
    float used = 0, sum = 0;
    for (size_t i = a; i < b; i++) {
      const flexItem& it = items[i];
      if (it.frozen) {
        used += it.main + it.marginMain;
      } else {
        used += it.base + it.marginMain;
        sum += grow ? it.e->grow : it.e->shrink * it.base;
      }
    }
    const float free = avail - used;
    if (sum == 0) break;
    float total = 0;
    for (size_t i = a; i < b; i++) {
      flexItem& it = items[i];
      if (it.frozen) continue;
      float m = grow ? it.base + free * it.e->grow / sum : it.base + free * it.e->shrink * it.base / sum;
      float clamped = std::max(std::min(m, it.maxMain), it.minMain);
      total += clamped - m;
      it.main = clamped;
    }
    if (total == 0) break;
    for (size_t i = a; i < b; i++) {
      flexItem& it = items[i];
      if (it.frozen) continue;
      if ((total > 0 && it.main == it.minMain) || (total < 0 && it.main == it.maxMain)) it.frozen = true;
    }
  }
}

}  // namespace

void justifyOffsets(Align a, float free, size_t n, float* lead, float* spacing) {
  *lead = 0;
  *spacing = 0;
  auto fn = static_cast<float>(n);
  switch (a) {
    case AlignCenter:
      *lead = free / 2;
      break;
    case AlignEnd:
      *lead = free;
      break;
    case AlignSpaceBetween:
      if (n > 1) *spacing = free / (fn - 1);
      break;
    case AlignSpaceAround:
      if (n > 0) {
        *spacing = free / fn;
        *lead = *spacing / 2;
      }
      break;
    case AlignSpaceEvenly:
      *spacing = free / (fn + 1);
      *lead = *spacing;
      break;
    default:
      break;
  }
}

std::pair<float, float> flexLayout(node* n, bool place, float availW, float availH) {
  engine* e = n->rt();
  static thread_local flexScratch orphan;  // for nodes built outside an engine
  flexScratch& S = e != nullptr ? e->lay.flex : orphan;
  flexMark mark(S);
  const size_t i0 = S.items.size(), l0 = S.lines.size();
  const bool row = n->row;
  float O = row ? availW : availH;
  const float N = row ? availH : availW;
  const float mg = row ? n->gapX : n->gapY, cg = row ? n->gapY : n->gapX;
  const Align al = n->align == alignUnset ? AlignStretch : n->align;

  // 1. Items. The children of a spliced child are items in its place. In a column of one line
  // (no wrap, no gap, not reversed, a definite width), items without main-axis margins whose
  // size is their basis lie one after the other from the top, so the line's main size after
  // each is also where the next starts (`flat`, `pre`): a kept spliced child whose children
  // were laid out after items that ended where these end now is one item that stands for them
  // all (a run), and its children are not visited. With a height given, the items take their
  // basis only when they fill it exactly: otherwise the runs are laid out item by item again.
  const bool runs = !row && !n->wrap && !n->reverse && finite(availW) && mg == 0;
  const spliceKey key{availW, contentX(n), contentY(n), static_cast<uint8_t>(al), n->rtl(), n->wrapReverse};
  bool flat = true;
  float pre = 0;
  auto add = [&](node* c) {
    flexItem it;
    it.e = c;
    it.marginMain = row ? marginX(c) : marginY(c);
    it.marginCr = row ? marginY(c) : marginX(c);
    it.minMain = 0;
    it.maxMain = inf;
    float b;
    if (auto [v, ok] = resolve(c->basis, base(O)); ok) {
      b = v;
    } else if (row) {
      auto [w, wok] = resolve(c->width, base(availW));
      b = wok ? w : intrinsic(c, true);
    } else {
      auto [h, hok] = resolve(c->height, base(availH));
      b = hok ? h : heightAt(c, crossOf(c, al, availW), availH);
    }
    it.base = b;
    const bool scrolls = c->scrolls();
    if (row) {
      if (auto [v, ok] = resolve(c->minW, base(availW)); ok) {
        it.minMain = v;
      } else if (!scrolls && (c->flags & flagClipX) == 0) {
        it.minMain = intrinsic(c, false);
        if (auto [w, wok] = resolve(c->width, base(availW)); wok) it.minMain = std::min(it.minMain, w);
      }
      if (auto [v, ok] = resolve(c->maxW, base(availW)); ok) it.maxMain = v;
    } else {
      if (auto [v, ok] = resolve(c->minH, base(availH)); ok) {
        it.minMain = v;
      } else if (!scrolls && (c->flags & flagClipY) == 0 && c->grow == 0) {
        it.minMain = heightAt(c, crossOf(c, al, availW), inf);
        if (auto [h, hok] = resolve(c->height, base(availH)); hok) it.minMain = std::min(it.minMain, h);
      }
      if (auto [v, ok] = resolve(c->maxH, base(availH)); ok) it.maxMain = v;
    }
    it.hyp = std::max(std::min(it.base, it.maxMain), it.minMain);
    it.main = it.hyp;
    S.items.push_back(it);
    flat = flat && c->margin[0] == 0 && c->margin[2] == 0 && it.base == it.hyp;
    pre += it.hyp + it.marginMain;
  };
  bool ran = false;
  auto gather = [&](bool allow) {
    for (node* c = n->first; c != nullptr; c = c->next) {
      if (outOfFlow(c)) continue;
      if (!c->spliced) {
        add(c);
        continue;
      }
      flexItem run;
      if (allow && flat && memoSpliceKept(c, key, pre, &run.runEnd, &run.runW, &run.runH)) {
        run.e = c;
        run.run = true;
        pre = run.runEnd;
        S.items.push_back(run);
        ran = true;
        continue;
      }
      for (node* g = c->first; g != nullptr; g = g->next)
        if (!outOfFlow(g)) add(g);
    }
  };
  gather(runs);
  // Filled exactly, the flexible lengths leave every item at its basis (step 3).
  if (ran && finite(O) && !(flat && pre == O)) {
    S.items.resize(i0);
    ran = false;
    flat = true;
    pre = 0;
    gather(false);
  }
  const size_t i1 = S.items.size();

  // 2. Lines.
  {
    flexLine cur{i0, i0, 0, 0};
    for (size_t i = i0; i < i1; i++) {
      if (S.items[i].run) {  // after the same items as then (runs: one line, no gap)
        cur.main = S.items[i].runEnd;
        cur.end = i + 1;
        continue;
      }
      float size = S.items[i].hyp + S.items[i].marginMain;
      if (n->wrap && finite(O) && cur.end > cur.start && cur.main + mg + size > O) {
        S.lines.push_back(cur);
        cur = flexLine{i, i, 0, 0};
      }
      if (cur.end > cur.start) cur.main += mg;
      cur.main += size;
      cur.end = i + 1;
    }
    if (cur.end > cur.start || S.lines.size() == l0) S.lines.push_back(cur);
  }
  const size_t l1 = S.lines.size();
  for (size_t l = l0; l < l1; l++)
    for (size_t i = S.lines[l].start; i < S.lines[l].end; i++) S.items[i].line = static_cast<int>(l - l0);

  // 3. Flexible lengths (with runs, those of items that fill the line exactly: their bases).
  if (finite(O) && !ran) {
    for (size_t l = l0; l < l1; l++) {
      flexLine& ln = S.lines[l];
      size_t cnt = ln.end - ln.start;
      float gaps = cnt > 0 ? static_cast<float>(cnt - 1) * mg : 0;
      for (size_t i = ln.start; i < ln.end; i++) S.items[i].main = S.items[i].hyp;
      resolveFlexible(S.items, ln.start, ln.end, O > ln.main, O - gaps);
      float m = gaps;
      for (size_t i = ln.start; i < ln.end; i++) m += S.items[i].main + S.items[i].marginMain;
      S.lines[l].main = m;
    }
  }

  // 4. Cross sizes.
  for (size_t l = l0; l < l1; l++) {
    float lc = 0;
    for (size_t i = S.lines[l].start; i < S.lines[l].end; i++) {
      if (S.items[i].run) continue;  // a single line of a definite cross size (step 5)
      node* c = S.items[i].e;
      float cr;
      if (row) {
        cr = heightAt(c, S.items[i].main, availH);
      } else if (auto [w, ok] = resolve(c->width, base(availW)); ok) {
        cr = clampW(c, w, availW);
      } else if (stretches(c, al, false) && finite(availW)) {
        cr = clampW(c, availW - S.items[i].marginCr, availW);
      } else {
        cr = fitWidth(c, availW - S.items[i].marginCr, availW);
      }
      S.items[i].cross = cr;
      lc = std::max(lc, cr + S.items[i].marginCr);
    }
    S.lines[l].cross = lc;
  }
  const size_t nl = l1 - l0;

  // 5. A single line takes a definite cross size.
  if (!n->wrap && nl == 1 && finite(N)) S.lines[l0].cross = N;

  // 6. Total cross size.
  float M = 0;
  for (size_t l = l0; l < l1; l++) M += S.lines[l].cross;
  if (nl > 1) M += static_cast<float>(nl - 1) * cg;

  // 7. Align-content.
  float acOffset = 0, acSpacing = 0;
  if (n->alignContent != alignUnset && finite(N) && nl >= 1 && (n->wrap || nl > 1)) {
    float free = N - M, f = std::max(free, 0.0f);
    auto fl = static_cast<float>(nl);
    switch (n->alignContent) {
      case AlignCenter:
        acOffset = free / 2;
        break;
      case AlignEnd:
        acOffset = free;
        break;
      case AlignStretch:
        if (free > 0) {
          for (size_t l = l0; l < l1; l++) S.lines[l].cross += free / fl;
          M = N;
        }
        break;
      case AlignSpaceBetween:
        if (nl >= 2) acSpacing = f / (fl - 1);
        break;
      case AlignSpaceAround:
        acSpacing = f / fl;
        acOffset = acSpacing / 2;
        break;
      case AlignSpaceEvenly:
        acSpacing = f / (fl + 1);
        acOffset = acSpacing;
        break;
      default:
        break;
    }
  }

  // 8. Stretch.
  for (size_t i = i0; i < i1; i++) {
    flexItem& it = S.items[i];
    node* c = it.e;
    if (it.run || !stretches(c, al, row)) continue;
    float lineCross = S.lines[l0 + static_cast<size_t>(it.line)].cross;
    if (row) {
      bool definite = c->height.u == lengthPx || (c->height.u == lengthPercent && finite(availH) && availH >= 0);
      if (!definite && c->aspect == 0) it.cross = clampH(c, lineCross - it.marginCr, availH);
    } else {
      bool definite = c->width.u == lengthPx || (c->width.u == lengthPercent && finite(availW) && availW >= 0);
      if (!definite) it.cross = clampW(c, lineCross - it.marginCr, availW);
    }
  }

  // 9. Content main size.
  float contentMain = 0;
  for (size_t l = l0; l < l1; l++) contentMain = std::max(contentMain, S.lines[l].main);

  // 10. Placement. A spliced child sits at this element's origin, with a box that reaches to
  // its children's far corner, so that they are placed from where this element's own would be;
  // its record notes where they lie when they lie one after the other from the top (runs).
  struct spliceTrack {
    const spliceKey& key;
    bool flat;
    node* g = nullptr;
    float from = 0;
    bool ok = false;
    void open(node* p, float at) {
      if (p == g) return;
      close(at);
      g = p;
      from = at;
      ok = flat;  // the items before it lay one after the other
      g->x = g->y = g->w = g->h = 0;
    }
    void extend(const node* c) {
      g->w = std::max(g->w, c->x + c->w);
      g->h = std::max(g->h, c->y + c->h);
      ok = ok && flat;
    }
    void close(float at) {
      if (g == nullptr) return;
      memoSpliceLaid(g, key, from, at, g->w, g->h, ok);
      g = nullptr;
    }
  } splices{key, runs};
  if (place) {
    if (!finite(O)) O = contentMain;
    const bool rtl = n->rtl();
    const bool mainFwd = (row && rtl) == n->reverse;
    const bool crossFwd = (!row && rtl) == n->wrapReverse;
    // Margin indices (top 0, right 1, bottom 2, left 3) at the start and end of each axis.
    size_t ms = row ? 3 : 0, me = row ? 1 : 2, cs = row ? 0 : 3, ce = row ? 2 : 1;
    if (!mainFwd) std::swap(ms, me);
    if (!crossFwd) std::swap(cs, ce);
    const float crossTotal = finite(N) ? N : M;
    float crossOff = acOffset, end = 0;
    for (size_t l = l0; l < l1; l++) {
      const flexLine ln = S.lines[l];
      size_t cnt = ln.end - ln.start;
      float free = std::max(O - ln.main, 0.0f);
      int autos = 0;
      for (size_t i = ln.start; i < ln.end; i++) {
        if (S.items[i].run) continue;
        autos += isAuto(S.items[i].e->margin[ms]) ? 1 : 0;
        autos += isAuto(S.items[i].e->margin[me]) ? 1 : 0;
      }
      float lead = 0, spacing = 0, share = 0;
      if (autos >= 1)
        share = free / static_cast<float>(autos);
      else
        justifyOffsets(n->justify, free, cnt, &lead, &spacing);
      splices.flat = splices.flat && lead == 0 && spacing == 0;
      float cursor = lead;
      for (size_t i = ln.start; i < ln.end; i++) {
        const flexItem it = S.items[i];
        node* c = it.e;
        if (it.run) {
          // Its children lie where they were laid out, from where the items before end now.
          splices.close(cursor);
          c->x = c->y = 0;
          c->w = it.runW;
          c->h = it.runH;
          cursor = it.runEnd;
          continue;
        }
        if (c->parent != n) splices.open(c->parent, cursor);
        else splices.close(cursor);
        float startM = isAuto(c->margin[ms]) ? share : c->margin[ms];
        float endM = isAuto(c->margin[me]) ? share : c->margin[me];
        float mainPos = cursor + startM;
        if (!mainFwd) mainPos = O - mainPos - it.main;
        float k = ln.cross - it.cross - it.marginCr;
        float crossPos;
        bool csAuto = isAuto(c->margin[cs]), ceAuto = isAuto(c->margin[ce]);
        if (csAuto) {
          crossPos = std::max(k, 0.0f);
          if (ceAuto) crossPos /= 2;
        } else if (ceAuto) {
          crossPos = 0;
        } else {
          Align a = c->self != alignUnset ? c->self : al;
          crossPos = a == AlignCenter ? k / 2 : a == AlignEnd ? k : 0;
        }
        if (!csAuto) crossPos += c->margin[cs];
        crossPos += crossOff;
        if (!crossFwd) crossPos = crossTotal - crossPos - it.cross;
        if (row) {
          c->x = mainPos + contentX(n);
          c->y = crossPos + contentY(n);
          layoutBox(c, it.main, it.cross);
        } else {
          c->x = crossPos + contentX(n);
          c->y = mainPos + contentY(n);
          layoutBox(c, it.cross, it.main);
        }
        auto [dx, dy] = relative(c, availW, availH);
        c->x += dx;
        c->y += dy;
        cursor += it.main + startM + endM + mg + spacing;
        // Where the item lies follows from where it starts, the width and its own content
        // alone: nothing of it is a share of the height nor moved from its place.
        splices.flat = splices.flat && c->margin[0] == 0 && c->margin[2] == 0 && it.base == it.hyp &&
                       it.main == it.hyp && dx == 0 && dy == 0 && c->height.u != lengthPercent &&
                       c->minH.u != lengthPercent && c->maxH.u != lengthPercent && c->basis.u != lengthPercent;
        if (c->parent != n) splices.extend(c);
      }
      end = cursor;
      crossOff += ln.cross + cg + acSpacing;
    }
    splices.close(end);
  }

  // 11.
  if (row) return {contentMain, M};
  return {M, contentMain};
}

// ---- The pass ----

namespace {

void lateInput(engine& e) {
  e.lay.late = false;
  for (state* st : e.heldInputs) {
    if (!e.stateSeen(st)) continue;
    st->clicks = st->rightClicks = st->doubleClicks = 0;
    st->pressPending = false;
    st->dragX = st->dragY = 0;
    st->released = false;
    st->dropped.clear();
  }
  if (e.consumed) e.animating = true;
}

void attachOverlay(engine& e, node* root) {
  node* o = e.c.overlay;
  if (o == nullptr || o->parent != nullptr || o == root) return;
  o->parent = root;
  o->depth = root->depth + 1;
  o->next = nullptr;
  if (root->last != nullptr)
    root->last->next = o;
  else
    root->first = o;
  root->last = o;
  root->nchild++;
}

}  // namespace

void installLayoutHooks(engine& e) {
  if (e.lay.hooked) return;
  e.lay.hooked = true;
  e.relayout = [](node* n, float w, float h) { layoutBox(n, w, h); };
  // A node shown again keeps its position; its subtree is placed from it.
  e.place = [](node* n) { place(n, 0, 0); };
  e.hooks.resolvedText = [&e](node* n) -> const textStyle& {
    textStyle& slot = e.lay.styles[e.lay.nextStyle];
    e.lay.nextStyle = (e.lay.nextStyle + 1) % e.lay.styles.size();
    slot = resolvedText(n);
    return slot;
  };
  e.hooks.paintInline = [](Painter& p, node* n) { paintInline(p, n); };
  installTextHooks(e);
}

void layoutTree(engine& e, node* root, float w, float h) {
  if (root == nullptr) return;
  installLayoutHooks(e);
  e.consumed = false;
  // Kept subtrees keep last frame's window positions through layout and place, unless a reveal
  // moves nodes outside the place pass this frame. Transitions move their elements before place,
  // which then finds a kept subtree below one somewhere else and places it afresh; a flight that
  // shows an element elsewhere after place unkeeps the subtrees it moves (memoMovedAfterPlace).
  e.keepPlaces = e.c.reveal.empty() && e.revealIDs.empty();
  if (!e.keepPlaces) memoRelativeAll(e);
  root->x = 0;
  root->y = 0;
  layoutBox(root, w, h);
  settleLazy(e, root, w, h);
  for (node* n : e.c.reveal)
    if (std::find(e.revealIDs.begin(), e.revealIDs.end(), n->id) == e.revealIDs.end()) e.revealIDs.push_back(n->id);
  if (!e.revealIDs.empty()) {
    revealAll(root, e.revealIDs);
    e.revealIDs.clear();
    settleLazy(e, root, w, h);
  }
  if (e.lay.late) {
    lateInput(e);
    attachOverlay(e, root);
    layoutAbsolute(root);
  }
  e.animateLayout(root, w, h);
  if (e.c.overlay != nullptr) layoutAbsolute(e.c.overlay);
  if (e.lay.late) lateInput(e);
  place(root, 0, 0);
  e.animateMatches();
}

}  // namespace kivo::ui
