#include "kivo/ui/editor/theme.h"

#include <string>

#include "base/error.h"

namespace kivo::editor {

Color Theme::TokenColor(TokenKind kind) const {
  if (kind >= kTokenKindCount) base::Fatal("editor: token kind " + std::to_string(static_cast<int>(kind)) + " out of range");
  const Color& c = Tokens[kind].Color;
  return c.A != 0 ? c : Text;
}

namespace {

// An opaque colour from 0xRRGGBB, the way the palettes below are written.
constexpr Color hexRGB(uint32_t rgb) {
  return Color(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 255);
}

// One palette: the fixed marks and the token colours (0 for kinds drawn in Text).
struct palette {
  Color activeLine, matchingBracket, match, currentMatch, occurrence;
  uint32_t error, warning, info, hint, added, deleted, modified;
  std::array<uint32_t, kTokenKindCount> tokens;
};

constexpr palette kDark = {
    Color(255, 255, 255, 11), Color(255, 255, 255, 89), Color(255, 210, 60, 56), Color(255, 160, 40, 128),
    Color(255, 255, 255, 26),
    0xf85149, 0xd29922, 0x58a6ff, 0x8b949e, 0x5ecc71, 0xff6762, 0x69b1ff,
    {
        0,         // text
        0xff7b72,  // keyword
        0xffa657,  // type
        0xd2a8ff,  // function
        0,         // identifier
        0x79c0ff,  // property
        0x79c0ff,  // constant
        0x79c0ff,  // number
        0xa5d6ff,  // string
        0x79c0ff,  // escape
        0x7ee787,  // regexp
        0x8b949e,  // comment
        0xff7b72,  // operator
        0,         // punctuation
        0x7ee787,  // tag
        0x79c0ff,  // attribute
        0xd2a8ff,  // meta
        0x79c0ff,  // heading
        0,         // emphasis
        0,         // strong
        0xa5d6ff,  // link
        0xa5d6ff,  // code
        0x7ee787,  // inserted
        0xffa198,  // deleted
        0xf85149,  // error
    },
};

constexpr palette kLight = {
    Color(0, 0, 0, 9), Color(0, 0, 0, 77), Color(255, 200, 0, 77), Color(255, 140, 0, 115), Color(0, 0, 0, 18),
    0xd1242f, 0x9a6700, 0x0969da, 0x6e7781, 0x0dbe4e, 0xff2e3f, 0x009fff,
    {
        0,         // text
        0xcf222e,  // keyword
        0x953800,  // type
        0x8250df,  // function
        0,         // identifier
        0x0550ae,  // property
        0x0550ae,  // constant
        0x0550ae,  // number
        0x0a3069,  // string
        0x0550ae,  // escape
        0x116329,  // regexp
        0x6e7781,  // comment
        0xcf222e,  // operator
        0,         // punctuation
        0x116329,  // tag
        0x0550ae,  // attribute
        0x8250df,  // meta
        0x0550ae,  // heading
        0,         // emphasis
        0,         // strong
        0x0a3069,  // link
        0x0a3069,  // code
        0x116329,  // inserted
        0x82071e,  // deleted
        0xd1242f,  // error
    },
};

}  // namespace

Theme DefaultTheme(const ui::Theme& t) {
  const palette& p = t.Dark ? kDark : kLight;
  Theme th;
  th.Background = t.Background;
  th.Text = t.Text;
  th.LineNumber = t.TextMuted.Alpha(0.75);
  th.ActiveLineNumber = t.Text;
  th.Selection = t.Selection;
  th.InactiveSelection = t.Selection.Alpha(0.55);
  th.Cursor = t.Accent;
  th.IndentGuide = t.Border.Alpha(0.55);
  th.ActiveIndentGuide = t.TextMuted.Alpha(0.6);
  th.WrapGuide = t.Border.Alpha(0.6);
  th.Whitespace = t.TextMuted.Alpha(0.45);

  th.ActiveLine = p.activeLine;
  th.MatchingBracket = p.matchingBracket;
  th.Match = p.match;
  th.CurrentMatch = p.currentMatch;
  th.Occurrence = p.occurrence;
  th.Error = hexRGB(p.error);
  th.Warning = hexRGB(p.warning);
  th.Info = hexRGB(p.info);
  th.Hint = hexRGB(p.hint);
  th.Added = hexRGB(p.added);
  th.Deleted = hexRGB(p.deleted);
  th.Modified = hexRGB(p.modified);
  for (int k = 0; k < kTokenKindCount; ++k) {
    if (p.tokens[static_cast<size_t>(k)] != 0) th.Tokens[static_cast<size_t>(k)].Color = hexRGB(p.tokens[static_cast<size_t>(k)]);
  }
  th.Tokens[TokenHeading].Bold = true;
  th.Tokens[TokenEmphasis].Italic = true;
  th.Tokens[TokenStrong].Bold = true;
  return th;
}

}  // namespace kivo::editor
