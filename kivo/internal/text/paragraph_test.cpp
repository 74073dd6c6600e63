#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "base/utf8.h"
#include "kivo/internal/text/fake_engine_test.h"
#include "kivo/internal/text/spans.h"
#include "kivo/internal/text/system.h"

namespace kivo::text {
namespace {

using Fixture = fakeSystem;

std::string runesOf(const Layout& l, const Line& line) {
  std::string out;
  for (const Glyph& g : line.Glyphs) {
    if (g.ID == 0xFB01) {
      out += "fi";
    } else if (g.ID == 0x2026) {
      out += "~";
    } else if (g.ID > 0 && g.ID < 128) {
      out += static_cast<char>(g.ID);
    } else {
      out += "?";
    }
  }
  (void)l;
  return out;
}

TEST(Paragraph, LinesOfParagraphs) {
  Fixture f;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<int64_t, int64_t>> lines;  // Start, End
    std::vector<std::string> glyphs;
  };
  for (const Case& c : std::vector<Case>{
           {"empty text", "", {{0, 0}}, {""}},
           {"trailing line feed", "a\n", {{0, 1}, {2, 2}}, {"a", ""}},
           {"carriage return before the line feed", "a\r\nb", {{0, 2}, {3, 4}}, {"a", "b"}},
           {"two line feeds", "a\n\nb", {{0, 1}, {2, 2}, {3, 4}}, {"a", "", "b"}},
           {"ligature", "fix", {{0, 3}}, {"fix"}},
       }) {
    Params p;
    p.Text = c.text;
    auto l = f.sys.Shape(p);
    ASSERT_EQ(l->Lines.size(), c.lines.size()) << c.name;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(l->Lines[i].Start, c.lines[i].first) << c.name << " line " << i;
      EXPECT_EQ(l->Lines[i].End, c.lines[i].second) << c.name << " line " << i;
      EXPECT_EQ(runesOf(*l, l->Lines[i]), c.glyphs[i]) << c.name << " line " << i;
    }
  }
  Params p;
  auto empty = f.sys.Shape(p);
  EXPECT_EQ(empty->Width, 0);
  EXPECT_FLOAT_EQ(empty->Height, 14);  // ascent 11.2 + descent 2.8
  EXPECT_FLOAT_EQ(empty->Lines[0].Baseline, 11.2f);

  p.Text = "fix";
  auto lig = f.sys.Shape(p);
  ASSERT_EQ(lig->Lines[0].Glyphs.size(), 2u);
  EXPECT_EQ(lig->Lines[0].Glyphs[0].Runes, 2);
  EXPECT_EQ(lig->Lines[0].Glyphs[1].Cluster, 2);
  EXPECT_EQ(lig->Lines[0].Glyphs[1].Runes, 1);
}

TEST(Paragraph, WrappingAndTrailingSpaces) {
  Fixture f;
  Params p;
  p.Text = "ab  cd";  // advances of 7: "ab  " then "cd"
  p.Width = 30;
  auto l = f.sys.Shape(p);
  ASSERT_EQ(l->Lines.size(), 2u);
  EXPECT_EQ(l->Lines[0].Start, 0);
  EXPECT_EQ(l->Lines[0].End, 4);  // the spaces belong to the first line
  EXPECT_EQ(l->Lines[0].Glyphs.size(), 2u);
  EXPECT_FLOAT_EQ(l->Lines[0].Width, 14);
  EXPECT_EQ(l->Lines[1].Start, 4);
  EXPECT_FLOAT_EQ(l->Lines[1].Y, 14);
  EXPECT_FLOAT_EQ(l->Height, 28);

  p.KeepSpaces = true;
  l = f.sys.Shape(p);
  EXPECT_EQ(l->Lines[0].Glyphs.size(), 4u);
  EXPECT_FLOAT_EQ(l->Lines[0].Width, 28);

  p.KeepSpaces = false;
  p.NoWrap = true;
  p.Align = AlignRight;
  l = f.sys.Shape(p);
  ASSERT_EQ(l->Lines.size(), 1u);
  EXPECT_FLOAT_EQ(l->Lines[0].X, 30 - 42);  // alignment still uses Width
}

