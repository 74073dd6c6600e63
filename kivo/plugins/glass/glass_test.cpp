#include "kivo/plugins/glass/glass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kivo/internal/raster/raster.h"
#include "testing/golden/golden.h"

namespace kivo::glass {
namespace {

struct recorded {
  Rect r;
  scene::EffectOp op;
};

std::vector<recorded> record(bool crop, const ui::LinearGradient* mask, const Rect& r, float blur) {
  std::vector<recorded> out;
  blurOps(crop, mask, [&](const Rect& box, const scene::EffectOp& op) { out.push_back({box, op}); }, r, blur);
  return out;
}

ui::LinearGradient fadeDown() {
  ui::LinearGradient g;
  g.From = ui::Color(0, 0, 0, 0);
  g.To = ui::Color(0, 0, 0, 255);
  g.Angle = 180;  // pointing down
  return g;
}

TEST(BlurLevels, DoublingTargets) {
  struct Case {
    float a, b;
    std::vector<blurLevel> want;
  };
  const Case cases[] = {
      {0, 20, {{1.25f, 0, 1.25f}, {2.165f, 1.25f, 2.5f}, {4.330f, 2.5f, 5}, {8.660f, 5, 10}, {17.32f, 10, 20}}},
      {4, 20, {{4, -1, 0}, {3, 4, 5}, {8.660f, 5, 10}, {17.32f, 10, 20}}},
      {0, 0, {}},
      {3, 3, {{3, -1, 0}}},
      {-2, 3, {{1.5f, 0, 1.5f}, {2.598f, 1.5f, 3}}},
      {0, 1.5f, {{1.5f, 0, 1.5f}}},
  };
  for (const Case& c : cases) {
    const std::vector<blurLevel> got = blurLevels(c.a, c.b);
    ASSERT_EQ(got.size(), c.want.size()) << c.a << ".." << c.b;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_NEAR(got[i].blur, c.want[i].blur, 0.001f) << c.a << ".." << c.b << " level " << i;
      EXPECT_EQ(got[i].lo, c.want[i].lo);
      EXPECT_EQ(got[i].hi, c.want[i].hi);
    }
  }
}

// Blurs no float arithmetic can halve to an end, or that give levels whose squares overflow:
// NaN is no blur, an infinite blur the largest float, and every level stays finite.
TEST(BlurLevels, NonFiniteAndHugeBlursAreBounded) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float big = std::numeric_limits<float>::max();
  struct Case {
    float a, b;
    float sameA, sameB;  // the blurs these levels are those of
    size_t levels;
  };
  const Case cases[] = {
      {0, inf, 0, big, 128}, {0, big, 0, big, 128}, {inf, inf, big, big, 1},  {0, 1e6f, 0, 1e6f, 20},
      {nan, 20, 0, 20, 5},   {-inf, 20, 0, 20, 5},  {0, nan, 0, 0, 0},        {nan, nan, 0, 0, 0},
      {0, -inf, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<blurLevel> got = blurLevels(c.a, c.b);
    ASSERT_EQ(got.size(), c.levels) << c.a << ".." << c.b;
    EXPECT_EQ(got, blurLevels(c.sameA, c.sameB)) << c.a << ".." << c.b;
    float below = 0;
    for (const blurLevel& l : got) {
      ASSERT_TRUE(std::isfinite(l.blur) && l.blur > 0) << c.a << ".." << c.b << ": " << l.blur;
      if (l.lo < 0) continue;
      EXPECT_EQ(l.lo, below);
      // Variances add up to the band's top.
      const double sum = static_cast<double>(l.blur) * l.blur + static_cast<double>(l.lo) * l.lo;
      EXPECT_NEAR(std::sqrt(sum) / l.hi, 1, 1e-6) << c.a << ".." << c.b << " up to " << l.hi;
      below = l.hi;
    }
  }
}

// A blur wider than the frame's larger side is one that wide, whatever its size; NaN and
// negative infinity are none.
TEST(PaintBlur, ABlurIsHeldToTheFrame) {
  const float inf = std::numeric_limits<float>::infinity();
  const ui::LinearGradient mask = fadeDown();
  for (float blur : {1e6f, std::numeric_limits<float>::max(), inf, std::nanf(""), -inf}) {
    const bool none = !(blur > 0);
    scene::Scene s, m;
    ui::Painter p;
    p.scale = 2;
    for (scene::Scene* frame : {&s, &m}) {
      frame->Width = 1000;  // device pixels
      frame->Height = 600;
    }
    p.s = &s;
    paintBlur(p, nullptr, 10, 5, 30, 20, blur, {});
    p.s = &m;
    paintBlur(p, &mask, 10, 5, 30, 20, blur, {4, 4, 4, 4});
    if (none) {
      EXPECT_TRUE(s.Effects.empty() && m.Effects.empty()) << blur;
      continue;
    }
    ASSERT_EQ(s.Effects.size(), 1u) << blur;
    EXPECT_EQ(s.Effects[0].Blur, 1000) << blur;
    // Masked: the levels from no blur to the frame's side.
    const std::vector<blurLevel> levels = blurLevels(0, 1000);
    ASSERT_EQ(m.Effects.size(), levels.size()) << blur;
    for (size_t i = 0; i < levels.size(); i++) EXPECT_EQ(m.Effects[i].Blur, levels[i].blur) << blur;
  }
}

TEST(PaintBlur, UniformBlurIsOneOpInDevicePixels) {
  scene::Scene s;
  s.Width = 200;  // the frame the painter records for
  s.Height = 100;
  ui::Painter p;
  p.s = &s;
  p.scale = 2;
  paintBlur(p, nullptr, 10, 5, 30, 20, 10, {4, 4, 4, 4});
  ASSERT_EQ(s.Ops.size(), 1u);
  ASSERT_EQ(s.Effects.size(), 1u);
  EXPECT_EQ(s.Ops[0].Kind, scene::Kind::Effect);
  EXPECT_EQ(s.Ops[0].Rect, (Rect{20, 10, 60, 40}));
  EXPECT_EQ(s.Ops[0].Radii, (scene::Radii{8, 8, 8, 8}));
  const scene::EffectOp& e = s.Effects[0];
  EXPECT_EQ(e.Effect, blurEffect());
  EXPECT_EQ(e.Blur, 20);
  EXPECT_EQ((std::array<float, 4>{e.Params[4], e.Params[5], e.Params[6], e.Params[7]}),
            (std::array<float, 4>{20, 20, -1, 0}));
  blurPixels px;
  px.Begin(e, s.Ops[0].Rect, {8, 8, 8, 8});
  for (float x : {0.0f, 20.5f, 79.5f, 500.0f}) EXPECT_EQ(px.weight(x, x / 2), 1);
  // The material records the same; nothing for an empty box or no blur.
  scene::Scene m;
  m.Width = 200;
  m.Height = 100;
  p.s = &m;
  Blur(10).PaintMaterial(p, {10, 5, 30, 20}, {4, 4, 4, 4});
  EXPECT_EQ(m.Ops.size(), 1u);
  paintBlur(p, nullptr, 10, 5, 0, 20, 10, {});
  paintBlur(p, nullptr, 10, 5, 30, 20, 0, {});
  EXPECT_EQ(m.Ops.size(), 1u);
}

TEST(PaintBlur, ProgressiveMaskCropsLevelsToWhereTheyAct) {
  const ui::LinearGradient mask = fadeDown();
  const Rect r{0, 0, 60, 100};
  const auto [start, end] = maskLine(r, mask);
  EXPECT_NEAR(start.X, 30, 1e-4f);
  EXPECT_NEAR(start.Y, 0, 1e-4f);
  EXPECT_NEAR(end.X, 30, 1e-4f);
  EXPECT_NEAR(end.Y, 100, 1e-4f);
  const std::vector<recorded> levels = record(true, &mask, r, 20);
  ASSERT_EQ(levels.size(), 5u);  // blurLevels(0, 20)
  for (const recorded& l : levels) {
    EXPECT_EQ(l.op.Params[4], 0);
    EXPECT_EQ(l.op.Params[5], 20);
    const float lo = l.op.Params[6];
    if (lo == 10) {
      EXPECT_EQ(l.r, (Rect{0, 50, 60, 50}));  // the bottom half
    } else if (lo == 0) {
      EXPECT_EQ(l.r, r);
    } else if (lo == 5) {
      EXPECT_EQ(l.r, (Rect{0, 25, 60, 75}));
    }
  }
  // Rounded boxes are never cropped.
  for (const recorded& l : record(false, &mask, r, 20)) EXPECT_EQ(l.r, r);
  // The level from 5 to 10 acts nowhere above 5 and fully from 10 on, in between linearly.
  blurPixels px;
  px.Begin(levels[3].op, r, {});
  EXPECT_EQ(px.weight(30, 20), 0);
  EXPECT_NEAR(px.weight(30, 37.5f), 0.5f, 1e-5f);
  EXPECT_EQ(px.weight(30, 50), 1);
  EXPECT_EQ(px.weight(0, 99), 1);
}

TEST(MaskLine, FractionsAndShortLines) {
  ui::LinearGradient g;
  g.Angle = 90;  // pointing right
  g.Start = 0.25f;
  g.End = 0.75f;
  auto [a, b] = maskLine({0, 0, 200, 40}, g);
  EXPECT_NEAR(a.X, 50, 1e-4f);
  EXPECT_NEAR(b.X, 150, 1e-4f);
  EXPECT_NEAR(a.Y, 20, 1e-4f);
  g.Start = g.End = 0.5f;  // a line shorter than half a pixel becomes half a pixel long
  std::tie(a, b) = maskLine({0, 0, 200, 40}, g);
  EXPECT_NEAR(a.X, 100, 1e-4f);
  EXPECT_NEAR(b.X, 100.5f, 1e-4f);
}

TEST(BlurWanted, HalfPlanesSnappedOutward) {
  const std::pair<Vec2, Vec2> diagonal{{0, 0}, {100, 100}};
  // Blur grows from 0 at the top-left to 10 at the bottom-right; above 5 lies the corner
  // beyond the anti-diagonal x + y > 100.
  std::optional<Rect> r = blurWanted({0, 0, 100, 100}, 0, 10, 5, diagonal);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Rect{0, 0, 100, 100}));
  r = blurWanted({0, 0, 100, 100}, 0, 10, 7.5f, diagonal);  // x + y > 150
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Rect{50, 50, 50, 50}));
  r = blurWanted({0, 0, 100, 100}, 10, 0, 7.5f, diagonal);  // reversed: x + y < 50
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Rect{0, 0, 50, 50}));
  EXPECT_FALSE(blurWanted({0, 0, 100, 100}, 0, 10, 10, diagonal).has_value());
  EXPECT_FALSE(blurWanted({0, 0, 100, 100}, 4, 4, 4, diagonal).has_value());
  EXPECT_TRUE(blurWanted({0, 0, 100, 100}, 4, 4, 3, diagonal).has_value());
  // A fractional crossing snaps outward.
  r = blurWanted({0, 0, 100, 100}, 0, 10, 3.333f, {{0, 0}, {0, 100}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Rect{0, 33, 100, 67}));
}

