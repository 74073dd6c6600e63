#include "kivo/internal/scene/text_contrast.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kivo::scene {
namespace {

TEST(GammaRatios, PicksTheTableRow) {
  const std::array<float, 4> zero{};
  EXPECT_EQ(GammaRatios(1.0f), zero);
  EXPECT_EQ(GammaRatios(0.5f), zero);
  auto r = GammaRatios(1.8f);
  const float want[4] = {0.14805f, -0.89459f, 1.47591f, -0.32467f};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(r[i], want[i], 0.000005) << i;
  EXPECT_EQ(GammaRatios(3.0f), GammaRatios(2.2f));
}

TEST(TextCoverage, ContrastAndBoost) {
  const std::array<float, 4> none{};
  const std::array<float, 3> black{0, 0, 0}, white{1, 1, 1};
  struct Case {
    float alpha, contrast, boost;
    std::array<float, 3> color;
    float want;
  };
  const Case cases[] = {
      {0.37f, 0, 0, black, 0.37f},     // no correction at all
      {1.5f, 0, 0, black, 1},          // still clamped
      {0.5f, 1, 0, black, 2 * 0.5f / 1.5f},
      {0.5f, 1, 0, white, 0.5f},       // light text gets no contrast
      {0.5f, 1, 0.5f, white, 0.6f},    // a thin glyph keeps its boost
  };
  for (const Case& c : cases)
    EXPECT_NEAR(TextCoverage(c.alpha, c.contrast, c.boost, c.color, none), c.want, 1e-6) << c.alpha;
  // 0 stays 0 and 1 stays 1 whatever the settings.
  auto ratios = GammaRatios(2.2f);
  for (float contrast : {0.0f, 1.0f, 3.0f}) {
    for (float boost : {0.0f, 0.5f}) {
      for (auto col : {black, white, std::array<float, 3>{0.2f, 0.7f, 0.4f}}) {
        EXPECT_EQ(TextCoverage(0, contrast, boost, col, ratios), 0);
        EXPECT_FLOAT_EQ(TextCoverage(1, contrast, boost, col, ratios), 1);
        auto s = SubpixelCoverage(contrast, boost, {0, 1, 0}, col, ratios);
        EXPECT_EQ(s[0], 0);
        EXPECT_FLOAT_EQ(s[1], 1);
      }
    }
  }
}

TEST(SubpixelCoverage, EachChannelIsCorrectedWithItsOwnColourValue) {
  auto r = GammaRatios(1.8f);
  // For a grey colour every channel is corrected exactly like grayscale text.
  const std::array<float, 3> grey{0.3f, 0.3f, 0.3f};
  float want = TextCoverage(0.4f, 0.5f, 0, grey, r);
  auto s = SubpixelCoverage(0.5f, 0, {0.4f, 0.4f, 0.4f}, grey, r);
  for (float v : s) EXPECT_FLOAT_EQ(v, want);
  // Otherwise the channel's own value replaces the intensity, while the contrast factor still
  // comes from the whole colour's lightness.
  const std::array<float, 3> col{0.1f, 0.3f, 0.9f};
  auto t = SubpixelCoverage(0, 0, {0.4f, 0.4f, 0.4f}, col, r);
  EXPECT_FLOAT_EQ(t[0], TextCoverage(0.4f, 0, 0, {0.1f, 0.1f, 0.1f}, r));
  EXPECT_FLOAT_EQ(t[2], TextCoverage(0.4f, 0, 0, {0.9f, 0.9f, 0.9f}, r));
  EXPECT_NE(t[0], t[2]);
}

}  // namespace
}  // namespace kivo::scene
