/*
 * Turns a scene's op list into GPU instances and the batches that draw them. Build first marks the
 * clips that hold transformed content and plans culling, then walks the ops in order with a clip
 * stack. Most drawing ops fill an Instance and hand it to add, which prepares it against the top
 * clip and joins it to the last batch or opens a new one; effects and holes do their own batching.
 * Large boxes and shadows may be drawn in pieces under a temporary scissor. The output lists are
 * cleared at the start of each Build.
 */
#include "kivo/internal/gpu/builder.h"

#include <algorithm>
#include <cmath>

#include "kivo/internal/gpu/internal.h"
#include "kivo/internal/scene/atlas.h"

namespace kivo::gpu {

using scene::Affine;
using scene::Kind;
using scene::Op;
using scene::Rect;
using scene::Scene;

namespace {

Vec4 rectOf(const Rect& r) { return {r.X, r.Y, r.W, r.H}; }

// Alpha 255 gives exactly 1, which addFill tests for with ==.
Vec4 unit(scene::Color c) {
  return {static_cast<float>(c.R) / 255, static_cast<float>(c.G) / 255, static_cast<float>(c.B) / 255,
          static_cast<float>(c.A) / 255};
}

// A negative radius marks a continuous corner, so the flag travels in the sign and classOf reads
// it back with anyBelow0. A zero radius carries no flag.
Vec4 negatedIf(scene::Radii r, bool continuous) {
  if (continuous)
    for (float& v : r) v = -v;
  return r;
}

bool anyAbove0(const Vec4& v) { return v[0] > 0 || v[1] > 0 || v[2] > 0 || v[3] > 0; }
bool anyBelow0(const Vec4& v) { return v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0; }

// The whole-pixel box an op's antialiased edge can reach, cut to the clip's scissor.
Scissor reach(const Rect& r, const Scissor& sc) {
  // Adds a pixel on each side and rounds outwards: X 10.2 with W 5 covers 9 to 17.
  return intersect(Scissor{toI32(std::floor(r.X - 1)), toI32(std::floor(r.Y - 1)), toI32(std::ceil(r.X + r.W + 1)),
                           toI32(std::ceil(r.Y + r.H + 1))},
                   sc);
}

}  // namespace

// === frame ===================================================================================

const Scene& Builder::Build(const Scene& s, const TextureLookup& textures) {
  markEnclosing(s);
  imageTexture_ = &textures;
  maskUsed_ = 0;
  frame_++;
  clipShapes_.clear();
  Instances.clear();
  Batches.clear();
  Backdrops.clear();
  OpaqueCores = 0;
  resetStack(stack_, s);
  planCull(s);

  for (size_t i = 0; i < s.Ops.size(); i++) {
    if (culled_[i]) continue;
    const Op& op = s.Ops[i];
    switch (op.Kind) {
      case Kind::Fill: {
        if (op.Rect.Empty()) break;
        Instance in;
        in.Rect = rectOf(op.Rect);
        in.Radii = scene::Corners(op);
        in.Color = colorOf(s, op.Color, op.Wide, scene::WideColor);
        in.Color2 = colorOf(s, op.Color2, op.Wide, scene::WideColor2);
        in.Border = colorOf(s, op.BorderColor, op.Wide, scene::WideBorder);
        // For a fill, UV carries the border widths. A fully transparent border colour leaves them
        // unset, and then no inner radii are computed.
        if (op.BorderColor.A != 0) in.UV = op.Border;
        if (anyAbove0(in.UV)) in.Inner = scene::InnerRadii(op.Rect, in.Radii, op.Border).Radii;
        if (op.Paint != scene::Paint::Solid) in.Grad = op.Gradient;
        in.Params = {KindFill, op.Dashed ? 1.0f : 0.0f, static_cast<float>(op.Paint), opacityOf(op.Opacity)};
        addFill(s, op, in);
        break;
      }
      case Kind::Shadow: {
        Instance in;
        // A blur of 8 gives a sigma of 4; a sigma under half a pixel becomes 0.
        const float sigma = op.Blur / 2 < 0.5f ? 0 : op.Blur / 2;
        in.Color = colorOf(s, op.Color, op.Wide, scene::WideColor);
        in.Params = {KindShadow, op.Inset ? 1.0f : 0.0f, sigma, opacityOf(op.Opacity)};
        // An inset shadow swaps the roles: the instance covers Cast, and Rect goes into UV and
        // Inner. Rect may be empty here, so it is checked for that only after this branch.
        if (op.Inset) {
          if (op.Cast.Empty()) break;
          in.Rect = rectOf(op.Cast);
          in.Radii = negatedIf(scene::FitRadii(op.Cast, op.CastRadii), op.Continuous);
          if (!op.Rect.Empty()) {
            in.UV = rectOf(op.Rect);
            in.Inner = scene::Corners(op);
          }
          add(0, op.Transform, in);
          break;
        }
        if (op.Rect.Empty()) break;
        in.Rect = rectOf(op.Rect);
        in.Radii = scene::Corners(op);
        if (!op.Cast.Empty()) {
          in.UV = rectOf(op.Cast);
          in.Inner = negatedIf(scene::FitRadii(op.Cast, op.CastRadii), op.Continuous);
        }
        addShadow(op, sigma, in);
        break;
      }
      case Kind::Glyphs:
        addGlyphs(s, op);
        break;
      case Kind::Image: {
        if (!op.Image || op.Rect.Empty() || op.Image->W <= 0 || op.Image->H <= 0) break;
        // An empty lookup or a texture of 0 skips the image, since add takes 0 to mean that no
        // texture is needed.
        const uint64_t tex = *imageTexture_ ? (*imageTexture_)(op.Image) : 0;
        if (tex == 0) break;
        const float w = static_cast<float>(op.Image->W), h = static_cast<float>(op.Image->H);
        Instance in;
        in.Rect = rectOf(op.Rect);
        in.Radii = scene::Corners(op);
        // Corner positions as fractions of the image, not a size: 64 pixels from x 32 in an image
        // 128 wide run from 0.25 to 0.75.
        in.UV = {op.Src.X / w, op.Src.Y / h, (op.Src.X + op.Src.W) / w, (op.Src.Y + op.Src.H) / h};
        // An all-zero colour means no tint, so white is used.
        in.Color = op.Color == scene::Color{} ? Vec4{1, 1, 1, 1} : unit(op.Color);
        in.Params = {KindImage, op.Grayscale ? 1.0f : 0.0f, op.Pixelated ? 1.0f : 0.0f, opacityOf(op.Opacity)};
        add(tex, op.Transform, in);
        break;
      }
      case Kind::PushClip: {
        clip e = pushed(stack_.back(), op, encloses_[i]);
        if (e.masked) e.maskSlot = maskUsed_++;
        clipShapes_.push_back(e.shape);
        stack_.push_back(e);
        break;
      }
      case Kind::PopClip:
        // The root entry stays on the stack, so surplus pops are ignored and back() remains valid.
        if (stack_.size() >= 2) {
          stack_.pop_back();
          clipShapes_.pop_back();
        }
        break;
      case Kind::Effect:
        if (op.Rect.Empty() || op.Start < 0 || static_cast<size_t>(op.Start) >= s.Effects.size() ||
            !s.Effects[static_cast<size_t>(op.Start)].Effect)
          break;
        addEffect(s, op);
        break;
      case Kind::Hole:
        if (op.Rect.Empty()) break;
        addHole(op);
        break;
      default:
        break;  // kinds the display list does not define draw nothing
    }
  }

  dropIdleMasks(33554432);
  imageTexture_ = nullptr;
  return s;
}

void Builder::Release() { *this = Builder(); }

Vec4 Builder::colorOf(const Scene& s, scene::Color c, uint16_t wide, uint8_t bit) const {
  // Index 0 means no wide entry, so 3 reads s.Wide[2]. An index past the end, or a colour whose
  // bit is not in Set, falls back to the 8-bit colour.
  if (Wide && wide != 0 && wide <= s.Wide.size()) {
    const scene::WideColors& w = s.Wide[wide - 1];
    if (w.Set & bit) return bit == scene::WideColor ? w.Color : bit == scene::WideColor2 ? w.Color2 : w.Border;
  }
  return unit(c);
}

// === clip stack ==============================================================================

void Builder::resetStack(std::vector<clip>& stack, const Scene& s) const {
  clip root;
  // The root's rectangle is vast so that its own edges do not cut; the scene's size is enforced by
  // bounds and scissor.
  root.rect = Rect{-1000000, -1000000, 2000000, 2000000};
  root.bounds = Rect{0, 0, static_cast<float>(s.Width), static_cast<float>(s.Height)};
  const auto side = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
  };
  root.scissor = Scissor{0, 0, side(s.Width), side(s.Height)};
  stack.clear();
  stack.push_back(root);
}