TEST(Glass, LensAndNormal) {
  EXPECT_NEAR(lens(0, 12), 1, 1e-5f);
  EXPECT_NEAR(lens(-3, 12), 1, 1e-5f);
  EXPECT_EQ(lens(12, 12), 0);
  EXPECT_EQ(lens(20, 12), 0);
  EXPECT_EQ(lens(1, 0), 0);
  EXPECT_GT(lens(3, 12), lens(6, 12));
  struct Case {
    Vec2 p;
    scene::Radii radii;
    Vec2 want;
  };
  const float d = 0.70710677f;
  const Case cases[] = {
      {{10, 25}, {}, {-1, 0}},
      {{90, 25}, {}, {1, 0}},
      {{50, 3}, {}, {0, -1}},
      {{50, 48}, {}, {0, 1}},
      {{3, 3}, {20, 20, 20, 20}, {-d, -d}},  // outside the corner's inner square: diagonal
      {{97, 47}, {20, 20, 20, 20}, {d, d}},
      {{50, 25}, {}, {0, 0}},  // the centre: no direction
  };
  for (const Case& c : cases) {
    const Vec2 n = normal(c.p, {0, 0, 100, 50}, c.radii);
    EXPECT_NEAR(n.X, c.want.X, 1e-5f) << c.p.X << "," << c.p.Y;
    EXPECT_NEAR(n.Y, c.want.Y, 1e-5f) << c.p.X << "," << c.p.Y;
  }
}

