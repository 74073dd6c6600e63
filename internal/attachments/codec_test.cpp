#include "internal/attachments/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/attachments/fixtures_test.h"

namespace murlo::attachments::codec {
namespace {

using namespace attachments::testing;
using ::testing::StartsWith;
using Bytes = attachments::testing::Bytes;  // owned bytes, not the codec's span

Pixels Rgba(Picture&& p) {
  Image img = ToImage(std::move(p));
  Pixels out{img.Width, img.Height, {}};
  for (int y = 0; y < img.Height; y++) {
    out.rgba.insert(out.rgba.end(), img.Row(y), img.Row(y) + img.Width * 4);
  }
  return out;
}

Pixels MustDecode(const Bytes& data) {
  auto r = Decode(data);
  if (!r.Ok()) {
    ADD_FAILURE() << r.Err().Text();
    return {};
  }
  return Rgba(std::move(r).Value());
}

// Pixels from a list of colours, row by row.
Pixels Of(int width, int height, std::vector<Color> colors) {
  Pixels p{width, height, {}};
  for (const Color& c : colors) p.rgba.insert(p.rgba.end(), c.begin(), c.end());
  return p;
}

// Every PNG colour type and depth comes out as 8-bit straight RGBA.
TEST(PngDecode, ColourTypes) {
  const Pixels interlaced_source = Pattern(11, 9);
  struct Case {
    const char* name;
    PngSpec spec;
    Pixels want;
  } cases[] = {
      {"rgb", {3, 1, 2, 8, false, {255, 0, 0, 0, 255, 0, 1, 2, 3}, {}, {}},
       Of(3, 1, {kRed, kGreen, {1, 2, 3, 255}})},
      {"grey", {3, 1, 0, 8, false, {0, 128, 255}, {}, {}},
       Of(3, 1, {kBlack, {128, 128, 128, 255}, kWhite})},
      {"grey with alpha", {2, 1, 4, 8, false, {50, 0, 200, 100}, {}, {}},
       Of(2, 1, {{50, 50, 50, 0}, {200, 200, 200, 100}})},
      {"1-bit grey", {3, 1, 0, 1, false, {0b10100000}, {}, {}}, Of(3, 1, {kWhite, kBlack, kWhite})},
      {"16-bit rgba cut to 8 bits",
       {1, 1, 6, 16, false, {0xab, 0xcd, 0x00, 0x80, 0xff, 0xff, 0x80, 0x00}, {}, {}},
       Of(1, 1, {{0xab, 0x00, 0xff, 0x80}})},
      {"palette with transparency",
       {3, 1, 3, 8, false, {0, 1, 2}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {0, 128}},
       Of(3, 1, {{255, 0, 0, 0}, {0, 255, 0, 128}, kBlue})},
      {"2-bit palette", {3, 1, 3, 2, false, {0b10010000}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {}},
       Of(3, 1, {kBlue, kGreen, kRed})},
      {"interlaced", {11, 9, 6, 8, true, interlaced_source.rgba, {}, {}}, interlaced_source},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MustDecode(WritePng(c.spec)).rgba, c.want.rgba);
  }
}

TEST(JpegDecode, ColourSpaces) {
  const Color teal = {20, 140, 160, 255};
  struct Case {
    const char* name;
    Bytes data;
    Color want;
  } cases[] = {
      {"baseline", EncodeJpeg(Solid(16, 16, teal)), teal},
      {"progressive", EncodeJpeg(Solid(16, 16, teal), 95, true), teal},
      {"grey", EncodeJpegGray(Solid(16, 16, {90, 0, 0, 255})), {90, 90, 90, 255}},
      // Inverted, as Adobe stores CMYK: no cyan, full magenta, no yellow, no black.
      {"cmyk", EncodeJpegCmyk(16, 16, {255, 0, 255, 255}), {255, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = MustDecode(c.data);
    ASSERT_EQ(p.width, 16);
    ASSERT_EQ(p.height, 16);
    for (int i = 0; i < 4; i++) {
      EXPECT_NEAR(p.At(7, 9)[i], c.want[i], 3) << "channel " << i;
    }
  }
}

// A one-pixel GIF by hand: a two-colour table and LZW data (code size 2) holding index 3,
// which the table does not have; with `transparent` 3, a control block names it transparent.
Bytes OnePixelGifWithIndex3(bool transparent) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // screen, 2-entry table
             0, 0, 0, 255, 255, 255};                               // the table
  if (transparent) b.insert(b.end(), {0x21, 0xf9, 4, 1, 0, 0, 3, 0});
  b.insert(b.end(), {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0,  // image descriptor
                     2, 2, 0x5c, 0x01, 0,             // clear, 3, end
                     0x3b});
  return b;
}

// A 2×2 screen whose first frame, at the origin, has no pixels: `width` or `height` is 0.
// The encoder cannot write one, so it is made by hand (its image data is a clear code and
// the end code).
Bytes EmptyFrameGif(uint8_t width, uint8_t height) {
  return {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0,  // screen, 2-entry table
          0, 0, 0, 255, 255, 255,                               // the table
          0x2c, 0, 0, 0, 0, width, 0, height, 0, 0,              // image descriptor
          2, 1, 0x2c, 0,                                         // clear, end
          0x3b};
}

// The first frame only, placed on the logical screen, with GIF's transparency rules.
TEST(GifDecode, FirstFrame) {
  const std::vector<std::array<uint8_t, 3>> rgb = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  Bytes rows10;
  for (int y = 0; y < 10; y++) rows10.insert(rows10.end(), {static_cast<uint8_t>(y % 3)});
  Pixels rows10_want{1, 10, {}};
  for (int y = 0; y < 10; y++) {
    const Color c = y % 3 == 0 ? kRed : y % 3 == 1 ? kGreen : kBlue;
    rows10_want.rgba.insert(rows10_want.rgba.end(), c.begin(), c.end());
  }
  struct Case {
    const char* name;
    Bytes data;
    Pixels want;
  } cases[] = {
      {"animation shows its first frame",
       EncodeGif(2, 1, rgb, {{0, 0, 2, 1, false, -1, {}, {0, 1}}, {0, 0, 2, 1, false, -1, {}, {2, 2}}}),
       Of(2, 1, {kRed, kGreen})},
      {"local colour table", EncodeGif(2, 1, rgb, {{0, 0, 2, 1, false, -1, {{9, 9, 9}, {7, 7, 7}}, {1, 0}}}),
       Of(2, 1, {{7, 7, 7, 255}, {9, 9, 9, 255}})},
      {"transparent index", EncodeGif(2, 1, rgb, {{0, 0, 2, 1, false, 1, {}, {0, 1}}}),
       Of(2, 1, {kRed, kClear})},
      {"transparent index past the palette", OnePixelGifWithIndex3(true), Of(1, 1, {kClear})},
      {"frame smaller than the screen",
       EncodeGif(3, 2, rgb, {{1, 1, 2, 1, false, -1, {}, {2, 0}}}),
       Of(3, 2, {kClear, kClear, kClear, kClear, kBlue, kRed})},
      {"interlaced rows", EncodeGif(1, 10, rgb, {{0, 0, 1, 10, true, -1, {}, rows10}}), rows10_want},
      {"frame zero pixels wide", EmptyFrameGif(0, 2), Of(2, 2, {kClear, kClear, kClear, kClear})},
      {"frame zero pixels high", EmptyFrameGif(2, 0), Of(2, 2, {kClear, kClear, kClear, kClear})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MustDecode(c.data).rgba, c.want.rgba);
  }
}

TEST(GifDecode, Failures) {
  struct Case {
    const char* name;
    Bytes data;
    const char* error;
  } cases[] = {
      {"index outside the palette", OnePixelGifWithIndex3(false), "gif: invalid pixel value"},
      {"no image", EncodeGif(2, 2, {{0, 0, 0}, {1, 1, 1}}, {}), "gif: no image"},
      {"screen too large",
       EncodeGif(8000, 4001, {{0, 0, 0}, {1, 1, 1}}, {{0, 0, 1, 1, false, -1, {}, {1}}}),
       "image dimensions are too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Decode(c.data);
    ASSERT_FALSE(r.Ok());
    EXPECT_EQ(r.Err().Text(), c.error);
  }
  // A frame reaching past the screen: patch the screen width of a valid file down.
  Bytes outside = EncodeGif(4, 1, {{0, 0, 0}, {1, 1, 1}}, {{0, 0, 4, 1, false, -1, {}, {1, 1, 1, 1}}});
  outside[6] = 2;
  auto r = Decode(outside);
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Err().Text(), "gif: frame bounds larger than image bounds");
}

TEST(WebpDecode, LossyKeepsAlpha) {
  Pixels p = Solid(32, 32, {200, 60, 20, 255});
  for (int x = 0; x < 32; x++) p.Set(x, 0, {200, 60, 20, 0});
  const Pixels out = MustDecode(EncodeWebpLossy(p, 90));
  ASSERT_EQ(out.width, 32);
  EXPECT_EQ(out.At(5, 0)[3], 0);
  const Color c = out.At(16, 16);
  EXPECT_NEAR(c[0], 200, 4);
  EXPECT_NEAR(c[1], 60, 4);
  EXPECT_NEAR(c[2], 20, 4);
  EXPECT_EQ(c[3], 255);
}

TEST(EncodePNG, ColourTypeAndSizeLimit) {
  const base::Error too_large("too large");
  Picture opaque{10, 10, Pattern(10, 10).rgba, {}, {}};
  Picture translucent = opaque;
  translucent.pix[3] = 7;
  Picture paletted{3, 1, {0, 1, 1}, {{1, 2, 3, 255}, {4, 5, 6, 0}}, {}};
  struct Case {
    const char* name;
    const Picture* picture;
    uint8_t color_type;  // as written in IHDR
  } cases[] = {{"opaque", &opaque, 2}, {"translucent", &translucent, 6}, {"paletted", &paletted, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = EncodePNG(Picture(*c.picture), 1 << 20, too_large);
    ASSERT_TRUE(png.Ok()) << png.Err().Text();
    EXPECT_EQ((*png)[25], c.color_type);
    EXPECT_EQ(MustDecode(*png).rgba, Rgba(Picture(*c.picture)).rgba) << "round trip";

    // The limit is inclusive, and the error given is the caller's own.
    EXPECT_TRUE(EncodePNG(Picture(*c.picture), png->size(), too_large).Ok());
    auto over = EncodePNG(Picture(*c.picture), png->size() - 1, too_large);
    ASSERT_FALSE(over.Ok());
    EXPECT_TRUE(base::Is(over.Err(), too_large));
  }
}

TEST(DecodeConfig, ReadsHeadersOnly) {
  // Headers that promise far more data than is there still give their sizes.
  auto png = DecodeConfig(PngHeaderOnly(7000, 3));
  ASSERT_TRUE(png.Ok());
  EXPECT_EQ(png->width, 7000);
  EXPECT_EQ(png->height, 3);
  Bytes jpeg = EncodeJpeg(Pattern(40, 30));
  jpeg.resize(jpeg.size() / 2);
  auto j = DecodeConfig(jpeg);
  ASSERT_TRUE(j.Ok()) << j.Err().Text();
  EXPECT_EQ(j->format, Format::JPEG);
  EXPECT_EQ(j->width, 40);
  EXPECT_EQ(j->height, 30);
}

}  // namespace
}  // namespace murlo::attachments::codec
