/*
 * Checks the easing and spring formulas against separately worked values, then drives channels
 * through chosen frame times, and last goes through a node, where the fixture's clock, frame
 * number and flags are set by hand. Times passed to at() are milliseconds, and each channel test
 * moves forward through them, since every step builds on the one before. The death tests match the
 * message with which the program stops.
 */
#include "kivo/ui/motion.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <numbers>

#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

using std::chrono::milliseconds;

using testing::at;

TEST(MotionTest, EaseOut) {
  EXPECT_EQ(EaseOut(0), 0);
  // 1 - 0.5 * 0.5 * 0.5 is exact in binary floats, so equality needs no tolerance.
  EXPECT_EQ(EaseOut(0.5f), 0.875f);
  EXPECT_EQ(EaseOut(1), 1);
}

TEST(MotionTest, SpringPhysics) {
  auto [m, k, d, eps] = SpringOptions{}.physics();  // critically damped, 500 ms period
  EXPECT_EQ(m, 1);
  // The angular frequency is 2 pi / 0.5 s = 12.566; its square is the stiffness and twice it the
  // damping, for mass 1.
  EXPECT_NEAR(k, 157.9137, 1e-3);
  EXPECT_NEAR(d, 25.1327, 1e-3);
  EXPECT_EQ(eps, 0.001);
  struct Case {
    SpringOptions o;
    double mass, stiffness, damping;
  };
  // Setting just one of Stiffness and Damping selects that form, and the other takes its default:
  // 26 here, 170 in the next case.
  SpringOptions stiff;
  stiff.Stiffness = 300;
  SpringOptions damp;
  damp.Damping = 10;
  SpringOptions bouncy;
  bouncy.Bounce = 0.5;
  SpringOptions over;
  over.Bounce = -0.5;
  over.Mass = 2;
  const double w = 4 * std::numbers::pi;
  const Case cases[] = {
      {stiff, 1, 300, 26},
      {damp, 1, 170, 10},
      {bouncy, 1, w * w, 2 * 0.5 * w},   // zeta 0.5
      {over, 2, w * w * 2, 2 * 2 * w * 2},  // zeta 2
  };
  for (const auto& c : cases) {
    auto [cm, ck, cd, ce] = c.o.physics();
    EXPECT_NEAR(cm, c.mass, 1e-9);
    EXPECT_NEAR(ck, c.stiffness, 1e-9);
    EXPECT_NEAR(cd, c.damping, 1e-9);
  }
}

TEST(MotionDeathTest, InvalidSprings) {
  SpringOptions both;
  both.Stiffness = 100;
  both.Duration = milliseconds(300);
  EXPECT_DEATH(both.physics(), "ui: a spring takes Duration and Bounce or Stiffness and Damping, not both");
  SpringOptions one;
  one.Bounce = 1;
  EXPECT_DEATH(one.physics(), "ui: spring Bounce must be between -1 and 1");
  // Both ends are excluded: 1 would leave no damping, and -1 would divide by zero in the damping
  // ratio.
  one.Bounce = -1;
  EXPECT_DEATH(one.physics(), "ui: spring Bounce must be between -1 and 1");
  // NaN compares false with everything, so the check for negative options would let it through;
  // the finiteness check has to come first.
  SpringOptions nan;
  nan.Mass = std::numeric_limits<double>::quiet_NaN();
  EXPECT_DEATH(nan.physics(), "ui: spring values must be finite");
  SpringOptions neg;
  neg.Precision = -1;
  EXPECT_DEATH(neg.physics(), "ui: spring options must not be negative");
  // Each option is finite, but stiffness / mass would be 1e318, beyond the range of a double.
  SpringOptions huge;
  huge.Mass = 1e-10;
  huge.Stiffness = 1e308;
  EXPECT_DEATH(huge.physics(), "ui: spring options exceed numerical range");
}

TEST(MotionTest, SolveSpringRegimes) {
  EXPECT_EQ(solveSpring(0, 0, 1, 100, 10, 1), std::make_pair(0.0, 0.0));
  // Each regime against its textbook solution at one instant.
  struct Case {
    double k, d;
  };
  // With mass 1 the decay rate is d / 2, so 10, 25 and 2 stand against a natural frequency of 10.
  for (Case c : {Case{100, 20}, Case{100, 50}, Case{100, 4}}) {  // critical, over, under
    auto [x, v] = solveSpring(1, 0, 1, c.k, c.d, 0.1);
    double w0 = 10, b = c.d / 2, t = 0.1, wantX;
    if (b == w0) {
      wantX = std::exp(-b * t) * (1 + b * t);
    } else if (b > w0) {
      double s = std::sqrt(b * b - w0 * w0), r1 = -b + s, r2 = -b - s;
      wantX = (r1 * std::exp(r2 * t) - r2 * std::exp(r1 * t)) / (r1 - r2);
    } else {
      double wd = std::sqrt(w0 * w0 - b * b);
      wantX = std::exp(-b * t) * (std::cos(wd * t) + b / wd * std::sin(wd * t));
    }
    EXPECT_NEAR(x, wantX, 1e-9) << c.d;
    // Velocity as the derivative of the displacement.
    auto [x2, v2] = solveSpring(1, 0, 1, c.k, c.d, 0.1 + 1e-6);
    // A forward difference is off by about half the acceleration times the step, here under 5e-5,
    // well inside the tolerance.
    EXPECT_NEAR(v, (x2 - x) / 1e-6, 1e-3) << c.d;
    (void)v2;
  }
}

