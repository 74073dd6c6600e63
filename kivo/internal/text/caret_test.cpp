#include <gtest/gtest.h>

#include <string>

#include "kivo/internal/text/layout.h"
#include "kivo/internal/text/hand_layout_test.h"

namespace kivo::text {
namespace {

std::string stopsOf(const Layout& l, int row) {
  std::string out;
  for (const caretStop& s : l.visualStops(row)) {
    out += "(" + std::to_string(s.position.Index) + (s.position.Affinity == Upstream ? "U" : "D") + " " +
           std::to_string(static_cast<int>(s.x)) + " " + std::to_string(s.arrival) + ")";
  }
  return out;
}

float caretX(const Layout& l, int64_t i, Affinity a) { return std::get<0>(l.CaretAt(i, a)); }

TEST(Caret, TwoRunesLeftToRight) {
  Layout l = makeLayout(U"ab", {makeLine(0, 2, {{0, 1, 0, 10}, {1, 1, 10, 10}})});
  EXPECT_EQ(l.Lines[0].lineCarets(), (std::vector<float>{0, 10, 20}));
  EXPECT_EQ(stopsOf(l, 0), "(0D 0 -1)(1U 10 1)(1D 10 -1)(2U 20 1)");
  EXPECT_EQ(l.MoveCaret(0, Downstream, 1), (CaretPosition{1, Upstream}));
  EXPECT_EQ(l.MoveCaret(1, Upstream, 1), (CaretPosition{2, Upstream}));
  EXPECT_EQ(l.MoveCaret(2, Upstream, 1), (CaretPosition{2, Upstream}));  // last line: unchanged
  EXPECT_EQ(l.MoveCaret(2, Upstream, -5), (CaretPosition{1, Downstream}));
  EXPECT_EQ(l.MoveCaret(1, Upstream, 0), (CaretPosition{1, Upstream}));
  EXPECT_EQ(l.PositionAt(10, 5), (CaretPosition{1, Downstream}));
  EXPECT_EQ(l.PositionAt(-50, -50), (CaretPosition{0, Downstream}));
  EXPECT_EQ(l.IndexAt(14, 99), 1);
  EXPECT_EQ(l.IndexAt(15, 0), 1);  // ties go to the lower offset
  EXPECT_EQ(l.Caret(-3), std::make_tuple(0.0f, 0.0f, 10.0f));
  EXPECT_EQ(l.Caret(99), std::make_tuple(20.0f, 0.0f, 10.0f));
}

TEST(Caret, LigaturesSplitByGraphemes) {
  // One glyph over three runes that are three graphemes.
  Layout three = makeLayout(U"ffi", {makeLine(0, 3, {{0, 3, 0, 30}})});
  EXPECT_EQ(three.Lines[0].lineCarets(), (std::vector<float>{0, 10, 20, 30}));
  EXPECT_EQ(stopsOf(three, 0), "(0D 0 -1)(1D 10 0)(2D 20 0)(3U 30 1)");
  // The same glyph over one grapheme (a letter with two combining marks).
  Layout one = makeLayout(U"e\u0301\u0302", {makeLine(0, 3, {{0, 3, 0, 30}})});
  EXPECT_EQ(stopsOf(one, 0), "(0D 0 -1)(3U 30 1)");
  EXPECT_EQ(one.MoveCaret(0, Downstream, 1), (CaretPosition{3, Upstream}));
  EXPECT_EQ(one.IndexAt(11, 0), 1);  // IndexAt is not limited to graphemes
}

TEST(Caret, RightToLeftCluster) {
  Layout l = makeLayout(U"\u05d0", {makeLine(0, 1, {{0, 1, 30, 12, true}}, 0, true)});
  EXPECT_EQ(stopsOf(l, 0), "(1U 30 -1)(0D 42 1)");
  EXPECT_EQ(caretX(l, 0, Downstream), 42);
  EXPECT_EQ(caretX(l, 1, Upstream), 30);
}

TEST(Caret, MixedDirectionsStepVisually) {
  // "ab" then Hebrew "cd" (runes 2, 3) drawn right to left: visual order a b d c.
  Layout l = makeLayout(U"ab\u05d2\u05d3",
                        {makeLine(0, 4, {{0, 1, 0, 10}, {1, 1, 10, 10}, {3, 1, 20, 10, true}, {2, 1, 30, 10, true}})});
  std::vector<CaretPosition> walk;
  CaretPosition c{0, Downstream};
  for (int i = 0; i < 6; ++i) {
    c = l.MoveCaret(c.Index, c.Affinity, 1);
    walk.push_back(c);
  }
  // At x 20 the end of "ab" (2, upstream) and the end of the Hebrew run (4, upstream) meet.
  EXPECT_EQ(walk, (std::vector<CaretPosition>{{1, Upstream}, {2, Upstream}, {3, Downstream}, {2, Downstream},
                                              {2, Downstream}, {2, Downstream}}));
  EXPECT_EQ(caretX(l, 2, Upstream), 20);
  EXPECT_EQ(caretX(l, 2, Downstream), 40);
  EXPECT_EQ(caretX(l, 4, Upstream), 20);
}

TEST(Caret, SoftWrapAndHardBreak) {
  // "ab cd" wrapped after the space: line 0 is 0..3 (space without glyph), line 1 is 3..5.
  Layout soft = makeLayout(U"ab cd", {makeLine(0, 3, {{0, 1, 0, 10}, {1, 1, 10, 10}}),
                                      makeLine(3, 5, {{3, 1, 0, 10}, {4, 1, 10, 10}}, 10)});
  EXPECT_EQ(soft.LineAt(3), 1);
  EXPECT_EQ(soft.CaretAt(3, Downstream), std::make_tuple(0.0f, 10.0f, 10.0f));
  EXPECT_EQ(soft.CaretAt(3, Upstream), std::make_tuple(20.0f, 0.0f, 10.0f));
  EXPECT_EQ(soft.Lines[0].lineCarets(), (std::vector<float>{0, 10, 20, 20}));
  EXPECT_EQ(stopsOf(soft, 0), "(0D 0 -1)(1U 10 1)(1D 10 -1)(2U 20 1)(3D 20 0)");
  EXPECT_EQ(soft.PositionAt(100, 5), (CaretPosition{2, Upstream}));
  EXPECT_EQ(soft.MoveCaret(2, Upstream, 1), (CaretPosition{3, Downstream}));
  // Stepping back lands on the upper line, not on the downstream stop at its end that
  // belongs to the lower line (which would leave the caret where it was).
  EXPECT_EQ(soft.MoveCaret(3, Downstream, -1), (CaretPosition{2, Upstream}));
  EXPECT_EQ(soft.PositionAt(100, 500), (CaretPosition{5, Upstream}));

  // With the space drawn (spaces kept), a click past the end is the line end, upstream.
  Layout kept = makeLayout(U"ab cd", {makeLine(0, 3, {{0, 1, 0, 10}, {1, 1, 10, 10}, {2, 1, 20, 5}}),
                                      makeLine(3, 5, {{3, 1, 0, 10}, {4, 1, 10, 10}}, 10)});
  EXPECT_EQ(kept.PositionAt(100, 5), (CaretPosition{3, Upstream}));
  EXPECT_EQ(kept.MoveCaret(3, Upstream, 1), (CaretPosition{3, Downstream}));

  // Two trailing spaces without glyphs: the first takes the last glyph's edge, the rest the
  // line's end edge.
  Layout two = makeLayout(U"ab  c", {makeLine(0, 4, {{0, 1, 0, 10}, {1, 1, 10, 10}}),
                                     makeLine(4, 5, {{4, 1, 0, 10}}, 10)});
  two.Lines[0].Width = 30;
  EXPECT_EQ(two.Lines[0].lineCarets(), (std::vector<float>{0, 10, 20, 30, 30}));

  Layout hard = makeLayout(U"a\nb", {makeLine(0, 1, {{0, 1, 0, 10}}), makeLine(2, 3, {{2, 1, 0, 10}}, 10)});
  EXPECT_EQ(hard.LineAt(1), 0);
  EXPECT_EQ(hard.LineAt(2), 1);
  EXPECT_EQ(hard.caretLine(2, Upstream), 1);  // not a soft wrap: upstream stays
  EXPECT_EQ(hard.MoveCaret(1, Upstream, 1), (CaretPosition{2, Downstream}));
}

TEST(Caret, EmptyLinesAndLayouts) {
  Layout empty = makeLayout(U"", {makeLine(0, 0, {})});
  empty.Lines[0].X = 5;
  empty.Lines[0].Width = 0;
  EXPECT_EQ(empty.Lines[0].lineCarets(), (std::vector<float>{5}));
  EXPECT_EQ(stopsOf(empty, 0), "(0D 5 0)");
  EXPECT_EQ(empty.PositionAt(40, 0), (CaretPosition{0, Downstream}));

  Layout none;
  EXPECT_EQ(none.Caret(3), std::make_tuple(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(none.CaretAt(3, Upstream), std::make_tuple(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(none.PositionAt(1, 1), (CaretPosition{0, Downstream}));
  EXPECT_EQ(none.IndexAt(1, 1), 0);
  EXPECT_EQ(none.MoveCaret(3, Upstream, 1), (CaretPosition{3, Upstream}));
  EXPECT_TRUE(none.SelectionRanges(0, Downstream, 3, Upstream).empty());
  EXPECT_TRUE(none.Selection(0, 3).empty());
}

TEST(Caret, LeavingALineFollowsItsDirection) {
  // Two right-to-left lines: moving right from the rightmost stop of line 1 goes to the
  // previous line's leftmost stop; from line 0 the caret stays.
  Layout l = makeLayout(U"\u05d0\u05d1\u05d2\u05d3",
                        {makeLine(0, 2, {{1, 1, 0, 10, true}, {0, 1, 10, 10, true}}, 0, true),
                         makeLine(2, 4, {{3, 1, 0, 10, true}, {2, 1, 10, 10, true}}, 10, true)});
  EXPECT_EQ(l.MoveCaret(2, Downstream, 1), (CaretPosition{2, Upstream}));
  EXPECT_EQ(l.MoveCaret(0, Downstream, 1), (CaretPosition{0, Downstream}));
  EXPECT_EQ(l.MoveCaret(4, Upstream, -1), (CaretPosition{4, Upstream}));  // last line, leftmost
  // Left to right: moving right from the end of line 0 reaches the start of line 1.
  Layout r = makeLayout(U"ab\ncd", {makeLine(0, 2, {{0, 1, 0, 10}, {1, 1, 10, 10}}),
                                    makeLine(3, 5, {{3, 1, 0, 10}, {4, 1, 10, 10}}, 10)});
  EXPECT_EQ(r.MoveCaret(2, Upstream, 1), (CaretPosition{3, Downstream}));
  EXPECT_EQ(r.MoveCaret(3, Downstream, -1), (CaretPosition{2, Upstream}));
}

}  // namespace
}  // namespace kivo::text
