#include "kivo/internal/raster/glyph.h"

#include <gtest/gtest.h>

#include <random>

#include "kivo/internal/raster/damage.h"
#include "kivo/internal/raster/rastertest.h"
#include "kivo/internal/scene/atlas.h"
#include "kivo/internal/scene/text_contrast.h"

namespace kivo::raster {
namespace {

using testing::draw;
using testing::pixel;
using testing::Px;
using testing::sceneOf;

// A 16 x 16 mask atlas whose cell (0, 0, 2, 2) holds the bytes 255, 128 / 0, 64, and a
// colour atlas whose cell (0, 0, 1, 1) holds premultiplied (200, 100, 50, 200).
struct Atlases {
  std::shared_ptr<scene::Atlas> mask = std::make_shared<scene::Atlas>(16, 1);
  std::shared_ptr<scene::Atlas> color = std::make_shared<scene::Atlas>(16, 4);
  Atlases() {
    const uint8_t m[] = {255, 128, 0, 64};
    mask->Put(0, 0, 2, 2, m, 2);
    const uint8_t c[] = {200, 100, 50, 200};
    color->Put(0, 0, 1, 1, c, 4);
  }
};

scene::Scene glyphScene(const Atlases& a, std::initializer_list<scene::Glyph> gs, scene::Color clear = {}) {
  scene::Scene s = sceneOf(10, 10);
  s.MaskAtlas = a.mask;
  s.ColorAtlas = a.color;
  s.Clear = clear;
  s.Glyphs = gs;
  scene::Op op;
  op.Kind = scene::Kind::Glyphs;
  op.Start = 0;
  op.End = static_cast<int32_t>(s.Glyphs.size());
  s.Ops.push_back(op);
  return s;
}

scene::Glyph maskGlyph(float x, float y, scene::Color c) {
  scene::Glyph g;
  g.X = x;
  g.Y = y;
  g.W = g.UW = 2;
  g.H = g.VH = 2;
  g.Color = c;
  return g;
}

TEST(Glyphs, PlacedAtWholePixelsHalvesAwayFromZero) {
  Atlases a;
  struct Case {
    float x;
    int col;
  };
  for (Case c : {Case{2.5f, 3}, Case{2.49f, 2}, Case{-0.5f, -1}, Case{3.5f, 4}}) {
    scene::Scene s = glyphScene(a, {maskGlyph(c.x, 4, {0, 0, 0, 255})});
    Image img = draw(s);
    for (int x = 0; x < 10; x++) EXPECT_EQ(pixel(img, x, 4)[3], x == c.col ? 255 : x == c.col + 1 ? 128 : 0) << c.x;
  }
}

TEST(Glyphs, OpaqueMaskMixesInBytes) {
  Atlases a;
  scene::Scene s = glyphScene(a, {maskGlyph(0, 0, {255, 0, 51, 255})}, {255, 255, 255, 255});
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 0, 0), (Px{51, 0, 255, 255}));
  // texel 128 over opaque white: round((s * 128 + 255 * 127) / 255), alpha 255.
  auto mix = [](int src) { return static_cast<uint8_t>((src * 128 + 255 * 127 + 127) / 255); };
  EXPECT_EQ(pixel(img, 1, 0), (Px{mix(51), mix(0), mix(255), 255}));
  EXPECT_EQ(pixel(img, 0, 1), (Px{255, 255, 255, 255}));
}

TEST(Glyphs, GradientRunTakesTheGradientColour) {
  Atlases a;
  scene::Scene s = glyphScene(a, {maskGlyph(0, 0, {0, 0, 0, 0})});  // its own colour is clear
  s.Ops[0].Paint = scene::Paint::Linear;
  s.Ops[0].Color = {255, 0, 0, 255};
  s.Ops[0].Color2 = {255, 0, 0, 255};
  s.Ops[0].Gradient = {0, 0, 10, 0};
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 0, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(pixel(img, 1, 0), (Px{0, 0, 128, 128}));
}

TEST(Glyphs, ColourGlyphUsesItsTexelsTimesAlpha) {
  Atlases a;
  scene::Glyph g = maskGlyph(3, 3, {1, 2, 3, 128});
  g.W = g.UW = 1;
  g.H = g.VH = 1;
  g.Colored = true;
  scene::Scene s = glyphScene(a, {g});
  Image img = draw(s);
  const float k = 128.0f / 255;
  EXPECT_EQ(pixel(img, 3, 3), (Px{to8(50.0f / 255 * k), to8(100.0f / 255 * k), to8(200.0f / 255 * k), to8(200.0f / 255 * k)}));
}

