#include "kivo/internal/raster/draw.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

#include "kivo/internal/raster/damage.h"
#include "kivo/internal/raster/rastertest.h"

namespace kivo::raster {
namespace {

using testing::draw;
using testing::fillOp;
using testing::pixel;
using testing::Px;
using testing::sceneOf;

using testing::kRed;
const scene::Color kWhite{255, 255, 255, 255};

TEST(Render, ClearsEveryPixel) {
  scene::Scene s = sceneOf(7, 5);
  s.Clear = {255, 0, 0, 128};
  Image img = NewImage(7, 5);
  std::fill(img.Pix.begin(), img.Pix.end(), 77);
  Render(img, s);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++) ASSERT_EQ(pixel(img, x, y), (Px{0, 0, 128, 128}));
}

// The clearing passes over what opaque fills write over anyway; every other pixel is still
// cleared: a frame drawn over noise equals one drawn over zeros, for the fills it passes over
// and those that only look alike.
TEST(Render, ClearsEveryPixelNoOpaqueFillWrites) {
  auto plain = [](scene::Rect r) { return fillOp(r, {30, 160, 90, 255}, {12, 12, 12, 12}); };
  scene::Op bordered = plain({10, 10, 150, 100});
  bordered.Border = {3, 3, 3, 3};
  bordered.BorderColor = {200, 10, 10, 120};
  scene::Op translucent = plain({10, 10, 150, 100});
  translucent.Color.A = 200;
  scene::Op faded = plain({10, 10, 150, 100});
  faded.Opacity = 0.5f;
  scene::Op gradient = plain({10, 10, 150, 100});
  gradient.Paint = scene::Paint::Linear;
  gradient.Color2 = kWhite;
  gradient.Gradient = {10, 10, 160, 110};
  scene::Op turnedFill = plain({10, 10, 150, 100});
  turnedFill.Transform = scene::Translation(85, 60).Mul(scene::Rotation(20)).Mul(scene::Translation(-85, -60));
  // A turned clip's own box lies at the origin, over the fill, where the clip does not reach.
  scene::Op turnedClip = testing::clipOp({0, 0, 120, 80});
  turnedClip.Transform = scene::Translation(60, 40).Mul(scene::Rotation(25));
  const std::vector<std::vector<scene::Op>> cases = {
      {plain({-1, -1, 202, 152})},                                  // the whole frame
      {plain({0, 0, 80.5f, 150}), plain({100.25f, 20, 100, 40.5f})},  // a sidebar and a bar
      {bordered},
      {translucent},
      {faded},
      {gradient},
      {turnedFill},
      {testing::clipOp({20, 15, 100, 90}, {20, 20, 20, 20}), plain({0, 0, 200, 150}), testing::popOp()},
      {turnedClip, plain({0, 0, 200, 150}), testing::popOp()},
      {testing::clipOp({20, 15, 100, 90}), turnedClip, plain({0, 0, 200, 150}), testing::popOp(), testing::popOp()},
  };
  for (size_t c = 0; c < cases.size(); c++) {
    scene::Scene s = sceneOf(200, 150);
    s.Clear = {20, 22, 26, 255};
    s.Ops = cases[c];
    Image noise = NewImage(200, 150), zeros = NewImage(200, 150);
    for (size_t i = 0; i < noise.Pix.size(); i++) noise.Pix[i] = static_cast<uint8_t>(i * 131 + 7);
    Render(noise, s);
    Render(zeros, s);
    EXPECT_EQ(noise.Pix, zeros.Pix) << "case " << c;
  }
}

TEST(Bands, WorkersFollowTheAreaAndTheMachine) {
  struct Case {
    IRect area;
    bool effect;
    int64_t parallelism;
    bandPlan want;
  };
  const Case cases[] = {
      {IRect::Of(0, 0, 100, 1000), false, 16, {64, 16, 1}},  // 100,000 pixels: one renderer
      {IRect::Of(0, 0, 1000, 1000), false, 16, {32, 32, 7}},  // three bands or more each
      {IRect::Of(0, 0, 1180, 820), false, 8, {32, 26, 7}},
      {IRect::Of(0, 0, 1000, 1000), true, 16, {16, 63, 7}},  // the last band is 8 rows
      {IRect::Of(0, 0, 4000, 4000), false, 16, {64, 63, 8}},
      {IRect::Of(0, 0, 4000, 4000), false, 2, {64, 63, 2}},
      {IRect::Of(0, 0, 2000, 400), false, 8, {16, 25, 6}},   // bands no shorter than 16 rows
      {IRect::Of(0, 0, 100000, 20), false, 16, {16, 2, 2}},  // no more workers than bands
      {IRect{}, false, 16, {64, 0, 1}},
  };
  for (const Case& c : cases) {
    bandPlan p = planBands(c.area, c.effect, c.parallelism);
    EXPECT_EQ(p.rows, c.want.rows);
    EXPECT_EQ(p.count, c.want.count);
    EXPECT_EQ(p.workers, c.want.workers) << c.area.Dx() << "x" << c.area.Dy();
  }
}

TEST(Render, RGBASwapsRedAndBlue) {
  Image img = NewImage(2, 1);
  img.Pix = {10, 20, 30, 40, 1, 2, 3, 4};
  EXPECT_EQ(img.RGBA(), (std::vector<uint8_t>{30, 20, 10, 40, 3, 2, 1, 4}));
}

// Taking the bytes in place against the copy, on random images: empty ones, and rows packed or
// wider than the picture.
TEST(Render, TakenRGBAIsTheCopy) {
  std::mt19937 rng(1216);
  for (int round = 0; round < 200; round++) {
    Image img = NewImage(static_cast<int64_t>(rng() % 23), static_cast<int64_t>(rng() % 9));
    if (rng() % 3 == 0) {
      img.Stride += 4 * static_cast<int64_t>(1 + rng() % 3);
      img.Pix.resize(static_cast<size_t>(img.Stride * img.H));
    }
    for (uint8_t& b : img.Pix) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> copy = img.RGBA();
    SCOPED_TRACE(::testing::Message() << img.W << "x" << img.H << " stride " << img.Stride);
    ASSERT_EQ(img.TakeRGBA(), copy);
    EXPECT_EQ(img.W, 0);
    EXPECT_TRUE(img.Pix.empty());
  }
}

TEST(Fill, OpaqueInteriorIsAnExactCopyAndOpacityZeroIsOpaque) {
  scene::Op op = fillOp({2, 2, 20, 10}, {12, 34, 56, 255}, {4, 4, 4, 4});
  scene::Scene s = sceneOf(30, 20, {op});
  s.Clear = {200, 100, 50, 255};
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 10, 6), (Px{56, 34, 12, 255}));
  EXPECT_EQ(pixel(img, 1, 1), (Px{50, 100, 200, 255}));
  EXPECT_EQ(pixel(img, 2, 2), (Px{50, 100, 200, 255}));  // outside the rounded corner
  Px corner = pixel(img, 3, 2);                          // anti-aliased against the background
  EXPECT_NE(corner, (Px{56, 34, 12, 255}));
  EXPECT_NE(corner, (Px{50, 100, 200, 255}));
  // Opacity 0.5 over transparent halves the colour.
  op.Opacity = 0.5f;
  scene::Scene h = sceneOf(30, 20, {op});
  EXPECT_EQ(pixel(draw(h), 10, 6), (Px{to8(56.0f / 255 * 0.5f), to8(34.0f / 255 * 0.5f), to8(12.0f / 255 * 0.5f), 128}));
}