scene::EffectOp glassOp(float bezel, float refraction, float rim, float rimWidth, std::array<float, 4> tint,
                        std::array<float, 4> tone, Vec2 light, float blur = 6) {
  scene::EffectOp op;
  op.Effect = glassEffect();
  op.Blur = blur;
  op.Params = {bezel, refraction, rim, rimWidth, tint[0], tint[1], tint[2], tint[3],
               tone[0], tone[1], tone[2], tone[3], light.X, light.Y};
  return op;
}

// A 4 x 4 backdrop at texels of one pixel whose colours are given per texel.
scene::BackdropImage backdropOf(std::array<float, 4> c) {
  scene::BackdropImage b;
  b.Area = scene::IRect::Of(0, 0, 4, 4);
  b.W = b.H = 4;
  for (int i = 0; i < 16; i++) b.Pix.insert(b.Pix.end(), c.begin(), c.end());
  return b;
}

TEST(Glass, ParametersToneTintAndRim) {
  pixels px;
  px.Begin(glassOp(8, 6, 0.5f, 2, {0.2f, 0.4f, 0.6f, 0.25f}, {0.1f, 0.9f, 2, 1.2f}, {0, -1}), {0, 0, 4, 4}, {});
  const material& m = px.params();
  EXPECT_EQ(m.blur, 6);
  EXPECT_EQ(m.bezel, 8);
  EXPECT_EQ(m.refraction, 6);
  EXPECT_EQ(m.rim, 0.5f);
  EXPECT_EQ(m.rimWidth, 2);
  EXPECT_EQ(m.tint, (std::array<float, 4>{0.2f, 0.4f, 0.6f, 0.25f}));
  EXPECT_EQ(m.low, 0.1f);
  EXPECT_EQ(m.high, 0.9f);
  EXPECT_EQ(m.curve, 2);
  EXPECT_EQ(m.saturation, 1.2f);
  // The tone curve: grey l maps to low + (1 - (1 - l)^2) (high - low), within the table's
  // interpolation.
  for (float l : {0.0f, 0.1f, 0.5f, 0.93f, 1.0f}) {
    const float want = 0.1f + (1 - (1 - l) * (1 - l)) * 0.8f;
    EXPECT_NEAR(px.tone({l, l, l})[0], want, 2e-6f) << l;
  }
  // Colour around the grey scales by saturation times the range, clamped.
  const std::array<float, 3> c = px.tone({0.6f, 0.2f, 0.2f});
  const float lum = 0.2126f * 0.6f + 0.7152f * 0.2f + 0.0722f * 0.2f;
  EXPECT_NEAR(c[0] - c[1], 0.4f * 1.2f * 0.8f, 1e-5f);
  EXPECT_NEAR(c[1], 0.1f + (1 - (1 - lum) * (1 - lum)) * 0.8f - (lum - 0.2f) * 0.96f, 1e-5f);

  // A pane whose backdrop is fully transparent is still opaque: tint and tone make its colour.
  pixels plain;
  plain.Begin(glassOp(0, 0, 0, 0, {1, 0, 0, 0.5f}, {0, 1, 1, 1}, {0, 0}), {0, 0, 4, 4}, {});
  const scene::BackdropImage clear = backdropOf({0, 0, 0, 0});
  const std::array<float, 4> got = plain.Color(2, 2, &clear);
  EXPECT_EQ(got, (std::array<float, 4>{0.5f, 0, 0, 1}));
  // The rim: on the edge itself, lit by a light along the edge's normal, the colour moves
  // toward 1 by the rim strength.
  pixels rim;
  rim.Begin(glassOp(0, 0, 0.5f, 2, {0, 0, 0, 0}, {0, 1, 1, 1}, {0, -1}), {0, 0, 4, 4}, {});
  const scene::BackdropImage black = backdropOf({0, 0, 0, 1});
  EXPECT_NEAR(rim.Color(2, 0, &black)[0], 0.5f, 1e-6f);  // top edge, light from above
  EXPECT_NEAR(rim.Color(0, 2, &black)[0], 0, 1e-6f);     // left edge: normal across the light
}

