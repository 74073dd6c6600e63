// PNG through libpng, the one codec every part of the system reads and writes PNG with:
// the header alone, whole pictures as straight 8-bit RGBA, and the encoder with libpng's
// default settings or faster ones (drawn pictures of few colours it writes itself). A package
// of its own (base_png) so that what does not use PNG does not need libpng.
//
// Error texts read "png: <reason>", the reason's first letter lowered ("png: not a PNG file").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/image.h"

namespace base::png {

// "png: image too large": Decode met a picture of more pixels than the caller allows.
extern const Error ErrTooLarge;
// "png: encoded image too large": the encoding grew past the caller's limit.
extern const Error ErrEncodedTooLarge;

// The size the header states.
struct Config {
  int64_t Width = 0;
  int64_t Height = 0;
};

// Reads the chunks before the pixel data. Only the critical chunks and transparency are
// interpreted; colour profiles, text and the rest are skipped unread, so reading a header
// never decompresses anything.
Result<Config> DecodeConfig(std::span<const uint8_t> data);

// The whole picture as straight 8-bit RGBA, rows packed (Stride 4 × Width): palettes, grey
// and transparency chunks expanded, 16-bit samples cut to their high byte, interlacing
// undone; gamma and colour profiles are not applied. A picture of more than `maxPixels`
// pixels fails with ErrTooLarge before any pixel is decoded.
Result<Image> Decode(std::span<const uint8_t> data,
                     uint64_t maxPixels = std::numeric_limits<uint64_t>::max());

// A picture of palette indices: one byte per pixel, rows packed (Width bytes each).
struct Paletted {
  int Width = 0;
  int Height = 0;
  std::span<const uint8_t> Indices;
  std::span<const std::array<uint8_t, 4>> Palette;  // straight RGBA, at most 256 entries
};

// How hard the encoder works for a small file.
enum class Effort {
  // libpng's default compression, with its filter chosen row by row: the smallest files,
  // whatever the picture.
  Default,
  // A picture of at most 256 colours as palette indices, compressed as runs of one colour
  // and rows repeating the row above, without searching for anything else: ten times
  // quicker on drawn pictures of flat colour and sharp edges, like the interface's own, whose
  // files come out two or three times as large as the default's. Other pictures: no filter
  // and zlib's fastest level; photographs grow far more.
  Fast,
};

// Encodes with libpng's default compression and filters (or the faster settings `effort`
// names), choosing the colour type as the picture allows: 8-bit RGB when every pixel is
// opaque, else 8-bit RGBA (with the fast effort, 8-bit palette when it has at most 256
// colours and rows of fewer than 2^24 pixels); a Paletted picture as 8-bit palette with a
// transparency chunk running to its last entry that is not opaque. Every effort decodes to the same pixels.
// When the output would grow past `maxSize` bytes, encoding stops with ErrEncodedTooLarge.
Result<std::vector<uint8_t>> Encode(const Image& img,
                                    size_t maxSize = std::numeric_limits<size_t>::max(),
                                    Effort effort = Effort::Default);
Result<std::vector<uint8_t>> Encode(const Paletted& img,
                                    size_t maxSize = std::numeric_limits<size_t>::max());

}  // namespace base::png
