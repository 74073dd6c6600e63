// The builder against the CPU rasteriser on random scenes: what the builder leaves out (culled
// ops, pixels outside the scissors of split ops) must be exactly what the CPU picture does not
// need, and an opaque core must cover only pixels the CPU paints in the op's opaque colour.
#include <gtest/gtest.h>

#include <random>

#include "kivo/internal/gpu/builder.h"
#include "kivo/internal/gpu/gputest.h"
#include "kivo/internal/raster/rastertest.h"
#include "kivo/internal/scene/atlas.h"

namespace kivo::gpu {
namespace {

using namespace testing;

class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  // A coordinate in quarter pixels half of the time, else whole.
  float coord(float lo, float hi) {
    const float v = std::uniform_real_distribution<float>(lo, hi)(rng_);
    return chance(50) ? std::round(v) : std::round(v * 4) / 4;
  }
  Color color(bool opaque) {
    return Color{static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)),
                 opaque ? uint8_t{255} : static_cast<uint8_t>(pick(256))};
  }
  scene::Radii radii(float max) {
    if (chance(50)) return {};
    const float r = coord(0, max);
    return chance(50) ? scene::Radii{r, r, r, r} : scene::Radii{r, coord(0, max), 0, coord(0, max)};
  }

 private:
  std::mt19937 rng_;
};

// A frame of panels, boxes, text, pictures, shadows, clips, effects and holes.
scene::Scene randomScene(Random& r, const std::shared_ptr<scene::Image>& pic) {
  const float W = 96, H = 72;
  scene::Scene s = sceneOf(96, 72);
  s.Clear = {30, 30, 30, 255};
  s.MaskAtlas = std::make_shared<scene::Atlas>(32, 1);
  std::vector<uint8_t> cell(6 * 8);
  for (size_t i = 0; i < cell.size(); i++) cell[i] = static_cast<uint8_t>(i * 37 % 256);
  s.MaskAtlas->Put(0, 0, 6, 8, cell.data(), 6);
  for (int g = 0; g < 12; g++) {
    scene::Glyph gl;
    gl.X = r.coord(0, W), gl.Y = r.coord(0, H);
    gl.W = gl.UW = 6, gl.H = gl.VH = 8;
    gl.Color = r.color(false);
    s.Glyphs.push_back(gl);
  }
  scene::EffectOp fx;
  fx.Effect = std::make_shared<scene::Effect>(scene::Effect{.Backdrop = true});
  s.Effects.push_back(fx);
  std::vector<bool> open;  // per open clip: whole-pixel and square
  const int n = 10 + r.pick(20);
  for (int i = 0; i < n; i++) {
    Op op;
    const int k = r.pick(100);
    const float x = r.coord(-10, W), y = r.coord(-10, H);
    if (k < 30) {  // opaque panel or box, often large
      const bool panel = r.chance(30);
      const Rect box = panel ? Rect{r.coord(-4, 8), r.coord(-4, 8), r.coord(60, 100), r.coord(40, 80)}
                             : Rect{x, y, r.coord(4, 60), r.coord(4, 50)};
      const Color c = r.color(true);
      op = fillOp(box, c, r.radii(10));
      op.Continuous = r.chance(20);
      if (r.chance(20)) op.Border = {r.coord(0, 3), r.coord(0, 3), r.coord(0, 3), r.coord(0, 3)};
      if (r.chance(20)) op.BorderColor = r.color(r.chance(50));
      if (r.chance(10)) op.Opacity = 1;
    } else if (k < 45) {  // translucent, bordered, painted
      const Rect box{x, y, r.coord(2, 50), r.coord(2, 40)};
      const Color c = r.color(false);
      op = fillOp(box, c, r.radii(8));
      op.Border = {r.coord(0, 3), r.coord(0, 3), r.coord(0, 3), r.coord(0, 3)};
      op.BorderColor = r.color(false);
      if (r.chance(30)) {
        op.Paint = scene::Paint::Linear;
        op.Color2 = r.color(true);
        op.Gradient = {x, y, x + 20, y + 10};
      }
      if (r.chance(20)) op.Opacity = 0.5f;
    } else if (k < 55) {
      op.Kind = Kind::Shadow;
      op.Rect = {x, y, r.coord(4, 40), r.coord(4, 30)};
      op.Radii = r.radii(6);
      op.Blur = r.coord(0, 12);
      op.Color = r.color(r.chance(50));
      op.Inset = r.chance(30);
      op.Cast = {x + r.coord(-4, 4), y + r.coord(-4, 4), op.Rect.W, op.Rect.H};
      op.CastRadii = op.Radii;
    } else if (k < 63) {
      op.Kind = Kind::Glyphs;
      op.Start = r.pick(10);
      op.End = op.Start + 1 + r.pick(3);
      if (r.chance(20)) {
        const float dx = r.coord(-4, 4);
        op.Transform = scene::Translation(dx, r.coord(-4, 4));
      }
    } else if (k < 70) {
      op = imageOp(Rect{x, y, r.coord(4, 30), r.coord(4, 30)}, pic);
      op.Radii = r.radii(6);
    } else if (k < 78) {
      // An unmasked clip is evaluated from the innermost clip alone, the enclosing ones
      // acting through the scissor: clips nest only inside whole-pixel square ones, where
      // that is exact and the two renderers agree.
      if (std::find(open.begin(), open.end(), false) != open.end()) continue;
      const bool exact = r.chance(50);
      op = exact ? clipOp({std::round(x), std::round(y), std::round(r.coord(20, 90)), std::round(r.coord(20, 70))})
                 : clipOp({x, y, r.coord(20, 90), r.coord(20, 70)});
      if (!exact) op.Radii = r.radii(10);
      if (!exact && r.chance(15)) op.Transform = scene::Rotation(r.coord(-10, 10));
      open.push_back(exact);
    } else if (k < 86) {
      if (open.empty()) continue;
      op = popOp();
      open.pop_back();
    } else if (k < 90) {
      op.Kind = Kind::Effect;
      op.Rect = {x, y, 20, 20};
    } else if (k < 94) {
      op.Kind = Kind::Hole;
      op.Rect = {x, y, r.coord(4, 30), r.coord(4, 30)};
    } else {
      const Rect box{x, y, r.coord(4, 40), r.coord(4, 30)};
      const Color c = r.color(true);
      op = fillOp(box, c, r.radii(6));
      op.Transform = scene::Translation(x, y).Mul(scene::Rotation(r.coord(-30, 30))).Mul(scene::Translation(-x, -y));
    }
    s.Ops.push_back(op);
  }
  // Panels over most of the frame, last: what they hide is culled, what shows at their
  // corners, borders and edges must not be.
  for (int p = r.pick(3); p > 0; p--) {
    const Rect box{r.coord(-4, 30), r.coord(-4, 20), r.coord(40, 100), r.coord(30, 80)};
    const Color c = r.color(true);
    Op panel = fillOp(box, c, r.radii(16));
    panel.Continuous = r.chance(30);
    if (r.chance(30)) {
      panel.Border = {r.coord(0, 4), r.coord(0, 4), r.coord(0, 4), r.coord(0, 4)};
      panel.BorderColor = r.color(false);
    }
    s.Ops.push_back(panel);
  }
  return s;
}

