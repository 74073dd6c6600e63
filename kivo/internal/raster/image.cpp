#include "kivo/internal/raster/image.h"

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

}  // namespace kivo::raster
