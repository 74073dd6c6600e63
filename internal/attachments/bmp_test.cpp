/*
 * Runs hand-built bitmaps through the public Decode call and checks the pixels or the error text
 * that comes back. A Bmp value describes the header, palette and rows, Build turns it into file
 * bytes without checking that they agree, and Decode picks the BMP codec from the leading bytes.
 * Decoded then expands the result to RGBA for the layout cases, while the refusal cases compare
 * the error directly.
 */
#include <gtest/gtest.h>

#include <climits>

#include "internal/attachments/codec.h"
#include "internal/attachments/fixtures_test.h"

namespace murlo::attachments::codec {
namespace {

using Bytes = attachments::testing::Bytes;
using Color = attachments::testing::Color;
using attachments::testing::kBlack;
using attachments::testing::kBlue;
using attachments::testing::kGreen;
using attachments::testing::kRed;
using attachments::testing::kWhite;

// A bitmap file built field by field, so that each case states what its header says.
struct Bmp {
  // Also selects the form Build writes: 12 gives 16-bit dimensions and three-byte palette entries,
  // any other value the long form.
  uint32_t header_size = 40;
  int32_t width = 3;
  int32_t height = 2;  // negative: rows stored top-down
  uint16_t bpp = 24;
  uint32_t compression = 0;
  uint32_t colors_used = 0;
  std::vector<uint32_t> masks;  // in the header (52+ bytes) or after it (40 bytes)
  std::vector<Color> palette;   // written blue, green, red (and a zero byte unless core)
  std::vector<Bytes> rows;      // as stored, before padding to 4 bytes
  int64_t pixel_offset = -1;    // -1: right after the palette
};

// Little-endian, low 16 bits only: 0x1234 is stored as 34 12.
void Put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) {
  b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// The info header, masks and palette are assembled first, because their combined size gives the
// default pixel offset.
Bytes Build(const Bmp& s) {
  Bytes info;
  Put32(info, s.header_size);
  if (s.header_size == 12) {
    Put16(info, static_cast<uint32_t>(s.width));
    Put16(info, static_cast<uint32_t>(s.height));
    Put16(info, 1);
    Put16(info, s.bpp);
  } else {
    Put32(info, static_cast<uint32_t>(s.width));
    // The cast keeps the two's complement bits, so a height of -2 is stored as fe ff ff ff.
    Put32(info, static_cast<uint32_t>(s.height));
    Put16(info, 1);
    Put16(info, s.bpp);
    Put32(info, s.compression);
    for (int i = 0; i < 3; i++) Put32(info, 0);  // image size, resolution
    Put32(info, s.colors_used);
    Put32(info, 0);
    for (uint32_t m : s.masks) Put32(info, m);
    // The fields above fill 40 bytes. A 124-byte header with four masks reaches 56 and is
    // zero-filled to 124; a 40-byte header with three masks is already 52, so nothing is added and
    // the masks follow the header.
    if (info.size() < s.header_size) info.resize(s.header_size, 0);
  }
  for (const Color& c : s.palette) {
    info.insert(info.end(), {c[2], c[1], c[0]});
    if (s.header_size != 12) info.push_back(0);
  }
  Bytes b = {'B', 'M'};
  Put32(b, 0);
  // These are the reserved words, which must be zero or the format is not recognised as BMP.
  Put32(b, 0);
  // 14 is the file header: the two letters and three 32-bit fields. A plain 24-bit file without a
  // palette gets 14 + 40 = 54.
  Put32(b, s.pixel_offset >= 0 ? static_cast<uint32_t>(s.pixel_offset)
                               : static_cast<uint32_t>(14 + info.size()));
  b.insert(b.end(), info.begin(), info.end());
  // Copied because padding changes the row: 9 bytes become (9 + 3) / 4 * 4 = 12.
  for (Bytes row : s.rows) {
    row.resize((row.size() + 3) / 4 * 4, 0);
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

std::vector<Color> Decoded(const Bytes& data, int* width) {
  auto r = Decode(data);
  if (!r.Ok()) {
    // A failed decode is recorded without aborting; the empty list and untouched width then fail
    // the caller's comparisons too.
    ADD_FAILURE() << r.Err().Text();
    return {};
  }
  Image img = ToImage(std::move(r).Value());
  *width = img.Width;
  std::vector<Color> out;
  for (int y = 0; y < img.Height; y++) {
    for (int x = 0; x < img.Width; x++) {
      const uint8_t* p = img.Row(y) + 4 * x;
      out.push_back({p[0], p[1], p[2], p[3]});
    }
  }
  return out;
}

// Each case is 3 × 2; `want` lists the pixels top row first.
TEST(BmpDecode, Layouts) {
  // Unless the height is negative, the first stored row is the bottom one: in the 1-bit case
  // 0b01000000 is the lower black, white, black. In the 5-5-5 case 0x4210 holds 16 in each
  // channel, which scales from 0..31 to 132. The two V5 cases differ in one byte: a single
  // non-zero alpha makes the mask count, while all zeros yield opaque pixels.
  struct Case {
    const char* name;
    Bmp bmp;
    std::vector<Color> want;
  } cases[] = {
      {"1 bit, bottom-up",
       {.bpp = 1, .palette = {kBlack, kWhite}, .rows = {{0b01000000}, {0b10100000}}},
       {kWhite, kBlack, kWhite, kBlack, kWhite, kBlack}},
      {"4 bits, top-down, short palette",
       {.height = -2, .bpp = 4, .colors_used = 3, .palette = {kRed, kGreen, kBlue},
        .rows = {{0x01, 0x20}, {0x22, 0x10}}},
       {kRed, kGreen, kBlue, kBlue, kBlue, kGreen}},
      {"8 bits, index past the palette shows black",
       {.bpp = 8, .colors_used = 2, .palette = {kRed, kGreen}, .rows = {{1, 1, 1}, {0, 1, 9}}},
       {kRed, kGreen, kBlack, kGreen, kGreen, kGreen}},
      {"core header, 8 bits",
       {.header_size = 12, .bpp = 8, .palette = [] {
          // The 12-byte header has no colour count, so the full 256 entries are written.
          std::vector<Color> p(256, kBlack);
          p[1] = kBlue;
          return p;
        }(), .rows = {{0, 1, 0}, {1, 0, 1}}},
       {kBlue, kBlack, kBlue, kBlack, kBlue, kBlack}},
      {"16 bits, 5-5-5",
       {.bpp = 16, .rows = {{0x00, 0x7c, 0xe0, 0x03, 0x1f, 0x00}, {0xff, 0x7f, 0, 0, 0x10, 0x42}}},
       {kWhite, kBlack, {132, 132, 132, 255}, kRed, kGreen, kBlue}},
      {"16 bits, 5-6-5 bit fields",
       {.bpp = 16, .compression = 3, .masks = {0xf800, 0x07e0, 0x001f},
        .rows = {{0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}},
       {kBlack, kBlack, kBlack, kRed, kGreen, kBlue}},
      {"24 bits, top-down",
       {.height = -2, .bpp = 24, .rows = {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}},
       {kRed, kGreen, kBlue, {3, 2, 1, 255}, {6, 5, 4, 255}, {9, 8, 7, 255}}},
      {"32 bits, unused fourth byte",
       {.bpp = 32, .rows = {{0, 0, 255, 0, 0, 255, 0, 7, 255, 0, 0, 0}, Bytes(12, 0)}},
       {kBlack, kBlack, kBlack, kRed, kGreen, kBlue}},
      {"32 bits, alpha mask in a V5 header",
       {.header_size = 124, .bpp = 32, .compression = 3,
        .masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000},
        .rows = {{0, 0, 255, 128, 0, 255, 0, 0, 255, 0, 0, 255}, Bytes(12, 0)}},
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {255, 0, 0, 128}, {0, 255, 0, 0}, kBlue}},
      {"32 bits, alpha mask but no alpha anywhere",
       {.header_size = 124, .bpp = 32, .compression = 3,
        .masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000},
        .rows = {{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0}, Bytes(12, 0)}},
       {kBlack, kBlack, kBlack, kRed, kGreen, kBlue}},
      {"32 bits, alpha bit fields after a 40-byte header",
       {.bpp = 32, .compression = 6, .masks = {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000},
        .rows = {{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 64}, Bytes(12, 0)}},
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, kRed, kGreen, {0, 0, 255, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int width = 0;
    EXPECT_EQ(Decoded(Build(c.bmp), &width), c.want);
    // Six pixels in the right order could also be 2 × 3, so the width is checked separately.
    EXPECT_EQ(width, 3);
  }
}

// Headers that lie about sizes, offsets or layouts are refused before any pixel buffer
// is allocated, with a reason.
TEST(BmpDecode, HostileHeaders) {
  // Three 24-bit pixels; Build pads them to 12 bytes.
  const Bytes row24 = Bytes(9, 0);
  // Most cases break one claim: "rows missing" supplies 12 of the 24 bytes needed, "palette past
  // the end" promises 256 colours and stores one, and "header cut short" ends one byte into the
  // width. INT32_MIN is there because its negation does not fit in 32 bits.
  struct Case {
    const char* name;
    Bytes data;
    const char* error;
  } cases[] = {
      {"huge dimensions", Build({.width = 100000, .height = 100000, .rows = {row24}}),
       "image dimensions are too large"},
      {"most negative height", Build({.height = INT32_MIN, .rows = {row24}}),
       "image dimensions are too large"},
      {"negative width", Build({.width = -3, .rows = {row24, row24}}),
       "image dimensions are too large"},
      {"rows missing", Build({.rows = {row24}}), "bmp: pixel data is truncated"},
      {"pixel offset past the end", Build({.rows = {row24, row24}, .pixel_offset = 1 << 30}),
       "bmp: pixel data is truncated"},
      {"palette past the end", Build({.bpp = 8, .colors_used = 256, .palette = {kRed}}),
       "bmp: palette is truncated"},
      {"header cut short", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3},
       "bmp: unexpected EOF"},
      {"unknown header", Build({.header_size = 64, .rows = {row24, row24}}),
       "bmp: unsupported header size 64"},
      {"2 bits", Build({.bpp = 2, .rows = {{0}, {0}}}), "bmp: unsupported bit depth 2"},
      {"run-length", Build({.bpp = 4, .compression = 2, .rows = {{0}, {0}}}),
       "bmp: run-length compressed bitmaps are not supported"},
      {"embedded JPEG", Build({.compression = 4, .rows = {row24, row24}}),
       "bmp: unsupported compression 4"},
      {"bit fields at 24 bits", Build({.compression = 3, .masks = {0xff, 0xff00, 0xff0000}}),
       "bmp: bit fields need 16 or 32 bits per pixel"},
      {"scattered mask", Build({.bpp = 16, .compression = 3, .masks = {0xf00f, 0x0ff0, 0}}),
       "bmp: invalid bit field masks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Decode(c.data);
    // Ends the whole test, so Err() is never read from a successful result.
    ASSERT_FALSE(r.Ok());
    EXPECT_EQ(r.Err().Text(), c.error);
  }
}

}  // namespace
}  // namespace murlo::attachments::codec