TEST(Differential, CulledOpsNeverShow) {
  auto pic = picture(8, 8);
  for (size_t i = 0; i < pic->Pix.size(); i++) pic->Pix[i] = static_cast<uint8_t>(i * 13);
  int64_t culled = 0;
  for (uint32_t seed = 1; seed <= 300; seed++) {
    SCOPED_TRACE(seed);
    Random r(seed);
    scene::Scene s = randomScene(r, pic);
    Builder b;
    Textures t;
    b.Build(s, t.fn());
    if (b.Culled == 0) continue;
    culled += b.Culled;
    const raster::Image want = raster::testing::draw(s);
    const std::vector<bool>& flags = builderPeer::culled(b);
    for (size_t i = 0; i < s.Ops.size(); i++) {
      if (!flags[i]) continue;
      const Kind k = s.Ops[i].Kind;
      EXPECT_TRUE(k == Kind::Fill || k == Kind::Shadow || k == Kind::Glyphs || k == Kind::Image || k == Kind::Hole);
      s.Ops[i].Kind = static_cast<Kind>(9);  // draws nothing
    }
    const raster::Image got = raster::testing::draw(s);
    ASSERT_EQ(got.Pix, want.Pix);
  }
  EXPECT_GT(culled, 100);  // the scenes do exercise culling
}

