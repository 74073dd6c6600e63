// === walk: the frame's paint entry, the recursive walk over the element tree, snapping,
// visibility and backdrop tests, and the small public drawing methods.
#include "kivo/ui/paint.h"

#include <cmath>

#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

// Half away from zero, of a product formed in float32.
float roundPx(float v) { return static_cast<float>(std::round(static_cast<double>(v))); }

// The hook's style wins when one is installed; otherwise the node's own style is used as it
// stands.
const textStyle& resolved(engine* rt, node* n) {
  if (rt->hooks.resolvedText) return rt->hooks.resolvedText(n);
  return n->ts;
}

}  // namespace

void engine::paint(node* root, float w, float h, float sc) {
  // Advanced before the walk: the sweep at the end erases entries of keptPaint and keptText whose
  // stamp differs from this count.
  paints++;
  // Rounded up so that a partly covered last pixel still gets a whole one: 100.5 wide at scale 1.5
  // is 150.75, giving 151.
  scene.Width = static_cast<int64_t>(std::ceil(static_cast<double>(w * sc)));
  scene.Height = static_cast<int64_t>(std::ceil(static_cast<double>(h * sc)));
  scene.Clear = scene::Color{};
  scene.Scale = sc;
  scene.Reset();
  if (text != nullptr) {
    scene.MaskAtlas = text->MaskAtlas;
    scene.ColorAtlas = text->ColorAtlas;
    scene.Text = text->TextParams();
  }
  Painter& p = painter;
  p.rt = this;
  p.s = &scene;
  p.scale = sc;
  p.opacity = 1;
  p.clip = Rect{0, 0, w, h};
  p.transform = scene::Affine{};
  p.inlineNode = nullptr;
  p.keptTextID = 0;
  // The painter borrows the engine's two lists for the walk and hands them back emptied, so their
  // storage is reused from paint to paint.
  p.under.swap(under);
  p.holes.swap(holes);
  p.under.clear();
  p.holes.clear();
  p.selections.clear();
  p.hiddenBars.clear();
  p.scrollers.clear();
  p.reach = paintReach{};
  bool opaqueRoot = root != nullptr && root->fill == fillSolid && root->bg.A == 255 &&
                    (!root->opacitySet || root->opacity >= 1);
  p.opaque = opaqueRoot;
  // Hole index 0 means that every hole recorded during this paint counts against the root's box.
  if (opaqueRoot) p.under.push_back(opaqueBox{Rect{0, 0, w, h}, 0});
  if (root != nullptr) p.element(root);
  // Runs after the tree, so what the hook draws lands on top of it.
  if (hooks.paintDrag) hooks.paintDrag(p);
  p.under.clear();
  p.holes.clear();
  under.swap(p.under);
  holes.swap(p.holes);
  // Ops of memoised elements that this paint neither drew nor took are of elements gone or
  // out of sight.
  std::erase_if(keptPaint, [this](const auto& k) { return k.second.paint != paints; });
  std::erase_if(keptText, [this](const auto& k) { return k.second.paint != paints; });
  endPictures();
}