TEST(Glass, RefractionPullsTheSampleInward) {
  // A backdrop dark on its first four columns: a point one pixel inside the left edge
  // samples about five pixels farther in, where it is light.
  scene::BackdropImage b;
  b.Area = scene::IRect::Of(0, 0, 40, 1);
  b.W = 40;
  b.H = 1;
  for (int x = 0; x < 40; x++) {
    const float v = x < 4 ? 0.0f : 1.0f;
    b.Pix.insert(b.Pix.end(), {v, v, v, 1});
  }
  pixels flat, bent;
  flat.Begin(glassOp(0, 0, 0, 0, {}, {0, 1, 1, 1}, {}), {0, -20, 40, 41}, {});
  bent.Begin(glassOp(12, 12, 0, 0, {}, {0, 1, 1, 1}, {}), {0, -20, 40, 41}, {});
  EXPECT_EQ(flat.Color(1, 0.5f, &b)[0], 0);
  EXPECT_NEAR(bent.Color(1, 0.5f, &b)[0], 1, 1e-6f);
  EXPECT_NEAR(bent.Color(20, 0.5f, &b)[0], 1, 1e-6f);  // past the bezel: straight through
}

TEST(BlurProgram, SamplesAllFourChannelsAndTones) {
  scene::BackdropImage b;
  b.Area = scene::IRect::Of(10, 10, 14, 12);
  b.Down = 2;
  b.W = 2;
  b.H = 1;
  b.Pix = {0.2f, 0.4f, 0.6f, 0.8f, 0.6f, 0.2f, 0.0f, 0.4f};
  // Between the two texel centres (frame x 11 and 13): the mean, alpha included.
  const std::array<float, 4> mid = sampleRGBA(b, 12, 11);
  EXPECT_NEAR(mid[0], 0.4f, 1e-6f);
  EXPECT_NEAR(mid[3], 0.6f, 1e-6f);
  const std::array<float, 3> rgb = b.Sample(12, 11);
  EXPECT_EQ((std::array<float, 3>{mid[0], mid[1], mid[2]}), rgb);

  blurPixels plain;
  scene::EffectOp op;
  op.Params[4] = op.Params[5] = 4;
  op.Params[6] = -1;  // a uniform level
  plain.Begin(op, {}, {});
  const std::array<float, 4> c = plain.Color(11, 11, &b);
  for (int k = 0; k < 4; k++) EXPECT_NEAR(c[k], b.Pix[static_cast<size_t>(k)], 1e-6f);
  // Saturation -1 turns the colour grey; the tone colour mixes in by p2.z, alpha too.
  op.Params[8] = -1;
  op.Params[10] = 0.5f;
  op.Params[12] = 1, op.Params[13] = 0, op.Params[14] = 0, op.Params[15] = 1;
  blurPixels toned;
  toned.Begin(op, {}, {});
  const float lum = 0.2126f * 0.2f + 0.7152f * 0.4f + 0.0722f * 0.6f;
  const std::array<float, 4> t = toned.Color(11, 11, &b);
  EXPECT_NEAR(t[0], lum + (1 - lum) * 0.5f, 1e-6f);
  EXPECT_NEAR(t[1], lum * 0.5f, 1e-6f);
  EXPECT_NEAR(t[3], 0.9f, 1e-6f);
  EXPECT_EQ(plain.Color(11, 11, nullptr), (std::array<float, 4>{0, 0, 0, 0}));
}

