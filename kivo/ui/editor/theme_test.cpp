/*
 * Checks how an editor theme is derived from an interface theme, and the alpha arithmetic this
 * rests on. The theme tests build small interface themes with uiTheme, pass them to DefaultTheme
 * and compare the result with literal colours. One test follows the colours copied or faded from
 * the interface; another builds a dark and a light theme from otherwise equal input, which
 * separates palette colours from inherited ones. The last covers the range check of TokenColor.
 */
#include "kivo/ui/editor/theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kivo::editor {
namespace {

// A factor outside 0 to 1 must still give a valid alpha: 100 x 3 would be 300 and is held at 255,
// while -1 and NaN both give 0. Red, green and blue must come through unchanged.
TEST(Color, AlphaScaling) {
  struct Case {
    uint8_t a;
    double f;
    uint8_t want;
  };
  const Case cases[] = {
      {200, 0.75, 150}, {200, 0.6, 120}, {200, 0.45, 90}, {200, 0.55, 110},
      {255, 0.75, 191}, {255, 0.6, 153}, {255, 0.45, 115},  // 114.75 rounds up
      {0, 0.75, 0},     {100, 0, 0},     {100, -1, 0},      {100, 3, 255}, {255, 1, 255},
      {100, std::nan(""), 0},
  };
  for (const Case& c : cases) {
    // Without the cast the uint8_t alpha would be printed as a character, not a number.
    SCOPED_TRACE(testing::Message() << int(c.a) << " x " << c.f);
    Color in(10, 20, 30, c.a);
    Color out = in.Alpha(c.f);
    EXPECT_EQ(out, Color(10, 20, 30, c.want));
  }
  EXPECT_EQ(ui::Hex("#f85149"), Color(0xf8, 0x51, 0x49, 255));
  EXPECT_TRUE(Color().IsZero());
  EXPECT_FALSE(Color(0, 0, 0, 1).IsZero());
}

// The source colours differ in their channels, so a field filled from the wrong source fails its
// comparison. Only the alphas that DefaultTheme scales, and the mode, vary between callers.
ui::Theme uiTheme(bool dark, uint8_t mutedAlpha, uint8_t borderAlpha, uint8_t selectionAlpha) {
  ui::Theme t;
  t.Dark = dark;
  t.Background = Color(1, 2, 3, 255);
  t.Text = Color(200, 201, 202, 255);
  t.TextMuted = Color(100, 101, 102, mutedAlpha);
  t.Selection = Color(50, 60, 70, selectionAlpha);
  t.Accent = Color(9, 8, 7, 255);
  t.Border = Color(40, 41, 42, borderAlpha);
  return t;
}

TEST(Theme, ColoursTakenFromTheInterfaceTheme) {
  Theme th = DefaultTheme(uiTheme(true, 200, 200, 200));
  EXPECT_EQ(th.Background, Color(1, 2, 3, 255));
  EXPECT_EQ(th.Text, Color(200, 201, 202, 255));
  EXPECT_EQ(th.ActiveLineNumber, th.Text);
  EXPECT_EQ(th.Cursor, Color(9, 8, 7, 255));
  EXPECT_EQ(th.Selection, Color(50, 60, 70, 200));
  // From here the channels stay those of the source and only the alpha shrinks: muted text at 200
  // gives 150, 120 and 90 for factors 0.75, 0.6 and 0.45.
  EXPECT_EQ(th.LineNumber, Color(100, 101, 102, 150));
  EXPECT_EQ(th.ActiveIndentGuide, Color(100, 101, 102, 120));
  EXPECT_EQ(th.Whitespace, Color(100, 101, 102, 90));
  EXPECT_EQ(th.IndentGuide, Color(40, 41, 42, 110));
  EXPECT_EQ(th.WrapGuide, Color(40, 41, 42, 120));
  EXPECT_EQ(th.InactiveSelection, Color(50, 60, 70, 110));

  // The ends of the alpha range: a fully transparent source stays transparent, and 255 shows the
  // rounding, as 255 x 0.75 = 191.25 becomes 191.
  Theme clear = DefaultTheme(uiTheme(true, 0, 0, 0));
  EXPECT_EQ(clear.LineNumber.A, 0);
  EXPECT_EQ(clear.ActiveIndentGuide.A, 0);
  EXPECT_EQ(clear.Whitespace.A, 0);
  Theme opaque = DefaultTheme(uiTheme(false, 255, 255, 255));
  EXPECT_EQ(opaque.LineNumber.A, 191);
  EXPECT_EQ(opaque.ActiveIndentGuide.A, 153);
  EXPECT_EQ(opaque.Whitespace.A, 115);
}

TEST(Theme, PalettesByMode) {
  Theme dark = DefaultTheme(uiTheme(true, 200, 200, 200));
  Theme light = DefaultTheme(uiTheme(false, 200, 200, 200));
  EXPECT_EQ(dark.ActiveLine, Color(255, 255, 255, 11));
  EXPECT_EQ(light.ActiveLine, Color(0, 0, 0, 9));
  EXPECT_EQ(dark.CurrentMatch, Color(255, 160, 40, 128));
  EXPECT_EQ(light.Match, Color(255, 200, 0, 77));
  EXPECT_EQ(dark.Error, ui::Hex("#f85149"));
  EXPECT_EQ(light.Modified, ui::Hex("#009fff"));
  EXPECT_EQ(dark.TokenColor(TokenKeyword), ui::Hex("#ff7b72"));
  EXPECT_EQ(light.TokenColor(TokenKeyword), ui::Hex("#cf222e"));
  EXPECT_EQ(dark.TokenColor(TokenDeleted), ui::Hex("#ffa198"));
  EXPECT_EQ(light.TokenColor(TokenString), ui::Hex("#0a3069"));

  // Kinds without a colour are drawn in Text; the rest differ between the modes. Only
  // headings and strong text are bold and only emphasis is italic.
  for (int k = 0; k < kTokenKindCount; ++k) {
    SCOPED_TRACE(k);
    TokenKind kind = static_cast<TokenKind>(k);
    bool plain = kind == TokenText || kind == TokenIdentifier || kind == TokenPunctuation || kind == TokenEmphasis ||
                 kind == TokenStrong;
    // Alpha 0 is what makes TokenColor fall back to Text, so emphasis and strong text count as
    // plain here although they carry a style.
    EXPECT_EQ(dark.Tokens[k].Color.A == 0, plain);
    if (plain) {
      EXPECT_EQ(dark.TokenColor(kind), dark.Text);
    } else {
      EXPECT_NE(dark.TokenColor(kind), light.TokenColor(kind));
    }
    EXPECT_EQ(dark.Tokens[k].Bold, kind == TokenHeading || kind == TokenStrong);
    EXPECT_EQ(dark.Tokens[k].Italic, kind == TokenEmphasis);
    EXPECT_EQ(light.Tokens[k].Bold, dark.Tokens[k].Bold);
    EXPECT_EQ(light.Tokens[k].Italic, dark.Tokens[k].Italic);
  }
  // The fixed marks all change with the mode; the colours taken from the interface do not.
  for (auto field : {&Theme::ActiveLine, &Theme::MatchingBracket, &Theme::Match, &Theme::CurrentMatch, &Theme::Occurrence,
                     &Theme::Error, &Theme::Warning, &Theme::Info, &Theme::Hint, &Theme::Added, &Theme::Deleted,
                     &Theme::Modified}) {
    EXPECT_NE(dark.*field, light.*field);
  }
  for (auto field : {&Theme::Background, &Theme::Text, &Theme::LineNumber, &Theme::ActiveLineNumber, &Theme::Selection,
                     &Theme::InactiveSelection, &Theme::Cursor, &Theme::IndentGuide, &Theme::ActiveIndentGuide,
                     &Theme::WrapGuide, &Theme::Whitespace}) {
    EXPECT_EQ(dark.*field, light.*field);
  }
}

// 25 equals kTokenKindCount, the first value past the table. The check must end the process, so
// the call runs in a child process and its error output is matched.
TEST(ThemeDeathTest, TokenColorOutOfRange) {
  Theme th;
  EXPECT_DEATH(th.TokenColor(static_cast<TokenKind>(25)), "editor: token kind 25 out of range");
}

}  // namespace
}  // namespace kivo::editor