void Builder::markEnclosing(const Scene& s) {
  encloses_.assign(s.Ops.size(), false);
  pushes_.clear();
  for (size_t i = 0; i < s.Ops.size(); i++) {
    const Op& op = s.Ops[i];
    // A pop leaves the list before its op is tested and a push enters after, so a transformed push
    // marks the clips around it but not itself. pushed covers that case through moved.
    if (op.Kind == Kind::PopClip && !pushes_.empty()) pushes_.pop_back();
    bool moved = op.Transform.Set;
    if (!moved && op.Kind == Kind::Glyphs && op.Start >= 0 && op.Start <= op.End &&
        static_cast<size_t>(op.End) <= s.Glyphs.size()) {
      for (int32_t g = op.Start; g < op.End && !moved; g++) moved = s.Glyphs[static_cast<size_t>(g)].Transform.Set;
    }
    if (moved) {
      // Enclosing pushes are marked innermost first; an already marked one has its outer
      // ones marked too.
      for (size_t k = pushes_.size(); k-- > 0;) {
        const size_t p = static_cast<size_t>(pushes_[k]);
        if (encloses_[p]) break;
        encloses_[p] = true;
      }
    }
    if (op.Kind == Kind::PushClip) pushes_.push_back(static_cast<int64_t>(i));
  }
}