// A row of colours is Color's at every pixel centre, bit for bit: over the backdrop's edges
// (clamped texels), for every downsampling factor, along a mask line, for the backdrops the
// row path hands back to Color (transformed, short of texels, missing), and for rows that
// share their mixing with the row before.
TEST(BlurProgram, RowsAreColorsBitForBit) {
  auto backdrop = [](int64_t down) {
    scene::BackdropImage b;
    b.Area = scene::IRect::Of(3, 2, 3 + 5 * down, 2 + 4 * down);
    b.Down = down;
    b.W = 5;
    b.H = 4;
    for (int64_t i = 0; i < 4 * b.W * b.H; i++) b.Pix.push_back(static_cast<float>((i * 37) % 101) / 101);
    return b;
  };
  scene::EffectOp uniform;
  uniform.Params[4] = uniform.Params[5] = 4;
  uniform.Params[6] = -1;
  uniform.Params[8] = 0.3f;
  uniform.Params[9] = 0.1f;
  uniform.Params[10] = 0.25f;
  uniform.Params[12] = 0.9f, uniform.Params[13] = 0.2f, uniform.Params[14] = 0.4f, uniform.Params[15] = 1;
  scene::EffectOp masked = uniform;  // a level from 1 to 3 along a slanted line
  masked.Params[0] = 2, masked.Params[1] = 1, masked.Params[2] = 30, masked.Params[3] = 20;
  masked.Params[4] = 0, masked.Params[5] = 6, masked.Params[6] = 1, masked.Params[7] = 3;
  scene::BackdropImage turned = backdrop(2);
  turned.Transform.Set = true;
  turned.Transform.A = turned.Transform.D = 0.5f;
  turned.Transform.X = 4;
  scene::BackdropImage shorted = backdrop(2);
  shorted.Pix.resize(8);
  const scene::BackdropImage down1 = backdrop(1), down2 = backdrop(2), down3 = backdrop(3), down4 = backdrop(4),
                             down8 = backdrop(8);
  struct Case {
    const char* name;
    const scene::EffectOp* op;
    const scene::BackdropImage* b;
  } cases[] = {
      {"down 1", &uniform, &down1},       {"down 2", &uniform, &down2},   {"down 3", &uniform, &down3},
      {"down 4", &uniform, &down4},       {"down 8", &uniform, &down8},   {"mask line", &masked, &down4},
      {"transformed", &uniform, &turned}, {"short", &uniform, &shorted}, {"no backdrop", &uniform, nullptr},
  };
  for (const Case& c : cases) {
    blurPixels px;
    px.Begin(*c.op, {}, {});
    // Rows that start and end at every place within a texel's pixels.
    for (int64_t x0 : {-4, -1, 0, 5})
      for (int64_t y = -3; y < 40; y += 5) {
        std::vector<std::array<float, 4>> row(static_cast<size_t>(50 - x0));
        px.Row(x0, y, 50 - x0, c.b, row.data());
        for (int64_t i = 0; i < 50 - x0; i++)
          ASSERT_EQ(row[static_cast<size_t>(i)],
                    px.Color(static_cast<float>(x0 + i) + 0.5f, static_cast<float>(y) + 0.5f, c.b))
              << c.name << " at " << x0 + i << ", " << y;
      }
  }
  // Rows between the same two texel rows share the first step of their mixing: every row of a
  // backdrop that names its texels is still Color's, and so is every row after its texels
  // changed in place under a new name.
  for (int64_t down : {4, 8}) {
    scene::BackdropImage b = backdrop(down);
    blurPixels px;
    px.Begin(uniform, {}, {});
    for (uint64_t generation : {1, 2}) {
      b.Generation = generation;
      if (generation == 2)
        for (float& v : b.Pix) v = 1 - v;
      // Down, then back up from the row the first pass ended on.
      for (int64_t t = 0; t < 43; t++) {
        const int64_t y = generation == 1 ? t - 3 : 39 - t;
        std::vector<std::array<float, 4>> row(51);
        px.Row(-1, y, 51, &b, row.data());
        for (int64_t i = 0; i < 51; i++)
          ASSERT_EQ(row[static_cast<size_t>(i)],
                    px.Color(static_cast<float>(i - 1) + 0.5f, static_cast<float>(y) + 0.5f, &b))
              << "down " << down << ", generation " << generation << " at " << i - 1 << ", " << y;
      }
    }
  }
}

