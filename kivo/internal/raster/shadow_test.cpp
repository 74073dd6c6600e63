#include "kivo/internal/raster/shadow.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kivo/internal/raster/rastertest.h"

namespace kivo::raster {
namespace {

using testing::draw;
using testing::fillOp;
using testing::pixel;
using testing::Px;
using testing::sceneOf;

scene::Op shadowOp(scene::Rect r, float blur, scene::Color c = {0, 0, 0, 255}) {
  scene::Op op;
  op.Kind = scene::Kind::Shadow;
  op.Rect = r;
  op.Blur = blur;
  op.Color = c;
  return op;
}

TEST(ShadowMath, ErfAndGaussian) {
  EXPECT_EQ(shadowErf(0), 0);
  EXPECT_EQ(shadowErf(-1.3f), -shadowErf(1.3f));
  EXPECT_NEAR(shadowErf(2.6f), 0.99955f, 0.00002f);
  EXPECT_NEAR(gaussian(0, 1), 1 / 2.5066283f, 1e-7);
  // At the centre row of a 100 x 100 box blurred by sigma 10 the four samples lie at +-7.5
  // and +-22.5 with step 15, and cover about 0.9986.
  scene::Op op = shadowOp({0, 0, 100, 100}, 20);
  shadowBox box = newShadowBox(op);
  rowSamples rs;
  box.samples(50, rs);
  EXPECT_NEAR(rs.sum, 0.9986f, 0.0002f);
  EXPECT_FLOAT_EQ(rs.w[0], gaussian(-22.5f, 10) * 15);
}

TEST(ShadowMath, RowsMatchThePlainSumBitForBit) {
  // Rows through a rounded corner mix narrowed and full half-widths; samples that share a
  // half-width share their evaluation, which must not change a bit of the sum.
  scene::Op op = shadowOp({10, 10, 60, 40}, 12);
  op.Radii = {9, 9, 9, 9};
  const shadowBox box = newShadowBox(op);
  std::vector<float> row(120), scratch;
  for (float py : {2.5f, 8.5f, 12.5f, 30.5f, 47.5f}) {
    rowSamples rs;
    box.samples(py, rs);
    box.horizontalRow(rs, -10, 110, row.data(), scratch);
    for (int x = -10; x < 110; x++) {
      const float d = (static_cast<float>(x) + 0.5f) - box.cx;
      float want = 0;
      for (int l = 0; l < 4; l++)
        want += (shadowErf((d + rs.hw[l]) * box.k) - shadowErf((d - rs.hw[l]) * box.k)) * (rs.w[l] * 0.5f);
      ASSERT_EQ(row[static_cast<size_t>(x + 10)], want) << x << "," << py;
    }
  }
}

TEST(Shadow, SharpShadowWithoutCastIsAFill) {
  scene::Op sh = shadowOp({3.5f, 2, 10, 8}, 0.8f, {10, 20, 30, 200});
  sh.Radii = {3, 3, 3, 3};
  scene::Op f = fillOp(sh.Rect, sh.Color, sh.Radii);
  scene::Scene a = sceneOf(20, 14, {sh}), b = sceneOf(20, 14, {f});
  EXPECT_EQ(draw(a).Pix, draw(b).Pix);
}

TEST(Shadow, SharpShadowWithCastCutsTheCasterOut) {
  scene::Op sh = shadowOp({0, 0, 20, 20}, 0.8f);
  sh.Cast = {5, 5, 10, 10};
  scene::Scene s = sceneOf(20, 20, {sh});
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 2, 2)[3], 255);
  EXPECT_EQ(pixel(img, 10, 10)[3], 0);
  sh.Cast = {5.5f, 5, 10, 10};  // anti-aliased at the cast's edge
  scene::Scene h = sceneOf(20, 20, {sh});
  EXPECT_EQ(pixel(draw(h), 5, 10)[3], 128);
}