// Narrows the parent's bounds by the upright box around the transformed clip. The scissor is
// rounded outwards to keep partly covered edge pixels: 3.4 to 13.4 gives 3 to 14.
clip Builder::pushed(const clip& e, const Op& op, bool encloses) const {
  clip c;
  const Rect b = op.Transform.Bounds(op.Rect);
  const float l = std::max(b.X, e.bounds.X), t = std::max(b.Y, e.bounds.Y);
  const float r = std::min(b.X + b.W, e.bounds.X + e.bounds.W), btm = std::min(b.Y + b.H, e.bounds.Y + e.bounds.H);
  c.bounds = Rect{l, t, r - l, btm - t};
  // Negated so that NaN bounds also end up empty; the scissor then keeps its default value.
  if (!(c.bounds.W > 0) || !(c.bounds.H > 0)) {
    c.bounds.W = 0;
    c.bounds.H = 0;
  } else {
    c.scissor = Scissor{toI32(std::floor(l)), toI32(std::floor(t)), toI32(std::ceil(l + c.bounds.W)),
                        toI32(std::ceil(t + c.bounds.H))};
  }
  c.rect = op.Rect;
  c.radii = scene::Corners(op);
  c.shape = scene::ClipShape{op.Rect, op.Radii, op.Transform, op.Continuous};
  // Inherited, so a plain clip inside a transformed one is masked as well.
  c.moved = e.moved || op.Transform.Set;
  // A clip that is not transformed and holds no transformed content is evaluated exactly
  // by the shader, however rounded; otherwise the stack is rasterised into a mask.
  c.masked = c.moved || (encloses && (e.masked || anyNonZero(c.radii)));
  return c;
}

// === ops =====================================================================================

void Builder::addGlyphs(const Scene& s, const Op& op) {
  // A run outside the glyph list draws nothing rather than reading past it.
  if (op.Start < 0 || op.Start > op.End || static_cast<size_t>(op.End) > s.Glyphs.size()) return;
  const bool gradient = op.Paint == scene::Paint::Linear || op.Paint == scene::Paint::Oklab;
  for (int32_t k = op.Start; k < op.End; k++) {
    const scene::Glyph& g = s.Glyphs[static_cast<size_t>(k)];
    const scene::Atlas* atlas;
    float kind, contrast;
    if (g.Colored) {
      atlas = s.ColorAtlas.get(), kind = KindColor, contrast = s.Text.Contrast;
    } else if (g.Subpixel) {
      atlas = s.ColorAtlas.get(), kind = KindSubpixel, contrast = s.Text.SubpixelContrast;
    } else {
      atlas = s.MaskAtlas.get(), kind = KindGlyph, contrast = s.Text.Contrast;
    }
    if (!atlas) continue;
    const float aw = static_cast<float>(atlas->W), ah = static_cast<float>(atlas->H);
    Instance in;
    // Whole-pixel positions, with the size taken from the atlas cell, map one texel to one pixel
    // when no transform applies.
    in.Rect = {roundHalfAway(g.X), roundHalfAway(g.Y), static_cast<float>(g.UW), static_cast<float>(g.VH)};
    in.UV = {g.U / aw, g.V / ah, (g.U + g.UW) / aw, (g.V + g.VH) / ah};
    // Glyphs have no corners, so Radii and Inner carry gamma and contrast values. classOf
    // therefore must not read their signs as continuous corners.
    in.Radii = s.Text.GammaRatios;
    in.Inner = {contrast, g.Thin ? 0.5f : 0.0f, 0, 0};
    if (gradient && kind != KindColor) {
      in.Color = colorOf(s, op.Color, op.Wide, scene::WideColor);
      in.Color2 = colorOf(s, op.Color2, op.Wide, scene::WideColor2);
      in.Grad = op.Gradient;
      in.Params = {kind, 0, static_cast<float>(op.Paint), opacityOf(op.Opacity)};
    } else {
      in.Color = colorOf(s, g.Color, g.Wide, scene::WideColor);
      in.Params = {kind, 0, 0, 1};
    }
    add(0, op.Transform.Mul(g.Transform), in);
  }
}

