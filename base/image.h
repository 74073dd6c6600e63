// A decoded picture in memory, as codecs produce it and previews, captures and the clipboard
// pass it around. The pixels are shared and immutable, so whoever keeps a picture holds a
// reference, never a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace base {

// 8-bit red, green, blue and alpha per pixel, in that byte order, with straight (not
// premultiplied) alpha. Rows run top to bottom, Stride bytes apart (at least 4 × Width).
struct Image {
  int Width = 0;
  int Height = 0;
  size_t Stride = 0;
  std::shared_ptr<const std::vector<uint8_t>> Pix;

  // A picture of tightly packed rows (Stride 4 × width) that takes over `pixels`.
  static Image FromRGBA(int width, int height, std::vector<uint8_t> pixels) {
    return Image{width, height, static_cast<size_t>(width) * 4,
                 std::make_shared<const std::vector<uint8_t>>(std::move(pixels))};
  }

  // The first byte of row y; y must be in [0, Height).
  const uint8_t* Row(int y) const { return Pix->data() + static_cast<size_t>(y) * Stride; }
};

}  // namespace base
