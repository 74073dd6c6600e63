#include "kivo/internal/raster/damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/memory.h"

namespace kivo::raster {

using scene::Kind;

// === atlas marks =============================================================================

void atlasMark::set(const std::shared_ptr<scene::Atlas>& a) {
  atlas = a;
  if (a) {
    gen = a->Generation();
    version = a->Version();
  }
}

bool atlasMark::changes(const std::shared_ptr<scene::Atlas>& a, std::vector<IRect>& out) const {
  out.clear();
  if (!a || !atlas) return !a && !atlas;
  if (a != atlas) return false;
  return !a->Changes(gen, version, &out);
}

// === rectangles ==============================================================================

namespace {

// Pixels as a double: rectangles far off the frame must not overflow the sums below.
double area(const IRect& r) { return static_cast<double>(r.Dx()) * static_cast<double>(r.Dy()); }

// What drawing a and b as one rectangle costs beyond drawing them apart, one rectangle
// costing `cost` pixels.
double mergeCost(const IRect& a, const IRect& b, int64_t cost) {
  return area(a.Union(b)) - area(a) - area(b) - static_cast<double>(cost);
}

}  // namespace

void addRect(std::vector<IRect>& list, IRect r, int64_t cost) {
  if (r.Empty()) return;
  size_t at = 0;
  while (at < list.size() && mergeCost(list[at], r, cost) > 0) at++;
  if (at == list.size()) {
    list.push_back(r);
  } else {
    // The grown entry may now pay to take in others.
    list[at] = list[at].Union(r);
    for (size_t k = 0; k < list.size();) {
      if (k != at && mergeCost(list[at], list[k], cost) <= 0) {
        list[at] = list[at].Union(list[k]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        if (k < at) at--;
        k = 0;
      } else {
        k++;
      }
    }
  }
  while (list.size() > kDamageRects) {
    size_t bi = 0, bj = 1;
    double best = mergeCost(list[0], list[1], cost);
    for (size_t i = 0; i < list.size(); i++) {
      for (size_t j = i + 1; j < list.size(); j++) {
        const double c = mergeCost(list[i], list[j], cost);
        if (c < best) best = c, bi = i, bj = j;
      }
    }
    list[bi] = list[bi].Union(list[bj]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(bj));
  }
}

void addAround(std::vector<IRect>& list, const IRect& r, const IRect& hole, int64_t cost) {
  const IRect h = hole.Intersect(r);
  if (h.Empty()) {
    addRect(list, r, cost);
    return;
  }
  addRect(list, IRect::Of(r.Min.X, r.Min.Y, r.Max.X, h.Min.Y), cost);
  addRect(list, IRect::Of(r.Min.X, h.Max.Y, r.Max.X, r.Max.Y), cost);
  addRect(list, IRect::Of(r.Min.X, h.Min.Y, h.Min.X, h.Max.Y), cost);
  addRect(list, IRect::Of(h.Max.X, h.Min.Y, r.Max.X, h.Max.Y), cost);
}

namespace {

// outset of the rectangle between these edges.
IRect outsetEdges(float left, float top, float right, float bottom) {
  const float x0 = left - 1, y0 = top - 1, x1 = right + 1, y1 = bottom + 1;
  return IRect::Of(scene::SatInt(std::floor(static_cast<double>(x0))), scene::SatInt(std::floor(static_cast<double>(y0))),
                   scene::SatInt(std::ceil(static_cast<double>(x1))), scene::SatInt(std::ceil(static_cast<double>(y1))))
      .Canon();
}

}  // namespace

IRect outset(const scene::Rect& r) { return outsetEdges(r.X, r.Y, r.X + r.W, r.Y + r.H); }

// === bounds ==================================================================================

std::vector<IRect>& Renderer::opBounds(const Scene& s, std::vector<IRect>& out, size_t from) {
  IRect clip = IRect::Of(0, 0, s.Width, s.Height).Canon();
  clips.clear();
  for (size_t i = 0; i < s.Ops.size(); i++) {
    const Op& op = s.Ops[i];
    // Before `from` only the clips are followed, for the clip they leave open at `from`.
    if (i < from && op.Kind != Kind::PushClip && op.Kind != Kind::PopClip) continue;
    IRect b;
    switch (op.Kind) {
      case Kind::Fill:
      case Kind::Image:
      case Kind::Effect:
      case Kind::Hole:
        b = outset(op.Transform.Bounds(op.Rect));
        break;
      case Kind::Shadow:
        if (op.Inset) {
          b = outset(op.Transform.Bounds(op.Cast));
        } else {
          const float e = op.Blur * 1.5f + 1;
          const Rect& r = op.Rect;
          b = outset(op.Transform.Bounds(Rect{r.X - e, r.Y - e, r.W + 2 * e, r.H + 2 * e}));
        }
        break;
      case Kind::Glyphs:
        if (op.Start >= 0 && op.Start <= op.End && static_cast<size_t>(op.End) <= s.Glyphs.size()) {
          // A frame's text runs hold thousands of glyphs and this walk runs before any band
          // can start, so plain glyphs only gather their float extremes: outset is monotone
          // in every edge, so one outset of the extremes is the union of the glyphs' outsets.
          // That holds while each outset is a true rectangle: sizes not negative, and
          // coordinates small enough that adding 1 still moves them.
          constexpr float kPlain = 4194304;  // 2^22
          auto plain = [&](const scene::Glyph& g) {
            return !g.Transform.Set && std::fabs(g.X) < kPlain && std::fabs(g.Y) < kPlain && g.W >= 0 &&
                   g.W < kPlain && g.H >= 0 && g.H < kPlain;
          };
          float x0 = kPlain, y0 = kPlain, x1 = -kPlain, y1 = -kPlain;
          bool any = false, others = op.Transform.Set;
          if (!others) {
            for (int32_t i = op.Start; i < op.End; i++) {
              const scene::Glyph& g = s.Glyphs[static_cast<size_t>(i)];
              if (!plain(g)) {
                others = true;
                continue;
              }
              x0 = std::min(x0, g.X);
              y0 = std::min(y0, g.Y);
              x1 = std::max(x1, g.X + g.W);
              y1 = std::max(y1, g.Y + g.H);
              any = true;
            }
          }
          for (int32_t i = op.Start; i < op.End && others; i++) {
            const scene::Glyph& g = s.Glyphs[static_cast<size_t>(i)];
            if (!op.Transform.Set && plain(g)) continue;
            const scene::Affine m = op.Transform.Mul(g.Transform);
            b = b.Union(outset(m.Bounds(Rect{g.X, g.Y, g.W, g.H})));
          }
          if (any) b = b.Union(outsetEdges(x0, y0, x1, y1));
        }
        break;
      case Kind::PushClip: {
        const IRect cb = outset(op.Transform.Bounds(op.Rect));
        clips.push_back(clip);
        clip = clip.Intersect(cb);
        b = cb;
        break;
      }
      case Kind::PopClip:
        if (!clips.empty()) {
          clip = clips.back();
          clips.pop_back();
        }
        break;
      default:
        break;
    }
    if (i >= from) out.push_back(b.Intersect(clip));
  }
  return out;
}

// === frames ==================================================================================

void Render(raster::Image& dst, Scene& s) {
  drawCanvases(s);
  Renderer r;
  r.opBounds(s, r.next);
  r.d.draw(dst, s, IRect::Of(0, 0, dst.W, dst.H), r.next);
}

void drawCanvases(Scene& s) {
  s.EachCanvas([](scene::Image& c) {
    const size_t need = static_cast<size_t>(std::max<int64_t>(c.W, 0) * std::max<int64_t>(c.H, 0) * 4);
    if (c.PixVersion == c.Version() && c.Pix.size() == need) return;
    c.Scene->Width = c.W;
    c.Scene->Height = c.H;
    raster::Image d = NewImage(c.W, c.H);
    Render(d, *c.Scene);  // nested canvases were visited first and are up to date
    if (c.Pix.size() != need) c.Pix.assign(need, 0);
    for (size_t i = 0; i + 3 < need; i += 4) {
      c.Pix[i + 0] = d.Pix[i + 2];
      c.Pix[i + 1] = d.Pix[i + 1];
      c.Pix[i + 2] = d.Pix[i + 0];
      c.Pix[i + 3] = d.Pix[i + 3];
    }
    c.PixVersion = c.Version();
  });
}

const std::vector<IRect>& Renderer::Render(Scene& s) {
  drawCanvases(s);
  const bool full = whole(s);
  if (full || Image.W != s.Width || Image.H != s.Height) {
    resize(s);
    moving = false;
    d.beneath.op = -1;
  }
  if (moving) {
    shiftPixels();
    Moves++;
  }
  d.moved = moving && mv.dx == 0 ? mv.dy : 0;
  const std::function<void()> keeper = [this, &s] { keep(s); };  // small enough to need no heap
  const std::function<void()>* alongside = &keeper;
  for (const IRect& r : damage) {
    d.draw(Image, s, r, next, alongside);
    alongside = nullptr;
  }
  if (alongside) keep(s);
  d.beneath.op = -1;
  if (moving) hurt(mv.area);  // the moved pixels changed too
  remember(s);
  return damage;
}

void Renderer::resize(const Scene& s) {
  const int64_t W = std::max<int64_t>(s.Width, 0), H = std::max<int64_t>(s.Height, 0);
  const size_t need = static_cast<size_t>(W * H * 4);
  if (Image.Pix.capacity() < need) {
    // The first frame fills every page of the buffer: on large pages that is a few faults
    // instead of one per 4 KiB.
    Image.Pix = std::vector<uint8_t>();
    Image.Pix.reserve(base::os::LargePageCapacity(need));
    base::os::AdviseLargePages(Image.Pix.data(), Image.Pix.capacity());
    Image.Pix.resize(need);
  } else {
    Image.Pix.resize(need);  // a larger buffer stays in use
  }
  Image.W = W;
  Image.H = H;
  Image.Stride = 4 * W;
  damage.assign(1, IRect::Of(0, 0, s.Width, s.Height).Canon());
}

void Renderer::Release() {
  // The drawer keeps its band renderers: their scratch is small and its team stays bound.
  Image = raster::Image{};
  valid = false;
  w = h = 0;
  clear = {};
  ops = {};
  glyphs = {};
  effects = {};
  bounds = {};
  next = {};
  versions = {};
  kept = keptGlyphs = 0;
  mask = {};
  color = {};
  damage = {};
  clips = {};
  maskChanges = {};
  colorChanges = {};
  scrolls = {};
  keyed = {};
  lostOld = {};
  lostNew = {};
  runs = {};
  nowRuns = {};
  moving = false;
}

bool Renderer::whole(const Scene& s) {
  const bool full = !valid || s.Width != w || s.Height != h || !(s.Clear == clear) ||
                    s.Text.GammaRatios != text.GammaRatios || s.Text.Contrast != text.Contrast ||
                    s.Text.SubpixelContrast != text.SubpixelContrast;
  // An atlas that cannot list what changed in it since last frame leaves no glyph known alike.
  const bool listed =
      !full && mask.changes(s.MaskAtlas, maskChanges) && color.changes(s.ColorAtlas, colorChanges);
  keptPrefix(s, listed);
  // The ops last frame had as they are have the bounds they had.
  next.assign(bounds.begin(), bounds.begin() + static_cast<std::ptrdiff_t>(kept));
  next.reserve(s.Ops.size());
  opBounds(s, next, kept);
  return !listed || !diff(s);
}

void Renderer::keptPrefix(const Scene& s, bool listed) {
  kept = keptGlyphs = 0;
  unseenOps.clear();
  // This frame's copied runs by where they start, the longest first, for the next frame too.
  nowRuns.assign(s.Kept.begin(), s.Kept.end());
  std::sort(nowRuns.begin(), nowRuns.end(), [](const scene::KeptRun& a, const scene::KeptRun& b) {
    return a.Start != b.Start ? a.Start < b.Start : a.End > b.End;
  });
  if (!listed) return;
  const size_t n = std::min({ops.size(), s.Ops.size(), bounds.size()});
  size_t i = 0, g = 0;
  bool gap = false;
  // A run copied from the recording that a run of last frame at the same op and glyph was
  // copied from holds last frame's ops and glyphs there as they were: it is taken whole, unless
  // the atlases rewrote texels that glyphs may show.
  const bool runsHold = maskChanges.empty() && colorChanges.empty();
  size_t rn = 0, ro = 0;
  auto copied = [&](size_t at) -> const scene::KeptRun* {
    if (!runsHold) return nullptr;
    while (rn < nowRuns.size() && static_cast<size_t>(nowRuns[rn].Start) < at) rn++;
    while (ro < runs.size() && static_cast<size_t>(runs[ro].Start) < at) ro++;
    for (size_t a = rn; a < nowRuns.size() && static_cast<size_t>(nowRuns[a].Start) == at; a++) {
      const scene::KeptRun& r = nowRuns[a];
      if (r.End <= r.Start || static_cast<size_t>(r.End) > n) continue;
      for (size_t b = ro; b < runs.size() && static_cast<size_t>(runs[b].Start) == at; b++) {
        const scene::KeptRun& o = runs[b];
        if (o.Token == r.Token && o.End == r.End && o.Glyph == r.Glyph && o.GlyphEnd == r.GlyphEnd &&
            static_cast<size_t>(r.GlyphEnd) <= std::min(glyphs.size(), s.Glyphs.size()))
          return &r;
      }
    }
    return nullptr;
  };
  for (; i < n; i++) {
    if (const scene::KeptRun* r = copied(i)) {
      if (r->GlyphEnd > r->Glyph && !gap) {
        if (static_cast<size_t>(r->Glyph) > g)
          gap = true;
        else
          g = std::max(g, static_cast<size_t>(r->GlyphEnd));
      }
      i = static_cast<size_t>(r->End) - 1;
      RunsTaken++;
      continue;
    }
    const Op& a = ops[i];
    const Op& b = s.Ops[i];
    // Alike in every field but for how a float's zero is signed: the copy can stand for the op.
    if (a.Start != b.Start || a.End != b.End || a.Stamp != b.Stamp || a.Wide != b.Wide) break;
    if (!same(i, s, i)) {
      // A box or clip that only changed where the frame shows none of it (a code block or table
      // growing below the view) damages nothing, as compare would find: it is taken with the
      // prefix, and its new rectangle copied in keep (see below for when).
      if (!KeepUnseen || !unseen(i, s)) break;
      if (unseenOps.empty()) before = {i, g, static_cast<size_t>(RunsTaken)};
      unseenOps.push_back(i);
      continue;
    }
    if (b.Kind != Kind::Glyphs || gap) continue;
    // same() found the run's glyphs alike (or its stamp vouches for them): the glyphs the runs
    // cover from the list's start on without a gap are known alike too.
    if (static_cast<size_t>(b.Start) > g) {
      gap = true;
    } else {
      g = std::max(g, static_cast<size_t>(b.End));
    }
  }
  // Only a frame that changed nothing else is taken so: where other ops changed, or a scrolled
  // area moved its pixels, what those ops draw may rest on the box's; the list is compared
  // from the first such box on, as before.
  if (!unseenOps.empty() && !(i == ops.size() && i == s.Ops.size() && sameScrolls(s))) {
    i = before[0];
    g = before[1];
    RunsTaken = before[2];
    unseenOps.clear();
  }
  if (!unseenOps.empty()) UnseenFrames++;
  kept = i;
  keptGlyphs = g;
}

bool Renderer::sameScrolls(const Scene& s) const {
  if (s.Scrolls.size() != scrolls.size()) return false;
  for (size_t k = 0; k < scrolls.size(); k++) {
    const scene::ScrollArea &a = scrolls[k], &b = s.Scrolls[k];
    if (a.ID != b.ID || a.X != b.X || a.Y != b.Y || a.Start != b.Start || a.End != b.End) return false;
  }
  return true;
}

bool Renderer::unseen(size_t i, const Scene& s) const {
  // What it draws alike holds all it reached last frame. That lies inside both rectangles,
  // farther than a corner and a border from their edges: where last frame's bounds ended, the
  // screen or a clip cut the box, and cuts this frame's there too. Its bounds are last frame's,
  // as compare would take them, and so is the clip it leaves to the ops inside it.
  IRect all, keep;
  if (!resizedArea(i, s, i, 0, 0, bounds[i], all, keep)) return false;
  return all.Empty() || keep.Intersect(all) == all;
}

bool Renderer::diff(const Scene& s) {
  const size_t old = ops.size(), now = s.Ops.size();
  damage.clear();
  d.beneath.op = -1;
  rectCost = kRectPixels + kOpPixels * static_cast<int64_t>(std::max(old, now));
  moving = planMove(s);
  // Split at a backdrop effect that stayed, the ops before it are compared alone: their
  // damage is also where the pixels beneath the effect changed (see findBeneath).
  size_t o = old, e = now;
  const bool split = splitAt(s, o, e);
  if (!moving) {
    compare(s, 0, o, 0, e);
    if (split) under = damage;
    compare(s, o, old, e, now);
  } else {
    compare(s, 0, mv.from, 0, mv.newFrom);
    compareMoved(s);
    compare(s, mv.to, o, mv.newTo, e);
    if (split) {
      // The move's damage of the ops before the effect alone.
      under = damage;
      const size_t corners = mv.corners.size();
      std::swap(damage, under);
      moveDamage(s, o, e);
      std::swap(damage, under);
      mv.corners.resize(corners);
    }
    compare(s, o, old, e, now);
    moveDamage(s);
    // A backdrop effect whose blur reads where pixels moved reads other pixels now, though
    // its own box may lie outside the area: what it reads there changed.
    for (const Op& op : s.Ops) {
      if (op.Kind != Kind::Effect || op.Start < 0 || static_cast<size_t>(op.Start) >= s.Effects.size()) continue;
      const scene::EffectOp& eo = s.Effects[static_cast<size_t>(op.Start)];
      if (!eo.Effect || !eo.Effect->Backdrop) continue;
      const IRect read = scene::BackdropOf(s.Width, s.Height, op.Transform.Bounds(op.Rect), eo.Blur).Area;
      if (read.Overlaps(mv.area)) hurt(read.Intersect(mv.area));
    }
  }
  // When nothing below the effect changed where its backdrop reads (a letter typed into the
  // field on a glass pane), the backdrop kept from last frame stays: a change over the effect
  // needs no more than its own rectangle drawn, with the pixels beneath brought back.
  bool stays = false;
  if (split && e < s.Ops.size() && static_cast<size_t>(s.Ops[e].Start) < s.Effects.size()) {
    const Op& op = s.Ops[e];
    const scene::EffectOp& eo = s.Effects[static_cast<size_t>(op.Start)];
    const scene::Backdrop plan = scene::BackdropOf(s.Width, s.Height, op.Transform.Bounds(op.Rect), eo.Blur);
    stays = d.keeps(eo.Effect, plan) && !(moving && mv.area.Overlaps(plan.Area));
    for (const IRect& r : under) stays = stays && !r.Overlaps(plan.Area);
  }
  addBackdrops(s, stays ? e : SIZE_MAX);
  int64_t sum = 0;
  for (const IRect& r : damage) sum += r.Dx() * r.Dy();
  if (2 * sum >= s.Width * s.Height) return false;
  if (split) findBeneath(e, stays);
  return true;
}

namespace {

// The first effect op of a list, when it reads a backdrop and none other of the list shares
// its effect (a backdrop kept for one op could then hold another's pixels); else the list's
// size.
size_t firstBackdrop(const std::vector<Op>& list, const std::vector<scene::EffectOp>& effects) {
  size_t first = list.size();
  for (size_t i = 0; i < list.size(); i++) {
    const Op& op = list[i];
    if (op.Kind != Kind::Effect) continue;
    if (op.Start < 0 || static_cast<size_t>(op.Start) >= effects.size()) return list.size();
    const scene::EffectOp& eo = effects[static_cast<size_t>(op.Start)];
    if (first == list.size()) {
      if (!eo.Effect || !eo.Effect->Backdrop || op.Transform.Set) return list.size();
      first = i;
    } else if (eo.Effect == effects[static_cast<size_t>(list[first].Start)].Effect) {
      return list.size();
    }
  }
  return first;
}

}  // namespace

bool Renderer::splitAt(const Scene& s, size_t& o, size_t& e) const {
  const size_t ne = firstBackdrop(s.Ops, s.Effects), no = firstBackdrop(ops, effects);
  if (ne >= s.Ops.size() || no >= ops.size() || ne >= next.size() || no >= bounds.size()) return false;
  if (!same(no, s, ne) || !(bounds[no] == next[ne])) return false;
  // A moved area's content lies wholly before the effect, moved upright.
  if (moving && (mv.dx != 0 || mv.to > no || mv.newTo > ne)) return false;
  o = no;
  e = ne;
  return true;
}

void Renderer::findBeneath(size_t e, bool stays) {
  keptBeneath& kb = d.beneath;
  // Only needed when the frame draws the effect again.
  bool reached = false;
  for (const IRect& r : damage) reached = reached || r.Overlaps(next[e]);
  if (!reached) return;
  kb.op = static_cast<int64_t>(e);
  kb.moved = moving ? mv.area : IRect{};
  kb.dy = moving ? mv.dy : 0;
  kb.changed.assign(under.begin(), under.end());
  kb.stays = stays;
}

namespace {

// Whether a, moved by (dx, dy), is b. Adding a zero offset leaves every float as it was.
bool sameRect(const Rect& a, const Rect& b, float dx = 0, float dy = 0) {
  return a.X + dx == b.X && a.Y + dy == b.Y && a.W == b.W && a.H == b.H;
}

// The gradient line of a, moved by (dx, dy), is b's; stripes have no line and only match in
// place (their phase would move).
bool sameGradient(const Op& a, const Op& b, float dx, float dy) {
  if (a.Paint == scene::Paint::Linear || a.Paint == scene::Paint::Oklab)
    return a.Gradient[0] + dx == b.Gradient[0] && a.Gradient[1] + dy == b.Gradient[1] &&
           a.Gradient[2] + dx == b.Gradient[2] && a.Gradient[3] + dy == b.Gradient[3];
  return a.Gradient == b.Gradient && (a.Paint != scene::Paint::Stripes || (dx == 0 && dy == 0));
}

// Every field but Start, End, Wide and Stamp, a moved by (dx, dy) (its rectangle, an inset
// shadow's cast, a gradient's line); floats by value (NaN never equal), the picture by its
// identity. A transformed op only matches in place.
bool sameOp(const Op& a, const Op& b, float dx, float dy) {
  if ((dx != 0 || dy != 0) && (a.Transform.Set || b.Transform.Set)) return false;
  const uint64_t ia = a.Image ? a.Image->ID() : 0, ib = b.Image ? b.Image->ID() : 0;
  // Glyph runs place their glyphs one by one, and a clip's end has no rectangle.
  const bool placed = a.Kind != Kind::Glyphs && a.Kind != Kind::PopClip;
  return a.Kind == b.Kind && (placed ? sameRect(a.Rect, b.Rect, dx, dy) : sameRect(a.Rect, b.Rect)) &&
         a.Transform == b.Transform &&
         a.Radii == b.Radii && a.Continuous == b.Continuous && a.Color == b.Color && a.Paint == b.Paint &&
         a.Color2 == b.Color2 && sameGradient(a, b, dx, dy) && a.Border == b.Border &&
         a.BorderColor == b.BorderColor && a.Dashed == b.Dashed && a.Inset == b.Inset && a.Blur == b.Blur &&
         (a.Kind == Kind::Shadow && a.Inset ? sameRect(a.Cast, b.Cast, dx, dy) : sameRect(a.Cast, b.Cast)) &&
         a.CastRadii == b.CastRadii && ia == ib && sameRect(a.Src, b.Src) &&
         a.Grayscale == b.Grayscale && a.Pixelated == b.Pixelated && a.Opacity == b.Opacity;
}

// A multiple of 1/256 below 2^14 in magnitude: sums and differences of such values and of
// pixel centres, in a frame of up to 2^14 pixels, are exact in float.
bool fine(float v) {
  const float k = v * 256;
  return std::fabs(v) < 16384 && k == std::floor(k);
}

// Whether the op's pixels, moved by whole pixels, are exactly what it draws at the place it
// moved to. Drawing takes sums and differences of the op's positions, lengths and the pixel
// centres; where these are not exact, they round differently at another place (above 256,
// 512, 1024 … pixels a float holds fewer bits of fraction) and an edge or a sample lands one
// level off. Every value the drawing places by is checked, so that they are exact in both places.
// A box, picture or clip whose rectangle is exact but whose corner radii are not differs only
// in its corners' squares: with corners set, it counts as exact and corners is set true, and
// the caller draws those squares again.
bool movesExactly(const Op& o, bool* corners = nullptr) {
  if (o.Kind == Kind::PopClip) return true;
  if (o.Paint == scene::Paint::Linear || o.Paint == scene::Paint::Oklab) {
    for (float v : o.Gradient)
      if (!fine(v)) return false;
  }
  // A glyph run draws each glyph at its rounded position, which sameGlyph checks.
  if (o.Kind == Kind::Glyphs) return true;
  const Rect& r = o.Rect;
  if (!fine(r.X) || !fine(r.Y) || !fine(r.W) || !fine(r.H)) return false;
  const bool boxed = o.Kind == Kind::Fill || o.Kind == Kind::Image || o.Kind == Kind::PushClip;
  for (float v : o.Radii) {
    if (fine(v)) continue;
    if (corners == nullptr || !boxed || !(std::fabs(v) < 16384)) return false;
    *corners = true;
  }
  for (float v : o.Border)
    if (!fine(v)) return false;
  if (o.Kind == Kind::Shadow) {
    if (!fine(o.Blur) || !fine(o.Cast.X) || !fine(o.Cast.Y) || !fine(o.Cast.W) || !fine(o.Cast.H)) return false;
    for (float v : o.CastRadii)
      if (!fine(v)) return false;
  }
  return true;
}

// Whether box or clip a, made taller or shorter at its bottom as b, draws the rows near its top
// as b does: rows that both reach below by more than a corner, a border and a pixel. Their
// corners are fitted alike (a corner's fit and a continuous curve rest on the height), and
// either square, so that each row's coverage comes from its distance to the top alone, or
// every edge and border a multiple of 1/256, so that the distances to the centre a rounded
// corner is measured from, half the height away, are exact and cancel that half: what is left
// is the row's distance to the top, exact too, to which the radius is added alike in both
// frames, whatever the radius (a grid's corner of 0.3 em).
bool topAlike(const Op& a, const Op& b) {
  if (a.Continuous || b.Continuous) return false;
  const scene::Radii ra = scene::Corners(a), rb = scene::Corners(b);
  if (!(ra == rb)) return false;
  const scene::InnerBox ia = scene::InnerRadii(a.Rect, ra, a.Border), ib = scene::InnerRadii(b.Rect, rb, b.Border);
  if (!(ia.Radii == ib.Radii)) return false;
  bool square = true;
  for (const scene::Radii* r : {&ra, &ia.Radii})
    for (float v : *r) square = square && v == 0;
  if (square) return true;
  for (float v : {a.Rect.X, a.Rect.Y, a.Rect.W, a.Rect.H, b.Rect.H})
    if (!fine(v)) return false;
  for (float v : a.Border)
    if (!fine(v)) return false;
  return true;
}

bool sameGlyph(const scene::Glyph& a, const scene::Glyph& b, float dx, float dy) {
  if ((dx != 0 || dy != 0) && (a.Transform.Set || b.Transform.Set)) return false;
  // Drawn at its rounded position: the sum may round to another side of a half. Along an axis
  // it did not move, equal places (checked below) round alike.
  if (dx != 0 && std::round(a.X) + dx != std::round(b.X)) return false;
  if (dy != 0 && std::round(a.Y) + dy != std::round(b.Y)) return false;
  return a.Transform == b.Transform && a.X + dx == b.X && a.Y + dy == b.Y && a.W == b.W && a.H == b.H &&
         a.U == b.U && a.V == b.V && a.UW == b.UW && a.VH == b.VH && a.Color == b.Color &&
         a.Colored == b.Colored && a.Subpixel == b.Subpixel && a.Thin == b.Thin;
}

IRect shifted(const IRect& r, int64_t dx, int64_t dy) {
  if (r.Empty()) return r;
  return IRect::Of(r.Min.X + dx, r.Min.Y + dy, r.Max.X + dx, r.Max.Y + dy);
}

// The whole pixels inside a rectangle.
IRect interior(const Rect& r) {
  const double x0 = std::ceil(static_cast<double>(r.X)), x1 = std::floor(static_cast<double>(r.X + r.W));
  const double y0 = std::ceil(static_cast<double>(r.Y)), y1 = std::floor(static_cast<double>(r.Y + r.H));
  if (!(x1 > x0) || !(y1 > y0)) return IRect{};
  return IRect::Of(scene::SatInt(x0), scene::SatInt(y0), scene::SatInt(x1), scene::SatInt(y1));
}

// Appends the squares of a rounded rectangle's corners: outside them its interior is covered
// fully. Continuous corners start their curve twice as far in.
void addCorners(std::vector<IRect>& out, const Rect& r, const scene::Radii& radii, bool continuous) {
  for (int k = 0; k < 4; k++) {
    float v = std::fabs(radii[static_cast<size_t>(k)]);
    if (!(v > 0)) continue;
    if (continuous) v *= 2;
    v = std::min(v, std::max(r.W, r.H));
    const bool right = k == 1 || k == 2, bottom = k == 2 || k == 3;
    const float x = right ? r.X + r.W - v : r.X, y = bottom ? r.Y + r.H - v : r.Y;
    out.push_back(outset(Rect{x, y, v, v}));
  }
}

bool draws(const Op& op) { return op.Kind != Kind::PushClip && op.Kind != Kind::PopClip; }

// Whether op is a ring: a border around a clear inside it never touches.
bool ring(const Op& op) {
  if (op.Kind != Kind::Fill || op.Transform.Set || op.Paint != scene::Paint::Solid || op.Image || op.Color.A != 0)
    return false;
  for (float b : op.Border)
    if (b > 0) return true;
  return false;
}

// The inside of a ring, its corners appended to corners.
IRect ringHole(const Op& op, std::vector<IRect>& corners) {
  float border = 0;
  for (float b : op.Border) border = std::max(border, b);
  const Rect inner{op.Rect.X + border, op.Rect.Y + border, op.Rect.W - 2 * border, op.Rect.H - 2 * border};
  addCorners(corners, inner, op.Radii, op.Continuous);
  return interior(inner);
}

// The clips open at an op: the whole pixels all of them hold, and the squares of their
// rounded corners, where they hold pixels only in part.
struct clipCover {
  IRect inside;
  std::vector<IRect> corners;
};

// Calls fn(i, cover) for each op with what its open clips cover; fn returns false to stop.
template <typename Fn>
void walkCover(const std::vector<Op>& list, int64_t w, int64_t h, Fn fn) {
  std::vector<std::pair<IRect, size_t>> stack;
  clipCover cur{IRect::Of(0, 0, w, h), {}};
  for (size_t i = 0; i < list.size(); i++) {
    const Op& op = list[i];
    if (!fn(i, static_cast<const clipCover&>(cur))) return;
    if (op.Kind == Kind::PushClip) {
      stack.emplace_back(cur.inside, cur.corners.size());
      if (op.Transform.Set) {
        cur.inside = IRect{};
      } else {
        cur.inside = cur.inside.Intersect(interior(op.Rect));
        addCorners(cur.corners, op.Rect, op.Radii, op.Continuous);
      }
    } else if (op.Kind == Kind::PopClip && !stack.empty()) {
      cur.inside = stack.back().first;
      cur.corners.resize(stack.back().second);
      stack.pop_back();
    }
  }
}

clipCover coverAt(const std::vector<Op>& list, size_t at, int64_t w, int64_t h) {
  clipCover out;
  walkCover(list, w, h, [&](size_t i, const clipCover& c) {
    if (i < at) return true;
    out = c;
    return false;
  });
  return out;
}

// The pixels the clips open at op `at` let anything through at all (transformed clips: the
// whole frame, as their bounds are not tracked here).
IRect reachAt(const std::vector<Op>& list, size_t at, int64_t w, int64_t h) {
  std::vector<IRect> stack;
  IRect cur = IRect::Of(0, 0, w, h);
  for (size_t i = 0; i < at && i < list.size(); i++) {
    const Op& op = list[i];
    if (op.Kind == Kind::PushClip) {
      stack.push_back(cur);
      if (!op.Transform.Set) {
        const Rect& r = op.Rect;
        cur = cur.Intersect(IRect::Of(scene::SatInt(std::floor(static_cast<double>(r.X))),
                                      scene::SatInt(std::floor(static_cast<double>(r.Y))),
                                      scene::SatInt(std::ceil(static_cast<double>(r.X + r.W))),
                                      scene::SatInt(std::ceil(static_cast<double>(r.Y + r.H)))));
      }
    } else if (op.Kind == Kind::PopClip && !stack.empty()) {
      cur = stack.back();
      stack.pop_back();
    }
  }
  return cur;
}

bool inRange(const Op& op, size_t n) {
  return op.Start >= 0 && op.Start <= op.End && static_cast<size_t>(op.End) <= n;
}

// A float's bits, -0 taken as +0, so that values that compare equal have one key.
uint64_t floatKey(float v) {
  v += 0.0f;
  uint32_t k = 0;
  std::memcpy(&k, &v, sizeof k);
  return k;
}

uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

// What an op moved by (dx, dy) shares with every op it matches (see same): its kind and
// where it starts, a glyph run by its length and first glyph. Ops with other keys never
// match it.
uint64_t moveKey(const Op& op, const std::vector<scene::Glyph>& glyphs, float dx, float dy) {
  uint64_t h = mix(0xcbf29ce484222325ull, static_cast<uint64_t>(op.Kind));
  if (op.Kind == Kind::PopClip) return h;
  if (op.Kind != Kind::Glyphs) return mix(mix(h, floatKey(op.Rect.X + dx)), floatKey(op.Rect.Y + dy));
  if (!inRange(op, glyphs.size()) || op.Start == op.End) return h;
  const scene::Glyph& g = glyphs[static_cast<size_t>(op.Start)];
  h = mix(h, static_cast<uint64_t>(op.End - op.Start));
  return mix(mix(h, floatKey(g.X + dx)), floatKey(g.Y + dy));
}

}  // namespace

bool Renderer::same(size_t i, const Scene& s, size_t j, float dx, float dy) const {
  const Op& a = ops[i];
  const Op& b = s.Ops[j];
  if (!sameOp(a, b, dx, dy)) return false;
  switch (a.Kind) {
    case Kind::Glyphs: {
      // A range outside its list never matches: the op is redrawn (and draws nothing).
      if (!inRange(a, glyphs.size()) || !inRange(b, s.Glyphs.size())) return false;
      if (a.End - a.Start != b.End - b.Start) return false;
      // One stamp: the glyphs are the same but for one whole offset of their Ys, which the
      // first glyph shows. All of them are then the same moved by (dx, dy), and whole Ys round
      // as they are. Only rewritten texels remain to be looked for.
      const bool stamped = a.Stamp != 0 && a.Stamp == b.Stamp && b.End > b.Start;
      if (stamped) {
        if (!sameGlyph(glyphs[static_cast<size_t>(a.Start)], s.Glyphs[static_cast<size_t>(b.Start)], dx, dy))
          return false;
        if (maskChanges.empty() && colorChanges.empty()) return true;
      }
      for (int32_t k = 0; k < b.End - b.Start; k++) {
        const scene::Glyph& og = glyphs[static_cast<size_t>(a.Start + k)];
        const scene::Glyph& ng = s.Glyphs[static_cast<size_t>(b.Start + k)];
        if (!stamped && !sameGlyph(og, ng, dx, dy)) return false;
        const std::vector<IRect>& changed = (ng.Colored || ng.Subpixel) ? colorChanges : maskChanges;
        const IRect cell = IRect::Of(ng.U, ng.V, int64_t{ng.U} + ng.UW, int64_t{ng.V} + ng.VH);
        for (const IRect& c : changed)
          if (c.Overlaps(cell)) return false;  // the texels under the glyph were rewritten
      }
      return true;
    }
    case Kind::Image:
      if (!b.Image) return true;
      return b.Image->Version() == versions[i];
    case Kind::Effect: {
      if (dx != 0 || dy != 0) return false;  // what it reads beneath it did not move with it
      if (a.Start < 0 || b.Start < 0 || static_cast<size_t>(a.Start) >= effects.size() ||
          static_cast<size_t>(b.Start) >= s.Effects.size())
        return false;
      const scene::EffectOp& x = effects[static_cast<size_t>(a.Start)];
      const scene::EffectOp& y = s.Effects[static_cast<size_t>(b.Start)];
      return x.Effect == y.Effect && x.Blur == y.Blur && x.Params == y.Params;
    }
    default:
      return true;
  }
}

// === moved areas =============================================================================

void Renderer::hurt(const IRect& r) { addRect(damage, r, rectCost); }

bool Renderer::resized(size_t i, const Scene& s, size_t j, int64_t dx, int64_t dy) {
  IRect all, keep;
  if (!resizedArea(i, s, j, dx, dy, next[j], all, keep)) return false;
  addAround(damage, all, keep, rectCost);
  return true;
}

bool Renderer::resizedArea(size_t i, const Scene& s, size_t j, int64_t dx, int64_t dy, const IRect& nowBounds,
                           IRect& all, IRect& keep) const {
  const Op& a = ops[i];
  const Op& b = s.Ops[j];
  // A clip that grows cuts what it holds differently only between its old and new edges.
  if ((a.Kind != Kind::Fill && a.Kind != Kind::PushClip) || a.Transform.Set || b.Transform.Set ||
      a.Paint != scene::Paint::Solid || a.Image || a.Dashed)
    return false;
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  const Rect ar{a.Rect.X + fx, a.Rect.Y + fy, a.Rect.W, a.Rect.H};
  if (sameRect(ar, b.Rect)) return false;
  Op moved = b;
  moved.Rect = a.Rect;
  if (!sameOp(a, moved, 0, 0)) return false;
  // Inside both rectangles, farther from every edge than a border, a corner's curve and a
  // pixel of anti-aliasing reach, the box draws one colour in whole pixels, wherever its
  // edges are.
  float reach = 0;
  for (float v : a.Border) reach = std::max(reach, v);
  for (float v : a.Radii) reach = std::max(reach, std::fabs(v) * (a.Continuous ? 2 : 1));
  if (!(reach < 1e6f)) return false;
  const float x0 = std::max(ar.X, b.Rect.X), y0 = std::max(ar.Y, b.Rect.Y);
  const float x1 = std::min(ar.X + ar.W, b.Rect.X + b.Rect.W);
  const float y1 = std::min(ar.Y + ar.H, b.Rect.Y + b.Rect.H);
  const float in = reach + 2;
  keep = interior(Rect{x0 + in, y0 + in, x1 - x0 - 2 * in, y1 - y0 - 2 * in});
  if (keep.Empty()) return false;
  all = shifted(bounds[i], dx, dy).Union(nowBounds);
  // A box that keeps its sides and only grew or shrank at an end (a table or a code block that
  // grows by a line as the list moves) draws each row that far from both ends alike, across its
  // edges too: only the rows near its ends changed. So for its columns, when it kept its ends.
  if (ar.X == b.Rect.X && ar.W == b.Rect.W) keep = IRect::Of(all.Min.X, keep.Min.Y, all.Max.X, keep.Max.Y);
  if (ar.Y == b.Rect.Y && ar.H == b.Rect.H) keep = IRect::Of(keep.Min.X, all.Min.Y, keep.Max.X, all.Max.Y);
  // One that kept its place, its sides and its top and only grew or shrank at its bottom (a
  // code block or table streaming on below the view) draws the rows near its top alike too,
  // when nothing drawn there rests on its height (see topAlike): only the rows near its bottom
  // changed.
  if (dx == 0 && dy == 0 && ar.X == b.Rect.X && ar.W == b.Rect.W && ar.Y == b.Rect.Y && topAlike(a, b))
    keep = IRect::Of(keep.Min.X, all.Min.Y, keep.Max.X, keep.Max.Y);
  return true;
}

bool Renderer::recoloured(size_t i, const Scene& s, size_t j, int64_t dx, int64_t dy) {
  const Op& a = ops[i];
  const Op& b = s.Ops[j];
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  if (a.Kind != Kind::Glyphs || !sameOp(a, b, fx, fy) || !inRange(a, glyphs.size()) || !inRange(b, s.Glyphs.size()) ||
      a.End - a.Start != b.End - b.Start)
    return false;
  // First whether only colours changed, then the damage: a run that changed otherwise is
  // redrawn whole by the caller.
  for (int pass = 0; pass < 2; pass++) {
    for (int32_t k = 0; k < b.End - b.Start; k++) {
      const scene::Glyph& og = glyphs[static_cast<size_t>(a.Start + k)];
      const scene::Glyph& ng = s.Glyphs[static_cast<size_t>(b.Start + k)];
      scene::Glyph recolour = og;
      recolour.Color = ng.Color;
      if (pass == 0) {
        if (!sameGlyph(recolour, ng, fx, fy)) return false;
        continue;
      }
      bool differs = !(og.Color == ng.Color);
      const std::vector<IRect>& changed = (ng.Colored || ng.Subpixel) ? colorChanges : maskChanges;
      const IRect cell = IRect::Of(ng.U, ng.V, int64_t{ng.U} + ng.UW, int64_t{ng.V} + ng.VH);
      for (const IRect& c : changed) differs = differs || c.Overlaps(cell);  // its texels were rewritten
      if (differs) hurt(outset(b.Transform.Mul(ng.Transform).Bounds(Rect{ng.X, ng.Y, ng.W, ng.H})).Intersect(next[j]));
    }
  }
  return true;
}

bool Renderer::grown(size_t i, const Scene& s, size_t j, int64_t dx, int64_t dy) {
  const Op& a = ops[i];
  const Op& b = s.Ops[j];
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  if (a.Kind != Kind::Glyphs || !sameOp(a, b, fx, fy) || !inRange(a, glyphs.size()) || !inRange(b, s.Glyphs.size()))
    return false;
  const int32_t na = a.End - a.Start, nb = b.End - b.Start, common = std::min(na, nb);
  // A moved run that lost glyphs would leave their pixels where the move took them.
  if (na == nb || common == 0 || ((dx != 0 || dy != 0) && nb < na) || a.Transform.Set) return false;
  // A run draws its glyphs one by one only while none of them is transformed (else the whole
  // run takes the transformed path, which draws its glyphs otherwise).
  for (int32_t k = 0; k < na; k++)
    if (glyphs[static_cast<size_t>(a.Start + k)].Transform.Set) return false;
  for (int32_t k = 0; k < nb; k++)
    if (s.Glyphs[static_cast<size_t>(b.Start + k)].Transform.Set) return false;
  for (int32_t k = 0; k < common; k++) {
    const scene::Glyph& ng = s.Glyphs[static_cast<size_t>(b.Start + k)];
    if (!sameGlyph(glyphs[static_cast<size_t>(a.Start + k)], ng, fx, fy)) return false;
    const std::vector<IRect>& changed = (ng.Colored || ng.Subpixel) ? colorChanges : maskChanges;
    const IRect cell = IRect::Of(ng.U, ng.V, int64_t{ng.U} + ng.UW, int64_t{ng.V} + ng.VH);
    for (const IRect& c : changed)
      if (c.Overlaps(cell)) return false;  // the texels under the glyph were rewritten
  }
  // Each glyph is drawn over what lies beneath it alone: only the glyphs one run has and the
  // other has not changed pixels.
  for (int32_t k = common; k < nb; k++) {
    const scene::Glyph& g = s.Glyphs[static_cast<size_t>(b.Start + k)];
    hurt(outset(b.Transform.Mul(g.Transform).Bounds(Rect{g.X, g.Y, g.W, g.H})).Intersect(next[j]));
  }
  for (int32_t k = common; k < na; k++) {
    const scene::Glyph& g = glyphs[static_cast<size_t>(a.Start + k)];
    hurt(outset(a.Transform.Mul(g.Transform).Bounds(Rect{g.X, g.Y, g.W, g.H})).Intersect(bounds[i]));
  }
  return true;
}

void Renderer::compare(const Scene& s, size_t o0, size_t o1, size_t n0, size_t n1) {
  const size_t old = o1 - o0, now = n1 - n0;
  // Ops that match, and boxes that only changed their rectangle (a panel that grows as a row
  // is added; resized damages what it redraws), extend the runs that match at both ends.
  auto alike = [&](size_t i, size_t j) {
    return same(i, s, j) || resized(i, s, j) || (bounds[i] == next[j] && recoloured(i, s, j)) || grown(i, s, j);
  };
  // The ops kept as they were are alike where they stand.
  size_t p = o0 == n0 && o0 < kept ? std::min({kept - o0, old, now}) : 0;
  while (p < old && p < now && alike(o0 + p, n0 + p)) p++;
  size_t q = 0;
  while (q < old - p && q < now - p && alike(o1 - 1 - q, n1 - 1 - q)) q++;
  if (old == now) {
    for (size_t k = p; k < old - q; k++) {
      if (!alike(o0 + k, n0 + k)) {
        hurt(bounds[o0 + k]);
        hurt(next[n0 + k]);
      }
    }
    return;
  }
  // Ops were added or taken out: those between that stayed as they were, in order, keep
  // their pixels (the rows above a row added to a list). Were a clip among those that did
  // not, what stayed could lie under other clips than before: all of it is drawn again.
  pairUp(s, o0 + p, o1 - q, n0 + p, n1 - q, 0, 0);
  auto clipOp = [](const Op& op) { return op.Kind == Kind::PushClip || op.Kind == Kind::PopClip; };
  bool clipped = false;
  for (size_t i : lostOld) clipped = clipped || clipOp(ops[i]);
  for (size_t j : lostNew) clipped = clipped || clipOp(s.Ops[j]);
  if (clipped) {
    for (size_t i = o0 + p; i < o1 - q; i++) hurt(bounds[i]);
    for (size_t j = n0 + p; j < n1 - q; j++) hurt(next[j]);
    return;
  }
  for (size_t i : lostOld) hurt(bounds[i]);
  for (size_t j : lostNew) hurt(next[j]);
}

bool Renderer::planMove(const Scene& s) {
  // Of the areas that can move, the largest: a list's content moves with it the areas nested in
  // it (a wide table's own scroller), which alone would leave the rest of the list to be drawn.
  bool found = false;
  for (const scene::ScrollArea& a : s.Scrolls) {
    const scene::ScrollArea* was = nullptr;
    for (const scene::ScrollArea& o : scrolls)
      if (o.ID == a.ID) was = &o;
    if (was == nullptr) continue;
    const float fx = a.X - was->X, fy = a.Y - was->Y;
    if (!(std::fabs(fx) < 1e6f) || !(std::fabs(fy) < 1e6f)) continue;
    if (a.Start < 1 || a.Start > a.End || static_cast<size_t>(a.End) > s.Ops.size() || was->Start < 1 ||
        was->Start > was->End || static_cast<size_t>(was->End) > ops.size())
      continue;
    // Under an offset that stayed, content whose voting boxes all stayed where they were
    // would vote to stay (most frames scroll nothing): that is known without walking both lists.
    if (fx == 0 && fy == 0 && votersStayed(s, *was, a)) continue;
    const clipCover now = coverAt(s.Ops, static_cast<size_t>(a.Start), s.Width, s.Height);
    const clipCover before = coverAt(ops, static_cast<size_t>(was->Start), w, h);
    if (now.inside.Empty() || !(now.inside == before.inside)) continue;
    // The content draws nothing outside its ops' bounds in either frame: the pixels there are
    // what stays in place draws, and neither move nor change.
    IRect hull;
    for (size_t j = static_cast<size_t>(a.Start); j < static_cast<size_t>(a.End) && j < next.size(); j++)
      hull = hull.Union(next[j]);
    for (size_t i = static_cast<size_t>(was->Start); i < static_cast<size_t>(was->End) && i < bounds.size(); i++)
      hull = hull.Union(bounds[i]);
    const IRect area = now.inside.Intersect(hull);
    if (area.Empty() || (found && area.Dx() * area.Dy() <= mv.area.Dx() * mv.area.Dy())) continue;
    // Only whole pixels move exactly: a fractional change of the offset hints at no move.
    const bool whole = fx == std::round(fx) && fy == std::round(fy);
    int64_t dx = whole ? static_cast<int64_t>(fx) : 0, dy = whole ? static_cast<int64_t>(fy) : 0;
    // A virtualised list may place its rows anew (measured heights replacing estimates, or a
    // growing row changing the estimate of every row above), so the content can move by other
    // than the offset's change, even by whole pixels while the offset changed by a fraction or
    // not at all: the move its boxes agree on wins.
    moveVotes(s, *was, a, dx, dy);
    if (dx == 0 && dy == 0) continue;
    if (std::abs(dx) >= area.Dx() || std::abs(dy) >= area.Dy()) continue;
    mv = move{area, hull, dx, dy, static_cast<size_t>(was->Start), static_cast<size_t>(was->End),
              static_cast<size_t>(a.Start), static_cast<size_t>(a.End), now.corners};
    mv.corners.insert(mv.corners.end(), before.corners.begin(), before.corners.end());
    found = true;
  }
  return found;
}

namespace {
constexpr int kVoters = 12;  // the boxes of a scrolled area's content whose moves are counted
}  // namespace

bool Renderer::votersStayed(const Scene& s, const scene::ScrollArea& was, const scene::ScrollArea& now) const {
  int voters = 0;
  for (size_t j = static_cast<size_t>(now.Start); j < static_cast<size_t>(now.End) && voters < kVoters; j++) {
    const Op& b = s.Ops[j];
    if (b.Kind != Kind::Fill || b.Transform.Set || !(b.Rect.W > 0) || !(b.Rect.H > 0)) continue;
    voters++;
    const size_t i = static_cast<size_t>(was.Start) + (j - static_cast<size_t>(now.Start));
    if (i >= static_cast<size_t>(was.End) || ops[i].Kind != Kind::Fill || !same(i, s, j)) return false;
  }
  return true;
}

void Renderer::moveVotes(const Scene& s, const scene::ScrollArea& was, const scene::ScrollArea& now, int64_t& dx,
                         int64_t& dy) const {
  std::vector<std::pair<std::pair<int64_t, int64_t>, int>> votes;
  int voters = 0, voted = 0;
  for (size_t j = static_cast<size_t>(now.Start); j < static_cast<size_t>(now.End) && voters < kVoters; j++) {
    const Op& b = s.Ops[j];
    if (b.Kind != Kind::Fill || b.Transform.Set || !(b.Rect.W > 0) || !(b.Rect.H > 0)) continue;
    voters++;
    bool counted = false;
    auto vote = [&](float fx, float fy) {
      if (!counted) voted++;
      counted = true;
      const std::pair<int64_t, int64_t> d{static_cast<int64_t>(fx), static_cast<int64_t>(fy)};
      auto it = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.first == d; });
      if (it == votes.end())
        votes.push_back({d, 1});
      else
        it->second++;
    };
    auto whole = [](float fx, float fy) {
      return fx == std::round(fx) && fy == std::round(fy) && std::fabs(fx) < 1e6f && std::fabs(fy) < 1e6f;
    };
    bool found = false;
    for (size_t i = static_cast<size_t>(was.Start); i < static_cast<size_t>(was.End); i++) {
      const Op& o = ops[i];
      if (o.Kind != Kind::Fill || o.Rect.W != b.Rect.W || o.Rect.H != b.Rect.H) continue;
      const float fx = b.Rect.X - o.Rect.X, fy = b.Rect.Y - o.Rect.Y;
      if (!whole(fx, fy) || !same(i, s, j, fx, fy)) continue;
      vote(fx, fy);
      found = true;
    }
    if (found) continue;
    // A box that moved nowhere intact may be the row that grows as the list moves (when it
    // fills the view, nothing else moved intact): as wide as before and otherwise the same, it
    // votes for the move of its top.
    for (size_t i = static_cast<size_t>(was.Start); i < static_cast<size_t>(was.End); i++) {
      const Op& o = ops[i];
      if (o.Kind != Kind::Fill || o.Rect.W != b.Rect.W || o.Rect.H == b.Rect.H) continue;
      const float fx = b.Rect.X - o.Rect.X, fy = b.Rect.Y - o.Rect.Y;
      if (!whole(fx, fy)) continue;
      Op moved = b;
      moved.Rect = o.Rect;
      if (sameOp(o, moved, 0, 0)) vote(fx, fy);
    }
  }
  int best = 0;
  std::pair<int64_t, int64_t> won{dx, dy};
  for (const auto& v : votes) {
    const bool hinted = v.first == std::pair<int64_t, int64_t>{dx, dy};
    if (v.second > best || (v.second == best && hinted)) {
      best = v.second;
      won = v.first;
    }
  }
  // When a quarter or more of the boxes that moved intact moved otherwise, the content moved by a
  // fraction and its snapped boxes and glyph lines by one whole pixel or the next, line by line:
  // the lines the move leaves behind lie all over the area, their damage merges into rectangles
  // that cover most of it, and the move costs more than drawing the area in place.
  if (4 * best < 3 * voted && won != std::pair<int64_t, int64_t>{dx, dy}) return;
  dx = won.first;
  dy = won.second;
}

