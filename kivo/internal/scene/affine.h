// Affine: the one transform of the display list, a projective map of the plane (a 3x3 matrix
// whose last element is 1) that also covers plain 2-D affine maps. An unset map is the
// identity, and every maker returns the unset value when its result is the identity, so that
// readers take the untransformed fast path by testing one flag.
#pragma once

#include <array>
#include <utility>

#include "kivo/internal/scene/geom.h"

namespace kivo::scene {

struct Affine {
  // A set map sends (x, y) to ((A x + C y + X) / w, (B x + D y + Y) / w), w = G x + H y + 1.
  float A = 0, B = 0, C = 0, D = 0;
  float X = 0, Y = 0;
  float G = 0, H = 0;
  bool Set = false;  // false: the identity, whatever the coefficients hold

  bool Affine2D() const { return G == 0 && H == 0; }

  // The composition that applies b first, then this map.
  Affine Mul(const Affine& b) const;
  Vec2 Point(float x, float y) const;
  // The mapped direction (vx, vy) at the point (px, py).
  Vec2 VectorAt(float px, float py, float vx, float vy) const;
  // The inverse and whether it exists. An unset map with false is not the identity.
  std::pair<Affine, bool> Inverse() const;
  // The axis-aligned box of the mapped rectangle; a huge box when it crosses the horizon.
  Rect Bounds(const Rect& r) const;
  // The same map for coordinates measured in units `scale` times smaller.
  Affine Pixels(float scale) const;

  bool operator==(const Affine&) const = default;
};

Affine Translation(float x, float y);
Affine Scaling(float sx, float sy);
Affine Matrix(float a, float b, float c, float d, float x, float y);
Affine Projective(float a, float b, float c, float d, float x, float y, float g, float h);
// Rotation by degrees; positive turns clockwise with y down; exact at multiples of 90.
Affine Rotation(float degrees);
// A 3x3 matrix in row order normalised by m[8], and whether that succeeded.
std::pair<Affine, bool> fromMatrix(const std::array<double, 9>& m);

}  // namespace kivo::scene
