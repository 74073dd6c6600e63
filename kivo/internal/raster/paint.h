// Colour rules every CPU drawing routine shares: source-over compositing of premultiplied
// colours on sRGB-encoded bytes (blend per pixel in floats, blendSpan per run in bytes), the
// paint evaluator for solid colours, linear gradients mixed in sRGB or Oklab, and stripes,
// and the dash pattern of dashed borders. Nothing converts to linear light except the Oklab
// gradient.
#pragma once

#include <array>
#include <cstdint>

#include "kivo/internal/raster/image.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

using RGBAf = std::array<float, 4>;  // premultiplied R, G, B, A in 0..1

// Composites the premultiplied colour k with coverage cov over the BGRA pixel p.
inline void blend(uint8_t* p, float cov, const RGBAf& k) {
  const float a = k[3] * cov;
  if (!(a > 0)) return;
  const float keep = 1 - a;
  p[0] = to8(static_cast<float>(p[0]) / 255 * keep + k[2] * cov);
  p[1] = to8(static_cast<float>(p[1]) / 255 * keep + k[1] * cov);
  p[2] = to8(static_cast<float>(p[2]) / 255 * keep + k[0] * cov);
  p[3] = to8(static_cast<float>(p[3]) / 255 * keep + a);
}

// The same operator over pixels x0 <= x < x1 of a BGRA row, in bytes.
void blendSpan(uint8_t* row, int64_t x0, int64_t x1, float cov, const RGBAf& k);

// The correctly rounded d * (255 - a) / 255 plus the source byte, capped at 255.
inline uint8_t over(uint32_t src, uint32_t d, uint32_t inva) {
  const uint32_t t = d * inva;
  const uint32_t v = src + ((t + ((t + 128) >> 8) + 128) >> 8);
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

float toLinear(float v);
float toSRGB(float v);
std::array<float, 3> oklab(uint8_t r, uint8_t g, uint8_t b);
std::array<float, 3> fromOklab(float L, float a, float b);

// The paint of one op, made once per op and evaluated per pixel centre in the op's space.
class painter {
 public:
  painter() = default;
  painter(const scene::Op& op, float opacity);

  bool solid() const { return kind_ == scene::Paint::Solid; }
  bool visible() const { return c1_[3] > 0 || (kind_ != scene::Paint::Solid && c2_[3] > 0); }
  const RGBAf& first() const { return c1_; }
  RGBAf at(float px, float py) const;

 private:
  scene::Paint kind_ = scene::Paint::Solid;
  RGBAf c1_{}, c2_{};
  std::array<float, 3> lab1_{}, lab2_{};
  std::array<float, 4> g_{};
  float ox_ = 0, oy_ = 0;
};

inline painter newPainter(const scene::Op& op, float opacity) { return painter(op, opacity); }

// The dash factor 0..1 of a border point; widths top, right, bottom, left.
float dash(const scene::Rect& r, float px, float py, const std::array<float, 4>& widths);

}  // namespace kivo::raster
