// The caption buttons of a window with a hidden title bar, for the parts that need no system
// call: which buttons show, their glyphs, hit-test codes and commands, their metrics at a DPI,
// the colours of each state and the blending that paints a glyph over its background.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::windows {

enum class CaptionButton : int64_t { Minimize = 0, Maximize = 1, Close = 2 };

// Only close without minimize and maximize boxes; otherwise all three.
std::vector<CaptionButton> shownCaptionButtons(bool minimizeBox, bool maximizeBox);

// The icon-font code point (maximize turns into restore while maximized).
char32_t captionGlyph(CaptionButton b, bool maximized);
// The non-client hit-test code Windows sees for the button (HTMINBUTTON, HTMAXBUTTON, HTCLOSE).
int64_t captionHitTest(CaptionButton b);
// The system command of a click (SC_MINIMIZE, SC_MAXIMIZE or SC_RESTORE, SC_CLOSE).
uint32_t captionCommand(CaptionButton b, bool maximized);

inline constexpr int64_t kCaptionButtonWidth = 46;  // DIP
inline constexpr int64_t kCaptionHeight = 32;       // DIP, unless the window says otherwise
inline constexpr int64_t kCaptionCornerWidth = 16;  // DIP of the top edge that resizes the corner
inline constexpr int64_t kCaptionGlyphHeight = 10;  // DIP

// Which button a point of the strip (strip pixels) is over, or −1: above the band, left of it,
// or past the last button.
int64_t captionIndexAt(int64_t x, int64_t y, int64_t buttonWidth, int64_t height, size_t buttons);

// 8-bit channels, straight (the table's values).
struct RGBA {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const RGBA&) const = default;
};

struct CaptionColors {
  RGBA Background, Glyph;
  bool operator==(const CaptionColors&) const = default;
};

// The colours of a button: close turns red when hovered or pressed (a brighter red without the
// Fluent font); the idle background has alpha 1, so the strip looks empty but still takes the
// mouse.
CaptionColors captionColors(CaptionButton b, bool enabled, bool hovered, bool pressed,
                            bool windowActive, bool dark, bool fluentFont);

// The glyph colour at `coverage` (0..255) over the background, premultiplied, packed as
// 0xAARRGGBB (B, G, R, A bytes in memory).
uint32_t captionOver(RGBA glyph, uint32_t coverage, RGBA background);

}  // namespace kivo::windows
