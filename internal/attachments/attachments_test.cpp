/*
 * Checks what FromBytes, FromFile and Thumbnail accept, store and refuse, using images encoded in
 * memory. Inputs come from the fixture encoders or are built byte by byte here, pass through the
 * function under test, and are judged by their ID, MIME type, size, stored bytes or error text.
 * Where pixels matter, the stored bytes go back through Thumbnail and are compared as RGBA. The
 * FromFile tests first write their input into a temporary folder, except those for a missing file
 * and for /dev/zero.
 */
#include "internal/attachments/attachments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/os/files.h"
#include "internal/attachments/fixtures_test.h"

namespace murlo::attachments {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The texts are spelled out here rather than shared with the implementation, so rewording a
// message there fails these tests. kChoose is only a prefix: the decoder's reason follows its
// colon.
constexpr char kTooLong[] = "images must be smaller than 16 MB";
constexpr char kTooLarge[] = "image dimensions are too large";
constexpr char kChoose[] = "choose a PNG, JPEG, WebP, or GIF image: ";

// A JPEG padded with zeros after its end marker to exactly `size` bytes.
Bytes JpegOfSize(size_t size) {
  // The size must be at least that of the encoded picture, because resize would otherwise cut the
  // JPEG itself.
  Bytes b = EncodeJpeg(Pattern(16, 16));
  b.resize(size, 0);
  return b;
}

// The size must not exceed b.size(): resize would then append zeros instead of cutting.
Bytes Truncated(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// A 24-bit bottom-up bitmap of opaque pixels.
Bytes Bmp24(const Pixels& p) {
  // The pixel offset 54 is the 14-byte file header plus the 40-byte info header. Width and height
  // fill one byte each, so neither side may exceed 255. The zeros added up to byte 54 include the
  // compression field at offset 30, where 0 means uncompressed.
  Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
               static_cast<uint8_t>(p.width), 0, 0, 0, static_cast<uint8_t>(p.height), 0, 0, 0, 1, 0, 24, 0};
  bmp.resize(54, 0);
  // A positive height in the header means the bottom row is stored first, so the rows are written
  // in reverse.
  for (int y = p.height - 1; y >= 0; y--) {
    for (int x = 0; x < p.width; x++) {
      const Color c = p.At(x, y);
      // The stored order is blue, green, red. Alpha is dropped, so a translucent pixel would come
      // back opaque.
      bmp.insert(bmp.end(), {c[2], c[1], c[0]});
    }
    // A width of 5 gives 15 bytes and 1 of padding. A width of 4 gives 12 bytes, where the outer %
    // 4 turns a padding of 4 into 0.
    bmp.resize(bmp.size() + (4 - p.width * 3 % 4) % 4, 0);  // rows pad to 4 bytes
  }
  return bmp;
}

// Copies exactly Width * 4 bytes from each row, so the result is tightly packed like Pixels and
// does not depend on the image's rows being adjacent.
Pixels Decoded(const Image& img) {
  Pixels p{img.Width, img.Height, {}};
  for (int y = 0; y < img.Height; y++) {
    p.rgba.insert(p.rgba.end(), img.Row(y), img.Row(y) + img.Width * 4);
  }
  return p;
}

// The placeholder makes an unexpected success show up as a readable mismatch, without asking a
// successful result for its error.
std::string ErrorText(const base::Result<domain::Attachment>& r) {
  return r.Ok() ? "(accepted)" : r.Err().Text();
}

TEST(FromBytes, SizeLimit) {
  const Bytes at_limit = JpegOfSize(MaxBytes);
  auto ok = FromBytes("big.jpg", at_limit);
  ASSERT_TRUE(ok.Ok()) << ok.Err().Text();
  EXPECT_EQ(ok->MIME, "image/jpeg");
  EXPECT_EQ(ok->Width, 16);
  EXPECT_TRUE(*ok->Data == at_limit) << "JPEG bytes are stored as they are";
  EXPECT_EQ(ok->ID, Sha256Hex(at_limit));

  // The length is checked before the header, so a readable picture one byte too long is refused
  // for its size. Empty input fails the same check and gets this text, not the unknown format one.
  EXPECT_EQ(ErrorText(FromBytes("big.jpg", JpegOfSize(MaxBytes + 1))), kTooLong);
  EXPECT_EQ(ErrorText(FromBytes("empty.png", Bytes{})), kTooLong);
}

TEST(FromBytes, PixelLimit) {
  // The limit applies to the product, not to a side: 8000 × 4000 is exactly 32000000, and a strip
  // 2000000 wide passes. PNGs holding only a header suffice because FromBytes doesn't decode PNG
  // pixels. The GIF case has a tiny frame, so it is the 6000 × 6000 screen that gets it refused,
  // before decoding.
  struct Case {
    const char* name;
    Bytes data;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"8000x4000 is exactly the limit", PngHeaderOnly(8000, 4000), nullptr},
      {"6000x6000", PngHeaderOnly(6000, 6000), kTooLarge},
      {"one pixel over", PngHeaderOnly(32000001, 1), kTooLarge},
      {"a very wide strip", PngHeaderOnly(2000000, 1), nullptr},
      {"GIF screen beyond the limit",
       EncodeGif(6000, 6000, {{0, 0, 0}, {255, 255, 255}}, {{0, 0, 1, 1, false, -1, {}, {1}}}),
       kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = FromBytes("x.png", c.data);
    if (c.error) {
      EXPECT_EQ(ErrorText(r), c.error);
      continue;
    }
    ASSERT_TRUE(r.Ok()) << r.Err().Text();
    EXPECT_TRUE(*r->Data == c.data) << "PNG bytes are stored as they are, not decoded";
  }
  auto big = FromBytes("big.png", PngHeaderOnly(8000, 4000));
  ASSERT_TRUE(big.Ok());
  EXPECT_EQ(big->Width, 8000);
  EXPECT_EQ(big->Height, 4000);
}

// Every accepted format: what is stored, under which type, and that the stored bytes show
// the same picture.
TEST(FromBytes, Formats) {
  const Pixels pattern = Pattern(5, 3);
  Bytes gif_indices;
  // Three colours over rows of five make each row start differently (0, 2, 1), so swapped or
  // shifted rows would show.
  for (int i = 0; i < 15; i++) gif_indices.push_back(static_cast<uint8_t>(i % 3));
  const std::vector<std::array<uint8_t, 3>> gif_palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  Pixels gif_pixels{5, 3, {}};
  for (uint8_t i : gif_indices) {
    gif_pixels.rgba.insert(gif_pixels.rgba.end(),
                           {gif_palette[i][0], gif_palette[i][1], gif_palette[i][2], 255});
  }
  // One half-transparent and one invisible pixel check that alpha survives storage. The invisible
  // one is black, so a round trip that clears hidden colour still compares equal.
  Pixels translucent = Pattern(5, 3);
  translucent.Set(1, 1, {10, 20, 30, 128});
  translucent.Set(2, 2, {0, 0, 0, 0});

  const Bytes bmp = Bmp24(pattern);

  struct Case {
    const char* name;
    Bytes data;
    const char* mime;
    bool stored_as_is;
    Pixels pixels;
  } cases[] = {
      {"png", EncodePng(translucent), "image/png", true, translucent},
      {"gif", EncodeGif(5, 3, gif_palette, {{0, 0, 5, 3, false, -1, {}, gif_indices}}),
       "image/png", false, gif_pixels},
      {"webp", EncodeWebpLossless(translucent), "image/png", false, translucent},
      {"bmp", bmp, "image/png", false, pattern},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = FromBytes(std::string("picture.") + c.name, c.data);
    ASSERT_TRUE(r.Ok()) << r.Err().Text();
    EXPECT_EQ(r->Name, std::string("picture.") + c.name);
    EXPECT_EQ(r->MIME, c.mime);
    EXPECT_EQ(r->Width, 5);
    EXPECT_EQ(r->Height, 3);
    // The ID covers the stored bytes, so for a converted picture it is the digest of the PNG, not
    // of the input.
    EXPECT_EQ(r->ID, Sha256Hex(*r->Data));
    // Works both ways: a PNG must be kept byte for byte, and the other formats must not be.
    EXPECT_EQ(*r->Data == c.data, c.stored_as_is);
    ASSERT_GE(r->Data->size(), 8u);
    EXPECT_EQ((*r->Data)[1], 'P') << "stored as PNG";
    // Thumbnail serves as the decoder here: 5 × 3 is below PreviewSize, so the picture comes back
    // unscaled and can be compared exactly.
    auto shown = Thumbnail(*r->Data);
    ASSERT_TRUE(shown.Ok()) << shown.Err().Text();
    EXPECT_EQ(Decoded(*shown).rgba, c.pixels.rgba);
  }
}

TEST(FromBytes, StableIDs) {
  const Bytes png = EncodePng(Pattern(7, 7));
  const Bytes gif = EncodeGif(2, 2, {{1, 2, 3}, {4, 5, 6}}, {{0, 0, 2, 2, false, 0, {}, {0, 1, 1, 0}}});
  // The name takes no part in the ID. The GIF is re-encoded on each call, so it also needs the PNG
  // encoder to give the same bytes every time.
  for (const Bytes* data : {&png, &gif}) {
    auto a = FromBytes("a", *data);
    auto b = FromBytes("another name", *data);
    ASSERT_TRUE(a.Ok() && b.Ok());
    EXPECT_EQ(a->ID, b->ID);
    EXPECT_EQ(a->ID.size(), 64u);
    EXPECT_EQ(a->ID.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(FromBytes("a", png)->ID, FromBytes("a", EncodePng(Pattern(7, 8)))->ID);
}

// Pictures stored as PNG keep the IDs they were first stored under: the encoder's settings
// (colour type, compression, filters) decide every byte, and a change to them would give a
// picture already in the store a second ID. A new libpng or zlib may legitimately change
// these digests; then check that the pictures still decode the same before updating them.
TEST(FromBytes, ReencodedBytesAreFixed) {
  Pixels translucent = Pattern(6, 4);
  translucent.Set(1, 1, {10, 20, 30, 128});
  translucent.Set(2, 3, {0, 0, 0, 0});
  const Bytes bmp = Bmp24({3, 2, {70, 80, 90, 255, 40, 50, 60, 255, 10, 20, 30, 255,  //
                                 3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}});
  // The digests are literals because an ID recomputed from the result, as in Formats, would follow
  // a changed encoder unnoticed. They depend on the decoded picture, not on how the fixtures
  // compressed the GIF or WebP.
  struct Case {
    const char* name;
    Bytes data;
    const char* id;
  } cases[] = {
      {"paletted (gif)",
       EncodeGif(4, 2, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}},
                 {{0, 0, 4, 2, false, 3, {}, {0, 1, 2, 3, 3, 2, 1, 0}}}),
       "9ab48bca0b53d0df84fb6b9471d5f3c9742b62ec1da3283ac0e9c0772372cfa9"},
      {"opaque (bmp)", bmp, "ac18828afb5260d6e1a80f0a3ec053fd89bd99234fc680ea2c4464518efb0ea7"},
      {"translucent (webp)", EncodeWebpLossless(translucent),
       "67fbbb0dea037785fce0da6c550b6b8c2890ec08871853e18941156102b1c957"},
  };
  for (const Case& c : cases) {
    auto r = FromBytes("x", c.data);
    ASSERT_TRUE(r.Ok()) << c.name << ": " << r.Err().Text();
    EXPECT_EQ(r->ID, c.id) << c.name;
  }
}

TEST(FromBytes, Unreadable) {
  struct Case {
    const char* name;
    Bytes data;
    const char* reason;  // the cause after the colon, or its start
  } cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "image: unknown format"},
      {"truncated PNG", Truncated(PngHeaderOnly(4, 4), 20), "png: "},
      {"JPEG start only", Bytes{0xff, 0xd8}, "jpeg: "},
      {"GIF signature only", Bytes{'G', 'I', 'F', '8', '9', 'a'}, "gif: "},
      {"WebP signature only", Bytes{'R', 'I', 'F', 'F', 9, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '},
       "webp: "},
      {"run-length bitmap",
       [] {
         Bytes b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2,
                    0, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0};
         // ParseHeader needs 54 bytes before it looks at the compression field, so the padding
         // makes the refusal come from the value 1 there and not from a short header.
         b.resize(60, 0);
         return b;
       }(),
       "bmp: run-length compressed bitmaps are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = FromBytes("x", c.data);
    ASSERT_FALSE(r.Ok());
    EXPECT_THAT(r.Err().Text(), StartsWith(std::string(kChoose) + c.reason));
    auto cause = r.Err().Cause();
    ASSERT_TRUE(cause.has_value()) << "the decoder's reason stays in the chain";
    EXPECT_THAT(cause->Text(), StartsWith(c.reason));
  }
  // The sentinel must be found through the wrapping error that adds the request to choose another
  // format.
  EXPECT_TRUE(base::Is(FromBytes("x", Bytes{'h', 'i'}).Err(), ErrFormat));
}

