// Glyph runs and image ops without a transform. Glyphs are atlas images placed at whole
// pixels, their coverage corrected for contrast and display gamma; images map part of a
// premultiplied RGBA picture onto a rounded rectangle with bilinear or pixel-art sampling,
// optional grey and tint.
#include <algorithm>
#include <cmath>

#include "kivo/internal/raster/draw.h"
#include "kivo/internal/raster/glyph.h"
#include "kivo/internal/scene/atlas.h"
#include "kivo/internal/scene/text_contrast.h"

namespace kivo::raster {

using scene::Atlas;
using scene::Glyph;

std::array<float, 3> unpremul(const RGBAf& c) {
  // The comparison is negated so that a NaN alpha also gives zeros instead of reaching the
  // division.
  if (!(c[3] > 0)) return {0, 0, 0};
  return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

void blendSubpixel(uint8_t* p, float alpha, const std::array<float, 3>& color, const std::array<float, 3>& cov) {
  // Byte order is blue, green, red; colour and coverage are R, G, B.
  for (int i = 0; i < 3; i++) {
    const float k = cov[2 - i] * alpha;
    p[i] = to8((1 - k) * static_cast<float>(p[i]) / 255 + color[2 - i] * k);
  }
  // The pixel has one alpha for three coverages, so it gets their mean: coverages 1, 0 and 0.5 at
  // alpha 1 raise a clear pixel's alpha to 0.5.
  const float avg = (cov[0] * alpha + cov[1] * alpha + cov[2] * alpha) / 3;
  p[3] = to8((1 - avg) * static_cast<float>(p[3]) / 255 + avg);
}

IRect glyphCell(const Atlas& a, const Glyph& g) {
  // The cell cut to the atlas, so that a stale or bad cell never reads outside it.
  const int64_t w = std::clamp<int64_t>(a.W - g.U, 0, g.UW), h = std::clamp<int64_t>(a.H - g.V, 0, g.VH);
  // In an atlas 16 wide, U = 15 with UW = 40 leaves a width of 1, and a U past the edge gives
  // width 0, which glyphs() drops as an empty rectangle.
  return IRect::Of(g.U, g.V, g.U + w, g.V + h);
}

// === glyphs ==================================================================================

textCoverage::table& textCoverage::at(float contrast, float boost, const std::array<float, 3>& color,
                                      const std::array<float, 4>& ratios) {
  constexpr size_t kTables = 8;  // a code block's colours, and the prose around it
  clock++;
  for (table& t : tables)
    if (t.contrast == contrast && t.boost == boost && t.color == color && t.ratios == ratios) {
      t.used = clock;
      return t;
    }
  table* t = nullptr;
  if (tables.size() < kTables) {
    tables.emplace_back();
    t = &tables.back();
  } else {
    auto older = [](const table& a, const table& b) { return a.used < b.used; };
    // With every slot taken, the least recently used table goes to the new key, so a reference
    // from an earlier call may now hold another colour's values. glyphs() asks again for each
    // glyph.
    t = &*std::min_element(tables.begin(), tables.end(), older);
  }
  t->contrast = contrast;
  t->boost = boost;
  t->color = color;
  t->ratios = ratios;
  // cov still holds the previous key's values; clearing the flags makes get() compute each one
  // again before use.
  t->known.fill(false);
  t->used = clock;
  return *t;
}

// Fills the table on demand: mask coverage is one byte, so a key needs at most 256 calls of
// scene::TextCoverage however many pixels share it.
float textCoverage::get(table& t, uint8_t m) {
  if (!t.known[m]) {
    t.cov[m] = scene::TextCoverage(static_cast<float>(m) / 255, t.contrast, t.boost, t.color, t.ratios);
    t.known[m] = true;
  }
  return t.cov[m];
}

// The op's range is used without a check here, so it must lie inside s->Glyphs. Each glyph that
// survives culling goes either to the byte arithmetic of maskOpaque or through the float loop.
void renderer::glyphs(const Op& op) {
  const bool gradient = op.Paint == scene::Paint::Linear || op.Paint == scene::Paint::Oklab;
  painter paint;
  if (gradient) paint = painter(op, opacityOf(op.Opacity));
  const scene::TextParams& tp = s->Text;
  const bool ratios = tp.GammaRatios[0] != 0 || tp.GammaRatios[1] != 0 || tp.GammaRatios[2] != 0 ||
                      tp.GammaRatios[3] != 0;
  // A glyph is drawn at its rounded place, at most half a pixel from its own, over at most
  // its cell's size: one that far outside the drawing bounds is passed over before the
  // rounding (a long reply's run holds a thousand glyphs, and a band or a damaged word meets
  // a few of them).
  const double bx0 = static_cast<double>(x0), by0 = static_cast<double>(y0);
  const double bx1 = static_cast<double>(x1), by1 = static_cast<double>(y1);
  for (int32_t gi = op.Start; gi < op.End; gi++) {
    const Glyph& g = s->Glyphs[static_cast<size_t>(gi)];
    const double fx = static_cast<double>(g.X), fy = static_cast<double>(g.Y);
    // Y = 12.5 and VH = 7 give 12.5 + 0.5 + 7 = 20, so with by0 = 20 the glyph is skipped; it
    // would round to 13 and cover rows 13 to 19.
    if (fy + 0.5 + g.VH <= by0 || fy - 0.5 >= by1 || fx + 0.5 + g.UW <= bx0 || fx - 0.5 >= bx1) continue;
    const Atlas* atlas = (g.Colored || g.Subpixel) ? s->ColorAtlas.get() : s->MaskAtlas.get();
    if (!atlas) continue;
    const int64_t bpp = atlas->BPP;
    if ((g.Colored || g.Subpixel) ? bpp < 3 : bpp < 1) continue;
    const IRect cell = glyphCell(*atlas, g);
    const int64_t gx = roundHalfAway(g.X), gy = roundHalfAway(g.Y);
    const IRect r = IRect::Of(std::max(gx, x0), std::max(gy, y0), std::min(gx + cell.Dx(), x1),
                              std::min(gy + cell.Dy(), y1));
    if (r.Empty()) continue;
    const RGBAf col = Premul(g.Color);
    const float contrast = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    const float boost = g.Thin ? 0.5f : 0.0f;
    const bool correct = contrast != 0 || boost != 0 || ratios;
    const bool mask = !g.Colored && !g.Subpixel;
    // maskOpaque uses the mask byte as the whole source alpha, so a translucent colour, a gradient
    // or corrected coverage must stay on the loop below.
    if (mask && !gradient && !correct && g.Color.A == 255) {
      maskOpaque(*atlas, gx, gy, r, g);
      continue;
    }
    const std::array<float, 3> straight = unpremul(col);  // hoisted for the plain colour
    const float ga = static_cast<float>(g.Color.A) / 255;
    // Correction depends on the colour, so a table serves a glyph of one colour; a gradient
    // changes from pixel to pixel and leaves this null.
    textCoverage::table* corrected =
        mask && !gradient && correct ? &text.at(contrast, boost, straight, tp.GammaRatios) : nullptr;
    for (int64_t y = r.Min.Y; y < r.Max.Y; y++) {
      const span cs = clipSolid(y);
      const float py = static_cast<float>(y) + 0.5f;
      uint8_t* row = dst->Row(y);
      // gx is subtracted in advance so that the destination x indexes directly: with U = 0 and gx
      // = 30, x = 32 reads atlas column 2.
      const uint8_t* tex = atlas->Pix.data() + ((g.V + y - gy) * atlas->W + g.U - gx) * bpp;
      for (int64_t x = r.Min.X; x < r.Max.X; x++) {
        const uint8_t* t = tex + x * bpp;
        if (mask && t[0] == 0) continue;
        if (g.Subpixel && t[0] == 0 && t[1] == 0 && t[2] == 0) continue;
        const float cov = (x >= cs.x0 && x < cs.x1) ? 1.0f : clipCoverage(x, y);
        if (cov == 0) continue;
        uint8_t* p = row + 4 * x;
        const float px = static_cast<float>(x) + 0.5f;
        if (g.Colored) {
          // The texels are premultiplied already, so the glyph's alpha scales all four channels
          // and its red, green and blue are not used. A byte of 200 at alpha 128 gives about
          // 0.394.
          const RGBAf c{static_cast<float>(t[0]) / 255 * ga, static_cast<float>(t[1]) / 255 * ga,
                        static_cast<float>(t[2]) / 255 * ga, static_cast<float>(t[3]) / 255 * ga};
          blend(p, cov, c);
          continue;
        }
        const RGBAf c = gradient ? paint.at(px, py) : col;
        const std::array<float, 3> sc = gradient ? unpremul(c) : straight;
        if (g.Subpixel) {
          std::array<float, 3> cv{static_cast<float>(t[0]) / 255, static_cast<float>(t[1]) / 255,
                                  static_cast<float>(t[2]) / 255};
          if (correct) cv = scene::SubpixelCoverage(contrast, boost, cv, sc, tp.GammaRatios);
          // sc is straight, so the colour's alpha travels with the clip coverage instead; passing
          // c as the colour would apply it twice.
          blendSubpixel(p, c[3] * cov, sc, cv);
          continue;
        }
        float m = static_cast<float>(t[0]) / 255;
        if (corrected) {
          m = textCoverage::get(*corrected, t[0]);
        } else if (correct) {
          m = scene::TextCoverage(m, contrast, boost, sc, tp.GammaRatios);
        }
        blend(p, cov * m, c);
      }
    }
  }
}

void renderer::maskOpaque(const Atlas& atlas, int64_t gx, int64_t gy, IRect r, const Glyph& g) {
  const uint32_t R = g.Color.R, G = g.Color.G, B = g.Color.B;
  const RGBAf unit{static_cast<float>(R) / 255, static_cast<float>(G) / 255, static_cast<float>(B) / 255, 1};
  for (int64_t y = r.Min.Y; y < r.Max.Y; y++) {
    const span cs = clipSolid(y);
    uint8_t* row = dst->Row(y);
    const uint8_t* tex = atlas.Pix.data() + (g.V + y - gy) * atlas.W + g.U - gx;
    // Byte arithmetic is used only between a0 and a1, where the clip is whole. If the span misses
    // the glyph, each inked pixel takes the blend branch.
    const int64_t a0 = std::max(r.Min.X, cs.x0), a1 = std::min(r.Max.X, cs.x1);
    for (int64_t x = r.Min.X; x < r.Max.X; x++) {
      const uint32_t m = tex[x];
      if (m == 0) continue;
      uint8_t* p = row + 4 * x;
      if (x < a0 || x >= a1) {
        blend(p, clipCoverage(x, y) * static_cast<float>(m) / 255, unit);
      } else if (m == 255) {
        p[0] = static_cast<uint8_t>(B);
        p[1] = static_cast<uint8_t>(G);
        p[2] = static_cast<uint8_t>(R);
        p[3] = 255;
      } else {
        const uint32_t inv = 255 - m;
        auto mix = [&](uint32_t s, uint32_t d) {
          const uint32_t t = s * m + d * inv;
          // Divides by 255 with rounding but no division: s = 51, m = 128, d = 255 give t = 38913,
          // then 38913 + 152 + 128 = 39193, and the shift leaves 153, which is 152.6 rounded.
          return static_cast<uint8_t>((t + ((t + 128) >> 8) + 128) >> 8);
        };
        p[0] = mix(B, p[0]);
        p[1] = mix(G, p[1]);
        p[2] = mix(R, p[2]);
        p[3] = over(m, p[3], inv);
      }
    }
  }
}

// === images ==================================================================================

RGBAf sample(const scene::Image& pic, float u, float v, float sx, float sy, float sw, float sh) {
  // Texel centres lie at half coordinates: u = 1.5 gives floor 1 and fraction 0, so texel 1 alone
  // counts in that direction.
  const float uu = u - 0.5f, vv = v - 0.5f;
  const float fu = std::floor(uu), fv = std::floor(vv);
  const int64_t x0 = scene::SatInt(fu), y0 = scene::SatInt(fv);
  const float fx = uu - fu, fy = vv - fv;
  // The texels the source rectangle touches, held inside the picture on both sides: a
  // rectangle partly outside the picture never reads outside it.
  const int64_t W = pic.W, H = pic.H;
  const int64_t cLo = std::clamp<int64_t>(scene::SatInt(std::trunc(sx)), 0, W - 1);
  // A source from x = 1 with width 1 gives cLo = cHi = 1, so neighbouring texels don't bleed in.
  // For a source wholly left of the picture the inner value is negative, and the outer max holds
  // cHi at cLo.
  const int64_t cHi = std::max(cLo, std::min(W - 1, scene::SatInt(std::ceil(sx + sw)) - 1));
  const int64_t rLo = std::clamp<int64_t>(scene::SatInt(std::trunc(sy)), 0, H - 1);
  const int64_t rHi = std::max(rLo, std::min(H - 1, scene::SatInt(std::ceil(sy + sh)) - 1));
  auto cx = [&](int64_t x) { return std::max(std::min(x, cHi), cLo); };
  auto cy = [&](int64_t y) { return std::max(std::min(y, rHi), rLo); };
  const uint8_t* pix = pic.Pix.data();
  const uint8_t* p00 = pix + (cy(y0) * W + cx(x0)) * 4;
  const uint8_t* p10 = pix + (cy(y0) * W + cx(x0 + 1)) * 4;
  const uint8_t* p01 = pix + (cy(y0 + 1) * W + cx(x0)) * 4;
  const uint8_t* p11 = pix + (cy(y0 + 1) * W + cx(x0 + 1)) * 4;
  RGBAf out;
  for (int k = 0; k < 4; k++) {
    const float a = p00[k], b = p10[k], c = p01[k], d = p11[k];
    out[k] = ((d * fx + c * (1 - fx)) * fy + (b * fx + a * (1 - fx)) * (1 - fy)) / 255;
  }
  return out;
}

namespace {

// Sharpens a coordinate for pixel-art sampling: magnified texels keep hard edges that blend
// over one destination pixel; minified pictures sample as plainly bilinear.
float pixelated(float u, float scale) {
  const float f = std::floor(u - 0.5f);
  const float frac = u - 0.5f - f;
  // With scale = 0.01, frac = 0.504 becomes 0.9 and 0.51 is already clamped to 1, while at scale 1
  // or more t equals frac. The lower limit keeps a zero scale out of the division.
  const float t = clamp01((frac - 0.5f) / std::min(std::max(scale, 0.00001f), 1.0f) + 0.5f);
  return f + 0.5f + t;
}

}  // namespace

RGBAf sampleOp(const Op& op, float u, float v, float fx, float fy) {
  if (op.Pixelated) {
    u = pixelated(u, fx);
    v = pixelated(v, fy);
  }
  const Rect& s = op.Src;
  // sample() needs the left edge and a positive width, so a mirrored X = 4, W = -4 becomes x = 0,
  // w = 4. The mirroring itself is already in u.
  const float x = s.W < 0 ? s.X + s.W : s.X, w = std::fabs(s.W);
  const float y = s.H < 0 ? s.Y + s.H : s.Y, h = std::fabs(s.H);
  RGBAf col = sample(*op.Image, u, v, x, y, w, h);
  if (op.Grayscale) {
    const float l = 0.2126f * col[0] + 0.7152f * col[1] + 0.0722f * col[2];
    col = {l, l, l, col[3]};
  }
  const scene::Color& t = op.Color;
  // An all-zero tint means no tint, so it leaves the picture as it is instead of making it vanish.
  if (t.R != 0 || t.G != 0 || t.B != 0 || t.A != 0) {
    const float ta = static_cast<float>(t.A) / 255;
    col = {static_cast<float>(t.R) / 255 * ta * col[0], static_cast<float>(t.G) / 255 * ta * col[1],
           static_cast<float>(t.B) / 255 * ta * col[2], col[3] * ta};
  }
  return col;
}

bool usablePicture(const Op& op) {
  const scene::Image* img = op.Image.get();
  // A buffer shorter than W * H * 4 is refused because sample() indexes it unchecked. Source sizes
  // are compared without their sign, as negative ones mean mirroring.
  return img && img->W > 0 && img->H > 0 && img->Pix.size() >= static_cast<size_t>(img->W * img->H * 4) &&
         std::fabs(op.Src.W) > 0 && std::fabs(op.Src.H) > 0;
}

void renderer::image(const Op& op) {
  if (!usablePicture(op) || !(op.Rect.W > 0) || !(op.Rect.H > 0)) return;
  const float opacity = opacityOf(op.Opacity);
  const Radii radii = scene::Corners(op);
  const shape sh = newShape(op.Rect, radii);
  const bool curved = hasRadii(radii);
  // The sign carries the mirroring: Src.X = 4 and Src.W = -4 on a 4-wide rectangle at 0 give sx =
  // -1, and pixel 0 samples u = 3.5, the last texel of four.
  const float sx = op.Src.W / op.Rect.W, sy = op.Src.H / op.Rect.H;
  const float fx = std::fabs(sx), fy = std::fabs(sy);
  const IRect pb = pixelBounds(op.Rect);
  for (int64_t y = pb.Min.Y; y < pb.Max.Y; y++) {
    const float fyy = static_cast<float>(y), py = fyy + 0.5f;
    const span cs = clipSolid(y);
    const span ss = solidSpan(sh, fyy, fyy + 1);
    uint8_t* row = dst->Row(y);
    const float v = (py - op.Rect.Y) * sy + op.Src.Y;
    for (int64_t x = pb.Min.X; x < pb.Max.X; x++) {
      const float px = static_cast<float>(x) + 0.5f;
      // Pixels in the row's solid span skip the edge test; with square corners each pixel goes
      // through coverage() instead.
      float a = (curved && x >= ss.x0 && x < ss.x1) ? opacity : coverage(sh, px, py) * opacity;
      if (x < cs.x0 || x >= cs.x1) a *= clipCoverage(x, y);
      if (!(a > 0)) continue;
      const float u = sx * (px - op.Rect.X) + op.Src.X;
      blend(row + 4 * x, a, sampleOp(op, u, v, fx, fy));
    }
  }
}

}  // namespace kivo::raster
