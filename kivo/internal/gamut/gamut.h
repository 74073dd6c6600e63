// Gamut mapping after CSS Color 4: colours inside the target gamut (with a small tolerance)
// are clamped; colours outside keep their Oklch hue and lightness while chroma is reduced by
// binary search until the clipped result is within a just-noticeable difference. 64-bit
// floats throughout; targets sRGB (0) and Display P3 (1).
#pragma once

#include <array>

namespace kivo::gamut {

using Triple = std::array<double, 3>;

enum Space : int { SRGB = 0, DisplayP3 = 1 };

// sRGB encoding to linear light and back, sign-preserving (extended range).
double Decode(double x);
double Encode(double x);
// Linear sRGB to Oklab and back.
Triple Oklab(double r, double g, double b);
Triple LinearSRGB(double L, double a, double b);
// Oklab to Oklch (hue in degrees, 0 up to 360).
Triple Oklch(double L, double a, double b);
// Oklab to linear R, G, B of the target space, and back. Any space other than 1 is sRGB.
Triple toSpace(int space, double L, double a, double b);
Triple fromSpace(int space, double r, double g, double b);
// The Oklch colour mapped into the target space: linear R, G, B each in 0..1.
Triple Map(int space, double L, double C, double h);

}  // namespace kivo::gamut