void Renderer::pairUp(const Scene& s, size_t o0, size_t o1, size_t n0, size_t n1, int64_t dx, int64_t dy) {
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  const bool still = dx == 0 && dy == 0;
  // Ops at rest pair only with the same bounds too: those are cut by the clips around them.
  // Moved ops pair only where their moved pixels are exact; the others are drawn again.
  cornered.clear();
  auto is = [&](size_t i, size_t j) {
    if (!same(i, s, j, fx, fy)) return false;
    if (still) return bounds[i] == next[j];
    bool corners = false;
    if (!movesExactly(ops[i], &corners) || !movesExactly(s.Ops[j], &corners)) return false;
    if (corners) cornered.push_back(j);
    return true;
  };
  // Last frame's ops by key: an op of this frame tries only those that can match it, as the
  // rows a scroll brings in match none.
  keyed.clear();
  for (size_t k = o0; k < o1; k++) keyed.emplace_back(moveKey(ops[k], glyphs, fx, fy), k);
  std::sort(keyed.begin(), keyed.end());
  // The first op of last frame from `from` on that op j is, moved; o1 when none.
  auto match = [&](size_t from, size_t j) {
    const uint64_t key = moveKey(s.Ops[j], s.Glyphs, 0, 0);
    for (auto it = std::lower_bound(keyed.begin(), keyed.end(), std::make_pair(key, from));
         it != keyed.end() && it->first == key; ++it)
      if (is(it->second, j)) return it->second;
    return o1;
  };
  lostOld.clear();
  lostNew.clear();
  size_t i = o0, j = n0;
  while (j < n1) {
    const size_t p = match(i, j);
    if (p == o1) {
      lostNew.push_back(j++);
      continue;
    }
    for (; i < p; i++) lostOld.push_back(i);
    while (i < o1 && j < n1 && is(i, j)) i++, j++;
  }
  for (; i < o1; i++) lostOld.push_back(i);
}

