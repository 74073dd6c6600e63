/*
 * Checks parsing, blending, greys and the wide-colour path against values worked out from the
 * rounding rules. Inputs near the edges are chosen on purpose: just outside sRGB, beyond the
 * fixed-point range, NaN and infinity. The later tests build wide colours with fromWide and follow
 * them through Mix and wideSet, to see when the extension is kept and when it goes.
 */
#include "kivo/ui/style/color.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kivo/internal/gamut/gamut.h"

namespace kivo::ui {
namespace {

TEST(ColorTest, ParseHex) {
  struct Case {
    const char* in;
    Color want;
  };
  const Case ok[] = {
      {"#ABC", Color(170, 187, 204, 255)},
      {"abc", Color(170, 187, 204, 255)},
      {"  #aabbcc\t", Color(170, 187, 204, 255)},
      {"#80FF0080", Color(128, 255, 0, 128)},
      {"#1234", Color(0x11, 0x22, 0x33, 0x44)},
      {"000000", Color(0, 0, 0, 255)},
  };
  for (const auto& c : ok) {
    auto r = parseHex(c.in);
    ASSERT_TRUE(r.Ok()) << c.in;
    EXPECT_EQ(r.Value(), c.want) << c.in;
    EXPECT_TRUE(r.Value().wide.none());
  }
  // Fails by length (5, 0, 2, 7 or 9 digits) or by a character that is no digit. Only the outer
  // white space and one # are removed, so "# abc" and "##abc" fail too.
  const char* bad[] = {"#12345", "#", "", "#ggg", "12", "#1234567", "#123456789", "# abc", "##abc"};
  for (const char* in : bad) {
    auto r = parseHex(in);
    ASSERT_FALSE(r.Ok()) << in;
  }
  EXPECT_EQ(parseHex("#12345").Err().Text(), "ui: invalid color \"#12345\"");
  // The message quotes the text before trimming, with the newline escaped.
  EXPECT_EQ(parseHex(" x\n").Err().Text(), "ui: invalid color \" x\\n\"");
}

TEST(ColorDeathTest, HexStopsOnBadText) { EXPECT_DEATH(Hex("#xyz"), "ui: invalid color \"#xyz\""); }

TEST(ColorTest, MixAndAlpha) {
  Color black(0, 0, 0, 255), white(255, 255, 255, 255);
  EXPECT_EQ(black.Mix(white, 0.5f), Color(128, 128, 128, 255));  // encoded, not linear light
  EXPECT_EQ(black.Mix(white, 1.7f), white);
  EXPECT_EQ(black.Mix(white, -3), black);
  EXPECT_EQ(black.Mix(white, std::numeric_limits<float>::quiet_NaN()), black);
  // 255 * 0.25 + 0.5 is 64.25, cut to 64.
  EXPECT_EQ(Color(10, 20, 30, 0).Mix(Color(10, 20, 30, 255), 0.25f).A, 64);

  struct Case {
    uint8_t a;
    float f;
    uint8_t want;
  };
  // Alpha 255 at 0.5 gives 127.5 + 0.5 = 128, while 1 at 0.49 gives 0.49 + 0.5 = 0.99, which is
  // cut to 0.
  const Case cases[] = {{255, 0.5f, 128}, {255, 0, 0}, {255, -1, 0}, {255, 2, 255},
                        {200, 1, 200},    {1, 0.49f, 0}, {255, std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(Color(1, 2, 3, c.a).Alpha(c.f), Color(1, 2, 3, c.want)) << c.f;
}

TEST(ColorTest, Gray) {
  // 0.2126 * 255 + 0.5 is 54.7, cut to 54; the alpha of 77 passes through.
  EXPECT_EQ(Color(255, 0, 0, 77).gray(), Color(54, 54, 54, 77));
  EXPECT_EQ(Color(255, 255, 255, 255).gray(), Color(255, 255, 255, 255));
}

TEST(ColorTest, FromWideInsideSRGB) {
  Color c = fromWide(1.001f, 0.5f, 0);  // within quantisation error of sRGB
  EXPECT_EQ(c, Color(255, 128, 0, 255));
  EXPECT_TRUE(c.wide.none());
  // Rounds to -8 / 8192, which is within 1/512 of zero, so it is clamped to 0 and stays plain.
  EXPECT_EQ(fromWide(-0.001f, 0, 0), Color(0, 0, 0, 255));
  EXPECT_EQ(fromWide(std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f), Color(0, 0, 0, 255));
  EXPECT_EQ(fromWide(0.2f, std::numeric_limits<float>::infinity(), 0.5f), Color(0, 0, 0, 255));
}

TEST(ColorTest, FromWideKeepsExtensionWithMappedFallback) {
  struct Case {
    float r, g, b;
    wideRGB want;
  };
  // The wanted numbers are the components times 8192, rounded: 1.2 gives 9830.4 and so 9830, -0.3
  // gives -2457.6 and so -2458.
  const Case cases[] = {
      {1.2f, 0.5f, 0, {9830, 4096, 0}},
      {-0.3f, 1.1f, 0.2f, {-2458, 9011, 1638}},
      {9, -9, 0, {32767, -32767, 0}},  // held at the quantised range
  };
  for (const auto& c : cases) {
    Color got = fromWide(c.r, c.g, c.b);
    EXPECT_EQ(got.wide, c.want);
    EXPECT_EQ(got.A, 255);
    // The fallback is the CSS gamut mapping of the quantised colour.
    double f[3] = {c.want.R / 8192.0, c.want.G / 8192.0, c.want.B / 8192.0};
    // Starts from the rounded components, as fromWide does; starting from the unrounded input
    // could differ by one in a byte.
    auto lab = gamut::Oklab(gamut::Decode(f[0]), gamut::Decode(f[1]), gamut::Decode(f[2]));
    auto lch = gamut::Oklch(lab[0], lab[1], lab[2]);
    auto lin = gamut::Map(gamut::SRGB, lch[0], lch[1], lch[2]);
    uint8_t want[3];
    for (int i = 0; i < 3; i++) {
      double e = std::clamp(gamut::Encode(lin[i]), 0.0, 1.0);
      want[i] = static_cast<uint8_t>(e * 255 + 0.5);
    }
    EXPECT_EQ(got.R, want[0]);
    EXPECT_EQ(got.G, want[1]);
    EXPECT_EQ(got.B, want[2]);
  }
  // A wide orange keeps red at the top of sRGB and its hue (red above green above blue).
  Color o = fromWide(1.2f, 0.5f, 0);
  EXPECT_EQ(o.R, 255);
  EXPECT_GT(o.G, o.B);
}

TEST(ColorTest, MixKeepsExtensionAndWideSet) {
  Color wide = fromWide(1.2f, 0.5f, 0);
  wide.A = 200;
  Color plain(0, 128, 0, 100);
  // Alpha is 200 * 0.9 + 100 * 0.1 = 190. Green blends 4096 with 128 / 255 * 8192, about 4112, and
  // gives 4098. The checks allow one unit for float rounding.
  Color m = wide.Mix(plain, 0.1f);  // red 1.08 is still outside sRGB
  EXPECT_EQ(m.A, 190);
  EXPECT_NEAR(m.wide.R, 8847, 1);
  EXPECT_NEAR(m.wide.G, 4098, 1);
  EXPECT_EQ(m.wide.B, 0);
  Color back = wide.Mix(plain, 0.5f);  // halfway lands inside sRGB: the extension goes
  EXPECT_TRUE(back.wide.none());
  // Red is half of 1.2, and 0.6 * 255 gives 153; alpha is halfway between 200 and 100.
  EXPECT_EQ(back, Color(153, 128, 0, 150));
  // Mixing a colour with itself must change nothing. The components are whole multiples of 1/8192,
  // which a float holds exactly, so quantising them again gives the same extension and fallback.
  EXPECT_EQ(wide.Mix(wide, 0.3f), wide);

  auto [none, okNone] = wideSet(&plain, nullptr, &plain);
  EXPECT_FALSE(okNone);
  EXPECT_EQ(none.Set, 0);
  Color hidden = wide;
  hidden.A = 0;
  // Only the second colour is both extended and visible, so its bit alone is set and its alpha is
  // stored as 200 / 255.
  auto [w, ok] = wideSet(&plain, &wide, &hidden);  // an invisible extension is not recorded
  ASSERT_TRUE(ok);
  EXPECT_EQ(w.Set, scene::WideColor2);
  EXPECT_FLOAT_EQ(w.Color2[0], 9830 / 8192.0f);
  EXPECT_FLOAT_EQ(w.Color2[3], 200 / 255.0f);
}

}  // namespace
}  // namespace kivo::ui