TEST(Glyphs, SubpixelGlyphBlendsPerChannel) {
  Atlases a;
  const uint8_t cov[] = {255, 0, 128, 0};
  a.color->Put(4, 4, 1, 1, cov, 4);
  scene::Glyph g = maskGlyph(1, 1, {255, 255, 255, 255});
  g.W = g.UW = 1;
  g.H = g.VH = 1;
  g.U = g.V = 4;
  g.Subpixel = true;
  scene::Scene s = glyphScene(a, {g});
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 1, 1), (Px{to8(128.0f / 255), 0, 255, to8((1 + 128.0f / 255) / 3)}));
}

TEST(Glyphs, ContrastCorrectionApplies) {
  Atlases a;
  scene::Scene s = glyphScene(a, {maskGlyph(0, 0, {0, 0, 0, 255})});
  s.Text.Contrast = 1;  // black text: coverage 128/255 is enhanced
  Image img = draw(s);
  const float m = 128.0f / 255;
  EXPECT_EQ(pixel(img, 1, 0)[3], to8(2 * m / (m + 1)));
}

// Corrected coverage is kept per colour and text settings: a run of glyphs in more colours
// than are kept (one colour between each of the others, so that it is met again and again)
// draws each glyph as it is drawn alone, and so does the next frame of the same renderer
// after the settings change.
TEST(Glyphs, CorrectedCoverageFollowsEachGlyphsColourAndSettings) {
  Atlases a;
  uint8_t ramp[16];
  for (int i = 0; i < 16; i++) ramp[i] = static_cast<uint8_t>(17 * i);
  a.mask->Put(4, 0, 4, 4, ramp, 4);
  auto glyph = [](float x, scene::Color c) {
    scene::Glyph g = maskGlyph(x, 1, c);
    g.U = 4;
    g.W = g.UW = 4;
    g.H = g.VH = 4;
    return g;
  };
  auto color = [](int k) {
    const int i = k % 2 == 0 ? 0 : (k + 1) / 2;
    return scene::Color{static_cast<uint8_t>(23 * i), static_cast<uint8_t>(250 - 19 * i),
                        static_cast<uint8_t>(40 + 9 * i), static_cast<uint8_t>(i % 3 == 0 ? 255 : 180)};
  };
  constexpr int kGlyphs = 24;
  scene::Scene s = glyphScene(a, {}, {240, 240, 240, 255});
  s.Width = 5 * kGlyphs;
  for (int k = 0; k < kGlyphs; k++) s.Glyphs.push_back(glyph(static_cast<float>(5 * k), color(k)));
  s.Ops[0].End = static_cast<int32_t>(s.Glyphs.size());
  Renderer r;
  for (float contrast : {1.0f, 0.4f}) {
    s.Text.Contrast = contrast;
    s.Text.GammaRatios = scene::GammaRatios(1.8f);
    r.Render(s);
    for (int k = 0; k < kGlyphs; k++) {
      scene::Scene alone = glyphScene(a, {glyph(0, color(k))}, {240, 240, 240, 255});
      alone.Text = s.Text;
      const Image want = draw(alone);
      for (int64_t y = 1; y < 5; y++)
        for (int64_t x = 0; x < 4; x++)
          ASSERT_EQ(pixel(r.Image, 5 * k + x, y), pixel(want, x, y)) << "glyph " << k << ", contrast " << contrast;
    }
  }
}

TEST(Glyphs, MissingAtlasAndBadCellsDrawNothing) {
  Atlases a;
  scene::Scene s = glyphScene(a, {maskGlyph(0, 0, {0, 0, 0, 255})});
  s.MaskAtlas = nullptr;
  EXPECT_EQ(pixel(draw(s), 0, 0)[3], 0);
  scene::Glyph off = maskGlyph(0, 0, {0, 0, 0, 255});
  off.U = 15;  // the cell runs off the atlas: only its first column is read
  off.UW = 40;
  scene::Scene t = glyphScene(a, {off});
  EXPECT_NO_FATAL_FAILURE(draw(t));
  scene::Scene r = glyphScene(a, {maskGlyph(0, 0, {0, 0, 0, 255})});
  r.Ops[0].End = 5;  // a range past the glyph list draws nothing
  EXPECT_EQ(pixel(draw(r), 0, 0)[3], 0);
}