// Paints n and its subtree: effects that can hide it first, then its own box and content, its
// children inside its clip, and last what lies over them. Transform and inline node are restored
// on every return path; opacity, opaque and under are put back by hand, so a new early return must
// undo whichever of them it has already changed.
void Painter::element(node* n) {
  scene::Affine savedT = transform;
  node* savedInline = inlineNode;
  transform = n->world;
  inlineNode = nullptr;
  struct restore {
    Painter* p;
    scene::Affine t;
    node* in;
    ~restore() {
      p->transform = t;
      p->inlineNode = in;
    }
  } restoreOnExit{this, savedT, savedInline};

  // What may draw elsewhere than the box and text lines counted below, or otherwise in a frame
  // without a new build, leaves the reach of the walk unsure.
  if (n->rare().styleFn || (n->st != nullptr && n->st->trec != nullptr) || n->world.Set || n->contentSet ||
      (n->flags & (flagOutOfFlow | flagDebug)) != 0 || n->kind == kindInput)
    reach.sure = false;
  // Runs before the flags, fill and opacity are read below, so what it changes on the node counts
  // in this same paint.
  if (n->rare().styleFn) n->rare().styleFn(n);
  // The record must come from this frame's build and name this very node; otherwise its colours
  // are left alone.
  if (n->st != nullptr && n->st->trec != nullptr && n->st->trec->built == rt->frame && n->st->trec->elem == n)
    rt->animateColors(n, *n->st->trec);
  if ((n->flags & flagHidden) != 0 || (n->backface && n->transform.facesAway())) {
    reach.sure = false;
    return;
  }
  // A child of a text node goes to the inline hook and never reaches the box painting below.
  if (n->parent != nullptr && n->parent->kind == kindText) {
    reach.sure = false;
    if (rt->hooks.paintInline) rt->hooks.paintInline(*this, n);
    return;
  }

  // Opacity multiplies down the tree: a disabled node under a parent at 0.5 paints at 0.25, and a
  // poseFade of 0.25 would leave three quarters of that.
  float savedOpacity = opacity;
  if ((n->flags & flagDisabled) != 0) opacity *= 0.5f;
  if (n->opacitySet) opacity *= n->opacity;
  if (n->rare().poseFade > 0) opacity *= 1 - n->rare().poseFade;
  if (opacity <= 0.001f) {
    reach.sure = false;
    opacity = savedOpacity;
    return;
  }

  float x = n->x, y = n->y, w = n->w, h = n->h;
  bool savedOpaque = opaque;
  size_t savedUnder = under.size();
  // Tested after the opacity factors are in, so a solid box inside a faded parent does not count.
  // Storing holes.size() makes only holes recorded later count against this box.
  if (n->fill == fillSolid && n->bg.A == 255 && opacity >= 1) under.push_back(opaqueBox{Rect{x, y, w, h}, holes.size()});

  Rect in = Rect{x, y, w, h}.Intersect(clip);
  opaque = covered(in.X, in.Y, in.W, in.H);
  // The boxes in under are compared in untransformed coordinates, which prove nothing about a
  // transformed element.
  if (n->world.Set) opaque = false;

  // How far outer shadows can reach past the box; inset ones stay inside. An offset of 0, 4 with
  // blur 12 and spread 2 gives 18, and the fixed 4 makes it 22.
  float m = 0;
  for (const auto& sh : n->shadows)
    if (!sh.inset) m = std::max(m, std::abs(sh.x) + std::abs(sh.y) + sh.blur + sh.spread);
  m += 4;
  reach.add(y - m, y + h + m);
  if (n->kind == kindText && n->tl != nullptr && !n->tl->Lines.empty()) {
    // Lines may overflow the box; the text draws within them (their culling counts on it).
    const float oy = y + n->border[0] + n->pad[0];
    reach.add(oy + n->tl->Lines.front().Y - 4, oy + n->tl->Lines.back().Y + n->tl->Lines.back().Height + 4);
  }
  bool vis = visible(x, y, w, h, m);
  // Inline children may be in view although the text's own box is not.
  if (!vis && n->kind == kindText && n->first != nullptr) vis = inlineVisible(n);

  // A clipping box with children gets its border after them, or content scrolled to the edge would
  // paint over it.
  bool borderLast = false;
  if ((n->flags & flagsClipOrScroll) != 0 && n->first != nullptr && n->borderC.A != 0)
    for (float b : n->border)
      if (b > 0) borderLast = true;

  // Only the node's own drawing depends on vis. Children are walked either way, since they may lie
  // outside their parent's box.
  if (vis) {
    for (const auto& sh : n->shadows)
      if (!sh.inset) shadow(x, y, w, h, n->radius, sh);
    background(n, !borderLast, x, y, w, h);
    if (n->webView && rt->hooks.hole) rt->hooks.hole(*this, n);
    for (const auto& sh : n->shadows)
      if (sh.inset) insetShadow(x, y, w, h, n->radius, n->border, sh);
    if (n->rare().paintFn) n->rare().paintFn(*this, Rect{x, y, w, h});
    switch (n->kind) {
      case kindText: {
        const textStyle& st = resolved(rt, n);
        inlineNode = n;
        spanPaint sp;
        const spanPaint* spp = paintSpans(n, sp) ? &sp : nullptr;
        float ox = x + n->border[3] + n->pad[3], oy = y + n->border[0] + n->pad[0];
        // A content hook that returns true has drawn the text itself, and the normal layout is
        // skipped.
        if (!(n->contentSet && rt->hooks.contentText && rt->hooks.contentText(*this, n, ox, oy, st.color))) {
          keptTextID = n->id;
          textLayout(n->tl.get(), spp, ox, oy, st.color, st);
          keptTextID = 0;
        }
        inlineNode = nullptr;
        break;
      }
      case kindImage:
        if (!(n->contentSet && rt->hooks.contentImage && rt->hooks.contentImage(*this, n))) image(n);
        break;
      case kindInput:
        if (rt->hooks.paintInput) rt->hooks.paintInput(*this, n);
        break;
      case kindIcon: {
        Color c = resolved(rt, n).color;
        if (n->gray) c = c.gray();
        Rect cb = n->contentBox();
        if (!(n->contentSet && rt->hooks.contentIcon && rt->hooks.contentIcon(*this, n, cb, c)))
          drawIcon(n->svg, cb.X, cb.Y, cb.W, cb.H, n->rotate, c);
        break;
      }
      default:
        break;
    }
  }

  Rect savedClip = clip;
  bool clipping = (n->flags & flagsClipOrScroll) != 0;
  if (clipping) {
    auto [r, radii] = n->clipRect();
    pushClip(r.X, r.Y, r.W, r.H, radii);
  }
  // The content of an untransformed scroll box is marked, so that the renderer can move what
  // it drew last frame instead of drawing it again.
  const bool marked = clipping && n->scrolls() && n->st != nullptr && !transform.Set && n->id != 0;
  // Taken after the clip was pushed, so the marked range holds the children's ops without the clip
  // ops around them.
  const size_t start = s->Ops.size();
  if (!clipping || (clip.W > 0 && clip.H > 0))
    children(n);
  else if (n->first != nullptr)
    reach.sure = false;
  // A range with no ops is not recorded, and the size check keeps both indices within int32.
  // Offsets are negated device pixels: scrolled by 120 at scale 1.5 gives -180.
  if (marked && s->Ops.size() > start && s->Ops.size() <= static_cast<size_t>(INT32_MAX)) {
    scene::ScrollArea a;
    a.ID = n->id;
    a.X = static_cast<float>(-n->placedScroll[0] * static_cast<double>(scale));
    a.Y = static_cast<float>(-n->placedScroll[1] * static_cast<double>(scale));
    a.Start = static_cast<int32_t>(start);
    a.End = static_cast<int32_t>(s->Ops.size());
    s->Scrolls.push_back(a);
    // Pushed together with the scene's entry, so both lists grow in step.
    scrollers.push_back(n);
  }
  if (clipping) {
    // popClip only emits the op; the clip rectangle used for culling has to be restored
    // separately.
    popClip();
    clip = savedClip;
  }

  // After the pop, so scrollbars and the late border lie over the content and outside the node's
  // own clip.
  if (vis) {
    if (n->scrolls()) scrollbars(n);
    if (borderLast) border(n, x, y, w, h);
    if (n->rare().paintAfterFn) n->rare().paintAfterFn(*this, Rect{x, y, w, h});
  }
  // Only the topmost flagged node starts the outlines, because debug walks the descendants itself.
  if ((n->flags & flagDebug) != 0 && (n->parent == nullptr || (n->parent->flags & flagDebug) == 0)) debug(n);
  if (vis && n->kind != kindInput && (n->flags & (flagNoRing | flagFocusable)) == flagFocusable && n->id == rt->focused &&
      rt->focusVisible) {
    // Noted even when the window has no focus, since the missing ring also depends on the focus
    // state.
    rt->focusRead = true;
    if (rt->windowFocused) FocusRing(x, y, w, h, n->radius);
  }
  // The boxes this subtree added to under go away here, but its holes stay listed, so they still
  // count against ancestors' boxes when later siblings are tested.
  opacity = savedOpacity;
  opaque = savedOpaque;
  under.resize(savedUnder);
}

