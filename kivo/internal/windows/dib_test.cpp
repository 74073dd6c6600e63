#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kivo/internal/windows/png_codec.h"
#include "kivo/internal/windows/transfer_formats.h"

namespace kivo::windows {
namespace {

using ::testing::StartsWith;

std::string LE32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; i++) out += static_cast<char>(v >> (8 * i));
  return out;
}

std::string LE16(uint16_t v) { return LE32(v).substr(0, 2); }

// 3 x 2 pixels: 24-bit rows need padding (9 bytes to 12), and every alpha differs.
RGBAImage Reference() {
  return {3, 2, {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,   255, 0,  //
                 10,  20, 30, 40,  50, 60,  70, 80,  90, 100, 110, 120}};
}

RGBAImage Opaque(RGBAImage img) {
  for (size_t i = 3; i < img.Pix.size(); i += 4) img.Pix[i] = 255;
  return img;
}

struct Layout {
  uint32_t headerSize;
  uint16_t bits;
  uint32_t compression;
  bool masks;    // three colour masks after the header
  bool topDown;  // negative height
};

// The DIB of `img` as another program would write it: the fourth byte of 32-bit pixels holds
// the alpha whatever the header, and row padding holds 0xee.
std::string MakeDIB(const RGBAImage& img, const Layout& l) {
  const int32_t h = static_cast<int32_t>(img.H);
  std::string out = LE32(l.headerSize) + LE32(static_cast<uint32_t>(img.W)) +
                    LE32(static_cast<uint32_t>(l.topDown ? -h : h)) + LE16(1) + LE16(l.bits) +
                    LE32(l.compression);
  out.resize(l.headerSize, '\0');
  if (l.masks) out += LE32(0xff0000) + LE32(0xff00) + LE32(0xff);
  const size_t stride = (static_cast<size_t>(img.W) * l.bits + 31) / 32 * 4;
  for (int64_t i = 0; i < img.H; i++) {
    const int64_t y = l.topDown ? i : img.H - 1 - i;
    std::string row;
    for (int64_t x = 0; x < img.W; x++) {
      const uint8_t* p = &img.Pix[static_cast<size_t>((y * img.W + x) * 4)];
      row += static_cast<char>(p[2]);
      row += static_cast<char>(p[1]);
      row += static_cast<char>(p[0]);
      if (l.bits == 32) row += static_cast<char>(p[3]);
    }
    row.resize(stride, '\xee');
    out += row;
  }
  return out;
}

void ExpectImage(const std::optional<RGBAImage>& got, const RGBAImage& want,
                 const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what;
  EXPECT_EQ(got->W, want.W) << what;
  EXPECT_EQ(got->H, want.H) << what;
  EXPECT_EQ(got->Pix, want.Pix) << what;
}

TEST(DIBTest, ImageToDIBLayout) {
  const RGBAImage img{2, 1, {1, 2, 3, 4, 250, 251, 252, 0}};
  EXPECT_EQ(imageToDIB(img), LE32(40) + LE32(2) + LE32(0xffffffff) + LE16(1) + LE16(32) + LE32(0) +
                                 LE32(8) + std::string(16, '\0') +
                                 std::string("\x03\x02\x01\x04\xfc\xfb\xfa\x00", 8));
  EXPECT_EQ(imageToDIB(img).size(), 48u);
}

TEST(DIBTest, VariantsToImageToPNGAndBack) {
  struct Case {
    const char* name;
    Layout layout;
    bool alpha;  // the fourth byte is read as alpha
  };
  const Case cases[] = {
      {"24-bit bottom-up", {40, 24, 0, false, false}, false},
      {"24-bit top-down", {40, 24, 0, false, true}, false},
      {"32-bit, plain header: fourth byte ignored", {40, 32, 0, false, false}, false},
      {"32-bit top-down", {40, 32, 0, false, true}, false},
      {"bit fields after a plain header", {40, 32, 3, true, false}, false},
      {"V4 header", {108, 32, 3, false, true}, true},
      {"V5 header with bit fields", {124, 32, 3, false, false}, true},
      {"V5 header uncompressed", {124, 32, 0, false, true}, true},
      {"V5 header, 24-bit", {124, 24, 0, false, false}, false},
  };
  const RGBAImage ref = Reference();
  for (const Case& c : cases) {
    const RGBAImage want = c.alpha ? ref : Opaque(ref);
    const std::string dib = MakeDIB(ref, c.layout);
    ExpectImage(dibToImage(dib), want, c.name);

    base::Result<std::string> png = dibToPNG(dib);
    ASSERT_TRUE(png.Ok()) << c.name << ": " << png.Err().Text();
    base::Result<RGBAImage> decoded = decodePNG(*png, 1 << 20);
    ASSERT_TRUE(decoded.Ok()) << c.name;
    ExpectImage(*decoded, want, c.name);

    // Back to the clipboard's own DIB: the same pixels, with alpha, top-down.
    base::Result<std::string> back = pngToDIB(*png);
    ASSERT_TRUE(back.Ok()) << c.name;
    EXPECT_EQ(*back, imageToDIB(want)) << c.name;
  }
}