void Builder::addFill(const Scene& s, const Op& op, Instance& in) {
  const clip& e = stack_.back();
  if (Opaque && in.Color[3] == 1 && !op.Rect.Empty() && !e.scissor.Empty()) {
    const Scissor q = occluderOf(s, op, e);
    if (!q.Empty()) {
      const Scissor b = reach(op.Rect, e.scissor);
      // The core must have at least 16384 pixels (128 by 128) and fill half of the reach or more:
      // a core of just that size passes with a reach of up to 32768.
      if (q.Area() >= 16384 && b.Area() <= 2 * q.Area()) {
        addOpaque(op.Transform, q, in);
        return;
      }
    }
  }
  // A transparent box with a border shows nothing inside: draw only around its middle.
  if (!NoRingSplit && !op.Transform.Set && op.Paint == scene::Paint::Solid && in.Color[3] == 0 && anyAbove0(in.UV) &&
      !op.Rect.Empty() && !e.scissor.Empty()) {
    const Scissor b = reach(op.Rect, e.scissor);
    const Scissor k = ringCore(op.Continuous, op.Rect, in.Radii, in.UV);
    if (worthSplitting(k, b)) {
      addAround(op.Transform, k, in);
      return;
    }
  }
  add(0, op.Transform, in);
}

void Builder::addShadow(const Op& op, float sigma, Instance& in) {
  const clip& e = stack_.back();
  if (!NoShadowSplit && !op.Cast.Empty() && !op.Transform.Set && !e.scissor.Empty()) {
    // The casting box hides the shadow under it; its inside need not be shaded.
    const scene::Radii cr = negatedIf(scene::FitRadii(op.Cast, op.CastRadii), op.Continuous);
    const Scissor h = insetPixels(op.Cast, cornerAllowance(cr, op.Continuous));
    // The blur is taken to reach three sigmas out: 12 pixels on each side for a sigma of 4.
    const float m = 3 * sigma;
    const Rect& r = op.Rect;
    const Scissor b = intersect(Scissor{toI32(std::floor(r.X - m)), toI32(std::floor(r.Y - m)),
                                        toI32(std::ceil(r.X + r.W + m)), toI32(std::ceil(r.Y + r.H + m))},
                                e.scissor);
    if (worthSplitting(h, b)) {
      addAround(op.Transform, h, in);
      return;
    }
  }
  add(0, op.Transform, in);
}

void Builder::addAround(const Affine& m, const Scissor& h, Instance& in) {
  const Scissor sc = stack_.back().scissor;
  const int32_t top = std::max(h.Top, sc.Top), bottom = std::min(h.Bottom, sc.Bottom);
  // The bands do not overlap, so no pixel is blended twice. With a scissor of 0 to 100 both ways
  // and a hole of 20 to 80, they are the full-width rows 0 to 20 and 80 to 100, then the columns 0
  // to 20 and 80 to 100 between them.
  const Scissor bands[4] = {
      {sc.Left, sc.Top, sc.Right, top},
      {sc.Left, bottom, sc.Right, sc.Bottom},
      {sc.Left, top, std::max(h.Left, sc.Left), bottom},
      {std::min(sc.Right, h.Right), top, sc.Right, bottom},
  };
  for (const Scissor& band : bands) {
    if (band.Empty()) continue;
    scissorBatches(band, true);
    // add may change the instance it is given, so each band starts from a fresh copy.
    Instance copy = in;
    add(0, m, copy);
  }
  scissorBatches(Scissor{}, false);
}

