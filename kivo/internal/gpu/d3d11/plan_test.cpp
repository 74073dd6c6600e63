/*
 * Checks the planning functions that the Direct3D 11 renderer follows, without a device, a window
 * or a real clock. Each decision is a plain function of its arguments, so a test hands it a state
 * and a time and compares the answer. The resize tests feed each step back through apply, as the
 * renderer does, because the next plan depends on what the last one left behind. The remaining
 * tests cover buffer growth, blur passes, cache ageing, the clear colour and the instance layout.
 */
#include "kivo/internal/gpu/d3d11/plan.h"

#include <gtest/gtest.h>

namespace kivo::d3d11 {
namespace {

using namespace std::chrono_literals;

// Carries out a step the way the renderer does once it has succeeded.
void apply(swapState& s, const resizeStep& st) {
  if (st.kind == resizeStep::Buffers) {
    s.swapChain = true;
    // A SourceSize step skips this: the buffers stay as they are and the frame's size moves within
    // them.
    s.bw = st.bw, s.bh = st.bh;
  }
  if (st.kind != resizeStep::None) s.w = st.w, s.h = st.h;
}

TEST(PlanResize, FirstFrameMakesTwoBuffersOfTheExactSize) {
  swapState s;
  auto st = planResize(s, 800, 600, Clock::time_point{});
  EXPECT_EQ(st.kind, resizeStep::Buffers);
  EXPECT_EQ(st.bw, 800);
  EXPECT_EQ(st.bh, 600);
  EXPECT_EQ(st.count, 2);
  EXPECT_FALSE(st.armSettle);
}

TEST(PlanResize, LiveResizeOverAllocatesMovesTheSourceSizeAndSettles) {
  const Clock::time_point t0{};
  swapState s{true, true, 800, 600, 800, 600};
  auto st = planResize(s, 810, 600, t0);
  EXPECT_EQ(st.kind, resizeStep::Buffers);
  // A quarter of the size plus 64 is added: 810 + 202 + 64 = 1076, and below 600 + 150 + 64 = 814.
  EXPECT_EQ(st.bw, 1076);
  EXPECT_EQ(st.bh, 814);
  EXPECT_EQ(st.count, 3);
  EXPECT_TRUE(st.armSettle);
  EXPECT_TRUE(s.resizing);
  apply(s, st);

  st = planResize(s, 1000, 700, t0 + 100ms);
  // 1000 x 700 fits inside 1076 x 814, so no buffer has to be made.
  EXPECT_EQ(st.kind, resizeStep::SourceSize);
  EXPECT_EQ(st.w, 1000);
  EXPECT_EQ(st.h, 700);
  EXPECT_TRUE(st.armSettle);
  apply(s, st);

  // A size that no longer fits reallocates with new slack.
  st = planResize(s, 1200, 700, t0 + 200ms);
  // The width alone forces this: 1200 exceeds the allocated 1076, while 700 is still within 814.
  EXPECT_EQ(st.kind, resizeStep::Buffers);
  EXPECT_EQ(st.bw, 1200 + 300 + 64);
  EXPECT_EQ(st.count, 3);
  apply(s, st);

  // Unchanged size: nothing until half the settle time has passed, then the exact size.
  EXPECT_EQ(planResize(s, 1200, 700, t0 + 600ms).kind, resizeStep::None);
  // The size last changed at 200 ms, so 400 ms had passed at the check above and 500 ms have
  // passed now.
  st = planResize(s, 1200, 700, t0 + 700ms);
  EXPECT_EQ(st.kind, resizeStep::Buffers);
  EXPECT_EQ(st.bw, 1200);
  EXPECT_EQ(st.bh, 700);
  EXPECT_EQ(st.count, 2);
  EXPECT_FALSE(s.resizing);
  apply(s, st);
  EXPECT_EQ(planResize(s, 1200, 700, t0 + 5s).kind, resizeStep::None);
}

TEST(PlanResize, WithoutSwapChain2EverySizeReallocatesExactly) {
  // The second flag is off: no source size can hide slack, so the buffers must match the frame.
  swapState s{true, false, 800, 600, 800, 600};
  auto st = planResize(s, 810, 600, Clock::time_point{});
  EXPECT_EQ(st.kind, resizeStep::Buffers);
  EXPECT_EQ(st.bw, 810);
  EXPECT_EQ(st.count, 2);
  EXPECT_FALSE(st.armSettle);
  EXPECT_FALSE(s.resizing);
}

TEST(InstanceCapacity, GrowsByHalfAndNeverShrinks) {
  // Growth is counted from the need, not from the old capacity: 600 gives 900, which is raised to
  // 1024, while 700 gives 1050. A capacity that equals the need is enough.
  const struct {
    int64_t cap, n, want;
  } cases[] = {
      {0, 600, 1024}, {0, 700, 1050}, {0, 2000, 3000}, {3000, 2500, 3000}, {3000, 10, 3000}, {1024, 1024, 1024},
  };
  for (const auto& c : cases) EXPECT_EQ(instanceCapacity(c.cap, c.n), c.want) << c.cap << " " << c.n;
}

scene::Backdrop backdrop(int64_t x, int64_t y, int64_t w, int64_t h, int64_t down) {
  scene::Backdrop b;
  // The area's maximum corner is exclusive, one past its last pixel.
  b.Area = {{x, y}, {x + w, y + h}};
  b.Down = down;
  return b;
}

TEST(FitBackdrops, GrowsWithAQuarterOfSlackAndOnlyGrows) {
  auto f = fitBackdrops({}, {backdrop(10, 20, 100, 50, 4)});
  EXPECT_TRUE(f.grab);
  EXPECT_TRUE(f.backdrop);
  // 100 + 25 and 50 + 12 for the copied area. At 4 pixels a texel it needs 25 x 13 texels, rounded
  // up, which become 31 x 16.
  EXPECT_EQ(f.size.grabW, 125);
  EXPECT_EQ(f.size.grabH, 62);
  EXPECT_EQ(f.size.bdW, 31);
  EXPECT_EQ(f.size.bdH, 16);

  // The largest area and texel size are taken over all backdrops, separately.
  f = fitBackdrops(f.size, {backdrop(0, 0, 40, 80, 1), backdrop(0, 0, 120, 10, 8)});
  EXPECT_TRUE(f.grab);
  // A width of 120 would still fit in 125, but the height of 80 outgrows 62, and then both sides
  // are sized anew.
  EXPECT_EQ(f.size.grabW, 150);  // 120 + 30
  EXPECT_EQ(f.size.grabH, 100);  // 80 + 20
  EXPECT_TRUE(f.backdrop);
  EXPECT_EQ(f.size.bdW, 50);  // 40 + 10
  EXPECT_EQ(f.size.bdH, 100);

  auto again = fitBackdrops(f.size, {backdrop(0, 0, 10, 10, 1)});
  EXPECT_FALSE(again.grab);
  EXPECT_FALSE(again.backdrop);
  EXPECT_EQ(fitBackdrops({}, {}).grab, false);
}

TEST(BackdropPasses, DownThenBothBlurAxesEndingInTheFirstTexture) {
  const scene::IRect area{{10, 20}, {110, 70}};
  auto p = backdropPasses(area, 4, 3, 1.5f);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].program, backdropPass::Down);
  EXPECT_EQ(p[0].source, -1);
  EXPECT_EQ(p[0].target, 0);
  // 100 / 4 is 25, and 50 / 4 is rounded up to 13 so that the last partial row is kept.
  EXPECT_EQ(p[0].tw, 25);
  EXPECT_EQ(p[0].th, 13);
  EXPECT_EQ(p[0].constants.Origin, (std::array<int32_t, 2>{10, 20}));
  // Limit is the last readable position, hence one less than the exclusive corner.
  EXPECT_EQ(p[0].constants.Limit, (std::array<int32_t, 2>{109, 69}));
  EXPECT_EQ(p[0].constants.Shift, (std::array<int32_t, 2>{10, 20}));
  EXPECT_EQ(p[0].constants.Down, 4);
  EXPECT_EQ(p[0].constants.Radius, 0);

