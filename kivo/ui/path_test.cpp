/*
 * Checks paths at three depths: the point lists that flatten and trim produce, the glyphs and ops
 * the painter records, and finished pixels against a golden picture. The first group needs only a
 * Path and a flatPath. The rest go through atlasFixture, whose text system must be attached to the
 * engine before anything is painted, because drawPath draws nothing without one. Those tests then
 * read the engine's scene, where each drawn path adds one glyph and one op.
 */
#include "kivo/ui/path.h"

#include <gtest/gtest.h>

#include "base/os/platform.h"
#include "kivo/internal/raster/raster.h"
#include "kivo/ui/uitest_test.h"
#include "testing/golden/golden.h"

namespace kivo::ui {
namespace {

// A fixture with a text system of its own, for the mask atlas.
struct atlasFixture : testing::fixture {
  text::System sys;
  // The engine gets a plain pointer to sys, a member of this same fixture.
  atlasFixture() {
    e.text = &sys;
    sys.BeginFrame();
  }
  size_t masks() { return sys.cachedGlyphs(); }
};

TEST(PathTest, Flattening) {
  flatPath f;
  Path p;
  p.MoveTo(0, 0);
  p.QuadTo(0.5f, 0, 1, 0);  // a control polygon 1 pixel long: 2 segments
  p.flatten(f, 1);
  EXPECT_EQ(f.pts.size(), 3u);
  EXPECT_EQ(f.pts.back(), (scene::Vec2{1, 0}));
  Path longCurve;
  longCurve.MoveTo(0, 0);
  // The control polygon is 3000 pixels long, which would give 109 segments without the cap; the
  // start point makes 65 points.
  longCurve.CubeTo(1000, 0, 1000, 1000, 0, 1000);
  longCurve.flatten(f, 1);
  EXPECT_EQ(f.pts.size(), 65u);  // capped at 64 segments
  EXPECT_EQ(curveSteps({0, 0}, {8, 0}, {8, 0}, {8, 0}), 5);  // trunc(2 √8)

  Path lone;
  lone.MoveTo(1, 1);
  lone.flatten(f, 1);
  EXPECT_TRUE(f.starts.empty());
  // Closing a lone move changes nothing: a single point is still too short to be a subpath.
  lone.Close();
  lone.flatten(f, 1);
  EXPECT_TRUE(f.starts.empty());
  EXPECT_TRUE(f.pts.empty());

  Path two;
  two.MoveTo(0, 0);
  two.LineTo(10, 0);
  two.LineTo(10, 10);
  two.Close();
  two.LineTo(0, 10);  // a line after a close starts again at the subpath's start
  // The triangle takes indices 0 to 2, so index 3 is the restarted subpath's first point and index
  // 4 is (0, 10) doubled by the scale.
  two.flatten(f, 2);
  ASSERT_EQ(f.starts.size(), 2u);
  EXPECT_TRUE(f.closed[0]);
  EXPECT_FALSE(f.closed[1]);
  EXPECT_EQ(f.pts[3], (scene::Vec2{0, 0}));
  EXPECT_EQ(f.pts[4], (scene::Vec2{0, 20}));
}

TEST(PathTest, Trimming) {
  flatPath f;
  Path p;
  p.MoveTo(0, 0);
  p.LineTo(100, 0);
  p.LineTo(100, 100);
  // The path is 200 long, so distances 50 to 150 stay, and the corner at 100 lies inside them.
  p.Trim(0.25f, 0.75f);
  p.flatten(f, 1);
  EXPECT_TRUE(f.trimmed);
  EXPECT_EQ(f.kept, 100);
  ASSERT_EQ(f.starts.size(), 1u);  // one piece across the corner
  EXPECT_EQ(f.pts, (std::vector<scene::Vec2>{{50, 0}, {100, 0}, {100, 50}}));
  Path sq;
  sq.MoveTo(0, 0);
  sq.LineTo(10, 0);
  sq.LineTo(10, 10);
  sq.LineTo(0, 10);
  sq.Close();
  // The perimeter is 40, so the cut starts at 35, halfway along the closing segment that runs from
  // 30 to 40.
  sq.Trim(0.875f, 1);  // the closing segment counts
  sq.flatten(f, 1);
  EXPECT_EQ(f.pts, (std::vector<scene::Vec2>{{0, 5}, {0, 0}}));
  EXPECT_FALSE(f.closed[0]);
}

TEST(PathTest, MasksAreCachedByShapeNotPosition) {
  atlasFixture f;
  Painter& p = f.painter(200, 200);
  auto circle = [](float x) {
    Path c;
    c.Circle(x, 20, 8);
    return c;
  };
  p.FillPath(circle(10), RGBA(0, 0, 0, 255));
  size_t after1 = f.sys.MaskAtlas ? f.e.scene.Glyphs.size() : 0;
  ASSERT_EQ(after1, 1u);
  auto g1 = f.e.scene.Glyphs[0];
  p.FillPath(circle(30), RGBA(0, 0, 0, 255));  // the same shape 20 pixels on: the same mask
  auto g2 = f.e.scene.Glyphs[1];
  EXPECT_EQ(g2.U, g1.U);
  EXPECT_EQ(g2.V, g1.V);
  EXPECT_EQ(g2.X, g1.X + 20);
  // The left edge moves from 2 to 2.3, an offset of 0.3 that snaps to 0.25 instead of 0, so the
  // key changes.
  p.FillPath(circle(10.3f), RGBA(0, 0, 0, 255));  // another sub-pixel phase: rasterised again
  auto g3 = f.e.scene.Glyphs[2];
  EXPECT_TRUE(g3.U != g1.U || g3.V != g1.V);
  ASSERT_EQ(f.e.scene.Ops.size(), 3u);
  EXPECT_EQ(f.e.scene.Ops[2].Start, 2);
  EXPECT_EQ(f.e.scene.Ops[2].End, 3);

  Path huge;
  huge.MoveTo(0, 0);
  huge.LineTo(5000, 0);
  huge.LineTo(0, 10);
  // The mask would be 5001 pixels wide, over the 4096 limit, so no op is added.
  p.FillPath(huge, RGBA(0, 0, 0, 255));
  EXPECT_EQ(f.e.scene.Ops.size(), 3u);
}

TEST(PathTest, StrokesFadeWhenShorterThanWide) {
  atlasFixture f;
  Painter& p = f.painter(200, 200);
  Path line;
  line.MoveTo(10, 10);
  line.LineTo(110, 10);
  // Leaves 1 pixel of a stroke 4 wide, and 255 / 4 rounds to 64.
  line.Trim(0, 0.01f);
  p.StrokePath(line, 4, RGBA(0, 0, 0, 255));
  ASSERT_EQ(f.e.scene.Glyphs.size(), 1u);
  EXPECT_EQ(f.e.scene.Glyphs[0].Color.A, 64);  // a quarter of its alpha
  Path dot;
  dot.MoveTo(50, 50);
  // The second point keeps the subpath through flattening; stroking then merges the two equal
  // points and draws a disc.
  dot.LineTo(50, 50);
  p.StrokePath(dot, 6, RGBA(0, 0, 0, 255));
  const auto& g = f.e.scene.Glyphs[1];
  EXPECT_EQ(g.X, 47);  // a disc of radius 3 around the point
  // From 47 to 53 is 6 pixels, plus the spare one.
  EXPECT_EQ(g.W, 7);
}

// Renders the engine's scene with the CPU rasteriser and compares it with a picture.
void expectPicture(atlasFixture& f, const std::string& name) {
  raster::Image img = raster::NewImage(f.e.scene.Width, f.e.scene.Height);
  // The glyphs hold only atlas coordinates, so the scene needs the atlases themselves before it
  // can be rendered.
  f.e.scene.MaskAtlas = f.sys.MaskAtlas;
  f.e.scene.ColorAtlas = f.sys.ColorAtlas;
  raster::Render(img, f.e.scene);
  testing_golden::ExpectGolden(std::string(TEST_SOURCE_DIR) + "/testdata/" + name + ".png", TEST_BINARY_DIR,
                               static_cast<int>(img.W), static_cast<int>(img.H), img.RGBA());
}

TEST(PathTest, GoldenStrokesAndFills) {
  if (base::os::kWindows) GTEST_SKIP() << "anti-aliased edges differ from the Linux goldens by a few levels (the C library's math functions differ)";
  atlasFixture f;
  node* root = f.box(nullptr, 0, 0, 64, 48);
  root->bg = RGBA(255, 255, 255, 255);
  root->rareMut().paintFn = [](Painter& p, Rect) {
    Path tri;
    tri.MoveTo(4, 40);
    tri.LineTo(20, 8);
    tri.LineTo(36, 40);
    tri.Close();
    p.FillPath(tri, RGBA(37, 99, 235, 255));
    Path zig;
    zig.MoveTo(30, 10);
    zig.LineTo(42, 30);
    zig.LineTo(50, 12);
    zig.QuadTo(60, 20, 56, 40);
    // The stroke is translucent, but its whole shape is one mask tinted once, so overlaps at the
    // joins don't come out darker.
    p.StrokePath(zig, 3, RGBA(220, 38, 38, 200));
    Path ring;
    ring.Circle(14, 14, 6);
    p.StrokePath(ring, 2, RGBA(22, 163, 74, 255));
    // wave takes device pixels, hence the factors, while the paths above are in logical pixels and
    // scaled by flatten.
    p.wave(4 * p.Scale(), 60 * p.Scale(), 44 * p.Scale(), 1 * p.Scale(), RGBA(0, 0, 0, 255));
  };
  f.paint(root, 64, 48, 2);
  expectPicture(f, "paths");
}

TEST(PathTest, WaveSegments) {
  atlasFixture f;
  Painter& p = f.painter(100, 100);
  p.wave(0, 30, 10, 1, RGBA(0, 0, 0, 255));  // 30 / 0.75 = 40 segments
  ASSERT_EQ(f.e.scene.Glyphs.size(), 1u);
  // Reads the shared outline that the draw left behind: 40 segments have 41 points.
  EXPECT_EQ(f.e.paths.flat.pts.size(), 41u);
}

}  // namespace
}  // namespace kivo::ui
