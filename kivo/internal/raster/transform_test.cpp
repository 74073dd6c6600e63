#include "kivo/internal/raster/transform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kivo/internal/raster/rastertest.h"
#include "kivo/internal/scene/atlas.h"

namespace kivo::raster {
namespace {

using testing::draw;
using testing::effectOp;
using testing::fillOp;
using testing::pixel;
using testing::probeEffect;
using testing::Px;
using testing::sceneOf;

using testing::kRed;
const scene::Color kBlueInk{30, 60, 200, 230}, kPaper{240, 236, 228, 255};

std::shared_ptr<scene::Image> checker() {
  std::vector<uint8_t> pix(6 * 4 * 4);
  for (int i = 0; i < 24; i++) {
    uint8_t* p = &pix[static_cast<size_t>(i * 4)];
    p[0] = static_cast<uint8_t>(i * 10), p[1] = static_cast<uint8_t>(250 - i * 9), p[2] = 90,
    p[3] = static_cast<uint8_t>(i % 5 == 0 ? 128 : 255);
    if (p[3] == 128) p[0] /= 2, p[1] /= 2, p[2] /= 2;
  }
  return scene::NewImageRGBA(6, 4, std::move(pix));
}

scene::Op shadowOf(scene::Rect r, float blur, scene::Radii radii = {}) {
  scene::Op op;
  op.Kind = scene::Kind::Shadow;
  op.Rect = r;
  op.Radii = radii;
  op.Blur = blur;
  op.Color = {10, 20, 40, 160};
  return op;
}

// Every kind drawn under a whole-pixel translation must give the picture of the same op
// placed there without a transform: both paths evaluate the same formulas, only their
// anti-aliasing methods differ, and whole-pixel edges leave no room for that.
TEST(Transformed, TranslationMatchesTheUntransformedOp) {
  probeEffect fx(false);
  auto pic = checker();
  struct Case {
    std::string name;
    scene::Op op;
  };
  std::vector<Case> cases;
  {
    scene::Op o = fillOp({6, 5, 40, 28}, kBlueInk);
    o.Border = {2, 3, 4, 1};
    o.BorderColor = {200, 40, 40, 255};
    cases.push_back({"bordered fill", o});
    o.Dashed = true;
    o.Border = {2, 2, 2, 2};
    cases.push_back({"dashed border", o});
    scene::Op g = fillOp({6, 5, 40, 28}, kBlueInk);
    g.Paint = scene::Paint::Oklab;
    g.Color2 = {250, 200, 0, 255};
    g.Gradient = {6, 5, 46, 33};
    cases.push_back({"gradient", g});
    g.Paint = scene::Paint::Stripes;
    g.Gradient = {0.6f, 0.8f, 2, 7};
    g.Opacity = 0.6f;
    cases.push_back({"stripes at opacity", g});
  }
  {
    scene::Op s = shadowOf({10, 8, 30, 20}, 10, {6, 6, 6, 6});
    cases.push_back({"blurred shadow", s});
    s.Continuous = true;
    cases.push_back({"continuous shadow", s});
    s = shadowOf({10, 8, 30, 20}, 6);
    s.Cast = {12, 6, 26, 18};
    cases.push_back({"shadow with a cast", s});
    scene::Op in = shadowOf({14, 12, 20, 10}, 8, {4, 4, 4, 4});
    in.Inset = true;
    in.Cast = {8, 6, 36, 24};
    cases.push_back({"inner shadow", in});
  }
  {
    scene::Op im;
    im.Kind = scene::Kind::Image;
    im.Image = pic;
    im.Rect = {6, 5, 36, 24};
    im.Src = {0, 0, 6, 4};
    cases.push_back({"image", im});
    im.Src = {6, 0, -6, 4};
    im.Pixelated = true;
    cases.push_back({"mirrored pixelated image", im});
    im.Src = {1, 1, 4, 2};
    im.Pixelated = false;
    im.Grayscale = true;
    im.Opacity = 0.7f;
    cases.push_back({"grey part at opacity", im});
  }
  {
    scene::Op h = fillOp({12, 10, 20, 12}, {});
    h.Kind = scene::Kind::Hole;
    h.Opacity = 0.6f;
    cases.push_back({"hole", h});
    cases.push_back({"effect", effectOp({6, 5, 40, 28}, 0)});
  }
  const float tx = 7, ty = 5;
  scene::Scene empty = sceneOf(64, 48, {fillOp({0, 0, 64, 48}, kPaper)});
  const Image paper = draw(empty);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene plain = sceneOf(64, 48, {fillOp({0, 0, 64, 48}, kPaper), c.op});
    plain.Effects.push_back(scene::EffectOp{fx.effect, 0, {}});
    plain.Ops[1].Rect.X += tx;
    plain.Ops[1].Rect.Y += ty;
    plain.Ops[1].Cast.X += tx;
    plain.Ops[1].Cast.Y += ty;
    if (plain.Ops[1].Paint == scene::Paint::Linear || plain.Ops[1].Paint == scene::Paint::Oklab) {
      plain.Ops[1].Gradient = {c.op.Gradient[0] + tx, c.op.Gradient[1] + ty, c.op.Gradient[2] + tx,
                               c.op.Gradient[3] + ty};
    }
    scene::Scene moved = plain;
    moved.Ops[1] = c.op;
    moved.Ops[1].Transform = scene::Translation(tx, ty);
    const Image want = draw(plain), got = draw(moved);
    int worst = 0;
    for (size_t i = 0; i < want.Pix.size(); i++) worst = std::max(worst, std::abs(want.Pix[i] - got.Pix[i]));
    EXPECT_LE(worst, 1);
    EXPECT_NE(want.Pix, paper.Pix);  // the op drew
  }
}

TEST(Transformed, QuarterTurnDrawsTheSwappedBox) {
  scene::Op turned = fillOp({0, 0, 30, 20}, kRed);
  turned.Transform = scene::Translation(50, 10).Mul(scene::Rotation(90));
  scene::Scene a = sceneOf(64, 48, {turned}), b = sceneOf(64, 48, {fillOp({30, 10, 20, 30}, kRed)});
  EXPECT_EQ(draw(a).Pix, draw(b).Pix);
}

TEST(Transformed, SingularMapsDrawNothing) {
  probeEffect fx(false);
  auto mask = std::make_shared<scene::Atlas>(8, 1);
  const uint8_t texels[4] = {255, 255, 255, 255};
  mask->Put(0, 0, 2, 2, texels, 2);
  scene::Op run;
  run.Kind = scene::Kind::Glyphs;
  run.End = 1;
  scene::Op im;
  im.Kind = scene::Kind::Image;
  im.Image = checker();
  im.Src = {0, 0, 6, 4};
  scene::Op hole = fillOp({}, {});
  hole.Kind = scene::Kind::Hole;
  scene::Op inset = shadowOf({}, 4);
  inset.Inset = true;
  for (scene::Op op : {fillOp({}, kRed), shadowOf({}, 4), inset, im, hole, effectOp({}, 0), run}) {
    op.Rect = {2, 2, 20, 20};
    op.Cast = {0, 0, 24, 24};
    op.Transform = scene::Scaling(0, 1);
    scene::Scene s = sceneOf(24, 24, {op});
    s.Clear = kPaper;
    s.MaskAtlas = mask;
    scene::Glyph g;
    g.X = g.Y = 4;
    g.W = g.UW = g.H = g.VH = 2;
    g.Color = kRed;
    s.Glyphs = {g};
    s.Effects.push_back(scene::EffectOp{fx.effect, 0, {}});
    const Image img = draw(s);
    for (size_t i = 0; i < img.Pix.size(); i += 4)
      ASSERT_EQ(pixel(img, static_cast<int64_t>(i / 4 % 24), static_cast<int64_t>(i / 4 / 24)), (Px{228, 236, 240, 255}))
          << static_cast<int>(op.Kind);
  }
}

TEST(Transformed, PointsBehindTheHorizonStayUntouched) {
  // x' = x / (1 + 0.001 x): frame columns from 1000 on map back to x <= -1000, behind the
  // horizon, although the box reaches that far.
  scene::Op op = fillOp({-3000, 0, 4000, 20}, kRed);
  op.Transform = scene::Projective(1, 0, 0, 1, 0, 0, 0.001f, 0);
  scene::Scene s = sceneOf(1200, 20, {op});
  s.Clear = kPaper;
  const Image img = draw(s);
  EXPECT_EQ(pixel(img, 300, 10), (Px{0, 0, 255, 255}));
  EXPECT_EQ(pixel(img, 1100, 10), (Px{228, 236, 240, 255}));
  EXPECT_EQ(pixel(img, 1199, 10), (Px{228, 236, 240, 255}));
}

TEST(Transformed, ShadowsUnderARotation) {
  const scene::Affine turn = scene::Translation(40, 40).Mul(scene::Rotation(30));
  // Blur 0.5 (sigma 0.25) is the sharp box: the same pixels as a rotated fill.
  scene::Op sharp = shadowOf({-15, -10, 30, 20}, 0.5f, {5, 5, 5, 5});
  sharp.Transform = turn;
  scene::Op box = fillOp(sharp.Rect, sharp.Color, sharp.Radii);
  box.Transform = turn;
  scene::Scene a = sceneOf(80, 80, {sharp}), b = sceneOf(80, 80, {box});
  EXPECT_EQ(draw(a).Pix, draw(b).Pix);
  // Blur 8 (sigma 4) fades within about 12 pixels of the box and never shows under the cast.
  scene::Op soft = shadowOf({-15, -10, 30, 20}, 8);
  soft.Color = {0, 0, 0, 255};
  soft.Transform = scene::Translation(40, 40).Mul(scene::Rotation(90));  // x' = 40 - y, y' = 40 + x
  soft.Cast = {-12, -8, 24, 16};
  scene::Scene s = sceneOf(80, 80, {soft});
  const Image img = draw(s);
  EXPECT_EQ(pixel(img, 40, 40)[3], 0);      // under the cast
  EXPECT_GT(pixel(img, 40, 57)[3], 0);      // 2 pixels past the box's right end (x = 17)
  EXPECT_EQ(pixel(img, 40, 69)[3], 0);      // 14 pixels past it
  EXPECT_GT(pixel(img, 52, 40)[3], 0);      // 2 pixels above the box's top (y = -12)
}

// Hit testing maps a frame point back into the box's space and asks Contains, after the
// horizon test a projective map needs: what it hits must be what is drawn.
TEST(Contains, HitsWhatIsDrawnThroughAProjectiveMap) {
  const scene::Rect box{-300, -40, 360, 80};
  const scene::Radii radii{18, 18, 18, 18};
  // The box reaches far behind the horizon (x <= -50).
  const scene::Affine m = scene::Translation(80, 60).Mul(scene::Projective(1, 0.1f, -0.2f, 1, 0, 0, 0.02f, 0.001f));
  const auto [inv, ok] = m.Inverse();
  ASSERT_TRUE(ok);
  const shape s = newShape(box, radii);
  int inside = 0;
  for (int y = 0; y < 120; y++) {
    for (int x = 0; x < 160; x++) {
      const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
      const scene::Vec2 p = inv.Point(cx, cy);
      const bool front = m.G * p.X + m.H * p.Y + 1 > 0;
      const bool hit = front && Contains(box, radii, false, p.X, p.Y);
      const float cov = transformedCoverage(s, m, inv, cx, cy);
      if (cov == 1) {
        EXPECT_TRUE(hit) << x << "," << y;
      } else if (cov == 0) {
        EXPECT_FALSE(hit) << x << "," << y;
      }
      inside += hit;
    }
  }
  EXPECT_GT(inside, 2000);
}

TEST(AtlasSample, BilinearClampedToTheCell) {
  scene::Atlas a(8, 1);
  const uint8_t texels[6] = {10, 200, 30, 40, 50, 60};  // a 3 x 2 cell at (2, 1)
  a.Put(2, 1, 3, 2, texels, 3);
  const uint8_t outside[1] = {255};
  a.Put(0, 1, 1, 1, outside, 1);  // a neighbour that must never bleed in
  struct Case {
    float x, y, want;
  };
  const Case cases[] = {
      {2.5f, 1.5f, 10.0f / 255},                 // the first texel's centre: exact
      {2.0f, 1.5f, 10.0f / 255},                 // its left edge: the tap outside is clamped in
      {0.0f, 0.0f, 10.0f / 255},                 // far outside: the corner texel
      {3.0f, 1.5f, (10.0f / 255 + 200.0f / 255) * 0.5f},  // between two texels
      {4.5f, 2.5f, 60.0f / 255},
  };
  for (const Case& c : cases) {
    const std::array<float, 4> t = atlasSample(a, 2, 1, 3, 2, c.x, c.y);
    EXPECT_NEAR(t[0], c.want, 1e-6f) << c.x << "," << c.y;
    EXPECT_EQ(t[1], 0);
  }
}

TEST(TransformedGlyphs, PlacementAndSubpixelAverage) {
  auto mask = std::make_shared<scene::Atlas>(8, 1);
  const uint8_t one[1] = {255};
  mask->Put(0, 0, 1, 1, one, 1);
  auto color = std::make_shared<scene::Atlas>(8, 4);
  const uint8_t rgb[4] = {255, 0, 0, 0};  // red coverage only
  color->Put(0, 0, 1, 1, rgb, 4);
  struct Case {
    float x;
    int64_t col;  // where the glyph lands: rounded halves away from zero, then moved by 20
  };
  for (Case c : {Case{10.5f, 31}, Case{-10.5f, 9}, Case{3.49f, 23}}) {
    scene::Scene s = sceneOf(40, 4);
    s.MaskAtlas = mask;
    scene::Glyph g;
    g.X = c.x;
    g.Y = 1;
    g.W = g.UW = g.H = g.VH = 1;
    g.Color = {0, 0, 0, 255};
    s.Glyphs = {g};
    scene::Op run;
    run.Kind = scene::Kind::Glyphs;
    run.End = 1;
    run.Transform = scene::Translation(20, 0);
    s.Ops = {run};
    const Image img = draw(s);
    for (int64_t x = 0; x < 40; x++) EXPECT_EQ(pixel(img, x, 1)[3], x == c.col ? 255 : 0) << c.x << " at " << x;
  }
  // A cell outside the atlas draws nothing rather than reading past it.
  {
    scene::Scene s = sceneOf(8, 8);
    s.MaskAtlas = mask;
    scene::Glyph g;
    g.X = g.Y = 1;
    g.U = 8;  // the atlas is 8 texels wide
    g.W = g.UW = g.H = g.VH = 4;
    g.Color = {0, 0, 0, 255};
    g.Transform = scene::Rotation(5);
    s.Glyphs = {g};
    scene::Op run;
    run.Kind = scene::Kind::Glyphs;
    run.End = 1;
    s.Ops = {run};
    const Image img = draw(s);
    EXPECT_EQ(img.Pix, std::vector<uint8_t>(img.Pix.size(), 0));
  }
  // A subpixel glyph under a transform is grey text with a third of the coverage.
  scene::Scene s = sceneOf(4, 4);
  s.ColorAtlas = color;
  scene::Glyph g;
  g.X = g.Y = 1;
  g.W = g.UW = g.H = g.VH = 1;
  g.Color = {0, 0, 0, 255};
  g.Subpixel = true;
  g.Transform = scene::Translation(1, 0);
  s.Glyphs = {g};
  scene::Op run;
  run.Kind = scene::Kind::Glyphs;
  run.End = 1;
  s.Ops = {run};
  EXPECT_EQ(pixel(draw(s), 2, 1), (Px{0, 0, 0, to8(1.0f / 3)}));
}

}  // namespace
}  // namespace kivo::raster
