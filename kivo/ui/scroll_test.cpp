/*
 * Runs scrolling on small node trees and reads the offsets back from the box's state, the bound
 * ScrollState and the position of the content. The glide and wheel tests use scroller, where each
 * frame() call sets the clock and lays the tree out again, so a glide moves only as far as the
 * test calls it. The reveal tests build their own tree, lay it out once and then ask for a node to
 * be shown.
 */
#include "kivo/ui/scroll.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kivo/ui/layout.h"
#include "kivo/ui/layouttest_test.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

using testing::layoutFixture;
using testing::px;

// A 100 x 100 vertical scroll box over content 500 high, bound to s.
struct scroller {
  layoutFixture f;
  node* root;
  node* box;
  node* content;
  ScrollState s;

  scroller() {
    root = f.root();
    box = f.child(root);
    box->flags |= flagScrollY;
    box->height = px(100);
    content = f.child(box);
    content->height = px(500);
    box->track = &s;
  }
  // ms is the absolute time on the test clock, not a step, so callers pass growing values such as
  // 16 * i.
  void frame(int ms) {
    f.e.frame++;
    f.e.c.now = Time{} + std::chrono::milliseconds(ms);
    // Cleared before the layout, so that a true value afterwards comes from this frame.
    f.e.animating = false;
    layoutTree(f.e, root, 100, 300);
    // wheelBy is handed the state and not the node, so the sizes and flags of the box are copied
    // there after each layout.
    box->st->h = box->h;
    box->st->contentH = box->contentH;
    box->st->flags = box->flags;
  }
};

TEST(ScrollTest, ScrollToGlidesToTheClampedPosition) {
  scroller t;
  t.frame(0);
  // Asks for more than there is: content 500 high in a view of 100 can scroll by 400 at most.
  t.s.ScrollTo(0, 1000);
  t.frame(16);  // the glide starts here
  t.frame(32);
  EXPECT_GT(t.s.Y, 0);
  EXPECT_LT(t.s.Y, 400);
  EXPECT_TRUE(t.f.e.animating);
  // The bound of 200 frames ends the loop even if the glide never does; the checks below then fail
  // instead of the test hanging.
  for (int i = 3; i < 200 && t.s.glide; i++) t.frame(16 * i);
  EXPECT_FALSE(t.s.glide);
  EXPECT_EQ(t.s.Y, 400);
  EXPECT_EQ(t.box->st->scrollY, 400);
}

// On the way a glide steps by whole device pixels, so that the renderer can move the pixels it
// drew; the last step lands exactly on a goal off the pixel grid.
TEST(ScrollTest, GlideStepsByWholePixelsAndLandsOnTheGoal) {
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    scroller t;
    t.f.e.painted[2] = scale;
    t.frame(0);
    t.s.ScrollTo(0, 123.3f);
    double was = 0;
    int i = 1, steps = 0;
    for (; i < 200 && t.s.glide; i++) {
      t.frame(16 * i);
      // Offsets are in layout units, so the difference is multiplied by the scale to count device
      // pixels: at scale 1.5 a move of 2 units is 3 pixels.
      const double step = (t.box->st->scrollY - was) * scale;
      was = t.box->st->scrollY;
      if (!t.s.glide) break;  // the landing
      EXPECT_EQ(step, std::round(step)) << "frame " << i;
      if (step != 0) steps++;
    }
    // Several moving frames show that the box glided and did not jump straight to the goal.
    EXPECT_GT(steps, 5);
    EXPECT_FALSE(t.s.glide);
    EXPECT_EQ(t.s.Y, 123.3f);
    EXPECT_EQ(t.box->st->scrollY, 123.3f);
    EXPECT_EQ(t.content->y, -123.3f);
  }
}

TEST(ScrollTest, ReduceMotionJumps) {
  scroller t;
  t.f.e.reduceMotion = true;
  t.frame(0);
  t.s.ScrollTo(0, 120);
  t.frame(16);
  EXPECT_EQ(t.box->st->scrollY, 120);
  EXPECT_EQ(t.content->y, -120);
  EXPECT_FALSE(t.s.glide);
}

TEST(ScrollTest, WheelStepsAccumulateOnTheirTarget) {
  scroller t;
  Animation a;
  a.Duration = std::chrono::milliseconds(200);
  t.s.AnimateWheel(&a);
  t.frame(0);
  ASSERT_NE(wheelHook(), nullptr);
  EXPECT_TRUE(wheelBy(t.box->st, 0, 50));
  // This frame puts the first step under way, so the second arrives in mid-glide. It must add to
  // the target of 50 and not to the position reached so far, which gives 100.
  t.frame(16);
  EXPECT_TRUE(wheelBy(t.box->st, 0, 50));
  EXPECT_EQ(t.s.glide->to[1], 100);  // base + both steps
  for (int i = 2; i < 40; i++) t.frame(16 * i);
  EXPECT_EQ(t.box->st->scrollY, 100);
  // At the limit a step cannot move the box: false once it has arrived.
  t.s.ScrollTo(0, 400, Animation{.Duration = std::chrono::milliseconds(1)});
  for (int i = 40; i < 50; i++) t.frame(16 * i);
  EXPECT_FALSE(wheelBy(t.box->st, 0, 50));
}

