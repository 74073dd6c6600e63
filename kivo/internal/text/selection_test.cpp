#include <gtest/gtest.h>

#include "kivo/internal/text/layout.h"
#include "kivo/internal/text/hand_layout_test.h"

namespace kivo::text {
namespace {

TEST(Selection, RectanglesOfOneLine) {
  Layout l = makeLayout(U"ab", {makeLine(0, 2, {{0, 1, 0, 10}, {1, 1, 10, 10}})});
  EXPECT_EQ(l.Selection(0, 2), (std::vector<Rect>{{0, 0, 20, 10}}));
  EXPECT_EQ(l.Selection(2, 0), (std::vector<Rect>{{0, 0, 20, 10}}));
  EXPECT_TRUE(l.Selection(1, 1).empty());
  EXPECT_EQ(l.SelectionVisual(1, 1, true), (std::vector<Rect>{{10, 0, 14, 10}}));  // on to the end
  EXPECT_EQ(l.SelectionVisual(0, 2, true), (std::vector<Rect>{{0, 0, 24, 10}}));

  // Part of a ligature: a third of its width per rune.
  Layout lig = makeLayout(U"ffi", {makeLine(0, 3, {{0, 3, 0, 30}})});
  EXPECT_EQ(lig.Selection(1, 2), (std::vector<Rect>{{10, 0, 10, 10}}));
  // In a right-to-left cluster the first rune is on the right.
  Layout rtl = makeLayout(U"\u05d0\u05d1", {makeLine(0, 2, {{0, 2, 0, 20, true}}, 0, true)});
  EXPECT_EQ(rtl.Selection(0, 1), (std::vector<Rect>{{10, 0, 10, 10}}));
}

TEST(Selection, LineBreaks) {
  // Hard break: a, line feed, b.
  Layout hard = makeLayout(U"a\nb", {makeLine(0, 1, {{0, 1, 0, 10}}), makeLine(2, 3, {{2, 1, 0, 10}}, 10)});
  EXPECT_EQ(hard.SelectionRanges(0, Downstream, 3, Upstream), (std::vector<Range>{{0, 3}}));
  EXPECT_EQ(hard.SelectionRanges(3, Upstream, 0, Downstream), (std::vector<Range>{{0, 3}}));
  EXPECT_EQ(hard.Selection(0, 3), (std::vector<Rect>{{0, 0, 14, 10}, {0, 10, 10, 10}}));
  // The continuation flag marks the end of the last line too.
  EXPECT_EQ(hard.SelectionVisual(2, 3, true), (std::vector<Rect>{{0, 10, 14, 10}}));

  // Soft wrap: no marker, the next line starts where the first ends.
  Layout soft = makeLayout(U"abcd", {makeLine(0, 2, {{0, 1, 0, 10}, {1, 1, 10, 10}}),
                                     makeLine(2, 4, {{2, 1, 0, 10}, {3, 1, 10, 10}}, 10)});
  EXPECT_EQ(soft.Selection(1, 3), (std::vector<Rect>{{10, 0, 10, 10}, {0, 10, 10, 10}}));
  EXPECT_EQ(soft.SelectionRanges(1, Downstream, 3, Downstream), (std::vector<Range>{{1, 3}}));
  EXPECT_EQ(soft.SelectionRanges(2, Upstream, 2, Downstream), (std::vector<Range>{}));

  // A size of 0 gives markers 14/3 wide; on a right-to-left line the marker is left of X.
  Layout rtl = makeLayout(U"\u05d0\n\u05d1", {makeLine(0, 1, {{0, 1, 50, 10, true}}, 0, true),
                                              makeLine(2, 3, {{2, 1, 50, 10, true}}, 10, true)},
                          0);
  std::vector<Rect> r = rtl.Selection(0, 2);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FLOAT_EQ(r[0].X, 50 - 14.0f / 3);
  EXPECT_FLOAT_EQ(r[0].W, 10 + 14.0f / 3);
}

TEST(Selection, AppendsWithoutWideningWhatWasThere) {
  Layout l = makeLayout(U"ab", {makeLine(0, 2, {{0, 1, 0, 10}, {1, 1, 10, 10}})});
  std::vector<Rect> list = {{5, 0, 5, 10}};
  list = l.AppendSelection(std::move(list), 1, 2, false);
  EXPECT_EQ(list, (std::vector<Rect>{{5, 0, 5, 10}, {10, 0, 10, 10}}));
  std::vector<Rect> buf;
  for (int frame = 0; frame < 2; ++frame) {
    buf.clear();
    l.AppendSelectionTo(buf, 0, 2, false);
  }
  EXPECT_EQ(buf, (std::vector<Rect>{{0, 0, 20, 10}}));
}

TEST(Selection, OppositeDirectionsGiveSeparateRanges) {
  // "ab" then Hebrew "cd" drawn right to left: visual order a b d c, carets
  // 0:0 1:10 2:20|40 3:30 4:20.
  Layout l = makeLayout(U"ab\u05d2\u05d3",
                        {makeLine(0, 4, {{0, 1, 0, 10}, {1, 1, 10, 10}, {3, 1, 20, 10, true}, {2, 1, 30, 10, true}})});
  // From after "a" (x 10) to the caret between the Hebrew letters (x 30): b and d.
  EXPECT_EQ(l.SelectionRanges(1, Downstream, 3, Downstream), (std::vector<Range>{{1, 2}, {3, 4}}));
  EXPECT_EQ(l.Selection(1, 2), (std::vector<Rect>{{10, 0, 10, 10}}));
  EXPECT_EQ(l.Selection(2, 3), (std::vector<Rect>{{30, 0, 10, 10}}));
  EXPECT_EQ(l.Selection(0, 4), (std::vector<Rect>{{0, 0, 40, 10}}));
}

}  // namespace
}  // namespace kivo::text
