/*
 * Checks the shared text helpers and the stub engine against worked values, with no platform
 * engine or installed font needed. Installed families are played by plain name lists, and fonts,
 * glyphs and lines are built by hand, so each expected number can be followed through the code.
 * Most tests run a table of cases and print the input when one fails.
 */
#include "kivo/internal/text/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kivo::text {
namespace {

TEST(Engine, FamilyList) {
  // Blank pieces between commas vanish, and blanks outside the quotes are trimmed before the
  // quotes are.
  EXPECT_EQ(familyList(" , \"Arial\",, 'x' "), (std::vector<std::string>{"Arial", "x"}));
  EXPECT_EQ(familyList("Segoe UI, 'Noto Sans', monospace"),
            (std::vector<std::string>{"Segoe UI", "Noto Sans", "monospace"}));
  EXPECT_TRUE(familyList("").empty());
}

TEST(Engine, GenericNames) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Matching ignores case but needs the whole name: "Monaco" is a named family although it begins
  // like "monospace".
  for (Case c : {Case{"MONOSPACE", "monospace"}, Case{"Monaco", ""}, Case{"", "system-ui"},
                 Case{"ui-sans-serif", "system-ui"}, Case{"-apple-system", "system-ui"},
                 Case{"Sans-Serif", "sans-serif"}, Case{"ui-serif", "serif"}, Case{"ui-monospace", "monospace"}}) {
    EXPECT_EQ(generic(c.name), c.want) << c.name;
  }
}