void Renderer::compareMoved(const Scene& s) {
  pairUp(s, mv.from, mv.to, mv.newFrom, mv.newTo, mv.dx, mv.dy);
  // A box or clip that moved and only changed its rectangle (the row that grows while the
  // list moves), or a glyph run that moved and only changed some glyphs' colours (the words
  // fading in at the end of a streaming reply) or gained glyphs at its end, damages what it
  // draws differently, not all of itself. Both lists are in op order, so its old self is looked for a few entries past
  // the last pair.
  constexpr size_t kReach = 16;
  size_t from = 0;
  for (size_t& j : lostNew) {
    for (size_t k = from; k < lostOld.size() && k < from + kReach; k++) {
      if (lostOld[k] == SIZE_MAX) continue;
      const size_t i = lostOld[k];
      if (!(resized(i, s, j, mv.dx, mv.dy) || recoloured(i, s, j, mv.dx, mv.dy) || grown(i, s, j, mv.dx, mv.dy)))
        continue;
      lostOld[k] = j = SIZE_MAX;
      from = k + 1;
      break;
    }
  }
  for (size_t j : lostNew)
    if (j != SIZE_MAX) hurt(next[j]);  // new, or changed beyond the move
  // Moved ops whose corners round differently where they moved: their corners' squares.
  std::vector<IRect> squares;
  for (size_t j : cornered) {
    const Op& op = s.Ops[j];
    squares.clear();
    addCorners(squares, op.Rect, op.Radii, op.Continuous);
    for (const IRect& k : squares) hurt(k.Intersect(next[j]).Intersect(mv.area));
  }
  // An op of last frame that has no moved match: its pixels went along with the move.
  for (size_t i : lostOld)
    if (i != SIZE_MAX) hurt(shifted(bounds[i].Intersect(mv.area), mv.dx, mv.dy).Intersect(mv.area));
}

