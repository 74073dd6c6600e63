// Element transforms: a 2-D projective map (the scene's Affine) with an optional 4x4 matrix
// for 3-D work, and the tests that look through world transforms (hit testing, bounds). The
// identity is the common case and costs nothing: an unset map is skipped everywhere.
#pragma once

#include <array>
#include <memory>

#include "kivo/internal/scene/affine.h"
#include "kivo/internal/scene/geom.h"

namespace kivo::ui {

using Rect = scene::Rect;
using Radii = std::array<float, 4>;

// Sixteen floats, row-major, acting on column vectors (x, y, z, 1).
struct mat4 {
  std::array<float, 16> m{};
  static mat4 identity();
};

class Transform {
 public:
  Transform() = default;

  // This transform followed by next.
  Transform Then(const Transform& next) const;

  // Not the identity.
  bool set() const { return d3 != nullptr || m.Set; }
  // The 4x4 form (the 2-D map embedded in the z = 0 plane).
  mat4 toMat4() const;
  // The 2-D projective map that shows the element's plane; a matrix with a zero or NaN
  // last element collapses it to a point.
  scene::Affine flat() const;
  // The transform shows the element's back.
  bool facesAway() const;

  bool operator==(const Transform& o) const;

  scene::Affine m;
  std::shared_ptr<const mat4> d3;  // when present, the transform; m is ignored
};

// Each stops the program with "ui: transform values must be finite" on a NaN or infinity.
Transform Translation(float x, float y);
Transform Scaling(float x, float y);
Transform Rotation(float degrees);
// A transform given by its 4x4 matrix (3-D rotations and perspective).
Transform transform3D(const mat4& m);

// The axis-aligned bounds of r under the map (huge when a corner lies behind the viewer).
inline Rect transformRect(const scene::Affine& map, const Rect& r) { return map.Bounds(r); }
// (px, py) in r (left and top edges in, right and bottom out) and inside its corners rounded
// with circular arcs of the given radii.
bool roundedContains(const Rect& r, float px, float py, const Radii& radii);

}  // namespace kivo::ui
