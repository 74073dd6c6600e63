#include "kivo/internal/raster/transform.h"

#include <cmath>

#include "kivo/internal/raster/draw.h"
#include "kivo/internal/scene/effect.h"

namespace kivo::raster {
namespace {

// A point at or behind the horizon of a projective map is never covered.
bool behindHorizon(const scene::Affine& m, float u, float v) {
  if (!m.Set || (m.G == 0 && m.H == 0)) return false;
  const float w = m.G * u + m.H * v + 1;
  return !(w > 0);
}

inline float signedDistance(const shape& s, float u, float v) {
  return s.continuous ? contDist(s, u, v).second : scene::SDRoundRect(s.r, u, v, s.radii);
}

}  // namespace

float transformedCoverage(const shape& s, const scene::Affine& m, const scene::Affine& inv, float x, float y) {
  if (!inv.Set) return coverage(s, x, y);
  const scene::Vec2 p = inv.Point(x, y);
  if (behindHorizon(m, p.X, p.Y)) return 0;
  const float d = signedDistance(s, p.X, p.Y);
  // The size of the pixel's half-diagonals in the op's space.
  const scene::Vec2 a = inv.VectorAt(x, y, 0.5f, 0.5f), b = inv.VectorAt(x, y, 0.5f, -0.5f);
  const float M = std::max(std::fabs(a.X) + std::fabs(a.Y), std::fabs(b.X) + std::fabs(b.Y));
  if (d < -2 * M) return 1;
  if (d > 2 * M) return 0;
  int count = 0;
  for (int i = 0; i < 4; i++) {
    const float sy = ((static_cast<float>(i) + 0.5f) * 0.25f + y) - 0.5f;
    for (int j = 0; j < 4; j++) {
      const float sx = (x + (static_cast<float>(j) + 0.5f) * 0.25f) - 0.5f;
      const scene::Vec2 q = inv.Point(sx, sy);
      if (signedDistance(s, q.X, q.Y) <= 0) count++;
    }
  }
  return static_cast<float>(count) * 0.0625f;
}

bool Contains(const scene::Rect& r, const scene::Radii& radii, bool continuous, float x, float y) {
  if (!(r.X <= x && x < r.X + r.W && r.Y <= y && y < r.Y + r.H)) return false;
  scene::Radii fitted = scene::FitRadii(r, radii);
  if (continuous)
    for (float& v : fitted) v = -v;
  const shape s = newShape(r, fitted);
  if (s.continuous) return contDist(s, x, y).second <= 0;
  return scene::SDRoundRect(r, x, y, s.radii) <= 0;
}

// Ops under a transform are drawn by the transformed pass, which is not built yet; until
// then they draw nothing. Transformed clips already clip through transformedCoverage.
void renderer::transformed(const Op&, EffectPixels*, const BackdropImage*) {}
void renderer::transformedGlyphs(const Op&) {}
// Effects are drawn by the effect pass, which is not built yet either.
void renderer::effect(const Op&, EffectPixels*, const BackdropImage*) {}

}  // namespace kivo::raster
