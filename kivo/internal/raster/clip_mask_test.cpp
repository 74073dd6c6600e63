#include "kivo/internal/raster/clip_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "kivo/internal/raster/rastertest.h"

namespace kivo::raster {
namespace {

using scene::ClipShape;
using testing::clipOp;
using testing::fillOp;
using testing::popOp;
using testing::sceneOf;

// The mask must be the alpha a white fill of the whole frame gets under the same clips.
TEST(ClipMask, MatchesDrawingUnderTheSameClips) {
  struct Case {
    const char* name;
    std::vector<ClipShape> shapes;
  };
  const Case cases[] = {
      {"square at fractions", {{{3.25f, 4.5f, 20.5f, 10.25f}, {}, {}, false}}},
      {"rounded", {{{2, 2, 30, 24}, {8, 0, 4, 12}, {}, false}}},
      {"continuous", {{{2, 2, 30, 24}, {9, 9, 9, 9}, {}, true}}},
      {"rotated", {{{8, 8, 16, 16}, {}, scene::Translation(16, 16).Mul(scene::Rotation(30)).Mul(scene::Translation(-16, -16)), false}}},
      {"nested rounded in square", {{{0, 0, 20, 40}, {}, {}, false}, {{4, 6, 28, 20}, {6, 6, 6, 6}, {}, false}}},
      {"singular transform", {{{0, 0, 20, 20}, {}, scene::Scaling(0, 1), false}}},
      {"projective", {{{-40, 2, 70, 24}, {6, 6, 6, 6}, scene::Projective(1, 0, 0, 1, 4, 2, 0.02f, 0), false}}},
      {"rotated inside continuous",
       {{{1, 1, 34, 28}, {10, 10, 10, 10}, {}, true},
        {{-12, -12, 24, 24}, {4, 4, 4, 4}, scene::Translation(18, 15).Mul(scene::Rotation(45)), false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene s = sceneOf(36, 30);
    for (const ClipShape& sh : c.shapes) {
      scene::Op op = clipOp(sh.Rect, sh.Radii);
      op.Transform = sh.Transform;
      op.Continuous = sh.Continuous;
      s.Ops.push_back(op);
    }
    s.Ops.push_back(fillOp({-10, -10, 60, 60}, {255, 255, 255, 255}));
    for (size_t i = 0; i < c.shapes.size(); i++) s.Ops.push_back(popOp());
    Image want = testing::draw(s);
    // An area that does not start at the frame's origin checks the placement.
    const scene::IPoint min{2, 1}, max{34, 29};
    auto mask = ClipMask(nullptr, c.shapes, min, max);
    ASSERT_EQ(mask->W, 32);
    ASSERT_EQ(mask->H, 28);
    int64_t differ = 0;
    for (int64_t y = min.Y; y < max.Y; y++) {
      for (int64_t x = min.X; x < max.X; x++) {
        const uint8_t* m = &mask->Pix[static_cast<size_t>(((y - min.Y) * 32 + (x - min.X)) * 4)];
        const uint8_t a = testing::pixel(want, x, y)[3];
        EXPECT_TRUE(m[0] == 0 && m[1] == 0 && m[2] == 0);
        // The drawing cuts at each clip's pixel box; the mask also evaluates a 3-pixel margin
        // around it, where a smooth corner's ramp may leave the faintest coverage.
        bool inBox = true;
        for (const ClipShape& sh : c.shapes) {
          const scene::Rect b = sh.Transform.Bounds(sh.Rect);
          inBox = inBox && x >= std::floor(b.X) && x < std::ceil(b.X + b.W) && y >= std::floor(b.Y) &&
                  y < std::ceil(b.Y + b.H);
        }
        if (inBox ? m[3] != a : std::abs(m[3] - a) > 1) differ++;
      }
    }
    EXPECT_EQ(differ, 0);
  }
}

TEST(ClipMask, SolidInteriorsCornersAndDisjointClips) {
  const ClipShape whole{{0, 0, 100, 100}, {}, {}, false};
  auto mask = ClipMask(nullptr, std::span(&whole, 1), {0, 0}, {100, 100});
  for (size_t i = 3; i < mask->Pix.size(); i += 4) ASSERT_EQ(mask->Pix[i], 255) << i / 4;
  const ClipShape round{{0, 0, 100, 100}, {10, 10, 10, 10}, {}, false};
  mask = ClipMask(mask, std::span(&round, 1), {0, 0}, {100, 100});
  auto alpha = [&](int x, int y) { return mask->Pix[static_cast<size_t>((y * 100 + x) * 4 + 3)]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(50, 50), 255);
  EXPECT_EQ(alpha(50, 0), 255);
  EXPECT_EQ(alpha(0, 50), 255);
  EXPECT_EQ(alpha(99, 50), 255);
  EXPECT_EQ(alpha(50, 99), 255);
  const ClipShape apart[] = {{{0, 0, 40, 40}, {}, {}, false}, {{60, 60, 40, 40}, {}, {}, false}};
  mask = ClipMask(mask, apart, {0, 0}, {100, 100});
  for (size_t i = 3; i < mask->Pix.size(); i += 4) ASSERT_EQ(mask->Pix[i], 0) << i / 4;
}

// Large masks are written by several workers; the rows must come out as from one.
TEST(ClipMask, WorkersWriteTheSameMask) {
  const ClipShape shapes[] = {{{10, 10, 900, 700}, {40, 40, 40, 40}, {}, true},
                              {{-200, -150, 400, 300}, {30, 30, 30, 30}, scene::Translation(480, 380).Mul(scene::Rotation(20)), false}};
  SetParallelism(8);
  auto many = ClipMask(nullptr, shapes, {0, 0}, {960, 760});
  SetParallelism(1);
  auto one = ClipMask(nullptr, shapes, {0, 0}, {960, 760});
  SetParallelism(0);
  EXPECT_EQ(many->Pix, one->Pix);
}

TEST(ClipMask, RedrawsIntoTheGivenPictureAndAdvancesItsVersion) {
  const ClipShape round{{0, 0, 10, 10}, {5, 5, 5, 5}, {}, false};
  auto first = ClipMask(nullptr, std::span(&round, 1), {0, 0}, {10, 10});
  const uint64_t v = first->Version();
  EXPECT_EQ(v, 2u);  // made at 1, then drawn
  const uint8_t* storage = first->Pix.data();
  auto again = ClipMask(first, std::span(&round, 1), {0, 0}, {10, 10});
  EXPECT_EQ(again.get(), first.get());
  EXPECT_EQ(again->Version(), v + 1);
  EXPECT_EQ(again->Pix.data(), storage);
  // A smaller area keeps the storage too; a larger one resizes the same picture.
  again = ClipMask(first, std::span(&round, 1), {0, 0}, {6, 4});
  EXPECT_EQ(again.get(), first.get());
  EXPECT_EQ(again->Version(), v + 3);  // resized and drawn
  EXPECT_EQ(again->Pix.size(), 6u * 4 * 4);
  again = ClipMask(first, std::span(&round, 1), {0, 0}, {20, 20});
  EXPECT_EQ(again.get(), first.get());
  EXPECT_EQ(again->W, 20);
  EXPECT_EQ(again->Pix.size(), 20u * 20 * 4);
  // Outside every shape the mask is clear, also where an earlier call left coverage.
  EXPECT_EQ(again->Pix[(15 * 20 + 15) * 4 + 3], 0);
  EXPECT_EQ(again->Pix[(5 * 20 + 5) * 4 + 3], 255);
}

}  // namespace
}  // namespace kivo::raster
