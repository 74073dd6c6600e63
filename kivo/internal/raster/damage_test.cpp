#include "kivo/internal/raster/damage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "kivo/internal/raster/rastertest.h"
#include "kivo/internal/scene/effect.h"
#include "kivo/internal/scene/text_contrast.h"

namespace kivo::raster {
namespace {

using testing::fillOp;
using testing::sceneOf;

using testing::kBlue;
using testing::kRed;

TEST(AddRect, MergesOnlyWhereTheUnionCostsLessThanTwoRectangles) {
  struct Case {
    const char* name;
    std::vector<IRect> add;
    std::vector<IRect> want;
  };
  const Case cases[] = {
      {"overlapping merge", {IRect::Of(0, 0, 100, 100), IRect::Of(20, 20, 120, 120)}, {IRect::Of(0, 0, 120, 120)}},
      // Drawn apart, the overlap costs 2500 pixels twice; together, the corners cost 5000.
      {"overlapping corners stay apart",
       {IRect::Of(0, 0, 100, 100), IRect::Of(50, 50, 150, 150)},
       {IRect::Of(0, 0, 100, 100), IRect::Of(50, 50, 150, 150)}},
      {"inside an entry adds nothing",
       {IRect::Of(0, 0, 100, 100), IRect::Of(10, 10, 20, 20)},
       {IRect::Of(0, 0, 100, 100)}},
      {"empty ignored", {IRect::Of(0, 0, 10, 10), IRect::Of(5, 5, 5, 9)}, {IRect::Of(0, 0, 10, 10)}},
      // 2 x 100 x 10 apart; the union 100 x 54 draws 3400 pixels more, far above the cost of
      // a rectangle, and 100 x 22 only 200.
      {"two labels far apart stay apart",
       {IRect::Of(0, 0, 100, 10), IRect::Of(0, 44, 100, 54)},
       {IRect::Of(0, 0, 100, 10), IRect::Of(0, 44, 100, 54)}},
      {"two labels close by merge", {IRect::Of(0, 0, 100, 10), IRect::Of(0, 12, 100, 22)}, {IRect::Of(0, 0, 100, 22)}},
      {"a thin edge never joins a wide strip",
       {IRect::Of(0, 0, 800, 40), IRect::Of(0, 40, 4, 600)},
       {IRect::Of(0, 0, 800, 40), IRect::Of(0, 40, 4, 600)}},
      {"small neighbours merge", {IRect::Of(0, 0, 10, 10), IRect::Of(30, 0, 40, 10)}, {IRect::Of(0, 0, 40, 10)}},
      // The third joins the first; the grown first then pays to take in the second.
      {"a grown entry takes in what now pays",
       {IRect::Of(0, 0, 100, 10), IRect::Of(0, 60, 100, 70), IRect::Of(0, 10, 100, 60)},
       {IRect::Of(0, 0, 100, 70)}},
  };
  for (const Case& c : cases) {
    std::vector<IRect> list;
    for (const IRect& r : c.add) addRect(list, r);
    EXPECT_EQ(list, c.want) << c.name;
  }
}

// Random damage on a large frame: whatever is merged, every rectangle added lies whole in one
// entry, the list stays within its bound, and apart from merges the bound forced no two
// entries would pay to merge.
TEST(AddRect, NeverLosesAnAreaAndStaysBounded) {
  std::mt19937 rng(5);
  auto pick = [&](int n) { return static_cast<int64_t>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
  for (int round = 0; round < 40; round++) {
    std::vector<IRect> list, added;
    const int n = 1 + static_cast<int>(pick(round < 20 ? 30 : 200));
    for (int k = 0; k < n; k++) {
      const int64_t x = pick(2000), y = pick(1500);
      const IRect r = IRect::Of(x, y, x + 1 + pick(pick(2) ? 20 : 400), y + 1 + pick(pick(2) ? 12 : 300));
      added.push_back(r);
      addRect(list, r);
      ASSERT_LE(list.size(), kDamageRects);
    }
    for (const IRect& r : added) {
      bool held = false;
      for (const IRect& e : list) held = held || r.In(e);
      EXPECT_TRUE(held) << "round " << round;
    }
    if (list.size() < kDamageRects) {
      for (size_t i = 0; i < list.size(); i++)
        for (size_t j = i + 1; j < list.size(); j++) {
          const IRect u = list[i].Union(list[j]);
          EXPECT_GT(u.Dx() * u.Dy(), list[i].Dx() * list[i].Dy() + list[j].Dx() * list[j].Dy() + kRectPixels)
              << "round " << round;
        }
    }
  }
}

TEST(OpBounds, PerKindAndCutByClips) {
  Renderer r;
  scene::Scene s = sceneOf(100, 100);
  scene::Op shadow;
  shadow.Kind = scene::Kind::Shadow;
  shadow.Rect = {10, 10, 20, 20};
  shadow.Blur = 4;  // reach 4 * 1.5 + 1 = 7
  scene::Op inset = shadow;
  inset.Inset = true;
  inset.Cast = {5, 5, 30, 30};
  scene::Op glyphs;
  glyphs.Kind = scene::Kind::Glyphs;
  glyphs.Start = 0;
  glyphs.End = 2;
  s.Glyphs.resize(2);
  s.Glyphs[0].X = 50, s.Glyphs[0].Y = 50, s.Glyphs[0].W = 4, s.Glyphs[0].H = 4;
  s.Glyphs[1].X = 60, s.Glyphs[1].Y = 52, s.Glyphs[1].W = 4, s.Glyphs[1].H = 4;
  s.Ops = {fillOp({0.5f, 0.5f, 10, 10}, kRed), shadow, inset, glyphs, testing::clipOp({20, 20, 10, 10}),
           fillOp({0, 0, 100, 100}, kRed), testing::popOp(), fillOp({-50, 90, 200, 50}, kRed)};
  std::vector<IRect> out;
  r.opBounds(s, out);
  const std::vector<IRect> want = {
      IRect::Of(0, 0, 12, 12),   IRect::Of(2, 2, 38, 38),   IRect::Of(4, 4, 36, 36),
      IRect::Of(49, 49, 65, 57), IRect::Of(19, 19, 31, 31), IRect::Of(19, 19, 31, 31),
      IRect{},                   IRect::Of(0, 89, 100, 100),
  };
  EXPECT_EQ(out, want);
}

TEST(OpBounds, GlyphRunIsTheUnionOfItsGlyphsOutsets) {
  // The run's bounds must equal the union of every glyph's own outset, also where float
  // rounding, odd sizes or transforms are involved.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct G {
    float x, y, w, h;
    bool turned;
  };
  const std::vector<std::vector<G>> runs = {
      {{10.5f, 20.25f, 0.3f, 7}, {11.75f, 19.9f, 0.1f, 0.1f}, {9.999f, 30, 0, 0}},
      {{-3.5f, -7.25f, 2, 2}, {100.5f, 40, 8, 14}},
      {{5, 5, -4, 3}, {20, 20, 2, 2}},                         // a negative width
      {{4194303.5f, 10, 1, 1}, {4194304, 10, 1, 1}, {1, 1, 1, 1}},  // around 2^22
      {{1e30f, 0, 1, 1}, {2, 2, 3, 3}},
      {{nan, 3, 1, 1}, {2, 2, 3, 3}},
      {{2, 2, 3, 3}, {30, 30, 5, 5, true}},                     // one glyph turned
      {{16777216, 16777216, 1, 1}},                             // adding 1 rounds away
  };
  for (size_t k = 0; k < runs.size(); k++) {
    scene::Scene s = sceneOf(100, 100);
    IRect want;
    for (const G& g : runs[k]) {
      scene::Glyph gl;
      gl.X = g.x, gl.Y = g.y, gl.W = g.w, gl.H = g.h;
      if (g.turned) gl.Transform = scene::Translation(30, 30).Mul(scene::Rotation(30)).Mul(scene::Translation(-30, -30));
      s.Glyphs.push_back(gl);
      want = want.Union(outset(gl.Transform.Bounds(Rect{g.x, g.y, g.w, g.h})));
    }
    scene::Op run;
    run.Kind = scene::Kind::Glyphs;
    run.Start = 0;
    run.End = static_cast<int32_t>(s.Glyphs.size());
    s.Ops = {run};
    s.Width = s.Height = 1 << 30;  // no frame cut
    Renderer r;
    std::vector<IRect> out;
    r.opBounds(s, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], want.Intersect(IRect::Of(0, 0, 1 << 30, 1 << 30))) << "run " << k;
  }
}

// A scene of 100 small boxes in a 10 x 10 grid, 20 pixels apart, on a 200 x 200 frame.
scene::Scene grid() {
  scene::Scene s = sceneOf(200, 200);
  for (int i = 0; i < 100; i++)
    s.Ops.push_back(fillOp({static_cast<float>(i % 10 * 20), static_cast<float>(i / 10 * 20), 10, 10}, kRed));
  return s;
}

TEST(Renderer, DamageLists) {
  Renderer r;
  scene::Scene s = grid();
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(0, 0, 200, 200)}));
  const std::vector<uint8_t> before = r.Image.Pix;
  EXPECT_TRUE(r.Render(s).empty());  // the same scene again: nothing changes
  EXPECT_EQ(r.Image.Pix, before);

  s.Ops[55].Color = kBlue;  // one op changes colour: its old and new bounds, one rectangle
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(99, 99, 111, 111)}));

  s.Ops[55].Rect.X += 3;  // moved: old and new bounds merge
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(99, 99, 114, 111)}));

  s.Ops[0].Color = kBlue;  // two far apart: two rectangles
  s.Ops[99].Color = kBlue;
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(-1 + 1, 0, 11, 11), IRect::Of(179, 179, 191, 191)}));

  // An op inserted at index 10: the prefix is 10 and the suffix 90, so only its bounds.
  s.Ops.insert(s.Ops.begin() + 10, fillOp({150, 5, 4, 4}, kBlue));
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(149, 4, 155, 10)}));
  s.Ops.erase(s.Ops.begin() + 10);  // and removed again: its old bounds
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(149, 4, 155, 10)}));

  s.Clear = {1, 2, 3, 4};  // a new clear colour redraws the whole frame
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(0, 0, 200, 200)}));
}

