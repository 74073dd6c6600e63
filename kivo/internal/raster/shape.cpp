/*
 * Builds box shapes and answers two questions about them: how much of a pixel a continuous shape
 * covers, and which columns of a row band need no coverage test. newShape derives the corner
 * parameters once; contDist and solidSpan then read them through contCorner's dist and inset, so a
 * shape whose radii change must be rebuilt. The functions keep no state of their own.
 */
#include "kivo/internal/raster/shape.h"

#include <algorithm>

namespace kivo::raster {

// With radii 10 and 10 on one edge, a width of 100 gives cx = 0 (fully smooth) and a width of 20
// gives 1 (circular), shrinking eff from e to r.
contCorner newContCorner(float r, float rh, float rv, float w, float h) {
  contCorner c;
  c.r = r;
  c.cx = clamp01((kContExtent - w / (rh + r)) / kContBlend);
  c.cy = clamp01((kContExtent - h / (rv + r)) / kContBlend);
  c.e = kContExtent * r;
  c.eff = (r - c.e) * std::max(c.cx, c.cy) + c.e;
  return c;
}

float contCorner::dist(float x, float y) const {
  const float u = std::max(0.0f, 1 - x / e), v = std::max(0.0f, 1 - y / e);
  const float hi = std::max(u, v), lo = std::min(u, v);
  const float t = hi > 0 ? std::min(1.0f, lo / hi) : 0.0f;
  const float d = std::sqrt(u * u + v * v);
  const float P = 0.268531f + t * (1.26803f + t * (-3.64122f + t * (3.15601f - 0.926054f * t)));
  // The smooth-corner radial measure: 1 on the curve.
  const float p = (1 + d) - 1 / (1 - P * (t * t) * std::min(d, 1.0f));
  // The same measure for a circular arc of radius r.
  const float su = std::max(0.0f, kContExtent * u - kContBlend), sv = std::max(0.0f, kContExtent * v - kContBlend);
  // su and sv equal 1 - x/r and 1 - y/r, floored at 0, so (q - 1) * e is about the arc's distance.
  const float q = 0.345834f + 0.654166f * std::sqrt(su * su + sv * sv);
  const float s = v > u ? 1.0f : -1.0f;
  // Near the horizontal edge (v > u) w tends to 0 and cx decides, near the vertical edge cy does;
  // both branches give 0.5 on the diagonal, so there is no jump.
  const float w = clamp01(s * t + 0.5f - s);
  const float A = p + cx * (q - p), B = p + cy * (q - p);
  const float m = A + w * (B - A);
  const float inner = std::min(std::max(eff - x, eff - y), 0.0f);
  return (m - 1) * e + inner;
}

std::pair<float, float> contCorner::inset(float y) const {
  if (y >= e || r <= 0) return {0, 0};
  float a = y < r ? r - std::sqrt((2 * r - y) * y) : 0;  // inset of the circular arc
  float b = e - std::sqrt((2 * e - y) * y);               // inset of an arc of radius e
  float da = dist(a, y), db = dist(b, y);
  if (da <= 0) return {a, a};
  if (db >= 0) return {b, b};
  // The boundary lies between a (outside) and b (inside): false position, Illinois rule.
  int side = 0;
  for (int i = 0; i < 5; i++) {
    const float m = (a * db - b * da) / (db - da);
    const float dm = dist(m, y);
    if (dm > 0) {
      a = m;
      da = dm;
      // Halving the value of an end kept twice running stops that end from stalling the search.
      if (side == -1) db *= 0.5f;
      side = -1;
    } else {
      b = m;
      db = dm;
      if (side == 1) da *= 0.5f;
      side = 1;
    }
  }
  return {(a * db - b * da) / (db - da), b};
}

shape newShape(const Rect& r, const Radii& radii) {
  shape s;
  s.r = r;
  bool continuous = false;
  // One negative radius makes all four corners continuous; -0.0 does not count as negative.
  for (float v : radii) continuous = continuous || v < 0;
  if (!continuous) {
    s.radii = radii;
    return s;
  }
  s.continuous = true;
  for (int i = 0; i < 4; i++) s.radii[i] = std::fabs(radii[i]);
  static constexpr int h[4] = {1, 0, 3, 2}, v[4] = {3, 2, 1, 0};
  for (int i = 0; i < 4; i++) s.corners[i] = newContCorner(s.radii[i], s.radii[h[i]], s.radii[v[i]], r.W, r.H);
  return s;
}

std::pair<bool, float> contDist(const shape& s, float px, float py) {
  const Rect& r = s.r;
  const float l = px - r.X, rt = r.X + r.W - px, t = py - r.Y, b = r.Y + r.H - py;
  float h = -std::min(std::min(l, rt), std::min(t, b));
  const float xs[4] = {l, rt, rt, l}, ys[4] = {t, t, b, b};
  bool found = false;
  for (int i = 0; i < 4; i++) {
    const contCorner& c = s.corners[i];
    if (c.r > 0 && xs[i] < c.e && ys[i] < c.e) {
      h = std::max(h, c.dist(xs[i], ys[i]));
      found = true;
    }
  }
  return {found, h};
}

float contCoverage(const shape& s, float px, float py) {
  auto [found, d] = contDist(s, px, py);
  if (!found) return areaCoverage(s.r, px, py);
  if (std::fabs(d) > 2) return d < 0 ? 1.0f : 0.0f;
  const float dx = contDist(s, px + 0.0625f, py).second - d;
  const float dy = contDist(s, px, py + 0.0625f).second - d;
  const float g = std::max(std::fabs(dx) + std::fabs(dy), 1e-6f);
  // The step cancels out, leaving 0.5 - d / (|slope x| + |slope y|): beside a straight side, d =
  // 0.25 gives 0.25.
  return clamp01(0.5f - 0.0625f * d / g);
}

float inset(const shape& s, int corner, float y) {
  // Takes the point known to be inside, not the estimate, so solid spans do not overreach.
  if (s.continuous) return s.corners[corner].inset(y).second;
  const float rr = s.radii[corner];
  if (rr <= 0 || y >= rr) return 0;
  if (y <= 0) return rr;
  return rr - std::sqrt(rr * rr - (rr - y) * (rr - y));
}

// Measures each corner at the band edge nearest to it, where the shape is narrowest: radius 10 on
// a 100-wide box gives 10..90 for rows 0..1. Rounding inward can leave x0 > x1 on a very thin box,
// which callers must treat as empty.
span solidSpan(const shape& s, float y0, float y1) {
  const Rect& r = s.r;
  if (y0 < r.Y || y1 > r.Y + r.H) return {};
  const float left = r.X + std::max(inset(s, 0, y0 - r.Y), inset(s, 3, r.Y + r.H - y1));
  const float right = r.X + r.W - std::max(inset(s, 1, y0 - r.Y), inset(s, 2, r.Y + r.H - y1));
  return {scene::SatInt(std::ceil(left)), scene::SatInt(std::floor(right))};
}

}  // namespace kivo::raster
