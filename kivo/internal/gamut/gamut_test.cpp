/*
 * Checks the transfer functions, the Oklab and Oklch conversions and Map with round trips, special
 * inputs and one worked colour. mapSRGB chains the conversions for a linear colour, while the
 * other cases call Map directly.
 */
#include "kivo/internal/gamut/gamut.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kivo::gamut {
namespace {

TEST(Gamut, TransferIsOddAndRoundTrips) {
  EXPECT_EQ(Decode(-0.5), -Decode(0.5));
  EXPECT_EQ(Encode(-0.2), -Encode(0.2));
  // 0.0625 is exact in binary, so the steps do not drift and both -2 and 2 are tested.
  for (double x = -2; x <= 2; x += 0.0625) EXPECT_NEAR(Encode(Decode(x)), x, 1e-12) << x;
}

TEST(Gamut, OklabRoundTrips) {
  // The third colour has components below 0 and above 1, which the conversions must carry without
  // clamping.
  for (Triple c : {Triple{1, 0, 0}, Triple{0.2, 0.5, 0.9}, Triple{-0.2, 1.04, -0.08}}) {
    Triple lab = Oklab(c[0], c[1], c[2]);
    Triple back = LinearSRGB(lab[0], lab[1], lab[2]);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i], c[i], 1e-6);
  }
  Triple white = Oklab(1, 1, 1);
  EXPECT_NEAR(white[0], 1, 1e-6);
  EXPECT_NEAR(white[1], 0, 1e-6);
  Triple lch = Oklch(0.5, 0, -0.1);
  EXPECT_NEAR(lch[1], 0.1, 1e-12);
  EXPECT_NEAR(lch[2], 270, 1e-9);
}

Triple mapSRGB(Triple linear) {
  Triple lab = Oklab(linear[0], linear[1], linear[2]);
  Triple lch = Oklch(lab[0], lab[1], lab[2]);
  return Map(SRGB, lch[0], lch[1], lch[2]);
}

TEST(Gamut, MapEdgeCases) {
  EXPECT_EQ(Map(SRGB, 1.2, 0.3, 40), (Triple{1, 1, 1}));
  EXPECT_EQ(Map(SRGB, 0, 0.3, 40), (Triple{0, 0, 0}));
  EXPECT_EQ(Map(SRGB, std::nan(""), 0.3, 40), (Triple{0, 0, 0}));
  Triple red = mapSRGB({1, 0, 0});
  EXPECT_NEAR(red[0], 1, 1e-9);
  EXPECT_NEAR(red[1], 0, 1e-9);
  EXPECT_NEAR(red[2], 0, 1e-9);
  // Chroma is clamped to 1 before use, so 5 and 1 give identical results.
  EXPECT_EQ(Map(SRGB, 0.6, 5, 120), Map(SRGB, 0.6, 1, 120));
  EXPECT_EQ(Map(SRGB, 0.6, 0.3, std::nan("")), Map(SRGB, 0.6, 0.3, 0));
}

TEST(Gamut, DisplayP3GreenMapsIntoSRGB) {
  // Linear Display P3 (0, 1, 0) expressed in linear sRGB: these are the factors of g in fromSpace.
  Triple lab = Oklab(-0.2249404, 1.0420571, -0.0786361);
  Triple lch = Oklch(lab[0], lab[1], lab[2]);
  EXPECT_NEAR(lch[0], 0.8488, 1e-3);
  EXPECT_NEAR(lch[1], 0.3685, 1e-3);
  EXPECT_NEAR(lch[2], 145.64, 1e-2);
  Triple m = Map(SRGB, lch[0], lch[1], lch[2]);
  EXPECT_NEAR(m[0], 0, 1e-9);
  EXPECT_NEAR(m[1], 0.9679, 1e-3);
  EXPECT_NEAR(m[2], 0.0219, 1e-3);
  // Adding 0.5 before the cast rounds to the nearest byte: 0.0219 encodes to about 0.16, which
  // gives 41.
  auto byte = [](double v) { return static_cast<int>(Encode(v) * 255 + 0.5); };
  EXPECT_EQ(byte(m[0]), 0);
  EXPECT_EQ(byte(m[1]), 251);
  EXPECT_EQ(byte(m[2]), 41);
  // The same colour is inside Display P3.
  Triple p3 = Map(DisplayP3, lch[0], lch[1], lch[2]);
  EXPECT_NEAR(p3[1], 1, 1e-3);
  EXPECT_NEAR(p3[0], 0, 1e-3);
}

}  // namespace
}  // namespace kivo::gamut