TEST(Fill, Borders) {
  struct Case {
    const char* name;
    scene::Color fill, border;
    std::array<float, 4> widths;
    bool dashed;
    int x, y;
    Px want;
  };
  const scene::Color blue{0, 0, 255, 255}, none{0, 0, 0, 0};
  const Case cases[] = {
      {"border over paint", kRed, blue, {2, 2, 2, 2}, false, 11, 0, {255, 0, 0, 255}},
      {"interior keeps paint", kRed, blue, {2, 2, 2, 2}, false, 11, 5, {0, 0, 255, 255}},
      {"transparent border is off", kRed, none, {2, 2, 2, 2}, false, 11, 0, {0, 0, 255, 255}},
      {"invisible paint, border only", none, blue, {2, 2, 2, 2}, false, 11, 5, {0, 0, 0, 0}},
      {"invisible paint, ring drawn", none, blue, {2, 2, 2, 2}, false, 0, 5, {255, 0, 0, 255}},
      {"empty inner box", kRed, blue, {6, 6, 6, 6}, false, 11, 5, {255, 0, 0, 255}},
      {"dash", kRed, blue, {2, 2, 2, 2}, true, 1, 0, {255, 0, 0, 255}},
      {"gap between dashes", kRed, blue, {2, 2, 2, 2}, true, 7, 0, {0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    scene::Op op = fillOp({0, 0, 100, 10}, c.fill);
    op.Border = c.widths;
    op.BorderColor = c.border;
    op.Dashed = c.dashed;
    scene::Scene s = sceneOf(100, 10, {op});
    EXPECT_EQ(pixel(draw(s), c.x, c.y), c.want) << c.name;
  }
}

TEST(Fill, GradientsAcrossTheBox) {
  scene::Op op = fillOp({0, 0, 256, 1}, {0, 0, 0, 255});
  op.Paint = scene::Paint::Linear;
  op.Color2 = kWhite;
  op.Gradient = {0, 0, 256, 0};
  scene::Scene s = sceneOf(256, 1, {op});
  Image img = draw(s);
  for (int x = 1; x < 256; x++) ASSERT_GE(pixel(img, x, 0)[0], pixel(img, x - 1, 0)[0]) << x;
  EXPECT_EQ(pixel(img, 128, 0)[1], to8(128.5f / 256));
}

TEST(Hole, ErasesInsideTheShape) {
  scene::Op bg = fillOp({0, 0, 10, 10}, {200, 100, 50, 255});
  scene::Op hole = fillOp({2, 2, 4, 4}, {});
  hole.Kind = scene::Kind::Hole;
  scene::Scene s = sceneOf(10, 10, {bg, hole});
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 3, 3), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pixel(img, 1, 3), (Px{50, 100, 200, 255}));
  hole.Opacity = 0.5f;
  scene::Scene h = sceneOf(10, 10, {bg, hole});
  EXPECT_EQ(pixel(draw(h), 3, 3), (Px{to8(50.0f / 255 * 0.5f), to8(100.0f / 255 * 0.5f), to8(200.0f / 255 * 0.5f), 128}));
}

