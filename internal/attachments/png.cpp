// PNG through the shared codec: the header alone for attachments, whole pictures for
// previews, and the encoder that stores other formats as PNG.
#include "base/png/png.h"
#include "internal/attachments/codec.h"

namespace murlo::attachments::codec {

base::Result<Config> PngConfig(Bytes data) {
  BASE_ASSIGN(base::png::Config config, base::png::DecodeConfig(data));
  return Config{Format::PNG, config.Width, config.Height};
}

base::Result<Picture> PngDecode(Bytes data) {
  base::Result<Image> img = base::png::Decode(data, MaxPixels);
  if (!img.Ok()) {
    if (base::Is(img.Err(), base::png::ErrTooLarge)) return DimensionsError();
    return img.Err();
  }
  Picture p;
  p.width = img->Width;
  p.height = img->Height;
  p.image = std::move(*img);
  return p;
}

base::Result<std::vector<uint8_t>> EncodePNG(Picture&& picture, size_t max_size,
                                             const base::Error& too_large) {
  base::Result<std::vector<uint8_t>> png =
      picture.Paletted()
          ? base::png::Encode(
                base::png::Paletted{picture.width, picture.height, picture.pix, picture.palette},
                max_size)
          : base::png::Encode(ToImage(std::move(picture)), max_size);
  if (!png.Ok() && base::Is(png.Err(), base::png::ErrEncodedTooLarge)) return too_large;
  return png;
}

}  // namespace murlo::attachments::codec
