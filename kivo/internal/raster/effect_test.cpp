#include "kivo/internal/raster/effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kivo/internal/raster/rastertest.h"

namespace kivo::raster {
namespace {

using testing::draw;
using testing::effectOp;
using testing::fillOp;
using testing::pixel;
using testing::probeEffect;
using testing::Px;
using testing::sceneOf;

using testing::kBlue;
using testing::kRed;
const scene::Color kGrey{90, 90, 90, 255};

// A frame whose pixel (x, y) is opaque with red = 20 x, green = 10 y.
Image columns(int64_t w, int64_t h) {
  Image img = NewImage(w, h);
  for (int64_t y = 0; y < h; y++)
    for (int64_t x = 0; x < w; x++) {
      uint8_t* p = img.Row(y) + 4 * x;
      p[0] = 7, p[1] = static_cast<uint8_t>(10 * y), p[2] = static_cast<uint8_t>(20 * x), p[3] = 255;
    }
  return img;
}

float texel(const scene::BackdropImage& b, int64_t x, int64_t y, int ch) {
  return b.Pix[static_cast<size_t>(4 * (y * b.W + x) + ch)];
}

TEST(Backdrop, DownsamplesByBlocksRepeatingTheLastColumnAndRow) {
  Image frame = columns(12, 12);
  backdrop bd;
  scene::Backdrop plan;
  plan.Area = IRect::Of(1, 1, 11, 11);  // 10 x 10
  plan.Down = 4;
  bd.read(frame, plan);
  ASSERT_EQ(bd.img.W, 3);
  ASSERT_EQ(bd.img.H, 3);
  // First texel: columns 1..4 (red 20..80, mean 50), rows 1..4 (green 10..40, mean 25).
  EXPECT_EQ(texel(bd.img, 0, 0, 0), 50.0f / 255);
  EXPECT_EQ(texel(bd.img, 0, 0, 1), 25.0f / 255);
  EXPECT_EQ(texel(bd.img, 0, 0, 2), 7.0f / 255);
  EXPECT_EQ(texel(bd.img, 0, 0, 3), 1.0f);
  // Last texel: columns 9, 10, 10, 10 (red 180, 200, 200, 200: mean 195); rows likewise
  // (green 90, 100, 100, 100: mean 97.5, rounded to 98).
  EXPECT_EQ(texel(bd.img, 2, 2, 0), 195.0f / 255);
  EXPECT_EQ(texel(bd.img, 2, 2, 1), 98.0f / 255);
}

TEST(Backdrop, DownOneWithoutBlurCopiesThePixels) {
  Image frame = columns(6, 5);
  backdrop bd;
  scene::Backdrop plan;
  plan.Area = IRect::Of(2, 1, 6, 5);
  bd.read(frame, plan);
  ASSERT_EQ(bd.img.W, 4);
  ASSERT_EQ(bd.img.H, 4);
  for (int64_t y = 0; y < 4; y++)
    for (int64_t x = 0; x < 4; x++) {
      const Px p = pixel(frame, 2 + x, 1 + y);
      EXPECT_EQ(texel(bd.img, x, y, 0), static_cast<float>(p[2]) / 255);
      EXPECT_EQ(texel(bd.img, x, y, 1), static_cast<float>(p[1]) / 255);
      EXPECT_EQ(texel(bd.img, x, y, 2), static_cast<float>(p[0]) / 255);
    }
}

TEST(Backdrop, BlurTapsRepeatTheEdgeTexels) {
  // One row: a single white pixel at the left end. Sigma 1, radius 2: the weights are 1,
  // e^-1/2, e^-2 and the normaliser 1 + 2 e^-1/2 + 2 e^-2.
  Image frame = NewImage(5, 1);
  frame.Pix[0] = frame.Pix[1] = frame.Pix[2] = frame.Pix[3] = 255;
  backdrop bd;
  scene::Backdrop plan;
  plan.Area = IRect::Of(0, 0, 5, 1);
  plan.Sigma = 1;
  plan.Radius = 2;
  bd.read(frame, plan);
  ASSERT_EQ(bd.img.W, 5);
  const double w1 = std::exp(-0.5), w2 = std::exp(-2.0), norm = 1 + 2 * w1 + 2 * w2;
  // Position 0 reads texel 0 for its taps at -1 and -2; position 1 reads it at -1.
  const auto level = [](double v) { return static_cast<float>(static_cast<int>(v * 255 + 0.5)) / 255; };
  EXPECT_EQ(texel(bd.img, 0, 0, 0), level((1 + w1 + w2) / norm));
  EXPECT_EQ(texel(bd.img, 1, 0, 0), level((w1 + w2) / norm));
  EXPECT_EQ(texel(bd.img, 2, 0, 0), level(w2 / norm));
  EXPECT_EQ(texel(bd.img, 3, 0, 0), 0);
}

TEST(Backdrop, UniformColourSurvivesBothPasses) {
  Image frame = NewImage(64, 48);
  for (size_t i = 0; i < frame.Pix.size(); i += 4) {
    frame.Pix[i] = 200, frame.Pix[i + 1] = 140, frame.Pix[i + 2] = 37, frame.Pix[i + 3] = 255;
  }
  // Blurs far wider than the frame, up to an infinite one, read in bounded work.
  const float inf = std::numeric_limits<float>::infinity();
  for (float sigma : {1.5f, 4.0f, 9.0f, 40.0f, 1e6f, std::numeric_limits<float>::max(), inf}) {
    backdrop bd;
    bd.read(frame, scene::BackdropOf(64, 48, {10, 8, 30, 20}, sigma));
    ASSERT_GT(bd.img.W, 0);
    for (size_t i = 0; i < bd.img.Pix.size(); i += 4) {
      ASSERT_EQ(bd.img.Pix[i], 37.0f / 255) << sigma;
      ASSERT_EQ(bd.img.Pix[i + 1], 140.0f / 255) << sigma;
      ASSERT_EQ(bd.img.Pix[i + 2], 200.0f / 255) << sigma;
      ASSERT_EQ(bd.img.Pix[i + 3], 1.0f) << sigma;
    }
  }
}

// The passes take blocks and texels several at a time where they lie inside the area; every
// texel is still the one its own block and taps give, summed one float at a time, whatever
// the factor, the radius and where the area's edges cut the last blocks.
TEST(Backdrop, TexelsTakenTogetherAreTheTexelsTakenAlone) {
  Image frame = NewImage(160, 90);
  for (size_t i = 0; i < frame.Pix.size(); i++)
    frame.Pix[i] = static_cast<uint8_t>((i * 7919 + i / 640 * 31) % 251);
  auto level = [](float v) { return static_cast<float>(to8(v)) / 255; };
  for (int64_t down : {1, 2, 4, 8})
    for (int64_t radius : {0, 2, 5}) {
      scene::Backdrop plan;
      plan.Area = IRect::Of(3, 2, 3 + 17 * down + 1, 2 + 5 * down + 3);
      plan.Down = down;
      plan.Sigma = static_cast<float>(radius) / 2;
      plan.Radius = radius;
      backdrop bd;
      bd.read(frame, plan);
      const int64_t W = bd.img.W, H = bd.img.H;
      ASSERT_EQ(W, 18);
      std::vector<float> want(static_cast<size_t>(4 * W * H)), across(want.size());
      for (int64_t ty = 0; ty < H; ty++)
        for (int64_t tx = 0; tx < W; tx++) {
          float sum[4] = {0, 0, 0, 0};
          for (int64_t j = 0; j < down; j++)
            for (int64_t k = 0; k < down; k++) {
              const Px p = pixel(frame, std::min(plan.Area.Max.X - 1, 3 + down * tx + k),
                                 std::min(plan.Area.Max.Y - 1, 2 + down * ty + j));
              for (int ch = 0; ch < 4; ch++) sum[ch] += static_cast<float>(p[static_cast<size_t>(ch)]) / 255;
            }
          const float inv = 1.0f / static_cast<float>(down * down);
          float* t = &want[static_cast<size_t>(4 * (ty * W + tx))];
          t[0] = level(sum[2] * inv), t[1] = level(sum[1] * inv);
          t[2] = level(sum[0] * inv), t[3] = level(sum[3] * inv);
        }
      if (radius > 0) {
        std::vector<float> w(static_cast<size_t>(radius + 1));
        float norm = 0;
        for (int64_t k = 0; k <= radius; k++) {
          w[static_cast<size_t>(k)] = scene::BlurWeight(k, plan.Sigma);
          norm += k == 0 ? w[0] : 2 * w[static_cast<size_t>(k)];
        }
        // Along rows into across, then down columns back into want.
        for (int pass = 0; pass < 2; pass++) {
          const std::vector<float>& from = pass == 0 ? want : across;
          std::vector<float>& to = pass == 0 ? across : want;
          const int64_t lines = pass == 0 ? H : W, count = pass == 0 ? W : H;
          for (int64_t l = 0; l < lines; l++)
            for (int64_t c = 0; c < count; c++)
              for (int ch = 0; ch < 4; ch++) {
                auto at = [&](int64_t q) {
                  q = std::clamp<int64_t>(q, 0, count - 1);
                  return from[static_cast<size_t>(4 * (pass == 0 ? l * W + q : q * W + l) + ch)];
                };
                float acc = at(c) * w[0];
                for (int64_t k = 1; k <= radius; k++) acc += (at(c + k) + at(c - k)) * w[static_cast<size_t>(k)];
                to[static_cast<size_t>(4 * (pass == 0 ? l * W + c : c * W + l) + ch)] = level(acc / norm);
              }
        }
      }
      ASSERT_EQ(bd.img.Pix, want) << "down " << down << ", radius " << radius;
    }
}

// A read after the frame's pixels moved (by whole texels or not, further than the area or not
// at all), with rows that do not move (fixed content at the area's foot) and rows that changed
// as they moved, is bit for bit a fresh read; every texel row that differs from the last read
// is reported changed.
TEST(Backdrop, ReadsAfterAMoveAreFreshReads) {
  // Row y of a frame shows row y - offset of a tall pattern, but for its last five rows, which
  // never move.
  auto frameAt = [](int64_t offset, int64_t changedRow) {
    Image f = NewImage(50, 60);
    for (int64_t y = 0; y < f.H; y++)
      for (int64_t x = 0; x < f.W; x++) {
        const int64_t c = y < f.H - 5 ? y - offset : 1000 + y;
        uint8_t* p = f.Row(y) + 4 * x;
        const bool hit = c == changedRow;
        p[0] = static_cast<uint8_t>((x * 31 + c * 17 + (x * c) % 13) % 251);
        p[1] = static_cast<uint8_t>(hit ? 3 : (x * 7 + c * c) % 241);
        p[2] = static_cast<uint8_t>((c * 29 + 11) % 256);
        p[3] = static_cast<uint8_t>(200 + (x + c) % 56);
      }
    return f;
  };
  struct step {
    int64_t offset;
    int64_t changedRow = -1;  // a pattern row that changes as it moves
  };
  const std::vector<step> steps = {{0}, {0, 30}, {-8, 30}, {-16}, {-13}, {-5, 12}, {-9}, {-49}, {-57, 60}, {-57},
                                   {-49}, {-41, 44}, {0}};
  for (int64_t down : {1, 2, 4, 8})
    for (int64_t radius : {0, 2, 5}) {
      scene::Backdrop plan;
      plan.Area = IRect::Of(3, 5, 43, 58);
      plan.Down = down;
      plan.Sigma = static_cast<float>(radius) / 2;
      plan.Radius = radius;
      backdrop kept;
      int64_t last = 0;
      for (size_t i = 0; i < steps.size(); i++) {
        const Image frame = frameAt(steps[i].offset, steps[i].changedRow);
        const std::vector<float> before = kept.img.Pix;
        kept.read(frame, plan, steps[i].offset - last);
        last = steps[i].offset;
        backdrop fresh;
        fresh.read(frame, plan);
        ASSERT_EQ(kept.img.Pix, fresh.img.Pix) << "down " << down << ", radius " << radius << ", step " << i;
        if (i == 0) continue;
        const size_t row = static_cast<size_t>(4 * kept.img.W);
        for (size_t r = 0; r < kept.changed.size(); r++) {
          const bool differs = !std::equal(before.begin() + static_cast<std::ptrdiff_t>(r * row),
                                           before.begin() + static_cast<std::ptrdiff_t>((r + 1) * row),
                                           kept.img.Pix.begin() + static_cast<std::ptrdiff_t>(r * row));
          if (differs) {
            EXPECT_EQ(kept.changed[r], kept.reads) << "down " << down << ", step " << i << ", row " << r;
          }
        }
      }
    }
}

TEST(Backdrop, EmptyAreaReadsNothing) {
  Image frame = NewImage(4, 4);
  backdrop bd;
  scene::Backdrop plan;
  plan.Down = 2;
  bd.read(frame, plan);
  EXPECT_EQ(bd.img.W, 0);
  EXPECT_TRUE(bd.img.Pix.empty());
}

// An effect that shows its unblurred backdrop opaquely leaves the picture below it as it
// was: it sees every op before it finished in every band, and the ops after it draw over it.
TEST(EffectPass, BackdropSeesTheFinishedFrameInEveryBand) {
  probeEffect fx(true);
  scene::Scene s = sceneOf(1200, 900);
  s.Clear = kGrey;
  for (int i = 0; i < 30; i++)
    s.Ops.push_back(fillOp({static_cast<float>(i * 37 % 1100), static_cast<float>(i * 29), 90, 40},
                           {static_cast<uint8_t>(i * 8), 120, static_cast<uint8_t>(255 - i * 8), 255}));
  const Image before = draw(s);
  s.Effects.push_back(scene::EffectOp{fx.effect, 0, {}});
  s.Ops.push_back(effectOp({0, 0, 1200, 900}, 0));
  s.Ops.push_back(fillOp({500, 400, 20, 20}, kBlue));
  for (int64_t workers : {1, 8}) {
    SetParallelism(workers);
    const Image after = draw(s);
    for (int64_t y = 0; y < 900; y += 7)
      for (int64_t x = 0; x < 1200; x += 5) {
        const bool over = x >= 500 && x < 520 && y >= 400 && y < 420;
        ASSERT_EQ(pixel(after, x, y), over ? (Px{255, 0, 0, 255}) : pixel(before, x, y)) << x << "," << y;
      }
  }
  SetParallelism(0);
}

TEST(EffectPass, EffectFirstSeesTheClearColour) {
  probeEffect fx(true);
  scene::Scene s = sceneOf(20, 20, {effectOp({0, 0, 10, 20}, 0), fillOp({10, 0, 10, 20}, kRed)});
  s.Clear = {10, 200, 30, 255};
  s.Effects.push_back(scene::EffectOp{fx.effect, 0, {}});
  const Image img = draw(s);
  EXPECT_EQ(pixel(img, 5, 5), (Px{30, 200, 10, 255}));
  EXPECT_EQ(pixel(img, 15, 5), (Px{0, 0, 255, 255}));
}

TEST(EffectPass, OpsThatDrawNothing) {
  probeEffect fx(false);
  auto bare = std::make_shared<scene::Effect>();  // no CPU program
  struct Case {
    const char* name;
    int32_t index;
  };
  for (Case c : {Case{"no program", 1}, Case{"index past the table", 5}, Case{"negative index", -1},
                 Case{"no effect", 2}}) {
    scene::Scene s = sceneOf(20, 20, {fillOp({0, 0, 20, 20}, kRed), effectOp({0, 0, 20, 20}, c.index)});
    s.Effects = {scene::EffectOp{fx.effect, 0, {}}, scene::EffectOp{bare, 0, {}}, scene::EffectOp{}};
    const Image img = draw(s);
    EXPECT_EQ(pixel(img, 10, 10), (Px{0, 0, 255, 255})) << c.name;
  }
}

TEST(EffectPass, ProgramsAreMadeOncePerEffectAndBegunPerOp) {
  probeEffect a(false), b(false);
  scene::Scene s = sceneOf(40, 20, {effectOp({0, 0, 20, 20}, 0, {5, 35, 0, 0}), effectOp({20, 0, 20, 20}, 1),
                                    effectOp({30, 0, 10, 10}, 2)});
  s.Ops[0].Continuous = true;
  s.Effects = {scene::EffectOp{a.effect, 3, {}}, scene::EffectOp{b.effect, 0, {}}, scene::EffectOp{a.effect, 5, {}}};
  Renderer r;
  r.Render(s);
  EXPECT_EQ(*a.made, 1);
  EXPECT_EQ(*b.made, 1);
  EXPECT_EQ((*a.last)->begins, 2);
  EXPECT_EQ((*b.last)->begins, 1);
  EXPECT_EQ((*a.last)->blur, 5);  // the last op's entry
  s.Clear = kRed;                  // a whole new frame
  r.Render(s);
  EXPECT_EQ(*a.made, 1);
  EXPECT_EQ((*a.last)->begins, 4);
  // Begin gets the radii fitted to the box, never negated for continuous corners.
  s.Ops = {s.Ops[0]};
  s.Clear = kBlue;
  r.Render(s);
  EXPECT_EQ((*a.last)->fitted, (scene::Radii{2.5f, 17.5f, 0, 0}));
}

// A frame that redraws a backdrop effect with nothing changed beneath it reads no backdrop and
// runs no program, and still draws what a fresh render draws; a change beneath it does both.
TEST(EffectPass, AnUnchangedBackdropRunsNoProgramAgain) {
  probeEffect fx(true);
  scene::Scene s = sceneOf(64, 48, {fillOp({0, 0, 64, 48}, kBlue), fillOp({0, 0, 24, 48}, kRed),
                                    effectOp({8, 8, 40, 24}, 0, {6, 6, 6, 6}), fillOp({20, 12, 8, 8}, kGrey)});
  s.Effects.push_back(scene::EffectOp{fx.effect, 3, {}});
  Renderer r;
  r.Render(s);
  const testing::probe* mine = *fx.last;  // the fresh renders below make programs of their own
  ASSERT_GT(mine->calls, 0);
  struct step {
    const char* name;
    std::function<void()> change;
    bool runs;
  } steps[] = {
      {"a change above the pane", [&] { s.Ops[3].Color = kRed; }, false},
      {"the op above moves over the pane", [&] { s.Ops[3].Rect.X += 9; }, false},
      {"a change beneath the pane", [&] { s.Ops[1].Color = kGrey; }, true},
      {"the pane moves", [&] { s.Ops[2].Rect.Y += 2; }, true},
      {"the pane's settings change", [&] { s.Effects[0].Params[0] = 1; }, true},
  };
  for (const step& st : steps) {
    const int64_t before = mine->calls;
    st.change();
    r.Render(s);
    EXPECT_EQ(mine->calls > before, st.runs) << st.name;
    scene::Scene fresh = s;
    EXPECT_EQ(r.Image.Pix, draw(fresh).Pix) << st.name;
  }
}

// Kept colours handed out a row at a time are the program's own colours, whether the row lies
// inside the kept box, straddles its edges or misses it, and a row met again runs the program
// only for the pixels outside the box.
TEST(KeptColors, RowsMatchTheProgramAndRunItOnce) {
  testing::probe program;
  program.Begin(scene::EffectOp{}, {4, 2, 10, 6}, {});
  keptColors kept;
  kept.start(&program, scene::EffectOp{}, {4, 2, 10, 6}, {}, nullptr);
  struct span {
    const char* name;
    int64_t x0, y, n;
    int64_t outside;  // pixels of the span outside the box
  } spans[] = {
      {"inside", 5, 3, 6, 0},
      {"straddling both edges", 1, 4, 16, 6},
      {"straddling the left edge after part of the row was kept", 2, 3, 6, 2},
      {"above the box", 4, 0, 10, 10},
      {"below the box", 4, 8, 10, 10},
  };
  for (const span& sp : spans) {
    std::vector<std::array<float, 4>> row(static_cast<size_t>(sp.n));
    kept.Row(sp.x0, sp.y, sp.n, nullptr, row.data());
    for (int64_t i = 0; i < sp.n; i++)
      EXPECT_EQ(row[static_cast<size_t>(i)],
                program.Color(static_cast<float>(sp.x0 + i) + 0.5f, static_cast<float>(sp.y) + 0.5f, nullptr))
          << sp.name << " at " << i;
    const int64_t before = program.calls;
    kept.Row(sp.x0, sp.y, sp.n, nullptr, row.data());
    EXPECT_EQ(program.calls - before, sp.outside) << sp.name;
  }
}

TEST(EffectPass, CoverageOpacityAndThePointsHandedToTheProgram) {
  probeEffect fx(false);
  scene::Scene s = sceneOf(20, 20, {effectOp({0, 0, 20, 20}, 0, {6, 0, 0, 0})});
  s.Effects.push_back(scene::EffectOp{fx.effect, 0, {}});
  // The probe's ramp at pixel centres: red and green grow with x and y, alpha 0.75.
  const Image full = draw(s);
  EXPECT_EQ(pixel(full, 10, 4), (Px{to8(0.1875f), to8(4.5f / 20 * 0.75f), to8(10.5f / 20 * 0.75f), to8(0.75f)}));
  EXPECT_EQ(pixel(full, 0, 0), (Px{0, 0, 0, 0}));  // outside the rounded corner
  const uint8_t curve = pixel(full, 1, 1)[3];     // on the curve
  EXPECT_GT(curve, 0);
  EXPECT_LT(curve, to8(0.75f));
  EXPECT_EQ(pixel(full, 19, 19)[3], to8(0.75f));  // square corner
  s.Ops[0].Opacity = 0.5f;
  EXPECT_EQ(pixel(draw(s), 10, 4)[3], to8(0.375f));
}

// An effect whose program paints one colour covers its pixels as a fill of that colour does:
// by the rounded box's coverage, the clips' and the opacity, opaque colours and translucent
// ones alike, across the box's edges and a rounded clip's corners.
TEST(EffectPass, CoversPixelsAsAFillOfItsColourDoes) {
  struct flat : scene::EffectPixels {
    std::array<float, 4> c;
    explicit flat(std::array<float, 4> c) : c(c) {}
    void Begin(const scene::EffectOp&, const scene::Rect&, const scene::Radii&) override {}
    std::array<float, 4> Color(float, float, const scene::BackdropImage*) const override { return c; }
  };
  struct Case {
    const char* name;
    scene::Color color;
    float opacity;
  } cases[] = {
      {"opaque", {200, 40, 90, 255}, 1}, {"translucent", {200, 40, 90, 128}, 1}, {"faded", {200, 40, 90, 255}, 0.6f}};
  for (const Case& c : cases) {
    auto fx = std::make_shared<scene::Effect>();
    fx->Name = "flat";
    const std::array<float, 4> premul = Premul(c.color);
    fx->Pixels = [premul] { return std::make_unique<flat>(premul); };
    scene::Op box = effectOp({10.5f, 2.25f, 50, 33}, 0, {9, 4, 12, 7});  // its left edge inside the clip
    box.Opacity = c.opacity;
    scene::Scene s = sceneOf(64, 40, {fillOp({0, 0, 64, 40}, kGrey), testing::clipOp({6, 5, 40, 30}, {10, 10, 10, 10}),
                                      box, testing::popOp()});
    s.Effects.push_back(scene::EffectOp{fx, 0, {}});
    scene::Scene filled = s;
    filled.Effects.clear();
    filled.Ops[2] = fillOp(box.Rect, c.color, box.Radii);
    filled.Ops[2].Opacity = c.opacity;
    EXPECT_EQ(draw(s).Pix, draw(filled).Pix) << c.name;
  }
}

}  // namespace
}  // namespace kivo::raster
