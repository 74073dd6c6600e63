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
