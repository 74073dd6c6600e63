#include "kivo/internal/raster/paint.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kivo/internal/raster/rastertest.h"

namespace kivo::raster {
namespace {

using testing::Px;

Px blended(Px dst, float cov, RGBAf k) {
  blend(dst.data(), cov, k);
  return dst;
}

Px spanned(Px dst, float cov, RGBAf k) {
  blendSpan(dst.data(), 0, 1, cov, k);
  return dst;
}

TEST(Blend, Values) {
  EXPECT_EQ(blended({0, 0, 0, 0}, 0.5f, {1, 0, 0, 1}), (Px{0, 0, 128, 128}));
  EXPECT_EQ(blended({9, 9, 9, 9}, 0, {1, 1, 1, 1}), (Px{9, 9, 9, 9}));  // nothing written
  EXPECT_EQ(spanned({0, 0, 0, 255}, 1, {0.5f, 0.5f, 0.5f, 0.5f}), (Px{128, 128, 128, 255}));
  EXPECT_EQ(spanned({10, 20, 30, 40}, 1, {0.2f, 0.4f, 0.6f, 1}), (Px{153, 102, 51, 255}));  // a copy
  // The two routines may round the same pixel one apart, never more.
  for (int d = 0; d < 256; d += 17) {
    for (float a : {0.1f, 0.33f, 0.5f, 0.77f}) {
      Px x = blended({static_cast<uint8_t>(d), 0, 0, 255}, 1, {0, 0, a * 0.5f, a});
      Px y = spanned({static_cast<uint8_t>(d), 0, 0, 255}, 1, {0, 0, a * 0.5f, a});
      EXPECT_LE(std::abs(int(x[0]) - int(y[0])), 1) << d << " " << a;
    }
  }
  // A run copies the pattern into every pixel when opaque.
  uint8_t row[4 * 5] = {};
  blendSpan(row, 1, 4, 1, {1, 0, 0, 1});
  EXPECT_EQ(row[4 * 0 + 2], 0);
  EXPECT_EQ(row[4 * 3 + 2], 255);
  EXPECT_EQ(row[4 * 4 + 3], 0);
}

// A translucent run blends several pixels at once: every byte of every pixel, at every
// offset and length of the run, is what blending that pixel alone gives.
TEST(Blend, TranslucentRunIsEachPixelBlendedAlone) {
  std::mt19937 rng(5);
  for (int a = 0; a < 256; a++) {
    const float alpha = static_cast<float>(a) / 255;
    const RGBAf k{alpha * static_cast<float>(rng() % 256) / 255, alpha * static_cast<float>(rng() % 256) / 255,
                  alpha * static_cast<float>(rng() % 256) / 255, alpha};
    std::vector<uint8_t> row(4 * 80);
    for (size_t i = 0; i < row.size(); i++) row[i] = static_cast<uint8_t>(i % 4 == 3 ? rng() % 256 : (i * 7 + a) % 256);
    const int64_t x0 = static_cast<int64_t>(rng() % 8), x1 = x0 + static_cast<int64_t>(rng() % 72);
    const float cov = a % 3 == 0 ? 1.0f : static_cast<float>(rng() % 1000) / 1000;
    std::vector<uint8_t> one = row, run = row;
    for (int64_t x = x0; x < x1; x++) blendSpan(one.data(), x, x + 1, cov, k);
    blendSpan(run.data(), x0, x1, cov, k);
    ASSERT_EQ(run, one) << "alpha " << a << " from " << x0 << " to " << x1;
  }
}

scene::Op paintOp(scene::Paint p, scene::Color a, scene::Color b, std::array<float, 4> g) {
  scene::Op op;
  op.Paint = p;
  op.Color = a;
  op.Color2 = b;
  op.Gradient = g;
  op.Rect = {10, 20, 100, 100};
  return op;
}

TEST(Painter, GradientsAndStripes) {
  const scene::Color red{255, 0, 0, 255}, blue{0, 0, 255, 255}, clear{0, 0, 0, 0};
  painter lin(paintOp(scene::Paint::Linear, red, blue, {0, 0, 100, 0}), 1);
  RGBAf mid = lin.at(50, 7);
  EXPECT_FLOAT_EQ(mid[0], 0.5f);
  EXPECT_FLOAT_EQ(mid[2], 0.5f);
  EXPECT_EQ(lin.at(-50, 0), lin.first());  // clamped before the start
  EXPECT_EQ(lin.at(500, 0)[2], 1);
  // Coinciding points paint the first colour everywhere.
  painter dot(paintOp(scene::Paint::Linear, red, blue, {5, 5, 5, 5}), 1);
  EXPECT_EQ(dot.at(90, 90), dot.first());
  // Oklab: the midpoint is not the sRGB midpoint; its lightness is the Oklab average.
  painter ok(paintOp(scene::Paint::Oklab, red, blue, {0, 0, 100, 0}), 1);
  RGBAf om = ok.at(50, 0);
  EXPECT_EQ(om[3], 1);
  auto L = [](RGBAf c) {
    auto lab = oklab(to8(c[0]), to8(c[1]), to8(c[2]));
    return lab[0];
  };
  EXPECT_NEAR(L(om), (oklab(255, 0, 0)[0] + oklab(0, 0, 255)[0]) / 2, 0.01f);
  EXPECT_GT(om[0], 0.55f);  // brighter than the sRGB mix
  // Between two transparent colours an Oklab gradient is transparent, and not visible.
  painter none(paintOp(scene::Paint::Oklab, clear, clear, {0, 0, 100, 0}), 1);
  EXPECT_EQ(none.at(50, 0), (RGBAf{0, 0, 0, 0}));
  EXPECT_FALSE(none.visible());
  // Stripes of width 4 and period 10, horizontal, measured from the rectangle's left edge.
  painter st(paintOp(scene::Paint::Stripes, red, blue, {1, 0, 4, 10}), 1);
  EXPECT_EQ(st.at(10 + 2, 50), st.first());
  EXPECT_EQ(st.at(10 + 7, 50)[2], 1);
  EXPECT_EQ(st.at(10 + 12, 50), st.first());
  // Opacity scales both colours.
  painter half(paintOp(scene::Paint::Solid, red, blue, {}), 0.5f);
  EXPECT_EQ(half.first(), (RGBAf{0.5f, 0, 0, 0.5f}));
  EXPECT_TRUE(half.solid());
}

TEST(Dash, PatternPerSide) {
  // A 2-pixel top border on a box 100 wide: 9 dashes of 100/17.
  const scene::Rect r{0, 0, 100, 50};
  const std::array<float, 4> w{2, 2, 2, 2};
  const float seg = 100.0f / 17;
  EXPECT_EQ(dash(r, seg * 0.5f, 1, w), 1);   // inside the first dash
  EXPECT_EQ(dash(r, seg * 1.5f, 1, w), 0);   // the first gap
  EXPECT_EQ(dash(r, seg * 16.5f, 1, w), 1);  // the ninth dash ends the side
  EXPECT_NEAR(dash(r, seg, 1, w), 0.5f, 1e-4);  // a one-pixel ramp at the dash end
  // A side without width is never chosen: with only a left border, a point by the top edge
  // is measured along the left side.
  const std::array<float, 4> leftOnly{0, 0, 0, 2};
  const float lseg = 50.0f / 9;  // n = floor((50/6 + 1) * 0.5 + 0.5) = 5
  EXPECT_EQ(dash(r, 1, 50 - lseg * 0.5f, leftOnly), 1);
  EXPECT_EQ(dash(r, 1, 50 - lseg * 1.5f, leftOnly), 0);
}

TEST(Oklab, ConversionsRoundTrip) {
  for (auto c : {std::array<uint8_t, 3>{255, 0, 0}, {12, 200, 99}, {255, 255, 255}}) {
    auto lab = oklab(c[0], c[1], c[2]);
    auto rgb = fromOklab(lab[0], lab[1], lab[2]);
    for (int i = 0; i < 3; i++) EXPECT_EQ(to8(rgb[i]), c[i]);
  }
  EXPECT_NEAR(toSRGB(toLinear(0.3f)), 0.3f, 1e-6);
}

}  // namespace
}  // namespace kivo::raster