// ---- Through the CPU rasteriser ----

// Stripes (slanted ones through the transformed path) and a dot, to show bending and
// blurring.
scene::Scene backdropScene(int64_t w, int64_t h, bool slanted) {
  scene::Scene s;
  s.Width = w;
  s.Height = h;
  s.Scale = 1;
  s.Clear = {245, 242, 236, 255};
  for (int i = 0; i * 12 < w + h; i++) {
    scene::Op stripe;
    stripe.Kind = scene::Kind::Fill;
    stripe.Rect = {static_cast<float>(i * 12), -20, 5, static_cast<float>(h + 40)};
    stripe.Color = {static_cast<uint8_t>(40 + i * 9 % 200), 90, static_cast<uint8_t>(220 - i * 7 % 180), 255};
    if (slanted) stripe.Transform = scene::Rotation(20);
    s.Ops.push_back(stripe);
  }
  scene::Op dot;
  dot.Kind = scene::Kind::Fill;
  dot.Rect = {static_cast<float>(w) * 0.55f, static_cast<float>(h) * 0.35f, 22, 22};
  dot.Radii = {11, 11, 11, 11};
  dot.Color = {250, 200, 30, 255};
  s.Ops.push_back(dot);
  return s;
}

void addGlass(scene::Scene& s, Rect r, scene::Radii radii) {
  scene::Op op;
  op.Kind = scene::Kind::Effect;
  op.Rect = r;
  op.Radii = radii;
  op.Start = static_cast<int32_t>(s.Effects.size());
  s.Ops.push_back(op);
  s.Effects.push_back(
      glassOp(12, 10, 0.45f, 1.5f, {0.9f, 0.95f, 1.0f, 0.12f}, {0.1f, 0.95f, 1.4f, 1.2f}, {-0.6f, -0.8f}, 1.5f));
}

void addBlur(scene::Scene& s, const ui::LinearGradient* mask, Rect r, float blur, scene::Radii radii) {
  const bool crop = radii == scene::Radii{};
  blurOps(crop, mask,
          [&](const Rect& box, const scene::EffectOp& e) {
            scene::Op op;
            op.Kind = scene::Kind::Effect;
            op.Rect = box;
            op.Radii = radii;
            op.Start = static_cast<int32_t>(s.Effects.size());
            s.Ops.push_back(op);
            s.Effects.push_back(e);
          },
          r, blur);
}

TEST(Golden, GlassAndProgressiveBlur) {
  scene::Scene s = backdropScene(160, 100, true);
  addGlass(s, {14, 12, 70, 76}, {16, 16, 16, 16});
  const ui::LinearGradient mask = fadeDown();
  addBlur(s, &mask, {96, 8, 56, 84}, 8, {});
  raster::Image img = raster::NewImage(160, 100);
  raster::Render(img, s);
  testing_golden::ExpectGolden(std::string(TEST_SOURCE_DIR) + "/testdata/glass.png", TEST_BINARY_DIR, 160, 100,
                               img.RGBA());
}

