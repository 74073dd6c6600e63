#include "kivo/internal/text/spans.h"
#include "kivo/internal/text/system_internal.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cmath>
#include <cstring>
#include <random>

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

// The decoder that keeps the last keys against a fresh decode of each key, over random
// sequences of keys that grow at their end, change a span in the middle, shrink, break off
// inside a record, come back after others, or are new altogether; and its joined spans against
// the joined spans of a fresh decode, also where most spans share one style.
TEST(Spans, DecoderTakesOverOnlyTheRecordsAKeyRepeats) {
  std::mt19937 rng(41);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  bool plain = false;  // most spans of one style, which the joined spans make one
  auto span = [&](int64_t end) {
    Span s;
    s.End = end;
    if (plain && pick(4) != 0) return s;
    static const char* const families[] = {"", "monospace", "sans-serif", "A family name longer than sixteen"};
    s.Family = families[pick(4)];
    s.Size = pick(3) == 0 ? 0.0f : static_cast<float>(10 + pick(4)) * 0.875f;
    s.Weight = pick(3) == 0 ? 600 : pick(20) == 0 ? 200 + 128 * pick(3) : 0;  // some weights take two bytes
    s.Italic = pick(4) == 0;
    s.LetterSpacing = pick(6) == 0 ? 0.5f : 0.0f;
    s.Features = pick(8) == 0 ? "liga=0" : "";
    s.Lang = pick(8) == 0 ? "ja" : "";
    if (pick(12) == 0) s.ObjectWidth = s.ObjectHeight = 20;
    return s;
  };
  // The last rounds add spans by the dozen: keys of many kilobytes that share most of them.
  for (int round = 0; round < 100; ++round) {
    plain = round >= 40 && round < 80;
    const bool bulk = round >= 80;
    SpanDecoder joiner;
    std::vector<std::vector<Span>> seen;
    std::vector<Span> spans;
    for (int step = 0; step < 200; ++step) {
      const int64_t end = spans.empty() ? 0 : spans.back().End;
      switch (pick(7)) {
        case 0:
        case 1:  // a span more, now and then one as long as the one before (End does not move)
          for (int k = 0, n = bulk ? 1 + pick(60) : 1; k < n; ++k)
            spans.push_back(span((spans.empty() ? 0 : spans.back().End) + (pick(5) == 0 ? 0 : 1 + pick(200))));
          break;
        case 2:  // the last span longer, across the 128 where its End takes another byte
          if (!spans.empty()) spans.back().End += 1 + pick(130);
          break;
        case 3:  // a span in the middle reads otherwise
          if (!spans.empty()) spans[static_cast<size_t>(pick(static_cast<int>(spans.size())))] = span(end + 1);
          break;
        case 4:  // fewer spans
          spans.resize(static_cast<size_t>(pick(static_cast<int>(spans.size()) + 1)));
          break;
        case 5:  // a key seen before
          if (!seen.empty()) spans = seen[static_cast<size_t>(pick(static_cast<int>(seen.size())))];
          break;
        default:  // another text
          spans.clear();
          for (int k = 0, n = pick(8); k < n; ++k) spans.push_back(span(1 + k * 3));
          break;
      }
      seen.push_back(spans);
      std::string key = EncodeSpans(spans);
      if (pick(8) == 0 && !key.empty()) key.resize(static_cast<size_t>(pick(static_cast<int>(key.size()))));  // damaged
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step) + ": " + hex(key));
      const std::vector<Span> want = DecodeSpans(key);
      ASSERT_EQ(joiner.Joined(key), joinedSpans(want));
    }
  }
}

}  // namespace
}  // namespace kivo::text