TEST(DIBTest, MalformedOrOversizedRefused) {
  const std::string good = MakeDIB(Reference(), {40, 32, 0, false, false});  // 40 + 24 bytes
  ASSERT_TRUE(dibToImage(good).has_value());
  auto with = [&](size_t at, const std::string& bytes) {
    std::string d = good;
    d.replace(at, bytes.size(), bytes);
    return d;
  };
  struct Case {
    const char* name;
    std::string dib;
  };
  const std::string wide24 = MakeDIB(Reference(), {40, 24, 0, false, false});  // stride 12
  const Case cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, 39)},
      {"zero width", with(4, LE32(0))},
      {"negative width", with(4, LE32(static_cast<uint32_t>(-3)))},
      {"zero height", with(8, LE32(0))},
      {"most negative height", with(8, LE32(0x80000000))},
      {"16 bits", with(14, LE16(16))},
      {"8 bits", with(14, LE16(8))},
      {"run-length", with(16, LE32(1))},
      {"JPEG", with(16, LE32(4))},
      {"PNG", with(16, LE32(5))},
      {"header size 39", with(0, LE32(39))},
      {"header beyond the data", with(0, LE32(65))},
      {"header size huge", with(0, LE32(0xffffffff))},
      {"last row one byte short", good.substr(0, good.size() - 1)},
      {"24-bit last row without padding", wide24.substr(0, wide24.size() - 3)},
      {"bit fields without room for masks", with(16, LE32(3))},
      {"4097 x 4097 (above 64 MiB)", with(4, LE32(4097) + LE32(4097))},
      {"wider than 16 Mi pixels", with(4, LE32(16777217) + LE32(1))},
      {"rows beyond the data", with(8, LE32(3))},
  };
  for (const Case& c : cases) {
    // In a buffer of exactly its size, so that a sanitizer build catches any read past it.
    std::unique_ptr<char[]> exact(new char[c.dib.size()]);
    std::memcpy(exact.get(), c.dib.data(), c.dib.size());
    const std::string_view dib(exact.get(), c.dib.size());
    EXPECT_EQ(dibToImage(dib), std::nullopt) << c.name;
    base::Result<std::string> png = dibToPNG(dib);
    EXPECT_TRUE(!png.Ok() && png.Err().Is(ErrBitmap)) << c.name;
  }
}

TEST(DIBTest, LargestAcceptedBitmap) {
  // 4096 x 4096 at 32 bits is exactly 64 MiB of pixels.
  std::string dib =
      LE32(40) + LE32(4096) + LE32(static_cast<uint32_t>(-4096)) + LE16(1) + LE16(32) + LE32(0);
  dib.resize(40 + (size_t{64} << 20), '\x7f');
  std::optional<RGBAImage> img = dibToImage(dib);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->W, 4096);
  EXPECT_EQ(img->H, 4096);
  EXPECT_EQ(img->Pix[img->Pix.size() - 1], 255);
  dib.pop_back();
  EXPECT_EQ(dibToImage(dib), std::nullopt);
}

// PNG files made by hand for the decoder's colour-type paths.
// 2x1 palette: red opaque, blue with alpha 128 from tRNS; gAMA (1.0) and tEXt chunks must not
// change the pixels.
const std::string kPalettePNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x01\x08\x03\x00\x00\x00\xc3\xfc\x8f\xb8\x00\x00\x00\x04\x67\x41\x4d\x41\x00\x01\x86"
    "\xa0\x31\xe8\x96\x5f\x00\x00\x00\x06\x50\x4c\x54\x45\xff\x00\x00\x00\x00\xff\x6c\xa1\xfd"
    "\x8e\x00\x00\x00\x02\x74\x52\x4e\x53\xff\x80\x08\x0f\xb3\x6a\x00\x00\x00\x0d\x74\x45\x58"
    "\x74\x43\x6f\x6d\x6d\x65\x6e\x74\x00\x68\x65\x6c\x6c\x6f\xe6\xff\xae\x24\x00\x00\x00\x0b"
    "\x49\x44\x41\x54\x78\x9c\x63\x60\x60\x04\x00\x00\x04\x00\x02\xbf\x7a\x3f\x4a\x00\x00\x00"
    "\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    141);

