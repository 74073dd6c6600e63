// FromFile, FromBytes and Thumbnail: the rules on what is accepted and how it is stored.
#include "internal/attachments/attachments.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/sha256.h"
#include "internal/attachments/codec.h"
#include "internal/attachments/scale.h"

namespace murlo::attachments {
namespace {

base::Error TooLong() { return base::Error("images must be smaller than 16 MB"); }


// Reads at most `limit` bytes of the file.
base::Result<std::vector<uint8_t>> ReadFilePrefix(const std::string& path, size_t limit) {
  BASE_ASSIGN(base::os::File file, base::os::File::Open(path, base::os::File::kRead));
  std::vector<uint8_t> bytes;
  constexpr size_t kChunk = 1 << 16;
  // The stated size (plus room for the read that finds the end) spares the reallocations
  // and the unused capacity an attachment would otherwise keep for as long as it lives.
  if (auto info = file.Stat(); info.Ok()) {
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(info->Size + kChunk, limit)));
  }
  while (bytes.size() < limit) {
    const size_t have = bytes.size();
    bytes.resize(have + std::min(kChunk, limit - have));
    BASE_ASSIGN(size_t got, file.Read(bytes.data() + have, bytes.size() - have));
    bytes.resize(have + got);
    if (got == 0) break;
  }
  return bytes;
}

// FromBytes over bytes the caller hands over, so that a file read need not be copied again.
base::Result<domain::Attachment> Make(std::string_view name, std::span<const uint8_t> data,
                                      std::vector<uint8_t>* owned) {
  if (data.empty() || data.size() > MaxBytes) return TooLong();
  auto config = codec::DecodeConfig(data);
  if (!config.Ok()) {
    return base::Error::Wrapping(
        "choose a PNG, JPEG, WebP, or GIF image: " + config.Err().Text(), config.Err());
  }
  if (!codec::PixelsWithinLimit(config->width, config->height)) return codec::DimensionsError();

  std::string mime = "image/";
  std::vector<uint8_t> stored;
  if (config->format == codec::Format::PNG || config->format == codec::Format::JPEG) {
    mime += codec::FormatName(config->format);
    if (owned) {
      stored = std::move(*owned);
    } else {
      stored.assign(data.begin(), data.end());
    }
  } else {
    BASE_ASSIGN(codec::Picture picture, codec::Decode(data));
    BASE_ASSIGN(stored, codec::EncodePNG(std::move(picture), MaxBytes,
                                         base::Error("decoded image is larger than 16 MB")));
    mime += "png";
  }

  domain::Attachment a;
  a.ID = base::SHA256Hex(
      std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
  a.Name = std::string(name);
  a.MIME = std::move(mime);
  a.Width = config->width;
  a.Height = config->height;
  a.Data = std::make_shared<const std::vector<uint8_t>>(std::move(stored));
  return a;
}

}  // namespace

base::Result<domain::Attachment> FromFile(const std::string& path) {
  // One byte past the limit is enough to tell an oversized file from one at the limit.
  BASE_ASSIGN(std::vector<uint8_t> bytes, ReadFilePrefix(path, MaxBytes + 1));
  return Make(base::filepath::Base(path), bytes, &bytes);
}

base::Result<domain::Attachment> FromBytes(std::string_view name, std::span<const uint8_t> data) {
  return Make(name, data, nullptr);
}

base::Result<Image> Thumbnail(std::span<const uint8_t> data) {
  BASE_ASSIGN(codec::Picture picture, codec::Decode(data));
  Image img = codec::ToImage(std::move(picture));
  if (img.Width <= PreviewSize && img.Height <= PreviewSize) return img;
  const int64_t w = img.Width, h = img.Height;
  int64_t width = PreviewSize, height = PreviewSize;
  if (h < w) {
    height = h * PreviewSize / w;
  } else {
    width = w * PreviewSize / h;
  }
  return ScaleCatmullRom(img, static_cast<int>(std::max<int64_t>(width, 1)),
                         static_cast<int>(std::max<int64_t>(height, 1)));
}

}  // namespace murlo::attachments
