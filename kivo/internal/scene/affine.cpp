/*
 * Builds, combines, inverts and applies maps of the plane. The makers and the results of
 * composition and inversion pass through make, which turns an exact identity into the unset value,
 * so the operations can test Set first and return early. Plain affine maps are then handled with
 * six coefficients, while projective ones are widened to a 3x3 matrix of doubles and brought back
 * by fromMatrix, which scales the last element to 1 and can fail.
 */
#include "kivo/internal/scene/affine.h"

#include <cmath>
#include <limits>

namespace kivo::scene {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kHorizon = 0.000001f;

// Returns a set map of the coefficients, or the unset value when they are the identity.
Affine make(float a, float b, float c, float d, float x, float y, float g, float h) {
  // The comparison is exact, so a map that is only nearly the identity stays set.
  if (a == 1 && d == 1 && b == 0 && c == 0 && x == 0 && y == 0 && g == 0 && h == 0) return Affine{};
  return Affine{a, b, c, d, x, y, g, h, true};
}

// Lists the rows A C X, B D Y and G H 1. An unset map needs its own case because its coefficients
// are zeros by default, not those of the identity.
std::array<double, 9> widen(const Affine& m) {
  if (!m.Set) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return {m.A, m.C, m.X, m.B, m.D, m.Y, m.G, m.H, 1};
}

}  // namespace

Affine Translation(float x, float y) { return make(1, 0, 0, 1, x, y, 0, 0); }
Affine Scaling(float sx, float sy) { return make(sx, 0, 0, sy, 0, 0, 0, 0); }
Affine Matrix(float a, float b, float c, float d, float x, float y) { return make(a, b, c, d, x, y, 0, 0); }
Affine Projective(float a, float b, float c, float d, float x, float y, float g, float h) {
  return make(a, b, c, d, x, y, g, h);
}

Affine Rotation(float degrees) {
  // The remainder lies in -180 to 180, so 450 becomes 90 and 270 becomes -90. A half turn can come
  // out with either sign (540 gives -180), hence the double test below.
  double r = std::remainder(static_cast<double>(degrees), 360.0);
  if (r == 0) return Affine{};
  // Quarter turns are written out because the sine and cosine of a rounded pi would leave tiny
  // non-zero coefficients.
  if (r == 90) return Affine{0, 1, -1, 0, 0, 0, 0, 0, true};
  if (r == 180 || r == -180) return Affine{-1, 0, 0, -1, 0, 0, 0, 0, true};
  if (r == -90) return Affine{0, -1, 1, 0, 0, 0, 0, 0, true};
  double s = std::sin(r * kPi / 180), c = std::cos(r * kPi / 180);
  return make(static_cast<float>(c), static_cast<float>(s), static_cast<float>(-s),
              static_cast<float>(c), 0, 0, 0, 0);
}

std::pair<Affine, bool> fromMatrix(const std::array<double, 9>& m) {
  if (!std::isfinite(m[8]) || std::fabs(m[8]) < 1e-12) return {Affine{}, false};
  double q[8];
  for (int i = 0; i < 8; i++) {
    q[i] = m[i] / m[8];
    // The limit is the largest finite float; beyond it the narrowing cast below would have no
    // defined result.
    if (!std::isfinite(q[i]) || std::fabs(q[i]) > 3.4028234663852886e38) return {Affine{}, false};
  }
  auto f = [](double v) { return static_cast<float>(v); };
  // The matrix is in row order but make takes columns first, so q[3] is passed as b and q[1] as c.
  return {make(f(q[0]), f(q[3]), f(q[1]), f(q[4]), f(q[2]), f(q[5]), f(q[6]), f(q[7])), true};
}

Affine Affine::Mul(const Affine& b) const {
  const Affine& a = *this;
  if (!a.Set) return b;
  if (!b.Set) return a;
  if (a.Affine2D() && b.Affine2D()) {
    return make(a.A * b.A + a.C * b.B, a.B * b.A + a.D * b.B, a.A * b.C + a.C * b.D,
                a.B * b.C + a.D * b.D, a.A * b.X + a.C * b.Y + a.X, a.B * b.X + a.D * b.Y + a.Y, 0, 0);
  }
  auto p = widen(a), q = widen(b);
  std::array<double, 9> m{};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      m[r * 3 + c] = p[r * 3] * q[c] + p[r * 3 + 1] * q[3 + c] + p[r * 3 + 2] * q[6 + c];
  // This fails when the last element is near zero or a coefficient does not fit a float. The
  // fallback has to be set, since an unset value would act as the identity.
  auto [res, ok] = fromMatrix(m);
  if (!ok) return Affine{0, 0, 0, 0, 0, 0, 0, 0, true};  // collapses every point to the origin
  return res;
}

