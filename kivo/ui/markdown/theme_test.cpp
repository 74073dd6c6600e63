// DefaultTheme from the interface theme, and resolve of a partial theme over it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kivo/ui/markdown/theme.h"

namespace kivo::markdown {
namespace {

// Pins the values the tests calculate with, whatever LightTheme holds. The zero FontSize makes
// DefaultTheme use its own fallback of 14.
ui::Theme windowTheme() {
  ui::Theme t = ui::LightTheme();
  t.Text = ui::Color(20, 20, 20, 255);
  t.TextMuted = ui::Color(100, 100, 100, 255);
  t.Radius = 4;
  t.FontSize = 0;
  return t;
}

TEST(Theme, DefaultsFollowTheWindow) {
  Theme d = DefaultTheme(windowTheme());
  EXPECT_EQ(d.FontSize, 14);  // the window sets no size
  // The window's radius of 4 plus 2.
  EXPECT_EQ(d.CodeBlockRadius, 6);
  // 255 * 0.07 = 17.85, which rounds to 18; the 0.04 tints below give 10.2, so 10.
  EXPECT_EQ(d.CodeBackground.A, 18);
  EXPECT_EQ(d.CodeBlockBackground.A, 10);
  EXPECT_EQ(d.TableHeader.A, 10);
  EXPECT_EQ(d.CodeBackground.R, 20);
  EXPECT_EQ(d.Headings[0].Color, windowTheme().Text);
  EXPECT_EQ(d.Headings[5].Color, windowTheme().TextMuted);
  EXPECT_EQ(d.Mark, ui::Color(250, 204, 21, 89));
  ASSERT_NE(d.CodeColors, nullptr);
  // Compares the themes pointed to, since each DefaultTheme call allocates its own object.
  EXPECT_EQ(*d.CodeColors, editor::DefaultTheme(windowTheme()));
  EXPECT_TRUE(d.TableStripe.IsZero());

  // With transparent text the derived tints must vanish too, as their alpha is a share of the
  // text's.
  ui::Theme clear = windowTheme();
  clear.Text.A = 0;
  clear.FontSize = 16;
  Theme c = DefaultTheme(clear);
  EXPECT_EQ(c.FontSize, 16);
  EXPECT_EQ(c.CodeBackground.A, 0);
  EXPECT_EQ(c.CodeBlockBackground.A, 0);
  EXPECT_EQ(c.TableHeader.A, 0);
}

TEST(Theme, ResolveFillsZeroFields) {
  const Theme d = DefaultTheme(windowTheme());
  // Equality includes the CodeColors pointer, which resolve copies from d instead of making a new
  // one.
  EXPECT_EQ(resolve(nullptr, d), d);

  // All zero: the defaults, except that heading rules stay as the caller left them (off, as in
  // the defaults anyway).
  Theme empty;
  // Holds because in d the strong, code and heading colours already equal Text or Muted, which is
  // where resolve takes them from.
  EXPECT_EQ(resolve(&empty, d), d);
  Theme d2 = d;
  d2.Headings[1].Rule = true;
  EXPECT_FALSE(resolve(&empty, d2).Headings[1].Rule);

  const ui::Color red(200, 0, 0, 255), blue(0, 0, 200, 255);
  // Each case changes an otherwise empty theme through set, then check reads the result of
  // resolving it over d. The lambdas hold red, blue and d by reference, so these must outlive the
  // loop.
  struct {
    const char* name;
    std::function<void(Theme&)> set;
    std::function<void(const Theme&)> check;
  } cases[] = {
      {"text colours strong, code and headings 1-5",
       [&](Theme& t) { t.Text = red; },
       [&](const Theme& r) {
         EXPECT_EQ(r.Strong, red);
         EXPECT_EQ(r.Code, red);
         for (int i = 0; i < 5; i++) EXPECT_EQ(r.Headings[static_cast<size_t>(i)].Color, red) << i;
         // Heading 6 follows Muted, which this caller left unset, so it gets the default and not
         // red.
         EXPECT_EQ(r.Headings[5].Color, d.Muted);
         EXPECT_EQ(r.Link, d.Link);
       }},
      {"muted colours quotes and heading 6",
       [&](Theme& t) { t.Muted = blue; },
       [&](const Theme& r) {
         EXPECT_EQ(r.QuoteText, blue);
         EXPECT_EQ(r.Headings[5].Color, blue);
         // The reverse case: setting Muted leaves the headings that follow Text at the default.
         EXPECT_EQ(r.Headings[0].Color, d.Text);
       }},
      {"a transparent colour with channels set is kept",
       [&](Theme& t) { t.Link = ui::Color(10, 0, 0, 0); },
       [&](const Theme& r) { EXPECT_EQ(r.Link, ui::Color(10, 0, 0, 0)); }},
      {"NaN is not zero",
       [&](Theme& t) { t.FontSize = std::nanf(""); },
       [&](const Theme& r) { EXPECT_TRUE(std::isnan(r.FontSize)); }},
      {"one cell padding, one heading field",
       [&](Theme& t) {
         t.TableCellPadding[1] = 1;
         t.Headings[2].Size = 2;
       },
       [&](const Theme& r) {
         EXPECT_EQ(r.TableCellPadding[0], 0.6f);
         EXPECT_EQ(r.TableCellPadding[1], 1);
         EXPECT_EQ(r.Headings[2].Size, 2);
         // Setting Size leaves the other fields of the same heading to be filled one by one; 600
         // is the default weight of level 3.
         EXPECT_EQ(r.Headings[2].Weight, 600);
       }},
      {"stripes stay off",
       [&](Theme& t) { t.Rule = red; },
       [&](const Theme& r) { EXPECT_TRUE(r.TableStripe.IsZero()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh theme for each case, so that no field set by an earlier one leaks into the next.
    Theme t;
    c.set(t);
    c.check(resolve(&t, d));
  }
}

}  // namespace
}  // namespace kivo::markdown