void Builder::addOpaque(const Affine& m, const Scissor& core, Instance& in) {
  // This scissor replaces the clip's own in add, so core must already lie within it. The opaque
  // flag is dropped before the surrounding bands are added, as they hold the antialiased edges.
  scissorBatches(core, true);
  opaque_ = true;
  Instance copy = in;
  add(0, m, copy);
  scissorBatches(Scissor{}, false);
  opaque_ = false;
  OpaqueCores++;
  addAround(m, core, in);
}

void Builder::addEffect(const Scene& s, const Op& op) {
  clip& e = stack_.back();
  if (e.scissor.Empty()) return;
  const scene::EffectOp& eo = s.Effects[static_cast<size_t>(op.Start)];
  Instance in;
  in.Rect = rectOf(op.Rect);
  in.Radii = scene::Corners(op);
  Vec4* params[5] = {&in.Inner, &in.Color, &in.Color2, &in.Border, &in.Grad};
  // Spreads the 20 floats over five vectors of four: k = 6 lands in Color[2].
  for (size_t k = 0; k < 20; k++) (*params[k / 4])[k % 4] = eo.Params[k];
  in.Params = {KindEffect, 0, 1, opacityOf(op.Opacity)};
  in.Clip = rectOf(e.rect);
  in.ClipRadii = e.radii;
  if (!prepare(in, op.Transform, e)) return;
  Batch b;
  b.Start = static_cast<int64_t>(Instances.size());
  b.Count = 1;
  b.Scissor = e.scissor;
  b.Effect = eo.Effect.get();
  b.ClipMask = preparedMask_;
  if (eo.Effect->Backdrop) {
    const scene::Backdrop bd = scene::BackdropOf(s.Width, s.Height, op.Transform.Bounds(op.Rect), eo.Blur);
    if (bd.Area.Empty()) return;
    Backdrops.push_back(bd);
    // Taken after the push, so the first backdrop is number 1.
    b.Backdrop = static_cast<int64_t>(Backdrops.size());
    const scene::IPoint size = bd.Size();
    in.UV = {static_cast<float>(bd.Area.Min.X), static_cast<float>(bd.Area.Min.Y), static_cast<float>(size.X),
             static_cast<float>(size.Y)};
    in.Params[2] = static_cast<float>(bd.Down);
  }
  Batches.push_back(b);
  Instances.push_back(in);
}

void Builder::addHole(const Op& op) {
  clip& e = stack_.back();
  Instance in;
  in.Rect = rectOf(op.Rect);
  in.Radii = scene::Corners(op);
  in.Color = {0, 0, 0, 1};
  in.Params = {KindFill, 0, 0, opacityOf(op.Opacity)};
  if (!prepare(in, op.Transform, e)) return;
  const auto [cls, continuous] = classOf(in);
  // Only a directly preceding hole batch is extended, which keeps the ops in order. Unlike in add,
  // a different class does not split the batch but widens it to ClassGeneral.
  if (!Batches.empty() && Batches.back().Hole && Batches.back().Scissor == e.scissor &&
      Batches.back().ClipMask == preparedMask_) {
    Batch& b = Batches.back();
    if (b.Class != cls) b.Class = ClassGeneral;
    b.Continuous = b.Continuous || continuous;
  } else {
    Batch b;
    b.Start = static_cast<int64_t>(Instances.size());
    b.Scissor = e.scissor;
    b.ClipMask = preparedMask_;
    b.Hole = true;
    b.Class = cls;
    b.Continuous = continuous;
    Batches.push_back(b);
  }
  Instances.push_back(in);
  Batches.back().Count++;
}

// Finds whole pixels inside the border's inner edge and clear of the corners, by shrinking the
// outer and inner boxes and intersecting them. With no inner box left the result has no area, and
// addFill draws the box whole.
Scissor ringCore(bool continuous, const Rect& r, const scene::Radii& radii, const Vec4& widths) {
  const scene::InnerBox in = scene::InnerRadii(r, radii, widths);
  if (!(in.Rect.W > 0) || !(in.Rect.H > 0)) return Scissor{};
  const Scissor outer = insetPixels(r, cornerAllowance(radii, continuous));
  const Scissor inner = insetPixels(in.Rect, cornerAllowance(in.Radii, continuous));
  return intersect(outer, inner);
}

// At least 4096 pixels (64 by 64) and a quarter of the box must be saved: 10000 is enough for a
// box of up to 40000.
bool worthSplitting(const Scissor& h, const Scissor& b) {
  const int64_t saved = intersect(h, b).Area();
  return saved >= 4096 && b.Area() <= 4 * saved;
}

// === batching ================================================================================

