// The image codecs behind the attachments: recognising a format from its first bytes,
// reading dimensions from the header alone, decoding whole pictures and writing PNG (through
// the shared PNG codec).
// Internal to the package; the public face is attachments.h.
//
// Every decoder checks the picture's size against MaxPixels before it allocates pixels, so
// a hostile header can never make it reserve more than about 128 MB.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/attachments/attachments.h"

namespace murlo::attachments::codec {

using Bytes = std::span<const uint8_t>;

enum class Format { PNG, JPEG, GIF, WebP, BMP };

// "png", "jpeg", "gif", "webp" or "bmp": the MIME subtype and the prefix of the format's
// error texts.
std::string_view FormatName(Format f);

// The picture's format and size as its header states them.
struct Config {
  Format format = Format::PNG;
  int64_t width = 0;
  int64_t height = 0;
};

// A decoded picture before it becomes an Image or a PNG. Paletted pictures (GIF, BMP of 8
// bits or fewer) keep one index per pixel and their palette, so that re-encoding them stays
// paletted and small; the others hold RGBA pixels with straight alpha, 4 × width per row,
// either in `pix` or, from the shared PNG decoder, already as an Image (`pix` then empty).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pix;
  std::vector<std::array<uint8_t, 4>> palette;  // RGBA; empty for an RGBA picture
  Image image;

  bool Paletted() const { return !palette.empty(); }
};

// "<format name>: <reason>", the reason's first letter lowered as in Go-style messages
// ("Not a JPEG file" becomes "not a JPEG file"; "JPEG ..." stays).
base::Error FormatError(Format f, std::string_view reason);

// "image dimensions are too large".
base::Error DimensionsError();

// Reports whether width and height are both positive with a product of at most MaxPixels.
bool PixelsWithinLimit(int64_t width, int64_t height);

// Recognises the format by its leading bytes and reads the header. Errors: ErrFormat when
// nothing recognises them, or
// the format's own reason ("png: ...", "jpeg: ...").
base::Result<Config> DecodeConfig(Bytes data);

// Decodes the whole picture (a GIF's first frame). Fails with the format's reason, or with
// DimensionsError() when the picture exceeds MaxPixels.
base::Result<Picture> Decode(Bytes data);

// The picture as RGBA pixels with straight alpha, palettes expanded.
Image ToImage(Picture&& picture);

// Encodes the picture as PNG with the library's default compression: paletted pictures as
// 8-bit palette, opaque ones as RGB, others as RGBA. When the output would grow past
// max_size bytes, encoding stops and the result is `too_large`.
base::Result<std::vector<uint8_t>> EncodePNG(Picture&& picture, size_t max_size,
                                             const base::Error& too_large);

// Per-format entry points, used by the dispatch above and by the tests.
base::Result<Config> PngConfig(Bytes data);
base::Result<Picture> PngDecode(Bytes data);
base::Result<Config> JpegConfig(Bytes data);
base::Result<Picture> JpegDecode(Bytes data);
base::Result<Config> GifConfig(Bytes data);
base::Result<Picture> GifDecode(Bytes data);
base::Result<Config> WebpConfig(Bytes data);
base::Result<Picture> WebpDecode(Bytes data);
base::Result<Config> BmpConfig(Bytes data);
base::Result<Picture> BmpDecode(Bytes data);

}  // namespace murlo::attachments::codec