// A GIF, WebP or BMP whose header reads but whose picture does not fails with the decoder's
// own error, not the request to choose another format.
TEST(FromBytes, DecodeFailuresAreReturnedUnchanged) {
  // Each input keeps a readable header, so FromBytes gets past DecodeConfig and fails in Decode.
  // StartsWith on the bare format prefix would fail if that error were wrapped as well.
  Bytes gif = EncodeGif(4, 4, {{0, 0, 0}, {9, 9, 9}}, {{0, 0, 4, 4, false, -1, {}, Bytes(16, 1)}});
  gif.resize(gif.size() - 6);
  Bytes webp = EncodeWebpLossless(Pattern(40, 40));
  webp.resize(webp.size() / 2);
  Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0,
               0, 1, 0, 24, 0};
  bmp.resize(54 + 20, 0);  // 48 bytes of pixels needed
  for (const auto& [data, prefix] : {std::pair{gif, "gif: "}, {webp, "webp: "}, {bmp, "bmp: "}}) {
    auto r = FromBytes("x", data);
    ASSERT_FALSE(r.Ok()) << prefix;
    EXPECT_THAT(r.Err().Text(), StartsWith(prefix));
  }
}

class FromFileTest : public ::testing::Test {
 protected:
  // A folder of its own: tests run in parallel processes.
  std::filesystem::path dir_;
  void SetUp() override {
    auto dir = base::os::MkdirTemp(TEST_BINARY_DIR, "attachments-test-");
    ASSERT_TRUE(dir.Ok()) << dir.Err().Text();
    dir_ = *dir;
  }
  void TearDown() override {
    // TearDown runs even when SetUp fails its assertion, and dir_ is then still empty.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string Write(const std::string& name, const Bytes& data) {
    const auto path = dir_ / name;
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its path is returned. Binary mode prevents newline translation.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path.string();
  }
};