// One small op placed near the edge or corner of one opaque panel drawn after it, maybe under
// a clip: when the op is culled, the picture without it must be the same.
TEST(Differential, CullingAtPanelEdges) {
  int64_t culled = 0, kept = 0;
  for (uint32_t seed = 1; seed <= 3000; seed++) {
    SCOPED_TRACE(seed);
    Random r(seed);
    scene::Scene s = sceneOf(64, 64);
    s.MaskAtlas = std::make_shared<scene::Atlas>(16, 1);
    std::vector<uint8_t> cell(6 * 8, 255);
    s.MaskAtlas->Put(0, 0, 6, 8, cell.data(), 6);
    const bool clipped = r.chance(30);
    if (clipped) s.Ops.push_back(clipOp({r.coord(0, 12), r.coord(0, 12), r.coord(30, 60), r.coord(30, 60)}));
    const Rect p{r.coord(4, 16), r.coord(4, 16), r.coord(30, 44), r.coord(30, 44)};
    // A point near one of the panel's corners or edges.
    const float px = r.chance(50) ? p.X + r.coord(-6, 12) : p.X + p.W - r.coord(-6, 12);
    const float py = r.chance(50) ? p.Y + r.coord(-6, 12) : p.Y + p.H - r.coord(-6, 12);
    Op op;
    switch (r.pick(4)) {
      case 0:
        op = fillOp({px - 2, py - 2, r.coord(1, 5), r.coord(1, 5)}, {}, {});
        op.Color = r.color(true);
        op.Radii = r.radii(2);
        break;
      case 1:
        op.Kind = Kind::Shadow;
        op.Rect = {px - 2, py - 2, 4, 4};
        op.Blur = r.coord(0, 6);
        op.Color = r.color(true);
        op.Inset = r.chance(20);
        op.Cast = {px - 3, py - 3, 6, 6};
        break;
      case 2: {
        scene::Glyph g;
        g.X = px - 3, g.Y = py - 4, g.UW = 6, g.VH = 8;
        g.Color = r.color(true);
        s.Glyphs.push_back(g);
        op.Kind = Kind::Glyphs;
        op.Start = 0;
        op.End = 1;
        break;
      }
      default:
        op = fillOp({px - 2, py - 2, 4, 4}, r.color(true));
        op.Transform = scene::Translation(px, py).Mul(scene::Rotation(r.coord(-40, 40))).Mul(scene::Translation(-px, -py));
        break;
    }
    s.Ops.push_back(op);
    Op panel = fillOp(p, {});
    panel.Color = r.color(true);
    panel.Radii = r.radii(14);
    panel.Continuous = r.chance(40);
    if (r.chance(40)) {
      panel.Border = {r.coord(0, 3), r.coord(0, 3), r.coord(0, 3), r.coord(0, 3)};
      panel.BorderColor = r.color(false);
    }
    s.Ops.push_back(panel);
    if (clipped) s.Ops.push_back(popOp());
    Builder b;
    Textures t;
    b.Build(s, t.fn());
    const size_t at = clipped ? 1 : 0;
    if (!builderPeer::culled(b)[at]) {
      kept++;
      continue;
    }
    culled++;
    const raster::Image want = raster::testing::draw(s);
    s.Ops[at].Kind = static_cast<Kind>(9);
    ASSERT_EQ(raster::testing::draw(s).Pix, want.Pix);
  }
  EXPECT_GT(culled, 80);
  EXPECT_GT(kept, 1000);
}

// One op alone in a 200 x 160 frame, maybe under a square clip: pixels outside every batch's
// scissor are pixels the CPU leaves clear, and an opaque core's pixels are the op's colour.
TEST(Differential, SplitsLeaveOutOnlyUnpaintedPixels) {
  int64_t split = 0, cores = 0;
  for (uint32_t seed = 1; seed <= 200; seed++) {
    SCOPED_TRACE(seed);
    Random r(seed);
    scene::Scene s = sceneOf(200, 160);
    if (r.chance(40)) s.Ops.push_back(clipOp({r.coord(0, 30), r.coord(0, 30), r.coord(120, 180), r.coord(100, 140)}));
    const Rect box{r.coord(0, 40), r.coord(0, 30), r.coord(80, 160), r.coord(70, 130)};
    Op op;
    switch (seed % 3) {
      case 0:  // a transparent box with a border
        op = fillOp(box, {});
        op.Radii = r.radii(20);
        op.Border = {r.coord(0, 6), r.coord(0, 6), r.coord(0, 6), r.coord(0.5f, 6)};
        op.BorderColor = r.color(true);
        break;
      case 1:  // an outer shadow and its casting box
        op.Kind = Kind::Shadow;
        op.Rect = {box.X + r.coord(-3, 3), box.Y + r.coord(-3, 6), box.W, box.H};
        op.Radii = r.radii(20);
        op.Blur = r.coord(0, 30);
        op.Color = r.color(true);
        op.Cast = box;
        op.CastRadii = op.Radii;
        break;
      default:  // an opaque box, large enough for a core
        op = fillOp({box.X / 4, box.Y / 4, r.coord(140, 190), r.coord(130, 155)}, {});
        op.Color = r.color(true);
        op.Radii = r.radii(20);
        if (r.chance(30)) {
          op.Border = {r.coord(0, 4), r.coord(0, 4), r.coord(0, 4), r.coord(0, 4)};
          op.BorderColor = r.color(false);
        }
        break;
    }
    op.Continuous = r.chance(30);
    s.Ops.push_back(op);
    Builder b;
    b.Opaque = true;
    Textures t;
    b.Build(s, t.fn());
    if (b.Batches.size() > 1) split++;
    cores += b.OpaqueCores;
    const raster::Image cpu = raster::testing::draw(s);
    for (int64_t y = 0; y < 160; y++) {
      for (int64_t x = 0; x < 200; x++) {
        const auto px = raster::testing::pixel(cpu, x, y);
        bool drawn = false;
        for (const Batch& batch : b.Batches) {
          const Scissor& sc = batch.Scissor;
          if (x < sc.Left || x >= sc.Right || y < sc.Top || y >= sc.Bottom) continue;
          drawn = true;
          if (batch.Opaque) {
            const raster::testing::Px solid{op.Color.B, op.Color.G, op.Color.R, 255};
            ASSERT_EQ(px, solid) << "opaque core pixel " << x << ", " << y;
          }
        }
        if (!drawn) {
          ASSERT_EQ(px[3], 0) << "left-out pixel " << x << ", " << y;
        }
      }
    }
  }
  EXPECT_GT(split, 60);
  EXPECT_GT(cores, 20);
}

}  // namespace
}  // namespace kivo::gpu
