/*
 * Allocates zeroed, tightly packed frame buffers and turns their blue-first pixels into red-first
 * bytes, either as a copy that leaves the image alone or by reusing its storage.
 */
#include "kivo/internal/raster/image.h"

#include <cstring>

namespace kivo::raster {

Image NewImage(int64_t w, int64_t h) {
  Image img;
  img.W = w < 0 ? 0 : w;
  img.H = h < 0 ? 0 : h;
  img.Stride = 4 * img.W;
  img.Pix.assign(static_cast<size_t>(img.Stride * img.H), 0);
  return img;
}

std::vector<uint8_t> Image::RGBA() const {
  std::vector<uint8_t> out(static_cast<size_t>(4 * W * H));
  for (int64_t y = 0; y < H; y++) {
    const uint8_t* s = Row(y);
    uint8_t* d = out.data() + 4 * W * y;
    for (int64_t x = 0; x < W; x++) {
      d[4 * x + 0] = s[4 * x + 2];
      d[4 * x + 1] = s[4 * x + 1];
      d[4 * x + 2] = s[4 * x + 0];
      d[4 * x + 3] = s[4 * x + 3];
    }
  }
  return out;
}

std::vector<uint8_t> Image::TakeRGBA() {
  std::vector<uint8_t> out;
  if (Stride == 4 * W) {
    out = std::move(Pix);
    out.resize(static_cast<size_t>(4 * W * H));
    uint8_t* p = out.data();
    for (size_t i = 0, n = out.size(); i < n; i += 4) {
      uint32_t v;
      std::memcpy(&v, p + i, 4);
      // With the lowest byte first in memory, the mask keeps green and alpha while blue and red
      // trade places: bytes 1, 2, 3, 4 become 3, 2, 1, 4.
      v = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
      std::memcpy(p + i, &v, 4);
    }
  } else {
    out = RGBA();
  }
  *this = Image{};
  return out;
}

}  // namespace kivo::raster