TEST(Paragraph, LineLimitAndEllipsis) {
  Fixture f;
  Params p;
  p.Text = "abcdefghij klm";
  p.Width = 50;
  p.MaxLines = 1;
  auto l = f.sys.Shape(p);
  ASSERT_EQ(l->Lines.size(), 1u);
  EXPECT_TRUE(l->Truncated);
  // The mark (7 wide) and six runes (42) fit in 50.
  EXPECT_EQ(runesOf(*l, l->Lines[0]), "abcdef~");
  EXPECT_EQ(l->Lines[0].End, 6);
  EXPECT_EQ(l->Lines[0].Glyphs.back().Cluster, l->Lines[0].End);
  EXPECT_EQ(l->Lines[0].Glyphs.back().ID, 0x2026u);

  // Without a width the whole tail is kept before the mark.
  p.Text = "ab\ncd\nef";
  p.Width = 0;
  p.MaxLines = 2;
  p.Ellipsis = "..";
  l = f.sys.Shape(p);
  ASSERT_EQ(l->Lines.size(), 2u);
  EXPECT_TRUE(l->Truncated);
  EXPECT_EQ(runesOf(*l, l->Lines[1]), "cd..");  // more text follows, so the second line is marked
  EXPECT_EQ(l->Lines[1].End, 5);

  p.MaxLines = 3;
  l = f.sys.Shape(p);
  EXPECT_FALSE(l->Truncated);
  EXPECT_EQ(l->Lines.size(), 3u);

  // The cut keeps whole graphemes and drops white space before the mark.
  struct Case {
    const char* text;
    float width;
    int64_t end;
  };
  for (Case c : {Case{"abe\u0301 x y z", 35, 4}, Case{"abe\u0301 x y z", 34, 2}, Case{"ab cd x y", 33, 2}}) {
    p.Text = c.text;
    p.Width = c.width;
    p.MaxLines = 1;
    p.Ellipsis = "";
    l = f.sys.Shape(p);
    ASSERT_EQ(l->Lines.size(), 1u);
    EXPECT_TRUE(l->Truncated);
    EXPECT_EQ(l->Lines[0].End, c.end) << c.text << " at " << c.width;
  }
}

TEST(Paragraph, DirectionAndAlignment) {
  Fixture f;
  struct Case {
    const char* name;
    std::string text;
    bool rtl;
    uint8_t align;
    bool wantRTL;
    float wantX;
  };
  // Lines of 4 runes are 28 wide in a box of 100.
  for (const Case& c : std::vector<Case>{
           {"hebrew first letter", "\u05d0bcd", false, AlignStart, true, 72},
           {"latin first letter", "a\u05d0cd", true, AlignStart, false, 0},
           {"digits take the flag", "1234", true, AlignStart, true, 72},
           {"digits, flag off", "1234", false, AlignEnd, false, 72},
           {"centre", "abcd", false, AlignCenter, false, 36},
           {"end on a right-to-left line", "\u05d0\u05d1\u05d2\u05d3", false, AlignEnd, true, 0},
           {"left on a right-to-left line", "\u05d0\u05d1\u05d2\u05d3", false, AlignLeft, true, 0},
           {"right", "abcd", false, AlignRight, false, 72},
       }) {
    Params p;
    p.Text = c.text;
    p.Width = 100;
    p.RTL = c.rtl;
    p.Align = c.align;
    auto l = f.sys.Shape(p);
    EXPECT_EQ(l->Lines[0].RTL, c.wantRTL) << c.name;
    EXPECT_FLOAT_EQ(l->Lines[0].X, c.wantX) << c.name;
    EXPECT_FLOAT_EQ(l->Lines[0].Glyphs[0].X, c.wantX) << c.name;
  }
}

TEST(Paragraph, SpansObjectsAndFallbackFonts) {
  Fixture f;
  Span text, object, big;
  text.End = 1;
  object.End = 2;
  object.ObjectWidth = 20;
  object.ObjectHeight = 30;
  big.End = 3;
  big.Size = 28;
  Params p;
  p.Text = "a\uFFFCb\u4e2d";
  p.Spans = EncodeSpans({text, object, big});
  auto l = f.sys.Shape(p);
  ASSERT_EQ(l->Lines.size(), 1u);
  const Line& line = l->Lines[0];
  ASSERT_EQ(line.Glyphs.size(), 4u);
  const Glyph& obj = line.Glyphs[1];
  EXPECT_TRUE(obj.Object);
  EXPECT_EQ(obj.Advance, 20);
  EXPECT_EQ(obj.ID, 0u);
  EXPECT_EQ(obj.Cluster, 1);
  EXPECT_GE(line.Ascent, 30);
  EXPECT_EQ(line.Glyphs[2].Size, 28);  // the span's font
  EXPECT_EQ(line.Glyphs[3].Size, 14);  // after the spans: the base style
  EXPECT_NE(line.Glyphs[3].Font, line.Glyphs[0].Font);  // the Han fallback font
  EXPECT_FLOAT_EQ(line.Width, 7 + 20 + 14 + 7);
  EXPECT_FLOAT_EQ(line.Baseline, line.Ascent + (line.Height - line.Ascent - line.Descent) * 0.5f);
  // Every font a glyph points at lives as long as the layout.
  for (const Glyph& g : line.Glyphs) {
    if (!g.Font) continue;
    bool kept = false;
    for (const auto& font : l->fonts) kept |= font.get() == g.Font;
    EXPECT_TRUE(kept);
  }
}