Vec2 Affine::Point(float x, float y) const {
  if (!Set) return {x, y};
  float px = A * x + C * y + X, py = B * x + D * y + Y;
  if (G == 0 && H == 0) return {px, py};
  float w = G * x + H * y + 1;
  // Points at or behind the horizon are pushed far out rather than flipped.
  w = w < kHorizon ? kHorizon : w;
  return {px / w, py / w};
}

Vec2 Affine::VectorAt(float px, float py, float vx, float vy) const {
  if (!Set) return {vx, vy};
  if (Affine2D()) return {A * vx + C * vy, B * vx + D * vy};
  // Under perspective a direction depends on where it starts, so the two ends are mapped and
  // subtracted; the result is not proportional to the vector's length.
  Vec2 a = Point(px + vx, py + vy), b = Point(px, py);
  return {a.X - b.X, a.Y - b.Y};
}

std::pair<Affine, bool> Affine::Inverse() const {
  if (!Set) return {Affine{}, true};
  if (Affine2D()) {
    double det = static_cast<double>(D) * A - static_cast<double>(C) * B;
    if (det == 0 || !std::isfinite(det)) return {Affine{}, false};
    float a = static_cast<float>(D / det), b = static_cast<float>(-B / det);
    float c = static_cast<float>(-C / det), d = static_cast<float>(A / det);
    // The inverse translation cancels the forward one: it solves a X + c Y + x = 0 and b X + d Y +
    // y = 0.
    float x = -(a * X + c * Y), y = -(b * X + d * Y);
    for (float v : {a, b, c, d, x, y})
      if (!std::isfinite(v)) return {Affine{}, false};
    return {make(a, b, c, d, x, y, 0, 0), true};
  }
  auto m = widen(*this);
  // Cofactors of the 3x3 matrix (row order m0..m8).
  double c00 = m[4] * m[8] - m[5] * m[7], c01 = -(m[3] * m[8] - m[5] * m[6]), c02 = m[3] * m[7] - m[4] * m[6];
  double c10 = -(m[1] * m[8] - m[2] * m[7]), c11 = m[0] * m[8] - m[2] * m[6], c12 = -(m[0] * m[7] - m[1] * m[6]);
  double c20 = m[1] * m[5] - m[2] * m[4], c21 = -(m[0] * m[5] - m[2] * m[3]), c22 = m[0] * m[4] - m[1] * m[3];
  double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // An inverse can still be refused by fromMatrix: its last element is A D - B C, which must not
  // be near zero.
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return {Affine{}, false};
  // The adjugate (transposed cofactors); normalising by its last element gives the inverse.
  return fromMatrix({c00, c10, c20, c01, c11, c21, c02, c12, c22});
}

Rect Affine::Bounds(const Rect& r) const {
  if (!Set) return r;
  const float xs[4] = {r.X, r.X + r.W, r.X, r.X + r.W};
  const float ys[4] = {r.Y, r.Y, r.Y + r.H, r.Y + r.H};
  if (!Affine2D()) {
    // The denominator is linear in x and y, so its minimum over the rectangle is at a corner and
    // four tests are enough.
    for (int i = 0; i < 4; i++)
      if (G * xs[i] + H * ys[i] + 1 <= kHorizon) return Rect{-1000000, -1000000, 2000000, 2000000};
  }
  Vec2 p = Point(xs[0], ys[0]);
  float x0 = p.X, y0 = p.Y, x1 = p.X, y1 = p.Y;
  for (int i = 1; i < 4; i++) {
    p = Point(xs[i], ys[i]);
    if (p.X < x0) x0 = p.X;
    if (p.X > x1) x1 = p.X;
    if (p.Y < y0) y0 = p.Y;
    if (p.Y > y1) y1 = p.Y;
  }
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

Affine Affine::Pixels(float scale) const {
  if (!Set) return *this;
  Affine m = *this;
  // Scaling the output multiplies X and Y, unscaling the input divides G and H, and in A to D the
  // two cancel. The scale must not be zero.
  m.X *= scale;
  m.Y *= scale;
  m.G /= scale;
  m.H /= scale;
  return m;
}

}  // namespace kivo::scene
