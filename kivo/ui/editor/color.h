// The colour value that editor themes are made of: 8-bit red, green, blue and straight alpha.
// It stands in for the interface package's colour until that package exists; the fields,
// equality and the alpha scaling rule are the same, so the move is a rename.
#pragma once

#include <cstdint>

namespace kivo::editor {

struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;

  constexpr Color() = default;
  constexpr Color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) : R(r), G(g), B(b), A(a) {}

  // An opaque colour from 0xRRGGBB, the way palettes are written ("#f85149").
  static constexpr Color Hex(uint32_t rgb) {
    return Color(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 255);
  }

  // The same colour with its alpha scaled by f: x = A/255 × f becomes 0 at or below 0, 255 at
  // or above 1, else the integer part of x × 255 + 0.5. A NaN factor gives 0.
  Color Alpha(double f) const;

  // The zero colour (every byte 0) means "unset" wherever a theme says so.
  constexpr bool IsZero() const { return R == 0 && G == 0 && B == 0 && A == 0; }

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

}  // namespace kivo::editor
