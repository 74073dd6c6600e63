// The CPU frame buffer and the conversions every drawing routine shares. Pixels are four
// bytes blue, green, red, alpha, premultiplied, sRGB-encoded; they are sampled at their
// centres (x + 0.5, y + 0.5).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

using scene::IPoint;
using scene::IRect;

struct Image {
  int64_t W = 0, H = 0;
  int64_t Stride = 0;  // bytes from one row to the next
  std::vector<uint8_t> Pix;

  uint8_t* Row(int64_t y) { return Pix.data() + y * Stride; }
  const uint8_t* Row(int64_t y) const { return Pix.data() + y * Stride; }
  // A tightly packed R, G, B, A copy (still premultiplied).
  std::vector<uint8_t> RGBA() const;
  // The same bytes as RGBA(), made in place when the rows are packed, for an image that is no
  // longer needed: it is left empty, and no second buffer of the picture's size is touched.
  std::vector<uint8_t> TakeRGBA();
};

// A w x h image with Stride 4w and zeroed pixels.
Image NewImage(int64_t w, int64_t h);

// A unit float to a byte: 0 at or below 0 (and for NaN), 255 at or above 1, else the
// truncation of v*255 + 0.5.
inline uint8_t to8(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(v * 255 + 0.5f);
}

inline float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Premultiplied R, G, B, A floats of a straight-alpha colour.
inline std::array<float, 4> Premul(scene::Color c) {
  float a = static_cast<float>(c.A) / 255;
  return {static_cast<float>(c.R) / 255 * a, static_cast<float>(c.G) / 255 * a,
          static_cast<float>(c.B) / 255 * a, a};
}

// Any radius nonzero (a negative zero counts as zero).
inline bool hasRadii(const scene::Radii& r) { return r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0; }

inline float opacityOf(float o) { return o == 0 ? 1 : o; }

}  // namespace kivo::raster
