/*
 * Provides the per-pixel arithmetic for effects and blurred backdrops. BackdropOf picks a
 * reduction factor, the blur left to do at that size and the part of the frame to read, and Size
 * turns that part into texel counts. Sample goes the other way, from a position to a blend of
 * reduced texels. The remaining functions evaluate a row of colours, a blur weight and the
 * distance to a rounded rectangle.
 */
#include "kivo/internal/scene/effect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivo::scene {

void EffectPixels::Row(int64_t x0, int64_t y, int64_t n, const BackdropImage* backdrop,
                       std::array<float, 4>* out) const {
  // Colours are evaluated at pixel centres, hence the half.
  const float cy = static_cast<float>(y) + 0.5f;
  for (int64_t i = 0; i < n; i++) out[i] = Color(static_cast<float>(x0 + i) + 0.5f, cy, backdrop);
}

float EffectPixels::Reach() const { return std::numeric_limits<float>::infinity(); }

IPoint Backdrop::Size() const {
  if (Down <= 0 || Area.Empty()) return {};
  // Rounds up so that a partial block still gets a texel: 10 pixels at Down 4 give 3.
  return {(Area.Dx() + Down - 1) / Down, (Area.Dy() + Down - 1) / Down};
}

Backdrop BackdropOf(int64_t width, int64_t height, const Rect& area, float sigma) {
  double s = std::max(sigma, 0.0f);
  // A NaN passes through the max above, and only it differs from itself.
  if (!(s == s)) s = 0;
  Backdrop b;
  while (b.Down < 8 && s / (2.0 * b.Down) >= 2) b.Down *= 2;
  if (s > 0) {
    double down = static_cast<double>(b.Down);
    // Averaging blocks of down pixels already blurs with variance down * down / 12, so that is
    // subtracted. A deviation of 10 at Down 4 leaves about 2.48 texels.
    double residual = std::sqrt(std::max(s * s - down * down / 12, 0.0)) / down;
    // The deviation is held to the frame's larger side: a wider blur only spreads the same
    // few colours further, while its kernel (a tap per texel of radius, taken for every
    // texel) grows without bound, past any memory for an infinite one.
    const double frame = static_cast<double>(std::max<int64_t>(std::max(width, height), 1)) / down;
    b.Sigma = static_cast<float>(std::min(residual, frame));
  }
  b.Radius = SatInt(std::ceil(3 * static_cast<double>(b.Sigma)));
  // The margin is the kernel radius plus one block, in frame pixels: Down 4 and Radius 8 give 36.
  const double m = static_cast<double>(b.Down + b.Down * b.Radius);
  IRect r = IRect::Of(SatInt(std::floor(area.X - m)), SatInt(std::floor(area.Y - m)),
                      SatInt(std::ceil(static_cast<double>(area.X + area.W) + m)),
                      SatInt(std::ceil(static_cast<double>(area.Y + area.H) + m)))
                .Canon();
  b.Area = r.Intersect(IRect::Of(0, 0, width, height));
  return b;
}

float BlurWeight(int64_t offset, float sigma) {
  // Written as a negation so that NaN also takes this exit and avoids the division.
  if (!(sigma > 0)) return 1;
  float o = static_cast<float>(offset);
  return static_cast<float>(std::exp(-static_cast<double>(o * o) / static_cast<double>(2 * sigma * sigma)));
}

std::array<float, 3> BackdropImage::Sample(float x, float y) const {
  if (W <= 0 || H <= 0 || Pix.size() < static_cast<size_t>(W * H * 4)) return {0, 0, 0};
  Vec2 f = Transform.Point(x, y);
  const float down = static_cast<float>(Down);
  // Texel centres lie half a texel in, so with Down 4 and an area starting at 0, position 6 gives
  // u = 1, exactly the second texel.
  float u = (f.X - static_cast<float>(Area.Min.X)) / down - 0.5f;
  float v = (f.Y - static_cast<float>(Area.Min.Y)) / down - 0.5f;
  float fu = std::floor(u), fv = std::floor(v);
  int64_t i = SatInt(fu), j = SatInt(fv);
  float wx = u - fu, wy = v - fv;
  auto at = [&](int64_t ti, int64_t tj) {
    // Positions outside the image repeat its edge texels.
    ti = std::clamp<int64_t>(ti, 0, W - 1);
    tj = std::clamp<int64_t>(tj, 0, H - 1);
    return &Pix[static_cast<size_t>((tj * W + ti) * 4)];
  };
  const float *t00 = at(i, j), *t10 = at(i + 1, j), *t01 = at(i, j + 1), *t11 = at(i + 1, j + 1);
  std::array<float, 3> out;
  for (int k = 0; k < 3; k++)
    out[k] = (1 - wy) * ((1 - wx) * t00[k] + wx * t10[k]) + wy * ((1 - wx) * t01[k] + wx * t11[k]);
  return out;
}

float SDRoundRect(const Rect& r, float x, float y, const Radii& radii) {
  float hw = r.W / 2, hh = r.H / 2;
  float qx = x - r.X - hw, qy = y - r.Y - hh;
  // The quadrant around the centre picks the radius, in the order top left, top right, bottom
  // right, bottom left with y down.
  float rad = qx < 0 ? (qy < 0 ? radii[0] : radii[3]) : (qy < 0 ? radii[1] : radii[2]);
  float a = std::fabs(qx) - hw + rad, b = std::fabs(qy) - hh + rad;
  float ma = std::max(a, 0.0f), mb = std::max(b, 0.0f);
  // Negative inside and positive outside: for a 10 x 10 box at the origin with radius 2, the
  // centre gives -3 - 2 = -5 and (12, 5) gives 4 - 2 = 2.
  return std::sqrt(ma * ma + mb * mb) + std::min(std::max(a, b), 0.0f) - rad;
}

}  // namespace kivo::scene
