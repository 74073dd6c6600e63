// The colours of highlighted code and of a code editor: 23 editor colours and one style per
// token kind, derived from the window's interface theme (ui::Theme) by DefaultTheme.
#pragma once

#include <array>

#include "kivo/ui/editor/syntax.h"
#include "kivo/ui/style/color.h"
#include "kivo/ui/style/theme.h"

namespace kivo::editor {

using ui::Color;

// How tokens of one kind are drawn. A colour with alpha 0 means the theme's Text colour.
struct TokenStyle {
  ui::Color Color;
  bool Italic = false;
  bool Bold = false;

  friend bool operator==(const TokenStyle&, const TokenStyle&) = default;
};

struct Theme {
  Color Background;
  Color Text;  // default text colour, and that of token kinds without a colour
  Color LineNumber;
  Color ActiveLineNumber;
  Color ActiveLine;
  Color Selection;
  Color InactiveSelection;
  Color Cursor;
  Color MatchingBracket;
  Color Match;
  Color CurrentMatch;
  Color Occurrence;
  Color IndentGuide;
  Color ActiveIndentGuide;
  Color WrapGuide;
  Color Whitespace;
  Color Error;
  Color Warning;
  Color Info;
  Color Hint;
  Color Added;
  Color Deleted;
  Color Modified;
  std::array<TokenStyle, kTokenKindCount> Tokens{};

  // Tokens[kind].Color when its alpha is not 0, else Text. kind must be below 25.
  Color TokenColor(TokenKind kind) const;

  friend bool operator==(const Theme&, const Theme&) = default;
};

// A complete editor theme: surface colours follow t, marks and token colours come from the
// dark or the light palette by t.Dark. The caller owns the result.
Theme DefaultTheme(const ui::Theme& t);

}  // namespace kivo::editor
