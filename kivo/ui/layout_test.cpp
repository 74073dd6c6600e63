#include "kivo/ui/layout.h"

#include <gtest/gtest.h>

#include "kivo/ui/layouttest_test.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

using testing::layoutFixture;
using testing::pct;
using testing::px;

TEST(FlexTest, EmptyBoxIsItsPaddingAndBorders) {
  layoutFixture f;
  node* r = f.root();
  node* b = f.child(r);
  // Edges run top, right, bottom, left, so the width is 4 + 2 + 1 + 1 = 8 and the height 1 + 3 + 1
  // + 1 = 6.
  b->pad = {1, 2, 3, 4};
  b->border = {1, 1, 1, 1};
  EXPECT_EQ(intrinsic(b, true), 8);
  EXPECT_EQ(heightAt(b, 100, inf), 6);
}

// Rows of width 300 with children described by (grow, basis, min, max); the resolved widths.
TEST(FlexTest, GrowAndShrinkWithLimits) {
  struct item {
    float grow = 0;
    length basis, width, minW, maxW;
  };
  auto it = [](float grow, length basis, length width = {}, length minW = {}, length maxW = {}) {
    return item{grow, basis, width, minW, maxW};
  };
  struct tc {
    const char* name;
    float width;
    std::vector<item> items;
    std::vector<float> want;
  };
  // An item that hits a limit is frozen there and the others are resolved again. With a maximum of
  // 50, equal shares of 150 become 50 and 250; with a minimum of 70, shrinking 160 into 100 gives
  // 70 and 30 instead of 50 each. Shrinking is weighted by basis: the 50 too many for 100 and 50
  // are taken off as 33.3 and 16.7. Factors that sum to less than one still use up all free space,
  // unlike CSS, where two of 0.25 would take only half of it.
  std::vector<tc> cases = {
      {"grow 1 and 2 share by factor", 300, {it(1, pct(0)), it(2, pct(0))}, {100, 200}},
      {"max width freezes and the rest goes on", 300, {it(1, pct(0), {}, {}, px(50)), it(1, pct(0))}, {50, 250}},
      {"min width wins over shrink", 100, {it(0, px(80), {}, px(70)), it(0, px(80))}, {70, 30}},
      {"shrink by factor times basis", 100, {it(0, px(100)), it(0, px(50))}, {66.66667f, 33.33333f}},
      {"a pixel width is its own minimum", 100, {it(0, {}, px(80)), it(0, {}, px(80))}, {80, 80}},
      {"grow factors below one still share all", 300, {it(0.25f, pct(0)), it(0.25f, pct(0))}, {150, 150}},
      {"no grow leaves free space", 300, {it(0, {}, px(40)), it(0, {}, px(60))}, {40, 60}},
      {"pixel basis is kept by grow", 300, {it(1, px(100)), it(1, pct(0))}, {200, 100}},
  };
  for (const auto& c : cases) {
    layoutFixture f;
    node* r = f.root();
    r->row = true;
    std::vector<node*> kids;
    for (const item& spec : c.items) {
      node* k = f.child(r);
      k->grow = spec.grow;
      k->basis = spec.basis;
      k->width = spec.width;
      k->minW = spec.minW;
      k->maxW = spec.maxW;
      kids.push_back(k);
    }
    layoutBox(r, c.width, 50);
    // Shares in thirds have no exact float value, hence the tolerance.
    for (size_t i = 0; i < kids.size(); i++) EXPECT_NEAR(kids[i]->w, c.want[i], 1e-3) << c.name << " item " << i;
  }
}

TEST(FlexTest, ColumnWithoutDefiniteHeightKeepsContentHeights) {
  layoutFixture f;
  node* r = f.root();
  node* col = f.child(r);  // a column child of a column: its height is indefinite
  node* a = f.child(col);
  a->height = px(20);
  node* g = f.child(col);
  g->grow = 1;
  g->basis = pct(0);
  node* t = f.text(g, "hi");
  (void)t;
  // The root's 400 is definite, but the column does not inherit that: it ends at 20 + 14 = 34, and
  // the growing child finds no free space to take.
  layoutBox(r, 200, 400);
  EXPECT_EQ(col->h, 34);  // the content height of its children
  EXPECT_EQ(a->h, 20);
  EXPECT_EQ(g->h, 14);  // one line of text; 0 % does not resolve against an indefinite size
}

TEST(FlexTest, WrapAndGaps) {
  layoutFixture f;
  node* r = f.root();
  r->row = true;
  r->wrap = true;
  r->gapX = 10;
  r->gapY = 5;
  std::vector<node*> kids;
  for (int i = 0; i < 3; i++) {
    node* k = f.child(r);
    k->width = px(40);
    k->height = px(20);
    kids.push_back(k);
  }
  // Two items need 40 + 10 + 40 = 90 of the 100, and a third would need 140, so it wraps. The
  // lines use 45 of the height of 200; the second starting at 25 shows that the first gets none of
  // the spare space.
  layoutBox(r, 100, 200);
  EXPECT_EQ(kids[0]->x, 0);
  EXPECT_EQ(kids[1]->x, 50);
  EXPECT_EQ(kids[1]->y, 0);
  EXPECT_EQ(kids[2]->x, 0);
  EXPECT_EQ(kids[2]->y, 25);  // second line below the first line's 20 and the 5 gap
}