void Renderer::moveDamage(const Scene& s, size_t oldEnd, size_t newEnd) {
  const IRect& a = mv.area;
  // The strip the move uncovers.
  if (mv.dy > 0) hurt(IRect::Of(a.Min.X, a.Min.Y, a.Max.X, a.Min.Y + mv.dy));
  if (mv.dy < 0) hurt(IRect::Of(a.Min.X, a.Max.Y + mv.dy, a.Max.X, a.Max.Y));
  if (mv.dx > 0) hurt(IRect::Of(a.Min.X, a.Min.Y, a.Min.X + mv.dx, a.Max.Y));
  if (mv.dx < 0) hurt(IRect::Of(a.Max.X + mv.dx, a.Min.Y, a.Max.X, a.Max.Y));
  // The content's pixels outside the moved area (partly covered edges and corners) do not
  // move: they are drawn again.
  const IRect reach =
      reachAt(s.Ops, mv.newFrom, s.Width, s.Height).Union(reachAt(ops, mv.from, w, h)).Intersect(mv.hull);
  if (!reach.Empty()) addAround(damage, reach, a, rectCost);
  // Whatever else draws over the area (beneath the content or above it) stays in place while
  // its pixels moved, unless it looks the same everywhere there: one colour over all of it, or
  // a ring around it. Partly covered corners (of the clips and of such ops) are drawn again,
  // where they are and where their pixels went.
  auto over = [&](const Op& op, const clipCover& c, const IRect& b, int64_t dx, int64_t dy) {
    if (!draws(op) || !b.Overlaps(a)) return;
    const size_t mark = mv.corners.size();
    if (ring(op)) {
      const IRect hole = shifted(ringHole(op, mv.corners), dx, dy);
      for (size_t k = mark; k < mv.corners.size(); k++) mv.corners[k] = shifted(mv.corners[k], dx, dy);
      addAround(damage, b.Intersect(a), hole, rectCost);
      return;
    }
    const bool one = op.Kind == Kind::Fill && !op.Transform.Set && op.Paint == scene::Paint::Solid && !op.Image &&
                     op.Border == std::array<float, 4>{} && a.In(c.inside) && a.In(interior(op.Rect));
    if (!one) {
      hurt(b.Intersect(a));
      return;
    }
    addCorners(mv.corners, op.Rect, op.Radii, op.Continuous);
    mv.corners.insert(mv.corners.end(), c.corners.begin(), c.corners.end());
  };
  walkCover(s.Ops, s.Width, s.Height, [&](size_t j, const clipCover& c) {
    if (j >= newEnd) return false;
    if (j < mv.newFrom || j >= mv.newTo) over(s.Ops[j], c, next[j], 0, 0);
    return true;
  });
  // Last frame's pixels outside the area did not move.
  walkCover(ops, w, h, [&](size_t i, const clipCover& c) {
    if (i >= oldEnd) return false;
    if (i < mv.from || i >= mv.to) over(ops[i], c, shifted(bounds[i].Intersect(a), mv.dx, mv.dy), mv.dx, mv.dy);
    return true;
  });
  for (const IRect& k : mv.corners) {
    hurt(k.Intersect(a));
    hurt(shifted(k.Intersect(a), mv.dx, mv.dy).Intersect(a));
  }
}

