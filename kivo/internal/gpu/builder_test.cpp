/*
 * Builds small scenes with a Builder and compares the instances, batches and backdrops it yields
 * with values worked out by hand. Most tests are tables: a case holds its input and the expected
 * result, and one loop runs them all. Loops that call Build make a new Builder and Textures per
 * turn, so no cached mask, option or recorded request passes from one case to the next. The class
 * test skips Build and hands instances straight to the free classOf. Floats are compared exactly,
 * so an expected value must round the same way as the packed one.
 */
#include "kivo/internal/gpu/builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kivo/internal/gpu/gputest.h"

namespace kivo::gpu {
namespace {

using namespace testing;
using scene::Affine;

// Position and size, not two corners: it spans -1000000 to 1000000 on both axes, so an op with no
// clip pushed still carries a clip box that contains the whole frame.
const Vec4 kRootClip{-1000000, -1000000, 2000000, 2000000};

// The transform rows and clip fields of an untransformed instance under the root clip.
Instance atRoot(Instance in) {
  // The fourth number of this row is 1 for a transformed instance, see TransformRows; 0 here goes
  // with the identity.
  in.Transform0 = {1, 0, 0, 0};
  // The fourth number of this row is the clip mode, which the clip tests below read as
  // Transform1[3].
  in.Transform1 = {0, 1, 0, 0};
  in.Clip = kRootClip;
  return in;
}

// Byte colours are packed as floats from 0 to 1. The division is done in float because the result
// must equal the packed value bit for bit.
float u8(int v) { return static_cast<float>(v) / 255; }

// The caller keeps the returned pointer: batches are checked by the address of the effect, not by
// its name.
std::shared_ptr<scene::Effect> effect(bool backdrop) {
  auto e = std::make_shared<scene::Effect>();
  e->Name = "test";
  e->Backdrop = backdrop;
  return e;
}

// One op per case, built alone: the instances it packs and what its batch says.
TEST(Builder, PacksEachOpKind) {
  auto img = picture(64, 32);
  auto plain = effect(false), reading = effect(true);
  struct Case {
    const char* name;
    // Adds to the scene what the case needs. A function rather than a plain op, because glyph and
    // effect cases must also fill the scene's atlases and lists.
    std::function<void(scene::Scene&)> make;
    std::vector<Instance> want;
    bool image = false, hole = false;
    const scene::Effect* fx = nullptr;
  };
  // The op is captured by value, so a named op can be copied and altered for a later case without
  // changing this one.
  auto op = [](Op o) { return [o](scene::Scene& s) { s.Ops.push_back(o); }; };
  Op border = fillOp({10, 10, 50, 40}, {255, 0, 0, 255}, {6, 6, 6, 6});
  border.BorderColor = {0, 0, 255, 255};
  // Four different widths show which sides meet at a corner. An inner radius is the outer one less
  // the wider of its two sides: 6-4, 6-2, 6-3 and 6-4 give {2, 4, 3, 2}.
  border.Border = {1, 2, 3, 4};
  Op hidden = fillOp({10, 10, 50, 40}, {255, 0, 0, 255});
  // Widths are set but BorderColor is not, so the widths must reach the instance as zeros in UV.
  hidden.Border = {2, 2, 2, 2};
  Op oklab = fillOp({1, 2, 3, 4}, {255, 0, 0, 255});
  oklab.Paint = scene::Paint::Oklab;
  oklab.Color2 = {0, 255, 0, 255};
  oklab.Gradient = {1, 2, 3, 4};
  oklab.Dashed = true;
  oklab.Opacity = 0.5f;
  Op smooth = fillOp({0, 0, 40, 40}, {0, 0, 0, 255}, {8, 8, 8, 8});
  smooth.Continuous = true;
  Op sharp;
  sharp.Kind = Kind::Shadow;
  sharp.Rect = {10, 10, 40, 30};
  sharp.Radii = {4, 4, 4, 4};
  // Sigma is half the blur, but a blur below 1 counts as none: 0.9 packs sigma 0, while 1 packs
  // 0.5.
  sharp.Blur = 0.9f;
  sharp.Color = {0, 0, 0, 128};
  sharp.Cast = {10, 8, 40, 30};
  // The cast box is 40 x 30 and two radii of 20 need 40 along its short side, so they are scaled
  // by 30/40 to 15.
  sharp.CastRadii = {20, 20, 20, 20};
  Op soft = sharp;
  soft.Blur = 1;
  // The cast radii stay at 20 here, yet with an empty cast box the expected Inner is zero, as is
  // UV.
  soft.Cast = {};
  Op inset = sharp;
  // An inset shadow swaps the boxes: the instance covers the cast box, and the shadow's own
  // rectangle goes to UV as the hole. The radii swap with them, the cast's 5 to Radii and the
  // shadow's 2 to Inner, both negated for continuous corners.
  inset.Inset = true;
  inset.Continuous = true;
  inset.Rect = {20, 20, 20, 10};
  inset.Radii = {2, 2, 2, 2};
  inset.Cast = {10, 10, 40, 30};
  inset.CastRadii = {5, 5, 5, 5};
  inset.Blur = 6;
  Op picOp = imageOp({5, 6, 32, 16}, img);
  // Source pixels become fractions of the 64 x 32 picture, as two corners: 16/64 and 8/32 give
  // 0.25, (16+32)/64 and (8+16)/32 give 0.75.
  picOp.Src = {16, 8, 32, 16};
  Op tinted = picOp;
  tinted.Color = {255, 255, 255, 128};
  tinted.Grayscale = tinted.Pixelated = true;
  Op fx;
  fx.Kind = Kind::Effect;
  fx.Rect = {10, 10, 20, 20};
  fx.Opacity = 0.75f;
  Op hole;
  hole.Kind = Kind::Hole;
  hole.Rect = {5, 5, 20, 20};
  hole.Radii = {4, 4, 4, 4};
  hole.Continuous = true;
  hole.Opacity = 0.25f;

  // Makes a scene function that appends the glyphs and points the run at them. The lambda is
  // mutable because it fills in the run's kind and range in its own copy.
  auto glyphs = [](std::vector<scene::Glyph> gs, Op run) {
    return [gs, run](scene::Scene& s) mutable {
      // The two atlases differ in size, so the UVs of an instance also reveal which atlas it was
      // looked up in.
      s.MaskAtlas = std::make_shared<scene::Atlas>(64, 1);
      s.ColorAtlas = std::make_shared<scene::Atlas>(128, 4);
      s.Text.GammaRatios = {0.1f, 0.2f, 0.3f, 0.4f};
      s.Text.Contrast = 0.7f;
      // Differs from Contrast so that a subpixel glyph, which takes this value into Inner, can be
      // told from the others, which take 0.7.
      s.Text.SubpixelContrast = 0.9f;
      run.Kind = Kind::Glyphs;
      run.Start = static_cast<int32_t>(s.Glyphs.size());
      s.Glyphs.insert(s.Glyphs.end(), gs.begin(), gs.end());
      // The range is half open: Start is the list's length before the insertion and End the length
      // after it.
      run.End = static_cast<int32_t>(s.Glyphs.size());
      s.Ops.push_back(run);
    };
  };
  scene::Glyph mask;
  // Halves round away from zero, giving 3 and -3. Rounding to even would give 2 and -2, and adding
  // 0.5 and flooring would give 3 and -2.
  mask.X = 2.5f, mask.Y = -2.5f;
  mask.U = 8, mask.V = 16, mask.UW = 8, mask.VH = 14;
  mask.Color = {10, 20, 30, 200};
  scene::Glyph sub = mask;
  // A subpixel glyph is kind 5 and samples the colour atlas; Thin shows up as 0.5 in the second
  // number of Inner.
  sub.Subpixel = sub.Thin = true;
  scene::Glyph colored = mask;
  colored.Colored = true;
  Op gradientRun;
  // The run's paint replaces the colour of a mask glyph and brings its opacity of 0.5 along. A
  // colour glyph in the same run keeps its own colour, with no paint and opacity 1.
  gradientRun.Paint = scene::Paint::Linear;
  gradientRun.Color = {255, 0, 0, 255};
  gradientRun.Color2 = {0, 0, 255, 255};
  gradientRun.Gradient = {0, 0, 10, 0};
  gradientRun.Opacity = 0.5f;

  const Vec4 ratios{0.1f, 0.2f, 0.3f, 0.4f};
  // Two corners in units of the atlas side: the left edge is 8 and the right 8+8, the top 16 and
  // the bottom 16+14.
  const Vec4 maskUV{8.f / 64, 16.f / 64, 16.f / 64, 30.f / 64};
  const Vec4 colorUV{8.f / 128, 16.f / 128, 16.f / 128, 30.f / 128};
  const Vec4 glyphColor{u8(10), u8(20), u8(30), u8(200)};

  // Params holds the kind, two numbers that depend on it, and the opacity. For a fill these two
  // are dashing and paint, for a shadow inset and sigma, for an image the grayscale and pixelated
  // switches; for an effect the second is the backdrop's reduction. Fields a case leaves out must
  // be at their defaults in the built instance, apart from the transform and clip that atRoot
  // adds.
  const Case cases[] = {
      {"plain fill", op(fillOp({10, 20, 30, 40}, {255, 0, 0, 255}, {4, 4, 4, 4})),
       {{.Rect = {10, 20, 30, 40}, .Radii = {4, 4, 4, 4}, .Color = {1, 0, 0, 1}, .Params = {0, 0, 0, 1}}}},
      {"oversized radii are fitted", op(fillOp({0, 0, 40, 20}, {0, 0, 0, 255}, {20, 20, 20, 20})),
       {{.Rect = {0, 0, 40, 20}, .Radii = {10, 10, 10, 10}, .Color = {0, 0, 0, 1}, .Params = {0, 0, 0, 1}}}},
      {"continuous corners are negative", op(smooth),
       {{.Rect = {0, 0, 40, 40}, .Radii = {-8, -8, -8, -8}, .Color = {0, 0, 0, 1}, .Params = {0, 0, 0, 1}}}},
      {"border widths and inner radii", op(border),
       {{.Rect = {10, 10, 50, 40},
         .Radii = {6, 6, 6, 6},
         .Inner = {2, 4, 3, 2},
         .Color = {1, 0, 0, 1},
         .Border = {0, 0, 1, 1},
         .UV = {1, 2, 3, 4},
         .Params = {0, 0, 0, 1}}}},
      {"a border without colour has no widths", op(hidden),
       {{.Rect = {10, 10, 50, 40}, .Color = {1, 0, 0, 1}, .Params = {0, 0, 0, 1}}}},
      {"dashed oklab gradient at half opacity", op(oklab),
       {{.Rect = {1, 2, 3, 4},
         .Color = {1, 0, 0, 1},
         .Color2 = {0, 1, 0, 1},
         .Grad = {1, 2, 3, 4},
         .Params = {0, 1, 2, 0.5f}}}},
      {"shadow with blur 0.9 is sharp", op(sharp),
       {{.Rect = {10, 10, 40, 30},
         .Radii = {4, 4, 4, 4},
         .Inner = {15, 15, 15, 15},
         .Color = {0, 0, 0, u8(128)},
         .UV = {10, 8, 40, 30},
         .Params = {1, 0, 0, 1}}}},
      {"shadow with blur 1 has sigma 0.5, no cast box", op(soft),
       {{.Rect = {10, 10, 40, 30}, .Radii = {4, 4, 4, 4}, .Color = {0, 0, 0, u8(128)}, .Params = {1, 0, 0.5f, 1}}}},
      {"inset shadow paints its cast box around the hole", op(inset),
       {{.Rect = {10, 10, 40, 30},
         .Radii = {-5, -5, -5, -5},
         .Inner = {-2, -2, -2, -2},
         .Color = {0, 0, 0, u8(128)},
         .UV = {20, 20, 20, 10},
         .Params = {1, 1, 3, 1}}}},
      {"mask glyph at rounded position", glyphs({mask}, Op{}),
       {{.Rect = {3, -3, 8, 14}, .Radii = ratios, .Inner = {0.7f, 0, 0, 0}, .Color = glyphColor, .UV = maskUV,
         .Params = {2, 0, 0, 1}}}},
      {"thin subpixel glyph", glyphs({sub}, Op{}),
       {{.Rect = {3, -3, 8, 14}, .Radii = ratios, .Inner = {0.9f, 0.5f, 0, 0}, .Color = glyphColor, .UV = colorUV,
         .Params = {5, 0, 0, 1}}}},
      {"colour glyph", glyphs({colored}, Op{}),
       {{.Rect = {3, -3, 8, 14}, .Radii = ratios, .Inner = {0.7f, 0, 0, 0}, .Color = glyphColor, .UV = colorUV,
         .Params = {3, 0, 0, 1}}}},
      {"gradient run paints mask glyphs, not colour glyphs", glyphs({mask, colored}, gradientRun),
       {{.Rect = {3, -3, 8, 14},
         .Radii = ratios,
         .Inner = {0.7f, 0, 0, 0},
         .Color = {1, 0, 0, 1},
         .Color2 = {0, 0, 1, 1},
         .Grad = {0, 0, 10, 0},
         .UV = maskUV,
         .Params = {2, 0, 1, 0.5f}},
        {.Rect = {3, -3, 8, 14}, .Radii = ratios, .Inner = {0.7f, 0, 0, 0}, .Color = glyphColor, .UV = colorUV,
         .Params = {3, 0, 0, 1}}}},
      {"glyph without its atlas is skipped",
       [&](scene::Scene& s) {
         glyphs({colored, mask}, Op{})(s);
         // Must follow the call above, which sets both atlases. The colour glyph then has nothing
         // to sample and drops out, while the mask glyph after it in the same run is still drawn.
         s.ColorAtlas = nullptr;
       },
       {{.Rect = {3, -3, 8, 14}, .Radii = ratios, .Inner = {0.7f, 0, 0, 0}, .Color = glyphColor, .UV = maskUV,
         .Params = {2, 0, 0, 1}}}},
      {"untinted image", op(picOp),
       {{.Rect = {5, 6, 32, 16}, .Color = {1, 1, 1, 1}, .UV = {0.25f, 0.25f, 0.75f, 0.75f}, .Params = {4, 0, 0, 1}}},
       true},
      {"tinted grayscale pixelated image", op(tinted),
       {{.Rect = {5, 6, 32, 16}, .Color = {1, 1, 1, u8(128)}, .UV = {0.25f, 0.25f, 0.75f, 0.75f},
         .Params = {4, 1, 1, 1}}},
       true},
      {"effect without backdrop",
       [&](scene::Scene& s) {
         scene::EffectOp e;
         e.Effect = plain;
         // Each parameter holds its own index, so a swapped or shifted one shows. The 20 values
         // fill Inner, Color, Color2, Border and Grad in turn, four to a field.
         for (int k = 0; k < 20; k++) e.Params[static_cast<size_t>(k)] = static_cast<float>(k);
         s.Effects.push_back(e);
         s.Ops.push_back(fx);
       },
       {{.Rect = {10, 10, 20, 20},
         .Inner = {0, 1, 2, 3},
         .Color = {4, 5, 6, 7},
         .Color2 = {8, 9, 10, 11},
         .Border = {12, 13, 14, 15},
         .Grad = {16, 17, 18, 19},
         .Params = {6, 0, 1, 0.75f}}},
       false, false, plain.get()},
      {"effect reading a backdrop downsampled by 8",
       [&](scene::Scene& s) {
         scene::EffectOp e;
         e.Effect = reading;
         e.Blur = 16;
         s.Effects.push_back(e);
         Op o = fx;
         // Moved so that the grown area stays inside the 300 x 200 frame. Growing by 56 turns
         // 100..120 into 44..176, which is 132 pixels; at one eighth that is 16.5, rounded up to
         // 17. UV therefore mixes units: its origin is in frame pixels, its size in reduced ones.
         o.Rect = {100, 100, 20, 20};
         s.Ops.push_back(o);
       },
       // Down 8, sigma 1.98, radius 6: the area grows by 8 * 7 pixels each way.
       {{.Rect = {100, 100, 20, 20}, .UV = {44, 44, 17, 17}, .Params = {6, 0, 8, 0.75f}}},
       false, false, reading.get()},
      {"hole", op(hole),
       {{.Rect = {5, 5, 20, 20}, .Radii = {-4, -4, -4, -4}, .Color = {0, 0, 0, 1}, .Params = {0, 0, 0, 0.25f}}},
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene s = sceneOf(300, 200);
    c.make(s);
    Builder b;
    Textures t;
    b.Build(s, t.fn());
    std::vector<Instance> want;
    // Cases list only what differs from an instance at the root, so the common fields are added
    // here.
    for (const Instance& in : c.want) want.push_back(atRoot(in));
    EXPECT_EQ(b.Instances, want);
    // Stops the case here on a mismatch, since the lines below index the first batch.
    ASSERT_EQ(b.Batches.size(), 1u);
    const Batch& batch = b.Batches[0];
    EXPECT_EQ(batch.Count, static_cast<int64_t>(want.size()));
    EXPECT_EQ(batch.Scissor, (Scissor{0, 0, 300, 200}));
    EXPECT_EQ(batch.Image != 0, c.image);
    EXPECT_EQ(batch.Hole, c.hole);
    EXPECT_EQ(batch.Effect, c.fx);
    // The first backdrop is numbered 1, which leaves 0 to mean that the batch reads none.
    EXPECT_EQ(batch.Backdrop, c.fx == reading.get() ? 1 : 0);
  }
}

TEST(Builder, BackdropOfAnEffect) {
  scene::Scene s = sceneOf(300, 200);
  scene::EffectOp e;
  e.Effect = effect(true);
  s.Effects.push_back(e);
  Op fx;
  fx.Kind = Kind::Effect;
  fx.Rect = {10, 10, 20, 20};
  // Both ops refer to the same entry of the effect list, so only their rectangles decide what is
  // drawn.
  s.Ops = {fx, fx};
  s.Ops[1].Rect = {-50, -50, 10, 10};  // its area lies outside the frame: nothing is drawn
  Builder b;
  Textures t;
  b.Build(s, t.fn());
  ASSERT_EQ(b.Backdrops.size(), 1u);
  // Without blur the backdrop is not reduced and grows by one pixel on each side: 10..30 becomes
  // 9..31. Area is given by its corners, while UV below has the size, 31-9 = 22.
  EXPECT_EQ(b.Backdrops[0].Area, scene::IRect::Of(9, 9, 31, 31));
  EXPECT_EQ(b.Backdrops[0].Down, 1);
  EXPECT_EQ(b.Instances.size(), 1u);
  EXPECT_EQ(b.Instances[0].UV, (Vec4{9, 9, 22, 22}));
}

TEST(Builder, WideColours) {
  scene::Scene s = sceneOf(100, 100);
  // Holds the fill, second and border colours and the bits of those that apply. The second
  // colour's bit is left out on purpose, so its 1.25 must not appear anywhere.
  s.Wide.push_back({{1.5f, 0, 0, 1}, {0, 1.25f, 0, 1}, {0, 0, 2, 1}, scene::WideColor | scene::WideBorder});
  Op f = fillOp({0, 0, 10, 10}, {255, 0, 0, 255});
  f.Color2 = {0, 255, 0, 255};
  f.BorderColor = {0, 0, 255, 255};
  // Counts from 1: this is the first entry of the table, and 2 already lies past its end.
  f.Wide = 1;
  Op past = f;
  past.Wide = 2;  // past the table: none
  s.Ops = {f, past};
  for (bool wide : {false, true}) {
    Builder b;
    b.Wide = wide;
    Textures t;
    b.Build(s, t.fn());
    ASSERT_EQ(b.Instances.size(), 2u);
    EXPECT_EQ(b.Instances[0].Color, (wide ? Vec4{1.5f, 0, 0, 1} : Vec4{1, 0, 0, 1}));
    EXPECT_EQ(b.Instances[0].Color2, (Vec4{0, 1, 0, 1}));  // its bit is not set
    // The border colour is packed although this op has no border widths.
    EXPECT_EQ(b.Instances[0].Border, (wide ? Vec4{0, 0, 2, 1} : Vec4{0, 0, 1, 1}));
    EXPECT_EQ(b.Instances[1].Color, (Vec4{1, 0, 0, 1}));
  }
}

TEST(Builder, TransformRows) {
  scene::Scene s = sceneOf(100, 100);
  Op f = fillOp({0, 0, 10, 10}, {255, 0, 0, 255});
  // The rows gather the matrix by output coordinate: 1, 3, 5 make x and 2, 4, 6 make y. The last
  // two arguments are the perspective terms and go to Transform2.
  f.Transform = scene::Projective(1, 2, 3, 4, 5, 6, 0.001f, 0.002f);
  Op flat = f;
  // Squeezes x to nothing, so the matrix has no inverse.
  flat.Transform = scene::Scaling(0, 1);  // singular: dropped
  s.Ops = {f, flat};
  Builder b;
  Textures t;
  b.Build(s, t.fn());
  ASSERT_EQ(b.Instances.size(), 1u);
  EXPECT_EQ(b.Instances[0].Transform0, (Vec4{1, 3, 5, 1}));
  EXPECT_EQ(b.Instances[0].Transform1, (Vec4{2, 4, 6, 0}));
  EXPECT_EQ(b.Instances[0].Transform2, (Vec4{0.001f, 0.002f, 0, 0}));
}

// Skipped ops: nothing drawn and nothing asked of the texture lookup beyond the image.
TEST(Builder, SkipsWhatCannotBeDrawn) {
  auto img = picture(4, 4);
  auto empty = picture(0, 4);
  scene::Scene s = sceneOf(100, 100);
  Op noImage = imageOp({0, 0, 4, 4}, img);
  noImage.Image = nullptr;
  Op bad;
  bad.Kind = Kind::Glyphs;
  bad.Start = 0;
  bad.End = 5;  // past the glyph list
  Op fx;
  fx.Kind = Kind::Effect;
  fx.Rect = {0, 0, 10, 10};
  fx.Start = 3;  // past the effect list
  Op unknown = fillOp({0, 0, 10, 10}, {255, 0, 0, 255});
  unknown.Kind = static_cast<Kind>(9);
  s.Ops = {fillOp({0, 0, 0, 10}, {255, 0, 0, 255}), imageOp({0, 0, 4, 4}, img), imageOp({0, 0, 4, 4}, empty),
           noImage, bad, fx, unknown};
  Builder b;
  Textures t;
  // The lookup cannot supply this picture, so its op is dropped after the question has been asked.
  t.unavailable.push_back(img.get());
  b.Build(s, t.fn());
  EXPECT_TRUE(b.Instances.empty());
  EXPECT_TRUE(b.Batches.empty());
  // Only the unavailable picture reaches the lookup. The op without an image and the picture of
  // zero width are turned away before it.
  ASSERT_EQ(t.requests.size(), 1u);
  EXPECT_EQ(t.requests[0].image, img.get());
}

// Batch boundaries: counts of consecutive instances per batch.
TEST(Builder, BreaksBatchesOnStateChanges) {
  auto a = picture(8, 8), bpic = picture(8, 8);
  // Translucent, so that no fill hides an earlier op and culling cannot change the counts.
  const Color red{255, 0, 0, 128};
  Op glyphRun;
  glyphRun.Kind = Kind::Glyphs;
  glyphRun.Start = 0;
  glyphRun.End = 2;
  Op hole;
  hole.Kind = Kind::Hole;
  hole.Rect = {0, 0, 5, 5};
  Op fx;
  fx.Kind = Kind::Effect;
  fx.Rect = {0, 0, 10, 10};
  struct Case {
    const char* name;
    std::vector<Op> ops;
    bool classes;
    std::vector<int64_t> counts;
  };
  const Op f = fillOp({10, 10, 5, 5}, red);
  // A batch closes when the next instance needs another texture, scissor, effect, hole state or,
  // with Classes, another class. Order is kept, so a fill after popOp does not rejoin the batch
  // that had the same scissor before the clip. An instance that needs no texture can share a batch
  // with one image. The two fills of the last case differ only in opacity: 1 gives ClassPlain, 0.5
  // gives ClassFill.
  const Case cases[] = {
      {"fills share a batch", {f, f, f}, false, {3}},
      {"images with two textures", {imageOp({0, 0, 8, 8}, a), imageOp({0, 0, 8, 8}, bpic)}, false, {1, 1}},
      {"one texture twice", {imageOp({0, 0, 8, 8}, a), imageOp({0, 0, 8, 8}, a)}, false, {2}},
      {"image joins a glyph batch without classes", {glyphRun, imageOp({0, 0, 8, 8}, a)}, false, {3}},
      {"image after glyphs with classes", {glyphRun, imageOp({0, 0, 8, 8}, a)}, true, {2, 1}},
      {"glyphs join an image batch without classes", {imageOp({0, 0, 8, 8}, a), glyphRun}, false, {3}},
      {"effect between fills", {f, fx, f}, false, {1, 1, 1}},
      {"holes share a batch", {hole, hole}, false, {2}},
      {"fill after a hole", {hole, f}, false, {1, 1}},
      {"hole after a fill", {f, hole}, false, {1, 1}},
      {"clip changes the scissor", {f, clipOp({0, 0, 50, 50}), f, popOp(), f}, false, {1, 1, 1}},
      {"clip of the whole frame keeps the scissor", {f, clipOp({0, 0, 100, 100}), f, popOp(), f}, false, {3}},
      {"hole after a hole under another clip", {hole, clipOp({0, 0, 50, 50}), hole}, false, {1, 1}},
      {"pop with only the root is ignored", {popOp(), f, popOp(), f}, false, {2}},
      {"plain and bordered fills with classes", {f, [&] { Op o = f; o.Opacity = 0.5f; return o; }()}, true, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene s = sceneOf(100, 100);
    s.MaskAtlas = std::make_shared<scene::Atlas>(64, 1);
    s.Glyphs.resize(2);
    // Gives the two glyphs that glyphRun refers to a size, so that they have something to draw.
    for (auto& g : s.Glyphs) g.UW = g.VH = 4;
    scene::EffectOp e;
    e.Effect = effect(false);
    s.Effects.push_back(e);
    s.Ops = c.ops;
    Builder b;
    b.Classes = c.classes;
    Textures t;
    b.Build(s, t.fn());
    std::vector<int64_t> counts;
    int64_t next = 0;
    for (const Batch& batch : b.Batches) {
      // Batches must follow one another without gap or overlap: a start equals the sum of the
      // counts before it, and after the loop the sum must be the number of instances.
      EXPECT_EQ(batch.Start, next);
      next += batch.Count;
      counts.push_back(batch.Count);
    }
    EXPECT_EQ(next, static_cast<int64_t>(b.Instances.size()));
    EXPECT_EQ(counts, c.counts);
  }
}

TEST(Builder, ClassOfEachInstance) {
  // Makes an untransformed instance of the given kind at full opacity; the optional function then
  // changes just the field under test.
  auto inst = [](float kind, std::function<void(Instance&)> f = nullptr) {
    Instance in;
    in.Params = {kind, 0, 0, 1};
    in.Transform0 = {1, 0, 0, 0};
    in.Transform1 = {0, 1, 0, 0};
    if (f) f(in);
    return in;
  };
  struct Case {
    const char* name;
    Instance in;
    Class want;
    bool continuous;
  };
  // A negative radius marks continuous corners, but only where the field really holds radii.
  // Glyphs keep gamma ratios in Radii, and with clip mode 2 ClipRadii holds the mask's placement,
  // so negative numbers there do not count. A transformed instance is ClassGeneral whatever its
  // kind, and reports no continuous corners.
  const Case cases[] = {
      {"plain fill", inst(0), ClassPlain, false},
      {"translucent fill", inst(0, [](Instance& i) { i.Params[3] = 0.5f; }), ClassFill, false},
      {"gradient fill", inst(0, [](Instance& i) { i.Params[2] = 1; }), ClassFill, false},
      {"bordered fill", inst(0, [](Instance& i) { i.UV = {0, 1, 0, 0}; }), ClassFill, false},
      {"continuous fill", inst(0, [](Instance& i) { i.Radii = {-4, 0, 0, 0}; }), ClassPlain, true},
      {"continuous inner edge", inst(0, [](Instance& i) { i.Inner = {0, 0, -1, 0}; }), ClassPlain, true},
      {"continuous analytic clip", inst(0, [](Instance& i) { i.ClipRadii = {-3, -3, -3, -3}; }), ClassPlain, true},
      {"mask placement is not a continuous clip",
       inst(0, [](Instance& i) { i.ClipRadii = {-3, -3, 5, 5}, i.Transform1[3] = 2; }), ClassPlain, false},
      {"shadow", inst(1, [](Instance& i) { i.Inner = {-1, 0, 0, 0}; }), ClassShadow, true},
      {"glyph ignores its gamma ratios", inst(2, [](Instance& i) { i.Radii = {-1, -1, -1, -1}; }), ClassGlyph, false},
      {"colour glyph", inst(3), ClassImage, false},
      {"image with continuous corners", inst(4, [](Instance& i) { i.Radii = {-2, 0, 0, 0}; }), ClassImage, true},
      {"subpixel glyph", inst(5), ClassSubpixel, false},
      {"effect", inst(6), ClassGeneral, false},
      {"transformed fill", inst(0, [](Instance& i) { i.Transform0[3] = 1, i.Radii = {-4, 0, 0, 0}; }), ClassGeneral,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [cls, continuous] = classOf(c.in);
    EXPECT_EQ(cls, c.want);
    EXPECT_EQ(continuous, c.continuous);
  }
}

TEST(Builder, ClassOptions) {
  Op f = fillOp({0, 0, 10, 10}, {255, 0, 0, 255}, {3, 3, 3, 3});
  // Makes the fill's batch continuous while the shadow's is not, so the flag can be seen to depend
  // on the class being reported.
  f.Continuous = true;
  Op shadow;
  shadow.Kind = Kind::Shadow;
  shadow.Rect = {0, 0, 10, 10};
  scene::Scene s = sceneOf(100, 100, {f, shadow});
  struct Case {
    const char* name;
    std::function<void(Builder&)> set;
    std::vector<Class> want;
    bool continuous;
  };
  const Case cases[] = {
      {"off: one batch", [](Builder&) {}, {ClassGeneral}, false},
      {"on", [](Builder& b) { b.Classes = true; }, {ClassPlain, ClassShadow}, true},
      {"overridden", [](Builder& b) { b.Classes = b.NoClasses = true; }, {ClassGeneral}, false},
      {"plain reported general",
       [](Builder& b) {
         b.Classes = true;
         // One bit per class, at the position of its number. The fill becomes ClassGeneral and its
         // Continuous flag goes too, while the shadow keeps its class.
         b.GeneralClasses = 1u << ClassPlain;
       },
       {ClassGeneral, ClassShadow}, false},
      {"general fill",
       [](Builder& b) {
         b.Classes = b.GeneralFill = true;
       },
       {ClassFill, ClassShadow}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    c.set(b);
    Textures t;
    b.Build(s, t.fn());
    ASSERT_EQ(b.Batches.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(b.Batches[i].Class, c.want[i]);
    EXPECT_EQ(b.Batches[0].Continuous, c.continuous);
  }
  Builder b;
  b.GeneralFill = true;
  Textures t;
  b.Build(s, t.fn());
  // This tiny first border width is what turns the fill from ClassPlain into ClassFill, since
  // classOf takes a fill with a nonzero width as bordered. It is packed even with Classes off.
  EXPECT_EQ(b.Instances[0].UV, (Vec4{0.000001f, 0, 0, 0}));
}

TEST(Builder, ClipSkip) {
  struct Case {
    const char* name;
    Op clip;
    Rect fill;
    bool noClipSkip;
    float mode;
  };
  // The clip spans 10..90. A fill over 13..87 keeps 3 pixels on all sides and skips the test; one
  // starting at y = 12 keeps only 2 at the top and does not. A rounded clip is still tested,
  // however far inside the fill lies.
  const Case cases[] = {
      {"three pixels inside", clipOp({10, 10, 80, 80}), {13, 13, 74, 74}, false, ClipNone},
      {"two pixels inside on one side", clipOp({10, 10, 80, 80}), {13, 12, 74, 74}, false, ClipAnalytic},
      {"rounded clip", clipOp({10, 10, 80, 80}, {2, 2, 2, 2}), {20, 20, 40, 40}, false, ClipAnalytic},
      {"overridden", clipOp({10, 10, 80, 80}), {20, 20, 40, 40}, true, ClipAnalytic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene s = sceneOf(100, 100, {c.clip, fillOp(c.fill, {255, 0, 0, 128}), popOp()});
    Builder b;
    b.ClipSkip = true;
    b.NoClipSkip = c.noClipSkip;
    Textures t;
    b.Build(s, t.fn());
    ASSERT_EQ(b.Instances.size(), 1u);
    EXPECT_EQ(b.Instances[0].Transform1[3], c.mode);
  }
}

// Splits: the scissors of the batches drawn for one op in a 400 x 300 frame.
TEST(Builder, SplitsRingsShadowsAndOpaqueCores) {
  const Scissor frame{0, 0, 400, 300};
  auto ring = [](Rect r, Color c) {
    Op o = fillOp(r, c);
    o.Border = {1, 1, 1, 1};
    o.BorderColor = {255, 255, 255, 255};
    return o;
  };
  Op shadow;
  shadow.Kind = Kind::Shadow;
  // The shadow lies exactly under its casting box, so the box's middle can be left out of the
  // drawing.
  shadow.Rect = shadow.Cast = {50, 50, 300, 200};
  shadow.Blur = 20;
  shadow.Color = {0, 0, 0, 100};
  Op inset = shadow;
  inset.Inset = true;
  inset.Rect = {60, 60, 280, 180};
  struct Case {
    const char* name;
    Op op;
    std::function<void(Builder&)> set;
    std::vector<Scissor> want;
    bool core = false;
  };
  const auto none = [](Builder&) {};
  // Scissors are corners. The 200 x 100 box spans 50..250 by 50..150; a 1 pixel border and 2
  // pixels of margin leave the hole 53..247 by 53..147. The top and bottom bands take the frame's
  // full width and the side bands only the hole's height, so they never overlap and no blended
  // pixel is painted twice. The shadow and the opaque core have no border and keep just the 2
  // pixels.
  const Case cases[] = {
      {"transparent bordered box: four bands", ring({50, 50, 200, 100}, {}), none,
       {{0, 0, 400, 53}, {0, 147, 400, 300}, {0, 53, 53, 147}, {247, 53, 400, 147}}},
      {"opaque bordered box is whole", ring({50, 50, 200, 100}, {0, 0, 0, 255}), none, {frame}},
      {"small bordered box is whole", ring({50, 50, 40, 40}, {}), none, {frame}},
      {"no ring split", ring({50, 50, 200, 100}, {}), [](Builder& b) { b.NoRingSplit = true; }, {frame}},
      {"shadow around its casting box", shadow, none,
       {{0, 0, 400, 52}, {0, 248, 400, 300}, {0, 52, 52, 248}, {348, 52, 400, 248}}},
      {"no shadow split", shadow, [](Builder& b) { b.NoShadowSplit = true; }, {frame}},
      {"inset shadow is whole", inset, none, {frame}},
      {"opaque core and ring", fillOp({50, 50, 300, 200}, {9, 9, 9, 255}), [](Builder& b) { b.Opaque = true; },
       {{52, 52, 348, 248}, {0, 0, 400, 52}, {0, 248, 400, 300}, {0, 52, 52, 248}, {348, 52, 400, 248}}, true},
      {"small opaque fill is whole", fillOp({50, 50, 100, 100}, {9, 9, 9, 255}), [](Builder& b) { b.Opaque = true; },
       {frame}},
      {"translucent fill has no core", fillOp({50, 50, 300, 200}, {9, 9, 9, 254}),
       [](Builder& b) { b.Opaque = true; }, {frame}},
      {"opaque fill without the option", fillOp({50, 50, 300, 200}, {9, 9, 9, 255}), none, {frame}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene s = sceneOf(400, 300, {c.op});
    Builder b;
    c.set(b);
    Textures t;
    b.Build(s, t.fn());
    std::vector<Scissor> got;
    for (const Batch& batch : b.Batches) {
      got.push_back(batch.Scissor);
      EXPECT_EQ(batch.Count, 1);
      // The core comes first and is the one batch drawn opaque; the four bands around it are
      // blended.
      EXPECT_EQ(batch.Opaque, c.core && &batch == &b.Batches[0]);
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(b.OpaqueCores, c.core ? 1 : 0);
    // Every piece is the same instance: only the scissor differs.
    for (const Instance& in : b.Instances) EXPECT_EQ(in, b.Instances[0]);
  }
}

// Which clips are rasterised into masks, seen from the instances they clip.
TEST(Builder, MasksOnlyClipsTheShaderCannotEvaluate) {
  // Turns about (50, 50), the middle of the 40 x 40 fill at (30, 30), so the fill rotates in
  // place.
  const Affine rot = scene::Translation(50, 50).Mul(scene::Rotation(20)).Mul(scene::Translation(-50, -50));
  Op rotated = fillOp({30, 30, 40, 40}, {255, 0, 0, 255});
  rotated.Transform = rot;
  const Op plain = fillOp({30, 30, 40, 40}, {255, 0, 0, 128});
  const Op rounded = clipOp({10, 10, 80, 80}, {12, 12, 12, 12});
  const Op square = clipOp({20, 20, 60, 60});
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<float> modes;  // per instance
  };
  // A rounded clip needs a mask once it encloses transformed content, and a rotated clip needs one
  // even around a plain fill. The choice holds for the whole clip: in the nested case the first
  // plain fill is masked although the rotated one comes two ops later, so the builder must look
  // ahead before it draws. The last fill there follows the outer pop and is back under the root.
  const Case cases[] = {
      {"rounded clip around a plain fill", {rounded, plain, popOp()}, {ClipAnalytic}},
      {"rounded clip around a rotated fill", {rounded, rotated, popOp()}, {ClipMasked}},
      {"square clip around a rotated fill", {square, rotated, popOp()}, {ClipAnalytic}},
      {"rotated clip around a plain fill", {clipOp({20, 20, 60, 60}, {}, rot), plain, popOp()}, {ClipMasked}},
      {"square inside rounded, rotated inside both",
       {rounded, plain, square, plain, rotated, popOp(), plain, popOp(), plain},
       {ClipMasked, ClipMasked, ClipMasked, ClipMasked, ClipAnalytic}},
      {"transformed content after the clip closed", {rounded, plain, popOp(), rotated}, {ClipAnalytic, ClipAnalytic}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene s = sceneOf(100, 100);
    s.Ops = c.ops;
    Builder b;
    // Modes are listed per drawn op, so none may be culled.
    b.NoCull = true;
    Textures t;
    b.Build(s, t.fn());
    std::vector<float> modes;
    for (const Instance& in : b.Instances) modes.push_back(in.Transform1[3]);
    EXPECT_EQ(modes, c.modes);
    for (const Batch& batch : b.Batches) {
      // The mask texture belongs to the batch, so its first instance stands for the rest.
      const float mode = b.Instances[static_cast<size_t>(batch.Start)].Transform1[3];
      EXPECT_EQ(batch.ClipMask != 0, mode == ClipMasked || mode == ClipLocalMask);
    }
  }
  // An unmasked rounded clip is evaluated from its fitted radii.
  scene::Scene s = sceneOf(100, 100, {clipOp({10, 10, 80, 20}, {30, 30, 30, 30}), plain, popOp()});
  // The box is 80 x 20, so radii of 30 are fitted to half its height, 10, and negated for
  // continuous corners.
  s.Ops[0].Continuous = true;
  Builder b;
  Textures t;
  b.Build(s, t.fn());
  ASSERT_EQ(b.Instances.size(), 1u);
  EXPECT_EQ(b.Instances[0].Clip, (Vec4{10, 10, 80, 20}));
  EXPECT_EQ(b.Instances[0].ClipRadii, (Vec4{-10, -10, -10, -10}));
  // The clip's box as corners: 10+80 = 90 and 10+20 = 30. The fill starts at y = 30, just where
  // the box ends, and its instance is expected all the same.
  EXPECT_EQ(b.Batches[0].Scissor, (Scissor{10, 10, 90, 30}));
}

}  // namespace
}  // namespace kivo::gpu
