// Occlusion culling: before any instance is emitted, ops whose every pixel a later opaque,
// solid, untransformed fill paints over are marked so that they are not drawn. The test is
// conservative: one later occluder rectangle must contain all the pixels an op could touch,
// and no effect that reads its backdrop may lie between them.
#include <algorithm>
#include <cmath>

#include "kivo/internal/gpu/builder.h"
#include "kivo/internal/gpu/internal.h"
#include "kivo/internal/scene/geom.h"

namespace kivo::gpu {

using scene::Kind;
using scene::Op;
using scene::Rect;
using scene::Scene;

namespace {

constexpr int kMaxOccluders = 8;

// A fill that may turn out to hide what lies below it.
bool mayOcclude(const Op& op) {
  return op.Kind == Kind::Fill && op.Paint == scene::Paint::Solid && op.Color.A == 255 && !op.Transform.Set &&
         (op.Opacity == 0 || op.Opacity == 1);
}

Scissor visibleRect(const Scissor& s, const Rect& r, float m) { return visibleOf(s, r.X, r.Y, r.W, r.H, m); }

bool contains(const Scissor& o, const Scissor& v) {
  return o.Left <= v.Left && o.Top <= v.Top && o.Right >= v.Right && o.Bottom >= v.Bottom;
}

}  // namespace

// === culling =================================================================================

Scissor visibleOf(const Scissor& s, float x, float y, float w, float h, float m) {
  if (s.Empty()) return Scissor{};
  // Compared in 64 bits: a far-off rectangle must not wrap into the scissor.
  const int64_t l = std::max<int64_t>(scene::SatInt(std::floor(x - m)), s.Left);
  const int64_t t = std::max<int64_t>(scene::SatInt(std::floor(y - m)), s.Top);
  const int64_t r = std::min<int64_t>(scene::SatInt(std::ceil(x + w + m)), s.Right);
  const int64_t b = std::min<int64_t>(scene::SatInt(std::ceil(y + h + m)), s.Bottom);
  if (l >= r || t >= b) return Scissor{};
  return Scissor{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
}

Scissor glyphsVisible(const Scene& sc, const Op& op, const Scissor& s) {
  if (s.Empty() || op.Start < 0 || static_cast<size_t>(std::max(op.End, 0)) > sc.Glyphs.size() || op.End <= op.Start)
    return Scissor{};
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0, margin = 1;
  for (int32_t k = op.Start; k < op.End; k++) {
    const scene::Glyph& g = sc.Glyphs[static_cast<size_t>(k)];
    const scene::Affine m = op.Transform.Mul(g.Transform);
    if (m.Set) margin = 3;
    // The quad the builder draws for the glyph.
    const Rect quad{roundHalfAway(g.X), roundHalfAway(g.Y), static_cast<float>(g.UW), static_cast<float>(g.VH)};
    const Rect box = m.Set ? m.Bounds(quad) : quad;
    if (k == op.Start) {
      x0 = box.X, y0 = box.Y, x1 = box.X + box.W, y1 = box.Y + box.H;
    } else {
      x0 = std::min(x0, box.X), y0 = std::min(y0, box.Y);
      x1 = std::max(x1, box.X + box.W), y1 = std::max(y1, box.Y + box.H);
    }
  }
  return visibleOf(s, x0, y0, x1 - x0, y1 - y0, margin);
}

Scissor Builder::occluderOf(const Scene& s, const Op& op, const clip& e) const {
  if (op.Transform.Set || op.Paint != scene::Paint::Solid || op.Color.A != 255 ||
      !(op.Opacity == 0 || op.Opacity == 1) || e.masked || anyNonZero(e.radii) || e.scissor.Empty())
    return Scissor{};
  if (Wide && op.Wide != 0 && op.Wide <= s.Wide.size()) {
    const scene::WideColors& w = s.Wide[op.Wide - 1];
    if ((w.Set & scene::WideColor) && w.Color[3] != 1) return Scissor{};
  }
  const Rect& r = op.Rect;
  const scene::Radii radii = scene::Corners(op);
  const Scissor core32 = insetPixels(r, cornerAllowance(radii, op.Continuous));
  int64_t left = core32.Left, top = core32.Top, right = core32.Right, bottom = core32.Bottom;
  if (scene::HasBorder(op)) {
    const float widest = std::max({op.Border[0], op.Border[1], op.Border[2], op.Border[3]});
    const int64_t k = scene::SatInt(std::ceil(widest));
    left += k, top += k, right -= k, bottom -= k;
  }
  const Scissor& sc = e.scissor;
  if (!anyNonZero(radii)) {
    // A square side that runs to the clip's edge covers the pixels up to that edge.
    if (r.X <= static_cast<float>(sc.Left) && op.Border[3] == 0) left = sc.Left;
    if (r.Y <= static_cast<float>(sc.Top) && op.Border[0] == 0) top = sc.Top;
    if (r.X + r.W >= static_cast<float>(sc.Right) && op.Border[1] == 0) right = sc.Right;
    if (r.Y + r.H >= static_cast<float>(sc.Bottom) && op.Border[2] == 0) bottom = sc.Bottom;
  }
  // The clip's own box may cut a pixel of its scissor partly: only whole pixels count.
  const Rect& cr = e.rect;
  const int64_t cl = scene::SatInt(std::ceil(cr.X)), ct = scene::SatInt(std::ceil(cr.Y));
  const int64_t crr = scene::SatInt(std::floor(cr.X + cr.W)), cb = scene::SatInt(std::floor(cr.Y + cr.H));
  left = std::max({left, int64_t{sc.Left}, cl});
  top = std::max({top, int64_t{sc.Top}, ct});
  right = std::min({right, int64_t{sc.Right}, crr});
  bottom = std::min({bottom, int64_t{sc.Bottom}, cb});
  if (left >= right || top >= bottom) return Scissor{};
  return Scissor{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                 static_cast<int32_t>(bottom)};
}

void Builder::planCull(const Scene& s) {
  const size_t n = s.Ops.size();
  culled_.assign(n, false);
  Culled = 0;
  if (NoCull || n < 2) return;
  if (std::none_of(s.Ops.begin(), s.Ops.end(), mayOcclude)) return;

  plan_.assign(n, cullInfo{});
  resetStack(planStack_, s);
  bool anyOccluder = false;
  // Forward: what each op may touch and what it surely covers, under the same clip stack
  // the op walk will keep.
  for (size_t i = 0; i < n; i++) {
    const Op& op = s.Ops[i];
    const clip& t = planStack_.back();
    const float m = op.Transform.Set ? 3 : 1;
    cullInfo& p = plan_[i];
    switch (op.Kind) {
      case Kind::Fill:
        if (op.Rect.Empty()) break;
        p.vis = visibleRect(t.scissor, op.Transform.Bounds(op.Rect), m);
        p.occ = occluderOf(s, op, t);
        anyOccluder = anyOccluder || !p.occ.Empty();
        break;
      case Kind::Shadow: {
        if (op.Rect.Empty() && !(op.Inset && !op.Cast.Empty())) break;
        const Rect& painted = op.Inset ? op.Cast : op.Rect;
        const float e = 2 * std::max(op.Blur, 0.0f) + 1;
        const Rect grown{painted.X - e, painted.Y - e, painted.W + 2 * e, painted.H + 2 * e};
        p.vis = visibleRect(t.scissor, op.Transform.Bounds(grown), m);
        break;
      }
      case Kind::Glyphs:
        p.vis = t.scissor;  // narrowed to the glyphs' quads only when an occluder is at hand
        break;
      case Kind::Image:
      case Kind::Hole:
        if (op.Rect.Empty()) break;
        p.vis = visibleRect(t.scissor, op.Transform.Bounds(op.Rect), m);
        break;
      case Kind::PushClip: {
        const clip c = pushed(t, op, encloses_[i]);
        planStack_.push_back(c);
        break;
      }
      case Kind::PopClip:
        if (planStack_.size() >= 2) planStack_.pop_back();
        break;
      case Kind::Effect:
        p.barrier = op.Start >= 0 && static_cast<size_t>(op.Start) < s.Effects.size() &&
                    s.Effects[static_cast<size_t>(op.Start)].Effect &&
                    s.Effects[static_cast<size_t>(op.Start)].Effect->Backdrop;
        break;
      default:
        break;
    }
  }
  planStack_.clear();
  if (!anyOccluder) return;

  // Backward: keep the largest few occluders seen so far (they are drawn later) and cull
  // what one of them contains.
  Scissor occ[kMaxOccluders];
  int64_t area[kMaxOccluders];
  int count = 0;
  for (size_t i = n; i-- > 0;) {
    const cullInfo& p = plan_[i];
    if (p.barrier) {
      count = 0;  // what lies below shows through the effect
      continue;
    }
    if (count > 0) {
      Scissor v = p.vis;
      if (s.Ops[i].Kind == Kind::Glyphs) v = glyphsVisible(s, s.Ops[i], v);
      if (!v.Empty()) {
        for (int k = 0; k < count; k++) {
          if (contains(occ[k], v)) {
            culled_[i] = true;
            Culled++;
            break;
          }
        }
      }
    }
    if (p.occ.Empty()) continue;
    const int64_t a = p.occ.Area();
    if (count < kMaxOccluders) {
      occ[count] = p.occ, area[count] = a, count++;
      continue;
    }
    int smallest = 0;
    for (int k = 1; k < kMaxOccluders; k++)
      if (area[k] < area[smallest]) smallest = k;
    if (area[smallest] < a) occ[smallest] = p.occ, area[smallest] = a;
  }
}

}  // namespace kivo::gpu