void Renderer::shiftPixels() {
  const IRect& a = mv.area;
  const int64_t x0 = a.Min.X + std::max<int64_t>(mv.dx, 0), x1 = a.Max.X + std::min<int64_t>(mv.dx, 0);
  if (x0 >= x1) return;
  const size_t bytes = static_cast<size_t>(4 * (x1 - x0));
  auto row = [&](int64_t y) {
    std::memmove(Image.Row(y) + 4 * x0, Image.Row(y - mv.dy) + 4 * (x0 - mv.dx), bytes);
  };
  if (mv.dy > 0) {
    for (int64_t y = a.Max.Y - 1; y >= a.Min.Y + mv.dy; y--) row(y);
  } else {
    for (int64_t y = a.Min.Y; y < a.Max.Y + mv.dy; y++) row(y);
  }
}

void Renderer::addBackdrops(const Scene& s, size_t stays) {
  if (s.Effects.empty() || damage.empty()) return;
  // An effect that reads a backdrop is right only when the rectangle that draws it also draws
  // everything the backdrop reads: then the backdrop sees every op below the effect drawn anew
  // and nothing drawn over it. So a change beneath an effect damages all it reads, and a
  // rectangle that reaches the effect without holding all of that gives up the part it
  // shares with it, which the holder draws anyway; a rectangle that holds what another
  // backdrop reads joins that area instead, so that no rectangle is left holding a part of
  // one. Other overlaps do no harm: each rectangle is cleared and drawn whole.
  struct reader {
    IRect at;    // the effect's own pixels
    IRect area;  // them and all its backdrop reads
  };
  std::vector<reader> readers;
  for (size_t i = 0; i < s.Ops.size(); i++) {
    const Op& op = s.Ops[i];
    if (op.Kind != Kind::Effect || op.Start < 0 || static_cast<size_t>(op.Start) >= s.Effects.size()) continue;
    if (next[i].Empty() || i == stays) continue;
    const scene::EffectOp& eo = s.Effects[static_cast<size_t>(op.Start)];
    if (!eo.Effect || !eo.Effect->Backdrop) continue;
    const scene::Backdrop plan = scene::BackdropOf(s.Width, s.Height, op.Transform.Bounds(op.Rect), eo.Blur);
    readers.push_back({next[i], plan.Area.Union(next[i])});
  }
  if (readers.empty()) return;
  auto holder = [&](const IRect& d) {
    for (const reader& r : readers)
      if (r.area.In(d)) return true;
    return false;
  };
  // Past this many rounds the effects' areas chain into each other: one rectangle holds all.
  constexpr int kRounds = 64;
  int round = 0;
  for (bool changed = true; changed; round++) {
    changed = false;
    if (round == kRounds) {
      IRect all;
      for (const IRect& d : damage) all = all.Union(d);
      damage.assign(1, all);
      return;
    }
    for (const reader& r : readers) {
      bool touched = false, held = false;
      for (const IRect& d : damage) {
        touched = touched || d.Overlaps(r.area);
        held = held || r.area.In(d);
      }
      if (!touched) continue;
      if (!held) {
        hurt(r.area);
        changed = true;
      }
      for (size_t k = 0; k < damage.size();) {
        const IRect d = damage[k];
        if (!d.Overlaps(r.at) || r.area.In(d)) {
          k++;
          continue;
        }
        changed = true;
        if (holder(d)) {
          damage[k] = d.Union(r.area);
          k++;
          continue;
        }
        damage.erase(damage.begin() + static_cast<std::ptrdiff_t>(k));
        const IRect h = r.area.Intersect(d);
        for (const IRect& piece : {IRect::Of(d.Min.X, d.Min.Y, d.Max.X, h.Min.Y),
                                   IRect::Of(d.Min.X, h.Max.Y, d.Max.X, d.Max.Y),
                                   IRect::Of(d.Min.X, h.Min.Y, h.Min.X, h.Max.Y),
                                   IRect::Of(h.Max.X, h.Min.Y, d.Max.X, h.Max.Y)})
          if (!piece.Empty()) damage.push_back(piece);
      }
    }
  }
  // A rectangle that grew over another draws it (of two alike, the first stays).
  for (size_t k = 0; k < damage.size();) {
    bool inside = false;
    for (size_t j = 0; j < damage.size() && !inside; j++)
      inside = j != k && damage[k].In(damage[j]) && !(damage[j] == damage[k] && j > k);
    if (inside) {
      damage.erase(damage.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      k++;
    }
  }
}

void Renderer::remember(const Scene& s) {
  valid = true;
  w = s.Width;
  h = s.Height;
  clear = s.Clear;
  text = s.Text;
  std::swap(bounds, next);
  std::swap(runs, nowRuns);
  mask.set(s.MaskAtlas);
  color.set(s.ColorAtlas);
}

void Renderer::keep(const Scene& s) {
  // What last frame had as this frame has it stays; only the rest is copied, and the boxes
  // that changed off the screen only.
  for (size_t i : unseenOps) ops[i] = s.Ops[i];
  ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(kept), ops.end());
  ops.insert(ops.end(), s.Ops.begin() + static_cast<std::ptrdiff_t>(kept), s.Ops.end());
  glyphs.erase(glyphs.begin() + static_cast<std::ptrdiff_t>(keptGlyphs), glyphs.end());
  glyphs.insert(glyphs.end(), s.Glyphs.begin() + static_cast<std::ptrdiff_t>(keptGlyphs), s.Glyphs.end());
  effects.assign(s.Effects.begin(), s.Effects.end());
  scrolls.assign(s.Scrolls.begin(), s.Scrolls.end());
  versions.resize(s.Ops.size());
  for (size_t i = kept; i < s.Ops.size(); i++) versions[i] = s.Ops[i].Image ? s.Ops[i].Image->Version() : 0;
}

}  // namespace kivo::raster
