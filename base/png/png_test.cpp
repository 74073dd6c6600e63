#include "base/png/png.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <set>
#include <string>

namespace base::png {
namespace {

using ::testing::StartsWith;

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<uint8_t> Pixels(const Image& img) {
  std::vector<uint8_t> out;
  for (int y = 0; y < img.Height; y++) out.insert(out.end(), img.Row(y), img.Row(y) + img.Width * 4);
  return out;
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

TEST(PNGDecode, EveryColourTypeBecomesStraightRGBA) {
  struct Case {
    const char* name;
    const std::string& png;
    int width, height;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {"palette with transparency", kPalettePNG, 2, 1, {255, 0, 0, 255, 0, 0, 255, 128}},
      {"16-bit grey and alpha: the high bytes", kGrayAlpha16PNG, 1, 2,
       {0x12, 0x12, 0x12, 0xff, 0xfe, 0xfe, 0xfe, 0x80}},
      {"interlaced", kInterlacedPNG, 2, 2,
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Image> img = Decode(Bytes(c.png));
    ASSERT_TRUE(img.Ok()) << img.Err().Text();
    EXPECT_EQ(img->Width, c.width);
    EXPECT_EQ(img->Height, c.height);
    EXPECT_EQ(img->Stride, static_cast<size_t>(c.width) * 4);
    EXPECT_EQ(Pixels(*img), c.want);
  }
}

TEST(PNGDecode, DamagedAndOversizedPicturesAreRefused) {
  std::string badCRC = kInterlacedPNG;
  badCRC[30] ^= 1;  // inside the header's checksum
  struct Case {
    const char* name;
    std::string png;
    uint64_t maxPixels;
  };
  const Case cases[] = {
      {"empty", "", 1 << 20},
      {"cut inside the pixels", kPalettePNG.substr(0, kPalettePNG.size() - 20), 1 << 20},
      {"damaged header", badCRC, 1 << 20},
  };
  for (const Case& c : cases) {
    Result<Image> img = Decode(Bytes(c.png), c.maxPixels);
    ASSERT_FALSE(img.Ok()) << c.name;
    EXPECT_THAT(img.Err().Text(), StartsWith("png: ")) << c.name;
  }
  // libpng's reasons read as the rest of the system's do.
  EXPECT_EQ(Decode(Bytes("GIF89a and more")).Err().Text(), "png: not a PNG file");

  // The limit counts pixels and is inclusive; the 16 GiB picture is refused before its pixels
  // are allocated.
  EXPECT_TRUE(Decode(Bytes(kInterlacedPNG), 4).Ok());
  EXPECT_TRUE(base::Is(Decode(Bytes(kInterlacedPNG), 3).Err(), ErrTooLarge));
  Result<Image> huge = Decode(Bytes(kHugePNG), uint64_t{1} << 30);
  ASSERT_FALSE(huge.Ok());
  EXPECT_EQ(huge.Err().Text(), "png: image too large");
}

TEST(PNGDecodeConfig, ReadsTheHeaderAlone) {
  Result<Config> huge = DecodeConfig(Bytes(kHugePNG));
  ASSERT_TRUE(huge.Ok()) << huge.Err().Text();
  EXPECT_EQ(huge->Width, 65536);
  EXPECT_EQ(huge->Height, 65536);
  EXPECT_FALSE(DecodeConfig(Bytes(kHugePNG.substr(0, 20))).Ok());
}

uint8_t ColourType(const std::vector<uint8_t>& png) { return png.size() > 25 ? png[25] : 0xff; }

// The colour type follows the picture, the bytes read back as the same pixels, rows may lie
// further apart than their width, and the size limit is inclusive.
TEST(PNGEncode, ColourTypeRoundTripAndLimit) {
  std::vector<uint8_t> opaque;
  for (int i = 0; i < 10 * 10; i++) {
    opaque.insert(opaque.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(3 * i), 7, 255});
  }
  std::vector<uint8_t> translucent = opaque;
  translucent[3] = 7;
  // 3x2 in rows of 16 bytes: the last 4 bytes of each row are not part of the picture.
  std::vector<uint8_t> padded = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 0, 0, 0, 0,
                                 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255};
  const Image padded_image{3, 2, 16, std::make_shared<const std::vector<uint8_t>>(padded)};
  const std::vector<uint8_t> indices = {0, 1, 1};
  const std::vector<std::array<uint8_t, 4>> palette = {{1, 2, 3, 255}, {4, 5, 6, 0}};
  const Paletted paletted{3, 1, indices, palette};

  struct Case {
    const char* name;
    Result<std::vector<uint8_t>> png;
    uint8_t colourType;  // as written in IHDR
    std::vector<uint8_t> pixels;
    std::function<Result<std::vector<uint8_t>>(size_t)> again;
  };
  const Image opaque_image = Image::FromRGBA(10, 10, opaque);
  const Image translucent_image = Image::FromRGBA(10, 10, translucent);
  Case cases[] = {
      {"opaque", Encode(opaque_image), 2, opaque,
       [&](size_t max) { return Encode(opaque_image, max); }},
      {"translucent", Encode(translucent_image), 6, translucent,
       [&](size_t max) { return Encode(translucent_image, max); }},
      {"rows with a stride", Encode(padded_image), 2,
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255},
       [&](size_t max) { return Encode(padded_image, max); }},
      {"paletted", Encode(paletted), 3, {1, 2, 3, 255, 4, 5, 6, 0, 4, 5, 6, 0},
       [&](size_t max) { return Encode(paletted, max); }},
      {"fast, few colours", Encode(translucent_image, std::numeric_limits<size_t>::max(), Effort::Fast), 3,
       translucent, [&](size_t max) { return Encode(translucent_image, max, Effort::Fast); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.png.Ok()) << c.png.Err().Text();
    EXPECT_EQ(ColourType(*c.png), c.colourType);
    Result<Image> back = Decode(*c.png);
    ASSERT_TRUE(back.Ok()) << back.Err().Text();
    EXPECT_EQ(Pixels(*back), c.pixels);

    EXPECT_TRUE(c.again(c.png->size()).Ok());
    Result<std::vector<uint8_t>> over = c.again(c.png->size() - 1);
    ASSERT_FALSE(over.Ok());
    EXPECT_TRUE(base::Is(over.Err(), ErrEncodedTooLarge));
  }
}

// Checks a file's chunks by hand, apart from libpng: each chunk's CRC, the image data as one
// complete zlib stream (its Adler-32 checked by inflate) of exactly the rows' bytes, and
// nothing after IEND.
void ExpectSoundFile(const std::vector<uint8_t>& png, size_t rowBytes, int height) {
  ASSERT_GE(png.size(), 8u);
  auto be32 = [&](size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  std::vector<uint8_t> idat;
  std::string last;
  size_t at = 8;
  while (at < png.size()) {
    ASSERT_LE(at + 12, png.size());
    const uint32_t n = be32(at);
    ASSERT_LE(at + 12 + n, png.size());
    last.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[at + 4], n + 4));
    EXPECT_EQ(crc, be32(at + 8 + n)) << last;
    if (last == "IDAT") idat.insert(idat.end(), &png[at + 8], &png[at + 8 + n]);
    at += 12 + n;
  }
  EXPECT_EQ(last, "IEND");
  z_stream z{};
  ASSERT_EQ(inflateInit(&z), Z_OK);
  std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(height) + 1);
  z.next_in = idat.data();
  z.avail_in = static_cast<uInt>(idat.size());
  z.next_out = rows.data();
  z.avail_out = static_cast<uInt>(rows.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u);
  EXPECT_EQ(z.total_out, rows.size() - 1);
  inflateEnd(&z);
}