// Which family a list resolves to on systems with different fonts: a Windows machine, a Wine
// prefix or Linux machine with only the DejaVu fonts, and one with none of the known fonts.
TEST(Engine, FamilyResolution) {
  const std::vector<std::string> windows = {"Segoe UI", "Arial", "Consolas", "Times New Roman"};
  const std::vector<std::string> dejavu = {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"};
  const std::vector<std::string> none;
  struct Case {
    const char* list;
    const std::vector<std::string>* installed;
    const char* want;
  };
  // "Missing, monospace" on the DejaVu list passes over the unknown name, then three absent
  // Windows fonts, before its match. The last case has nothing installed and still expects a name.
  for (Case c : {Case{"", &windows, "Segoe UI"}, Case{"", &dejavu, "DejaVu Sans"},
                 Case{"system-ui", &dejavu, "DejaVu Sans"}, Case{"monospace", &windows, "Consolas"},
                 Case{"monospace", &dejavu, "DejaVu Sans Mono"}, Case{"serif", &dejavu, "DejaVu Serif"},
                 Case{"Missing, Arial", &windows, "Arial"}, Case{"Missing, monospace", &dejavu, "DejaVu Sans Mono"},
                 Case{"Missing", &dejavu, "DejaVu Sans"}, Case{"Missing", &none, "DejaVu Sans"}}) {
    auto has = [&](const std::string& name) {
      return std::find(c.installed->begin(), c.installed->end(), name) != c.installed->end();
    };
    EXPECT_EQ(resolveFamily(c.list, has), c.want) << '"' << c.list << '"';
  }
}

TEST(Engine, FeatureStrings) {
  auto show = [](const std::vector<feature>& fs) {
    std::string out;
    for (const feature& f : fs) out += std::string(f.tag, 4) + "=" + std::to_string(f.value) + ";";
    return out;
  };
  struct Case {
    const char* text;
    const char* want;
  };
  // A bad piece is dropped without losing its neighbours. In the fourth case "on" and "-1" are not
  // digits and 4294967296 is one past the 32-bit limit, so only the largest allowed value remains.
  // Tags keep their case.
  for (Case c : {Case{"kern=0, liga", "kern=0;liga=1;"},
                 Case{"smcp=1,abcde,ss01", "smcp=1;ss01=1;"},
                 Case{"liga = 0", "liga=0;"},
                 Case{"liga=on,kern=-1,calt=4294967296,dlig=4294967295", "dlig=4294967295;"},
                 Case{"LIGA", "LIGA=1;"},
                 Case{"", ""},
                 Case{"li\x01g", ""}}) {
    EXPECT_EQ(show(features(c.text)), c.want) << c.text;
  }
}

TEST(Engine, UTF16) {
  std::u32string runes = U"a\U0001F600b";
  std::vector<char16_t> units;
  std::vector<int64_t> index;
  utf16Text(std::span<const char32_t>(runes.data(), runes.size()), &units, &index);
  EXPECT_EQ(units, (std::vector<char16_t>{u'a', 0xD83D, 0xDE00, u'b'}));
  // Units 1 and 2 are the surrogate pair of rune 1, and the closing 3 is the rune count.
  EXPECT_EQ(index, (std::vector<int64_t>{0, 1, 1, 2, 3}));
  // A lone surrogate and a value past U+10FFFF each become a single replacement unit.
  std::u32string bad = {0xD800, 0x110000};
  utf16Text(std::span<const char32_t>(bad.data(), bad.size()), &units, &index);
  EXPECT_EQ(units, (std::vector<char16_t>{0xFFFD, 0xFFFD}));

  EXPECT_EQ(utf16z("x\xC3\xA9"), u"x\u00e9");
  // The explicit length 3 keeps the NUL inside the string; a plain literal would stop at "a".
  EXPECT_EQ(utf16z(std::string("a\0b", 3)), u"");
}

TEST(Engine, StubEngine) {
  stubEngine e;
  std::u32string five = U"hello";
  Style s;  // size 0 means 14
  // Width 10 is less than two glyphs of 7, yet one line is expected, since the stub never wraps.
  std::vector<shapedLine> lines = e.shape(std::span<const char32_t>(five.data(), 5), s, {}, 10, true, false);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].start, 0);
  EXPECT_EQ(lines[0].end, 5);
  ASSERT_EQ(lines[0].runs.size(), 1u);
  const shapedRun& run = lines[0].runs[0];
  ASSERT_EQ(run.glyphs.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(run.glyphs[i].X, 7.0f * static_cast<float>(i));
    EXPECT_EQ(run.glyphs[i].Advance, 7.0f);
    EXPECT_EQ(run.glyphs[i].Cluster, static_cast<int64_t>(i));
    EXPECT_TRUE(run.glyphs[i].RTL);
  }
  Style a, b;
  a.Family = "Arial";
  b.Family = "Consolas";
  a.Size = b.Size = 20;
  // Equal pointers show that the cache looks at size and not at family; the ascent is 0.8 * 20 =
  // 16.
  EXPECT_EQ(e.font(a), e.font(b));
  EXPECT_EQ(e.font(a)->Ascent, 16.0f);
  EXPECT_NE(e.font(a), e.font(Style{}));

  // Empty text must still give a line and a run, so code that reads the first line has one.
  lines = e.shape({}, s, {}, 0, false, false);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].runs.size(), 1u);
  EXPECT_TRUE(lines[0].runs[0].glyphs.empty());

  EXPECT_EQ(e.baseline(2.5f), 3.0f);
  EXPECT_EQ(e.baseline(-2.5f), -3.0f);
  EXPECT_EQ(e.positions(*e.font(s), 1, true), (std::pair<int, bool>{1, true}));
  EXPECT_EQ(e.glyph(*e.font(s), 5, 1, 0, 0, false).w, 0);
}

TEST(Engine, EighthsOfAPixel) {
  struct Case {
    double v;
    float want;
  };
  // 10.0625 and -0.0625 lie exactly halfway between eighths and both go to the smaller value,
  // which for the negative one is further from zero.
  for (Case c : {Case{10.06, 10.0f}, Case{10.0625, 10.0f}, Case{10.07, 10.125f}, Case{-0.0625, -0.125f}}) {
    EXPECT_EQ(eighths(c.v), c.want) << c.v;
  }
}

