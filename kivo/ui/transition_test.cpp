#include "kivo/ui/transition.h"

#include <gtest/gtest.h>

#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

using std::chrono::milliseconds;

TEST(TransitionTest, PropertiesAndDurations) {
  ElementTransition t;
  EXPECT_EQ(t.properties(), 7);
  t.Position = true;
  EXPECT_EQ(t.properties(), 1);
  transition r;
  EXPECT_EQ(r.duration(), milliseconds(200));
  auto spring = std::make_shared<Animation>();
  r.t.Animation = spring;
  EXPECT_EQ(r.duration(), milliseconds(500));
  auto stiff = std::make_shared<Animation>();
  stiff->Spring.Stiffness = 100;  // natural period 2π √(1/100)
  r.t.Animation = stiff;
  EXPECT_NEAR(std::chrono::duration<double>(r.duration()).count(), 0.6283185, 1e-6);
  EXPECT_TRUE(Motion{}.fades());
  EXPECT_FALSE((Motion{0, 0, 0, true}).fades());
}

TEST(TransitionTest, PremultipliedMix) {
  Color red = RGBA(255, 0, 0, 255), clearBlue = RGBA(0, 0, 255, 0);
  EXPECT_EQ(mixPremultiplied(0.5f, red, clearBlue), RGBA(255, 0, 0, 128));  // red at half alpha
  EXPECT_EQ(mixPremultiplied(0.5f, RGBA(0, 0, 0, 0), RGBA(0, 0, 0, 0)), Color{});
  EXPECT_EQ(mixPremultiplied(1, red, RGBA(0, 255, 0, 255)), RGBA(0, 255, 0, 255));
}

TEST(TransitionTest, SampleFollowsMovingChannels) {
  transition r;
  Time t0{};
  r.rest(tbox::of(0, 0, 100, 100), t0);
  r.head(1, t0, tbox::of(50, 0, 100, 100));
  tbox mid = r.sample(t0 + milliseconds(100), tbox::of(50, 0, 100, 100));
  EXPECT_GT(mid[0], 0);
  EXPECT_LT(mid[0], 50);
  EXPECT_EQ(r.moving, 1);
  // A size change the transition does not animate moves a running motion along.
  r.target = tbox::of(50, 0, 100, 100);
  r.ch[2].moving = true;
  r.follow(1, tbox::of(50, 0, 200, 100));
  EXPECT_EQ(r.ch[2].value, 200);
  tbox end = r.sample(t0 + milliseconds(400), tbox::of(50, 0, 100, 100));
  EXPECT_EQ(end[0], 50);
  EXPECT_EQ(r.moving, 0);
  EXPECT_TRUE(tbox::of(0, 0, 1, 1).turn() == Transform{});
}

TEST(TransitionTest, ColourBlendsThroughTheWalk) {
  testing::fixture f;
  node* n = f.box(nullptr, 0, 0, 10, 10);
  transition r;
  r.elem = n;
  n->st->trec = &r;
  n->bg = RGBA(255, 0, 0, 255);
  f.e.c.now = Time{};
  r.built = f.e.frame;
  f.paint(n, 10, 10);  // first sighting: no blend
  EXPECT_EQ(f.e.scene.Ops[0].Color, (scene::Color{255, 0, 0, 255}));
  f.e.frame = 2;
  r.built = 2;
  f.e.c.now = Time{} + milliseconds(100);  // half way along the default 200 ms
  n->bg = RGBA(0, 0, 255, 255);
  f.paint(n, 10, 10);
  EXPECT_EQ(f.e.scene.Ops[0].Color, (scene::Color{255, 0, 0, 255}));  // the blend starts here
  EXPECT_TRUE(f.e.animating);
  f.e.frame = 3;
  r.built = 3;
  f.e.c.now = Time{} + milliseconds(200);
  n->bg = RGBA(0, 0, 255, 255);
  f.paint(n, 10, 10);
  auto c = f.e.scene.Ops[0].Color;
  EXPECT_GT(c.R, 0);
  EXPECT_GT(c.B, 0);
  f.e.frame = 4;
  r.built = 4;
  f.e.c.now = Time{} + milliseconds(400);
  n->bg = RGBA(0, 0, 255, 255);
  f.paint(n, 10, 10);
  EXPECT_EQ(f.e.scene.Ops[0].Color, (scene::Color{0, 0, 255, 255}));
}

}  // namespace
}  // namespace kivo::ui