// 1x2 grey and alpha at 16 bits: (0x1234, 0xff00) over (0xfedc, 0x8000).
const std::string kGrayAlpha16PNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x02\x10\x04\x00\x00\x00\x63\x18\xa2\xef\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63"
    "\x10\x32\xf9\xcf\xc0\xf0\xef\x4e\x03\x03\x00\x10\xd1\x03\xa0\x74\x95\x44\x08\x00\x00\x00"
    "\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    75);

// 2x2 RGB, interlaced: (1,2,3) (4,5,6) over (7,8,9) (10,11,12).
const std::string kInterlacedPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x02\x08\x02\x00\x00\x01\x8a\xd3\xaa\xe5\x00\x00\x00\x17\x49\x44\x41\x54\x78\x9c\x63"
    "\x60\x64\x62\x66\x60\x61\x65\x63\x60\xe7\xe0\xe4\xe2\xe6\x01\x00\x01\x96\x00\x4f\x90\xb4"
    "\xab\x70\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    80);

// 65536 x 65536 RGBA in its header (16 GiB of pixels), with almost no pixel data.
const std::string kHugePNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x01\x00\x00\x00\x01"
    "\x00\x00\x08\x06\x00\x00\x00\x6c\x84\x30\xe3\x00\x00\x00\x09\x49\x44\x41\x54\x78\x9c\x63"
    "\x00\x00\x00\x01\x00\x01\x5e\xff\x7d\xf9\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    66);


TEST(PNGTest, DecodesEveryColourTypeToStraightRGBA) {
  struct Case {
    const char* name;
    const std::string& png;
    RGBAImage want;
  };
  const Case cases[] = {
      {"palette with transparency", kPalettePNG, {2, 1, {255, 0, 0, 255, 0, 0, 255, 128}}},
      {"16-bit grey and alpha",
       kGrayAlpha16PNG,
       {1, 2, {0x12, 0x12, 0x12, 0xff, 0xfe, 0xfe, 0xfe, 0x80}}},
      {"interlaced",
       kInterlacedPNG,
       {2, 2, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}}},
  };
  for (const Case& c : cases) {
    base::Result<RGBAImage> img = decodePNG(c.png, 1 << 20);
    ASSERT_TRUE(img.Ok()) << c.name << ": " << img.Err().Text();
    ExpectImage(*img, c.want, c.name);
  }
}

TEST(PNGTest, RefusesDamagedAndOversizedPictures) {
  struct Case {
    const char* name;
    std::string png;
    uint64_t maxBytes;
  };
  std::string badCRC = kInterlacedPNG;
  badCRC[30] ^= 1;  // inside the header's checksum
  const Case cases[] = {
      {"empty", "", 1 << 20},
      {"not a PNG", "GIF89a", 1 << 20},
      {"cut inside the pixels", kPalettePNG.substr(0, kPalettePNG.size() - 20), 1 << 20},
      {"damaged header", badCRC, 1 << 20},
      {"larger than allowed", kInterlacedPNG, 15},  // 16 bytes of pixels
  };
  for (const Case& c : cases) {
    base::Result<RGBAImage> img = decodePNG(c.png, c.maxBytes);
    ASSERT_FALSE(img.Ok()) << c.name;
    EXPECT_THAT(img.Err().Text(), StartsWith("png: ")) << c.name;
  }
  EXPECT_TRUE(decodePNG(kInterlacedPNG, 16).Ok());
  // A DIB's image size is a 32-bit field: larger pictures are refused before their pixels
  // are allocated.
  base::Result<std::string> huge = pngToDIB(kHugePNG);
  ASSERT_FALSE(huge.Ok());
  EXPECT_EQ(huge.Err().Text(), "png: image too large");
  EXPECT_FALSE(pngToDIB("not a PNG").Ok());
  EXPECT_FALSE(encodePNG(RGBAImage{}).Ok());
}

}  // namespace
}  // namespace kivo::windows
