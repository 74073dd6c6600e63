// The typography and colours of a Markdown view. DefaultTheme derives a complete theme from
// the window's interface theme; a caller may hand the view a partial theme, whose zero fields
// take the defaults (resolve).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "kivo/ui/editor/theme.h"
#include "kivo/ui/style/color.h"
#include "kivo/ui/style/theme.h"

namespace kivo::markdown {

// One heading level. Size, Top and Bottom are multiples of the theme's FontSize.
struct HeadingStyle {
  float Size = 0;
  int Weight = 0;
  ui::Color Color;
  float Top = 0;     // least gap above the heading
  float Bottom = 0;  // gap to the next block, in place of BlockSpacing
  bool Rule = false;  // a 1-pixel rule under the heading

  friend bool operator==(const HeadingStyle&, const HeadingStyle&) = default;
};

// Sizes are pixels (px), multiples of FontSize (em) or line-height factors, as noted.
struct Theme {
  float FontSize = 0;          // px; every em value multiplies it
  std::string Font;            // body family; empty inherits the element's
  std::string CodeFont;        // inline code, code blocks, HTML blocks and math
  float LineHeight = 0;        // factor
  float CodeLineHeight = 0;    // factor, inside code blocks
  ui::Color Text;
  ui::Color Muted;             // markers, footnotes, HTML and math source, image labels
  ui::Color Link;              // link text while it fades in, footnote references
  ui::Color Strong;            // strong text when it differs from Text
  int StrongWeight = 0;
  ui::Color Code;              // inline code outside links
  ui::Color CodeBackground;    // inline code spans and image placeholders
  float CodeSize = 0;          // factor of the surrounding size
  float BlockSpacing = 0;      // em
  float ItemSpacing = 0;       // em
  std::array<HeadingStyle, 6> Headings{};
  float ListIndent = 0;        // em: the marker column
  ui::Color QuoteBar;
  ui::Color QuoteText;
  float QuoteBarWidth = 0;     // px
  ui::Color Rule;              // thematic breaks, heading rules, the line above footnotes
  ui::Color CodeBlockBackground;
  ui::Color CodeBlockBorder;
  float CodeBlockRadius = 0;   // px
  float CodeBlockPadding = 0;  // em
  std::shared_ptr<const editor::Theme> CodeColors;  // compared by identity
  ui::Color TableBorder;
  ui::Color TableHeader;
  ui::Color TableStripe;       // alpha 0: no stripes; never filled in by resolve
  std::array<float, 2> TableCellPadding{};  // em: horizontal, vertical
  float TableMaxColumn = 0;    // em
  ui::Color Mark;              // background of <mark> text
  ui::Color Checkbox;          // fill of a checked task box
  ui::Color CheckboxMark;      // its mark

  // v em in pixels.
  float em(float v) const { return v * FontSize; }

  friend bool operator==(const Theme&, const Theme&) = default;
};

// A complete theme for the window's interface theme. The caller owns the result.
Theme DefaultTheme(const ui::Theme& ui);

// The caller's theme (or none) with every zero field taken from the defaults.
Theme resolve(const Theme* caller, const Theme& defaults);

}  // namespace kivo::markdown