TEST(MotionTest, CurveLandsExactlyAndStepsWithoutTimeChangeNothing) {
  channel ch = channel::restingAt(0, at(0));
  Animation a;
  a.Duration = milliseconds(100);
  ch.retarget(a, 10);
  ch.step(at(50));
  // Halfway through 100 ms the eased progress is 0.875, so the value is 8.75.
  EXPECT_DOUBLE_EQ(ch.value, 10 * EaseOut(0.5f));
  EXPECT_GT(ch.velocity, 0);
  channel same = ch;
  ch.step(at(50));
  EXPECT_EQ(ch.value, same.value);
  EXPECT_EQ(ch.velocity, same.velocity);
  // Progress would be 2.5; from 1 on, step assigns the target itself instead of evaluating the
  // curve, which makes the exact comparisons hold.
  ch.step(at(250));  // well past the end: one step
  EXPECT_EQ(ch.value, 10);
  EXPECT_EQ(ch.velocity, 0);
  EXPECT_FALSE(ch.moving);
}

TEST(MotionTest, SpringSettlesAndRetargetKeepsVelocity) {
  channel ch = channel::restingAt(0, at(0));
  headFor(ch, Animation{}, at(0), 100);
  EXPECT_TRUE(ch.moving);
  ch.advance(at(100));
  double v = ch.velocity;
  EXPECT_GT(v, 0);
  // The default spring has Velocity 0, which keeps the current velocity instead of replacing it.
  headFor(ch, Animation{}, at(100), 200);  // mid-flight: the velocity carries over
  EXPECT_EQ(ch.velocity, v);
  EXPECT_EQ(ch.target, 200);
  channel before = ch;
  headFor(ch, Animation{}, at(100), 200);  // the same goal again changes nothing
  EXPECT_EQ(ch.value, before.value);
  EXPECT_EQ(ch.velocity, before.velocity);
  // The spring has had 2.9 s, and the remaining distance is far below the precision, so step snaps
  // to exactly 200 and clears the velocity.
  ch.advance(at(3000));
  EXPECT_FALSE(ch.moving);
  EXPECT_EQ(ch.value, 200);
  EXPECT_EQ(ch.velocity, 0);
}

TEST(MotionTest, DelayedRequests) {
  channel ch = channel::restingAt(0, at(0));
  Animation a;
  a.Duration = milliseconds(100);
  headFor(ch, a, at(0), 10);
  Animation later = a;
  later.Delay = milliseconds(200);
  headFor(ch, later, at(50), 20);  // the old motion keeps running meanwhile
  EXPECT_TRUE(ch.pending);
  EXPECT_EQ(ch.goal(), 20);
  // The wait counts from this request: 60 + 200 = 260, not 250 as for the one it replaces.
  headFor(ch, later, at(60), 30);  // replaces the waiting request
  EXPECT_EQ(ch.pendingTo, 30);
  EXPECT_EQ(ch.pendingAt, at(260));
  // The first motion ran from 0 to 100 ms and has ended on 10, while the delayed goal still waits.
  ch.advance(at(150));
  EXPECT_EQ(ch.value, 10);
  // A change is due at its exact time. It starts here with no time elapsed, so the value is still
  // 10, and the 100 ms curve ends at 360.
  ch.advance(at(260));
  EXPECT_FALSE(ch.pending);
  EXPECT_TRUE(ch.moving);
  EXPECT_EQ(ch.value, 10);
  ch.advance(at(360));
  EXPECT_EQ(ch.value, 30);
}

TEST(MotionTest, AnimateToPerElement) {
  testing::fixture f;
  node* n = f.box(nullptr, 0, 0, 10, 10);
  f.e.c.now = at(0);
  EXPECT_EQ(n->AnimateTo("k", Animation{}, 5), 5);  // first call: no motion
  EXPECT_FALSE(f.e.animating);
  f.e.frame = 2;
  f.e.c.now = at(16);
  float v = n->Animate("k", Duration(0), 15);  // a 1 ms curve, not a spring
  EXPECT_TRUE(f.e.animating);
  // The motion starts in this very call, so the value returned is still the old one.
  EXPECT_EQ(v, 5);
  // References into an unordered_map survive later insertions, so ch shows the effect of the calls
  // below.
  const channel& ch = n->st->motions->at(anyKey("k"));
  EXPECT_TRUE(ch.curve);
  EXPECT_EQ(ch.duration, milliseconds(1));
  f.e.frame = 3;
  f.e.animating = false;
  f.e.c.now = at(20);
  // The clock is 4 ms past the start of a 1 ms curve, so this call lands the value, requests no
  // further frame and records frame 3 as the one where it came to rest.
  EXPECT_EQ(n->Animate("k", Duration(0), 15), 15);
  EXPECT_FALSE(f.e.animating);
  EXPECT_EQ(ch.rested, 3u);

  // Reduce motion jumps to the value and rests there.
  f.e.reduceMotion = true;
  f.e.c.now = at(30);
  // Without reduceMotion this new goal would start a spring from 15.
  EXPECT_EQ(n->AnimateTo("k", Animation{}, 99), 99);
  EXPECT_FALSE(ch.moving);
  EXPECT_EQ(ch.value, 99);
}

TEST(MotionDeathTest, AnimateToMisuse) {
  testing::fixture f;
  node* n = f.box(nullptr, 0, 0, 10, 10);
  EXPECT_DEATH(n->AnimateTo("k", Animation{}, std::numeric_limits<float>::quiet_NaN()),
               "ui: animation values must be finite");
  Animation a;
  // Duration stays zero, so the negative delay alone triggers the stop.
  a.Delay = milliseconds(-1);
  EXPECT_DEATH(n->AnimateTo("k", a, 1), "ui: animation durations must not be negative");
}

}  // namespace
}  // namespace kivo::ui