// === images ==================================================================================

// A 4 x 1 picture of red, green, blue, white, opaque.
std::shared_ptr<scene::Image> strip() {
  return scene::NewImageRGBA(4, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
}

scene::Op imageOp(std::shared_ptr<scene::Image> img, scene::Rect r, scene::Rect src) {
  scene::Op op;
  op.Kind = scene::Kind::Image;
  op.Image = std::move(img);
  op.Rect = r;
  op.Src = src;
  return op;
}

TEST(Image, MirroringTintGreyAndMissingPictures) {
  auto pic = strip();
  struct Case {
    const char* name;
    scene::Rect src;
    scene::Color tint;
    bool grey;
    Px want0;
  };
  const Case cases[] = {
      {"plain", {0, 0, 4, 1}, {}, false, {0, 0, 255, 255}},
      {"mirrored", {4, 0, -4, 1}, {}, false, {255, 255, 255, 255}},
      {"red tint keeps red", {0, 0, 4, 1}, {255, 0, 0, 255}, false, {0, 0, 255, 255}},
      {"grey", {1, 0, 1, 1}, {}, true, {to8(0.7152f), to8(0.7152f), to8(0.7152f), 255}},
  };
  for (const Case& c : cases) {
    scene::Op op = imageOp(pic, {0, 0, 4, 1}, c.src);
    op.Color = c.tint;
    op.Grayscale = c.grey;
    scene::Scene s = sceneOf(4, 1, {op});
    EXPECT_EQ(pixel(draw(s), 0, 0), c.want0) << c.name;
  }
  scene::Op tinted = imageOp(pic, {0, 0, 4, 1}, {0, 0, 4, 1});
  tinted.Color = {255, 0, 0, 255};
  scene::Scene t = sceneOf(4, 1, {tinted});
  EXPECT_EQ(pixel(draw(t), 1, 0), (Px{0, 0, 0, 255}));  // green loses everything but alpha
  auto empty = std::make_shared<scene::Image>();
  scene::Scene e = sceneOf(4, 1, {imageOp(empty, {0, 0, 4, 1}, {0, 0, 4, 1})});
  EXPECT_EQ(pixel(draw(e), 0, 0), (Px{0, 0, 0, 0}));
  scene::Scene z = sceneOf(4, 1, {imageOp(pic, {0, 0, 4, 1}, {0, 0, 0, 1})});
  EXPECT_EQ(pixel(draw(z), 0, 0), (Px{0, 0, 0, 0}));
}

TEST(Image, PixelatedKeepsHardTexelEdges) {
  auto pic = scene::NewImageRGBA(2, 2, {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255});
  // 201 pixels wide, so that the seam falls in the middle of pixel 100.
  scene::Op op = imageOp(pic, {0, 0, 201, 200}, {0, 0, 2, 2});
  op.Pixelated = true;
  scene::Scene s = sceneOf(201, 200, {op});
  Image img = draw(s);
  EXPECT_EQ(pixel(img, 50, 50)[0], 0);
  EXPECT_EQ(pixel(img, 99, 50)[0], 0);
  EXPECT_EQ(pixel(img, 101, 50)[0], 255);
  EXPECT_EQ(pixel(img, 150, 50)[0], 255);
  const uint8_t seam = pixel(img, 100, 50)[0];  // one soft pixel at the seam
  EXPECT_GT(seam, 0);
  EXPECT_LT(seam, 255);
  op.Pixelated = false;  // bilinear: a smooth ramp across the middle
  scene::Scene b = sceneOf(201, 200, {op});
  Image bi = draw(b);
  EXPECT_GT(pixel(bi, 80, 50)[0], 0);
  EXPECT_LT(pixel(bi, 80, 50)[0], pixel(bi, 90, 50)[0]);
}

TEST(Image, SourcePartlyOutsideThePictureNeverReadsOutsideIt) {
  // Source rectangles that start left of or above the picture, or lie beyond its far edge,
  // sample only the picture's own texels (the nearest edge texel).
  auto pic = strip();
  struct Case {
    scene::Rect src;
    Px want0, want3;
  };
  const Case cases[] = {
      {{-2, 0, 4, 1}, {0, 0, 255, 255}, {0, 255, 0, 255}},      // starts left of the picture
      {{-3, -5, 4, 1}, {0, 0, 255, 255}, {0, 0, 255, 255}},     // above and left
      {{6, 0, 4, 1}, {255, 255, 255, 255}, {255, 255, 255, 255}},  // entirely right of it
      {{0, 3, 4, 1}, {0, 0, 255, 255}, {255, 255, 255, 255}},   // below it
  };
  for (const Case& c : cases) {
    scene::Op op = imageOp(pic, {0, 0, 4, 1}, c.src);
    op.Pixelated = true;
    scene::Scene s = sceneOf(4, 1, {op});
    Image img = draw(s);
    EXPECT_EQ(pixel(img, 0, 0), c.want0) << c.src.X << "," << c.src.Y;
    EXPECT_EQ(pixel(img, 3, 0), c.want3) << c.src.X << "," << c.src.Y;
  }
  // The sampler itself clamps: a source far outside reads only texel (0, 0) or the last one.
  RGBAf far = sample(*pic, -1000, -1000, -2000, -2000, 10, 10);
  EXPECT_EQ(far, (RGBAf{1, 0, 0, 1}));
  RGBAf beyond = sample(*pic, 5000, 5000, 4000, 4000, 10, 10);
  EXPECT_EQ(beyond, (RGBAf{1, 1, 1, 1}));
}

TEST(Image, ShortPixelBufferDrawsNothing) {
  auto pic = scene::NewImageRGBA(4, 4, std::vector<uint8_t>(8, 255));
  scene::Scene s = sceneOf(4, 4, {imageOp(pic, {0, 0, 4, 4}, {0, 0, 4, 4})});
  EXPECT_EQ(pixel(draw(s), 3, 3), (Px{0, 0, 0, 0}));
}

// A band or a damaged rectangle draws the glyphs that reach it as the whole frame does,
// wherever their places round: glyphs of every size at quarter-pixel places, whose edges fall
// on, just inside and just outside random rectangles, in every kind of atlas.
TEST(Glyphs, AnyAreaDrawsWhatTheWholeFrameDoesThere) {
  auto mask = std::make_shared<scene::Atlas>(64, 1);
  auto color = std::make_shared<scene::Atlas>(64, 4);
  std::mt19937 rng(9);
  std::vector<uint8_t> m(64 * 8, 255), c(64 * 8 * 4);
  for (size_t i = 0; i < c.size(); i += 4) c[i] = c[i + 1] = c[i + 2] = c[i + 3] = 200;  // no texel left empty
  mask->Put(0, 0, 64, 8, m.data(), 64);
  color->Put(0, 0, 64, 8, c.data(), 256);
  scene::Scene s = sceneOf(48, 40);
  s.MaskAtlas = mask;
  s.ColorAtlas = color;
  for (int i = 0; i < 300; i++) {
    scene::Glyph g;
    g.X = static_cast<float>(static_cast<int>(rng() % 200) - 20) / 4;
    g.Y = static_cast<float>(static_cast<int>(rng() % 170) - 20) / 4;
    g.W = g.UW = static_cast<uint16_t>(1 + rng() % 7);
    g.H = g.VH = static_cast<uint16_t>(1 + rng() % 7);
    g.U = static_cast<uint16_t>(8 * (rng() % 7));
    g.Color = {static_cast<uint8_t>(rng() % 256), 80, 40, static_cast<uint8_t>(rng() % 2 ? 255 : 150)};
    g.Colored = rng() % 4 == 0;
    g.Subpixel = !g.Colored && rng() % 4 == 0;
    s.Glyphs.push_back(g);
  }
  scene::Op run;
  run.Kind = scene::Kind::Glyphs;
  run.End = static_cast<int32_t>(s.Glyphs.size());
  s.Ops.push_back(run);
  const Image whole = draw(s);
  const std::vector<IRect> bounds(1, IRect::Of(0, 0, 48, 40));
  for (int k = 0; k < 200; k++) {
    const int64_t x0 = rng() % 48, y0 = rng() % 40;
    const IRect area = IRect::Of(x0, y0, x0 + 1 + static_cast<int64_t>(rng() % 12), y0 + 1 + static_cast<int64_t>(rng() % 12));
    Image img = whole;
    renderer r;
    r.render(img, s, area, 0, 1, bounds, nullptr, nullptr);
    ASSERT_EQ(img.Pix, whole.Pix) << "area " << area.Min.X << "," << area.Min.Y << " " << area.Dx() << "x" << area.Dy();
  }
}

}  // namespace
}  // namespace kivo::raster