// The fast settings against the default ones on random pictures: flat runs broken by noise,
// runs across whole rows and rows repeating the row above, opaque or not, some with rows wider
// than the picture, some of colours drawn from a set of about 256 (either side of what a
// palette holds), and widths at the edges of what the fast file's matches reach. Both files
// decode to the input; the fast one is sound and paletted exactly when the picture has at most
// 256 colours.
TEST(PNGEncode, FastEffortDecodesToTheSamePixels) {
  std::mt19937 rng(20261216);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Widths where a row is too short for a match one row back, just reaches 32 KB back, and
  // does not.
  const int edges[] = {1, 2, 32767, 32768};
  const int rounds = 300;
  for (int round = 0; round < rounds + 8; round++) {
    const bool pooled = round < rounds && round % 4 == 1;
    const bool edge = round >= rounds;
    const bool repeating = round % 3 == 2;
    // Colours of three levels a channel: wide rows of them stay within a palette.
    const bool few = repeating || edge;
    int w = pooled ? 30 + below(20) : 1 + below(round % 3 == 0 ? 3 : round % 7 == 0 ? 700 : 40);
    int h = pooled ? 30 + below(20) : 1 + below(round % 5 == 0 ? 3 : 40);
    if (edge) w = edges[(round - rounds) % 4], h = 2 + below(4);
    const size_t stride = static_cast<size_t>(w + below(3)) * 4;
    const bool opaque = below(2) == 0;
    // Noise is rare in some pictures, so that runs outgrow the longest match.
    const int noise = round % 7 == 0 ? 400 : 6;
    std::vector<std::array<uint8_t, 4>> pool(pooled ? static_cast<size_t>(250 + below(13)) : 0);
    for (auto& c : pool) {
      for (uint8_t& b : c) b = static_cast<uint8_t>(rng());
      if (opaque) c[3] = 255;
    }
    std::vector<uint8_t> pix(stride * static_cast<size_t>(h), 0xa5);
    std::array<uint8_t, 4> run{};
    std::set<std::array<uint8_t, 4>> colours;
    for (int y = 0; y < h; y++) {
      if (y > 0 && ((edge && y == 1) || (few && below(2) == 0))) {
        std::copy_n(pix.begin() + static_cast<ptrdiff_t>((y - 1) * stride), static_cast<size_t>(w) * 4,
                    pix.begin() + static_cast<ptrdiff_t>(y * stride));
        continue;
      }
      for (int x = 0; x < w; x++) {
        std::array<uint8_t, 4> px = run;
        if (pooled) {
          // Runs of the set's colours, then every one of them in turn at the end, so that a
          // colour past the 256th is met last.
          const size_t i = static_cast<size_t>(y * w + x), tail = static_cast<size_t>(w * h) - pool.size();
          if (below(3) == 0) run = pool[static_cast<size_t>(below(static_cast<int>(pool.size())))];
          px = i >= tail ? pool[i - tail] : run;
        } else {
          if (below(8 * noise / 6) == 0) {
            for (uint8_t& c : run) c = static_cast<uint8_t>(rng() % (few ? 3 : 256));
            if (opaque) run[3] = 255;
          }
          px = run;
          if (below(noise) == 0) px[static_cast<size_t>(below(opaque ? 3 : 4))] = static_cast<uint8_t>(rng() % (few ? 3 : 256));
        }
        colours.insert(px);
        std::copy(px.begin(), px.end(), pix.begin() + static_cast<ptrdiff_t>(y * stride + static_cast<size_t>(x) * 4));
      }
    }
    const Image img{w, h, stride, std::make_shared<const std::vector<uint8_t>>(pix)};
    SCOPED_TRACE(::testing::Message() << "round " << round << ": " << w << "x" << h << " stride " << stride << ", "
                                      << colours.size() << " colours");
    Result<std::vector<uint8_t>> fast = Encode(img, std::numeric_limits<size_t>::max(), Effort::Fast);
    Result<std::vector<uint8_t>> usual = Encode(img);
    ASSERT_TRUE(fast.Ok()) << fast.Err().Text();
    ASSERT_TRUE(usual.Ok()) << usual.Err().Text();
    const bool paletted = colours.size() <= 256;
    EXPECT_EQ(ColourType(*fast), paletted ? 3 : ColourType(*usual));
    ExpectSoundFile(*fast, static_cast<size_t>(w) * (paletted ? 1 : ColourType(*usual) == 2 ? 3 : 4) + 1, h);
    Result<Image> back = Decode(*fast);
    ASSERT_TRUE(back.Ok()) << back.Err().Text();
    ASSERT_EQ(Pixels(*back), Pixels(img));
    ASSERT_EQ(Pixels(*Decode(*usual)), Pixels(img));
  }
}

TEST(PNGEncode, MalformedPicturesAreRefused) {
  const auto four = std::make_shared<const std::vector<uint8_t>>(4, 0);
  const std::vector<uint8_t> indices = {0, 1};
  const std::vector<std::array<uint8_t, 4>> one = {{0, 0, 0, 255}};
  const std::vector<std::array<uint8_t, 4>> many(257, {0, 0, 0, 255});
  struct Case {
    const char* name;
    Result<std::vector<uint8_t>> png;
    const char* error;
  } cases[] = {
      {"no pixels", Encode(Image{}), "png: empty picture"},
      {"shorter than its size", Encode(Image{2, 1, 8, four}), "png: malformed picture"},
      {"stride below the width", Encode(Image{1, 1, 3, four}), "png: malformed picture"},
      {"indices for another size", Encode(Paletted{3, 1, indices, one}), "png: malformed picture"},
      {"more than 256 colours", Encode(Paletted{2, 1, indices, many}), "png: malformed picture"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.png.Ok()) << c.name;
    EXPECT_EQ(c.png.Err().Text(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace base::png
