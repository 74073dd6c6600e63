#include "kivo/internal/text/spans.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cmath>
#include <cstring>

namespace kivo::text {
namespace {

std::string hex(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    static const char* d = "0123456789ABCDEF";
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(Spans, EncodedForm) {
  EXPECT_EQ(EncodeSpans({}), "");
  EXPECT_TRUE(DecodeSpans("").empty());

  Span one;
  one.End = 3;
  one.Size = 14;
  one.Weight = 400;
  std::string key = EncodeSpans({one});
  EXPECT_EQ(hex(key), "03 00 00 00 60 41 90 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

  // A trailing fragment is dropped; the complete span before it survives.
  std::vector<Span> got = DecodeSpans(key + "\x07");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], one);

  Span longFamily;
  longFamily.Family = std::string(200, 'f');
  EXPECT_EQ(hex(EncodeSpans({longFamily}).substr(1, 2)), "C8 01");

  Span negative;
  negative.End = -5;
  negative.Weight = -1;
  got = DecodeSpans(EncodeSpans({negative}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].End, 0);
  EXPECT_EQ(got[0].Weight, 0);
}

TEST(Spans, RoundTripKeepsEveryField) {
  Span a;
  a.End = 5;
  a.Family = "Inter, 'Noto Sans'";
  a.Size = 18.5f;
  a.Weight = 700;
  a.Italic = true;
  a.LetterSpacing = -0.25f;
  a.Features = "liga=0";
  a.Lang = "fr";
  Span b;
  b.End = 300;
  b.ObjectWidth = 20;
  b.ObjectHeight = 10;
  std::vector<Span> in = {a, b};
  EXPECT_EQ(DecodeSpans(EncodeSpans(in)), in);

  // Floats keep their bits: -0 and 0 give different keys.
  Span z1, z2;
  z2.Size = -0.0f;
  EXPECT_NE(EncodeSpans({z1}), EncodeSpans({z2}));
  Span nan;
  nan.LetterSpacing = std::nanf("");
  std::vector<Span> back = DecodeSpans(EncodeSpans({nan}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(std::isnan(back[0].LetterSpacing));
}

TEST(Spans, DamagedKeysYieldTheSpansBeforeTheDamage) {
  Span a;
  a.End = 2;
  a.Family = "x";
  std::string one = EncodeSpans({a});
  struct Case {
    const char* name;
    std::string key;
    size_t want;
  };
  for (const Case& c : std::vector<Case>{
           {"cut inside the second span's size", one + one.substr(0, 5), 1},
           {"italic byte is the last", one + one.substr(0, 9), 1},
           {"family longer than the rest", one + std::string("\x01\x09x", 3), 1},
           {"varint without end", std::string("\x80\x80", 2), 0},
           {"varint past ten bytes", std::string(10, '\xFF') + "\x01", 0},
           {"tenth byte above one", std::string(9, '\xFF') + "\x02", 0},
       }) {
    EXPECT_EQ(DecodeSpans(c.key).size(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kivo::text
