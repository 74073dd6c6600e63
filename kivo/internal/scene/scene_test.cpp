/*
 * Checks the display list's helpers by example: radius fitting, border boxes, rectangle edge
 * rules, canvas order, storage reuse and picture conversion. Expected values are exact, since the
 * inputs were chosen to give round results. Several tests compare buffer addresses or reference
 * counts, because avoiding copies and releasing images is part of what they pin down.
 */
#include "kivo/internal/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kivo::scene {
namespace {

TEST(FitRadii, ShrinksEveryCornerByTheTightestSide) {
  struct Case {
    Rect r;
    Radii in, want;
  };
  // In the first row each side needs 60 but has 40, so all radii shrink by 2/3. In the second only
  // the height of 10 is too short for 20, yet every corner is halved.
  const Case cases[] = {
      {{0, 0, 40, 40}, {30, 30, 30, 30}, {20, 20, 20, 20}},
      {{0, 0, 100, 10}, {10, 10, 10, 10}, {5, 5, 5, 5}},
      {{0, 0, 100, 100}, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {{0, 0, 100, 100}, {80, 80, 80, 80}, {50, 50, 50, 50}},
      {{0, 0, 100, 100}, {-5, 10, 0, 0}, {0, 10, 0, 0}},  // negative input comes out as 0
      {{7, 9, 0, 50}, {10, 10, 0, 0}, {0, 0, 0, 0}},     // zero width: the factor is 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitRadii(c.r, c.in), c.want) << c.r.W << "x" << c.r.H;
  }
}

TEST(InnerRadii, SubtractsTheWiderBorderAndKeepsTheContinuousMarker) {
  InnerBox b = InnerRadii({0, 0, 100, 50}, {12, 12, 12, 12}, {2, 4, 2, 4});
  // The box loses 4 + 4 across and 2 + 2 down; each radius loses the wider adjoining border, 12 -
  // 4 = 8.
  EXPECT_EQ(b.Rect, (Rect{4, 2, 92, 46}));
  EXPECT_EQ(b.Radii, (Radii{8, 8, 8, 8}));
  InnerBox c = InnerRadii({0, 0, 100, 50}, {-12, 0, 0, 0}, {2, 4, 2, 4});
  EXPECT_EQ(c.Radii, (Radii{-8, -0.0f, -0.0f, -0.0f}));
  // -0.0f equals 0 in the comparison above, so only the sign bit shows that the marker reached a
  // square corner.
  EXPECT_TRUE(std::signbit(c.Radii[1]));
}

TEST(Op, CornersAndHasBorder) {
  Op op;
  op.Rect = {0, 0, 40, 40};
  op.Radii = {30, 30, 30, 30};
  EXPECT_EQ(Corners(op), (Radii{20, 20, 20, 20}));
  op.Continuous = true;
  EXPECT_EQ(Corners(op), (Radii{-20, -20, -20, -20}));
  EXPECT_FALSE(HasBorder(op));
  op.Border = {0, 1, 0, 0};
  EXPECT_FALSE(HasBorder(op));  // transparent border colour
  op.BorderColor = {1, 2, 3, 4};
  EXPECT_TRUE(HasBorder(op));
}

TEST(Rect, ContainsIsHalfOpenAndNaNIsOutside) {
  Rect r{0, 0, 10, 10};
  EXPECT_TRUE(r.Contains(0, 0));
  EXPECT_FALSE(r.Contains(10, 5));
  EXPECT_FALSE(r.Contains(std::nanf(""), 5));
  EXPECT_TRUE((Rect{0, 0, 0, 5}).Empty());
  // NaN fails W > 0, and Empty negates that test, so it counts as empty.
  EXPECT_TRUE((Rect{0, 0, std::nanf(""), 5}).Empty());
  EXPECT_EQ(r.Intersect({5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
  EXPECT_TRUE(r.Intersect({20, 0, 1, 1}).Empty());
}

TEST(Scene, EachCanvasVisitsNestedFirstAndOnce) {
  auto a = std::make_shared<Image>(), b = std::make_shared<Image>(), c = std::make_shared<Image>();
  a->Scene = std::make_shared<Scene>();
  b->Scene = std::make_shared<Scene>();
  c->Scene = std::make_shared<Scene>();
  Op showB;
  showB.Kind = Kind::Image;
  showB.Image = b;
  Op showA = showB;
  showA.Image = a;
  a->Scene->Ops.push_back(showB);  // A shows B, which shows A
  b->Scene->Ops.push_back(showA);
  Scene top;
  top.Canvases.push_back(c);
  top.Ops.push_back(showA);
  top.Ops.push_back(showB);
  std::vector<uint64_t> seen;
  top.EachCanvas([&](Image& img) { seen.push_back(img.ID()); });
  // c comes first because Canvases is walked before Ops. Visiting a then descends into b, whose op
  // leads back to a and stops, so b is reported before a. The last op finds b already seen.
  EXPECT_EQ(seen, (std::vector<uint64_t>{c->ID(), b->ID(), a->ID()}));
  a->Scene->Ops.clear();  // break the cycle so the images are freed
}

TEST(Scene, ResetKeepsStorageAndDropsReferences) {
  Scene s;
  auto img = std::make_shared<Image>();
  Op op;
  op.Image = img;
  s.Ops.assign(100, op);
  s.Glyphs.resize(10);
  // The local op holds a reference too; dropping it leaves img and the scene's copies as the only
  // owners, so a count of 1 proves Reset released them all.
  op.Image.reset();
  s.Reset();
  EXPECT_TRUE(s.Ops.empty());
  EXPECT_GE(s.Ops.capacity(), 100u);
  EXPECT_EQ(img.use_count(), 1);
}

TEST(Image, IdentityVersionAndResize) {
  auto a = std::make_shared<Image>(), b = std::make_shared<Image>();
  // IDs come from a rising counter, and a is constructed before b.
  EXPECT_GT(b->ID(), a->ID());
  EXPECT_EQ(a->Version(), 1u);
  a->Changed();
  EXPECT_EQ(a->Version(), 2u);
  a->Resize(4, 4);
  EXPECT_EQ(a->Pix.size(), 64u);
  const uint8_t* storage = a->Pix.data();
  a->Resize(2, 2);
  EXPECT_EQ(a->W, 2);
  EXPECT_EQ(a->Pix.size(), 16u);
  EXPECT_EQ(a->Pix.data(), storage);  // large enough: kept
  // Starting from 1, Changed and the two Resize calls each add one.
  EXPECT_EQ(a->Version(), 4u);
}

TEST(NewImage, SharesCompactRGBAAndConvertsTheRest) {
  Picture p;
  p.Format = PixelFormat::RGBA;
  p.Bounds = IRect::Of(0, 0, 2, 1);
  p.Stride = 8;
  p.Pix = {1, 2, 3, 4, 5, 6, 7, 8};
  // Moving a vector keeps its buffer, so this address survives the moves through NewImage.
  const uint8_t* bytes = p.Pix.data();
  auto img = NewImage(std::move(p));
  EXPECT_EQ(img->Pix.data(), bytes);  // handed over, not copied
  EXPECT_EQ(img->Version(), 1u);
  EXPECT_EQ(img->W, 2);

  Picture q;  // bounds from (5, 5): copied into a buffer from (0, 0)
  q.Format = PixelFormat::RGBA;
  q.Bounds = IRect::Of(5, 5, 6, 7);
  // Each row holds one 4-byte pixel and 4 bytes of padding, so the second row starts at byte 8 and
  // the padding must not reach the result.
  q.Stride = 8;
  q.Pix = {9, 9, 9, 9, 0, 0, 0, 0, 7, 7, 7, 7, 0, 0, 0, 0};
  auto qi = NewImage(std::move(q));
  EXPECT_EQ(qi->W, 1);
  EXPECT_EQ(qi->H, 2);
  EXPECT_EQ(qi->Pix, (std::vector<uint8_t>{9, 9, 9, 9, 7, 7, 7, 7}));

  Picture n;  // straight alpha is premultiplied
  n.Format = PixelFormat::NRGBA;
  n.Bounds = IRect::Of(0, 0, 1, 1);
  n.Stride = 4;
  // At alpha 128, 255 becomes 128 and 128 becomes 64, while alpha itself is unchanged.
  n.Pix = {255, 128, 0, 128};
  EXPECT_EQ(NewImage(std::move(n))->Pix, (std::vector<uint8_t>{128, 64, 0, 128}));

  Picture g;
  g.Format = PixelFormat::Gray;
  g.Bounds = IRect::Of(0, 0, 1, 1);
  g.Stride = 1;
  g.Pix = {42};
  EXPECT_EQ(NewImage(std::move(g))->Pix, (std::vector<uint8_t>{42, 42, 42, 255}));
}

}  // namespace
}  // namespace kivo::scene
