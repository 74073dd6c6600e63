// Format recognition and the dispatch to each codec.
#include "internal/attachments/codec.h"

#include <optional>

namespace murlo::attachments {

const base::Error ErrFormat = base::Error::Sentinel("image: unknown format");

namespace codec {

base::Error DimensionsError() { return base::Error("image dimensions are too large"); }

bool PixelsWithinLimit(int64_t width, int64_t height) {
  // Dividing instead of multiplying keeps hostile 64-bit sizes from overflowing.
  return width > 0 && height > 0 && width <= MaxPixels / height;
}

std::string_view FormatName(Format f) {
  switch (f) {
    case Format::PNG: return "png";
    case Format::JPEG: return "jpeg";
    case Format::GIF: return "gif";
    case Format::WebP: return "webp";
    case Format::BMP: return "bmp";
  }
  return "";
}

base::Error FormatError(Format f, std::string_view reason) {
  std::string text(FormatName(f));
  text += ": ";
  size_t start = text.size();
  text += reason;
  if (text.size() > start + 1 && text[start] >= 'A' && text[start] <= 'Z' &&
      text[start + 1] >= 'a' && text[start + 1] <= 'z') {
    text[start] = static_cast<char>(text[start] - 'A' + 'a');
  }
  return base::Error(std::move(text));
}

namespace {

// A signature in which '?' matches any byte.
bool Matches(Bytes data, std::string_view magic) {
  if (data.size() < magic.size()) return false;
  for (size_t i = 0; i < magic.size(); i++) {
    if (magic[i] != '?' && static_cast<uint8_t>(magic[i]) != data[i]) return false;
  }
  return true;
}

std::optional<Format> Sniff(Bytes data) {
  using namespace std::string_view_literals;
  if (Matches(data, "\x89PNG\r\n\x1a\n"sv)) return Format::PNG;
  if (Matches(data, "\xff\xd8"sv)) return Format::JPEG;
  if (Matches(data, "GIF8?a"sv)) return Format::GIF;
  if (Matches(data, "RIFF????WEBPVP8"sv)) return Format::WebP;
  // The reserved words of a bitmap file header are zero; requiring that keeps text that
  // happens to start with "BM" from being taken for a bitmap.
  if (Matches(data, "BM????\0\0\0\0"sv)) return Format::BMP;
  return std::nullopt;
}

}  // namespace

base::Result<Config> DecodeConfig(Bytes data) {
  auto format = Sniff(data);
  if (!format) return ErrFormat;
  switch (*format) {
    case Format::PNG: return PngConfig(data);
    case Format::JPEG: return JpegConfig(data);
    case Format::GIF: return GifConfig(data);
    case Format::WebP: return WebpConfig(data);
    case Format::BMP: return BmpConfig(data);
  }
  return ErrFormat;
}

base::Result<Picture> Decode(Bytes data) {
  auto format = Sniff(data);
  if (!format) return ErrFormat;
  switch (*format) {
    case Format::PNG: return PngDecode(data);
    case Format::JPEG: return JpegDecode(data);
    case Format::GIF: return GifDecode(data);
    case Format::WebP: return WebpDecode(data);
    case Format::BMP: return BmpDecode(data);
  }
  return ErrFormat;
}

Image ToImage(Picture&& picture) {
  if (picture.image.Pix) return std::move(picture.image);
  Image img;
  img.Width = picture.width;
  img.Height = picture.height;
  img.Stride = static_cast<size_t>(picture.width) * 4;
  if (!picture.Paletted()) {
    img.Pix = std::make_shared<const std::vector<uint8_t>>(std::move(picture.pix));
    return img;
  }
  std::vector<uint8_t> rgba(picture.pix.size() * 4);
  uint8_t* out = rgba.data();
  for (uint8_t index : picture.pix) {
    // Decoders make every index valid; a stray one shows as transparent, not as garbage.
    static constexpr std::array<uint8_t, 4> kNone{0, 0, 0, 0};
    const auto& c = index < picture.palette.size() ? picture.palette[index] : kNone;
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
    out[3] = c[3];
    out += 4;
  }
  img.Pix = std::make_shared<const std::vector<uint8_t>>(std::move(rgba));
  return img;
}

}  // namespace codec
}  // namespace murlo::attachments