TEST_F(FromFileTest, ReadsTheFileUnderItsBaseName) {
  const Bytes png = EncodePng(Pattern(3, 2));
  auto r = FromFile(Write("holiday photo.png", png));
  ASSERT_TRUE(r.Ok()) << r.Err().Text();
  EXPECT_EQ(r->Name, "holiday photo.png");
  EXPECT_EQ(r->ID, FromBytes("x", png)->ID);
  EXPECT_TRUE(*r->Data == png);
}

TEST_F(FromFileTest, Failures) {
  // ReadFilePrefix may return MaxBytes + 1 bytes, and that extra byte is what lets the size check
  // refuse this file.
  EXPECT_EQ(ErrorText(FromFile(Write("over.jpg", JpegOfSize(MaxBytes + 1)))), kTooLong);
  EXPECT_EQ(ErrorText(FromFile(Write("empty.png", {}))), kTooLong);
  const std::string missing = (dir_ / "missing.png").string();
  // The reason is the system's own text ("no such file or directory" on POSIX).
  auto r = FromFile(missing);
  ASSERT_FALSE(r.Ok());
  EXPECT_TRUE(base::Is(r.Err(), base::os::ErrNotExist)) << r.Err().Text();
  EXPECT_THAT(r.Err().Text(), ::testing::StartsWith("open " + missing + ": "));
}

