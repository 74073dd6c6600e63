// Image fixtures for the tests, encoded at test time with the same libraries the product
// decodes with, so that no binary files live in the repository.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace murlo::attachments::testing {

using Bytes = std::vector<uint8_t>;
using Color = std::array<uint8_t, 4>;

inline constexpr Color kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255}, kBlue = {0, 0, 255, 255},
                       kBlack = {0, 0, 0, 255}, kWhite = {255, 255, 255, 255}, kClear = {0, 0, 0, 0};

// RGBA pixels, 4 × width per row, straight alpha.
struct Pixels {
  int width = 0;
  int height = 0;
  Bytes rgba;

  Color At(int x, int y) const;
  void Set(int x, int y, Color c);
};

Pixels Solid(int width, int height, Color c);
// A deterministic opaque pattern in which neighbouring pixels differ.
Pixels Pattern(int width, int height);

// PNG through libpng's full writer: any colour type, bit depth and interlacing. `raw` holds
// the rows as the PNG stores them (before filtering), packed for bit depths below 8.
struct PngSpec {
  int width = 0;
  int height = 0;
  int color_type = 6;  // PNG_COLOR_TYPE_RGBA
  int bit_depth = 8;
  bool interlaced = false;
  Bytes raw;
  std::vector<std::array<uint8_t, 3>> palette;
  Bytes trans;  // tRNS for palettes
};
Bytes WritePng(const PngSpec& spec);
Bytes EncodePng(const Pixels& p);  // 8-bit RGBA

// A PNG whose IHDR states any size, followed by a one-byte IDAT and IEND: enough for every
// header reader, and a few dozen bytes however large the picture claims to be.
Bytes PngHeaderOnly(uint32_t width, uint32_t height);

// JPEG: `components` 1 (grey from the red channel), 3 (RGB) or 4 (CMYK with an Adobe
// marker, the inks taken from `cmyk` as Adobe stores them, inverted).
Bytes EncodeJpeg(const Pixels& p, int quality = 95, bool progressive = false);
Bytes EncodeJpegGray(const Pixels& p);
Bytes EncodeJpegCmyk(int width, int height, std::array<uint8_t, 4> inverted_cmyk);

// GIF frames with their own placement, palette and transparency.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int transparent = -1;
  std::vector<std::array<uint8_t, 3>> palette;  // local colour table; empty = global
  Bytes indices;
};
Bytes EncodeGif(int screen_width, int screen_height,
                const std::vector<std::array<uint8_t, 3>>& global_palette,
                const std::vector<GifFrame>& frames);

Bytes EncodeWebpLossless(const Pixels& p);
Bytes EncodeWebpLossy(const Pixels& p, float quality);

std::string Sha256Hex(const Bytes& data);

}  // namespace murlo::attachments::testing