// Rounds the edges and derives the size from them, so boxes that share an edge meet without a gap.
// At scale 1, x 10.4 and w 10.4 give edges 10 and 21, a width of 11, and a neighbour starting at
// 20.8 also begins at 21.
std::array<float, 4> Painter::snap(float x, float y, float w, float h) const {
  float l = roundPx(x * scale), t = roundPx(y * scale);
  float r = roundPx((x + w) * scale), b = roundPx((y + h) * scale);
  return {l, t, r - l, b - t};
}

Rect Painter::snapRect(float x, float y, float w, float h) const {
  auto s4 = snap(x, y, w, h);
  return Rect{s4[0], s4[1], s4[2], s4[3]};
}

// The comparisons are strict: with m at 0, a box that merely touches the clip is not visible.
bool Painter::visible(float x, float y, float w, float h, float m) const {
  Rect b = transformRect(transform, Rect{x, y, w, h});
  return b.X - m < clip.X + clip.W && b.Y - m < clip.Y + clip.H && b.X + b.W + m > clip.X && b.Y + b.H + m > clip.Y;
}

// One box must contain the whole area; two that cover it side by side do not add up. An empty area
// counts as covered.
bool Painter::covered(float x, float y, float w, float h) const {
  if (w <= 0 || h <= 0) return true;
  for (size_t i = under.size(); i-- > 0;) {
    const Rect& b = under[i].r;
    if (b.X <= x && b.Y <= y && b.X + b.W >= x + w && b.Y + b.H >= y + h) {
      Rect r{x, y, w, h};
      // A hole in the innermost containing box settles the answer: boxes further down were pushed
      // earlier, so the same hole counts against them too.
      for (size_t j = under[i].holes; j < holes.size(); j++)
        if (!holes[j].Intersect(r).Empty()) return false;
      return true;
    }
  }
  return false;
}

// The current transform is converted to device pixels and combined with the op's own instead of
// replacing it.
void Painter::add(scene::Op op) {
  if (transform.Set) op.Transform = transform.Pixels(scale).Mul(op.Transform);
  s->Ops.push_back(std::move(op));
}

