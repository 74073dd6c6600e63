/*
 * Checks the transform makers and operations against values worked out by hand. Exact equality is
 * used where the arithmetic is meant to be exact, such as quarter turns and small integers, and
 * tolerances where division or sine rounds.
 */
#include "kivo/internal/scene/affine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kivo::scene {
namespace {

TEST(Affine, RotationIsExactAtQuarterTurns) {
  struct Case {
    float deg;
    Affine want;
  };
  // Angles outside -180 to 180 check the wrapping as well: 450 must equal 90, and 540 must equal
  // 180.
  const Case cases[] = {
      {90, Affine{0, 1, -1, 0, 0, 0, 0, 0, true}},    {450, Affine{0, 1, -1, 0, 0, 0, 0, 0, true}},
      {270, Affine{0, -1, 1, 0, 0, 0, 0, 0, true}},   {-90, Affine{0, -1, 1, 0, 0, 0, 0, 0, true}},
      {540, Affine{-1, 0, 0, -1, 0, 0, 0, 0, true}},  {180, Affine{-1, 0, 0, -1, 0, 0, 0, 0, true}},
      {-180, Affine{-1, 0, 0, -1, 0, 0, 0, 0, true}}, {360, Affine{}},
      {0, Affine{}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rotation(c.deg), c.want) << c.deg;
  EXPECT_EQ(Rotation(90).Point(1, 0), (Vec2{0, 1}));
  Affine r = Rotation(30);
  EXPECT_TRUE(r.Set);
  EXPECT_FLOAT_EQ(r.A, std::cos(30 * 3.141592653589793 / 180));
  EXPECT_FLOAT_EQ(r.B, 0.5f);
}

TEST(Affine, MakersReturnUnsetForIdentity) {
  EXPECT_FALSE(Translation(0, 0).Set);
  EXPECT_FALSE(Scaling(1, 1).Set);
  EXPECT_FALSE(Matrix(1, 0, 0, 1, 0, 0).Set);
  EXPECT_FALSE(Projective(1, 0, 0, 1, 0, 0, 0, 0).Set);
  EXPECT_TRUE(Translation(3, 4).Set);
}

TEST(Affine, MulAppliesTheRightOperandFirst) {
  // Scaling first takes (1, 1) to (2, 2) and then to (5, 6); the opposite order would give (8,
  // 10).
  Affine m = Translation(3, 4).Mul(Scaling(2, 2));
  EXPECT_EQ(m.Point(1, 1), (Vec2{5, 6}));
  // Opposite translations cancel exactly, so the product must come back unset.
  EXPECT_FALSE(Translation(3, 4).Mul(Translation(-3, -4)).Set);
  EXPECT_EQ(Affine{}.Mul(Scaling(2, 3)), Scaling(2, 3));
  EXPECT_EQ(Scaling(2, 3).Mul(Affine{}), Scaling(2, 3));
  // Projective composition goes through 64-bit matrices and normalises.
  Affine p = Projective(1, 0, 0, 1, 0, 0, 0.001f, 0);
  // The translation moves 990 to 1000, where w is 2, hence 500.
  Vec2 q = p.Mul(Translation(10, 0)).Point(990, 0);
  EXPECT_NEAR(q.X, 500, 1e-3);
  // A product whose last element is zero collapses every point to the origin.
  Affine a = Projective(1, 0, 0, 1, 0, 0, 1, 0), b = Projective(1, 0, 0, 1, -1, 0, 0, 0);
  // The last element is 1 * -1 + 1 = 0, so the product cannot be normalised.
  Affine z = a.Mul(b);
  EXPECT_EQ(z, (Affine{0, 0, 0, 0, 0, 0, 0, 0, true}));
}

TEST(Affine, PointClampsTheProjectiveDenominator) {
  Affine p = Projective(1, 0, 0, 1, 0, 0, 0.001f, 0);
  EXPECT_FLOAT_EQ(p.Point(1000, 0).X, 500);  // w = 2
  // w = 0 at x = -1000: the point is pushed far out, not flipped.
  EXPECT_FLOAT_EQ(p.Point(-1000, 0).X, -1000 / 9.999999974752427e-07f);
  Rect huge{-1000000, -1000000, 2000000, 2000000};
  // The left corners have w = -2 + 1 = -1, which selects the huge box.
  EXPECT_EQ(p.Bounds(Rect{-2000, 0, 2000, 10}), huge);
  // The right corners have w = 2, which brings x to 500, while the left ones have w = 1 and keep y
  // at 10.
  EXPECT_EQ(p.Bounds(Rect{0, 0, 1000, 10}), (Rect{0, 0, 500, 10}));
}

TEST(Affine, VectorAt) {
  EXPECT_EQ(Translation(7, 9).VectorAt(1, 2, 3, 4), (Vec2{3, 4}));
  EXPECT_EQ(Scaling(2, 3).VectorAt(100, 100, 1, 1), (Vec2{2, 3}));
  Affine p = Projective(1, 0, 0, 1, 0, 0, 0.001f, 0);
  Vec2 v = p.VectorAt(1000, 0, 10, 0);  // a finite difference over the vector itself
  EXPECT_FLOAT_EQ(v.X, p.Point(1010, 0).X - 500);
}

TEST(Affine, Inverse) {
  // A failed inverse is unset too, just like the inverse of the identity below, so only the flag
  // tells them apart.
  auto [s0, ok0] = Scaling(0, 1).Inverse();
  EXPECT_FALSE(ok0);
  EXPECT_FALSE(s0.Set);
  auto [id, ok1] = Affine{}.Inverse();
  EXPECT_TRUE(ok1);
  EXPECT_FALSE(id.Set);
  // The determinant is 2 * 3 - (-1) * 1 = 7, so the inverse has rounded coefficients and the round
  // trip needs a tolerance.
  Affine m = Matrix(2, 1, -1, 3, 5, -7);
  auto [inv, ok2] = m.Inverse();
  ASSERT_TRUE(ok2);
  Vec2 p = inv.Point(m.Point(3, 4).X, m.Point(3, 4).Y);
  EXPECT_NEAR(p.X, 3, 1e-5);
  EXPECT_NEAR(p.Y, 4, 1e-5);
  Affine pr = Projective(1.5f, 0.2f, -0.3f, 0.9f, 4, 5, 0.001f, 0.002f);
  auto [pinv, ok3] = pr.Inverse();
  ASSERT_TRUE(ok3);
  Vec2 f = pr.Point(30, 40);
  Vec2 back = pinv.Point(f.X, f.Y);
  EXPECT_NEAR(back.X, 30, 1e-3);
  EXPECT_NEAR(back.Y, 40, 1e-3);
  // The first two matrix rows are equal, which makes the determinant zero.
  EXPECT_FALSE(Projective(1, 1, 1, 1, 0, 0, 0.5f, 0.5f).Inverse().second);
}

TEST(Affine, BoundsAndPixels) {
  // The turn maps (x, y) to (-y, x), so the y range 0 to 20 becomes the x range -20 to 0.
  EXPECT_EQ(Rotation(90).Bounds(Rect{0, 0, 10, 20}), (Rect{-20, 0, 20, 10}));
  EXPECT_EQ(Affine{}.Bounds(Rect{1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
  Affine m = Projective(1, 0, 0, 1, 3, 4, 0.5f, 0.25f).Pixels(2);
  EXPECT_EQ(m, Projective(1, 0, 0, 1, 6, 8, 0.25f, 0.125f));
  EXPECT_FALSE(Affine{}.Pixels(2).Set);
}

}  // namespace
}  // namespace kivo::scene
