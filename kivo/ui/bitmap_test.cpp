/*
 * Checks the path from fitting to the image op: fitIn is tested alone on a table, halve on a tiny
 * image, and drawBitmap through a fixture whose recorded ops are inspected. The level tests also
 * look at the bitmap's levels and fresh, since stale levels are refilled only when a later call
 * asks for them.
 */
#include "kivo/ui/bitmap.h"

#include <gtest/gtest.h>

#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

// An opaque white bitmap with tightly packed rows, 4 bytes per pixel.
std::shared_ptr<Bitmap> solid(int w, int h) {
  scene::Picture p;
  p.Format = scene::PixelFormat::RGBA;
  p.Bounds = scene::IRect::Of(0, 0, w, h);
  p.Stride = 4 * w;
  p.Pix.assign(static_cast<size_t>(4 * w * h), 255);
  return NewBitmap(std::move(p));
}

TEST(BitmapTest, Fitting) {
  struct Case {
    uint8_t fit;
    float iw, ih, bw, bh;
    fitted want;
  };
  // Each row gives the mode, image size, box size and expected result, with the box at the origin.
  // For FitNone, 400 in 100 is centred at -150, so u = 150 / 400 = 0.375.
  const Case cases[] = {
      {FitContain, 100, 50, 200, 200, {0, 50, 200, 100, 0, 0, 1, 1}},
      {FitCover, 100, 50, 200, 200, {0, 0, 200, 200, 0.25f, 0, 0.5f, 1}},
      {FitNone, 400, 400, 100, 100, {0, 0, 100, 100, 0.375f, 0.375f, 0.25f, 0.25f}},
      {9, 400, 400, 100, 100, {0, 0, 100, 100, 0.375f, 0.375f, 0.25f, 0.25f}},  // as FitNone
      {FitScaleDown, 10, 10, 100, 100, {45, 45, 10, 10, 0, 0, 1, 1}},
      {FitFill, 10, 20, 100, 100, {0, 0, 100, 100, 0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    fitted g = fitIn(c.fit, 0, 0, c.bw, c.bh, c.iw, c.ih);
    EXPECT_EQ(g.x, c.want.x) << int(c.fit);
    EXPECT_EQ(g.y, c.want.y) << int(c.fit);
    EXPECT_EQ(g.w, c.want.w) << int(c.fit);
    EXPECT_EQ(g.h, c.want.h) << int(c.fit);
    EXPECT_FLOAT_EQ(g.u, c.want.u) << int(c.fit);
    EXPECT_FLOAT_EQ(g.v, c.want.v) << int(c.fit);
    EXPECT_FLOAT_EQ(g.uw, c.want.uw) << int(c.fit);
    EXPECT_FLOAT_EQ(g.vh, c.want.vh) << int(c.fit);
  }
}

TEST(BitmapTest, HalvingRepeatsTheEdge) {
  auto img = scene::NewImageRGBA(3, 3, std::vector<uint8_t>(36, 0));
  for (int y = 0; y < 3; y++) img->Pix[static_cast<size_t>((y * 3 + 2) * 4)] = 100;  // last column red 100
  auto half = halve(*img);
  EXPECT_EQ(half->W, 2);
  EXPECT_EQ(half->H, 2);
  // Byte 4 is the red of the second pixel, whose source column 3 is clamped to column 2.
  EXPECT_EQ(half->Pix[4], 100);  // (100 + 100 + 100 + 100 + 2) / 4
  EXPECT_EQ(half->Pix[0], 0);
  EXPECT_NE(half->ID(), img->ID());
}

TEST(BitmapTest, LevelsAndTheImageOp) {
  testing::fixture f;
  auto b = solid(1000, 100);
  Painter& p = f.painter(400, 400, 2);
  // At scale 2 the 100 x 10 box covers 200 x 20 device pixels, so 1000 / 200 = 5 gives two
  // halvings: 500 x 50, then 250 x 25.
  p.drawBitmap(*b, FitFill, false, 0, 0, 100, 10, Radii{});  // 5 source pixels per device pixel
  ASSERT_EQ(f.e.scene.Ops.size(), 1u);
  const auto& op = f.e.scene.Ops[0];
  EXPECT_EQ(op.Image->W, 250);  // level 1
  EXPECT_EQ(op.Src, (Rect{0, 0, 250, 25}));
  EXPECT_EQ(b->levels.size(), 2u);
  EXPECT_EQ(b->fresh, 2);

  // Replacing the pixels makes the levels stale; they are rebuilt in place with a new version.
  uint64_t v = b->levels[0]->Version();
  scene::Picture pic;
  pic.Bounds = scene::IRect::Of(0, 0, 1000, 100);
  pic.Stride = 4000;
  pic.Pix.assign(400000, 7);
  b->Update(std::move(pic));
  EXPECT_EQ(b->fresh, 0);
  // A factor of 2 needs one halving, so only level 0 is refilled and level 1 stays stale.
  b->smaller(2);
  EXPECT_GT(b->levels[0]->Version(), v);
  EXPECT_EQ(b->levels[0]->Pix[0], 7);
  EXPECT_EQ(b->fresh, 1);

  auto one = solid(1, 1);
  EXPECT_EQ(one->smaller(64), one->img);  // a 1 x 1 bitmap never gets levels
  EXPECT_TRUE(one->levels.empty());
}

TEST(BitmapTest, PixelatedOnlyWhenNotShrinking) {
  testing::fixture f;
  auto b = solid(10, 10);
  b->Pixelated(true);
  Painter& p = f.painter(100, 100);
  // Here 10 source pixels cover 20 device pixels, a shrink of 0.5; the next call shrinks by 2,
  // which turns nearest-neighbour sampling off.
  p.drawBitmap(*b, FitFill, true, 0, 0, 20, 20, Radii{2, 2, 2, 2});
  p.drawBitmap(*b, FitFill, false, 0, 0, 5, 5, Radii{});
  EXPECT_TRUE(f.e.scene.Ops[0].Pixelated);
  EXPECT_TRUE(f.e.scene.Ops[0].Grayscale);
  EXPECT_EQ(f.e.scene.Ops[0].Radii, (Radii{2, 2, 2, 2}));
  EXPECT_FALSE(f.e.scene.Ops[1].Pixelated);
}

}  // namespace
}  // namespace kivo::ui