// Labels changing all over a large frame (the numbers of a chart as a slider moves) keep a
// rectangle each instead of one union over most of the frame, and the frame drawn through
// them is the one a full redraw draws: rounded boxes on a gradient, a translucent pane over
// some of them.
TEST(Renderer, ScatteredChangesKeepTheirOwnRectanglesAndPixels) {
  scene::Scene s = sceneOf(1000, 1000);
  scene::Op back = fillOp({0, 0, 1000, 1000}, kRed);
  back.Paint = scene::Paint::Linear;
  back.Color2 = kBlue;
  back.Gradient = {0, 0, 1000, 1000};
  s.Ops.push_back(back);
  for (int i = 0; i < 25; i++)
    s.Ops.push_back(fillOp({static_cast<float>(i % 5 * 200) + 20.5f, static_cast<float>(i / 5 * 200) + 30, 40, 12},
                           {10, 200, 30, 255}, {3, 3, 3, 3}));
  s.Ops.push_back(fillOp({0, 0, 500, 1000}, {255, 255, 255, 100}));
  Renderer r;
  r.Render(s);
  for (int k = 1; k <= 3; k++) {
    for (int i = 0; i < 25; i += 2) {
      s.Ops[static_cast<size_t>(1 + i)].Color = {static_cast<uint8_t>(60 * k), 100, 200, 255};
      s.Ops[static_cast<size_t>(1 + i)].Rect.W = 40.0f + static_cast<float>(k);
    }
    EXPECT_EQ(r.Render(s).size(), 13u) << "step " << k;
    EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix) << "step " << k;
  }
}

