// The glass pane's CPU program: the backdrop bent inward near the rim by a bevel of index
// 1.5, re-toned through a curve, tinted, and lit along the rim.
#include <algorithm>
#include <cmath>

#include "kivo/plugins/glass/glass.h"

namespace kivo::glass {
namespace {

float clampRange(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
float sign(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

}  // namespace

float lens(float t, float bezel) {
  if (!(bezel > 0) || t >= bezel) return 0;
  const float u = 1 - std::max(t, 0.0f) / bezel;
  const float u2 = u * u;
  const float v = 1 - u2 * u2;
  const float a = std::pow(v, 0.75f), b = u2 * u;
  const float n = std::sqrt(a * a + b * b);
  const float s = b / n, c = a / n;  // the sine and cosine of the bevel's slope
  const float st = s / 1.5f;         // the refracted sine for an index of 1.5
  const float ct = std::sqrt(1 - st * st);
  // The tangent of the bend, scaled so that the steepest bevel gives 1.
  return ((s * ct - c * st) / (c * ct + s * st)) / 1.118034f;
}

Vec2 normal(Vec2 p, const Rect& r, const scene::Radii& radii) {
  const float hx = r.W / 2, hy = r.H / 2;
  const float qx = p.X - r.X - hx, qy = p.Y - r.Y - hy;
  float rad = qx < 0 ? (qy < 0 ? radii[0] : radii[3]) : (qy < 0 ? radii[1] : radii[2]);
  rad = std::min({1.5f * rad, hx, hy});
  const float ax = std::fabs(qx) - (hx - rad), ay = std::fabs(qy) - (hy - rad);
  if (ax > 0 || ay > 0) {
    const float mx = std::max(ax, 0.0f), my = std::max(ay, 0.0f);
    const float len = std::sqrt(mx * mx + my * my);
    return {sign(qx) * mx / len, sign(qy) * my / len};
  }
  if (ax > ay) return {sign(qx), 0};
  return {0, sign(qy)};
}

void pixels::Begin(const scene::EffectOp& op, const Rect& r, const scene::Radii& fitted) {
  const auto& q = op.Params;
  m.blur = op.Blur;
  m.bezel = q[0], m.refraction = q[1], m.rim = q[2], m.rimWidth = q[3];
  m.tint = {q[4], q[5], q[6], q[7]};
  m.low = q[8], m.high = q[9], m.curve = q[10], m.saturation = q[11];
  lx = q[12], ly = q[13];
  m.wideTint = {};
  m.light = 0;
  rect = r;
  radii = fitted;
  toneLinear = m.curve == 1;
  if (!toneLinear) {
    for (size_t i = 0; i < toneTable.size(); i++)
      toneTable[i] = 1 - std::pow(1 - static_cast<float>(i) / 1024, m.curve);
  }
}

std::array<float, 3> pixels::tone(std::array<float, 3> c) const {
  const float lum = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  const float l = lum > 0 ? (lum < 1 ? lum : 1) : 0;  // NaN reads as 0: it indexes the table
  float e = l;
  if (!toneLinear) {
    const float f = 1024 * l;
    const size_t i = std::min<size_t>(static_cast<size_t>(f), 1023);
    e = toneTable[i] + (toneTable[i + 1] - toneTable[i]) * (f - static_cast<float>(i));
  }
  const float base = m.low + e * (m.high - m.low);
  const float k = m.saturation * (m.high - m.low);
  for (float& v : c) v = clampRange((v - lum) * k + base, 0, 1);
  return c;
}

std::array<float, 4> pixels::Color(float x, float y, const scene::BackdropImage* b) const {
  const Vec2 p{x, y};
  const float t = std::max(-scene::SDRoundRect(rect, x, y, radii), 0.0f);
  Vec2 n{0, 0};
  if (t < m.bezel || t < 3 * m.rimWidth) n = normal(p, rect, radii);
  Vec2 q = p;
  if (t < m.bezel) {
    const float d = m.refraction * lens(t, m.bezel);
    q = {p.X - n.X * d, p.Y - n.Y * d};
  }
  std::array<float, 3> c = tone(b ? b->Sample(q.X, q.Y) : std::array<float, 3>{0, 0, 0});
  for (int k = 0; k < 3; k++) c[k] += (m.tint[k] - c[k]) * m.tint[3];
  if (m.rim > 0 && t < 3 * m.rimWidth) {
    const float r = t / m.rimWidth;
    const float a = m.rim * static_cast<float>(std::exp(static_cast<double>(-(r * r))));
    const float l = std::fabs(n.X * lx + n.Y * ly);
    for (float& v : c) v += (l - v) * a;
  }
  return {c[0], c[1], c[2], 1};  // the pane is opaque
}

}  // namespace kivo::glass