TEST(ScrollTest, RevealScrollsTheLeastNeeded) {
  struct tc {
    const char* name;
    // top is measured inside the content, scroll is the offset before the reveal and want the one
    // after it.
    float top, height, scroll;
    double want;
    std::array<float, 4> insets{};  // what floats over the box's edges
  };
  std::vector<tc> cases = {
      {"already visible", 20, 30, 0, 0},
      {"below the view: bottom meets the bottom edge", 150, 30, 0, 80},
      {"above the view", 40, 20, 100, 40},
      {"taller than the view: aligned at its top", 200, 250, 0, 200},
      {"visible but under a band over the bottom", 60, 30, 0, 30, {0, 0, 40, 0}},
      {"below the view: bottom meets the band over the bottom", 150, 30, 0, 120, {0, 0, 40, 0}},
      {"above the view: top meets the band over the top", 40, 20, 100, 15, {25, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    layoutFixture f;
    node* root = f.root();
    node* box = f.child(root);
    box->flags |= flagScrollY;
    box->height = px(100);
    node* content = f.child(box);
    content->height = px(1000);
    node* target = f.child(content);
    // Out of flow inside the content, so inset[0] alone decides where the target lies.
    target->flags |= flagOutOfFlow;
    target->inset[0] = px(c.top);
    target->height = px(c.height);
    target->width = px(10);
    box->st->scrollY = c.scroll;
    box->barInset = c.insets;
    layoutBox(root, 100, 300);
    // A target below the view ends at top + height - view: 150 + 30 - 100 = 80. A band of 40 over
    // the bottom leaves 60 of the view, hence 150 + 30 - 60 = 120. A band of 25 over the top gives
    // 40 - 25 = 15.
    reveal(target);
    EXPECT_EQ(box->st->scrollY, c.want) << c.name;
  }
}

TEST(ScrollTest, NestedBoxesInnerFirst) {
  layoutFixture f;
  node* root = f.root();
  node* outer = f.child(root);
  outer->flags |= flagScrollY;
  outer->height = px(100);
  node* spacer = f.child(outer);
  spacer->height = px(300);
  node* inner = f.child(outer);
  inner->flags |= flagScrollY;
  inner->height = px(50);
  inner->shrink = 0;
  node* content = f.child(inner);
  content->height = px(500);
  node* target = f.child(content);
  target->margin[0] = 200;
  target->height = px(10);
  layoutBox(root, 100, 300);
  f.e.revealIDs = {target->id};
  revealAll(root, f.e.revealIDs);
  EXPECT_EQ(inner->st->scrollY, 160);  // 200 + 10 - 50
  EXPECT_EQ(outer->st->scrollY, 250);  // inner's bottom (300 + 50) at outer's bottom
}

TEST(ScrollTest, OutOfFlowChildDoesNotScrollItsBox) {
  layoutFixture f;
  node* root = f.root();
  node* box = f.child(root);
  box->flags |= flagScrollY;
  box->height = px(100);
  f.child(box)->height = px(500);
  node* pinned = f.child(box);
  pinned->flags |= flagOutOfFlow;
  pinned->inset[0] = px(300);
  pinned->height = px(10);
  layoutBox(root, 100, 300);
  // The node is a direct out-of-flow child of the scroll box, so its place does not depend on the
  // scroll offset. Though it lies at 300, below the 100 high view, the box must stay at 0. In the
  // cases above the out-of-flow target sits inside the content and does scroll.
  reveal(pinned);
  EXPECT_EQ(box->st->scrollY, 0);
}

TEST(ScrollTest, RevealInARightToLeftBox) {
  layoutFixture f;
  node* root = f.root();
  node* box = f.child(root);
  box->flags |= flagScrollX;
  box->row = true;
  box->dir = 1;
  box->height = px(20);
  node* a = f.child(box);
  a->width = px(300);
  a->shrink = 0;
  node* b = f.child(box);  // at the far left end of the content
  b->width = px(100);
  b->shrink = 0;
  // The two children take 300 + 100 = 400 in a view 200 wide, which leaves 200 as the furthest
  // scroll.
  layoutBox(root, 200, 100);
  EXPECT_EQ(box->contentW, 400);
  reveal(b);
  // Stored scroll is measured from the right end: showing the left end is 200.
  EXPECT_EQ(box->st->scrollX, 200);
}

}  // namespace
}  // namespace kivo::ui
