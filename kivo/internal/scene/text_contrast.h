// Text contrast and gamma. Glyph coverage from the atlases is linear, but compositing happens
// on sRGB-encoded values, so dark text would look thin and light text heavy. These functions
// correct coverage the way the platform's grayscale and subpixel text blending does: an
// enhanced-contrast curve, then an alpha correction depending on the display gamma and the
// text colour. The CPU rasteriser and the GPU text shaders share this arithmetic.
#pragma once

#include <array>

namespace kivo::scene {

// The four correction coefficients for a display gamma (all zero at gamma 1.0 and below).
std::array<float, 4> GammaRatios(float gamma);

// Corrects one grayscale coverage. color is the straight sRGB text colour 0..1.
float TextCoverage(float alpha, float contrast, float boost, std::array<float, 3> color,
                   std::array<float, 4> ratios);

// Corrects the red, green and blue coverages of a subpixel texel.
std::array<float, 3> SubpixelCoverage(float contrast, float boost, std::array<float, 3> coverage,
                                      std::array<float, 3> color, std::array<float, 4> ratios);

}  // namespace kivo::scene