void Builder::add(uint64_t texture, const Affine& m, Instance& in) {
  clip& e = stack_.back();
  if (!prepare(in, m, e)) return;
  // Must run before classOf, since it can change the UV and clip mode that decide the class.
  if (in.Params[0] == KindFill) markFill(in, m.Set, e);
  const auto [cls, continuous] = classOf(in);
  const Scissor sc = split_ ? splitScissor_ : e.scissor;
  bool join = false;
  if (!Batches.empty()) {
    // Only the last batch is considered, which keeps the paint order. An instance without a
    // texture fits any image, and a batch without one takes the first that comes: colour glyphs
    // and then image 7 can share a batch, while image 9 after them opens a new one.
    const Batch& b = Batches.back();
    join = b.Scissor == sc && !b.Effect && !b.Hole && b.Opaque == opaque_ && b.ClipMask == preparedMask_ &&
           b.Class == cls && (texture == 0 || b.Image == 0 || b.Image == texture);
  }
  if (join) {
    Batches.back().Continuous = Batches.back().Continuous || continuous;
  } else {
    Batch b;
    b.Start = static_cast<int64_t>(Instances.size());
    b.Scissor = sc;
    b.Image = texture;
    b.ClipMask = preparedMask_;
    b.Opaque = opaque_;
    b.Class = cls;
    b.Continuous = continuous;
    Batches.push_back(b);
  }
  Batch& b = Batches.back();
  if (texture != 0) b.Image = texture;
  Instances.push_back(in);
  b.Count++;
}

void Builder::markFill(Instance& in, bool transformed, const clip& e) const {
  if (transformed) return;
  // A border width too thin to see makes anyAbove0 true, so classOf picks ClassFill instead of
  // ClassPlain.
  if (GeneralFill && in.Params[2] == static_cast<float>(scene::Paint::Solid) && in.UV == Vec4{})
    in.UV = {0.000001f, 0, 0, 0};
  if (ClipSkip && !NoClipSkip && in.Transform1[3] == ClipAnalytic && !e.masked && !anyNonZero(e.radii)) {
    const Vec4& r = in.Rect;
    // Three spare pixels on every side keep the clip's edge away from the fill's: a fill from 10
    // to 50 needs a clip spanning at least 7 to 53.
    if (e.rect.X <= r[0] - 3 && e.rect.Y <= r[1] - 3 && e.rect.X + e.rect.W >= r[0] + r[2] + 3 &&
        e.rect.Y + e.rect.H >= r[1] + r[3] + 3)
      in.Transform1[3] = ClipNone;
  }
}

// Picks the class from the kind; the second value says whether continuous corners are in play.
// Each kind looks only at the radii it really has.
std::pair<Class, bool> classOf(const Instance& in) {
  if (in.Transform0[3] > 0.5f) return {ClassGeneral, false};
  const bool clipCont = in.Transform1[3] < 0.5f && anyBelow0(in.ClipRadii);
  const bool shapeCont = anyBelow0(in.Radii), innerCont = anyBelow0(in.Inner);
  const float k = in.Params[0];
  if (k == KindFill) {
    const bool plain = in.Params[2] < 0.5f && in.Params[3] == 1 && !anyAbove0(in.UV);
    return {plain ? ClassPlain : ClassFill, clipCont || shapeCont || innerCont};
  }
  if (k == KindShadow) return {ClassShadow, clipCont || shapeCont || innerCont};
  if (k == KindGlyph) return {ClassGlyph, clipCont};
  if (k == KindColor) return {ClassImage, clipCont};
  if (k == KindImage) return {ClassImage, clipCont || shapeCont};
  if (k == KindSubpixel) return {ClassSubpixel, clipCont};
  return {ClassGeneral, false};
}

std::pair<Class, bool> Builder::classOf(const Instance& in) const {
  if (!Classes || NoClasses) return {ClassGeneral, false};
  const auto r = gpu::classOf(in);
  // GeneralClasses is a bit set indexed by class value, so bit 2 sends class 2 to ClassGeneral.
  // The test against 32 keeps the shift in range.
  if (r.first < 32 && (GeneralClasses >> r.first) & 1) return {ClassGeneral, false};
  return r;
}

// Must be switched off after use, or later ops would be drawn under the wrong scissor. Calls do
// not nest: off goes straight back to the clip's own scissor.
void Builder::scissorBatches(const Scissor& sc, bool on) {
  split_ = on;
  splitScissor_ = on ? sc : Scissor{};
}

}  // namespace kivo::gpu
