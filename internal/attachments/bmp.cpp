// Windows bitmaps, decoded by our own code: uncompressed pictures of 1, 4, 8, 16, 24 and
// 32 bits per pixel, with the bitmap core header (12 bytes) or an info header of 40 to 124
// bytes, bottom-up or top-down rows, and bit-field masks for 16 and 32 bits. Run-length and
// embedded JPEG/PNG compression are refused with a reason.
//
// Everything a header states is checked against the bytes actually present before any
// pixel buffer is allocated.
#include <bit>
#include <string>

#include "internal/attachments/codec.h"

namespace murlo::attachments::codec {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;

enum Compression : uint32_t {
  kRGB = 0,
  kRLE8 = 1,
  kRLE4 = 2,
  kBitFields = 3,
  kAlphaBitFields = 6,
};

uint16_t U16(Bytes d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }
uint32_t U32(Bytes d, size_t at) {
  return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
         static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
int32_t I32(Bytes d, size_t at) { return static_cast<int32_t>(U32(d, at)); }

base::Error Fail(std::string_view reason) { return FormatError(Format::BMP, reason); }

// One colour channel of a 16- or 32-bit pixel: a run of bits somewhere in the word.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint64_t max = 0;  // the largest value of the run

  static bool Make(uint32_t mask, Channel* out) {
    out->mask = mask;
    if (mask == 0) return true;
    out->shift = std::countr_zero(mask);
    const uint32_t run = mask >> out->shift;
    if ((run & (run + 1)) != 0) return false;  // not one contiguous run
    out->max = run;
    return true;
  }
  uint8_t Get(uint32_t pixel) const {
    if (mask == 0) return 0;
    const uint64_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

struct Header {
  int64_t width = 0;
  int64_t height = 0;  // positive; see top_down
  bool top_down = false;
  int bpp = 0;
  uint32_t compression = kRGB;
  Channel red, green, blue, alpha;
  size_t palette_at = 0;
  size_t palette_entry = 4;  // bytes per palette entry
  size_t colors = 0;         // palette entries stated (bit depths of 8 and below)
  size_t pixels_at = 0;
};

base::Result<Header> ParseHeader(Bytes d) {
  if (d.size() < kFileHeaderSize + 4) return Fail("unexpected EOF");
  Header h;
  h.pixels_at = U32(d, 10);
  const uint32_t info_size = U32(d, kFileHeaderSize);
  const size_t info = kFileHeaderSize;

  uint32_t masks[4] = {0, 0, 0, 0};
  bool has_masks = false;
  if (info_size == kCoreHeaderSize) {
    if (d.size() < info + kCoreHeaderSize) return Fail("unexpected EOF");
    h.width = U16(d, info + 4);
    h.height = U16(d, info + 6);
    h.bpp = U16(d, info + 10);
    h.palette_at = info + kCoreHeaderSize;
    h.palette_entry = 3;
    if (h.bpp > 8 && h.bpp != 24) return Fail("unsupported bit depth " + std::to_string(h.bpp));
  } else if (info_size == 40 || info_size == 52 || info_size == 56 || info_size == 108 ||
             info_size == 124) {
    if (d.size() < info + info_size) return Fail("unexpected EOF");
    h.width = I32(d, info + 4);
    const int64_t height = I32(d, info + 8);
    h.top_down = height < 0;
    h.height = height < 0 ? -height : height;
    h.bpp = U16(d, info + 14);
    h.compression = U32(d, info + 16);
    const uint32_t colors_used = U32(d, info + 32);
    size_t after = info + info_size;
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
      // The 40-byte header is followed by its masks (three, or four with alpha); the larger
      // headers hold red, green and blue at offset 40 and, from 56 bytes on, alpha at 52.
      size_t count = info_size == 52 ? 3 : 4;
      if (info_size == 40) {
        count = h.compression == kAlphaBitFields ? 4 : 3;
        if (d.size() < after + count * 4) return Fail("unexpected EOF");
        after += count * 4;
      }
      for (size_t i = 0; i < count; i++) masks[i] = U32(d, info + 40 + 4 * i);
      has_masks = true;
    }
    h.palette_at = after;
    h.colors = colors_used;
  } else {
    return Fail("unsupported header size " + std::to_string(info_size));
  }

  switch (h.compression) {
    case kRGB:
      break;
    case kRLE8:
    case kRLE4:
      return Fail("run-length compressed bitmaps are not supported");
    case kBitFields:
    case kAlphaBitFields:
      if (h.bpp != 16 && h.bpp != 32) return Fail("bit fields need 16 or 32 bits per pixel");
      break;
    default:
      return Fail("unsupported compression " + std::to_string(h.compression));
  }
  if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) {
    return Fail("unsupported bit depth " + std::to_string(h.bpp));
  }

  if (!has_masks) {
    // Uncompressed 16-bit pixels are 5-5-5; 32-bit ones leave their top byte unused.
    if (h.bpp == 16) {
      masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
    } else {
      masks[0] = 0xff0000, masks[1] = 0x00ff00, masks[2] = 0x0000ff;
    }
  }
  if (!Channel::Make(masks[0], &h.red) || !Channel::Make(masks[1], &h.green) ||
      !Channel::Make(masks[2], &h.blue) || !Channel::Make(masks[3], &h.alpha)) {
    return Fail("invalid bit field masks");
  }
  if (h.bpp <= 8) {
    const size_t most = size_t{1} << h.bpp;
    if (h.colors == 0 || h.colors > most) h.colors = most;
  }
  return h;
}

// Bytes per stored row: rows are padded to whole 32-bit words.
uint64_t RowSize(const Header& h) {
  return (static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.bpp) + 31) / 32 * 4;
}

}  // namespace