// The read stops one byte past the limit: an endless file is refused, not read to the end.
TEST_F(FromFileTest, EndlessFile) {
  if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero here";
  // With full reads this takes 256 chunks of 65536 bytes and a last read of one byte.
  EXPECT_EQ(ErrorText(FromFile("/dev/zero")), kTooLong);
}

TEST(Thumbnail, Sizes) {
  // The shorter side rounds down: 1000 × 10 gives 10 * 256 / 1000 = 2, and 300 × 299 gives 255.
  // For 5000 × 1 the division yields 0, which is raised to 1. Pictures up to 256 × 256 keep their
  // size, while 257 × 257 is the smallest square that gets scaled.
  struct Case {
    int width, height, want_width, want_height;
  } cases[] = {
      {1000, 10, 256, 2}, {10, 1000, 2, 256}, {5000, 1, 256, 1}, {1, 5000, 1, 256},
      {200, 100, 200, 100}, {256, 256, 256, 256}, {257, 257, 256, 256}, {300, 299, 256, 255},
  };
  const Color color = {10, 200, 30, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    auto r = Thumbnail(EncodePng(Solid(c.width, c.height, color)));
    ASSERT_TRUE(r.Ok()) << r.Err().Text();
    EXPECT_EQ(r->Width, c.want_width);
    EXPECT_EQ(r->Height, c.want_height);
    // The kernel's weights sum to one: a flat picture stays exactly flat.
    EXPECT_EQ(Decoded(*r).rgba, Solid(c.want_width, c.want_height, color).rgba);
  }
}

