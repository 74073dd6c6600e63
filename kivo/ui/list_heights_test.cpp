/*
 * Checks the height store against sums worked out by hand. The cases measure some or all rows,
 * then compare positions and estimates, or look directly at the stored blocks and the dirty flag.
 * Where rows are measured, resize comes first because set ignores rows outside [0, n).
 */
#include "kivo/ui/list_heights.h"

#include <gtest/gtest.h>

namespace kivo::ui {
namespace {

TEST(ListHeightsTest, EstimatesAndPrefixSums) {
  listHeights h;
  h.resize(1000);
  h.def = 32;
  EXPECT_EQ(h.height(5), 32);
  EXPECT_EQ(h.top(10, 4), 10 * 36);
  for (int i = 0; i < 10; i++) h.set(i, 20);
  EXPECT_EQ(h.height(500), 20);
  EXPECT_EQ(h.top(100, 0), 2000);
  h.set(70, 50);  // a second block
  // The eleven measured rows average (10 * 20 + 50) / 11 = 22.727..., and rows 10 to 69 are the 60
  // estimated ones.
  EXPECT_DOUBLE_EQ(h.top(71, 0), 10 * 20 + 60 * 22.727272727272727 + 50);
  EXPECT_EQ(h.top(2000, 1), h.top(1000, 1));  // clamped to n
}

TEST(ListHeightsTest, SettingTheSameHeightKeepsTheIndexClean) {
  listHeights h;
  h.resize(10);
  h.set(3, 12);
  h.index();
  h.set(3, 12);
  EXPECT_FALSE(h.dirty);
  h.set(3, 13);
  EXPECT_TRUE(h.dirty);
  h.set(10, 5);  // outside [0, n): ignored
  h.set(-1, 5);
  // Row 3 and the nine estimated rows are all 13, so a total of 130 shows that the ignored calls
  // added nothing.
  EXPECT_EQ(h.top(10, 0), 13 + 9 * 13);
}

TEST(ListHeightsTest, ResizeDropsRowsBeyondTheEnd) {
  listHeights h;
  h.resize(200);
  for (int i = 0; i < 200; i++) h.set(i, static_cast<double>(i % 7 + 1));
  h.resize(70);
  EXPECT_EQ(h.ids.size(), 2u);
  EXPECT_EQ(h.blocks[1]->known, (uint64_t{1} << 6) - 1);  // rows 64..69
  h.resize(200);
  EXPECT_EQ(h.blocks[1]->known, (uint64_t{1} << 6) - 1);  // dropped heights do not come back
  EXPECT_EQ(h.ids.size(), 2u);
}

TEST(ListHeightsTest, ShiftMovesMeasuredRows) {
  listHeights h;
  h.resize(100);
  h.set(0, 50);
  h.set(1, 10);
  h.shift(3);
  EXPECT_EQ(h.height(3), 50);
  EXPECT_EQ(h.height(4), 10);
  EXPECT_EQ(h.height(0), 30);  // estimated: (50 + 10) / 2
  h.shift(-5);                 // rows 3 and 4 leave [0, n)
  EXPECT_TRUE(h.blocks.empty());
  EXPECT_EQ(h.height(0), h.def);
}

TEST(ListHeightsTest, RowAt) {
  listHeights h;
  h.resize(300);
  // Pairs start at multiples of 44, so 44 * 64 + 1 falls in row 128, the first row of the third
  // block.
  for (int i = 0; i < 300; i++) h.set(i, i % 2 == 0 ? 10 : 30);
  struct tc {
    double y;
    int64_t want;
  };
  // With a gap of 2 each pair of rows takes 44.
  for (auto c : std::vector<tc>{{-5, 0}, {0, 0}, {11.9, 0}, {12, 1}, {43.9, 1}, {44, 2}, {1e9, 299},
                                {44 * 64 + 1, 128}}) {
    EXPECT_EQ(h.rowAt(c.y, 2), c.want) << c.y;
  }
  listHeights empty;
  EXPECT_EQ(empty.rowAt(100, 0), 0);
}

}  // namespace
}  // namespace kivo::ui
