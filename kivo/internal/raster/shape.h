// Coverage of rounded boxes. Every box the rasteriser draws is a shape: an axis-aligned
// rectangle with four corners, each a circular arc or a continuous-curvature (smooth) corner
// whose curve leaves the edge farther out and bends more gently. Coverage is the signed
// distance of the pixel centre turned into a one-pixel linear ramp; solid spans (runs of
// pixels wholly inside) let fill loops skip per-pixel work.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "kivo/internal/raster/image.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

using scene::Radii;
using scene::Rect;

constexpr float kContExtent = 1.528665f;  // a smooth corner's extent per unit of radius
constexpr float kContBlend = 0.528665f;   // deliberately not recomputed from the former

// The parameters of one continuous corner.
struct contCorner {
  float r = 0;    // radius
  float e = 0;    // extent along each edge: kContExtent * r
  float eff = 0;  // effective extent after the neighbours take their share of the edges
  float cx = 0;   // fall-back to a circular arc along the horizontal edge (1 = circular)
  float cy = 0;   // the same along the vertical edge

  // Signed distance (negative inside) of a point x from the corner's vertical edge and y
  // from its horizontal edge, both measured inward.
  float dist(float x, float y) const;
  // How far the side is pulled in at distance y from the horizontal edge: an estimate and
  // the last point known to be inside.
  std::pair<float, float> inset(float y) const;
};

// r is the corner's radius; rh, rv the radii of the other corners on the same horizontal and
// vertical edge; w, h the box size.
contCorner newContCorner(float r, float rh, float rv, float w, float h);

struct shape {
  Rect r;
  Radii radii{};  // always >= 0
  bool continuous = false;
  std::array<contCorner, 4> corners{};  // only for continuous shapes
};

// radii in the Corners form: a negative value marks a continuous corner.
shape newShape(const Rect& r, const Radii& radii);

// (found in a corner zone, signed distance) of a continuous shape.
std::pair<bool, float> contDist(const shape& s, float px, float py);
float contCoverage(const shape& s, float px, float py);

// Exact overlap of the pixel square centred at (px, py) with the box.
inline float areaCoverage(const Rect& r, float px, float py) {
  return clamp01(std::min(r.X + r.W, px + 0.5f) - std::max(r.X, px - 0.5f)) *
         clamp01(std::min(r.Y + r.H, py + 0.5f) - std::max(r.Y, py - 0.5f));
}

// Coverage 0..1 of the pixel whose centre is (px, py).
inline float coverage(const shape& s, float px, float py) {
  if (s.continuous) return contCoverage(s, px, py);
  const float dx = px - s.r.X - 0.5f * s.r.W, dy = py - s.r.Y - 0.5f * s.r.H;
  // Each quadrant uses only its own radius; a centre line belongs to the right/lower half.
  const float rr = dx < 0 ? (dy < 0 ? s.radii[0] : s.radii[3]) : (dy < 0 ? s.radii[1] : s.radii[2]);
  if (rr <= 0) return areaCoverage(s.r, px, py);
  const float qx = std::fabs(dx) - 0.5f * s.r.W + rr, qy = std::fabs(dy) - 0.5f * s.r.H + rr;
  float d;
  if (qx > 0 && qy > 0) {
    d = std::sqrt(qx * qx + qy * qy) - rr;
  } else {
    d = std::max(qx, qy) - rr;
  }
  return clamp01(0.5f - d);
}

// How far the side is pulled in by a corner at distance y from the edge it touches.
float inset(const shape& s, int corner, float y);

struct span {
  int64_t x0 = 0, x1 = 0;
};
// Columns wholly inside the shape over the row band y0..y1.
span solidSpan(const shape& s, float y0, float y1);

}  // namespace kivo::raster