  EXPECT_EQ(p[1].program, backdropPass::Blur);
  EXPECT_EQ(p[1].source, 0);
  EXPECT_EQ(p[1].target, 1);
  EXPECT_EQ(p[1].constants.Dir, (std::array<int32_t, 2>{1, 0}));
  EXPECT_EQ(p[1].constants.Limit, (std::array<int32_t, 2>{24, 12}));
  EXPECT_EQ(p[1].constants.Radius, 3);
  EXPECT_EQ(p[1].constants.Sigma, 1.5f);
  EXPECT_EQ(p[2].source, 1);
  EXPECT_EQ(p[2].target, 0);
  EXPECT_EQ(p[2].constants.Dir, (std::array<int32_t, 2>{0, 1}));

  // A radius of 0 leaves out both blur passes, and the result is still in texture 0.
  auto downOnly = backdropPasses(area, 4, 0, 0);
  ASSERT_EQ(downOnly.size(), 1u);
  EXPECT_EQ(downOnly[0].target, 0);
}

TEST(Caches, AnImageIdleForMoreThan240FramesGoesAtTheNextSweep) {
  uint64_t dropped = 0;
  for (uint64_t frame = 11; frame <= 1000 && dropped == 0; frame++) {
    if (sweepFrame(frame) && idleImage(10, frame)) dropped = frame;
  }
  // The image counts as idle from frame 251, but the next sweep comes at frame 360.
  EXPECT_EQ(dropped, 360u);
  EXPECT_FALSE(idleImage(10, 250));
  EXPECT_TRUE(idleImage(10, 251));
}

TEST(ClearColor, IsPremultiplied) {
  auto c = clearColor({255, 128, 0, 128});
  const float a = 128 / 255.0f;
  // Full red times alpha is alpha itself.
  EXPECT_FLOAT_EQ(c[0], a);
  EXPECT_FLOAT_EQ(c[1], 128 / 255.0f * a);
  EXPECT_FLOAT_EQ(c[2], 0);
  EXPECT_FLOAT_EQ(c[3], a);
}

TEST(InputLayout, CoversTheInstanceInSixteenByteSteps) {
  // Each element is four 32-bit floats, so a gap or a reordering in the table would show up here.
  for (size_t i = 0; i < kInputLayout.size(); i++) EXPECT_EQ(kInputLayout[i].offset, 16 * i) << kInputLayout[i].semantic;
  EXPECT_STREQ(kInputLayout[5].semantic, "COLOR");
  EXPECT_EQ(kInputLayout[5].index, 2u);
  EXPECT_STREQ(kInputLayout[13].semantic, "TRANSFORM");
  EXPECT_EQ(kInputLayout[13].index, 2u);
}

}  // namespace
}  // namespace kivo::d3d11