TEST(Paragraph, LineHeightSplitsExtraSpaceEvenly) {
  Fixture f;
  Params p;
  p.Text = "x\ny";
  p.Style.LineHeight = 2;
  auto l = f.sys.Shape(p);
  ASSERT_EQ(l->Lines.size(), 2u);
  EXPECT_FLOAT_EQ(l->Lines[0].Height, 28);
  EXPECT_FLOAT_EQ(l->Lines[0].Baseline, 11.2f + 7);
  EXPECT_FLOAT_EQ(l->Lines[1].Baseline, 28 + 11.2f + 7);
  EXPECT_FLOAT_EQ(l->Lines[1].Glyphs[0].Y, l->Lines[1].Baseline);
}

// The fake engine with its glyphs stirred as real shapers give them: a rune drawn as several
// glyphs, clusters of several runes, runs in reverse order and clusters out of order. The
// stirring rests on the request alone, so that two engines give the same for the same request.
class stirredEngine : public fakeEngine {
 public:
  std::vector<shapedLine> shape(std::span<const char32_t> runes, const Style& style, std::span<const Span> spans,
                                float width, bool rtl, bool keepWords) override {
    std::vector<shapedLine> lines = fakeEngine::shape(runes, style, spans, width, rtl, keepWords);
    size_t seed = std::hash<std::u32string_view>{}(std::u32string_view(runes.data(), runes.size()));
    hashMix(seed, static_cast<size_t>(width));
    std::mt19937 rng(static_cast<uint32_t>(seed));
    for (shapedLine& l : lines) {
      for (shapedRun& r : l.runs) {
        std::vector<Glyph> out;
        for (size_t k = 0; k < r.glyphs.size(); ++k) {
          Glyph g = r.glyphs[k];
          if (!out.empty() && rng() % 5 == 0) g.Cluster = out.back().Cluster;  // one cluster of two runes
          out.push_back(g);
          if (rng() % 6 == 0) out.push_back(g);  // a second glyph of the cluster
        }
        switch (rng() % 6) {
          case 0:
            std::reverse(out.begin(), out.end());
            break;
          case 1:
            if (out.size() >= 2) std::swap(out[rng() % out.size()], out[rng() % out.size()]);
            break;
          default:
            break;
        }
        r.glyphs = std::move(out);
      }
    }
    return lines;
  }
};