TEST(Shadow, ReachAndThreshold) {
  // Blur 20 (sigma 10) around a 100 x 100 box at (50, 50) reaches 30 pixels beyond each side.
  scene::Scene s = sceneOf(200, 200, {shadowOp({50, 50, 100, 100}, 20)});
  Image img = draw(s);
  for (int y = 0; y < 200; y++) {
    for (int x = 0; x < 200; x++) {
      if (x < 20 || x >= 180 || y < 20 || y >= 180) {
        ASSERT_EQ(pixel(img, x, y)[3], 0) << x << "," << y;
      }
    }
  }
  EXPECT_GT(pixel(img, 25, 100)[3], 0);
  EXPECT_EQ(pixel(img, 100, 100)[3], to8(0.9986f));  // the interior is the row's vertical sum
  // Symmetric left to right and top to bottom.
  for (int i = 20; i < 100; i += 7) {
    EXPECT_EQ(pixel(img, i, 100), pixel(img, 199 - i, 100)) << i;
    EXPECT_EQ(pixel(img, 100, i), pixel(img, 100, 199 - i)) << i;
  }
}

TEST(Shadow, OneRadiusRoundsAllCorners) {
  // Radii (4, 20, 4, 4) blur like radii 20 on all four corners.
  scene::Op a = shadowOp({20, 20, 60, 60}, 8);
  a.Radii = {4, 20, 4, 4};
  scene::Op b = a;
  b.Radii = {20, 20, 20, 20};
  scene::Scene sa = sceneOf(100, 100, {a}), sb = sceneOf(100, 100, {b});
  EXPECT_EQ(draw(sa).Pix, draw(sb).Pix);
  // The corner is lighter than the middle of a side at the same depth.
  Image img = draw(sa);
  EXPECT_LT(pixel(img, 22, 22)[3], pixel(img, 50, 22)[3]);
}

TEST(Shadow, CastHidesTheShadowAndFaintPixelsStayUntouched) {
  scene::Op sh = shadowOp({20, 20, 60, 60}, 10);
  sh.Cast = {20, 20, 60, 60};
  scene::Scene s = sceneOf(100, 100, {sh});
  s.Clear = {9, 9, 9, 255};
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 50, 50), (Px{9, 9, 9, 255}));
  EXPECT_LT(pixel(img, 50, 15)[0], 9);
  // Where the coverage is at most 0.002 nothing is written, under a soft clip too.
  scene::Op clip = testing::clipOp({0.5f, 0, 100, 100});
  scene::Scene c = sceneOf(100, 100, {clip, shadowOp({40, 40, 20, 20}, 10), testing::popOp()});
  c.Clear = {9, 9, 9, 255};
  Image ci = draw(c);
  EXPECT_EQ(pixel(ci, 25, 25), (Px{9, 9, 9, 255}));  // inside the reach, coverage below 0.002
  EXPECT_LT(pixel(ci, 35, 50)[0], 9);
}

TEST(InsetShadow, FillsTheCastOutsideTheInnerBox) {
  scene::Op in = shadowOp({}, 10, {0, 0, 255, 255});
  in.Inset = true;
  in.Cast = {10, 10, 80, 80};
  scene::Scene e = sceneOf(100, 100, {in});  // an empty inner box: the whole cast box
  Image ei = draw(e);
  EXPECT_EQ(pixel(ei, 50, 50), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel(ei, 5, 5)[3], 0);
  in.Rect = {14, 14, 72, 72};
  scene::Scene s = sceneOf(100, 100, {in});
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 50, 50)[3], 0);  // the middle carries no shadow
  EXPECT_GT(pixel(img, 11, 50)[3], pixel(img, 16, 50)[3]);
  EXPECT_EQ(pixel(img, 5, 50)[3], 0);  // nothing outside the cast box
  in.Blur = 0.5f;                      // sharp
  scene::Scene h = sceneOf(100, 100, {in});
  Image hi = draw(h);
  EXPECT_EQ(pixel(hi, 12, 50)[3], 255);
  EXPECT_EQ(pixel(hi, 14, 50)[3], 0);
}

}  // namespace
}  // namespace kivo::raster
