/*
 * Forwards the three PNG functions to base's codec and converts only the byte types. Input is
 * viewed in place as uint8_t, without a copy, while encoded output is copied from a vector into a
 * string.
 */
#include "kivo/internal/windows/png_codec.h"

#include <span>
#include <vector>

#include "base/png/png.h"

namespace kivo::windows {

base::Result<PNGSize> decodePNGSize(std::string_view data) {
  BASE_ASSIGN(base::png::Config c, base::png::DecodeConfig(
                                       {reinterpret_cast<const uint8_t*>(data.data()), data.size()}));
  return PNGSize{c.Width, c.Height};
}

base::Result<base::Image> decodePNG(std::string_view data, uint64_t maxPixels) {
  return base::png::Decode({reinterpret_cast<const uint8_t*>(data.data()), data.size()},
                           maxPixels);
}

base::Result<std::string> encodePNG(const base::Image& image) {
  BASE_ASSIGN(std::vector<uint8_t> png, base::png::Encode(image));
  return std::string(png.begin(), png.end());
}

}  // namespace kivo::windows
