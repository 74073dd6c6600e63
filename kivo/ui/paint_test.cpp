/*
 * Checks what painting records: the tests compare ops, rectangles, colours and radii in a scene,
 * with no window involved. Some call Painter methods directly on a painter from the fixture;
 * others build a small node tree, paint it whole and read the returned scene. Both routes write to
 * the fixture's engine, so op indices count everything recorded since the scene was last emptied,
 * and the order of calls within a test matters. Coordinates go in as logical units and come out as
 * device pixels, multiplied by the scale. The last test instead compares a long-lived tester with
 * fresh ones, frame by frame.
 */
#include "kivo/ui/paint.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/ui/access.h"
#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

using scene::Kind;
// Reduces a scene to its op kinds in recording order, so one comparison checks both layer order
// and op count.
std::vector<Kind> kinds(const scene::Scene& s) {
  std::vector<Kind> k;
  for (const auto& op : s.Ops) k.push_back(op.Kind);
  return k;
}

// Edges are rounded separately and the size is the distance between them, at least 1. At scale 1,
// x -0.5 with width 1 has edges -0.5 and 0.5, which round to -1 and 1, giving width 2. At scale 2,
// x 0.25 with width 0.5 has edges 0.5 and 1.5, which round to 1 and 2, giving width 1.
TEST(PainterTest, SnapAndSceneSize) {
  testing::fixture f;
  Painter& p = f.painter(100, 100);
  struct Case {
    float scale, x, y, w, h;
    std::array<float, 4> want;
  };
  const Case cases[] = {
      {1, 0.4f, 0.4f, 0.4f, 0.4f, {0, 0, 1, 1}},
      {1, -0.5f, 0, 1, 1, {-1, 0, 2, 1}},  // half away from zero
      {1.5f, 1, 1, 1, 1, {2, 2, 1, 1}},
      {2, 0.25f, 0, 0.5f, 1, {1, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    p.scale = c.scale;
    EXPECT_EQ(p.snap(c.x, c.y, c.w, c.h), c.want) << c.scale << " " << c.x;
  }
  node* root = f.box(nullptr, 0, 0, 101, 51);
  // 101 * 1.5 = 151.5 and 51 * 1.5 = 76.5, so a partly covered last pixel still gets a place in
  // the scene.
  auto& s = f.paint(root, 101, 51, 1.5f);
  EXPECT_EQ(s.Width, 152);
  EXPECT_EQ(s.Height, 77);
  // Only the full paint counts; taking a painter from the fixture and snapping with it does not.
  EXPECT_EQ(f.e.paints, 1u);
}

// An opacity of 0.001 drops the whole subtree, child included, while 0.0011 still records both
// fills. Being disabled multiplies by 0.5 on each level: 1 * 0.5 * 0.5 = 0.25 with parent and
// child disabled, and 0.5 * 0.5 = 0.25 with a half-transparent parent and a disabled child.
TEST(PainterTest, OpacityRules) {
  struct Case {
    float opacity;
    bool disabledParent, disabledChild;
    size_t ops;
    float want;
  };
  const Case cases[] = {
      {0.001f, false, false, 0, 0},
      {0.0011f, false, false, 2, 0.0011f},
      {1, true, true, 2, 0.25f},  // the factors multiply down the tree
      {0.5f, false, true, 2, 0.25f},
  };
  for (const auto& c : cases) {
    testing::fixture f;
    node* root = f.box(nullptr, 0, 0, 100, 100);
    node* a = f.box(root, 0, 0, 50, 50);
    a->bg = RGBA(255, 0, 0, 255);
    a->opacity = c.opacity;
    a->opacitySet = true;
    if (c.disabledParent) a->flags |= flagDisabled;
    node* b = f.box(a, 0, 0, 10, 10);
    b->bg = RGBA(0, 0, 255, 255);
    if (c.disabledChild) b->flags |= flagDisabled;
    auto& s = f.paint(root, 100, 100);
    ASSERT_EQ(s.Ops.size(), c.ops) << c.opacity;
    // The child is painted after its parent, so the last op carries the product of both levels.
    if (c.ops > 0) {
      EXPECT_FLOAT_EQ(s.Ops.back().Opacity, c.want);
    }
  }
}

// The style hook has to run even while the element is hidden, whereas the draw callback must not
// add anything to the scene.
TEST(PainterTest, HiddenElementRunsStyleHookButNotDrawCallback) {
  testing::fixture f;
  node* root = f.box(nullptr, 0, 0, 100, 100);
  node* a = f.box(root, 0, 0, 50, 50);
  a->flags |= flagHidden;
  int styled = 0, drawn = 0;
  a->rareMut().styleFn = [&](node*) { styled++; };
  a->rareMut().paintFn = [&](Painter&, Rect) { drawn++; };
  f.paint(root, 100, 100);
  EXPECT_EQ(styled, 1);
  EXPECT_EQ(drawn, 0);
}

TEST(PainterTest, LayerOrderOfAScrollingBox) {
  testing::fixture f;
  node* root = f.box(nullptr, 0, 0, 200, 200);
  node* sc = f.box(root, 10, 10, 100, 100);
  sc->flags |= flagScrollY;
  sc->bg = RGBA(1, 1, 1, 255);
  sc->border = {1, 1, 1, 1};
  sc->borderC = RGBA(9, 9, 9, 255);
  sc->shadows.push_back(BoxShadow{0, 2, 4, 0, RGBA(0, 0, 0, 80), false});
  sc->contentH = 1000;
  node* child = f.box(sc, 10, 10, 50, 50);
  child->bg = RGBA(2, 2, 2, 255);
  f.e.hover = {sc->id};
  auto& s = f.paint(root, 200, 200);
  // shadow, background (border moved last), clip, child, pop, scroll thumb, border
  ASSERT_EQ(kinds(s), (std::vector<Kind>{Kind::Shadow, Kind::Fill, Kind::PushClip, Kind::Fill, Kind::PopClip,
                                         Kind::Fill, Kind::Fill}));
  // The border must come after the children and the thumb, or they would cover it. The background
  // op therefore gives up its border, and a last op with a transparent fill carries it.
  EXPECT_EQ(s.Ops[1].Border, (std::array<float, 4>{}));
  EXPECT_EQ(s.Ops[6].Color.A, 0);
  EXPECT_EQ(s.Ops[6].Border, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(s.Ops[2].Rect, (Rect{11, 11, 98, 98}));  // inside the border

  // An empty clip keeps its push and pop, skips the children, still paints bars and border.
  sc->h = 2;
  // Borders of 1 at top and bottom leave 2 - 2 = 0 of height for the clip, while content of 100
  // still overflows and keeps the thumb.
  sc->contentH = 100;
  auto& s2 = f.paint(root, 200, 200);
  EXPECT_EQ(kinds(s2), (std::vector<Kind>{Kind::Shadow, Kind::Fill, Kind::PushClip, Kind::PopClip, Kind::Fill,
                                          Kind::Fill}));
}

// A box is culled by its bounds grown by the shadow, not by its own rectangle. At x 113.9 the
// shadow starts at 113.9 - 14 = 99.9, inside the clip; at 114 it starts at exactly 100, and
// touching the edge does not count as visible.
TEST(PainterTest, ShadowMarginDecidesVisibility) {
  struct Case {
    float x;
    bool painted;
  };
  // The box lies right of the 100-wide clip; its shadow reaches back by blur 10 plus 4.
  for (Case c : {Case{110, true}, Case{113.9f, true}, Case{114, false}}) {
    testing::fixture f;
    node* root = f.box(nullptr, 0, 0, 100, 100);
    root->flags |= flagClipX | flagClipY;
    node* a = f.box(root, c.x, 0, 20, 20);
    a->bg = RGBA(1, 2, 3, 255);
    a->shadows.push_back(BoxShadow{0, 0, 10, 0, RGBA(0, 0, 0, 255), false});
    // The scene is 200 wide, so it is the root's clip at 100 that hides the box, not the edge of
    // the scene.
    auto& s = f.paint(root, 200, 100);
    // The root's clip push and pop are recorded either way; a visible box adds its shadow and its
    // fill between them.
    EXPECT_EQ(s.Ops.size(), c.painted ? 4u : 2u) << c.x;
  }
}

TEST(PainterTest, BackgroundAndBorderOps) {
  testing::fixture f;
  Painter& p = f.painter(100, 100);
  node* n = f.box(nullptr, 0, 0, 100, 100);
  p.background(n, true, 0, 0, 100, 100);
  EXPECT_TRUE(f.e.scene.Ops.empty());  // nothing to fill, no border
  n->border = {2, 2, 2, 2};
  n->borderC = RGBA(1, 2, 3, 255);
  n->borderStyle = 1;
  p.background(n, true, 0, 0, 100, 100);
  ASSERT_EQ(f.e.scene.Ops.size(), 1u);
  const auto& op = f.e.scene.Ops[0];
  // With no background, the border still needs an op to carry it, so the fill colour is fully
  // transparent.
  EXPECT_EQ(op.Color.A, 0);
  EXPECT_TRUE(op.Dashed);
  EXPECT_EQ(op.BorderColor, (scene::Color{1, 2, 3, 255}));

  // Stripes.
  f.e.scene.Ops.clear();
  n->fill = fillStripes;
  n->rareMut().stripes = stripeFill{RGBA(9, 9, 9, 255), 0.1f, 3, 90};
  n->border = {};
  p.scale = 2;
  p.background(n, true, 0, 0, 10, 10);
  ASSERT_EQ(f.e.scene.Ops.size(), 1u);
  EXPECT_EQ(f.e.scene.Ops[0].Paint, scene::Paint::Stripes);
  // The first two slots hold the stripe direction, (0, 1) for 90 degrees. A tolerance is needed on
  // the first because a cosine of 90 degrees in floating point is not exactly 0.
  EXPECT_NEAR(f.e.scene.Ops[0].Gradient[0], 0, 1e-6);
  EXPECT_FLOAT_EQ(f.e.scene.Ops[0].Gradient[1], 1);
  EXPECT_FLOAT_EQ(f.e.scene.Ops[0].Gradient[2], 0.5f);  // at least half a device pixel
  // The period is the gap plus the widened stripe: 3 * 2 = 6, plus 0.5 instead of 0.1 * 2 = 0.2.
  EXPECT_FLOAT_EQ(f.e.scene.Ops[0].Gradient[3], 6.5f);
}

// Slots 0 and 1 hold the start point of the gradient line, slots 2 and 3 its end. The flag at the
// end of LinearGradient selects Oklab mixing over plain linear mixing.
TEST(PainterTest, GradientGeometry) {
  testing::fixture f;
  Painter& p = f.painter(200, 200);
  // Stops half a device pixel apart at most: the end lands half a pixel after the start.
  LinearGradient g{RGBA(0, 0, 0, 255), RGBA(255, 255, 255, 255), 90, 0.5f, 0.5f, false};
  p.FillGradient(0, 0, 100, 20, 0, g);
  auto gr = f.e.scene.Ops[0].Gradient;
  // At 90 degrees the line runs along the 100-wide side, so a stop at 0.5 lands at x = 50. Both
  // stops are equal here, and the half pixel between them keeps the line from having zero length.
  EXPECT_FLOAT_EQ(gr[0], 50);
  EXPECT_NEAR(gr[2] - gr[0], 0.5f, 1e-5);
  EXPECT_NEAR(gr[3] - gr[1], 0, 1e-5);
  EXPECT_EQ(f.e.scene.Ops[0].Paint, scene::Paint::Linear);

  // 45 degrees on 100 x 50: half ≈ 53.03, the line through the centre.
  g = LinearGradient{RGBA(0, 0, 0, 255), RGBA(255, 255, 255, 255), 45, 0, 0, true};
  p.FillGradient(0, 0, 100, 50, 0, g);
  gr = f.e.scene.Ops[1].Gradient;
  float half = std::hypot(gr[2] - gr[0], gr[3] - gr[1]) / 2;
  // Half the line is (100 * sin 45 + 50 * cos 45) / 2 = 150 * 0.7071 / 2 = 53.03, which makes the
  // line reach the corners of the box.
  EXPECT_NEAR(half, 53.033f, 1e-3);
  EXPECT_NEAR((gr[0] + gr[2]) / 2, 50, 1e-4);
  EXPECT_NEAR((gr[1] + gr[3]) / 2, 25, 1e-4);
  EXPECT_LT(gr[3], gr[1]);  // pointing up and right
  EXPECT_EQ(f.e.scene.Ops[1].Paint, scene::Paint::Oklab);
}

TEST(PainterTest, Shadows) {
  testing::fixture f;
  Painter& p = f.painter(200, 200);
  p.shadow(10, 10, 50, 50, Radii{3, 0, 8, 3}, BoxShadow{2, 3, 6, -4, RGBA(0, 0, 0, 128), false});
  const auto& o = f.e.scene.Ops[0];
  EXPECT_EQ(o.Kind, Kind::Shadow);
  EXPECT_EQ(o.Radii, (Radii{0, 0, 4, 0}));  // never negative; 0 stays 0
  // The offset moves the box and the spread grows it on each side, here by -4: x = 10 + 2 + 4 =
  // 16, y = 10 + 3 + 4 = 17, size 50 - 8 = 42. The blur of 6 is not part of this rectangle.
  EXPECT_EQ(o.Rect, (Rect{16, 17, 42, 42}));
  EXPECT_EQ(o.Cast, (Rect{10, 10, 50, 50}));
  EXPECT_EQ(o.CastRadii, (Radii{3, 0, 8, 3}));

  p.insetShadow(0, 0, 40, 40, Radii{10, 10, 10, 10}, {2, 2, 2, 2}, BoxShadow{1, 1, 4, 3, RGBA(0, 0, 0, 255), true});
  const auto& in = f.e.scene.Ops[1];
  EXPECT_TRUE(in.Inset);
  EXPECT_EQ(in.Cast, (Rect{2, 2, 36, 36}));  // the padding box
  EXPECT_EQ(in.CastRadii, (Radii{8, 8, 8, 8}));
  // For an inset shadow the spread shrinks the hole instead: 2 + 1 + 3 = 6 for the position and 36
  // - 2 * 3 = 30 for the size. The radii lose the border first and then the spread, 10 - 2 - 3 =
  // 5.
  EXPECT_EQ(in.Rect, (Rect{6, 6, 30, 30}));
  EXPECT_EQ(in.Radii, (Radii{5, 5, 5, 5}));
  p.insetShadow(0, 0, 4, 4, Radii{}, {2, 2, 2, 2}, BoxShadow{});  // nothing inside the border
  EXPECT_EQ(f.e.scene.Ops.size(), 2u);
}

// Border widths run top, right, bottom, left, so the inner box starts at 10 + 4 = 14 and 20 + 1 =
// 21 and measures 100 - 6 = 94 by 50 - 4 = 46.
TEST(PainterTest, ClipRects) {
  testing::fixture f;
  node* n = f.box(nullptr, 10, 20, 100, 50);
  n->border = {1, 2, 3, 4};
  n->radius = {10, 10, 1, 10};
  n->flags = flagClipX;
  auto [r, radii] = n->clipRect();
  // Clipping on x alone leaves y practically unbounded, and the corners turn square because
  // rounding would cut on both axes.
  EXPECT_EQ(r, (Rect{14, -1e6f, 94, 2e6f}));
  EXPECT_EQ(radii, (Radii{}));
  n->flags = flagScrollY;
  std::tie(r, radii) = n->clipRect();
  // Scrolling on y clips both axes, unlike the single-axis clip above.
  EXPECT_EQ(r, (Rect{14, 21, 94, 46}));
  // Each corner loses the wider of its two adjoining borders, never going below 0: 10 - max(1, 4)
  // = 6, 10 - max(1, 2) = 8, 1 - max(2, 3) gives 0, and 10 - max(3, 4) = 6.
  EXPECT_EQ(radii, (Radii{6, 8, 0, 6}));
}

TEST(PainterTest, ScrollBarGeometry) {
  auto g = scrollBars(flagScrollY, false, 0, 0, 100, 100, 100, 1000, 0, 450, 6, {});
  ASSERT_TRUE(g.showV);
  EXPECT_EQ(g.vTrack, (Rect{88, 0, 12, 100}));
  // A tenth of the content is visible, so a proportional thumb would be about 10 long; 24 is the
  // minimum. The travel is then 100 - 2 * 2 - 24 = 72, and scroll 450 is half of the range 1000 -
  // 100 = 900.
  EXPECT_EQ(g.vThumb.H, 24);
  EXPECT_EQ(g.vThumb.Y, 2 + 36);  // half way along 72 of travel
  // An overflow of 0.4 is treated as rounding noise and shows no bar, while 0.6 does.
  EXPECT_FALSE(scrollBars(flagScrollY, false, 0, 0, 100, 100, 0, 100.4, 0, 0, 6, {}).showV);
  EXPECT_TRUE(scrollBars(flagScrollY, false, 0, 0, 100, 100, 0, 100.6, 0, 0, 6, {}).showV);
  auto both = scrollBars(flagsScroll, false, 0, 0, 100, 100, 500, 500, 0, 0, 6, {});
  // When both bars show, each track gives up 9 at its end so that they do not meet in the corner.
  EXPECT_EQ(both.vTrack.H, 91);
  EXPECT_EQ(both.hTrack.W, 91);
  auto rtl = scrollBars(flagScrollX, true, 0, 0, 100, 100, 400, 0, 0, 0, 6, {0, 0, 0, 0});
  EXPECT_EQ(rtl.hThumb.X + rtl.hThumb.W, 98);  // scroll 0 sits at the right end
}

TEST(PainterTest, FocusRingAndDividers) {
  testing::fixture f;
  Painter& p = f.painter(100, 100, 1.25f);
  p.FocusRing(10, 10, 20, 20, Radii{4, 4, 4, 4});
  const auto& ring = f.e.scene.Ops[0];
  EXPECT_EQ(ring.Border, (std::array<float, 4>{3, 3, 3, 3}));  // round(2.5)
  EXPECT_EQ(ring.BorderColor, LightTheme().Focus.scene());
  // The ring lies outside the element, so its radius grows by 3 before scaling: (4 + 3) * 1.25 =
  // 8.75.
  EXPECT_EQ(ring.Radii[0], 7 * 1.25f);

  p.scale = 1.5f;
  p.divider(true, 10, 0, 20, 1, RGBA(1, 1, 1, 255));
  // The line is centred on the given position: 10 * 1.5 = 15 with a thickness of 2 covers 14 to
  // 16.
  EXPECT_EQ(f.e.scene.Ops[1].Rect, (Rect{14, 0, 2, 30}));  // round(1.5) thick

  // A row with three children and dividers: two vertical lines between them.
  testing::fixture g;
  node* row = g.box(nullptr, 0, 0, 100, 20);
  row->row = true;
  row->flags |= flagDividers;
  g.box(row, 0, 0, 30, 20);
  // The collapsed child must be skipped when neighbours are paired, or it would add a third line.
  node* hidden = g.box(row, 30, 0, 0, 20);
  hidden->collapsed = true;
  g.box(row, 40, 0, 20, 20);
  g.box(row, 70, 0, 30, 20);
  g.e.c.dividers.push_back(dividerRec{row, 1, RGBA(0, 0, 0, 255)});
  auto& s = g.paint(row, 100, 20);
  ASSERT_EQ(s.Ops.size(), 2u);
  // The lines sit in the middle of the gaps, 30 to 40 and 60 to 70.
  EXPECT_EQ(s.Ops[0].Rect, (Rect{35, 0, 1, 20}));
  EXPECT_EQ(s.Ops[1].Rect, (Rect{65, 0, 1, 20}));
}

// No node here has a background, so the op count is the number of rings. A ring needs the focused
// node, visible focus and a focused window, and flagNoRing still suppresses it.
TEST(PainterTest, FocusRingOnlyForVisibleFocus) {
  testing::fixture f;
  node* root = f.box(nullptr, 0, 0, 100, 100);
  node* a = f.box(root, 10, 10, 20, 20);
  a->flags |= flagFocusable;
  f.e.focused = a->id;
  EXPECT_TRUE(f.paint(root, 100, 100).Ops.empty());
  f.e.focusVisible = true;
  EXPECT_EQ(f.paint(root, 100, 100).Ops.size(), 1u);
  EXPECT_TRUE(f.e.focusRead);
  f.e.windowFocused = false;
  EXPECT_TRUE(f.paint(root, 100, 100).Ops.empty());
  a->flags |= flagNoRing;
  // Window focus is restored so that only flagNoRing can be what removes the ring.
  f.e.windowFocused = true;
  EXPECT_TRUE(f.paint(root, 100, 100).Ops.empty());
}

TEST(PainterTest, OpaqueBackdropAndHoles) {
  testing::fixture f;
  node* root = f.box(nullptr, 0, 0, 100, 100);
  root->bg = RGBA(255, 255, 255, 255);
  node* a = f.box(root, 0, 0, 50, 50);
  bool seen = false, opaque = false;
  // The callback stays on the node for both paints and overwrites opaque each time. The second
  // check can therefore only pass if the callback ran again and saw a different backdrop.
  a->rareMut().paintFn = [&](Painter& p, Rect) {
    seen = true;
    opaque = p.opaque;
  };
  f.paint(root, 100, 100);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(opaque);
  // A hole punched after the opaque parent was recorded spoils the backdrop.
  f.e.hooks.hole = [](Painter& p, node*) { p.holes.push_back(Rect{10, 10, 5, 5}); };
  // Setting webView gives the hole hook a node to run for. The hole at 10, 10 lies within the 50 x
  // 50 child, so the child no longer has a solid backdrop throughout.
  root->webView = std::make_shared<int>(1);
  f.paint(root, 100, 100);
  EXPECT_FALSE(opaque);
}

// The order 500, 100, 300 checks both directions: an earlier request replaces the pending time, a
// later one leaves it alone.
TEST(PainterTest, AfterKeepsTheEarliestRequest) {
  testing::fixture f;
  Painter& p = f.painter(10, 10);
  f.e.c.now = Time{} + std::chrono::seconds(5);
  p.After(std::chrono::milliseconds(500));
  p.After(std::chrono::milliseconds(100));
  p.After(std::chrono::milliseconds(300));
  EXPECT_EQ(f.e.repaintAt, f.e.c.now + std::chrono::milliseconds(100));
}

TEST(PainterTest, PublicShapesAndTransformedOps) {
  testing::fixture f;
  Painter& p = f.painter(100, 100, 2);
  p.Line(10, 10, 30, 12, 2, RGBA(0, 0, 0, 255));  // horizontal along the longer axis
  // The line becomes an upright rectangle centred on the first point's y, ignoring the slight
  // slope: x = 10 * 2, width (30 - 10) * 2, y = (10 - 1) * 2 = 18, height 2 * 2.
  EXPECT_EQ(f.e.scene.Ops[0].Rect, (Rect{20, 18, 40, 4}));
  p.Line(10, 10, 11, 30, 2, RGBA(0, 0, 0, 255));
  EXPECT_EQ(f.e.scene.Ops[1].Rect, (Rect{18, 20, 4, 40}));
  p.transform = scene::Translation(5, 0);
  p.Clip([&] { p.Fill(0, 0, 10, 10, 2, RGBA(1, 1, 1, 255)); }, 0, 0, 30, 30, 4);
  // The clip narrows only while the callback runs and must be restored afterwards, or later shapes
  // would be cut by it.
  EXPECT_EQ(p.clip, (Rect{0, 0, 100, 100}));
  ASSERT_EQ(kinds(f.e.scene), (std::vector<Kind>{Kind::Fill, Kind::Fill, Kind::PushClip, Kind::Fill, Kind::PopClip}));
  EXPECT_EQ(f.e.scene.Ops[3].Transform, scene::Translation(10, 0));  // logical offset in device pixels
  EXPECT_EQ(f.e.scene.Ops[3].Radii, (Radii{4, 4, 4, 4}));
}

TEST(PainterTest, WideEntriesShareAndCap) {
  testing::fixture f;
  Painter& p = f.painter(10, 10);
  Color w = fromWide(1.2f, 0.5f, 0);
  p.Fill(0, 0, 1, 1, 0, w);
  p.Fill(1, 0, 1, 1, 0, w);
  p.Fill(2, 0, 1, 1, 0, RGBA(1, 2, 3, 255));
  EXPECT_EQ(f.e.scene.Wide.size(), 1u);
  // Ops store the entry's position plus one, since 0 means that the op has no wide colour. Equal
  // colours share an entry.
  EXPECT_EQ(f.e.scene.Ops[0].Wide, 1);
  EXPECT_EQ(f.e.scene.Ops[1].Wide, 1);
  EXPECT_EQ(f.e.scene.Ops[2].Wide, 0);
  // Fills the table to its limit. The next colour differs from the one stored earlier, so it
  // cannot share an entry; it falls back to 0 and the table does not grow.
  f.e.scene.Wide.resize(65535);
  p.Fill(0, 0, 1, 1, 0, fromWide(-0.5f, 0.5f, 0));
  EXPECT_EQ(f.e.scene.Ops.back().Wide, 0);
  EXPECT_EQ(f.e.scene.Wide.size(), 65535u);
}

TEST(PainterTest, EffectsCarryTheirIndex) {
  testing::fixture f;
  Painter& p = f.painter(100, 100);
  auto fx = std::make_shared<scene::Effect>();
  std::array<float, 20> params{};
  params[3] = 7;
  p.Effect(fx, 0, 0, 10, 0, 4, Radii{}, params);  // zero height: nothing
  p.Effect(fx, 0, 0, 10, 10, 4, Radii{1, 1, 1, 1}, params);
  p.Effect(fx, 5, 5, 10, 10, 8, Radii{}, params);
  ASSERT_EQ(f.e.scene.Ops.size(), 2u);
  // For effects, Start holds the index into the scene's Effects. The zero-height call must add
  // neither an op nor an entry, or the indices would be off by one. Sharing one fx does not merge
  // entries, as blur and parameters belong to each call.
  EXPECT_EQ(f.e.scene.Ops[0].Start, 0);
  EXPECT_EQ(f.e.scene.Ops[1].Start, 1);
  EXPECT_EQ(f.e.scene.Effects[1].Blur, 8);
  EXPECT_EQ(f.e.scene.Effects[0].Params[3], 7);
}

// Draws nothing, so that whatever the scene contains comes from the painter itself.
class emptyMaterial : public Material {
 public:
  void PaintMaterial(Painter&, Rect, Radii) override {}
};

TEST(PainterTest, MaterialWithoutPaintKeepsBorder) {
  testing::fixture f;
  node* root = f.box(nullptr, 0, 0, 100, 100);
  root->Material(std::make_shared<emptyMaterial>());
  root->border = {1, 1, 1, 1};
  root->borderC = RGBA(1, 1, 1, 255);
  auto& s = f.paint(root, 100, 100);
  ASSERT_EQ(s.Ops.size(), 1u);
  EXPECT_EQ(s.Ops[0].Color.A, 0);
  EXPECT_EQ(root->fill, fillMaterial);
}

// What a few elements set (hooks that draw under and over their children, take input or fill
// in the accessible node, an ellipsis, an accessible range) lives in a record beside the node
// that a node reused in a later pass must not carry over:
// random columns of boxes, each with a random hook or none, changed and reordered from frame
// to frame in one tester, are drawn, named and take input as a tester made anew for each frame
// shows them.
TEST(PaintTest, HooksOfReusedNodesAreThoseOfFreshOnes) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937 rng(41);
  struct box {
    int hook = 0;  // 0 none, 1 draws under, 2 draws over, 3 takes input, 4 names itself, 5 cut text, 6 a range
    // Feeds the background, the marks, the label and the range value, so a leftover from an
    // earlier frame shows up in at least one comparison.
    uint8_t shade = 0;
  };
  std::vector<box> boxes;
  // Reads boxes by reference, so both testers build from the same current data. The under and over
  // marks cover different parts of the box, which lets a wrongly kept hook show in the pixels.
  auto view = [&](const Context& c) {
    Column(c).Children([&] {
      for (const box& b : boxes) {
        Element e = Box(c).Width(40).Height(12).Background(Color(b.shade, 40, 90, 255));
        const Color mark(200, b.shade, 30, 255);
        switch (b.hook) {
          case 1: e.Draw([mark](Painter& p, Rect r) { p.Fill(r.X + 2, r.Y + 2, 10, 6, 0, mark); }); break;
          case 2: e.DrawOver([mark](Painter& p, Rect r) { p.Fill(r.X + 20, r.Y + 4, 8, 4, 0, mark); }); break;
          case 3: e.HandleInput([](const InputEvent&) { return true; }); break;
          case 4: e.Access([shade = b.shade](accessNode& a) { a.Label = "box " + std::to_string(shade); }); break;
          case 5: e.Children([&] { Text(c, "words that do not fit").Lines(1, 1).Ellipsis("~"); }); break;
          case 6: e.Range(0, 300, b.shade).Step(0.5); break;
          default: break;
        }
      }
    });
  };
  // Flattens the accessible nodes and the input hooks into strings. Input hooks appear in neither
  // the image nor the labels, so they are read from the record beside each node, which may be
  // absent.
  auto seen = [](Tester& t) {
    std::vector<std::string> out;
    for (const accessNode& a : t.Access().Nodes)
      out.push_back(a.Label + " " + std::to_string(a.Min) + " " + std::to_string(a.Max) + " " + std::to_string(a.Now) + " " +
                    std::to_string(a.Step));
    for (node* n = t.rt().c.root->first->first; n != nullptr; n = n->next)
      out.push_back(n->st != nullptr && n->st->input ? "input" : "-");
    return out;
  };
  Tester kept(view, 60, 400);
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Always at least one box, and at most 24 * 12 = 288 high, which fits the 400-high tester.
    boxes.resize(1 + rng() % 24);
    for (box& b : boxes) {
      // About half of the boxes keep their hook, so nodes are reused both with the same hook and
      // with a changed one.
      if (rng() % 2 == 0) b.hook = static_cast<int>(rng() % 7);
      b.shade = static_cast<uint8_t>(rng() % 250);
    }
    // The boxes changed outside the tester, so a new frame is requested explicitly.
    kept.rt().requestFrame();
    kept.Frame();
    Tester fresh(view, 60, 400);
    // Stops at the first mismatch, because the kept tester carries its state into the following
    // steps.
    ASSERT_EQ(seen(kept), seen(fresh));
    const RGBAImage a = kept.Image(), b = fresh.Image();
    ASSERT_TRUE(a.Width == b.Width && a.Height == b.Height && a.Pix == b.Pix);
  }
}

}  // namespace
}  // namespace kivo::ui
