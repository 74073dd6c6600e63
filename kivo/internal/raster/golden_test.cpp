// A handful of composite scenes compared with reviewed pictures. Run with
// KIVO_UPDATE_GOLDEN=1 to rewrite the pictures after an intended change, then look at them.
#include <gtest/gtest.h>

#include <string>

#include "kivo/internal/raster/rastertest.h"
#include "kivo/internal/scene/atlas.h"
#include "testing/golden/golden.h"

namespace kivo::raster {
namespace {

using testing::clipOp;
using testing::fillOp;
using testing::popOp;
using testing::shadowOp;
using testing::sceneOf;

// The stored pixels are premultiplied; the pictures keep them as they are, so that a byte
// difference anywhere shows.
void expectGolden(const std::string& name, scene::Scene& s) {
  Image img = testing::draw(s);
  // The name is also the file name under testdata, so two scenes must not share one.
  testing_golden::ExpectGolden(std::string(TEST_SOURCE_DIR) + "/testdata/" + name + ".png", TEST_BINARY_DIR,
                               static_cast<int>(img.W), static_cast<int>(img.H), img.RGBA());
}

const scene::Color kInk{28, 30, 36, 255};

// A card: blurred shadow, rounded fill with a border, a heading of mask glyphs, a button.
TEST(Golden, Card) {
  scene::Scene s = sceneOf(160, 100);
  s.Clear = {238, 240, 244, 255};
  auto mask = std::make_shared<scene::Atlas>(32, 1);
  // A hand-drawn 5 x 7 glyph: a filled bar with soft edges.
  std::vector<uint8_t> g(35);
  // The values give partial mask (96 at the sides, 40 in the middle row) and full mask (255), two
  // cases that maskOpaque treats differently.
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 5; x++) g[y * 5 + x] = static_cast<uint8_t>((x == 0 || x == 4) ? 96 : (y == 3 ? 40 : 255));
  mask->Put(0, 0, 5, 7, g.data(), 5);
  s.MaskAtlas = mask;
  for (int i = 0; i < 8; i++) {
    scene::Glyph gl;
    // Each place has the fraction 0.4, so all round down: 30.4, 37.4 and 44.4 draw at 30, 37 and
    // 44, and the 5-wide glyphs stay 2 pixels apart.
    gl.X = 30.4f + i * 7;
    gl.Y = 30;
    gl.W = gl.UW = 5;
    gl.H = gl.VH = 7;
    gl.Color = kInk;
    s.Glyphs.push_back(gl);
  }
  scene::Op shadow = shadowOp({20, 18, 120, 64}, {12, 12, 12, 12}, 4, 16, {0, 0, 0, 90});
  scene::Op card = fillOp({20, 18, 120, 64}, {255, 255, 255, 255}, {12, 12, 12, 12});
  card.Border = {1, 1, 1, 1};
  card.BorderColor = {210, 214, 222, 255};
  scene::Op run;
  run.Kind = scene::Kind::Glyphs;
  run.Start = 0;
  run.End = 8;
  scene::Op button = fillOp({92, 56, 38, 16}, {52, 110, 235, 255}, {8, 8, 8, 8});
  button.Paint = scene::Paint::Oklab;
  button.Color2 = {140, 70, 230, 255};
  // The gradient's two points are opposite corners of the button: 92 + 38 = 130 and 56 + 16 = 72.
  button.Gradient = {92, 56, 130, 72};
  // Ops are drawn in list order: the opaque card would hide the heading and the button if it came
  // after them.
  s.Ops = {shadow, card, run, button};
  expectGolden("card", s);
}

// Paints and borders: sRGB and Oklab gradients, stripes, dashed and uneven borders, a hole.
TEST(Golden, PaintsAndBorders) {
  scene::Scene s = sceneOf(160, 100);
  s.Clear = {250, 250, 250, 255};
  scene::Op lin = fillOp({6, 6, 70, 24}, {255, 0, 0, 255});
  lin.Paint = scene::Paint::Linear;
  lin.Color2 = {0, 0, 255, 255};
  // The axis runs from the left edge at 6 to the right edge at 6 + 70 = 76 with y unchanged, so
  // the colour varies only across.
  lin.Gradient = {6, 0, 76, 0};
  // Copied so that both gradients share their colours and differ only in place and mixing space.
  scene::Op ok = lin;
  ok.Rect = {84, 6, 70, 24};
  ok.Paint = scene::Paint::Oklab;
  ok.Gradient = {84, 0, 154, 0};
  scene::Op stripes = fillOp({6, 38, 70, 24}, {250, 200, 40, 255}, {6, 6, 6, 6});
  stripes.Paint = scene::Paint::Stripes;
  stripes.Color2 = {40, 40, 40, 255};
  stripes.Gradient = {0.70710677f, 0.70710677f, 3, 8};
  scene::Op dashed = fillOp({84, 38, 70, 24}, {0, 0, 0, 0}, {4, 4, 4, 4});
  dashed.Border = {2, 2, 2, 2};
  dashed.BorderColor = {20, 120, 60, 255};
  dashed.Dashed = true;
  scene::Op uneven = fillOp({6, 70, 70, 24}, {220, 230, 255, 255}, {10, 2, 10, 2});
  uneven.Border = {1, 4, 6, 2};
  uneven.BorderColor = {60, 80, 200, 200};
  uneven.Continuous = true;
  scene::Op back = fillOp({84, 70, 70, 24}, {120, 20, 120, 255});
  // The hole lies wholly inside back, x 96 to 142 within 84 to 154 and y 74 to 90 within 70 to 94,
  // so back must come first.
  scene::Op hole = fillOp({96, 74, 46, 16}, {}, {8, 8, 8, 8});
  hole.Kind = scene::Kind::Hole;
  hole.Opacity = 0.75f;
  s.Ops = {lin, ok, stripes, dashed, uneven, back, hole};
  expectGolden("paints", s);
}

// Nested clips (rounded, continuous, rotated) around images sampled three ways.
TEST(Golden, ClipsAndImages) {
  scene::Scene s = sceneOf(160, 100);
  s.Clear = {30, 32, 40, 255};
  std::vector<uint8_t> checker(8 * 8 * 4);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      uint8_t* p = &checker[(y * 8 + x) * 4];
      const bool on = (x + y) % 2 == 0;
      // The odd squares change with x and y, so flipped or shifted sampling shows in the picture,
      // which two flat colours could hide.
      p[0] = on ? 240 : static_cast<uint8_t>(x * 30);
      p[1] = on ? 180 : static_cast<uint8_t>(y * 30);
      p[2] = on ? 40 : 160;
      p[3] = 255;
    }
  }
  auto pic = scene::NewImageRGBA(8, 8, checker);
  scene::Op pix;
  pix.Kind = scene::Kind::Image;
  pix.Image = pic;
  pix.Rect = {8, 8, 64, 64};
  pix.Src = {0, 0, 8, 8};
  pix.Pixelated = true;
  pix.Radii = {10, 10, 10, 10};
  scene::Op smooth = pix;
  smooth.Rect = {88, 8, 64, 64};
  smooth.Pixelated = false;
  // The negative width mirrors the picture: the first pixel samples u = 8 - 0.5 / 8 = 7.9375, in
  // texel 7.
  smooth.Src = {8, 0, -8, 8};
  smooth.Grayscale = true;
  scene::Op outer = clipOp({4, 4, 152, 84}, {16, 16, 16, 16});
  outer.Continuous = true;
  scene::Op rotated = clipOp({-30, -30, 60, 60}, {8, 8, 8, 8});
  // The rectangle is centred on the origin, so the rotation, applied first, turns it about its own
  // centre before the move to (80, 60).
  rotated.Transform = scene::Translation(80, 60).Mul(scene::Rotation(30));
  scene::Op tinted = pix;
  tinted.Rect = {40, 30, 80, 60};
  tinted.Radii = {};
  tinted.Color = {120, 200, 255, 200};
  // Each clip needs its own pop. The last fill starts at y = 92, below the outer clip's edge at 4
  // + 84 = 88, so it appears only if that clip is gone.
  s.Ops = {outer, pix, smooth, rotated, tinted, popOp(), popOp(), fillOp({0, 92, 160, 8}, {255, 255, 255, 60})};
  expectGolden("clips", s);
}