void Painter::popClip() {
  scene::Op op;
  op.Kind = scene::Kind::PopClip;
  add(std::move(op));
}

// Outlines margin, content and border box of n and its descendants at full opacity, whatever
// fading applies. Hidden subtrees are skipped.
void Painter::debug(node* n) {
  float saved = opacity;
  opacity = 1;
  std::function<void(node*)> walk = [&](node* e) {
    if ((e->flags & flagHidden) != 0) return;
    // A margin that is not finite counts as 0, or the outline's rectangle would not be finite
    // either.
    auto fin = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    float mt = fin(e->margin[0]), mr = fin(e->margin[1]), mb = fin(e->margin[2]), ml = fin(e->margin[3]);
    Color clear;
    if (ml + mr > 0 || mt + mb > 0)
      fill(e->x - ml, e->y - mt, e->w + ml + mr, e->h + mt + mb, 1, Radii{}, clear, RGBA(249, 115, 22, 204));
    float hx = e->pad[1] + e->pad[3] + e->border[1] + e->border[3];
    float hy = e->pad[0] + e->pad[2] + e->border[0] + e->border[2];
    if (hx > 0 || hy > 0) {
      Rect cb = e->contentBox();
      fill(cb.X, cb.Y, cb.W, cb.H, 1, Radii{}, clear, RGBA(34, 197, 94, 204));
    }
    fill(e->x, e->y, e->w, e->h, 1, Radii{}, clear, RGBA(59, 130, 246, 230));
    for (node* c = e->first; c != nullptr; c = c->next) walk(c);
  };
  walk(n);
  opacity = saved;
}

// Public drawing methods.

void Painter::Fill(float x, float y, float w, float h, float radius, const Color& c) {
  fill(x, y, w, h, 0, Radii{radius, radius, radius, radius}, c, Color{});
}

void Painter::Stroke(Rect r, float width, float radius, const Color& c) {
  fill(r.X, r.Y, r.W, r.H, width, Radii{radius, radius, radius, radius}, Color{}, c);
}

// Drawn as a filled upright rectangle centred on the line: from 0, 5 to 10, 5 with thickness 2 it
// is 10 by 2 with its top at 4.
void Painter::Line(float x0, float y0, float x1, float y1, float thickness, const Color& c) {
  float dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  float left = std::min(x0, x1), top = std::min(y0, y1);
  if (dx >= dy)
    Fill(left, top - thickness / 2, dx, thickness, 0, c);
  else
    Fill(left - thickness / 2, top, thickness, dy, 0, c);
}

void Painter::Clip(const std::function<void()>& fn, float x, float y, float w, float h, float radius) {
  Rect saved = clip;
  pushClip(x, y, w, h, Radii{radius, radius, radius, radius});
  if (fn) fn();
  popClip();
  clip = saved;
}

void Painter::Shadow(Rect r, float radius, const BoxShadow& sh) {
  shadow(r.X, r.Y, r.W, r.H, Radii{radius, radius, radius, radius}, sh);
}

// Keeps the earliest request: asking for 500 ms and then 200 ms leaves 200 ms. A default Time
// means none is pending.
void Painter::After(Duration d) {
  Time t = Now() + d;
  if (rt->repaintAt == Time{} || t < rt->repaintAt) rt->repaintAt = t;
}

void Painter::AnimationFrame() { rt->repainting = true; }

// Each read of the clock is counted in unkept, including those made through After.
Time Painter::Now() const {
  unkept++;
  return rt->c.now;
}

// Wide colours.

uint16_t Painter::wide(const Color* color, const Color* color2, const Color* border) {
  // The result is a position in the scene's table counted from 1, with 0 for no wide colour.
  auto has = [](const Color* c) { return c != nullptr && !c->wide.none(); };
  if (!has(color) && !has(color2) && !has(border)) return 0;
  auto [w, ok] = wideSet(color, color2, border);
  if (!ok) return 0;
  auto& table = s->Wide;
  // Only the last entry is compared, so runs of one colour share it, while A, B, A takes positions
  // 1, 2 and 3.
  if (!table.empty()) {
    const auto& last = table.back();
    if (last.Color == w.Color && last.Color2 == w.Color2 && last.Border == w.Border && last.Set == w.Set)
      return static_cast<uint16_t>(table.size());
  }
  // Positions must fit in 16 bits; once the table is full, new sets get 0.
  if (table.size() >= 65535) return 0;
  table.push_back(w);
  return static_cast<uint16_t>(table.size());
}

// A fully transparent glyph colour takes no table entry.
uint16_t Painter::glyphWide(const Color& c) {
  if (c.wide.none() || c.A == 0) return 0;
  return wide(&c, nullptr, nullptr);
}

}  // namespace kivo::ui
