// PNG through libpng for the bitmap formats of the clipboard: pictures are read and written
// as straight 8-bit RGBA, the way the rest of the transfer code sees pixels.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "kivo/internal/windows/transfer_formats.h"

namespace kivo::windows {

// The picture as straight RGBA whatever its stored colour type and depth (16-bit samples
// keep their high byte, transparency chunks become alpha; gamma and colour profiles are not
// applied). A failure of libpng gives its message after "png: "; a picture whose pixels would
// take more than maxBytes is refused before any is decoded.
base::Result<RGBAImage> decodePNG(std::string_view data, uint64_t maxBytes);
// The image as an 8-bit RGBA PNG.
base::Result<std::string> encodePNG(const RGBAImage& image);

}  // namespace kivo::windows