namespace kivo::ui {
namespace {

// One frame of a tiny tree: window root, a row, and a child that declares a transition.
struct frameFixture : testing::fixture {
  node* root = nullptr;
  node* row = nullptr;
  node* child = nullptr;
  int ms = 0;

  // Builds frame `frame` with the child at (x, 0, w, 10), or without it.
  void build(uint64_t frame, bool withChild, float x, float w, const ElementTransition& t, float winW = 200) {
    nodes.clear();
    e.frame = frame;
    e.c.now = Time{} + std::chrono::milliseconds(ms);
    e.c.transitions.clear();
    nextID = 1;
    root = box(nullptr, 0, 0, winW, 100);
    row = box(root, 0, 0, winW, 50);
    row->row = true;
    child = nullptr;
    if (withChild) {
      child = box(row, x, 0, w, 10);
      child->Transition(t);
    }
    e.animating = false;
    e.animateLayout(root, winW, 100);
  }
};

TEST(TransitionFlowTest, EnterFadesInAtItsPlace) {
  frameFixture f;
  ElementTransition t;
  t.Enter = std::make_shared<Motion>();
  f.build(1, false, 0, 0, t);
  f.ms = 16;
  f.build(2, true, 10, 20, t);
  // Fresh: starts fully transparent at its place.
  ASSERT_TRUE(f.child->opacitySet);
  EXPECT_EQ(f.child->opacity, 0);
  EXPECT_EQ(f.child->x, 10);
  EXPECT_TRUE(f.e.animating);
  f.ms = 116;
  f.build(3, true, 10, 20, t);
  EXPECT_GT(f.child->opacity, 0);
  EXPECT_LT(f.child->opacity, 1);
  f.ms = 400;
  f.build(4, true, 10, 20, t);
  EXPECT_FALSE(f.child->opacitySet);
  EXPECT_FALSE(f.e.animating);
}

TEST(TransitionFlowTest, MovesGlideAndResizesJump) {
  frameFixture f;
  ElementTransition t;
  t.Position = true;
  f.build(1, true, 0, 20, t);
  f.ms = 16;
  f.build(2, true, 100, 40, t);  // moved and resized
  EXPECT_EQ(f.child->x, 0);       // the glide starts here
  EXPECT_EQ(f.child->w, 40);      // size is not animated
  f.ms = 116;
  f.build(3, true, 100, 40, t);
  EXPECT_GT(f.child->x, 0);
  EXPECT_LT(f.child->x, 100);
  f.ms = 132;
  f.build(4, true, 0, 40, t, 300);  // a window resize jumps
  EXPECT_EQ(f.child->x, 0);
  EXPECT_FALSE(f.e.animating);
}

TEST(TransitionFlowTest, ExitsLeaveGhosts) {
  frameFixture f;
  ElementTransition t;
  t.Exit = std::make_shared<Motion>(Motion{0, 0, 1, true});  // collapse, no fade
  f.build(1, true, 10, 40, t);
  EXPECT_TRUE(f.e.exitsBuilt);
  std::deque<node> previous;
  previous.swap(f.nodes);  // the previous frame's nodes stay readable
  f.ms = 16;
  f.build(2, false, 0, 0, t);
  ASSERT_TRUE(f.row->ghosts);
  node* g = f.row->first;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->leaving, 1);
  EXPECT_NE(g->flags & flagGhost, 0u);
  EXPECT_EQ(g->w, 40);  // the collapse starts from the shown width
  f.ms = 116;
  f.build(3, false, 0, 0, t);
  g = f.row->first;
  ASSERT_NE(g, nullptr);
  EXPECT_LT(g->w, 40);  // a horizontal row collapses its width
  EXPECT_EQ(g->h, 10);
  f.ms = 500;
  f.build(4, false, 0, 0, t);
  EXPECT_EQ(f.row->first, nullptr);
  EXPECT_TRUE(f.e.trans.empty());

  // Without an exit motion the element vanishes at once.
  ElementTransition plain;
  f.build(5, true, 10, 40, plain);
  f.build(6, false, 0, 0, plain);
  EXPECT_EQ(f.row->first, nullptr);
  EXPECT_TRUE(f.e.trans.empty());
}

}  // namespace
}  // namespace kivo::ui