TEST(Engine, FontDecorationsFollowEachFont) {
  Font primary, fallback;
  primary.Size = fallback.Size = 10;
  primary.underlineTop = -1.3f;
  primary.underlineThick = 0.7f;
  primary.strikeTop = 3;
  primary.strikeThick = 0.5f;
  fallback.underlineTop = -2;
  fallback.underlineThick = 1;
  fallback.strikeTop = 4;
  fallback.strikeThick = 1;
  Line line;
  line.Baseline = 8.3f;
  auto glyph = [](const Font* f, float x, float adv) {
    Glyph g;
    g.Font = f;
    g.X = x;
    g.Advance = adv;
    return g;
  };
  // The primary font returns after the fallback and an object without a font, so its last glyph
  // must form a group of its own and not join the first two.
  line.Glyphs = {glyph(&primary, 0, 5), glyph(&primary, 5, 5), glyph(&fallback, 10, 6), glyph(nullptr, 16, 4),
                 glyph(&primary, 20, 5)};
  // The origin is x = 1 and the scale 2, so the first group, 0 to 10 in layout units, spans (0 +
  // 1) * 2 = 2 to (10 + 1) * 2 = 22.
  decoRange d{nullptr, &line, 0, 5, &primary, 1, 0, 2, DecorationUnderline};
  std::vector<Stroke> u = fontDecorations(d);
  // One stroke per font group; the inline object draws none. y = 16.6 device pixels.
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0], (Stroke{2, 22, 20, 21.375f}));  // round(16.6) + round(2.6) = 20; thickness 1.4
  // The fallback's own offset applies: round(16.6) + round(4) = 21, with thickness 2.
  EXPECT_EQ(u[1], (Stroke{22, 34, 21, 23}));
  EXPECT_EQ(u[2], (Stroke{42, 52, 20, 21.375f}));
  for (const Stroke& s : u) EXPECT_EQ(s.Top, std::floor(s.Top)) << "underlines sit on whole pixels";

  d.d = DecorationStrikethrough;
  // Glyphs 2 and 3 are the fallback glyph and the object without a font, so one stroke is left.
  d.i = 2;
  d.j = 4;
  std::vector<Stroke> st = fontDecorations(d);
  ASSERT_EQ(st.size(), 1u);
  // The top is 16.6 - 4 * 2 = 8.6, rounded to an eighth (8.625) and not to a whole pixel as an
  // underline would be.
  EXPECT_EQ(st[0], (Stroke{22, 34, eighths(16.6 - 8), eighths(16.6 - 8 + 2)}));
}

}  // namespace
}  // namespace kivo::text

namespace kivo::text {
namespace {

TEST(Engine, LanguageRuns) {
  struct Case {
    const char* tag;
    bool han;
  };
  // The primary subtag must match in full, whatever its case or separator, so "zhx" is not taken
  // for "zh".
  for (Case c : {Case{"zh-Hant-TW", true}, Case{"yue_HK", true}, Case{"JA", true}, Case{"en", false},
                 Case{"zhx", false}, Case{"", false}}) {
    EXPECT_EQ(writesHan(c.tag), c.han) << c.tag;
  }
  EXPECT_TRUE(isCJK(U'\u4e2d'));
  EXPECT_TRUE(isCJK(U'\u3001'));
  EXPECT_TRUE(isCJK(U'\uFF01'));
  EXPECT_FALSE(isCJK(U'a'));
  EXPECT_FALSE(isCJK(U'\u3042'));  // hiragana is not Han

  std::u32string text = U"ab\u4e2d\u6587cd";
  std::span<const char32_t> runes(text.data(), text.size());
  // Runes 2 and 3 are Han in an English paragraph; being adjacent with the same empty language,
  // they merge into one run.
  EXPECT_EQ(langRuns(runes, "en", {}), (std::vector<langRun>{{2, 4, ""}}));
  EXPECT_TRUE(langRuns(runes, "", {}).empty());
  EXPECT_TRUE(langRuns(runes, "ja", {}).empty());
  Span fr, rest;
  fr.End = 2;
  fr.Lang = "fr";
  // This span has no language, so runes 2 to 5 keep the paragraph's.
  rest.End = 6;
  std::vector<Span> spans = {fr, rest};
  // The runs touch at 2 but differ in language, so they stay apart.
  EXPECT_EQ(langRuns(runes, "en", spans), (std::vector<langRun>{{0, 2, "fr"}, {2, 4, ""}}));
  // With no paragraph language the Han runes already match it, leaving just the span's run.
  EXPECT_EQ(langRuns(runes, "", spans), (std::vector<langRun>{{0, 2, "fr"}}));
}

}  // namespace
}  // namespace kivo::text