// A panel that changes only its rectangle (it grows as a row is added, or moves) is drawn
// again along its edges and corners, not inside; whatever its borders and corners, the frame
// is the one a full redraw draws, over a gradient and under boxes that cross its edges.
TEST(Renderer, ResizedBoxRedrawsItsEdgesOnly) {
  struct Case {
    const char* name;
    scene::Radii radii;
    bool continuous;
    float border;
    scene::Rect to;
    bool keepsInside;  // the middle of the panel is left out of the damage
  };
  const scene::Rect from{20.5f, 30, 150, 90};
  const Case cases[] = {
      {"grows down", {}, false, 0, {20.5f, 30, 150, 120}, true},
      {"rounded and bordered grows down", {10, 10, 10, 10}, false, 2, {20.5f, 30, 150, 121.5f}, true},
      {"continuous corners shrink right", {8, 8, 8, 8}, true, 1, {20.5f, 30, 120.25f, 90}, true},
      {"moves by a fraction", {6, 0, 6, 0}, false, 1.5f, {23.25f, 32.5f, 150, 90}, true},
      {"shrinks until nothing is left inside", {10, 10, 10, 10}, false, 0, {20.5f, 30, 150, 22}, false},
  };
  for (const Case& c : cases) {
    auto at = [&](scene::Rect r, bool row) {
      scene::Scene s = sceneOf(200, 200);
      scene::Op back = fillOp({0, 0, 200, 200}, kRed);
      back.Paint = scene::Paint::Linear;
      back.Color2 = kBlue;
      back.Gradient = {0, 0, 200, 200};
      s.Ops.push_back(back);
      scene::Op panel = fillOp(r, {32, 32, 32, 230}, c.radii);
      panel.Continuous = c.continuous;
      panel.Border = {c.border, c.border, c.border, c.border};
      panel.BorderColor = {200, 200, 200, 255};
      s.Ops.push_back(panel);
      s.Ops.push_back(fillOp({60, 50, 40, 12}, {250, 250, 250, 255}, {3, 3, 3, 3}));  // a label
      if (row) s.Ops.push_back(fillOp({40, 100, 100, 12}, {0, 200, 0, 255}));          // a row added
      s.Ops.push_back(fillOp({150.5f, 40, 40, 100}, {255, 255, 255, 90}));            // across an edge
      return s;
    };
    for (bool row : {false, true}) {
      Renderer r;
      scene::Scene s = at(from, false);
      r.Render(s);
      s = at(c.to, row);
      const std::vector<IRect> d = r.Render(s);
      EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix) << c.name << (row ? ", a row added" : "");
      bool inside = false;
      for (const IRect& e : d) inside = inside || IRect::Of(70, 70, 71, 71).In(e);
      EXPECT_EQ(inside, !c.keepsInside) << c.name << (row ? ", a row added" : "");
    }
  }
}

// A small change draws past clips that miss it, nested inside the clip that holds it or left
// open at the end of the list, and still draws what that clip holds, cut by it, and after it.
TEST(Renderer, ClipsAwayFromTheChangeAreSkippedWhole) {
  auto far = [](std::vector<scene::Op>& ops, bool close) {
    ops.push_back(testing::clipOp({10, 10, 60, 60}, {8, 8, 8, 8}));
    ops.push_back(fillOp({0, 0, 100, 100}, kRed));
    ops.push_back(testing::clipOp({20, 20, 20, 20}));
    ops.push_back(fillOp({0, 0, 200, 200}, kBlue));
    ops.push_back(testing::popOp());
    if (close) ops.push_back(testing::popOp());
  };
  for (bool first : {true, false}) {
    const char* name = first ? "closed, inside the clip that holds it" : "left open after it";
    scene::Scene s = sceneOf(200, 200, {fillOp({0, 0, 200, 200}, {30, 30, 30, 255})});
    s.Ops.push_back(testing::clipOp({100, 100, 90, 90}, {6, 6, 6, 6}));  // holds the change
    if (first) far(s.Ops, true);
    const size_t held = s.Ops.size();
    s.Ops.push_back(fillOp({90, 120, 120, 20}, {0, 160, 80, 255}));
    s.Ops.push_back(testing::popOp());
    const size_t after = s.Ops.size();
    s.Ops.push_back(fillOp({150.5f, 150, 30, 30}, {200, 200, 0, 200}));
    if (!first) far(s.Ops, false);
    Renderer r;
    r.Render(s);
    s.Ops[held].Color = {0, 80, 200, 255};
    s.Ops[after].Rect.X -= 3;
    const std::vector<IRect> d = r.Render(s);
    ASSERT_FALSE(d.empty()) << name;
    for (const IRect& e : d) EXPECT_FALSE(e.Overlaps(IRect::Of(10, 10, 70, 70))) << name;
    EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix) << name;
  }
}

// Ops added to or taken out of the middle of the list: what stayed between keeps its pixels,
// unless it now lies under another clip (a box moved into a rounded clip whose bounds hold
// it already is drawn again). The frame always equals a full redraw.
TEST(Renderer, AddedAndRemovedOpsKeepWhatStayedBetween) {
  const scene::Color kGrey{90, 90, 90, 255};
  auto list = [&](bool added, bool inside) {
    scene::Scene s = sceneOf(200, 200, {fillOp({0, 0, 200, 200}, {30, 30, 30, 255})});
    s.Ops.push_back(fillOp({10, 10, 30, 12}, kGrey));
    if (added) s.Ops.push_back(fillOp({10, 30, 30, 12}, kRed));  // a row added
    s.Ops.push_back(fillOp({10, 50, 30, 12}, kBlue));
    s.Ops.push_back(testing::clipOp({100, 100, 60, 60}, {20, 20, 20, 20}));
    s.Ops.push_back(fillOp({110, 110, 40, 40}, kGrey));
    if (inside) s.Ops.push_back(fillOp({100, 100, 15, 15}, kRed));  // in the clip's corner
    s.Ops.push_back(testing::popOp());
    if (!inside) s.Ops.push_back(fillOp({100, 100, 15, 15}, kRed));
    s.Ops.push_back(fillOp({150, 10, 30, 12}, added ? kBlue : kGrey));  // a total that changes with them
    return s;
  };
  struct Case {
    const char* name;
    bool added, inside;
    IRect kept;  // left out of the damage
  };
  const Case cases[] = {
      {"a row added between two that stay", true, false, IRect::Of(12, 52, 38, 60)},
      {"a box moved into a clip, a row added", true, true, IRect::Of(0, 180, 10, 190)},
  };
  for (const Case& c : cases) {
    Renderer r;
    scene::Scene s = list(false, false);
    r.Render(s);
    s = list(c.added, c.inside);
    const std::vector<IRect> d = r.Render(s);
    EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix) << c.name;
    for (const IRect& e : d) EXPECT_FALSE(e.Overlaps(c.kept)) << c.name;
  }
}

TEST(Renderer, HalfTheFrameRedrawsEverything) {
  // A box whose bounds (outset by one) are 100 x 50: exactly half the frame.
  scene::Scene t = sceneOf(100, 100, {fillOp({1, 1, 98, 48}, kBlue)});
  Renderer q;
  q.Render(t);
  t.Ops[0].Color = kRed;
  EXPECT_EQ(q.Render(t), (std::vector<IRect>{IRect::Of(0, 0, 100, 100)}));
  // One row less stays a partial redraw.
  scene::Scene u = sceneOf(100, 100, {fillOp({1, 1, 98, 47}, kBlue)});
  Renderer p;
  p.Render(u);
  u.Ops[0].Color = kRed;
  EXPECT_EQ(p.Render(u), (std::vector<IRect>{IRect::Of(0, 0, 100, 49)}));
}

