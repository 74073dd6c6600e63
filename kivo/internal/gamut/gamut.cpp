/*
 * Converts colours between encoded and linear sRGB, linear Display P3, Oklab and Oklch, and brings
 * an Oklch colour into a target gamut. Map converts the colour with toSpace and tests it with
 * inGamut; if it lies outside, it searches for a lower chroma, measuring the clipped candidates in
 * Oklab through deltaE and fromSpace. The functions share no state.
 */
#include "kivo/internal/gamut/gamut.h"

#include <algorithm>
#include <cmath>

namespace kivo::gamut {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kJND = 0.02;
constexpr double kEpsilon = 0.0001;

// The range test is negated so that NaN counts as outside.
bool inGamut(const Triple& c) {
  for (double v : c)
    if (!(v >= -0.00001 && v <= 1.00001)) return false;
  return true;
}

Triple clip(const Triple& c) {
  return {std::clamp(c[0], 0.0, 1.0), std::clamp(c[1], 0.0, 1.0), std::clamp(c[2], 0.0, 1.0)};
}

double deltaE(int space, const Triple& clipped, const Triple& lab) {
  Triple o = fromSpace(space, clipped[0], clipped[1], clipped[2]);
  double dl = o[0] - lab[0], da = o[1] - lab[1], db = o[2] - lab[2];
  return std::sqrt(dl * dl + da * da + db * db);
}

}  // namespace

double Decode(double x) {
  double a = std::fabs(x);
  if (a <= 0.04045) return x / 12.92;
  // pow would give NaN for a negative base, so it works on the magnitude and the sign is put back
  // afterwards.
  return std::copysign(std::pow((a + 0.055) / 1.055, 2.4), x);
}

double Encode(double x) {
  double a = std::fabs(x);
  if (a <= 0.0031308) return 12.92 * x;
  return std::copysign(1.055 * std::pow(a, 0.4166666666666667) - 0.055, x);
}

Triple Oklab(double r, double g, double b) {
  double l = 0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b;
  double m = 0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b;
  double s = 0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b;
  // cbrt accepts negative values, so colours outside sRGB come through; LinearSRGB undoes it by
  // cubing.
  l = std::cbrt(l);
  m = std::cbrt(m);
  s = std::cbrt(s);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

Triple LinearSRGB(double L, double a, double b) {
  double l = L + 0.3963377774 * a + 0.2158037573 * b;
  double m = L - 0.1055613458 * a - 0.0638541728 * b;
  double s = L - 0.0894841775 * a - 1.2914855480 * b;
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

Triple Oklch(double L, double a, double b) {
  double h = std::atan2(b, a) * 180 / kPi;
  // atan2 gives -180 to 180, so a = 0 with b = -0.1 comes out as -90 and becomes 270.
  if (h < 0) h += 360;
  return {L, std::hypot(a, b), h};
}

Triple toSpace(int space, double L, double a, double b) {
  Triple c = LinearSRGB(L, a, b);
  if (space != DisplayP3) return c;
  return {0.8224621 * c[0] + 0.177538 * c[1] + 0 * c[2],
          0.0331941 * c[0] + 0.9668058 * c[1] + 0 * c[2],
          0.0170827 * c[0] + 0.0723974 * c[1] + 0.9105199 * c[2]};
}

Triple fromSpace(int space, double r, double g, double b) {
  if (space == DisplayP3) {
    double sr = 1.2249401 * r - 0.2249404 * g + 0 * b;
    double sg = -0.0420569 * r + 1.0420571 * g + 0 * b;
    double sb = -0.0196376 * r - 0.0786361 * g + 1.0982735 * b;
    return Oklab(sr, sg, sb);
  }
  return Oklab(r, g, b);
}

Triple Map(int space, double L, double C, double h) {
  if (L >= 1) return {1, 1, 1};
  // The negated test also sends a NaN lightness to black.
  if (!(L > 0)) return {0, 0, 0};
  C = std::clamp(C, 0.0, 1.0);
  // NaN compares false with both bounds, so clamp passes it through to this test.
  if (!(C == C)) C = 0;
  if (!std::isfinite(h)) h = 0;
  // Despite their names these are the cosine and sine of the hue, not hyperbolic functions.
  const double cosh = std::cos(h * kPi / 180), sinh = std::sin(h * kPi / 180);
  Triple origin{L, C * cosh, C * sinh};
  Triple rgb = toSpace(space, origin[0], origin[1], origin[2]);
  if (inGamut(rgb)) return clip(rgb);
  Triple clipped = clip(rgb);
  if (deltaE(space, clipped, origin) < kJND) return clipped;
  double lo = 0, hi = C;
  bool loInGamut = true;
  // Halving a span of at most 1 until it is within 0.0001 takes no more than 14 rounds.
  while (hi - lo > kEpsilon) {
    double chroma = (lo + hi) / 2;
    Triple cur{L, chroma * cosh, chroma * sinh};
    Triple c = toSpace(space, cur[0], cur[1], cur[2]);
    if (loInGamut && inGamut(c)) {
      lo = chroma;
      continue;
    }
    clipped = clip(c);
    double e = deltaE(space, clipped, cur);
    if (e < kJND) {
      // A distance between 0.0199 and 0.02 is close enough to the limit to stop. A smaller one
      // leaves room for more chroma, so lo moves up; from then on midpoints are judged by distance
      // alone.
      if (kJND - e < kEpsilon) return clipped;
      loInGamut = false;
      lo = chroma;
    } else {
      hi = chroma;
    }
  }
  return clipped;
}

}  // namespace kivo::gamut
