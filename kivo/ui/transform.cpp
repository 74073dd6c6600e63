/*
 * Builds, composes and reads element transforms, each either a 2-D map or a shared 4x4 matrix. The
 * factories reject NaN and infinite inputs, and composition checks its product again because
 * finite factors can overflow. Once either side of a composition carries a matrix the result does
 * too, and flat projects it back to a 2-D map.
 */
#include "kivo/ui/transform.h"

#include <cmath>

#include "base/error.h"
#include "kivo/internal/raster/transform.h"
#include "kivo/ui/motion.h"

namespace kivo::ui {
namespace {

void finite(std::initializer_list<float> vs) {
  for (float v : vs)
    if (!std::isfinite(v)) notFinite("transform");
}

}  // namespace

mat4 mat4::identity() {
  mat4 r;
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
  return r;
}

// The bottom row holds the perspective terms G and H, so the fourth output coordinate varies with
// x and y.
mat4 Transform::toMat4() const {
  if (d3) return *d3;
  mat4 r = mat4::identity();
  if (!m.Set) return r;
  r.m = {m.A, m.C, 0, m.X,  //
         m.B, m.D, 0, m.Y,  //
         0,   0,   1, 0,    //
         m.G, m.H, 0, 1};
  return r;
}

// Column 2 is dropped because the element's own z is 0, and row 2 because depth is not drawn.
// Dividing by the last element scales it to 1: with M[0] = 3 and w = 2 the first argument is 1.5.
scene::Affine Transform::flat() const {
  if (!d3) return m;
  const auto& M = d3->m;
  float w = M[15];
  if (w == 0 || std::isnan(w)) {
    scene::Affine z;
    // Without Set this zero map would pass for the identity.
    z.Set = true;
    return z;
  }
  return scene::Projective(M[0] / w, M[4] / w, M[1] / w, M[5] / w, M[3] / w, M[7] / w, M[12] / w, M[13] / w);
}

// The quotient is the z-z entry of the inverse of the upper 3x3 part, and its sign tells which way
// the plane faces. For a half turn about y the determinant is 1 and the minor is -1, so the result
// is true. A singular matrix counts as facing front.
bool Transform::facesAway() const {
  if (!d3) return false;
  const auto& M = d3->m;
  double det = static_cast<double>(M[0]) * (static_cast<double>(M[5]) * M[10] - static_cast<double>(M[6]) * M[9]) -
               static_cast<double>(M[1]) * (static_cast<double>(M[4]) * M[10] - static_cast<double>(M[6]) * M[8]) +
               static_cast<double>(M[2]) * (static_cast<double>(M[4]) * M[9] - static_cast<double>(M[5]) * M[8]);
  if (det == 0) return false;
  return (static_cast<double>(M[0]) * M[5] - static_cast<double>(M[1]) * M[4]) / det < 0;
}

bool Transform::operator==(const Transform& o) const {
  if ((d3 == nullptr) != (o.d3 == nullptr)) return false;
  if (d3) return d3->m == o.d3->m;
  if (!m.Set || !o.m.Set) return m.Set == o.m.Set;
  return m == o.m;
}

// Computes next times this, since column vectors meet the rightmost factor first.
Transform Transform::Then(const Transform& next) const {
  Transform r;
  if (d3 || next.d3) {
    mat4 t = toMat4(), u = next.toMat4();
    auto out = std::make_shared<mat4>();
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) {
        float s = 0;
        for (int k = 0; k < 4; k++) s += u.m[4 * i + k] * t.m[4 * k + j];
        if (!std::isfinite(s)) notFinite("transform");
        out->m[4 * i + j] = s;
      }
    r.d3 = std::move(out);
    return r;
  }
  r.m = next.m.Mul(m);
  if (r.m.Set) finite({r.m.A, r.m.B, r.m.C, r.m.D, r.m.X, r.m.Y, r.m.G, r.m.H});
  return r;
}

Transform Translation(float x, float y) {
  finite({x, y});
  Transform t;
  t.m = scene::Translation(x, y);
  return t;
}

Transform Scaling(float x, float y) {
  finite({x, y});
  Transform t;
  t.m = scene::Scaling(x, y);
  return t;
}

Transform Rotation(float degrees) {
  finite({degrees});
  Transform t;
  t.m = scene::Rotation(degrees);
  return t;
}

Transform transform3D(const mat4& m) {
  for (float v : m.m)
    if (!std::isfinite(v)) notFinite("transform");
  Transform t;
  // Copies of the transform share this matrix, which d3 exposes only as const.
  t.d3 = std::make_shared<mat4>(m);
  return t;
}

bool roundedContains(const Rect& r, float px, float py, const Radii& radii) {
  return raster::Contains(r, radii, false, px, py);
}

}  // namespace kivo::ui