TEST(Renderer, ImageVersionsAndAtlasChangesRedraw) {
  auto pic = scene::NewImageRGBA(2, 2, std::vector<uint8_t>(16, 255));
  auto mask = std::make_shared<scene::Atlas>(32, 1);
  auto color = std::make_shared<scene::Atlas>(32, 4);
  scene::Scene s = sceneOf(100, 100);
  s.MaskAtlas = mask;
  s.ColorAtlas = color;
  scene::Op img;
  img.Kind = scene::Kind::Image;
  img.Image = pic;
  img.Rect = {10, 10, 20, 20};
  img.Src = {0, 0, 2, 2};
  scene::Glyph g;
  g.X = 60, g.Y = 60, g.W = g.UW = 4, g.H = g.VH = 4, g.U = 8, g.V = 8;
  g.Color = kRed;
  scene::Glyph sub = g;
  sub.X = 80;
  sub.Subpixel = true;
  s.Glyphs = {g, sub};
  scene::Op run;
  run.Kind = scene::Kind::Glyphs;
  run.Start = 0;
  run.End = 1;
  scene::Op subRun = run;
  subRun.Start = 1;
  subRun.End = 2;
  s.Ops = {img, run, subRun};
  Renderer r;
  r.Render(s);
  EXPECT_TRUE(r.Render(s).empty());
  pic->Changed();  // same op record, new pixels
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(9, 9, 31, 31)}));
  const std::vector<uint8_t> cell(16, 200);
  mask->Put(20, 20, 4, 4, cell.data(), 4);  // another cell: nothing to redraw
  EXPECT_TRUE(r.Render(s).empty());
  mask->Put(8, 8, 4, 4, cell.data(), 4);  // the glyph's own cell was rewritten
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(59, 59, 65, 65)}));
  const std::vector<uint8_t> cell4(64, 200);
  color->Put(8, 8, 4, 4, cell4.data(), 16);  // the subpixel glyph's cell in the colour atlas
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(79, 59, 85, 65)}));
  mask->Reset();  // a new generation: everything
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(0, 0, 100, 100)}));
  s.MaskAtlas = std::make_shared<scene::Atlas>(32, 1);  // another atlas: everything
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(0, 0, 100, 100)}));
  r.Release();
  EXPECT_TRUE(r.Image.Pix.empty());
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(0, 0, 100, 100)}));
  EXPECT_EQ(r.Image.Pix.size(), 100u * 100 * 4);
}

// A line of text whose newest words fade in changes only some glyphs' colours: only those are
// drawn again, whether the line stays or moves with its list (a mark on a glyph that did not
// change stays, moved with it), and every frame is the picture a fresh render draws. A glyph
// that also moved within its run redraws the run.
TEST(Renderer, ARunWhoseGlyphsChangeColourDrawsOnlyThoseGlyphs) {
  auto mask = std::make_shared<scene::Atlas>(32, 1);
  const std::vector<uint8_t> cell{0, 90, 200, 255, 40, 255, 255, 120, 255, 30, 160, 0, 255, 255, 255, 70};
  mask->Put(8, 8, 4, 4, cell.data(), 4);
  struct frame {
    float offset;
    int faded;           // the glyph drawn fainter in this frame, or -1
    bool shifted = false;  // the last glyph moved a pixel within the run
  };
  auto at = [&](const frame& f) {
    scene::Scene s = sceneOf(120, 80, {fillOp({0, 0, 120, 80}, kBlue)});
    s.MaskAtlas = mask;
    s.Ops.push_back(testing::clipOp({4, 4, 112, 72}));
    const int32_t start = static_cast<int32_t>(s.Ops.size());
    for (int k = 0; k < 6; k++) s.Ops.push_back(fillOp({6, 6 + 14.0f * static_cast<float>(k) + f.offset, 108, 10}, {90, 90, 90, 255}));
    for (int k = 0; k < 8; k++) {
      scene::Glyph g;
      g.X = 10 + 12.0f * static_cast<float>(k) + (f.shifted && k == 7 ? 1 : 0);
      g.Y = 30 + f.offset;
      g.W = g.UW = 4, g.H = g.VH = 4, g.U = 8, g.V = 8;
      g.Color = {250, 250, 250, static_cast<uint8_t>(k == f.faded ? 90 : 255)};
      s.Glyphs.push_back(g);
    }
    scene::Op run;
    run.Kind = scene::Kind::Glyphs;
    run.Start = 0;
    run.End = 8;
    s.Ops.push_back(run);
    const int32_t end = static_cast<int32_t>(s.Ops.size());
    s.Ops.push_back(testing::popOp());
    s.Scrolls.push_back(scene::ScrollArea{3, 0, f.offset, start, end});
    return s;
  };
  Renderer r;
  scene::Scene s = at({0, -1});
  r.Render(s);
  // In place: the fifth glyph alone.
  s = at({0, 4});
  EXPECT_EQ(r.Render(s), (std::vector<IRect>{IRect::Of(57, 29, 63, 35)}));
  EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix);
  // Moving up three pixels while the fifth glyph comes back and the sixth fades: a mark on the
  // first glyph moves with it.
  const testing::Px mark{1, 2, 3, 4};
  std::memcpy(r.Image.Row(31) + 4 * 11, mark.data(), 4);
  s = at({-3, 5});
  r.Render(s);
  ASSERT_EQ(r.Moves, 1u);
  EXPECT_EQ(testing::pixel(r.Image, 11, 28), mark);
  std::memcpy(r.Image.Row(28) + 4 * 11, testing::pixel(testing::draw(s), 11, 28).data(), 4);
  EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix);
  // A glyph that moved within the run as well: the run is drawn again, mark and all.
  std::memcpy(r.Image.Row(28) + 4 * 11, mark.data(), 4);
  s = at({-6, 4, true});
  r.Render(s);
  EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix);
}

