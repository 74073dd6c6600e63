// The colour value of the whole interface: 8-bit sRGB channels with straight alpha, plus an
// optional extension for colours outside sRGB. Renderers use the 8-bit part; the extension
// travels beside the ops in the scene's wide-colour table for renderers that can show it.
// These types live below the interface package so that lower packages (code highlighting)
// can share them without depending on the engine.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::ui {

// Extended-range sRGB-encoded components in units of 1/8192; all zero means no extension.
struct wideRGB {
  int16_t R = 0, G = 0, B = 0;
  constexpr bool none() const { return R == 0 && G == 0 && B == 0; }
  friend constexpr bool operator==(const wideRGB&, const wideRGB&) = default;
};

struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  // With an extension, R, G and B hold the gamut-mapped sRGB fallback of the same colour.
  wideRGB wide;

  constexpr Color() = default;
  constexpr Color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) : R(r), G(g), B(b), A(a) {}

  // The two colours blended by t (clamped to 0..1) in encoded space; colours with an
  // extension are blended in extended range.
  Color Mix(const Color& other, float t) const;
  // The colour with its alpha scaled by f (alphaByte); colour channels are unchanged.
  Color Alpha(float f) const;
  // The 8-bit part alone.
  Color SRGB() const { return Color(R, G, B, A); }
  scene::Color scene() const { return scene::Color{R, G, B, A}; }
  // The grey of equal luminance, alpha kept, no extension.
  Color gray() const;
  // The encoded components: the extension / 8192 when present, else the bytes / 255.
  std::array<float, 3> extended() const;

  // Every byte 0: "unset" wherever a theme or style says so.
  constexpr bool IsZero() const { return R == 0 && G == 0 && B == 0 && A == 0 && wide.none(); }

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

constexpr Color RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return Color(r, g, b, a); }

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa", the "#" optional, white space around ignored.
// Error: "ui: invalid color %q" with the text as given.
base::Result<Color> parseHex(std::string_view s);
// parseHex for constant colours: a failure is a programming error.
Color Hex(std::string_view s);

// A = a/255 × f as a byte: 0 at or below 0 (and for NaN), 255 at or above 1, else
// trunc(x × 255 + 0.5).
uint8_t alphaByte(float a, float f);

// A colour from extended-range encoded components: sRGB within quantisation error becomes a
// plain 8-bit colour; anything wider keeps the extension with a gamut-mapped fallback. A
// non-finite component gives opaque black.
Color fromWide(float r, float g, float b);
// Linear interpolation of the extended components of a and b (alpha is the caller's).
Color mixWide(float t, const Color& a, const Color& b);

// The wide-colour entry for an op's colour, second colour and border colour (any of which
// may be absent); false when none of them carries a visible extension.
std::pair<scene::WideColors, bool> wideSet(const Color* color, const Color* color2, const Color* border);

}  // namespace kivo::ui
