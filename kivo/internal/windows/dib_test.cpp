#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kivo/internal/windows/png_codec.h"
#include "kivo/internal/windows/transfer_formats.h"
#include "kivo/internal/windows/bytes_test.h"

namespace kivo::windows {
namespace {

using ::testing::StartsWith;

std::string LE16(uint16_t v) { return LE32(v).substr(0, 2); }

// 3 x 2 pixels: 24-bit rows need padding (9 bytes to 12), and every alpha differs.
base::Image Reference() {
  return base::Image::FromRGBA(3, 2, {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,   255, 0,  //
                                      10,  20, 30, 40,  50, 60,  70, 80,  90, 100, 110, 120});
}

base::Image Opaque(const base::Image& img) {
  std::vector<uint8_t> pix = *img.Pix;
  for (size_t i = 3; i < pix.size(); i += 4) pix[i] = 255;
  return base::Image::FromRGBA(img.Width, img.Height, std::move(pix));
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
std::string MakeDIB(const base::Image& img, const Layout& l) {
  const int32_t h = img.Height;
  std::string out = LE32(l.headerSize) + LE32(static_cast<uint32_t>(img.Width)) +
                    LE32(static_cast<uint32_t>(l.topDown ? -h : h)) + LE16(1) + LE16(l.bits) +
                    LE32(l.compression);
  out.resize(l.headerSize, '\0');
  if (l.masks) out += LE32(0xff0000) + LE32(0xff00) + LE32(0xff);
  const size_t stride = (static_cast<size_t>(img.Width) * l.bits + 31) / 32 * 4;
  for (int i = 0; i < img.Height; i++) {
    const int y = l.topDown ? i : img.Height - 1 - i;
    std::string row;
    for (int x = 0; x < img.Width; x++) {
      const uint8_t* p = img.Row(y) + x * 4;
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

void ExpectImage(const std::optional<base::Image>& got, const base::Image& want,
                 const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what;
  EXPECT_EQ(got->Width, want.Width) << what;
  EXPECT_EQ(got->Height, want.Height) << what;
  EXPECT_EQ(got->Stride, static_cast<size_t>(got->Width) * 4) << what;
  EXPECT_EQ(*got->Pix, *want.Pix) << what;
}

TEST(DIBTest, ImageToDIBLayout) {
  const base::Image img = base::Image::FromRGBA(2, 1, {1, 2, 3, 4, 250, 251, 252, 0});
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
  const base::Image ref = Reference();
  for (const Case& c : cases) {
    const base::Image want = c.alpha ? ref : Opaque(ref);
    const std::string dib = MakeDIB(ref, c.layout);
    ExpectImage(dibToImage(dib), want, c.name);

    base::Result<std::string> png = dibToPNG(dib);
    ASSERT_TRUE(png.Ok()) << c.name << ": " << png.Err().Text();
    base::Result<base::Image> decoded = decodePNG(*png, 1 << 20);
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
  std::optional<base::Image> img = dibToImage(dib);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->Width, 4096);
  EXPECT_EQ(img->Height, 4096);
  EXPECT_EQ(img->Pix->back(), 255);
  dib.pop_back();
  EXPECT_EQ(dibToImage(dib), std::nullopt);
}

// 65536 x 65536 RGBA in its header (16 GiB of pixels), with almost no pixel data.
const std::string kHugePNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x01\x00\x00\x00\x01"
    "\x00\x00\x08\x06\x00\x00\x00\x6c\x84\x30\xe3\x00\x00\x00\x09\x49\x44\x41\x54\x78\x9c\x63"
    "\x00\x00\x00\x01\x00\x01\x5e\xff\x7d\xf9\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    66);


TEST(DIBTest, PNGsTheDIBCannotHoldAreRefused) {
  // A DIB's image size is a 32-bit field: larger pictures are refused before their pixels
  // are allocated.
  base::Result<std::string> huge = pngToDIB(kHugePNG);
  ASSERT_FALSE(huge.Ok());
  EXPECT_EQ(huge.Err().Text(), "png: image too large");
  base::Result<std::string> notPNG = pngToDIB("not a PNG");
  ASSERT_FALSE(notPNG.Ok());
  EXPECT_THAT(notPNG.Err().Text(), StartsWith("png: "));
}

}  // namespace
}  // namespace kivo::windows