// Layouts taken with their shortcuts (ASCII bytes read as runes without decoding, cluster
// lengths walked along a run in order, no look for an inline object where the paragraph has
// none) hold exactly the runes and glyphs the plain way gives: random texts of words, runs of
// spaces, line feeds, Hebrew and bytes that are no UTF-8, under spans of other sizes and
// inline objects, widths and line limits, over runs stirred as shapers give them.
TEST(Paragraph, LinesTakeTheirShortcutsAsThePlainWay) {
  auto make = [](bool shortcuts) {
    auto sys = std::make_unique<System>([] { return std::make_unique<stirredEngine>(); });
    sys->setShortcuts(shortcuts);
    return sys;
  };
  auto fast = make(true), plain = make(false);
  std::mt19937 rng(7);
  static const std::vector<std::string> words = {"a",       "fit",  "office",       "word", "\u05e9\u05dc\u05d5\u05dd",
                                                 "  ",      "\n",   "\u4e2d\u6587", "x\uFFFCy", "fi fi",
                                                 "caf\xc3\xa9", "\xff", "\xe2\x82", "\xf0\x9f\x98\x80", "\x80x"};
  for (int t = 0; t < 400; ++t) {
    SCOPED_TRACE("text " + std::to_string(t));
    Params p;
    for (size_t w = 1 + rng() % 30; w-- > 0;) p.Text += words[rng() % words.size()] + (rng() % 3 ? " " : "");
    const int64_t n = static_cast<int64_t>(base::utf8::RuneCount(p.Text));
    std::vector<Span> spans;
    for (int64_t at = 0; rng() % 2 == 0 && at < n;) {
      Span sp;
      at += 1 + static_cast<int64_t>(rng() % 6);
      sp.End = at;
      if (rng() % 3 == 0) sp.Size = 20;
      if (rng() % 4 == 0) sp.ObjectWidth = 9;
      spans.push_back(sp);
    }
    p.Spans = EncodeSpans(spans);
    p.Width = rng() % 3 == 0 ? 0 : static_cast<float>(20 + rng() % 200);
    p.MaxLines = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 3) : 0;
    p.KeepSpaces = rng() % 4 == 0;
    auto got = fast->Shape(p), want = plain->Shape(p);
    ASSERT_EQ(got->Runes, want->Runes);
    ASSERT_EQ(got->Lines.size(), want->Lines.size());
    for (size_t l = 0; l < got->Lines.size(); ++l) {
      const Line &a = got->Lines[l], &b = want->Lines[l];
      EXPECT_TRUE(a.Start == b.Start && a.End == b.End && a.Width == b.Width && a.Ascent == b.Ascent &&
                  a.Height == b.Height)
          << "line " << l;
      ASSERT_EQ(a.Glyphs.size(), b.Glyphs.size()) << "line " << l;
      for (size_t g = 0; g < a.Glyphs.size(); ++g) {
        const Glyph &x = a.Glyphs[g], &y = b.Glyphs[g];
        EXPECT_TRUE(x.ID == y.ID && x.X == y.X && x.Y == y.Y && x.Advance == y.Advance && x.Cluster == y.Cluster &&
                    x.Runes == y.Runes && x.Object == y.Object && x.Size == y.Size && x.RTL == y.RTL)
            << "line " << l << ", glyph " << g;
      }
    }
  }
}

// Texts of signs, digits and spaces, with a letter of either direction now and then and a few
// paragraph breaks, grow by random steps; after each, a system that laid out every step before
// lays the text out as a fresh one does: the same direction, lines and glyphs.
TEST(Paragraph, AGrownParagraphReadsItsDirectionAsAFreshOne) {
  static const std::vector<std::string> pieces = {"1",  "-", " ",  ".",     "(",     "\xc2\xa0", "&",
                                                  "\xe2\x80\x94", "a", "\xd7\xa9", "\xd8\xa7", "\n", "\r\n"};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Letters are rare, more so in some texts: many paragraphs read far before one decides.
    const uint32_t rare = 20 + rng() % 400;
    std::string all;
    while (all.size() < 600) {
      const size_t k = rng() % rare;
      all += k < 3 ? pieces[8 + k] : k == 3 ? pieces[11 + rng() % 2] : pieces[rng() % 8];
    }
    Fixture warm;
    Params p;
    p.RTL = rng() % 2 == 0;
    p.Width = rng() % 3 == 0 ? 0 : static_cast<float>(40 + rng() % 200);
    for (size_t shown = 0; shown < all.size();) {
      shown = std::min(all.size(), shown + 1 + rng() % (rng() % 4 == 0 ? 40 : 5));
      if (rng() % 30 == 0) p.RTL = !p.RTL;
      p.Text = all.substr(0, shown);
      Fixture fresh;
      auto got = warm.sys.Layout(p), want = fresh.sys.Shape(p);
      ASSERT_EQ(got->Lines.size(), want->Lines.size()) << shown;
      for (size_t l = 0; l < got->Lines.size(); ++l) {
        const Line &a = got->Lines[l], &b = want->Lines[l];
        ASSERT_TRUE(a.RTL == b.RTL && a.X == b.X && a.Start == b.Start && a.End == b.End && a.Width == b.Width)
            << shown << " bytes, line " << l;
        ASSERT_EQ(a.Glyphs.size(), b.Glyphs.size()) << shown << " bytes, line " << l;
        for (size_t g = 0; g < a.Glyphs.size(); ++g)
          ASSERT_TRUE(a.Glyphs[g].ID == b.Glyphs[g].ID && a.Glyphs[g].X == b.Glyphs[g].X &&
                      a.Glyphs[g].Cluster == b.Glyphs[g].Cluster && a.Glyphs[g].RTL == b.Glyphs[g].RTL)
              << shown << " bytes, line " << l << ", glyph " << g;
      }
    }
  }
}

}  // namespace
}  // namespace kivo::text