TEST(Clip, StackIntersectsAndPopsRestore) {
  using testing::clipOp;
  using testing::popOp;
  scene::Op big = fillOp({0, 0, 20, 20}, kRed);
  // Two nested plain clips whose edges cut pixel (5, 5) in half each way: 0.5 x 0.5.
  scene::Scene s = sceneOf(20, 20, {clipOp({0, 5.5f, 20, 20}), clipOp({5.5f, 0, 20, 20}), big, popOp(), popOp()});
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 5, 5), (Px{0, 0, to8(0.25f), to8(0.25f)}));
  EXPECT_EQ(pixel(img, 4, 10), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pixel(img, 10, 10), (Px{0, 0, 255, 255}));
  // A pop with no open push changes nothing; ops after the pops draw unclipped.
  scene::Scene p = sceneOf(20, 20, {popOp(), clipOp({0, 0, 5, 5}), popOp(), popOp(), big});
  EXPECT_EQ(pixel(draw(p), 15, 15), (Px{0, 0, 255, 255}));
  // A clip whose transform has no inverse hides everything under it.
  scene::Op singular = clipOp({0, 0, 20, 20});
  singular.Transform = scene::Scaling(0, 1);
  scene::Scene z = sceneOf(20, 20, {singular, big, popOp()});
  EXPECT_EQ(pixel(draw(z), 10, 10), (Px{0, 0, 0, 0}));
  // A rounded continuous clip cuts the corner of a fill; a rotated clip uses coverage.
  scene::Op round = clipOp({0, 0, 40, 20}, {8, 8, 8, 8});
  round.Continuous = true;
  scene::Scene r = sceneOf(40, 20, {round, fillOp({0, 0, 40, 20}, kRed), popOp()});
  Image ri = draw(r);
  EXPECT_EQ(pixel(ri, 0, 0)[3], 0);
  EXPECT_EQ(pixel(ri, 20, 0)[3], 255);
  EXPECT_EQ(pixel(ri, 20, 10)[3], 255);
  scene::Op rot = clipOp({-5, -5, 10, 10});
  rot.Transform = scene::Translation(10, 10).Mul(scene::Rotation(45));
  scene::Scene t = sceneOf(20, 20, {rot, big, popOp()});
  Image ti = draw(t);
  EXPECT_EQ(pixel(ti, 10, 10)[3], 255);
  EXPECT_EQ(pixel(ti, 4, 4)[3], 0);  // outside the diamond
  EXPECT_EQ(pixel(ti, 10, 5)[3], 255);
  const uint8_t edge = pixel(ti, 10, 3)[3];  // the diamond's edge crosses this pixel
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
}

TEST(Clip, ClipBeyondTheBandStillClips) {
  // Bands of a large frame: a clip pushed above the band still applies below.
  using testing::clipOp;
  using testing::popOp;
  SetParallelism(8);
  scene::Scene s = sceneOf(1100, 1000, {clipOp({0, 0, 100, 10}), fillOp({0, 0, 1100, 1000}, kRed), popOp()});
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 50, 5)[3], 255);
  EXPECT_EQ(pixel(img, 50, 500)[3], 0);
  EXPECT_EQ(pixel(img, 500, 5)[3], 0);
  SetParallelism(0);
}

