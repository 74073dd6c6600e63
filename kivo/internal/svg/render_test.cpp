#include "kivo/internal/svg/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kivo/internal/svg/svgtest.h"

namespace kivo::svg {
namespace {

using testing::canvas;
using testing::compileDoc;
using testing::drawDoc;
using testing::pixel;

std::string doc(const std::string& body, int w = 20, int h = 20) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(w) + "' height='" + std::to_string(h) +
         "'>" + body + "</svg>";
}

TEST(Pixels, Arithmetic) {
  for (uint32_t x = 0; x <= 255 * 255; x++) ASSERT_EQ(div255(x), (x * 2 + 255) / 510) << x;
  EXPECT_EQ(premul(1, 0.5, 0, 0.5, 1), (px{128, 64, 0, 128}));
  EXPECT_EQ(premul(2, -1, 0, 1, 2), (px{255, 0, 0, 255}));
  uint8_t p[4] = {0, 0, 255, 255};
  over(p, 128, 0, 0, 128);
  EXPECT_EQ(p[0], 128);
  EXPECT_EQ(p[2], 127);
  EXPECT_EQ(p[3], 255);
}

TEST(Render, GroupOpacityUsesOneLayer) {
  canvas c = drawDoc(doc("<g opacity='0.5'><rect width='10' height='10' fill='red'/>"
                         "<rect x='5' width='10' height='10' fill='red'/></g>"));
  EXPECT_EQ(c.at(2, 2), (pixel{128, 0, 0, 128}));
  EXPECT_EQ(c.at(7, 2), (pixel{128, 0, 0, 128}));
  EXPECT_EQ(c.at(12, 2), (pixel{128, 0, 0, 128}));
  EXPECT_EQ(c.at(17, 2), (pixel{0, 0, 0, 0}));
}

TEST(Render, OpacityOfFilledAndStrokedShapes) {
  // Fill and stroke through one layer: the fill does not show through the stroke.
  canvas both = drawDoc(doc("<rect x='4' y='4' width='10' height='10' fill='blue' stroke='red' stroke-width='4' opacity='0.5'/>"));
  EXPECT_EQ(both.at(4, 9), (pixel{128, 0, 0, 128}));
  EXPECT_EQ(both.at(9, 9), (pixel{0, 0, 128, 128}));
  // A fill alone is painted straight with alpha 128.
  canvas fill = drawDoc(doc("<rect width='10' height='10' fill='blue' opacity='0.5'/>"));
  EXPECT_EQ(fill.at(5, 5), (pixel{0, 0, 128, 128}));
  // Fill opacity and group opacity multiply.
  canvas mul = drawDoc(doc("<g opacity='0.5'><rect width='10' height='10' fill='#fff' fill-opacity='0.5'/></g>"));
  EXPECT_EQ(mul.at(5, 5), (pixel{64, 64, 64, 64}));
}

TEST(Render, Coverage) {
  canvas full = drawDoc(doc("<rect width='10' height='10' fill='#402010'/>"));
  EXPECT_EQ(full.at(0, 0), (pixel{0x40, 0x20, 0x10, 255}));
  canvas half = drawDoc(doc("<rect x='0.5' width='1' height='10' fill='#c8641e'/>"));
  EXPECT_EQ(half.at(0, 5), (pixel{static_cast<uint8_t>(div255(200 * 128)), static_cast<uint8_t>(div255(100 * 128)),
                                  static_cast<uint8_t>(div255(30 * 128)), 128}));

  renderer r;
  r.w = r.h = 40;
  polys sq;
  flatten(parsePath("M0 0 H10 V10 H0 Z"), true, sq, matrix{});
  auto [rect, ok] = r.cover(sq, false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(rect, scene::IRect::Of(0, 0, 11, 11));
  EXPECT_EQ(r.cov[10], 0);
  EXPECT_EQ(r.cov[9], 255);
  // Even-odd leaves the inner square of two nested ones empty.
  polys ring;
  flatten(parsePath("M0 0 H10 V10 H0 Z M2 2 H8 V8 H2 Z"), true, ring, matrix{});
  ASSERT_TRUE(r.cover(ring, true).second);
  EXPECT_EQ(r.cov[5 * 11 + 5], 0);
  ASSERT_TRUE(r.cover(ring, false).second);
  EXPECT_EQ(r.cov[5 * 11 + 5], 255);
}

TEST(Render, CoordinateLimit) {
  EXPECT_TRUE(drawDoc(doc("<path d='M0 0 L16777216 0 L0 10 Z'/>")).clear());
  EXPECT_FALSE(drawDoc(doc("<path d='M0 0 L16777215 0 L0 10 Z'/>")).clear());
}

TEST(Render, GradientParameter) {
  gradient lin;
  lin.x2 = 1;
  struct Case {
    uint8_t spread;
    double t, want;
  };
  const Case cases[] = {{1, 1.25, 0.75}, {1, -0.25, 0.25}, {2, 1.25, 0.25}, {2, -0.25, 0.75},
                        {0, 1.25, 1},    {0, -0.25, 0},    {1, 3.5, 0.5},   {0, 0.5, 0.5}};
  for (const Case& c : cases) {
    lin.spread = c.spread;
    auto [t, ok] = at(lin, c.t, 7);
    ASSERT_TRUE(ok);
    EXPECT_DOUBLE_EQ(t, c.want) << int(c.spread) << " " << c.t;
  }
  EXPECT_FALSE(at(lin, NAN, 0).second);
  gradient point;  // x1 = x2, y1 = y2
  EXPECT_EQ(at(point, 5, 5), (std::pair<double, bool>{1, true}));
  gradient rad;
  rad.radial = true;
  EXPECT_EQ(at(rad, 5, 5), (std::pair<double, bool>{1, true}));  // r = 0
  rad.r = 10;
  EXPECT_DOUBLE_EQ(at(rad, 5, 0).first, 0.5);
  EXPECT_DOUBLE_EQ(at(rad, 0, -10).first, 1);
  // A focal point off centre: the parameter is 0 at the focus and 1 on the end circle.
  rad.fx = 5;
  EXPECT_NEAR(at(rad, 5, 0).first, 0, 1e-12);
  EXPECT_NEAR(at(rad, -10, 0).first, 1, 1e-12);
}

TEST(Render, GradientTable) {
  gradient g;
  g.stops = {stop{0, {1, 0, 0, 1}}, stop{0.5, {1, 0, 0, 1}}, stop{0.5, {0, 0, 1, 1}}, stop{1, {0, 0, 1, 1}}};
  std::array<px, 256> t;
  lut(g, t, rgba{}, 1);
  for (int i = 0; i < 256; i++) EXPECT_EQ(t[i], (i < 128 ? px{255, 0, 0, 255} : px{0, 0, 255, 255})) << i;
  // Before the first and after the last stop their colours hold; alpha multiplies the stop
  // opacity; colours interpolate straight, then premultiply.
  g.stops = {stop{0.25, {0, 0, 0, 1}, false, 1}, stop{0.75, {1, 1, 1, 1}, false, 0}};
  lut(g, t, rgba{}, 1);
  EXPECT_EQ(t[0], (px{0, 0, 0, 255}));
  EXPECT_EQ(t[255], (px{0, 0, 0, 0}));
  EXPECT_EQ(t[128], (px{64, 64, 64, 127}));
  // A current-colour stop follows the drawing.
  g.stops = {stop{0, {}, true, 1}};
  lut(g, t, rgba{0, 1, 0, 1}, 0.5);
  EXPECT_EQ(t[77], (px{0, 128, 0, 128}));
}

TEST(Render, Gradients) {
  // Left edge to right edge of the shape's box by default.
  canvas c = drawDoc(doc("<linearGradient id='g'><stop stop-color='#000'/><stop offset='1' stop-color='#fff'/>"
                         "</linearGradient><rect x='10' width='10' height='4' fill='url(#g)'/>"));
  EXPECT_EQ(c.at(10, 1)[0], div255(255 * 13));  // t = 0.05 → entry 13
  EXPECT_EQ(c.at(19, 1)[0], 242);
  EXPECT_EQ(c.at(9, 1)[3], 0);
  // A degenerate vector paints the last stop.
  canvas last = drawDoc(doc("<linearGradient id='g' x2='0'><stop stop-color='red'/><stop offset='1' stop-color='blue'/>"
                            "</linearGradient><rect width='4' height='4' fill='url(#g)'/>"));
  EXPECT_EQ(last.at(1, 1), (pixel{0, 0, 255, 255}));
  // Bounding-box units on a box of zero height paint nothing.
  EXPECT_TRUE(drawDoc(doc("<linearGradient id='g'><stop stop-color='red'/></linearGradient>"
                          "<line x1='1' y1='5' x2='15' y2='5' stroke='url(#g)' stroke-width='4'/>"))
                  .clear());
  // A singular gradient transform paints nothing.
  EXPECT_TRUE(drawDoc(doc("<linearGradient id='g' gradientTransform='scale(0)'><stop stop-color='red'/></linearGradient>"
                          "<rect width='4' height='4' fill='url(#g)'/>"))
                  .clear());
  // Stops that take the current colour follow each drawing.
  const std::string cur = doc("<linearGradient id='g'><stop stop-color='currentColor'/></linearGradient>"
                              "<rect width='4' height='4' fill='url(#g)'/>");
  EXPECT_EQ(drawDoc(cur, 20, 20, {255, 0, 0, 255}).at(1, 1), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(drawDoc(cur, 20, 20, {0, 0, 255, 255}).at(1, 1), (pixel{0, 0, 255, 255}));
}

TEST(Render, Masks) {
  struct Case {
    const char* content;
    pixel want;
  };
  const Case cases[] = {
      {"<rect width='20' height='20' fill='#fff'/>", {255, 0, 0, 255}},
      {"<rect width='20' height='20' fill='#808080'/>", {128, 0, 0, 128}},
      {"<rect width='20' height='20' fill='#fff' opacity='0'/>", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    canvas out = drawDoc(doc(std::string("<mask id='m' maskUnits='userSpaceOnUse' x='0' y='0' width='20' height='20'>") +
                             c.content + "</mask><rect width='10' height='10' fill='red' mask='url(#m)'/>"));
    EXPECT_EQ(out.at(5, 5), c.want) << c.content;
  }
  canvas alpha = drawDoc(doc("<mask id='m' mask-type='alpha'><rect width='20' height='20' fill='#000'/></mask>"
                             "<rect width='10' height='10' fill='red' mask='url(#m)'/>"));
  EXPECT_EQ(alpha.at(5, 5), (pixel{255, 0, 0, 255}));
  // The default region is the box grown by 10%; a region beside the content removes it.
  canvas region = drawDoc(doc("<mask id='m'><rect x='-5' y='-5' width='30' height='30' fill='#fff'/></mask>"
                              "<rect x='5' y='5' width='10' height='10' fill='red' mask='url(#m)'/>"));
  EXPECT_EQ(region.at(5, 5), (pixel{255, 0, 0, 255}));
  EXPECT_TRUE(drawDoc(doc("<mask id='m' x='2' y='0' width='1' height='1'><rect width='20' height='20' fill='#fff'/></mask>"
                          "<rect width='10' height='10' fill='red' mask='url(#m)'/>"))
                  .clear());
  // Content in bounding-box units.
  canvas content = drawDoc(doc("<mask id='m' maskContentUnits='objectBoundingBox'>"
                               "<rect width='0.5' height='1' fill='#fff'/></mask>"
                               "<rect x='10' width='10' height='10' fill='red' mask='url(#m)'/>"));
  EXPECT_EQ(content.at(12, 5), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(content.at(17, 5), (pixel{0, 0, 0, 0}));
}

TEST(Render, ClipPaths) {
  EXPECT_TRUE(drawDoc(doc("<clipPath id='c'/><rect width='10' height='10' fill='red' clip-path='url(#c)'/>")).clear());
  // Two clip paths intersect.
  canvas both = drawDoc(doc("<clipPath id='a' clip-path='url(#b)'><rect width='10' height='20'/></clipPath>"
                            "<clipPath id='b'><rect width='20' height='10'/></clipPath>"
                            "<rect width='20' height='20' fill='red' clip-path='url(#a)'/>"));
  EXPECT_EQ(both.at(5, 5), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(both.at(15, 5), (pixel{0, 0, 0, 0}));
  EXPECT_EQ(both.at(5, 15), (pixel{0, 0, 0, 0}));
  // Clip children unite; units may be the box; the clip rule is the child's.
  canvas bb = drawDoc(doc("<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='0.5' height='0.5'/>"
                          "<rect x='0.5' y='0.5' width='0.5' height='0.5'/></clipPath>"
                          "<rect x='4' y='4' width='8' height='8' fill='red' clip-path='url(#c)'/>"));
  EXPECT_EQ(bb.at(5, 5), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(bb.at(10, 10), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(bb.at(10, 5), (pixel{0, 0, 0, 0}));
  canvas eo = drawDoc(doc("<clipPath id='c'><path clip-rule='evenodd' d='M0 0H20V20H0Z M5 5H15V15H5Z'/></clipPath>"
                          "<rect width='20' height='20' fill='red' clip-path='url(#c)'/>"));
  EXPECT_EQ(eo.at(2, 2), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(eo.at(10, 10), (pixel{0, 0, 0, 0}));
  // A chain of three: each level clipped by the next.
  canvas three = drawDoc(doc("<clipPath id='a' clip-path='url(#b)'><rect width='10' height='20'/></clipPath>"
                             "<clipPath id='b' clip-path='url(#c)'><rect width='20' height='10'/></clipPath>"
                             "<clipPath id='c'><rect x='5' width='15' height='20'/></clipPath>"
                             "<rect width='20' height='20' fill='red' clip-path='url(#a)'/>"));
  EXPECT_EQ(three.at(7, 5), (pixel{255, 0, 0, 255}));
  for (auto [x, y] : {std::pair{2, 5}, {12, 5}, {7, 15}}) EXPECT_EQ(three.at(x, y), (pixel{0, 0, 0, 0})) << x << "," << y;
}

TEST(Render, NestedViewport) {
  // 50 x 50 at (10, 10) with a 10 x 10 view box: content scaled by 5 and clipped.
  canvas c = drawDoc(doc("<svg x='10' y='10' width='50' height='50' viewBox='0 0 10 10'>"
                         "<rect x='-5' y='-5' width='100' height='100' fill='red'/><rect width='1' height='1' fill='blue'/></svg>",
                         80, 80),
                     80, 80);
  EXPECT_EQ(c.at(9, 30), (pixel{0, 0, 0, 0}));
  EXPECT_EQ(c.at(12, 12), (pixel{0, 0, 255, 255}));
  EXPECT_EQ(c.at(15, 12), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(c.at(59, 59), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(c.at(60, 59), (pixel{0, 0, 0, 0}));
}

TEST(Render, StrokeUnderAnisotropicScale) {
  canvas c = drawDoc(doc("<g transform='matrix(4 0 0 1 0 0)'><path d='M2 2 V18 H4' fill='none' stroke='red' stroke-width='2'/></g>",
                         40, 24),
                     40, 24);
  // The vertical segment spans x 4..12 (8 pixels); the horizontal one y 17..19 (2 pixels).
  int wide = 0, tall = 0;
  for (int x = 0; x < 40; x++) wide += c.at(x, 10)[3] == 255;
  for (int y = 0; y < 24; y++) tall += c.at(14, y)[3] == 255;
  EXPECT_EQ(wide, 8);
  EXPECT_EQ(tall, 2);
}

TEST(Render, StrokesAndDashes) {
  // Dashes 10 5 on a horizontal line from 0 to 30, butt caps.
  canvas c = drawDoc(doc("<path d='M0 5 H30' stroke='red' stroke-width='2' stroke-dasharray='10 5' stroke-dashoffset='3'/>", 32, 10), 32, 10);
  std::string seen;
  for (int x = 0; x < 31; x++) seen += c.at(x, 5)[3] == 255 ? '#' : '.';
  EXPECT_EQ(seen, "#######.....##########.....###.");
  // Square caps add half the width at both ends; paint order puts the stroke under the fill.
  canvas sq = drawDoc(doc("<path d='M4 5 H10' stroke='red' stroke-width='2' stroke-linecap='square'/>", 16, 10), 16, 10);
  EXPECT_EQ(sq.at(3, 5)[3], 255);
  EXPECT_EQ(sq.at(10, 5)[3], 255);
  EXPECT_EQ(sq.at(11, 5)[3], 0);
  canvas order = drawDoc(doc("<rect x='4' y='4' width='8' height='8' fill='blue' stroke='red' stroke-width='4' paint-order='stroke'/>"));
  EXPECT_EQ(order.at(5, 8), (pixel{0, 0, 255, 255}));
  EXPECT_EQ(order.at(3, 8), (pixel{255, 0, 0, 255}));
}

TEST(Render, LayersAreRecycledClean) {
  renderer r;
  r.w = r.h = 8;
  auto l = r.layer();
  l->pix[4 * 9] = 7;
  l->dirty = scene::IRect::Of(1, 1, 2, 2);
  r.release(std::move(l));
  ASSERT_EQ(r.free.size(), 1u);
  EXPECT_TRUE(r.free[0]->dirty.Empty());
  for (uint8_t b : r.free[0]->pix) ASSERT_EQ(b, 0);
}

// Every layer is as large as the drawing, so nested layers times a large target would take
// memory and time without bound (16 nested groups at 4096 x 4096 pixels: more than 1 GB).
// The layers of one drawing share one budget of pixels; past it the drawing is made at the
// largest resolution that fits and scaled up, so its flat areas keep their exact colours.
TEST(Render, LayersShareOneBudgetOfPixels) {
  std::string nested = "<svg width='64' height='64'>";
  for (int i = 0; i < kMaxLayers; i++) nested += "<g opacity='0.99'>";
  nested += "<rect width='40' height='40' fill='red'/><rect x='20' y='20' width='40' height='40' fill='blue' fill-opacity='0.5'/>";
  for (int i = 0; i < kMaxLayers; i++) nested += "</g>";
  nested += "</svg>";
  const compiled c = compileDoc(nested);
  ASSERT_EQ(c.layers, kMaxLayers);
  const matrix id;

  renderer whole;
  canvas want(64, 64);
  whole.draw(c, want.view(), {0, 0, 0, 255}, id);
  EXPECT_EQ(whole.peak, (kMaxLayers + 1) * 64 * 64);  // within the budget: full resolution

  renderer half;
  half.budget = (kMaxLayers + 1) * 32 * 32;
  canvas got(64, 64);
  half.draw(c, got.view(), {0, 0, 0, 255}, id);
  EXPECT_LE(half.peak, half.budget);
  // Inside each flat area, two pixels or more from its edges, and outside everything.
  ASSERT_NE(want.at(10, 10), want.at(30, 30));
  ASSERT_NE(want.at(30, 30), want.at(50, 50));
  for (auto [x, y] : {std::pair{10, 10}, {30, 30}, {50, 50}, {62, 5}, {5, 62}}) {
    EXPECT_EQ(got.at(x, y), want.at(x, y)) << x << "," << y;
  }

  // The hostile case itself: the same drawing scaled onto 4096 x 4096 pixels.
  renderer r;
  canvas huge(4096, 4096);
  r.draw(c, huge.view(), {0, 0, 0, 255}, matrix{64, 0, 0, 64, 0, 0});
  EXPECT_LE(r.peak, kLayerPixels);
  for (auto [x, y] : {std::pair{10, 10}, {30, 30}, {50, 50}, {62, 5}}) {
    EXPECT_EQ(huge.at(x * 64 + 32, y * 64 + 32), want.at(x, y)) << x << "," << y;
  }
}

}  // namespace
}  // namespace kivo::svg
