// Small conversions shared by the builder's files.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "kivo/internal/gpu/instance.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::gpu {

// A whole-pixel value as a 32-bit coordinate; NaN and values out of range become the
// smallest 32-bit value, which empties any rectangle it bounds on the left or top and is
// never inside one on the right or bottom.
inline int32_t toI32(double v) {
  if (!(v >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
        v <= static_cast<double>(std::numeric_limits<int32_t>::max())))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

inline Scissor intersect(const Scissor& a, const Scissor& b) {
  return Scissor{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                 std::min(a.Bottom, b.Bottom)};
}

// The largest magnitude of four radii, times 1.7 for continuous corners, plus 2: how far in
// from a box's edge its corners and antialiasing can reach.
inline float cornerAllowance(const scene::Radii& r, bool continuous) {
  float a = 0;
  for (float v : r) a = std::max(a, std::fabs(v));
  if (continuous) a *= 1.7f;
  return a + 2;
}

// The whole pixels of a box inset by a on every side.
inline Scissor insetPixels(const scene::Rect& r, float a) {
  return Scissor{toI32(std::ceil(r.X + a)), toI32(std::ceil(r.Y + a)), toI32(std::floor(r.X + r.W - a)),
                 toI32(std::floor(r.Y + r.H - a))};
}

// A glyph's position rounded to whole pixels, halves away from zero, as std::round does but
// without a library call per glyph.
inline float roundHalfAway(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return v;  // 2^23 and beyond is whole already; NaN stays
  float t = static_cast<float>(static_cast<int32_t>(v));
  if (std::fabs(v - t) >= 0.5f) t += v < 0 ? -1.0f : 1.0f;
  return std::copysign(t, v);  // -0.3 rounds to -0
}

inline bool anyNonZero(const scene::Radii& r) { return r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0; }

inline float opacityOf(float o) { return o == 0 ? 1 : o; }

}  // namespace kivo::gpu