// A run that gains or loses glyphs at its end (a letter typed into a field) draws only those
// glyphs, leaving a mark on its first glyph; a run whose kept glyphs changed besides (their
// texels rewritten, a glyph turned) is drawn again. Every frame is the fresh one.
TEST(Renderer, ARunThatGainsOrLosesGlyphsAtItsEndDrawsOnlyThose) {
  struct Case {
    const char* name;
    int32_t from, to;  // glyphs in the run before and after
    bool rewrite;      // the texels of the kept glyphs are rewritten meanwhile
    bool turned;       // the added glyph is transformed
    bool keepsMark;
  };
  const Case cases[] = {{"a letter typed", 4, 5, false, false, true},
                        {"a letter deleted", 5, 4, false, false, true},
                        {"a word streamed", 3, 8, false, false, true},
                        {"texels rewritten", 4, 5, true, false, false},
                        {"a turned glyph added", 4, 5, false, true, false}};
  for (const Case& c : cases) {
    auto mask = std::make_shared<scene::Atlas>(32, 1);
    std::vector<uint8_t> cell(16, 255);
    mask->Put(8, 8, 4, 4, cell.data(), 4);
    auto at = [&](int32_t n) {
      scene::Scene s = sceneOf(120, 40, {fillOp({0, 0, 120, 40}, kBlue)});
      s.MaskAtlas = mask;
      for (int32_t k = 0; k < 8; k++) {
        scene::Glyph g;
        g.X = 10 + 12.0f * static_cast<float>(k);
        g.Y = 15;
        g.W = g.UW = 4, g.H = g.VH = 4, g.U = 8, g.V = 8;
        g.Color = {250, 250, 250, 200};
        if (c.turned && k == 4) g.Transform = scene::Rotation(20);
        s.Glyphs.push_back(g);
      }
      scene::Op run;
      run.Kind = scene::Kind::Glyphs;
      run.End = n;
      s.Ops.push_back(run);
      return s;
    };
    Renderer r;
    scene::Scene s = at(c.from);
    r.Render(s);
    const testing::Px mark{1, 2, 3, 4};
    std::memcpy(r.Image.Row(16) + 4 * 11, mark.data(), 4);
    if (c.rewrite) {
      cell.assign(16, 90);
      mask->Put(8, 8, 4, 4, cell.data(), 4);
    }
    s = at(c.to);
    r.Render(s);
    EXPECT_EQ(testing::pixel(r.Image, 11, 16) == mark, c.keepsMark) << c.name;
    if (c.keepsMark) std::memcpy(r.Image.Row(16) + 4 * 11, testing::pixel(testing::draw(s), 11, 16).data(), 4);
    EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix) << c.name;
  }
}

