/*
 * Checks the system-independent caption rules with fixed inputs: button tables, strip geometry,
 * state colours and pixel blending. Geometry and colours run through tables of cases, each
 * streaming a label so a failure shows which row broke. The expected numbers are written out by
 * hand, so a changed constant in the caption code fails here. No window is created, and the tests
 * share no state.
 */
#include "kivo/internal/windows/caption.h"

#include <gtest/gtest.h>

#include "kivo/internal/windows/geometry.h"

namespace kivo::windows {
namespace {

using B = CaptionButton;

// Either box alone must give the full set of three, and only the maximize button may change its
// glyph and command with the maximized flag.
TEST(CaptionTest, ButtonsGlyphsAndCommands) {
  EXPECT_EQ(shownCaptionButtons(false, false), std::vector<B>{B::Close});
  const std::vector<B> all{B::Minimize, B::Maximize, B::Close};
  EXPECT_EQ(shownCaptionButtons(true, false), all);
  EXPECT_EQ(shownCaptionButtons(false, true), all);

  EXPECT_EQ(captionGlyph(B::Minimize, false), U'\uE921');
  EXPECT_EQ(captionGlyph(B::Maximize, false), U'\uE922');
  EXPECT_EQ(captionGlyph(B::Maximize, true), U'\uE923');
  EXPECT_EQ(captionGlyph(B::Close, true), U'\uE8BB');

  EXPECT_EQ(captionHitTest(B::Minimize), 8);
  EXPECT_EQ(captionHitTest(B::Maximize), 9);
  EXPECT_EQ(captionHitTest(B::Close), 20);

  EXPECT_EQ(captionCommand(B::Minimize, false), 0xF020u);
  EXPECT_EQ(captionCommand(B::Maximize, false), 0xF030u);
  EXPECT_EQ(captionCommand(B::Maximize, true), 0xF120u);
  EXPECT_EQ(captionCommand(B::Close, false), 0xF060u);
}

TEST(CaptionTest, StripMetricsAndHits) {
  // Three buttons of 46 DIP and a band of 32 DIP: 138 × 32 at 96 DPI, 207 × 48 at 144.
  EXPECT_EQ(3 * toPixels(kCaptionButtonWidth, 96), 138);
  EXPECT_EQ(toPixels(kCaptionHeight, 96), 32);
  // 46 × 144 / 96 = 69 pixels for a button, so three take 207. The width is scaled per button and
  // then multiplied, the way the strip itself is laid out.
  EXPECT_EQ(3 * toPixels(kCaptionButtonWidth, 144), 207);
  EXPECT_EQ(toPixels(kCaptionHeight, 144), 48);

  const struct {
    int64_t x, y;
    size_t buttons;
    int64_t want;
  } cases[] = {
      {0, 0, 3, 0},   {68, 47, 3, 0},  {69, 0, 3, 1},   {206, 10, 3, 2},
      {207, 10, 3, -1}, {10, 48, 3, -1}, {-1, 10, 3, -1}, {10, -1, 3, -1},
      {69, 0, 1, -1},  // only close shown
  };
  // Buttons are 69 pixels wide and the band 48 high, as at 144 DPI. The rows sit on the borders: x
  // = 68 is still button 0, 69 is button 1, 207 / 69 = 3 is past the last one, and y = 48 is the
  // first row below the band.
  for (const auto& c : cases) {
    EXPECT_EQ(captionIndexAt(c.x, c.y, 69, 48, c.buttons), c.want) << c.x << "," << c.y;
  }
  // A zero width must give −1 rather than divide by zero.
  EXPECT_EQ(captionIndexAt(0, 0, 0, 48, 3), -1);
}

// Several rows set more than one flag to pin down which state wins, for example disabled over
// hovered and pressed, or a red close button in an inactive window.
TEST(CaptionTest, Colors) {
  const RGBA clear{0, 0, 0, 1};
  const struct {
    const char* name;
    B button;
    bool enabled, hovered, pressed, active, dark, fluent;
    CaptionColors want;
  } cases[] = {
      {"idle light", B::Minimize, true, false, false, true, false, true, {clear, {0, 0, 0, 228}}},
      {"idle dark", B::Minimize, true, false, false, true, true, true, {clear, {255, 255, 255, 255}}},
      {"inactive", B::Close, true, false, false, false, false, true, {clear, {0, 0, 0, 114}}},
      {"disabled beats hover", B::Maximize, false, true, true, true, true, true,
       {clear, {255, 255, 255, 92}}},
      {"hovered", B::Maximize, true, true, false, true, false, true,
       {{0, 0, 0, 26}, {0, 0, 0, 228}}},
      {"pressed", B::Maximize, true, true, true, true, true, true,
       {{255, 255, 255, 51}, {255, 255, 255, 255}}},
      {"close hovered, Fluent", B::Close, true, true, false, true, false, true,
       {{196, 43, 28, 255}, {255, 255, 255, 255}}},
      {"close pressed, MDL2", B::Close, true, true, true, false, false, false,
       {{232, 17, 35, 204}, {255, 255, 255, 255}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(captionColors(c.button, c.enabled, c.hovered, c.pressed, c.active, c.dark, c.fluent),
              c.want)
        << c.name;
  }
}

// In the last case coverage 51 of an opaque glyph gives e = 51 and m = 204, so red is 51, green
// 204 × 200 / 255 = 160 and blue (5100 + 10200) / 255 = 60, with alpha 255.
TEST(CaptionTest, GlyphOverBackground) {
  // No coverage keeps the (premultiplied) background; full coverage of an opaque glyph is
  // the glyph.
  EXPECT_EQ(captionOver({255, 255, 255, 255}, 0, {0, 0, 0, 1}), 0x01000000u);
  EXPECT_EQ(captionOver({255, 255, 255, 255}, 255, {232, 17, 35, 255}), 0xFFFFFFFFu);
  EXPECT_EQ(captionOver({10, 20, 30, 255}, 0, {232, 17, 35, 255}), 0xFFE81123u);
  // Half coverage of a light-theme glyph (alpha 228) over the hover background (alpha 26):
  // e = 128 × 228 / 255 = 114, m = 141 × 26 / 255 = 14; black channels stay 0.
  EXPECT_EQ(captionOver({0, 0, 0, 228}, 128, {0, 0, 0, 26}), uint32_t{114 + 14} << 24);
  // Each channel: (e × glyph + m × background) / 255, truncated.
  EXPECT_EQ(captionOver({255, 0, 100, 255}, 51, {0, 200, 50, 255}),
            0xFFu << 24 | 51u << 16 | (204u * 200 / 255) << 8 | (51u * 100 + 204u * 50) / 255);
}

}  // namespace
}  // namespace kivo::windows