// The effects read backdrops and run on band workers: the picture must not depend on how
// many, and the retained renderer must match a fresh render after a change under the pane.
TEST(GlassRendering, WorkersAndRetainedFramesAgree) {
  scene::Scene s = backdropScene(720, 420, false);
  addGlass(s, {40, 40, 300, 200}, {24, 24, 24, 24});
  const ui::LinearGradient mask = fadeDown();
  addBlur(s, &mask, {380, 20, 300, 380}, 18, {});
  addBlur(s, nullptr, {60, 280, 240, 100}, 6, {12, 12, 12, 12});
  raster::SetParallelism(8);
  raster::Renderer retained;
  retained.Render(s);
  raster::SetParallelism(1);
  raster::Image one = raster::NewImage(720, 420);
  raster::Render(one, s);
  EXPECT_EQ(retained.Image.Pix, one.Pix);
  s.Ops[s.Ops.size() / 4].Color = {0, 0, 0, 255};  // a stripe under the blurs changes
  retained.Render(s);
  raster::Render(one, s);
  EXPECT_EQ(retained.Image.Pix, one.Pix);
  raster::SetParallelism(0);
}

// A list in a clipped scroll area, moved by offset (layout units), whose last row is grow
// taller and whose row `changed` shows another colour, under a blurred pane with rounded
// corners near its foot and beside a bar that does not move; all at the given scale.
scene::Scene listUnderPane(float scale, float offset, float grow, int changed) {
  const float k = scale;
  scene::Scene s;
  s.Width = static_cast<int64_t>(std::lround(320 * k));
  s.Height = static_cast<int64_t>(std::lround(240 * k));
  s.Scale = k;
  s.Clear = {30, 30, 32, 255};
  auto fill = [&](Rect r, scene::Color c) {
    scene::Op op;
    op.Kind = scene::Kind::Fill;
    op.Rect = {r.X * k, r.Y * k, r.W * k, r.H * k};
    op.Color = c;
    s.Ops.push_back(op);
  };
  scene::Op clip;
  clip.Kind = scene::Kind::PushClip;
  clip.Rect = {10 * k, 10 * k, 300 * k, 220 * k};
  s.Ops.push_back(clip);
  const int32_t start = static_cast<int32_t>(s.Ops.size());
  for (int i = 0; i < 30; i++) {
    const float y = 10 + offset + 16 * static_cast<float>(i);
    const uint8_t v = static_cast<uint8_t>(60 + i * 6);
    fill({20, y, 280, 12 + (i == 29 ? grow : 0)}, i == changed ? scene::Color{250, 40, 40, 255} : scene::Color{v, 90, 200, 255});
    fill({24.5f + static_cast<float>(i % 5) * 50, y + 2.25f, 30, 5}, {240, 240, 240, 255});  // a word
  }
  const int32_t end = static_cast<int32_t>(s.Ops.size());
  scene::Op pop;
  pop.Kind = scene::Kind::PopClip;
  s.Ops.push_back(pop);
  fill({302, 150, 6, 70}, {200, 200, 200, 255});
  // As paintBlur places it: whole device pixels, the blur in device pixels.
  addBlur(s, nullptr, {std::round(40 * k), std::round(168 * k), std::round(240 * k), std::round(50 * k)}, 10 * k,
          {12 * k, 12 * k, 12 * k, 12 * k});
  s.Scrolls.push_back(scene::ScrollArea{7, 0, offset * k, start, end});
  return s;
}

// Every frame of a list scrolled up and down under a blurred pane, of the follow-end glide of a
// growing last row, of a change under the pane while the list moves, of moves longer than the
// pane and than all its backdrop reads, and of a change under the pane's lower part alone is
// the picture a fresh render draws, at a whole scale and at 1.5.
TEST(GlassRendering, PaneOverAMovingListMatchesFreshRenders) {
  struct step {
    float offset, grow = 0;
    int changed = -1;
  };
  const std::vector<step> steps = {
      {0},        {-4},        {-8},        {-11},       {-13},      {-17},       {-16},       {-12},
      {-4},       {-4, 0, 11}, {-8, 0, 11}, {-12, 0, 12}, {-80},     {-84},       {-81.5f},    {-83},
      {-86, 3},   {-89, 6},    {-91, 8},    {-95, 12},  {-96, 13},  {-100, 17},  {-100, 17}, {-30},
      {-30, 0, 14}, {-180},     {-30}};
  for (float scale : {1.0f, 1.5f}) {
    raster::Renderer r;
    for (size_t i = 0; i < steps.size(); i++) {
      scene::Scene s = listUnderPane(scale, steps[i].offset, steps[i].grow, steps[i].changed);
      r.Render(s);
      raster::Image fresh = raster::NewImage(s.Width, s.Height);
      raster::Render(fresh, s);
      ASSERT_EQ(r.Image.Pix, fresh.Pix) << "scale " << scale << ", step " << i;
    }
    EXPECT_GT(r.Moves, 10u) << scale;
  }
}

