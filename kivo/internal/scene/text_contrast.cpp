/*
 * Adjusts glyph coverage to the text's colour, so that contrast and gamma are corrected before
 * blending. A contrast strength is derived from the colour's lightness, then one shared curve is
 * applied, once for a grayscale glyph or once per channel for a subpixel one. GammaRatios supplies
 * that curve's four coefficients from a table; nothing here keeps state between calls.
 */
#include "kivo/internal/scene/text_contrast.h"

#include "kivo/internal/scene/geom.h"

namespace kivo::scene {
namespace {

// The platform's gamma-ratio table, one row per gamma from 1.0 to 2.2 in steps of 0.1.
constexpr float kRatios[13][4] = {
    {0, 0, 0, 0},
    {0.0166f, -0.0807f, 0.2227f, -0.0751f},
    {0.0350f, -0.1760f, 0.4325f, -0.1370f},
    {0.0543f, -0.2821f, 0.6302f, -0.1876f},
    {0.0739f, -0.3963f, 0.8167f, -0.2287f},
    {0.0933f, -0.5161f, 0.9926f, -0.2616f},
    {0.1121f, -0.6395f, 1.1588f, -0.2877f},
    {0.1300f, -0.7649f, 1.3159f, -0.3080f},
    {0.1469f, -0.8911f, 1.4644f, -0.3234f},
    {0.1627f, -1.0170f, 1.6051f, -0.3347f},
    {0.1773f, -1.1420f, 1.7385f, -0.3426f},
    {0.1908f, -1.2652f, 1.8650f, -0.3476f},
    {0.2031f, -1.3864f, 1.9851f, -0.3501f},
};

inline float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Full contrast for text up to lightness 0.5, fading to none at 0.75 and above.
inline float contrastFactor(float contrast, float boost, const std::array<float, 3>& c) {
  // The weights sum to 1, so white gives lightness 1 and no contrast. boost is added outside the
  // clamp and does not fade.
  float l = 0.30f * c[0] + 0.59f * c[1] + 0.11f * c[2];
  return boost + contrast * clamp01(3 - 4 * l);
}

inline float correct(float cov, float k, float f, const std::array<float, 4>& r) {
  // Coverage 0 and 1 stay fixed, and k = 0 changes nothing; k = 1 lifts 0.5 to 0.667. The a * (1 -
  // a) factor below also leaves both ends alone.
  float a = (1 + k) * cov / (k * cov + 1);
  return clamp01(a + a * (1 - a) * ((r[0] * f + r[1]) * a + (r[2] * f + r[3])));
}

}  // namespace

std::array<float, 4> GammaRatios(float gamma) {
  // Rounds to the nearest tenth: 1.8 selects row 8. NaN becomes 0 and is raised to 10, the
  // all-zero row that applies no gamma.
  int64_t i = SatInt(10 * gamma + 0.5f);
  if (i < 10) i = 10;
  if (i > 22) i = 22;
  const float* row = kRatios[i - 10];
  constexpr float P = 4.031434059143066f;  // 65536 / (255*255) * 4
  constexpr float Q = 4.015686511993408f;  // 256 / 255 * 4
  return {row[0] * P * 0.25f, row[1] * Q * 0.25f, row[2] * P * 0.25f, row[3] * Q * 0.25f};
}

float TextCoverage(float alpha, float contrast, float boost, std::array<float, 3> color,
                   std::array<float, 4> ratios) {
  float k = contrastFactor(contrast, boost, color);
  float f = 0.25f * color[0] + 0.5f * color[1] + 0.25f * color[2];
  return correct(alpha, k, f, ratios);
}

std::array<float, 3> SubpixelCoverage(float contrast, float boost, std::array<float, 3> coverage,
                                      std::array<float, 3> color, std::array<float, 4> ratios) {
  // Contrast is common to the three channels, but each is corrected with its own colour value.
  float k = contrastFactor(contrast, boost, color);
  return {correct(coverage[0], k, color[0], ratios), correct(coverage[1], k, color[1], ratios),
          correct(coverage[2], k, color[2], ratios)};
}

}  // namespace kivo::scene
