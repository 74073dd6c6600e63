/*
 * Pins where out-of-flow boxes, popovers and the contents of scroll boxes end up. Trees are linked
 * by hand under a fresh fixture, laid out with layoutBox and read back from x, y and w, which
 * count from the parent's box. Where scrolled positions are checked, place runs after layoutBox,
 * since layout alone leaves the children relative to the unscrolled content.
 */
#include <gtest/gtest.h>

#include "kivo/ui/layout.h"
#include "kivo/ui/layouttest_test.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"

namespace kivo::ui {
namespace {

using testing::layoutFixture;
using testing::px;

TEST(PlaceTest, InsetsInsideBorders) {
  layoutFixture f;
  node* r = f.root();
  r->border = {2, 2, 2, 2};
  node* a = f.child(r);
  a->flags |= flagOutOfFlow;
  // Insets are indexed top, right, bottom, left and count from inside the border. With left and
  // right both given and no width, the width is what remains: 200 - 2 * 2 - 2 * 10 = 176, starting
  // at 2 + 10 = 12.
  a->inset[3] = px(10);
  a->inset[1] = px(10);
  a->height = px(5);
  layoutBox(r, 200, 100);
  EXPECT_EQ(a->w, 176);
  EXPECT_EQ(a->x, 12);

  // Neither left nor right: the start edge of the padding box in each direction.
  for (bool rtl : {false, true}) {
    layoutFixture g;
    node* p = g.root();
    node* b = g.child(p);
    b->flags |= flagOutOfFlow;
    b->width = px(30);
    b->height = px(5);
    b->dir = rtl ? 1 : 0;
    layoutBox(p, 200, 100);
    EXPECT_EQ(b->x, rtl ? 170 : 0);
  }
}

TEST(PlaceTest, AnchorsOnTheParent) {
  struct tc {
    uint8_t at, self;
    bool rtl;
    float x, y;
  };
  std::vector<tc> cases = {
      {AnchorCenter, AnchorCenter, false, 75, 40},
      {AnchorTopStart, AnchorTopStart, false, 0, 0},
      {AnchorTopStart, AnchorTopStart, true, 150, 0},
      {AnchorBottomRight, AnchorBottomRight, false, 150, 80},
      {AnchorBottom, AnchorTop, false, 75, 100},
  };
  for (const auto& c : cases) {
    layoutFixture f;
    node* r = f.root();
    node* a = f.child(r);
    a->flags |= flagOutOfFlow;
    // One byte holds the pair of anchors, with 15 as the stride of the parent's anchor: `at` picks
    // the point on the parent and `self` the point of the box laid on it. Bottom with top thus
    // puts the box just under the parent, at y 100 and x (200 - 50) / 2 = 75.
    a->attach = static_cast<uint8_t>(1 + 15 * c.at + c.self);
    a->width = px(50);
    a->height = px(20);
    a->dir = c.rtl ? 1 : 0;
    layoutBox(r, 200, 100);
    EXPECT_EQ(a->x, c.x) << int(c.at) << "/" << int(c.self) << " rtl " << c.rtl;
    EXPECT_EQ(a->y, c.y) << int(c.at) << "/" << int(c.self) << " rtl " << c.rtl;
  }
}

TEST(PlaceTest, AlongTargetFlipsAndClamps) {
  struct tc {
    const char* name;
    float p, s, t, f, e, o, W, want;
  };
  // In the flipping rows 550 + 30 + 100 passes 600, so the result becomes 550 - 100 = 450, and an
  // offset of 6 then counts the other way, giving 444. The clamp to 4 applies only where the two
  // overlap on the axis; 590 - 700 = -110 is left as it is.
  std::vector<tc> cases = {
      {"fits below", 100, 20, 1, 0, 50, 0, 600, 120},
      {"no room below opens above", 550, 30, 1, 0, 100, 0, 600, 450},
      {"larger than the window on an overlapping axis", 10, 20, 0, 0, 700, 0, 600, 4},
      {"wholly beyond the target is not clamped", 590, 5, 1, 0, 700, 0, 600, -110},
      {"offset mirrors with the flip", 550, 30, 1, 0, 100, 6, 600, 444},
  };
  for (const auto& c : cases) EXPECT_EQ(alongTarget(c.p, c.s, c.t, c.f, c.e, c.o, c.W), c.want) << c.name;
}

TEST(PlaceTest, MenuAttachedToAButtonNearTheBottom) {
  layoutFixture f;
  node* r = f.root();
  node* button = f.child(r);
  button->height = px(30);
  button->margin[0] = 550;
  node* overlay = f.child(r);
  overlay->flags |= flagOutOfFlow;
  // Four zero insets stretch the overlay over the whole 800 by 600 root, so the menu's coordinates
  // inside it equal window coordinates.
  overlay->inset = {px(0), px(0), px(0), px(0)};
  node* menu = f.child(overlay);
  menu->flags |= flagOutOfFlow;
  menu->popover = button;
  menu->attach = static_cast<uint8_t>(1 + 15 * AnchorBottomLeft + AnchorTopLeft);
  menu->width = px(120);
  menu->height = px(100);
  layoutBox(r, 800, 600);
  EXPECT_EQ(menu->y, 450);  // above the button: 550 - 100
  EXPECT_EQ(menu->x, 4);  // kept 4 pixels inside the window
}

TEST(PlaceTest, ScrollingRightToLeftAndOutOfFlowChildren) {
  layoutFixture f;
  node* r = f.root();
  r->flags |= flagScrollX;
  r->row = true;
  r->dir = 1;
  node* wide = f.child(r);
  wide->width = px(500);
  // Without this the item could give way to the 200 wide box and leave nothing to scroll.
  wide->shrink = 0;
  node* fixed = f.child(r);
  fixed->flags |= flagOutOfFlow;
  fixed->width = px(10);
  fixed->height = px(10);
  fixed->inset[3] = px(0);
  layoutBox(r, 200, 50);
  place(r, 0, 0);
  EXPECT_EQ(r->contentW, 500);
  EXPECT_EQ(wide->x, -300);  // position 0 shows the right end
  // The out-of-flow child keeps its left inset of 0 and does not take part in the -300 shift of
  // the content.
  EXPECT_EQ(fixed->x, 0);
}

TEST(PlaceTest, ScrollBeyondTheRangeIsClampedAndPublished) {
  layoutFixture f;
  f.e.frame = 5;
  node* r = f.root();
  r->flags |= flagScrollY;
  node* tall = f.child(r);
  tall->height = px(150);
  ScrollState s;
  r->track = &s;
  // The range is 150 - 100 = 50, so 400 lies far beyond it. Both the node's state and the tracked
  // ScrollState start out of range, and both must come back as 50.
  r->st->scrollY = 400;
  s.Y = 400;
  layoutBox(r, 100, 100);
  place(r, 0, 0);
  EXPECT_EQ(r->st->scrollY, 50);
  EXPECT_EQ(s.Y, 50);
  EXPECT_EQ(s.MaxY, 50);
  EXPECT_EQ(r->st->moveFrame, 5u);
  // The position before the clamp survives as the start of a move stamped with frame 5.
  EXPECT_EQ(r->st->startY, 400);
  EXPECT_TRUE(f.e.animating);
  EXPECT_EQ(tall->y, -50);
}

TEST(PlaceTest, LaidOutOriginUndoesScrolls) {
  layoutFixture f;
  node* r = f.root();
  node* box = f.child(r);
  box->flags |= flagScrollY;
  box->height = px(100);
  box->margin[0] = 10;
  node* inner = f.child(box);
  inner->height = px(300);
  node* leaf = f.child(inner);
  leaf->height = px(20);
  leaf->margin[0] = 200;
  // place is not run here, so the scroll of 150 is not yet in any node's y; laidOutOrigin has to
  // take it off while adding up the offsets of the ancestors.
  box->st->scrollY = 150;
  layoutBox(r, 100, 400);
  auto [x, y] = laidOutOrigin(leaf);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 10 + 200 - 150);
}

}  // namespace
}  // namespace kivo::ui