// Contrast and gamma change how every glyph's coverage becomes pixels, with no op changed.
TEST(Renderer, TextContrastAndGammaRedrawTheText) {
  auto mask = std::make_shared<scene::Atlas>(32, 1);
  auto color = std::make_shared<scene::Atlas>(32, 4);
  const std::vector<uint8_t> cell(16, 120), cell4(64, 120);
  mask->Put(8, 8, 4, 4, cell.data(), 4);
  color->Put(8, 8, 4, 4, cell4.data(), 16);
  scene::Scene s = sceneOf(40, 40);
  s.MaskAtlas = mask;
  s.ColorAtlas = color;
  scene::Glyph g;
  g.X = 10, g.Y = 10, g.W = g.UW = 4, g.H = g.VH = 4, g.U = 8, g.V = 8;
  g.Color = {0, 0, 0, 255};
  scene::Glyph sub = g;
  sub.X = 20;
  sub.Subpixel = true;
  s.Glyphs = {g, sub};
  scene::Op run;
  run.Kind = scene::Kind::Glyphs;
  run.Start = 0;
  run.End = 2;
  s.Ops = {run};
  Renderer r;
  r.Render(s);
  struct {
    const char* name;
    void (*change)(scene::TextParams&);
  } cases[] = {
      {"contrast", [](scene::TextParams& t) { t.Contrast = 1; }},
      {"subpixel contrast", [](scene::TextParams& t) { t.SubpixelContrast = 1; }},
      {"gamma", [](scene::TextParams& t) { t.GammaRatios = scene::GammaRatios(2.2f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = r.Image.Pix;
    c.change(s.Text);
    EXPECT_FALSE(r.Render(s).empty());
    Renderer fresh;
    fresh.Render(s);
    EXPECT_NE(fresh.Image.Pix, before);  // the change shows
    EXPECT_EQ(r.Image.Pix, fresh.Image.Pix);
  }
}

// A change beneath a box redraws only its small area, which the box may cover whole: then
// what lies beneath is not drawn. Boxes that let any of it show (round corners, translucency,
// fading, a border, a clip, a transform, an edge between pixels) draw over it as ever, and
// every frame is the picture a fresh render draws.
TEST(Renderer, WhatAnOpaqueBoxHidesIsNotDrawn) {
  struct Case {
    const char* name;
    std::function<void(scene::Op&)> box;
  } cases[] = {
      {"opaque", [](scene::Op&) {}},
      {"round corners", [](scene::Op& o) { o.Radii = {14, 14, 14, 14}; }},
      {"translucent", [](scene::Op& o) { o.Color.A = 200; }},
      {"faded", [](scene::Op& o) { o.Opacity = 0.5f; }},
      {"bordered", [](scene::Op& o) { o.Border = {3, 3, 3, 3}, o.BorderColor = {0, 0, 0, 120}; }},
      {"turned", [](scene::Op& o) { o.Transform = scene::Rotation(3); }},
      {"edge between pixels", [](scene::Op& o) { o.Rect.X += 0.5f; }},
  };
  for (const Case& c : cases)
    for (bool clipped : {false, true}) {
      scene::Op box = fillOp({20, 10, 60, 40}, {30, 140, 90, 255});
      c.box(box);
      scene::Scene s = sceneOf(100, 60, {fillOp({0, 0, 100, 60}, kBlue), fillOp({21, 11, 8, 8}, kRed)});
      // A clip whose round corner passes through the square.
      if (clipped) s.Ops.push_back(testing::clipOp({18, 8, 70, 50}, {12, 12, 12, 12}));
      s.Ops.push_back(box);
      if (clipped) s.Ops.push_back(testing::popOp());
      Renderer r;
      r.Render(s);
      s.Ops[1].Color = {250, 250, 0, 255};  // the square beneath the box's corner
      const std::vector<IRect> d = r.Render(s);
      ASSERT_EQ(d.size(), 1u) << c.name;
      ASSERT_TRUE(d[0].In(IRect::Of(19, 9, 81, 51))) << c.name;  // within the box
      EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix) << c.name << (clipped ? ", clipped" : "");
    }
}

TEST(Renderer, BackdropEffectsWidenTheDamage) {
  auto glass = std::make_shared<scene::Effect>();
  glass->Name = "glass";
  glass->Backdrop = true;
  scene::Scene s = sceneOf(400, 200);
  s.Effects.push_back(scene::EffectOp{glass, 4, {}});  // sigma 4: Down 2, Radius 6, margin 14
  scene::Op fx;
  fx.Kind = scene::Kind::Effect;
  fx.Rect = {100, 50, 60, 40};
  fx.Start = 0;
  scene::Op second = fx;  // a second effect whose area touches the first's
  second.Rect = {180, 50, 60, 40};
  s.Ops = {fillOp({90, 60, 10, 10}, kRed), fx, second, fillOp({330, 150, 5, 5}, kRed)};
  Renderer r;
  r.Render(s);
  s.Ops[0].Color = kBlue;  // a button under the first effect's sampling area
  const std::vector<IRect>& d = r.Render(s);
  // The first effect's whole sampling area joins the damage; that touches the second.
  const IRect first = scene::BackdropOf(400, 200, fx.Rect, 4).Area;
  const IRect secondArea = scene::BackdropOf(400, 200, second.Rect, 4).Area;
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(first.In(d[0]));
  EXPECT_TRUE(secondArea.In(d[0]));
  EXPECT_FALSE(IRect::Of(330, 150, 335, 155).Overlaps(d[0]));
}

// ---- Scrolled areas that move instead of being drawn again ----

// A window with a scrolled list: a background, the list's rows under its clip moved by
// `offset` (gradients and shadows among them), then what draws over the list: a translucent
// pane, a backdrop effect that shows its blurred backdrop, the scroll bar's thumb and the
// window's ring.
struct listScene {
  scene::Radii clipRadii{};
  bool sideways = false;
  int changed = -1;  // a row drawn in another colour
  int removed = -1;  // a row left out
  float hint = 0;    // added to the offset the scene reports
  bool edge = false;  // a thin translucent line down the list's right edge, over the rows
  scene::Rect pane{170, 30, 50, 24};  // where the backdrop effect reads and draws
  testing::probeEffect glass{true};
  int grows = -1;      // a row `taller` than the others, clipping what it holds, and pushing those below
  float taller = 0;
  bool cull = false;   // rows outside the list's clip are left out, as a virtualised list does
  scene::Color mark{};  // a box over the pane, drawn after it (a letter in a field on glass)
  float markAt = 0;     // how far right of the pane's left edge it lies

  scene::Scene at(float offset) const {
    scene::Scene s = sceneOf(300, 240, {fillOp({0, 0, 300, 240}, {40, 40, 48, 255})});
    s.Ops.push_back(testing::clipOp({10, 12, 260, 200}, clipRadii));
    const int32_t start = static_cast<int32_t>(s.Ops.size());
    for (int k = 0; k < 24; k++) {
      const float along = 14.0f * static_cast<float>(k) + offset + (grows >= 0 && k > grows ? taller : 0);
      if (k == removed) continue;
      // Rows reach the clip's edges, so that its rounded corners cut them.
      scene::Rect r = sideways ? scene::Rect{10 + along, 12, 12, 200} : scene::Rect{10, 12 + along, 260, 12};
      if (k == grows) (sideways ? r.W : r.H) += taller;
      if (cull && (sideways ? r.X + r.W <= 10 || r.X >= 270 : r.Y + r.H <= 12 || r.Y >= 212)) continue;
      if (k == grows) {
        s.Ops.push_back(testing::clipOp(r, {3, 3, 3, 3}));
        s.Ops.push_back(fillOp(r, {200, 120, 40, 255}, {3, 3, 3, 3}));
        s.Ops.push_back(testing::popOp());
        continue;
      }
      scene::Op row = fillOp(r, {static_cast<uint8_t>(20 * k), 120, static_cast<uint8_t>(255 - 15 * k), 255},
                             {3, 3, 3, 3});
      if (k == changed) row.Color = {250, 250, 0, 255};
      if (k == 4) {
        row.Paint = scene::Paint::Linear;
        row.Color2 = kRed;
        row.Gradient = {r.X, r.Y, r.X + r.W, r.Y + r.H};
      }
      if (k == 7) {
        scene::Op sh;
        sh.Kind = scene::Kind::Shadow;
        sh.Rect = r;
        sh.Blur = 4;
        sh.Color = {0, 0, 0, 160};
        s.Ops.push_back(sh);
      }
      s.Ops.push_back(row);
      s.Ops.push_back(fillOp({r.X + 2.5f, r.Y + 2.25f, 5, 5}, kBlue));  // off the pixel grid
    }
    const int32_t end = static_cast<int32_t>(s.Ops.size());
    s.Ops.push_back(testing::popOp());
    if (edge) s.Ops.push_back(fillOp({268, 12, 1, 200}, {255, 255, 255, 60}));
    s.Ops.push_back(fillOp({30, 170, 160, 26}, {255, 255, 255, 90}, {6, 6, 6, 6}));
    s.Ops.push_back(testing::effectOp(pane, static_cast<int32_t>(s.Effects.size())));
    s.Effects.push_back(scene::EffectOp{glass.effect, 2, {}});
    if (mark.A > 0) s.Ops.push_back(fillOp({pane.X + markAt, pane.Y + 3.5f, 7, 9}, mark, {2, 2, 2, 2}));
    s.Ops.push_back(fillOp({264, 14 - offset / 4, 4, 12}, {200, 200, 200, 255}));
    scene::Op ring = fillOp({0, 0, 300, 240}, {}, {8, 8, 8, 8});
    ring.Border = {1, 1, 1, 1};
    ring.BorderColor = {90, 90, 90, 255};
    s.Ops.push_back(ring);
    s.Scrolls.push_back(scene::ScrollArea{7, sideways ? offset + hint : 0, sideways ? 0 : offset + hint, start, end});
    return s;
  }
};

// A list whose last row, taller than the view, fills it.
listScene growing() {
  listScene list;
  list.grows = 23;
  list.taller = 300;
  list.cull = true;
  return list;
}

// A backdrop effect over the list's last rows: the strip a move uncovers lies beneath it, and
// the line down the list's edge runs through it.
const scene::Rect kEndPane{40, 180, 240, 40};

// Every frame of a scroll, whether its pixels moved or were drawn, is the picture a fresh
// render draws; whole-pixel steps inside the area move, others draw.
TEST(MovedArea, EveryFrameMatchesAFreshRender) {
  struct step {
    float offset;
    bool moves;
    float hint = 0;  // how far off the offset the scene reports is in this frame
    float grow = 0;  // how much taller the growing row is in this frame
  };
  // Fractional offsets move too when the step between them is whole; a step as long as the
  // area, none at all, or a fractional one draw.
  const std::vector<step> updown = {{0, false},      {-7, true},   {-30, true},  {-30.5f, false}, {-29.5f, true},
                                    {-40, false},    {-12, true},  {-12, false}, {-240, false},   {-200, true},
                                    {-160.75f, false}};
  struct Case {
    const char* name;
    listScene list;
    std::vector<step> steps;
  } cases[] = {
      {"down and up", {}, updown},
      {"rounded clip", {{10, 10, 10, 10}}, updown},
      {"sideways", {{}, true}, {{0, false}, {-7, true}, {-30, true}, {-30.5f, false}, {-29.5f, true}, {-40, false}}},
      {"a row changes while the list moves", {{}, false, 5}, updown},
      {"a row goes while the list moves", {{}, false, -1, 6}, updown},
      {"the reported offset is off", {{}, false, -1, -1, 3}, {{0, false}, {-7, true}, {-30, true}, {-14, true}}},
      // A list whose rows above change their estimated heights reports an offset that jumps
      // by a fraction, or stays, while its rows move by whole pixels: the rows' move wins.
      {"the reported offset jumps by a fraction",
       {},
       {{0, false}, {-7, true, 131.37f}, {-10, true, 0.5f}, {-12, true}, {-12.5f, false, 0.25f}}},
      {"the reported offset stays while the rows move", {}, {{0, false}, {-7, true, 7}, {-9, true, 2}, {-9, false}}},
      // The reply that grows at the end of a chat, taller than the view, is all that shows: its
      // box and clip change size as it moves, while the offset jumps with the estimates above.
      {"the last row fills the view and grows as it moves",
       growing(),
       {{-330, false}, {-333, true, 131.37f, 3}, {-335, true, 0.5f, 2}, {-335, false}, {-335, false, 0, 1}}},
      // The uncovered strip and the line down the edge both touch the pane's backdrop, but
      // they meet away from it: the frame still moves rather than drawing the whole list.
      {"a pane over the bottom and a line down the edge",
       {{}, false, -1, -1, 0, true, {30, 190, 60, 22}},
       {{0, false}, {-1, true}, {-3, true}, {-2, true}, {-2.5f, false}}},
      {"a backdrop effect over the list's end", {{}, false, -1, -1, 0, false, kEndPane}, updown},
      {"and the line down the edge through it", {{}, false, -1, -1, 0, true, kEndPane}, updown},
      {"a row changes beneath it", {{}, false, 13, -1, 0, true, kEndPane}, updown},
  };
  for (const Case& c : cases) {
    Renderer r;
    for (size_t i = 0; i < c.steps.size(); i++) {
      listScene list = c.list;
      // The changed or removed row shows only from the third frame on, so that it changes
      // mid-scroll.
      if (i < 2) list.changed = list.removed = -1;
      list.hint += c.steps[i].hint;
      list.taller += c.steps[i].grow;
      scene::Scene s = list.at(c.steps[i].offset);
      const uint64_t before = r.Moves;
      r.Render(s);
      scene::Scene fresh = list.at(c.steps[i].offset);
      EXPECT_EQ(r.Image.Pix, testing::draw(fresh).Pix) << c.name << ", step " << i;
      EXPECT_EQ(r.Moves > before, c.steps[i].moves) << c.name << ", step " << i;
    }
  }
}

// Lines 24.5 pixels apart whose boxes snap to whole pixels, as a reply's lines do, scrolled by
// whole lines: by an even number the boxes move alike and their pixels move; by an odd one half
// of them move by a pixel more than the rest, no move carries most of the content and the area
// is drawn in place. Either way the frame is a fresh render's.
TEST(MovedArea, ContentSplitBetweenTwoWholeMovesIsDrawnInPlace) {
  auto at = [](int lines) {
    scene::Scene s;
    s.Width = 240;
    s.Height = 200;
    s.Ops.push_back(testing::clipOp({10, 10, 220, 180}));
    const int32_t start = static_cast<int32_t>(s.Ops.size());
    for (int k = 0; k < 30; k++) {
      const float y = std::round(10 + 24.5f * static_cast<float>(k - lines));
      if (y + 14 <= 10 || y >= 190) continue;
      const uint8_t c = static_cast<uint8_t>(8 * k);
      s.Ops.push_back(fillOp({10, y, 200, 14}, {c, 90, static_cast<uint8_t>(255 - c), 255}));
    }
    const int32_t end = static_cast<int32_t>(s.Ops.size());
    s.Ops.push_back(testing::popOp());
    s.Scrolls.push_back(scene::ScrollArea{7, 0, -24.5f * static_cast<float>(lines), start, end});
    return s;
  };
  struct step {
    int lines;
    bool moves;
  } steps[] = {{0, false}, {2, true}, {3, false}, {5, true}, {6, false}, {6, false}, {4, true}};
  Renderer r;
  for (const step& st : steps) {
    scene::Scene s = at(st.lines);
    const uint64_t before = r.Moves;
    r.Render(s);
    scene::Scene fresh = at(st.lines);
    EXPECT_EQ(r.Image.Pix, testing::draw(fresh).Pix) << st.lines;
    EXPECT_EQ(r.Moves > before, st.moves) << st.lines;
  }
}

// A picture or a glyph off the pixel grid low in a tall window, scrolled by whole pixels: above 1024 a
// float holds one bit of fraction less, so its place and its edges round differently where it
// moved to, and its moved pixels would be one level off what a fresh render draws there.
TEST(MovedArea, OpsOffThePixelGridShowFreshPixelsWhereTheyMoved) {
  std::vector<uint8_t> pix(16 * 16 * 4);
  std::mt19937 rng(26);
  for (size_t i = 0; i < pix.size(); i += 4) {
    pix[i + 3] = static_cast<uint8_t>(128 + rng() % 128);
    for (size_t k = 0; k < 3; k++) pix[i + k] = static_cast<uint8_t>(rng() % (pix[i + 3] + 1u));
  }
  const std::shared_ptr<scene::Image> picture = scene::NewImageRGBA(16, 16, std::move(pix));
  // A glyph is drawn at its rounded position; 1023.49994 (8191/16384 past 1023) plus 13 is a
  // tie between two floats above 1024, which rounds to 1036.5 and so to another row.
  auto atlas = std::make_shared<scene::Atlas>(64, 1);
  const std::vector<uint8_t> opaque(64, 255);
  atlas->Put(0, 0, 8, 8, opaque.data(), 8);
  struct Case {
    const char* name;
    bool pixelated;
    scene::Radii radii;
    bool glyph = false;
    bool onGrid = false;  // the picture's rectangle is on the pixel grid, its radii are not
  };
  const Case cases[] = {{"image", false, {}},
                        {"pixelated image", true, {}},
                        {"rounded image", false, {4, 4, 4, 4}},
                        {"glyph on a half", false, {}, true},
                        {"rounded image on the grid", false, {4.3f, 5.1f, 3.7f, 6.9f}, false, true},
                        {"continuous corners on the grid", false, {4.3f, 5.1f, 3.7f, 6.9f}, false, true}};
  for (const Case& c : cases) {
    auto at = [&](float offset) {
      scene::Scene s = sceneOf(320, 1100, {fillOp({0, 0, 320, 1100}, {40, 40, 48, 255})});
      s.Ops.push_back(testing::clipOp({200, 950, 110, 140}));
      const int32_t start = static_cast<int32_t>(s.Ops.size());
      s.Ops.push_back(fillOp({205, 960 + offset, 100, 12}, kBlue));  // a row on the grid, so that the area moves
      scene::Op img;
      img.Kind = scene::Kind::Image;
      img.Image = picture;
      img.Rect = c.onGrid ? scene::Rect{266, 1001 + offset, 16, 16} : scene::Rect{266.3f, 1000.793f + offset, 16, 16};
      img.Continuous = std::string_view(c.name).starts_with("continuous");
      img.Src = {0, 0, 16, 16};
      img.Pixelated = c.pixelated;
      img.Radii = c.radii;
      if (c.glyph) {
        s.MaskAtlas = atlas;
        scene::Glyph g;
        g.X = 230.25f;
        g.Y = 1023.49994f + offset;
        g.W = g.H = g.UW = g.VH = 8;
        g.Color = kRed;
        s.Glyphs.push_back(g);
        img = scene::Op{};
        img.Kind = scene::Kind::Glyphs;
        img.Start = 0;
        img.End = 1;
      }
      s.Ops.push_back(img);
      s.Ops.push_back(testing::popOp());
      s.Scrolls.push_back(scene::ScrollArea{5, 0, offset, start, start + 2});
      return s;
    };
    Renderer r;
    for (float offset : {-13.0f, 0.0f, 13.0f, 26.0f, 13.0f, -13.0f}) {
      scene::Scene s = at(offset);
      const uint64_t before = r.Moves;
      r.Render(s);
      scene::Scene fresh = at(offset);
      EXPECT_EQ(r.Image.Pix, testing::draw(fresh).Pix) << c.name << ", offset " << offset;
      if (offset != -13 || before > 0) {
        EXPECT_GT(r.Moves, before) << c.name << ", offset " << offset;
      }
    }
  }
}

// The damage of a moved frame lists the whole area (its pixels changed) and what was drawn;
// a frame that only moved draws the strip it uncovered and what lies over the area.
TEST(MovedArea, DamageListsTheMovedArea) {
  listScene list;
  Renderer r;
  scene::Scene s = list.at(-20);
  r.Render(s);
  s = list.at(-27);
  const std::vector<IRect> d = r.Render(s);
  ASSERT_EQ(r.Moves, 1u);
  bool area = false;
  for (const IRect& e : d) area = area || IRect::Of(10, 12, 270, 212).In(e);
  EXPECT_TRUE(area);
}

// A moved frame draws all that a backdrop effect over the list's end reads, but not the rows
// far from it, though damage above the list (the line down its edge) runs from them through
// the effect: a mark left on such a row moves with it instead of being drawn over.
TEST(MovedArea, ABackdropEffectDrawsWhatItReadsAndNoMore) {
  listScene list;
  list.pane = kEndPane;
  list.edge = true;
  Renderer r;
  scene::Scene s = list.at(-20);
  r.Render(s);
  const testing::Px mark{1, 2, 3, 4};
  std::memcpy(r.Image.Row(60) + 4 * 50, mark.data(), 4);
  s = list.at(-27);
  r.Render(s);
  ASSERT_EQ(r.Moves, 1u);
  EXPECT_EQ(testing::pixel(r.Image, 50, 53), mark);
  // Drawn from the start, all but the mark is the same picture.
  std::memcpy(r.Image.Row(53) + 4 * 50, testing::pixel(testing::draw(s), 50, 53).data(), 4);
  EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix);
}

// Changes over a glass pane (a letter typed into its field) draw only their own rectangle
// with the pane's backdrop kept from last frame, as long as nothing beneath changed where the
// backdrop reads; random changes over it, beneath it and scrolls of the list under it, every
// frame compared with a fresh render. One pane lies just below the list, as a message field
// below a chat does: the list's moves reach only what its blur reads.
TEST(MovedArea, ChangesOverAPaneKeepItsBackdropAndMatchAFreshRender) {
  for (uint32_t seed = 1; seed <= 9; seed++) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    listScene list;
    list.pane = seed % 3 == 0 ? scene::Rect{30, 214, 220, 20} : seed % 2 == 0 ? kEndPane : scene::Rect{150, 60, 100, 40};
    list.edge = seed % 3 == 0;
    float offset = -20;
    Renderer r;
    int small = 0;
    for (int frame = 0; frame < 50; frame++) {
      scene::Scene s = list.at(offset);
      const std::vector<IRect>& d = r.Render(s);
      int64_t sum = 0;
      for (const IRect& e : d) sum += e.Dx() * e.Dy();
      if (frame > 0 && sum < 200) small++;
      scene::Scene fresh = list.at(offset);
      ASSERT_EQ(r.Image.Pix, testing::draw(fresh).Pix) << "seed " << seed << ", frame " << frame;
      switch (pick(6)) {
        case 0:  // mostly on through the list, now and then back
          offset += (pick(3) == 0 ? 1.0f : -1.0f) * (static_cast<float>(pick(5)) + (pick(3) == 0 ? 0.5f : 0));
          break;
        case 1:
          list.changed = pick(3) == 0 ? -1 : pick(24);
          break;
        case 2:
          list.mark = {};
          break;
        default:
          list.mark = {static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), 40,
                       static_cast<uint8_t>(pick(2) == 0 ? 255 : 30 + pick(200))};
          list.markAt = static_cast<float>(pick(static_cast<int>(list.pane.W) - 4)) + (pick(2) == 0 ? 0.25f : 0);
          break;
      }
    }
    EXPECT_GT(small, 5) << "seed " << seed;  // changes over the pane drew little
  }
}

// The row that grows at the end of a chat as it moves up (while the offset the list reports
// jumps by a fraction) draws only what its growth changed: a mark inside it moves with it
// instead of being drawn over.
TEST(MovedArea, ARowThatGrowsAsItMovesDrawsOnlyWhatItsGrowthChanged) {
  listScene list = growing();
  Renderer r;
  scene::Scene s = list.at(-330);
  r.Render(s);
  const testing::Px mark{1, 2, 3, 4};
  std::memcpy(r.Image.Row(100) + 4 * 100, mark.data(), 4);
  list.taller += 3;
  list.hint = 131.37f;
  s = list.at(-333);
  r.Render(s);
  ASSERT_EQ(r.Moves, 1u);
  EXPECT_EQ(testing::pixel(r.Image, 100, 97), mark);
  std::memcpy(r.Image.Row(97) + 4 * 100, testing::pixel(testing::draw(s), 100, 97).data(), 4);
  EXPECT_EQ(r.Image.Pix, testing::draw(s).Pix);
}

}  // namespace
}  // namespace kivo::raster