TEST(Bands, CostliestFirstTopFirstOnTies) {
  bandCosts c;
  c.ns = {5, 9, 0, 9, 7};
  c.order = {0, 1, 2, 3, 4};
  orderBands(c);
  EXPECT_EQ(c.order, (std::vector<int32_t>{1, 3, 4, 0, 2}));
}

TEST(Bands, AnyOrderOfBandsDrawsTheSamePicture) {
  // A drawer kept across frames hands its bands out costliest first, by what they cost last
  // time; whatever order that gives, the picture equals one member's. The scene has a costly
  // blur at the bottom, a rounded clip over every band and an effect segment of short bands.
  using testing::clipOp;
  using testing::effectOp;
  using testing::popOp;
  testing::probeEffect fx(false);
  scene::Scene s = sceneOf(1100, 1000);
  s.Clear = {30, 30, 40, 255};
  s.Ops.push_back(clipOp({3.5f, 2.25f, 1090, 995}, {40, 40, 40, 40}));
  for (int i = 0; i < 40; i++)
    s.Ops.push_back(fillOp({static_cast<float>(i * 53 % 1000), static_cast<float>(i * 24) + 0.5f, 90, 30},
                           {static_cast<uint8_t>(i * 6), 90, 200, 200}, {6, 6, 6, 6}));
  scene::Op blur;
  blur.Kind = scene::Kind::Shadow;
  blur.Rect = {100, 880, 900, 90};
  blur.Color = {0, 0, 0, 160};
  blur.Blur = 40;
  s.Ops.push_back(blur);
  s.Ops.push_back(popOp());
  s.Effects.push_back(scene::EffectOp{fx.effect, 0, {}});
  s.Ops.push_back(effectOp({200, 100, 600, 700}, 0, {20, 20, 20, 20}));
  s.Ops.push_back(fillOp({0, 0, 1100, 1000}, {255, 255, 255, 40}));  // spans every band
  SetParallelism(1);
  const Image one = draw(s);
  SetParallelism(8);
  drawer d;
  Renderer bounds;
  std::vector<IRect> b;
  bounds.opBounds(s, b);
  for (int frame = 0; frame < 4; frame++) {
    Image img = NewImage(1100, 1000);
    d.draw(img, s, IRect::Of(0, 0, 1100, 1000), b);
    ASSERT_EQ(img.Pix, one.Pix) << "frame " << frame;
  }
  SetParallelism(0);
}

TEST(Bands, EachBandsListDrawsWhatTheWholeListDraws) {
  // Every band drawn from its own list of ops must equal the band drawn from the whole list:
  // nested clips partly off the frame, a clip that reaches no band with ops inside, ops
  // spanning every band, a band hidden by an opaque fill, a turned clip, a pop with no push,
  // a push never popped, a segment that starts past op 0, and a frame shorter than a band.
  using testing::clipOp;
  using testing::popOp;
  const scene::Color kBlue{0, 0, 255, 200};
  scene::Op turned = clipOp({-30, -30, 60, 60}, {8, 8, 8, 8});
  turned.Transform = scene::Translation(100, 70).Mul(scene::Rotation(30));
  const std::vector<scene::Op> nested = {
      clipOp({-20, 10, 150, 90}, {12, 12, 12, 12}), fillOp({0, 0, 200, 150}, kRed),
      clipOp({40, 30, 60, 200}),                    fillOp({30, 20, 80, 40}, kBlue, {5, 5, 5, 5}),
      popOp(),                                      popOp(),
      clipOp({300, 10, 20, 20}),                    fillOp({0, 0, 200, 150}, kWhite),
      clipOp({0, 0, 200, 150}),                     popOp(),
      popOp(),                                      fillOp({10.5f, 0, 20, 150}, kBlue),
  };
  std::vector<scene::Op> hidden = nested;
  hidden.push_back(fillOp({0, 32, 200, 16}, kWhite));  // hides band 2 of 16-row bands
  hidden.push_back(fillOp({5, 40, 30, 30}, kBlue, {6, 6, 6, 6}));
  std::vector<scene::Op> odd = {popOp(), turned, fillOp({0, 0, 200, 150}, kRed), popOp(), popOp(),
                                clipOp({20, 60, 100, 50}), fillOp({0, 0, 200, 150}, kBlue)};
  struct Case {
    const char* name;
    std::vector<scene::Op> ops;
    int64_t h, rows, from;
  };
  const Case cases[] = {
      {"nested", nested, 150, 16, 0}, {"hidden", hidden, 150, 16, 0}, {"odd", odd, 150, 16, 0},
      {"segment", hidden, 150, 16, 3}, {"short frame", nested, 11, 64, 0}, {"one-row bands", odd, 40, 1, 0},
  };
  for (const Case& c : cases) {
    scene::Scene s = sceneOf(200, c.h);
    s.Ops = c.ops;
    s.Clear = {10, 20, 30, 255};
    Renderer r;
    std::vector<IRect> b;
    r.opBounds(s, b);
    const IRect area = IRect::Of(0, 0, 200, c.h);
    const int64_t count = (c.h + c.rows - 1) / c.rows, to = static_cast<int64_t>(s.Ops.size());
    bandBins bins;
    binOps(bins, s, area, c.rows, count, c.from, to, b);
    renderer whole, listed;
    Image want = NewImage(200, c.h), got = NewImage(200, c.h);
    for (int64_t band = 0; band < count; band++) {
      const IRect rows = IRect::Of(0, band * c.rows, 200, std::min(c.h, (band + 1) * c.rows));
      whole.render(want, s, rows, c.from, to, b, nullptr, nullptr);
      listed.render(got, s, rows, c.from, to, b, nullptr, nullptr, true, bins.of(band));
    }
    EXPECT_EQ(got.Pix, want.Pix) << c.name;
  }
}

