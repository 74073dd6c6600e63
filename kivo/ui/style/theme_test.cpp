/*
 * Checks that the built-in themes are independent values, that the fallbacks apply to unset fields
 * only, and that palette lookup is exact.
 */
#include "kivo/ui/style/theme.h"

#include <gtest/gtest.h>

namespace kivo::ui {
namespace {

TEST(ThemeTest, BuiltInThemesAreFreshRecords) {
  Theme a = LightTheme();
  a.Accent = RGBA(1, 2, 3, 4);
  a.Font = "Serif";
  Theme b = LightTheme();
  EXPECT_EQ(b.Accent, Hex("#2563eb"));
  EXPECT_EQ(b.Font, "");
  // The defaulted operator== compares every field, so one differing colour is enough to make
  // themes unequal.
  EXPECT_NE(LightTheme(), DarkTheme());
  EXPECT_TRUE(DarkTheme().Dark);
  EXPECT_EQ(DarkTheme().Focus, RGBA(96, 165, 250, 153));
  EXPECT_EQ(LightTheme().Scrollbar, RGBA(0, 0, 0, 82));
}

TEST(ThemeTest, Methods) {
  Theme t = LightTheme();
  // 2.5 units of 4 make 10. Spacing 0 must give the same 10 through the fallback, while 8 is
  // really used: 0.5 * 8 = 4.
  EXPECT_EQ(t.Space(2.5f), 10);
  t.Spacing = 0;
  EXPECT_EQ(t.Space(2.5f), 10);
  t.Spacing = 8;
  EXPECT_EQ(t.Space(0.5f), 4);

  for (const Theme& th : {LightTheme(), DarkTheme()}) EXPECT_EQ(th.scrollbarWidth(), 6);
  t.ScrollbarWidth = 9;
  EXPECT_EQ(t.scrollbarWidth(), 9);

  auto [surface, text] = LightTheme().inverse();  // tooltips fall back to Text on Background
  EXPECT_EQ(surface, Hex("#18181b"));
  EXPECT_EQ(text, Hex("#ffffff"));
  Theme d = DarkTheme();
  // Only Inverse is set, so the text half must still come from Background.
  d.Inverse = RGBA(9, 9, 9, 255);
  EXPECT_EQ(d.inverse().first, RGBA(9, 9, 9, 255));
  EXPECT_EQ(d.inverse().second, Hex("#18181b"));
}

TEST(ThemeTest, Palette) {
  const auto& p = Palette();
  EXPECT_EQ(p.front().Name, "red");
  EXPECT_EQ(p.back().Name, "black");
  for (const auto& e : p) EXPECT_EQ(e.Color.A, 255) << e.Name;
  EXPECT_EQ(PaletteColor("brown"), Hex("#92400e"));
  EXPECT_EQ(PaletteColor("teal"), Hex("#14b8a6"));
  EXPECT_FALSE(PaletteColor("Red").has_value());
  EXPECT_FALSE(PaletteColor("").has_value());
}

}  // namespace
}  // namespace kivo::ui