// Random walks of the same scene: steps by whole, half and quarter pixels and long jumps, a
// last row that grows and shrinks, rows under the pane that change colour, a pane that fades,
// and resizes (another scale). The pixels beneath the pane, brought back from its backdrop's
// copy, are also put to the test by what could fool that: the bar beside the list changing
// colour, a mark over the pane that comes and goes, a pane that shifts, a second pane of the
// same effect, and the list's content clip trimmed at its foot. After every frame the retained
// picture is a fresh render's.
TEST(GlassRendering, RandomListMovesUnderAPaneMatchFreshRenders) {
  uint64_t broughtBack = 0;
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    raster::Renderer r;
    float scale = 1, offset = 0, grow = 0, opacity = 0, paneShift = 0, trim = 0;
    int changed = -1, bar = 0, mark = -1;
    bool second = false;
    for (int i = 0; i < 80; i++) {
      switch (pick(14)) {
        case 8:
          bar = pick(6);
          break;
        case 9:
          mark = pick(2) == 0 ? -1 : pick(40);
          break;
        case 10:
          paneShift = pick(2) == 0 ? 0 : static_cast<float>(pick(7) - 3);
          break;
        case 11:
          second = pick(3) == 0;
          break;
        case 12:
          trim = static_cast<float>(pick(3)) * 5;
          break;
        default:
          break;
      }
      switch (pick(8)) {
        case 0:
          offset -= static_cast<float>(1 + pick(24));
          break;
        case 1:
          offset += static_cast<float>(1 + pick(24));
          break;
        case 2:
          offset += static_cast<float>(pick(9) - 4) * 0.25f;
          break;
        case 3:
          offset = -static_cast<float>(pick(300));
          break;
        case 4:
          grow = std::max(0.0f, grow + static_cast<float>(pick(11) - 3));
          offset -= static_cast<float>(pick(2)) * grow;  // follows the end, or not
          break;
        case 5:
          changed = pick(4) == 0 ? -1 : pick(30);
          break;
        case 6:
          opacity = pick(3) == 0 ? 0.5f + 0.25f * static_cast<float>(pick(2)) : 0;
          break;
        default:
          if (pick(4) == 0) scale = std::array<float, 3>{1, 1.5f, 2}[static_cast<size_t>(pick(3))];
          break;
      }
      offset = std::clamp(offset, -300.0f, 40.0f);
      scene::Scene s = listUnderPane(scale, offset, grow, changed);
      size_t pane = s.Ops.size();
      for (size_t k = 0; k < s.Ops.size(); k++) {
        scene::Op& op = s.Ops[k];
        if (op.Kind != scene::Kind::Effect) continue;
        op.Opacity = opacity;
        op.Rect.Y += std::round(paneShift * scale);
        pane = std::min(pane, k);
      }
      ASSERT_LT(pane, s.Ops.size());
      // The bar is the op right before the pane: beside the list, over it or past its edge.
      s.Ops[pane - 1].Color = std::array<scene::Color, 3>{
          scene::Color{200, 200, 200, 255}, scene::Color{90, 200, 90, 255}, scene::Color{200, 200, 200, 120}}
          [static_cast<size_t>(bar % 3)];
      s.Ops[pane - 1].Rect.X += static_cast<float>(bar / 3 * 10) * scale;
      for (scene::Op& op : s.Ops)
        if (op.Kind == scene::Kind::PushClip) op.Rect.H -= trim * scale;
      if (mark >= 0) {
        scene::Op m;
        m.Kind = scene::Kind::Fill;
        m.Rect = {(40 + 5 * static_cast<float>(mark)) * scale, 180 * scale, 2 * scale, 20 * scale};
        m.Color = {255, 255, 255, 255};
        s.Ops.push_back(m);
      }
      if (second) {
        scene::Op again = s.Ops[pane];
        again.Rect.Y -= 120 * scale;
        s.Ops.push_back(again);
      }
      r.Render(s);
      raster::Image fresh = raster::NewImage(s.Width, s.Height);
      raster::Render(fresh, s);
      ASSERT_EQ(r.Image.Pix, fresh.Pix) << "seed " << seed << ", step " << i;
    }
    broughtBack += r.BroughtBack();
  }
  // The walks keep the pixels beneath the pane often enough to test that.
  EXPECT_GT(broughtBack, 60u);
}

}  // namespace
}  // namespace kivo::glass