TEST(Bands, WorkAlongsideRunsOnceWhateverTheSplit) {
  // One member, bands, and bands split by an effect program into segments: the caller's own
  // work runs exactly once, on the calling thread, before the draw returns.
  testing::probeEffect fx(false);
  struct Case {
    int64_t w, h, parallelism;
    bool effect;
  };
  const Case cases[] = {{40, 30, 8, false}, {1100, 1000, 8, false}, {1100, 1000, 8, true}, {1100, 1000, 1, true}};
  for (const Case& c : cases) {
    SetParallelism(c.parallelism);
    scene::Scene s = sceneOf(c.w, c.h, {fillOp({0, 0, 30, 20}, kRed)});
    if (c.effect) {
      s.Effects.push_back(scene::EffectOp{fx.effect, 0, {}});
      s.Ops.push_back(testing::effectOp({0, 0, 20, 20}, 0));
      s.Ops.push_back(fillOp({5, 5, 10, 10}, kWhite));
    }
    Renderer bounds;
    std::vector<IRect> b;
    bounds.opBounds(s, b);
    int calls = 0;
    const std::thread::id caller = std::this_thread::get_id();
    bool onCaller = true;
    const std::function<void()> alongside = [&] {
      calls++;
      onCaller = onCaller && std::this_thread::get_id() == caller;
    };
    drawer d;
    Image img = NewImage(c.w, c.h);
    d.draw(img, s, IRect::Of(0, 0, c.w, c.h), b, &alongside);
    EXPECT_EQ(calls, 1) << c.w << "x" << c.h << " effect " << c.effect;
    EXPECT_TRUE(onCaller);
    EXPECT_EQ(pixel(img, 12, 12), c.effect ? (Px{255, 255, 255, 255}) : (Px{0, 0, 255, 255}));
  }
  SetParallelism(0);
}

TEST(Canvas, RenderedOnceUntilItsVersionChanges) {
  auto canvas = std::make_shared<scene::Image>();
  canvas->W = 4;
  canvas->H = 4;
  canvas->Scene = std::make_shared<scene::Scene>(sceneOf(0, 0, {fillOp({0, 0, 4, 4}, kRed)}));
  scene::Op show = fillOp({0, 0, 4, 4}, {});
  show.Kind = scene::Kind::Image;
  show.Image = canvas;
  show.Src = {0, 0, 4, 4};
  scene::Scene s = sceneOf(4, 4, {show});
  EXPECT_EQ(pixel(draw(s), 1, 1), (Px{0, 0, 255, 255}));
  EXPECT_EQ(canvas->PixVersion, canvas->Version());
  EXPECT_EQ(canvas->Pix[0], 255);  // stored as R, G, B, A
  canvas->Scene->Ops[0].Color = kWhite;  // not redrawn while the version stands
  EXPECT_EQ(pixel(draw(s), 1, 1), (Px{0, 0, 255, 255}));
  canvas->Changed();
  EXPECT_EQ(pixel(draw(s), 1, 1), (Px{255, 255, 255, 255}));
}

}  // namespace
}  // namespace kivo::raster
