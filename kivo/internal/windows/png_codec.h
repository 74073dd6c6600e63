// PNG for the clipboard's and drags' bitmap formats: base's codec (libpng) where the program
// has it, the Windows Imaging Component in the Windows program, which has no libpng.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/image.h"

namespace kivo::windows {

// The size the header states, without decoding anything else.
struct PNGSize {
  int64_t Width = 0;
  int64_t Height = 0;
};
base::Result<PNGSize> decodePNGSize(std::string_view data);
// The picture as straight 8-bit RGBA, rows packed. A picture of more than maxPixels pixels is
// refused with "png: image too large" before any pixel is decoded; other failures read
// "png: <reason>".
base::Result<base::Image> decodePNG(std::string_view data, uint64_t maxPixels);
// The picture as a PNG file.
base::Result<std::string> encodePNG(const base::Image& image);

}  // namespace kivo::windows
