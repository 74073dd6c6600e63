/*
 * Pins the backdrop and distance arithmetic to numbers worked out by hand. The blur plan is
 * checked where its downsampling changes, for sigmas that are huge or unusable, and at the frame's
 * edge. Blur weights, texel sampling and rounded-rectangle distances follow as independent cases.
 */
#include "kivo/internal/scene/effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo::scene {
namespace {

TEST(BackdropOf, DownsamplesByPowersOfTwo) {
  struct Case {
    float sigma;
    int64_t down;
    float residual;
    int64_t radius;
  };
  // Averaging squares of side d already blurs with variance d*d/12, so the residual is
  // sqrt(sigma^2 - d^2/12) / d: sigma 4 with d = 2 gives sqrt(16 - 1/3) / 2 = 1.979.
  const Case cases[] = {
      {0, 1, 0, 0},
      {-3, 1, 0, 0},
      {3.9f, 1, std::sqrt(3.9f * 3.9f - 1.0f / 12), 12},
      {4, 2, 1.979057f, 6},
      {16, 8, static_cast<float>(std::sqrt(256.0 - 64.0 / 12) / 8), 0},
      {100, 8, 12.49667f, 38},
  };
  for (const Case& c : cases) {
    Backdrop b = BackdropOf(1000, 1000, Rect{100, 100, 10, 10}, c.sigma);
    EXPECT_EQ(b.Down, c.down) << c.sigma;
    EXPECT_NEAR(b.Sigma, c.residual, 1e-4) << c.sigma;
    // A radius of 0 in the table leaves that row's radius unchecked.
    if (c.radius) {
      EXPECT_EQ(b.Radius, c.radius) << c.sigma;
    }
  }
  // A blur wider than the frame is one as wide as the frame; NaN is none.
  const float inf = std::numeric_limits<float>::infinity();
  for (float sigma : {1e6f, std::numeric_limits<float>::max(), inf}) {
    Backdrop b = BackdropOf(1000, 600, Rect{100, 100, 10, 10}, sigma);
    EXPECT_EQ(b.Down, 8) << sigma;
    // The longer side, 1000 pixels, is 125 texels of 8, and the radius is three times that.
    EXPECT_EQ(b.Sigma, 125) << sigma;
    EXPECT_EQ(b.Radius, 375) << sigma;
    EXPECT_EQ(b.Area, IRect::Of(0, 0, 1000, 600)) << sigma;
  }
  for (float sigma : {std::nanf(""), -inf}) {
    Backdrop b = BackdropOf(1000, 600, Rect{100, 100, 10, 10}, sigma);
    EXPECT_EQ(b.Down, 1) << sigma;
    EXPECT_EQ(b.Sigma, 0) << sigma;
    EXPECT_EQ(b.Radius, 0) << sigma;
  }
  // Sigma 0: the pixel cover of the bounds with a margin of one.
  Backdrop z = BackdropOf(1000, 1000, Rect{10.5f, 20.25f, 5, 5}, 0);
  // Across, 10.5 to 15.5 covers pixels 10 to 16, which the margin widens to 9 to 17.
  EXPECT_EQ(z.Area, IRect::Of(9, 19, 17, 27));
  // Cut to the frame.
  Backdrop c = BackdropOf(100, 50, Rect{90, -10, 30, 30}, 0);
  EXPECT_EQ(c.Area, IRect::Of(89, 0, 100, 21));
  EXPECT_EQ(c.Size(), (IPoint{11, 21}));
}

TEST(BlurWeight, Gaussian) {
  EXPECT_EQ(BlurWeight(0, 1), 1);
  EXPECT_EQ(BlurWeight(0, 7), 1);
  EXPECT_NEAR(BlurWeight(2, 1), 0.1353353f, 1e-6);
  // A sigma of 0 still yields a finite weight.
  EXPECT_EQ(BlurWeight(5, 0), 1);
}

TEST(BackdropImage, SampleClampsToTheEdge) {
  BackdropImage b;
  b.Area = IRect::Of(10, 20, 14, 24);
  b.Down = 2;
  b.W = 2;
  b.H = 2;
  b.Pix = {0.1f, 0.2f, 0.3f, 1, 0.5f, 0.5f, 0.5f, 1, 0.9f, 0.8f, 0.7f, 1, 0, 0, 0, 1};
  auto t = b.Sample(11, 21);  // the centre of texel (0, 0)
  EXPECT_FLOAT_EQ(t[0], 0.1f);
  EXPECT_FLOAT_EQ(t[2], 0.3f);
  auto l = b.Sample(-100, -100);
  EXPECT_FLOAT_EQ(l[1], 0.2f);
  auto mid = b.Sample(12, 21);  // halfway between texels (0, 0) and (1, 0)
  EXPECT_FLOAT_EQ(mid[0], 0.3f);
}

TEST(SDRoundRect, Distances) {
  EXPECT_FLOAT_EQ(SDRoundRect({0, 0, 10, 10}, 5, 5, {0, 0, 0, 0}), -5);
  EXPECT_FLOAT_EQ(SDRoundRect({0, 0, 10, 10}, 13, 5, {0, 0, 0, 0}), 3);
  // The corner's arc is centred on (6, 6), so the point lies 5 away on each axis, less the radius
  // 4.
  EXPECT_NEAR(SDRoundRect({0, 0, 10, 10}, 11, 11, {4, 4, 4, 4}), std::sqrt(50.0f) - 4, 1e-5);
  EXPECT_NEAR(SDRoundRect({0, 0, 10, 10}, 11, 11, {4, 4, 4, 4}), 3.071f, 1e-3);
}

}  // namespace
}  // namespace kivo::scene
