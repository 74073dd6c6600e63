/*
 * Rasterises ops under an affine or projective map, one destination pixel at a time, and answers
 * point-in-box queries. Both drawing methods of the renderer invert the map, walk the pixel bounds
 * of the mapped box, skip pixels without clip coverage, and blend into `dst` a colour worked out
 * at the mapped-back point. The anti-aliased edges come from transformedCoverage, which is handed
 * the map and its inverse as a pair. Shadows, casts, borders and glyph quads are all reduced to
 * shapes it can measure, and their coverages are then multiplied or subtracted.
 */
#include "kivo/internal/raster/transform.h"

#include <algorithm>
#include <cmath>

#include "kivo/internal/raster/draw.h"
#include "kivo/internal/raster/glyph.h"
#include "kivo/internal/raster/shadow.h"
#include "kivo/internal/scene/effect.h"
#include "kivo/internal/scene/text_contrast.h"

namespace kivo::raster {
namespace {

// A point at or behind the horizon of a projective map is never covered.
bool behindHorizon(const scene::Affine& m, float u, float v) {
  // With G and H both 0 the divisor w is 1 everywhere, so a plain affine map has no horizon.
  if (!m.Set || (m.G == 0 && m.H == 0)) return false;
  const float w = m.G * u + m.H * v + 1;
  // Written as a negation so that a NaN w also counts as behind.
  return !(w > 0);
}

// Negative inside, positive outside, in units of the op's space, for either kind of corner.
inline float signedDistance(const shape& s, float u, float v) {
  return s.continuous ? contDist(s, u, v).second : scene::SDRoundRect(s.r, u, v, s.radii);
}

}  // namespace

// One distance at the pixel centre settles pixels well inside or outside; the rest count how many
// of 16 sample points, each mapped back separately, fall in the shape.
float transformedCoverage(const shape& s, const scene::Affine& m, const scene::Affine& inv, float x, float y) {
  if (!inv.Set) return coverage(s, x, y);
  const scene::Vec2 p = inv.Point(x, y);
  if (behindHorizon(m, p.X, p.Y)) return 0;
  const float d = signedDistance(s, p.X, p.Y);
  // The size of the pixel's half-diagonals in the op's space.
  const scene::Vec2 a = inv.VectorAt(x, y, 0.5f, 0.5f), b = inv.VectorAt(x, y, 0.5f, -0.5f);
  // The larger |x| + |y| of the two half-diagonals bounds the pixel's reach in the op's space.
  // With an unscaled, unrotated map both give 0.5 + 0.5 = 1, so only centres within 2 units of the
  // edge are supersampled.
  const float M = std::max(std::fabs(a.X) + std::fabs(a.Y), std::fabs(b.X) + std::fabs(b.Y));
  if (d < -2 * M) return 1;
  if (d > 2 * M) return 0;
  int count = 0;
  for (int i = 0; i < 4; i++) {
    // Samples sit at -0.375, -0.125, 0.125 and 0.375 from the pixel centre on each axis.
    const float sy = ((static_cast<float>(i) + 0.5f) * 0.25f + y) - 0.5f;
    for (int j = 0; j < 4; j++) {
      const float sx = (x + (static_cast<float>(j) + 0.5f) * 0.25f) - 0.5f;
      const scene::Vec2 q = inv.Point(sx, sy);
      if (signedDistance(s, q.X, q.Y) <= 0) count++;
    }
  }
  return static_cast<float>(count) * 0.0625f;
}

// The half-open box test comes first, so two boxes sharing an edge never both claim a point on it;
// it also rejects NaN coordinates. The distance test then only has to cut the corners.
bool Contains(const scene::Rect& r, const scene::Radii& radii, bool continuous, float x, float y) {
  if (!(r.X <= x && x < r.X + r.W && r.Y <= y && y < r.Y + r.H)) return false;
  scene::Radii fitted = scene::FitRadii(r, radii);
  // newShape has no parameter for continuous corners: negative radii carry that choice to it.
  if (continuous)
    for (float& v : fitted) v = -v;
  const shape s = newShape(r, fitted);
  if (s.continuous) return contDist(s, x, y).second <= 0;
  return scene::SDRoundRect(r, x, y, s.radii) <= 0;
}

// === transformed ops =========================================================================

float transformedShadowAt(const Op& op, const shape& s, float x, float y) {
  // Integrates a Gaussian over the box: numerically over four horizontal strips, and in closed
  // form along each strip with the error function.
  const float sigma = op.Blur * 0.5f;
  if (sigma < 0.5f) return coverage(s, x, y);
  const Rect& r = op.Rect;
  const float hw = 0.5f * r.W, hh = 0.5f * r.H;
  const float px = x - r.X - hw, py = y - r.Y - hh;
  const float R = std::max({s.radii[0], s.radii[1], s.radii[2], s.radii[3]});
  contCorner cc;
  if (s.continuous) cc = newContCorner(R, R, R, r.W, r.H);
  // t is the vertical offset from the point to a row of the box, so it is limited both to 3 sigma
  // and to the rows that exist, py - hh to py + hh. Beyond 3 sigma above or below the box, lo
  // equals hi, step is 0 and the sum is 0.
  const float lo = std::min(std::max(-3 * sigma, py - hh), py + hh);
  const float hi = std::min(std::max(3 * sigma, py - hh), py + hh);
  const float step = (hi - lo) * 0.25f;
  const float k = 0.70710677f / sigma;
  float sum = 0;
  for (int l = 0; l < 4; l++) {
    const float t = (static_cast<float>(l) + 0.5f) * step + lo;
    const float m = std::fabs(py - t);
    float w;
    if (s.continuous) {
      w = hw - cc.inset(hh - m).first;
    } else {
      // delta is negative only for rows within the corner band. With hh = 10, R = 5 and m = 8 it
      // is -3, the root is 4, and the half-width w becomes hw - 1. The largest radius serves all
      // four corners.
      const float delta = std::min(hh - R - m, 0.0f);
      w = delta < 0 ? std::sqrt(std::max(R * R - delta * delta, 0.0f)) + (hw - R) : hw;
    }
    // The strip's vertical weight times the share of the horizontal Gaussian between -w and w.
    sum = sum + gaussian(t, sigma) * step * 0.5f * (shadowErf((w + px) * k) - shadowErf((px - w) * k));
  }
  return sum;
}

// Everything that is the same for all pixels is prepared first; the loop then evaluates the op's
// kind at each mapped-back centre.
void renderer::transformed(const Op& op, EffectPixels* px, const BackdropImage* b) {
  const auto [inv, ok] = op.Transform.Inverse();
  if (!ok) return;
  const Affine& T = op.Transform;
  const bool isShadow = op.Kind == scene::Kind::Shadow;
  const bool inset = isShadow && op.Inset;
  // An inner shadow paints within its cast, so an empty Rect is allowed there and simply leaves
  // the whole cast shadowed.
  if (inset ? op.Cast.Empty() : op.Rect.Empty()) return;
  if (op.Kind == scene::Kind::Image && !usablePicture(op)) return;
  if (op.Kind == scene::Kind::Effect && !px) return;
  const float o = opacityOf(op.Opacity);
  const Radii radii = scene::Corners(op);
  const shape sh = newShape(op.Rect, radii);
  std::array<float, 4> widths = op.Border;
  if (op.BorderColor.A == 0) widths = {0, 0, 0, 0};
  const bool hasBorder = widths[0] > 0 || widths[1] > 0 || widths[2] > 0 || widths[3] > 0;
  shape inner;
  // Stays true when the borders leave no interior, and the ring then covers the whole shape.
  bool innerEmpty = true;
  if (hasBorder) {
    const scene::InnerBox ib = scene::InnerRadii(op.Rect, radii, widths);
    inner = newShape(ib.Rect, ib.Radii);
    innerEmpty = ib.Rect.Empty();
  }
  const painter paint(op, o);
  const bool visible = paint.visible();
  const RGBAf bc = premulBy(op.BorderColor, o);
  const RGBAf col = premulBy(op.Color, o);
  shape cast;
  const bool castEmpty = op.Cast.Empty();
  if (isShadow && !castEmpty) cast = castShape(op);
  Rect box = op.Rect;
  if (inset) {
    box = op.Cast;
  } else if (isShadow) {
    // Blur * 1.5 is 3 sigma, where transformedShadowAt cuts its Gaussian, and 1 more unit leaves
    // room for the edge: blur 8 grows the box by 13 on each side.
    const float e = op.Blur * 1.5f + 1;
    box = Rect{op.Rect.X - e, op.Rect.Y - e, op.Rect.W + 2 * e, op.Rect.H + 2 * e};
  }
  const IRect pb = pixelBounds(T.Bounds(box));
  // Images: source texels per unit of the op's space, signed so that a mirrored source maps
  // mirrored.
  float kx = 0, ky = 0;
  if (op.Kind == scene::Kind::Image) {
    // The division relies on the empty-Rect return above. A Src.W of -6 over a width of 36 gives
    // -1/6, so sx runs backwards from Src.X.
    kx = op.Src.W / op.Rect.W;
    ky = op.Src.H / op.Rect.H;
  }
  for (int64_t y = pb.Min.Y; y < pb.Max.Y; y++) {
    const float cy = static_cast<float>(y) + 0.5f;
    uint8_t* row = dst->Row(y);
    for (int64_t x = pb.Min.X; x < pb.Max.X; x++) {
      const float cc = clipCoverage(x, y);
      if (!(cc > 0)) continue;
      const float cx = static_cast<float>(x) + 0.5f;
      const scene::Vec2 q = inv.Point(cx, cy);
      if (behindHorizon(T, q.X, q.Y)) continue;
      uint8_t* p = row + 4 * x;
      if (inset) {
        float a = transformedCoverage(cast, T, inv, cx, cy);
        if (!op.Rect.Empty()) {
          // Blur below 1 means sigma below 0.5, where transformedShadowAt would use plain coverage
          // measured in the op's space; the supersampled coverage keeps the edge right under the
          // map.
          const float shv =
              op.Blur < 1 ? transformedCoverage(sh, T, inv, cx, cy) : transformedShadowAt(op, sh, q.X, q.Y);
          // An inner shadow is the cast minus the blurred box, the reverse of the outer shadow
          // below, which is the blurred box minus the cast.
          a = a * (1 - shv);
        }
        blend(p, a * cc, col);
        continue;
      }
      if (isShadow) {
        float shv = op.Blur < 1 ? transformedCoverage(sh, T, inv, cx, cy) : transformedShadowAt(op, sh, q.X, q.Y);
        if (!castEmpty) shv = shv * (1 - transformedCoverage(cast, T, inv, cx, cy));
        blend(p, shv * cc, col);
        continue;
      }
      const float cov = transformedCoverage(sh, T, inv, cx, cy);
      if (!(cov > 0)) continue;
      switch (op.Kind) {
        case scene::Kind::Fill:
          if (visible) blend(p, cov * cc, paint.at(q.X, q.Y));
          if (hasBorder) {
            const float ic = innerEmpty ? 0.0f : transformedCoverage(inner, T, inv, cx, cy);
            // Subtracting coverages keeps fill and border edges consistent; the clamp catches an
            // inner coverage slightly above the outer one.
            float ring = std::max(cov - ic, 0.0f);
            if (op.Dashed) ring = ring * dash(op.Rect, q.X, q.Y, widths);
            blend(p, cc * ring, bc);
          }
          break;
        case scene::Kind::Image: {
          // How far one pixel step right and one step down move in the op's space. Their summed
          // sizes, scaled to texels, give the sampling footprint: drawn at half size, each step
          // spans 2 units and the footprint doubles.
          const scene::Vec2 a = inv.VectorAt(cx, cy, 1, 0), bv = inv.VectorAt(cx, cy, 0, 1);
          const float sx = (q.X - op.Rect.X) * kx + op.Src.X, sy = (q.Y - op.Rect.Y) * ky + op.Src.Y;
          const float fx = (std::fabs(a.X) + std::fabs(bv.X)) * std::fabs(kx);
          const float fy = (std::fabs(a.Y) + std::fabs(bv.Y)) * std::fabs(ky);
          blend(p, o * (cov * cc), sampleOp(op, sx, sy, fx, fy));
          break;
        }
        case scene::Kind::Effect:
          blend(p, o * (cov * cc), px->Color(q.X, q.Y, b));
          break;
        case scene::Kind::Hole: {
          // A hole scales all four channels alike, colour with alpha, so the pixel stays
          // premultiplied: full coverage at opacity 0.6 leaves 0.4 of it.
          const float f = 1 - o * (cov * cc);
          for (int c = 0; c < 4; c++) p[c] = to8(static_cast<float>(p[c]) / 255 * f);
          break;
        }
        default:
          break;
      }
    }
  }
}

// === transformed glyphs ======================================================================

std::array<float, 4> atlasSample(const scene::Atlas& a, int64_t u, int64_t v, int64_t uw, int64_t vh, float x,
                                 float y) {
  // Texel centres lie at halves, so the shift makes whole numbers mean centres: x = 3.0 becomes
  // 2.5, which mixes columns 2 and 3 equally.
  x = x - 0.5f;
  y = y - 0.5f;
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const int64_t x0 = scene::SatInt(fx0), y0 = scene::SatInt(fy0);
  const float fx = x - fx0, fy = y - fy0;
  const int64_t xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
  const float ws[4] = {(1 - fy) * (1 - fx), (1 - fy) * fx, fy * (1 - fx), fy * fx};
  std::array<float, 4> out{};
  const int64_t bpp = std::min<int64_t>(a.BPP, 4);
  for (int t = 0; t < 4; t++) {
    // Each tap is clamped on its own, while the weights still sum to 1. The cell must be at least
    // one texel in each direction, or the clamp bounds would cross.
    const int64_t col = std::clamp(xs[t], u, u + uw - 1), row = std::clamp(ys[t], v, v + vh - 1);
    const uint8_t* texel = a.Pix.data() + (row * a.W + col) * a.BPP;
    for (int64_t k = 0; k < bpp; k++) out[static_cast<size_t>(k)] += static_cast<float>(texel[k]) / 255 * ws[t];
  }
  return out;
}

void renderer::transformedGlyphs(const Op& op) {
  const float o = opacityOf(op.Opacity);
  // Only these two paints are evaluated per pixel; with any other, each glyph uses its own colour.
  const bool gradient = op.Paint == scene::Paint::Linear || op.Paint == scene::Paint::Oklab;
  painter paint;
  if (gradient) paint = painter(op, o);
  const scene::TextParams& tp = s->Text;
  for (int32_t i = op.Start; i < op.End; i++) {
    const scene::Glyph& g = s->Glyphs[static_cast<size_t>(i)];
    // The glyph's own transform applies first, then the op's.
    const Affine m = op.Transform.Mul(g.Transform);
    const auto [gi, ok] = m.Inverse();
    if (!ok) continue;
    const scene::Atlas* atlas = (g.Colored || g.Subpixel) ? s->ColorAtlas.get() : s->MaskAtlas.get();
    if (!atlas) continue;
    // The cell cut to the atlas: a stale or bad cell never reads outside it.
    const IRect cell = glyphCell(*atlas, g);
    if (cell.Empty()) continue;
    // Rounding happens before the map, so a glyph at -10.5 moved by 20 starts at -11 + 20 = 9.
    const float gx = static_cast<float>(roundHalfAway(g.X)), gy = static_cast<float>(roundHalfAway(g.Y));
    // Sized by the atlas cell, so one unit of glyph space is one texel and the sample position
    // below needs only an offset.
    const Rect quadRect{gx, gy, static_cast<float>(g.UW), static_cast<float>(g.VH)};
    const shape quad = newShape(quadRect, Radii{});
    const RGBAf plain = Premul(g.Color);
    const float ga = static_cast<float>(g.Color.A) / 255;
    const float boost = g.Thin ? 0.5f : 0.0f;
    const float contrast = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    const float U = static_cast<float>(g.U), V = static_cast<float>(g.V);
    const IRect pb = pixelBounds(m.Bounds(quadRect));
    for (int64_t y = pb.Min.Y; y < pb.Max.Y; y++) {
      const float cy = static_cast<float>(y) + 0.5f;
      uint8_t* row = dst->Row(y);
      for (int64_t x = pb.Min.X; x < pb.Max.X; x++) {
        const float cc = clipCoverage(x, y);
        if (!(cc > 0)) continue;
        const float cx = static_cast<float>(x) + 0.5f;
        const float cov = transformedCoverage(quad, m, gi, cx, cy) * cc;
        if (!(cov > 0)) continue;
        const scene::Vec2 q = gi.Point(cx, cy);
        std::array<float, 4> t =
            atlasSample(*atlas, cell.Min.X, cell.Min.Y, cell.Dx(), cell.Dy(), q.X + U - gx, q.Y + V - gy);
        uint8_t* p = row + 4 * x;
        if (g.Colored) {
          // Coloured glyphs take just the alpha of g.Color, applied to all four channels.
          for (float& c : t) c *= ga;
          blend(p, cov, t);
          continue;
        }
        const RGBAf col = gradient ? paint.at(q.X, q.Y) : plain;
        // Under a map the three subpixel coverages no longer line up with the screen's stripes, so
        // their mean serves as grey coverage: 255, 0, 0 gives 1/3.
        const float alpha = g.Subpixel ? (t[0] + t[1] + t[2]) / 3 : t[0];
        // The contrast adjustment is given the straight colour, whereas blend takes the
        // premultiplied one.
        const float tc = scene::TextCoverage(alpha, contrast, boost, unpremul(col), tp.GammaRatios);
        blend(p, tc * cov, col);
      }
    }
  }
}

}  // namespace kivo::raster
