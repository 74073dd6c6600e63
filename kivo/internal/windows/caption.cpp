// Caption button tables, metrics and colours.
#include "kivo/internal/windows/caption.h"

namespace kivo::windows {

// One box alone still brings all three buttons; the one without its box is then drawn disabled,
// since buttonEnabled() reads the style on its own.
std::vector<CaptionButton> shownCaptionButtons(bool minimizeBox, bool maximizeBox) {
  if (!minimizeBox && !maximizeBox) return {CaptionButton::Close};
  return {CaptionButton::Minimize, CaptionButton::Maximize, CaptionButton::Close};
}

char32_t captionGlyph(CaptionButton b, bool maximized) {
  switch (b) {
    case CaptionButton::Minimize: return 0xE921;
    case CaptionButton::Maximize: return maximized ? 0xE923 : 0xE922;
    case CaptionButton::Close: return 0xE8BB;
  }
  return 0;
}

int64_t captionHitTest(CaptionButton b) {
  switch (b) {
    case CaptionButton::Minimize: return 8;   // HTMINBUTTON
    case CaptionButton::Maximize: return 9;   // HTMAXBUTTON
    case CaptionButton::Close: return 20;     // HTCLOSE
  }
  // HTCLIENT, for a value outside the enum.
  return 1;
}

uint32_t captionCommand(CaptionButton b, bool maximized) {
  switch (b) {
    case CaptionButton::Minimize: return 0xF020;                      // SC_MINIMIZE
    case CaptionButton::Maximize: return maximized ? 0xF120 : 0xF030;  // SC_RESTORE, SC_MAXIMIZE
    case CaptionButton::Close: return 0xF060;                         // SC_CLOSE
  }
  return 0;
}

int64_t captionIndexAt(int64_t x, int64_t y, int64_t buttonWidth, int64_t height, size_t buttons) {
  // Negative x must go first: division truncates toward zero, so −1 / 69 would give 0 and hit the
  // first button. The width check also keeps the division from dividing by zero.
  if (x < 0 || y < 0 || y >= height || buttonWidth <= 0) return -1;
  int64_t i = x / buttonWidth;
  return i < static_cast<int64_t>(buttons) ? i : -1;
}

// The order of the tests is the precedence: disabled, red close, pressed, hovered, inactive, idle.
// An inactive window therefore dims only buttons that are neither hovered nor pressed.
CaptionColors captionColors(CaptionButton b, bool enabled, bool hovered, bool pressed,
                            bool windowActive, bool dark, bool fluentFont) {
  const uint8_t g = dark ? 255 : 0;
  const uint8_t a = dark ? 255 : 228;
  const RGBA clear{0, 0, 0, 1};
  if (!enabled) return {clear, {g, g, g, 92}};
  if (b == CaptionButton::Close && (hovered || pressed)) {
    RGBA red = fluentFont ? RGBA{196, 43, 28, 255} : RGBA{232, 17, 35, 255};
    if (pressed) red.A = 204;
    return {red, {255, 255, 255, 255}};
  }
  if (pressed) return {{g, g, g, 51}, {g, g, g, a}};
  if (hovered) return {{g, g, g, 26}, {g, g, g, a}};
  if (!windowActive) return {clear, {g, g, g, 114}};
  return {clear, {g, g, g, a}};
}

// `e` is the glyph's effective alpha and `m` what the background adds beneath it. As m is at most
// 255 − e, the sum fits in the top byte and no channel carries into the next.
uint32_t captionOver(RGBA glyph, uint32_t coverage, RGBA background) {
  uint32_t e = coverage * glyph.A / 255;
  uint32_t m = (255 - e) * background.A / 255;
  uint32_t r = (e * glyph.R + m * background.R) / 255;
  uint32_t gg = (e * glyph.G + m * background.G) / 255;
  uint32_t bb = (e * glyph.B + m * background.B) / 255;
  return (e + m) << 24 | r << 16 | gg << 8 | bb;
}

}  // namespace kivo::windows