TEST(FlexTest, CrossAlignment) {
  struct tc {
    Align align;
    bool definite;
    float wantY, wantH;
  };
  std::vector<tc> cases = {
      {AlignCenter, true, 15, 20},
      {AlignEnd, true, 30, 20},
      {AlignStart, true, 0, 20},
      {alignUnset, true, 0, 50},  // unset acts as stretch
  };
  for (const auto& c : cases) {
    layoutFixture f;
    node* r = f.root();
    node* row = f.child(r);
    row->row = true;
    row->height = px(50);
    row->align = c.align;
    node* k = f.child(row);
    k->width = px(10);
    // The item has no height of its own, only this content of 20, so stretching can fill the row's
    // 50. Centring leaves (50 - 20) / 2 = 15 above it, and end alignment 30.
    node* inner = f.child(k);
    inner->height = px(20);
    layoutBox(r, 200, 200);
    EXPECT_EQ(k->y, c.wantY) << int(c.align);
    EXPECT_EQ(k->h, c.wantH) << int(c.align);
  }
}

TEST(FlexTest, JustifyValues) {
  struct tc {
    Align justify;
    std::vector<float> want;  // x of three 20-wide items in 200
  };
  // Three items of 20 leave 140 free. Space between splits it into two gaps of 70. Space around
  // gives each item 46.67, half on either side, so the first starts at 23.33. Space evenly makes
  // four gaps of 35.
  std::vector<tc> cases = {
      {AlignStart, {0, 20, 40}},          {AlignCenter, {70, 90, 110}},      {AlignEnd, {140, 160, 180}},
      {AlignSpaceBetween, {0, 90, 180}},  {AlignSpaceAround, {23.333334f, 90, 156.66667f}},
      {AlignSpaceEvenly, {35, 90, 145}},
  };
  for (const auto& c : cases) {
    layoutFixture f;
    node* r = f.root();
    r->row = true;
    r->justify = c.justify;
    std::vector<node*> kids;
    for (int i = 0; i < 3; i++) {
      node* k = f.child(r);
      k->width = px(20);
      kids.push_back(k);
    }
    layoutBox(r, 200, 50);
    for (size_t i = 0; i < 3; i++) EXPECT_NEAR(kids[i]->x, c.want[i], 1e-3) << int(c.justify) << " item " << i;
  }
}

TEST(FlexTest, OverflowDoesNotMoveJustifyButMovesAlignContent) {
  layoutFixture f;
  node* r = f.root();
  node* row = f.child(r);
  row->row = true;
  row->justify = AlignCenter;
  node* k = f.child(row);
  k->width = px(300);
  k->shrink = 0;
  layoutBox(r, 100, 100);
  // The free space is 100 - 300 = -200. Centring by half of it would give -100 and push the start
  // of the item out on the left, so negative space counts as none for justify.
  EXPECT_EQ(k->x, 0);

  layoutFixture g;
  node* r2 = g.root();
  r2->row = true;
  r2->wrap = true;
  r2->alignContent = AlignCenter;
  std::vector<node*> kids;
  for (int i = 0; i < 2; i++) {
    node* c = g.child(r2);
    c->width = px(100);
    c->height = px(40);
    kids.push_back(c);
  }
  // Each item fills the width of 100, which forces a line apiece. Unlike justify, alignContent
  // does use the negative space: half of -20 puts the first line at -10 and the second at -10 + 40
  // = 30.
  layoutBox(r2, 100, 60);  // two lines of 40 in 60: free -20
  EXPECT_EQ(kids[0]->y, -10);
  EXPECT_EQ(kids[1]->y, 30);
}

TEST(FlexTest, AutoMarginsCentreAndOverrideJustify) {
  layoutFixture f;
  node* r = f.root();
  r->row = true;
  r->justify = AlignEnd;
  node* k = f.child(r);
  k->width = px(20);
  // An infinite margin stands for auto. The two split the free 80 before justify sees it, giving
  // 40; end alignment alone would have put the item at 80.
  k->margin[1] = k->margin[3] = inf;
  layoutBox(r, 100, 10);
  EXPECT_EQ(k->x, 40);
}

TEST(FlexTest, RightToLeftAndReverse) {
  for (bool reverse : {false, true}) {
    layoutFixture f;
    node* r = f.root();
    r->row = true;
    // Right to left starts the row at the right edge, so the first item sits at 100 - 30 = 70.
    // Reversing it as well cancels out, and the items run from the left in tree order.
    r->dir = 1;
    r->reverse = reverse;
    node* a = f.child(r);
    a->width = px(30);
    node* b = f.child(r);
    b->width = px(20);
    layoutBox(r, 100, 10);
    if (!reverse) {
      EXPECT_EQ(a->x, 70);
      EXPECT_EQ(b->x, 50);
    } else {
      EXPECT_EQ(a->x, 0);
      EXPECT_EQ(b->x, 30);
    }
  }
}