base::Result<Config> BmpConfig(Bytes data) {
  BASE_ASSIGN(Header h, ParseHeader(data));
  return Config{Format::BMP, h.width, h.height};
}

base::Result<Picture> BmpDecode(Bytes data) {
  BASE_ASSIGN(Header h, ParseHeader(data));
  if (!PixelsWithinLimit(h.width, h.height)) return DimensionsError();
  if (h.bpp <= 8 && (h.palette_at > data.size() ||
                     h.colors * h.palette_entry > data.size() - h.palette_at)) {
    return Fail("palette is truncated");
  }
  const uint64_t row_size = RowSize(h);
  if (h.pixels_at > data.size() ||
      row_size * static_cast<uint64_t>(h.height) > data.size() - h.pixels_at) {
    return Fail("pixel data is truncated");
  }

  Picture p;
  p.width = static_cast<int>(h.width);
  p.height = static_cast<int>(h.height);
  const size_t w = static_cast<size_t>(p.width);
  auto source_row = [&](size_t y) {
    const size_t stored = h.top_down ? y : static_cast<size_t>(p.height) - 1 - y;
    return data.data() + h.pixels_at + stored * row_size;
  };

  if (h.bpp <= 8) {
    // Indices past the stated palette show as black, as other viewers show them.
    p.palette.assign(size_t{1} << h.bpp, {0, 0, 0, 0xff});
    for (size_t i = 0; i < h.colors; i++) {
      const uint8_t* e = data.data() + h.palette_at + i * h.palette_entry;
      p.palette[i] = {e[2], e[1], e[0], 0xff};  // stored blue, green, red
    }
    p.pix.resize(w * static_cast<size_t>(p.height));
    const unsigned per_byte = 8 / static_cast<unsigned>(h.bpp);
    const unsigned mask = (1u << h.bpp) - 1;
    for (size_t y = 0; y < static_cast<size_t>(p.height); y++) {
      const uint8_t* src = source_row(y);
      uint8_t* dst = p.pix.data() + y * w;
      for (size_t x = 0; x < w; x++) {
        const unsigned shift = 8 - static_cast<unsigned>(h.bpp) * (1 + x % per_byte);
        dst[x] = static_cast<uint8_t>((src[x / per_byte] >> shift) & mask);
      }
    }
    return p;
  }

  p.pix.resize(w * 4 * static_cast<size_t>(p.height));
  bool any_alpha = false;
  for (size_t y = 0; y < static_cast<size_t>(p.height); y++) {
    const uint8_t* src = source_row(y);
    uint8_t* dst = p.pix.data() + y * w * 4;
    for (size_t x = 0; x < w; x++, dst += 4) {
      if (h.bpp == 24) {
        const uint8_t* s = src + x * 3;
        dst[0] = s[2], dst[1] = s[1], dst[2] = s[0], dst[3] = 0xff;
        continue;
      }
      const uint8_t* s = src + x * (h.bpp / 8);
      uint32_t pixel = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8;
      if (h.bpp == 32) pixel |= static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
      dst[0] = h.red.Get(pixel);
      dst[1] = h.green.Get(pixel);
      dst[2] = h.blue.Get(pixel);
      if (h.alpha.mask == 0) {
        dst[3] = 0xff;
      } else {
        dst[3] = h.alpha.Get(pixel);
        any_alpha |= dst[3] != 0;
      }
    }
  }
  // Many writers declare an alpha mask and leave it zero everywhere; such a picture is
  // meant to be opaque, not invisible.
  if (h.alpha.mask != 0 && !any_alpha) {
    for (size_t i = 3; i < p.pix.size(); i += 4) p.pix[i] = 0xff;
  }
  return p;
}

}  // namespace murlo::attachments::codec
