// PNG encoding of captured frames.
#include <png.h>

#include "kivo/window.h"

namespace kivo {

// Expects tightly packed RGBA rows, four bytes a pixel; bytes beyond the image are ignored.
base::Result<std::string> encodePNG(int64_t width, int64_t height, const std::vector<uint8_t>& rgba) {
  if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff) {
    return base::Error("kivo: cannot encode an empty image");
  }
  // With both sides below 2^31 the product fits a 64-bit size_t. A 2 by 3 image needs 24 bytes.
  size_t want = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (rgba.size() < want) return base::Error("kivo: captured frame is shorter than its size");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer libpng only reports the size needed.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    return base::Error(std::string("kivo: png: ") + image.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    return base::Error(std::string("kivo: png: ") + image.message);
  }
  // The second call has set size to the bytes really written.
  out.resize(size);
  return out;
}

}  // namespace kivo
