/*
 * Checks the geometry arithmetic with literal numbers, without opening a window. The conversion
 * tests pin the rounding in both directions, and their results feed the centring test, which works
 * on converted sizes. The hit test and the flyout placement run from tables, one row per
 * situation, and a failing row names itself by its point or its name. Placement is covered twice:
 * flipPosition alone on one axis, then Place with both axes and the clamping that follows.
 */
#include "kivo/internal/windows/geometry.h"

#include <gtest/gtest.h>

namespace kivo::windows {
namespace {

TEST(DpiTest, Conversions) {
  struct {
    int64_t v, dpi, pixels;
  } toPx[] = {
      {800, 144, 1200}, {8, 144, 12}, {46, 96, 46}, {46, 144, 69}, {1, 120, 1},  // 1.25 rounds down
      {2, 120, 3},      // 2.5 rounds half up
      {0, 144, 0},
  };
  for (const auto& c : toPx) EXPECT_EQ(toPixels(c.v, c.dpi), c.pixels) << c.v << "@" << c.dpi;

  // The last two rows show the rounding: 3 at 192 is (288 + 96) / 192 = 2, and -3 at 144 is (-288
  // + 72) / 144 = -1, cut toward zero.
  struct {
    int64_t p, dpi, dip;
  } toDip[] = {{2880, 144, 1920}, {1920, 144, 1280}, {1, 144, 1}, {3, 192, 2}, {-3, 144, -1}};
  for (const auto& c : toDip) EXPECT_EQ(toDIP(c.p, c.dpi), c.dip) << c.p << "@" << c.dpi;

  // Sizes come from the difference of the edges.
  EXPECT_EQ(rectToDIP(2880, 0, 2880 + 1920, 1080, 144), (platform::Rect{1920, 0, 1280, 720}));
}

TEST(DpiTest, CenteredWindowAt144Dpi) {
  int64_t w = toPixels(800, 144), h = toPixels(600, 144);
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(h, 900);
  // The spare space is 1360 by 500, and half of it goes before the window on each axis.
  EXPECT_EQ(centerIn(platform::Rect{0, 0, 2560, 1400}, w, h), (platform::Point{680, 250}));
  // Larger than the work area: sticks out on both sides.
  EXPECT_EQ(centerIn(platform::Rect{100, 0, 1000, 800}, 1201, 900), (platform::Point{0, -50}));
}

// A 100 × 80 window with borders of 3 (left), 4 (right) and 5 (bottom) pixels and none at
// the top: the title bar that the program draws there moves the window instead.
TEST(SizingBorderTest, Table) {
  // The rows sit on both sides of each threshold: x 2 is still in the left border and 3 is not, x
  // 95 is free and 96 is in the right one, and y 75 is the first bottom row. The top corners give
  // plain left and right codes.
  struct {
    int64_t x, y, hit;
  } cases[] = {
      {50, 40, 0},  {0, 40, 10},  {2, 40, 10},  {3, 40, 0},   {95, 40, 0},  {96, 40, 11}, {99, 40, 11},
      {50, 74, 0},  {50, 75, 15}, {50, 79, 15}, {0, 79, 16},  {2, 75, 16},  {99, 79, 17}, {96, 75, 17},
      {0, 0, 10},   {50, 0, 0},   {99, 0, 11},  {-1, 40, 0},  {100, 40, 0}, {50, 80, 0},  {50, -1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sizingBorderHit(c.x, c.y, 100, 80, 3, 4, 5), c.hit) << c.x << "," << c.y;
  // Without borders nothing is a border.
  EXPECT_EQ(sizingBorderHit(0, 79, 100, 80, 0, 0, 0), 0);
}

platform::Flyout flyout(uint8_t side, uint8_t align, int64_t gap) {
  platform::Flyout f;
  f.Side = side;
  f.Align = align;
  f.Gap = gap;
  return f;
}

// In the first row, below would start at 700 + 20 + 8 = 728 and end at 878, past 800, so the
// mirror 700 - 8 - 150 = 542 is used. In the second, 542 ends at 692, past 600, so 728 is kept and
// clamped to 600 - 150 = 450 with no flip reported. In the last row, -480 does not fit and neither
// does the mirror at 10, so the position becomes 0 and the width is cut from 500 to 100.
TEST(FlyoutPlaceTest, Table) {
  const platform::Rect anchor{100, 700, 50, 20};
  const platform::Size size{200, 150};
  struct {
    const char* name;
    platform::Flyout f;
    platform::Rect anchor;
    platform::Size size;
    platform::Rect work;
    FlyoutPlacement want;
  } cases[] = {
      {"below overflows, above fits", flyout(platform::SideBelow, platform::AlignStart, 8), anchor,
       size, {0, 0, 1920, 800}, {100, 542, 200, 150, false, true}},
      {"neither side fits: pulled up", flyout(platform::SideBelow, platform::AlignStart, 8), anchor,
       size, {0, 0, 1920, 600}, {100, 450, 200, 150, false, false}},
      {"taller than the work area", flyout(platform::SideBelow, platform::AlignStart, 0),
       {10, 10, 5, 5}, {50, 900}, {0, 0, 800, 600}, {10, 0, 50, 600, false, false}},
      {"centre halves truncate separately", flyout(platform::SideBelow, platform::AlignCenter, 0),
       {100, 100, 51, 10}, {20, 10}, {0, 0, 1000, 1000}, {115, 110, 20, 10, false, false}},
      {"end alignment", flyout(platform::SideBelow, platform::AlignEnd, 0), {100, 100, 50, 10},
       {20, 10}, {0, 0, 1000, 1000}, {130, 110, 20, 10, false, false}},
      {"start alignment flips to the end edge", flyout(platform::SideBelow, platform::AlignStart, 0),
       {900, 100, 50, 10}, {200, 10}, {0, 0, 1000, 1000}, {750, 110, 200, 10, true, false}},
      {"above", flyout(platform::SideAbove, platform::AlignStart, 4), {100, 100, 50, 20}, {60, 30},
       {0, 0, 1000, 1000}, {100, 66, 60, 30, false, false}},
      {"after, flipping before at the right edge", flyout(platform::SideAfter, platform::AlignStart, 4),
       {950, 100, 20, 20}, {60, 30}, {0, 0, 1000, 1000}, {886, 100, 60, 30, true, false}},
      {"before", flyout(platform::SideBefore, platform::AlignEnd, 4), {500, 100, 20, 20}, {60, 30},
       {0, 0, 1000, 1000}, {436, 90, 60, 30, false, false}},
      {"unknown side counts as below", flyout(9, platform::AlignStart, 0), {10, 10, 10, 10}, {5, 5},
       {0, 0, 100, 100}, {10, 20, 5, 5, false, false}},
      {"left of the work area: start edge wins", flyout(platform::SideBelow, platform::AlignEnd, 0),
       {10, 10, 10, 10}, {500, 5}, {0, 0, 100, 100}, {0, 20, 100, 5, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Place(c.f, c.anchor, c.size, c.work), c.want) << c.name;
  }
}

TEST(FlyoutPlaceTest, FlipPositionOneAxis) {
  // Below: a + len + gap; mirrored above: a - gap - size.
  EXPECT_EQ(flipPosition(0, 100, 10, 10, 30, 1, -1, 5).Position, 25);
  // The preferred 80 + 10 + 5 = 95 would end at 125, past 100; the mirror is 80 - 5 - 30.
  AxisPosition mirrored = flipPosition(0, 100, 80, 10, 30, 1, -1, 5);
  EXPECT_EQ(mirrored.Position, 45);
  EXPECT_TRUE(mirrored.Flipped);
}

}  // namespace
}  // namespace kivo::windows
