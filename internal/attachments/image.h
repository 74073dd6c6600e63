// A decoded picture in memory, as previews and views use it. It sits with the attachments
// for now because they are what produces it; the pixels are shared and immutable, so a view
// that keeps a preview holds a reference, never a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace murlo::attachments {

// 8-bit red, green, blue and alpha per pixel, in that byte order, with straight (not
// premultiplied) alpha. Rows run top to bottom, Stride bytes apart (at least 4 × Width).
struct Image {
  int Width = 0;
  int Height = 0;
  size_t Stride = 0;
  std::shared_ptr<const std::vector<uint8_t>> Pix;

  // The first byte of row y; y must be in [0, Height).
  const uint8_t* Row(int y) const { return Pix->data() + static_cast<size_t>(y) * Stride; }
};

}  // namespace murlo::attachments