TEST(Thumbnail, SmallPictureIsReturnedAsDecoded) {
  const Pixels p = Pattern(200, 100);
  auto r = Thumbnail(EncodePng(p));
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(Decoded(*r).rgba, p.rgba);
}

// Transparent pixels carry a colour nobody sees; filtering must not spread it into the
// visible neighbours.
TEST(Thumbnail, TransparentColourDoesNotBleed) {
  // The left half is invisible red, the right half opaque blue. The preview is 256 × 17, so row 5
  // sampled below lies inside it and the halves meet at x = 128.
  Pixels p = Solid(600, 40, {0, 0, 255, 255});
  for (int y = 0; y < 40; y++) {
    for (int x = 0; x < 300; x++) p.Set(x, y, {255, 0, 0, 0});
  }
  auto r = Thumbnail(EncodePng(p));
  ASSERT_TRUE(r.Ok());
  const Pixels out = Decoded(*r);
  for (int x = 0; x < out.width; x++) {
    const Color c = out.At(x, 5);
    if (c[3] == 0) continue;
    EXPECT_EQ(c[0], 0) << "x=" << x;
    EXPECT_EQ(c[2], 255) << "x=" << x;
  }
  // Without these two checks, a preview that came out fully transparent would pass, as the loop
  // skips such pixels.
  EXPECT_EQ(out.At(0, 0)[3], 0);
  EXPECT_EQ(out.At(out.width - 1, 0)[3], 255);
}

TEST(Thumbnail, Failures) {
  EXPECT_TRUE(base::Is(Thumbnail(Bytes{'n', 'o'}).Err(), ErrFormat));
  // The header alone must be enough to refuse: nothing of this size is allocated.
  EXPECT_EQ(Thumbnail(PngHeaderOnly(100000, 100000)).Err().Text(), kTooLarge);
  // FromBytes would accept this header, but Thumbnail has to decode the pixels and returns the
  // decoder's error without the request to choose another format.
  EXPECT_THAT(Thumbnail(PngHeaderOnly(4, 4)).Err().Text(), StartsWith("png: "));
}

}  // namespace
}  // namespace murlo::attachments