// A card turned by 12 degrees about the frame's centre: shadow, bordered fill, rounded
// picture, text and button all drawn under the transform.
TEST(Golden, RotatedCard) {
  scene::Scene s = sceneOf(160, 100);
  s.Clear = {238, 240, 244, 255};
  auto mask = std::make_shared<scene::Atlas>(32, 1);
  std::vector<uint8_t> g(35);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 5; x++) g[y * 5 + x] = static_cast<uint8_t>((x == 0 || x == 4) ? 96 : (y == 3 ? 40 : 255));
  mask->Put(0, 0, 5, 7, g.data(), 5);
  s.MaskAtlas = mask;
  for (int i = 0; i < 6; i++) {
    scene::Glyph gl;
    gl.X = 62 + i * 7.0f;
    gl.Y = 40;
    gl.W = gl.UW = 5;
    gl.H = gl.VH = 7;
    gl.Color = kInk;
    s.Glyphs.push_back(gl);
  }
  std::vector<uint8_t> pix(4 * 4 * 4);
  for (int i = 0; i < 16; i++) {
    // With i up to 15, red ends at 240 and green at 80, and blue stays at 200 or less, so no value
    // wraps its byte.
    pix[static_cast<size_t>(i * 4 + 0)] = static_cast<uint8_t>(60 + i * 12);
    pix[static_cast<size_t>(i * 4 + 1)] = static_cast<uint8_t>(200 - i * 8);
    pix[static_cast<size_t>(i * 4 + 2)] = static_cast<uint8_t>((i % 3) * 100);
    pix[static_cast<size_t>(i * 4 + 3)] = 255;
  }
  // The rightmost factor acts first: the frame's centre (80, 50) moves to the origin, the turn
  // happens there, and the last step moves it back. Rotation alone would swing the card about the
  // top left corner.
  const scene::Affine turn = scene::Translation(80, 50).Mul(scene::Rotation(12)).Mul(scene::Translation(-80, -50));
  scene::Op shadow = shadowOp({30, 22, 100, 52}, {10, 10, 10, 10}, 4, 12, {0, 0, 0, 90});
  scene::Op card = fillOp({30, 22, 100, 52}, {255, 255, 255, 255}, {10, 10, 10, 10});
  card.Border = {1, 1, 1, 1};
  card.BorderColor = {210, 214, 222, 255};
  scene::Op picture;
  picture.Kind = scene::Kind::Image;
  picture.Image = scene::NewImageRGBA(4, 4, pix);
  picture.Rect = {38, 30, 16, 16};
  picture.Src = {0, 0, 4, 4};
  picture.Radii = {4, 4, 4, 4};
  scene::Op run;
  run.Kind = scene::Kind::Glyphs;
  run.Start = 0;
  run.End = 6;
  scene::Op button = fillOp({96, 56, 28, 12}, {52, 110, 235, 255}, {6, 6, 6, 6});
  // s.Ops takes copies on the next line, so the transform has to be set on the local ops before
  // that.
  for (scene::Op* op : {&shadow, &card, &picture, &run, &button}) op->Transform = turn;
  s.Ops = {shadow, card, picture, run, button};
  expectGolden("rotated_card", s);
}

}  // namespace
}  // namespace kivo::raster