TEST(FlexTest, PercentOfIndefiniteIsAuto) {
  layoutFixture f;
  node* r = f.root();
  r->flags |= flagScrollX;  // indefinite width for the children
  r->row = true;
  node* k = f.child(r);
  k->width = pct(50);
  f.text(k, "abcd");  // 4 × 7
  // Half of the box's 200 would be 100, but scrolling sideways leaves the children's width
  // indefinite, so the item falls back to its content.
  layoutBox(r, 200, 50);
  EXPECT_EQ(k->w, 28);
}

TEST(FlexTest, PaddingGapsAndPercentWidths) {
  layoutFixture f;
  node* r = f.root();
  r->row = true;
  r->pad = {5, 10, 5, 10};
  r->gapX = 4;
  node* a = f.child(r);
  a->width = pct(50);
  node* b = f.child(r);
  b->grow = 1;
  // Percentages resolve against the content box, 220 - 20 = 200, without the gap taken off: a gets
  // 100. The gap of 4 comes out of what b may grow into, 200 - 100 - 4 = 96, starting at 10 + 100
  // + 4 = 114.
  layoutBox(r, 220, 50);
  EXPECT_EQ(a->x, 10);
  EXPECT_EQ(a->w, 100);
  EXPECT_EQ(b->x, 114);
  EXPECT_EQ(b->w, 96);
  EXPECT_EQ(a->y, 5);
  EXPECT_EQ(a->h, 40);
}

TEST(SizingTest, MinContentWidths) {
  layoutFixture f;
  node* r = f.root();
  node* scroller = f.child(r);
  scroller->flags |= flagScrollY;
  scroller->pad = {0, 3, 0, 3};
  f.text(scroller, "wide words here");
  // Text inside a scroll box adds nothing to its minimum; only the padding of 3 + 3 remains.
  EXPECT_EQ(intrinsic(scroller, false), 6);

  node* single = f.text(r, "one line");
  single->single = true;
  single->maxLines = 1;
  // A single-line text may shrink to nothing, so it never holds a row open by its length.
  EXPECT_EQ(intrinsic(single, false), 0);

  node* wrap = f.text(r, "ab abcd a");
  EXPECT_EQ(intrinsic(wrap, false), 28);  // the widest word
  EXPECT_EQ(intrinsic(wrap, true), 63);

  node* input = f.child(r);
  input->kind = kindInput;
  input->pad = {0, 5, 0, 5};
  input->border = {1, 1, 1, 1};
  // Padding and borders make up 12 of this; the other 200 is the input's own width, which does not
  // come from any content.
  EXPECT_EQ(intrinsic(input, true), 212);
}

TEST(SizingTest, TextWrapsAtTheBoxWidth) {
  layoutFixture f;
  node* r = f.root();
  node* t = f.text(r, "aaaa bbbb cccc");  // 14 characters, words of 28
  // A width of 70 holds exactly ten characters, so the first line is full with its trailing space.
  layoutBox(r, 70, 300);
  EXPECT_EQ(t->w, 70);
  EXPECT_EQ(t->h, 28);  // two lines: "aaaa bbbb " and "cccc"
  ASSERT_TRUE(t->tl);
  EXPECT_EQ(t->tl->Lines.size(), 2u);
}

TEST(SizingTest, TextParamsOfInheritedStyle) {
  layoutFixture f;
  node* r = f.root();
  r->ts.size = 16;
  r->ts.set |= 0x2;
  r->ts.lineHeight = 20;
  r->ts.fixedLineHeight = true;
  r->ts.set |= 0x20;
  node* t = f.text(r, "x");
  t->ts.align = AlignEnd;
  t->ts.set |= 0x40;
  text::Params p = textParams(t, 100);
  EXPECT_EQ(p.Style.Size, 16);
  // The fixed line height of 20 is passed on as a factor of the font size: 20 / 16 = 1.25. Both
  // values come from the root, as the text sets neither.
  EXPECT_FLOAT_EQ(p.Style.LineHeight, 1.25f);
  EXPECT_EQ(p.Align, text::AlignEnd);
  t->dir = 1;
  // Start and end are logical, so under right to left they must turn into left and right.
  EXPECT_EQ(textParams(t, 100).Align, text::AlignLeft);
  t->ts.align = AlignStart;
  EXPECT_EQ(textParams(t, 100).Align, text::AlignRight);
}

TEST(SizingTest, HeightCacheKeepsFourWidths) {
  layoutFixture f;
  node* r = f.root();
  node* t = f.text(r, "aaaa bbbb");
  // Five widths go in but the count of kept measurements stops at four. The two widths asked for
  // next are new to the full cache and must still come out right: 63 fits in 70 as one line, while
  // 35 needs two.
  for (float w : {10.f, 20.f, 30.f, 40.f, 50.f}) heightAt(t, w, inf);
  EXPECT_EQ(t->nmeasure, 4);
  EXPECT_EQ(heightAt(t, 70, inf), 14);
  EXPECT_EQ(heightAt(t, 35, inf), 28);
}

}  // namespace
}  // namespace kivo::ui
