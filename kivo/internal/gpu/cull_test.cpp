/*
 * Runs short op lists through Builder::Build and compares the indices of the ops marked as culled
 * with the expected ones, then tests the rounding and visible-rectangle helpers directly. The
 * table test makes a new scene and Builder for each case, so no plan or count carries over. Many
 * cases place two nearly equal ops a pixel apart, one just inside the occluder and one just
 * outside, so an error of one pixel in either rectangle changes the result.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kivo/internal/gpu/builder.h"
#include "kivo/internal/gpu/gputest.h"
#include "kivo/internal/gpu/internal.h"

namespace kivo::gpu {
namespace {

using namespace testing;

const Color kSolid{20, 20, 20, 255};
// Alpha 128 fails the occluder test, which demands 255, so ops in this colour can be hidden but
// never hide others.
const Color kHalf{200, 0, 0, 128};

Op box(float x, float y, float w = 10, float h = 10) { return fillOp({x, y, w, h}, kHalf); }

// planCull uses Start as an index into the scene's Effects; an entry with Backdrop set makes the
// backward walk forget the occluders gathered so far.
Op effectOp(int32_t index) {
  Op op;
  op.Kind = Kind::Effect;
  op.Rect = {0, 0, 400, 300};
  op.Start = index;
  return op;
}

// Works on a copy, so a case can vary panel or shadow without changing the original that later
// cases share.
Op with(Op op, const std::function<void(Op&)>& f) {
  f(op);
  return op;
}

// Culling in a 400 x 300 frame whose effect 0 reads its backdrop and effect 1 does not, and
// whose glyphs 0..1 lie at (100, 100) and (110, 100), 8 x 14 each.
TEST(Cull, CullsOpsThatALaterOpaqueFillContains) {
  const Op panel = fillOp({50, 50, 300, 200}, kSolid);  // occludes (52, 52)-(348, 248)
  // Its sides lie on the frame's edges, so occluderOf extends the inset core back to (0, 0)-(400,
  // 300). Without that step one full fill could not hide another.
  const Op full = fillOp({0, 0, 400, 300}, kSolid);
  // With one pixel of margin the two glyphs need (99, 99)-(119, 115). A fill ending at x = 118
  // covers only up to 116, so it leaves them visible.
  Op run;
  run.Kind = Kind::Glyphs;
  run.Start = 0;
  run.End = 2;
  Op shadow;
  shadow.Kind = Kind::Shadow;
  shadow.Rect = {100, 100, 20, 20};
  shadow.Blur = 4;  // reaches 9 pixels out, plus 1
  std::vector<Op> eight;
  // Each covers 26 x 26 = 676 pixels after the inset, more than the 324 of s. The gaps of 10
  // pixels keep them from hiding one another.
  for (int k = 0; k < 8; k++) eight.push_back(fillOp({50 + k * 40.0f, 100, 30, 30}, kSolid));
  auto join = [](std::vector<Op> a, const std::vector<Op>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Op a = box(5, 5, 4, 4);                         // visible (4, 4)-(10, 10)
  const Op s = fillOp({0, 0, 20, 20}, kSolid);          // occludes (0, 0)-(18, 18): area 324
  const Op tiny = fillOp({300, 250, 6, 6}, kSolid);     // area 4
  struct Case {
    const char* name;
    std::vector<Op> ops;
    // Indices count clip, pop and effect ops too, and must ascend because got is collected in that
    // order.
    std::vector<size_t> want;
    bool noCull = false;
  };
  // Ops are listed in drawing order, so an occluder follows what it hides. For the square panel,
  // box(53, 53) is visible from 52 and fits, while box(52, 52) starts at 51 and stays. A clip
  // starting at 100.5 covers whole pixels only from 101: box(102, 100) starts there and is culled,
  // box(101, 100) starts at 100 and is not. In the last three cases the backward walk meets the
  // eight or seven fills before s: eight leave no slot for an area of 324, seven leave one, and
  // tiny's 4 is the smallest and gives way to s.
  const Case cases[] = {
      {"background under a full panel", {full, full}, {0}},
      {"a single op", {full}, {}},
      {"no culling", {full, full}, {}, true},
      {"rounded panel hides what lies 12 pixels inside it",
       {box(63, 63), box(62, 63), box(327, 227), box(328, 227), with(panel, [](Op& o) { o.Radii = {10, 10, 10, 10}; })},
       {0, 2}},
      {"square panel", {box(53, 53), box(52, 52), panel}, {0}},
      {"rotated panel", {box(100, 100), with(panel, [](Op& o) { o.Transform = scene::Rotation(1); })}, {}},
      {"translucent panel", {box(100, 100), with(panel, [](Op& o) { o.Color.A = 254; })}, {}},
      {"gradient panel", {box(100, 100), with(panel, [](Op& o) { o.Paint = scene::Paint::Linear; })}, {}},
      {"panel at half opacity", {box(100, 100), with(panel, [](Op& o) { o.Opacity = 0.5f; })}, {}},
      {"panel in a rounded clip", {box(100, 100), clipOp({0, 0, 400, 300}, {4, 4, 4, 4}), panel, popOp()}, {}},
      {"panel in a masked clip",
       {box(100, 100), clipOp({0, 0, 400, 300}, {}, scene::Translation(1, 0)), panel, popOp()}, {}},
      {"effect reading its backdrop between", {box(100, 100), effectOp(0), panel}, {}},
      {"effect not reading its backdrop between", {box(100, 100), effectOp(1), panel}, {0}},
      {"clip ops and effects are never culled",
       {clipOp({60, 60, 50, 50}), box(70, 70), popOp(), effectOp(1), full}, {1}},
      {"glyphs inside the panel under a larger clip", {clipOp({0, 0, 400, 300}), run, popOp(), panel}, {1}},
      {"glyphs reaching out of the panel",
       {clipOp({0, 0, 400, 300}), run, popOp(), fillOp({50, 50, 68, 200}, kSolid)}, {}},
      {"shadow with its blur inside", {shadow, panel}, {0}},
      {"shadow reaching twice its blur plus one",
       {with(shadow, [](Op& o) { o.Rect.X = 62; }), with(shadow, [](Op& o) { o.Rect.X = 61; }), panel}, {0}},
      {"shadow blurred past the panel", {with(shadow, [](Op& o) { o.Blur = 60; }), panel}, {}},
      {"inset shadow with an empty shape paints its cast box",
       {with(shadow, [](Op& o) { o.Inset = true, o.Rect = {}, o.Cast = {0, 0, 400, 20}; }), panel}, {}},
      {"transformed box gets 3 pixels of margin",
       {with(box(56, 56), [](Op& o) { o.Transform = scene::Translation(-1, -1); }),
        with(box(56, 56), [](Op& o) { o.Transform = scene::Translation(-2, -2); }), panel},
       {0}},
      {"square edge on the clip's edge covers up to it",
       {clipOp({100, 100, 200, 100}), box(100, 100), fillOp({100, 100, 200, 100}, kSolid), popOp()}, {1}},
      {"a bordered side keeps its inset",
       {clipOp({100, 100, 200, 100}), box(100, 100), box(105, 100),
        with(fillOp({100, 100, 200, 100}, kSolid),
             [](Op& o) { o.Border = {0, 0, 0, 2}, o.BorderColor = {255, 255, 255, 255}; }),
        popOp()},
       {2}},
      {"clip box cutting pixels of its scissor",
       {clipOp({100.5f, 100, 200, 100}), box(101, 100), box(102, 100), fillOp({90, 90, 300, 300}, kSolid), popOp()},
       {2}},
      {"eight larger occluders forget the small one", join({a, s}, eight), {}},
      {"seven larger occluders keep it", join({a, s}, std::vector<Op>(eight.begin(), eight.begin() + 7)), {0}},
      {"a larger one replaces the smallest",
       join(join({a, s}, std::vector<Op>(eight.begin(), eight.begin() + 7)), {tiny}), {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene sc = sceneOf(400, 300);
    scene::EffectOp reads, plain;
    reads.Effect = std::make_shared<scene::Effect>(scene::Effect{.Backdrop = true});
    plain.Effect = std::make_shared<scene::Effect>();
    sc.Effects = {reads, plain};
    sc.Glyphs.resize(2);
    for (int k = 0; k < 2; k++) {
      scene::Glyph& g = sc.Glyphs[static_cast<size_t>(k)];
      g.X = 100 + 10.0f * k, g.Y = 100, g.UW = 8, g.VH = 14;
    }
    sc.Ops = c.ops;
    // NoCull has to be set before Build, since planCull reads it there and returns with every flag
    // false and the count at zero.
    Builder b;
    b.NoCull = c.noCull;
    Textures t;
    b.Build(sc, t.fn());
    std::vector<size_t> got;
    const std::vector<bool>& culled = builderPeer::culled(b);
    for (size_t i = 0; i < culled.size(); i++)
      if (culled[i]) got.push_back(i);
    EXPECT_EQ(got, c.want);
    // An op is counted once even if several occluders contain it, because the search stops at the
    // first match.
    EXPECT_EQ(b.Culled, static_cast<int64_t>(c.want.size()));
  }
}

TEST(Cull, GlyphPositionsRoundLikeStdRound) {
  // Adding 0.5 to 0.49999997f in single precision gives 1, so a naive floor would round it up.
  // 8388607.5f is the last float with a fraction; from 8388608 on, floats are whole and must come
  // back unchanged.
  std::vector<float> values = {0.5f, -0.5f, 1.5f, -2.5f, 0.49999997f, -0.49999997f, 8388607.5f, 8388608.0f,
                               -8388609.0f, 1e30f, -0.3f, 0.0f, -0.0f, std::numeric_limits<float>::infinity()};
  // Steps through bit patterns from 0.125 up to 2^24, which gives each power of two about 2046
  // samples. The odd step varies the low mantissa bits as well.
  for (uint32_t bits = 0x3e000000; bits < 0x4b800000; bits += 0x1003) values.push_back(std::bit_cast<float>(bits));
  // The reference rounds in double precision, where every float and its halfway points are
  // exact, by hand: mingw's roundf rounds 0.49999997f up, and an optimising compiler turns
  // the round of a widened float into roundf.
  auto reference = [](float v) {
    const double d = v;
    return static_cast<float>(std::copysign(std::floor(std::fabs(d) + 0.5), d));
  };
  for (float v : values) {
    // Comparing bits tells -0 from 0, which == would not: -0.3f must round to -0.
    EXPECT_EQ(std::bit_cast<uint32_t>(roundHalfAway(v)), std::bit_cast<uint32_t>(reference(v))) << v;
    EXPECT_EQ(std::bit_cast<uint32_t>(roundHalfAway(-v)), std::bit_cast<uint32_t>(reference(-v))) << -v;
  }
  // NaN is checked apart because its payload bits need not match the reference.
  EXPECT_TRUE(std::isnan(roundHalfAway(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Cull, VisibleOf) {
  const Scissor s{10, 10, 100, 100};
  // The right side is 20.5 + 10 + 1 = 31.5, rounded out to 32; the left is 19.5, rounded out to
  // 19.
  EXPECT_EQ(visibleOf(s, 20.5f, 30, 10, 10, 1), (Scissor{19, 29, 32, 41}));
  EXPECT_EQ(visibleOf(s, 0, 0, 50, 200, 3), (Scissor{10, 10, 53, 100}));
  EXPECT_EQ(visibleOf(s, 200, 0, 5, 5, 1), Scissor{});
  EXPECT_EQ(visibleOf(Scissor{}, 20, 20, 5, 5, 1), Scissor{});
  // The huge left edge must stay beyond the scissor's right side and give an empty result, not
  // wrap back into view.
  EXPECT_EQ(visibleOf(s, 1e30f, 20, 5, 5, 1), Scissor{});
}

TEST(Cull, GlyphsVisible) {
  scene::Scene sc = sceneOf(400, 300);
  sc.Glyphs.resize(3);
  sc.Glyphs[0].X = 10.5f, sc.Glyphs[0].Y = 20, sc.Glyphs[0].UW = 8, sc.Glyphs[0].VH = 14;
  sc.Glyphs[1].X = 30, sc.Glyphs[1].Y = 18.4f, sc.Glyphs[1].UW = 6, sc.Glyphs[1].VH = 10;
  sc.Glyphs[2] = sc.Glyphs[1];
  sc.Glyphs[2].Transform = scene::Translation(100, 0);
  const Scissor all{0, 0, 400, 300};
  Op run;
  run.Kind = Kind::Glyphs;
  run.Start = 0;
  run.End = 2;
  // Glyph quads at (11, 20)-(19, 34) and (30, 18)-(36, 28), one pixel of margin.
  EXPECT_EQ(glyphsVisible(sc, run, all), (Scissor{10, 17, 37, 35}));
  run.End = 3;  // a transformed glyph widens the margin to 3 for the whole run
  // The third glyph's quad moves to (130, 18)-(136, 28), so the right side is 136 + 3 = 139, and
  // the first glyph's left becomes 11 - 3 = 8.
  EXPECT_EQ(glyphsVisible(sc, run, all), (Scissor{8, 15, 139, 37}));
  EXPECT_EQ(glyphsVisible(sc, run, Scissor{0, 0, 20, 20}), (Scissor{8, 15, 20, 20}));
  // A negative start, an end past the three glyphs, an empty range and a reversed one must all
  // give an empty result before any glyph is read.
  for (auto [start, end] : {std::pair{-1, 2}, {0, 4}, {2, 2}, {2, 1}}) {
    run.Start = start, run.End = end;
    EXPECT_EQ(glyphsVisible(sc, run, all), Scissor{}) << start << ".." << end;
  }
}

}  // namespace
}  // namespace kivo::gpu
