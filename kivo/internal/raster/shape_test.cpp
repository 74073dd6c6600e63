#include "kivo/internal/raster/shape.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kivo/internal/raster/transform.h"
#include "kivo/internal/scene/effect.h"

namespace kivo::raster {
namespace {

TEST(Coverage, CircularAndPlainBoxes) {
  const shape plain = newShape({0, 0, 10, 10}, {0, 0, 0, 0});
  const shape quarter = newShape({0.25f, 0, 10, 10}, {0, 0, 0, 0});
  const shape round = newShape({0, 0, 100, 100}, {10, 10, 10, 10});
  struct Case {
    const shape* s;
    float px, py, want;
  };
  const Case cases[] = {
      {&plain, 9.5f, 5.5f, 1},
      {&plain, 10.5f, 5.5f, 0},
      {&quarter, 0.5f, 5.5f, 0.75f},  // exact area
      {&round, 0.5f, 0.5f, 0},        // d = 3.44
      {&round, 2.5f, 2.5f, 0},        // d = 0.61
      {&round, 2.5f, 3.5f, 0.5f - (std::sqrt(7.5f * 7.5f + 6.5f * 6.5f) - 10)},  // about 0.575
      {&round, 50.5f, 0.5f, 1},
      {&round, 99.5f, 50.5f, 1},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(coverage(*c.s, c.px, c.py), c.want) << c.px << "," << c.py;
  EXPECT_NEAR(coverage(round, 2.5f, 3.5f), 0.575f, 0.001f);
}

TEST(Coverage, EachQuadrantUsesItsOwnRadius) {
  const shape s = newShape({0, 0, 100, 100}, {0, 30, 0, 0});
  EXPECT_FLOAT_EQ(coverage(s, 0.5f, 0.5f), 1);  // square top-left corner
  EXPECT_FLOAT_EQ(coverage(s, 99.5f, 0.5f), 0);  // rounded top-right corner
  EXPECT_FLOAT_EQ(coverage(s, 99.5f, 99.5f), 1);
}

TEST(SolidSpan, Rows) {
  const shape round = newShape({0, 0, 100, 100}, {10, 10, 10, 10});
  struct Case {
    float y0, y1;
    int64_t x0, x1;
  };
  const Case cases[] = {
      {0, 1, 10, 90},
      {50, 51, 0, 100},
      {-1, 0, 0, 0},   // above the box
      {99, 101, 0, 0},  // reaches below
      {99, 100, 10, 90},
  };
  for (const Case& c : cases) {
    span s = solidSpan(round, c.y0, c.y1);
    EXPECT_EQ(s.x0, c.x0) << c.y0;
    EXPECT_EQ(s.x1, c.x1) << c.y0;
  }
  // Every column of a solid span is fully covered at the row's centre.
  const shape cont = newShape({3, 2, 60, 40}, {-12, -12, -12, -12});
  for (int y = 2; y < 42; y++) {
    span s = solidSpan(cont, static_cast<float>(y), static_cast<float>(y + 1));
    for (int64_t x = s.x0; x < s.x1; x++)
      ASSERT_EQ(coverage(cont, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f), 1) << x << "," << y;
  }
}

TEST(ContinuousCorner, Parameters) {
  contCorner big = newContCorner(10, 10, 10, 100, 100);
  EXPECT_FLOAT_EQ(big.e, 15.28665f);
  EXPECT_EQ(big.cx, 0);
  EXPECT_EQ(big.cy, 0);
  contCorner tight = newContCorner(10, 10, 10, 20, 20);
  EXPECT_NEAR(tight.cx, 0.99999988f, 1e-7);
  EXPECT_FLOAT_EQ(tight.eff, 10);
  // All-negative-zero radii make a plain box.
  shape s = newShape({0, 0, 10, 10}, {-0.0f, -0.0f, -0.0f, -0.0f});
  EXPECT_FALSE(s.continuous);
  shape c = newShape({0, 0, 100, 100}, {-10, 0, 0, 0});
  EXPECT_TRUE(c.continuous);
  EXPECT_EQ(c.radii[0], 10);
}

TEST(ContinuousCorner, SmoothCornerLiesOutsideTheArcAndFallsBackToIt) {
  // On a roomy box the smooth curve leaves the edge farther from the corner than an arc:
  // points near the edge that an arc covers lie outside the smooth shape.
  const shape arc = newShape({0, 0, 100, 100}, {10, 10, 10, 10});
  const shape smooth = newShape({0, 0, 100, 100}, {-10, -10, -10, -10});
  EXPECT_EQ(coverage(arc, 11.5f, 0.5f), 1);
  EXPECT_LT(coverage(smooth, 11.5f, 0.5f), 1);
  auto [found, d] = contDist(smooth, 50, 50);
  EXPECT_FALSE(found);
  EXPECT_EQ(d, -50);
  // On the diagonal the smooth curve meets the arc (which crosses it at 2.93).
  for (float p : {2.5f, 3.0f, 3.5f}) {
    EXPECT_NEAR(contDist(smooth, p, p).second, scene::SDRoundRect(arc.r, p, p, arc.radii), 0.02f) << p;
  }
  // On a box as small as the radii the corner is circular: distances match the arc's.
  const shape tightArc = newShape({0, 0, 20, 20}, {10, 10, 10, 10});
  const shape tightSmooth = newShape({0, 0, 20, 20}, {-10, -10, -10, -10});
  for (float p : {1.0f, 2.0f, 3.0f, 5.0f}) {
    EXPECT_NEAR(contDist(tightSmooth, p, p).second, scene::SDRoundRect(tightArc.r, p, p, tightArc.radii), 0.05f) << p;
  }
}

TEST(Contains, RoundedAndHalfOpen) {
  const Rect r{0, 0, 100, 100};
  struct Case {
    float x, y;
    scene::Radii radii;
    bool continuous, want;
  };
  const Case cases[] = {
      {1, 1, {20, 20, 20, 20}, false, false},
      {50, 0, {20, 20, 20, 20}, false, true},
      {100, 50, {20, 20, 20, 20}, false, false},  // right edge exclusive
      {0, 50, {20, 20, 20, 20}, false, true},
      {6, 6, {20, 20, 20, 20}, false, true},
      {21, 0.1f, {20, 20, 20, 20}, false, true},
      {21, 0.1f, {20, 20, 20, 20}, true, false},  // the smooth curve leaves the edge later
      {15, 15, {80, 80, 80, 80}, false, true},  // fitted to 50
      {10, 10, {80, 80, 80, 80}, false, false},
      {std::nanf(""), 10, {0, 0, 0, 0}, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Contains(r, c.radii, c.continuous, c.x, c.y), c.want) << c.x << "," << c.y;
  // A point exactly on the curved edge counts as inside.
  EXPECT_TRUE(Contains({0, 0, 20, 20}, {10, 10, 10, 10}, false, 10, 0));
}

TEST(TransformedCoverage, SupersamplesNearEdges) {
  const shape s = newShape({0, 0, 100.3f, 100}, {0, 0, 0, 0});
  const scene::Affine m = scene::Scaling(1.01f, 1.01f);
  const scene::Affine inv = m.Inverse().first;
  EXPECT_EQ(transformedCoverage(s, m, inv, 50.5f, 50.5f), 1);  // deep inside: no sampling
  EXPECT_EQ(transformedCoverage(s, m, inv, 200.5f, 50.5f), 0);
  // The right edge lies at 101.303 frame pixels: in pixel 101 one column of the 4 x 4
  // samples (at 101.125) is inside.
  EXPECT_EQ(transformedCoverage(s, m, inv, 101.5f, 50.5f), 0.25f);
  // No inverse set: the untransformed coverage.
  EXPECT_EQ(transformedCoverage(s, scene::Affine{}, scene::Affine{}, 0.5f, 0.5f), coverage(s, 0.5f, 0.5f));
  // Behind the horizon of a projective map nothing is covered.
  const scene::Affine p = scene::Projective(1, 0, 0, 1, 0, 0, 0.001f, 0);
  const shape wide = newShape({-5000, -5000, 10000, 10000}, {0, 0, 0, 0});
  const scene::Affine pinv = p.Inverse().first;
  EXPECT_EQ(transformedCoverage(wide, p, pinv, 500.5f, 10.5f), 1);   // in front: covered
  EXPECT_EQ(transformedCoverage(wide, p, pinv, 2000.5f, 10.5f), 0);  // maps back behind
}

}  // namespace
}  // namespace kivo::raster
