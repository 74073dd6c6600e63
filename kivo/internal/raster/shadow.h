// The shared arithmetic of blurred shadows: the Gaussian, the error function in the form the
// shadows use, and the per-row vertical samples with their corner-narrowed half-widths.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kivo/internal/raster/shape.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

// exp(-t^2 / (2 sigma^2)) / (sqrt(2 pi) sigma), the exponential in 64-bit floats.
float gaussian(float t, float sigma);

// sign(x) * (1 - 1 / (1 + 0.278393|x| + 0.230389x^2 + 0.078108x^4)^4): an approximation of
// the error function with no cubic term, in 32-bit floats.
inline float shadowErf(float x) {
  const float a = std::fabs(x), a2 = a * a;
  const float d = 1 + 0.278393f * a + 0.230389f * a2 + 0.078108f * (a2 * a2);
  const float d2 = d * d;
  const float r = 1 - 1 / (d2 * d2);
  return x < 0 ? -r : r;
}

// The four vertical samples of one row.
struct rowSamples {
  float sum = 0;  // the row's vertical coverage
  float w[4] = {};
  float hw[4] = {};  // each sample's half-width, narrowed in the corners
  float hmin = 0;
};

// A blurred box: the op's Rect with one corner radius R for all four corners.
struct shadowBox {
  float sigma = 0, hw = 0, hh = 0, cx = 0, cy = 0;
  float k = 0;     // 1 / (sigma sqrt 2)
  float edge = 0;  // this far inside an edge the horizontal coverage counts as 1
  float R = 0;
  bool continuous = false;
  contCorner corner;

  void samples(float py, rowSamples& out) const;
  // The horizontal coverage of the unnarrowed box at the pixel centres of columns x0..x1-1
  // into out[0..x1-x0).
  void profile(int64_t x0, int64_t x1, float* out) const;
  // Horizontal coverage at the pixel centres of columns x0..x1-1 into out[0..x1-x0):
  // sum over the samples l of (erf((px - cx + hw_l) k) - erf((px - cx - hw_l) k)) (w_l / 2),
  // in tight loops the compiler can vectorise.
  // scratch is storage the caller keeps between calls.
  void horizontalRow(const rowSamples& s, int64_t x0, int64_t x1, float* out, std::vector<float>& scratch) const;
};

shadowBox newShadowBox(const scene::Op& op);

// A straight colour premultiplied with its alpha times opacity: alpha = opacity * A / 255.
std::array<float, 4> premulBy(scene::Color c, float opacity);
// The shape of a shadow's Cast box with CastRadii fitted (negated when Continuous).
shape castShape(const scene::Op& op);

}  // namespace kivo::raster
