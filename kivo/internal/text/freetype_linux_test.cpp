// The Linux engine against the DejaVu fonts that every build machine installs. Nothing here
// depends on which other fonts fontconfig finds.
#include "kivo/internal/text/freetype.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "base/os/env.h"
#include "base/utf8.h"
#include "base/os/files.h"
#include "kivo/internal/text/spans.h"
#include "kivo/internal/text/system.h"
#include "kivo/internal/text/system_internal.h"

namespace kivo::text {
namespace {

constexpr const char* kSans = "DejaVu Sans";

std::unique_ptr<engine> make(ftSettings s = {}) {
  auto e = newFreeType(s);
  EXPECT_TRUE(e.Ok());
  return std::move(*e);
}

Style sans(float size = 20) {
  Style s;
  s.Family = kSans;
  s.Size = size;
  return s;
}

std::vector<shapedLine> shapeText(engine& e, const std::u32string& text, const Style& style, float width = 0,
                                  bool rtl = false, bool keep = false, const std::vector<Span>& spans = {}) {
  return e.shape(std::span<const char32_t>(text.data(), text.size()), style, spans, width, rtl, keep);
}

std::vector<Glyph> glyphsOf(const shapedLine& l) {
  std::vector<Glyph> out;
  for (const shapedRun& r : l.runs) out.insert(out.end(), r.glyphs.begin(), r.glyphs.end());
  return out;
}

float widthOf(const shapedLine& l) {
  float w = 0;
  for (const Glyph& g : glyphsOf(l)) w += g.Advance;
  return w;
}

TEST(FreeType, FontsAndMetrics) {
  auto e = make();
  std::shared_ptr<const Font> f = e->font(sans());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Size, 20);
  EXPECT_NEAR(f->Ascent, 20 * 1901.0f / 2048, 0.01);  // DejaVu Sans: ascender 1901 of 2048
  EXPECT_NEAR(f->Descent, 20 * 483.0f / 2048, 0.01);
  EXPECT_LT(f->underlineTop, 0);
  EXPECT_GT(f->underlineThick, 0);
  EXPECT_GT(f->strikeTop, 0);
  EXPECT_FALSE(f->thin);

  Style bold = sans();
  bold.Weight = 700;
  Style heavier = sans();
  heavier.Weight = 1200;  // requested as 999
  EXPECT_NE(e->font(bold)->native, f->native);
  EXPECT_EQ(e->font(heavier)->native, e->font(bold)->native);
  Style fr = sans();
  fr.Lang = "fr";
  EXPECT_EQ(e->font(fr), f);  // language plays no part in the font
  Style quoted = sans();
  quoted.Family = "'Nowhere Font', \"DejaVu Sans\"";
  EXPECT_EQ(e->font(quoted), f);
  // A list of nothing installed still gives a font.
  Style none = sans();
  none.Family = "Nowhere One, Nowhere Two";
  EXPECT_TRUE(e->font(none));

  auto* forget = dynamic_cast<fontForgetter*>(e.get());
  ASSERT_TRUE(forget);
  EXPECT_GE(forget->fontCount(), 2);
  forget->forgetFonts();
  EXPECT_EQ(forget->fontCount(), 0);
}

TEST(FreeType, ShapesAndBreaksLines) {
  auto e = make();
  std::u32string text = U"Hello wonderful world";
  std::vector<shapedLine> one = shapeText(*e, text, sans());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].start, 0);
  EXPECT_EQ(one[0].end, static_cast<int64_t>(text.size()));
  std::vector<Glyph> gs = glyphsOf(one[0]);
  ASSERT_EQ(gs.size(), text.size());
  for (size_t i = 1; i < gs.size(); ++i) {
    EXPECT_GT(gs[i].X, gs[i - 1].X);
    EXPECT_EQ(gs[i].Cluster, static_cast<int64_t>(i));
  }
  float full = widthOf(one[0]);

  // Lines break after spaces; the spaces stay on the line they end.
  std::vector<shapedLine> wrapped = shapeText(*e, text, sans(), full * 0.8f);
  ASSERT_EQ(wrapped.size(), 2u);
  EXPECT_EQ(wrapped[0].end, 16);  // "Hello wonderful "
  EXPECT_EQ(wrapped[1].start, 16);
  EXPECT_EQ(glyphsOf(wrapped[1])[0].X, 0);

  // A word longer than the line is cut inside, unless words are kept whole.
  std::u32string word = U"abcdefghijklmnop";
  float wordWidth = widthOf(shapeText(*e, word, sans())[0]);
  std::vector<shapedLine> cut = shapeText(*e, word, sans(), wordWidth / 3);
  EXPECT_GE(cut.size(), 3u);
  for (const shapedLine& l : cut) EXPECT_LE(widthOf(l), wordWidth / 3 + 0.01f);
  EXPECT_EQ(shapeText(*e, word, sans(), wordWidth / 3, false, true).size(), 1u);

  // A line separator is a mandatory break even without a width.
  EXPECT_EQ(shapeText(*e, U"ab\u2028cd", sans()).size(), 2u);
}

TEST(FreeType, RightToLeftRuns) {
  auto e = make();
  std::u32string text = U"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";
  std::vector<shapedLine> lines = shapeText(*e, text, sans(), 0, true);
  ASSERT_EQ(lines.size(), 1u);
  std::vector<Glyph> gs = glyphsOf(lines[0]);
  ASSERT_EQ(gs.size(), text.size());
  float minX = gs[0].X;
  for (const Glyph& g : gs) minX = std::min(minX, g.X);
  EXPECT_EQ(minX, 0);  // the line starts at the left edge
  // In visual order the logical first rune is the rightmost.
  for (size_t i = 1; i < gs.size(); ++i) {
    EXPECT_TRUE(gs[i].RTL);
    EXPECT_LT(gs[i].Cluster, gs[i - 1].Cluster);
  }

  // Wrapped, every line holds exactly the clusters of its own range, right to left.
  std::u32string longer = text + U" " + text + U" " + text;
  float full = widthOf(shapeText(*e, longer, sans(), 0, true)[0]);
  std::vector<shapedLine> wrapped = shapeText(*e, longer, sans(), full / 2.5f, true);
  ASSERT_GE(wrapped.size(), 3u);
  for (const shapedLine& l : wrapped) {
    std::vector<Glyph> lg = glyphsOf(l);
    int64_t visibleEnd = l.end;
    while (longer[static_cast<size_t>(visibleEnd - 1)] == U' ') --visibleEnd;
    std::set<int64_t> want, got;
    for (int64_t i = l.start; i < l.end; ++i) want.insert(i);
    for (size_t i = 0; i < lg.size(); ++i) {
      got.insert(lg[i].Cluster);
      if (i > 0 && lg[i].Cluster < visibleEnd && lg[i - 1].Cluster < visibleEnd) {
        EXPECT_LT(lg[i].Cluster, lg[i - 1].Cluster);
      }
    }
    EXPECT_EQ(got, want);
  }

  // Mixed: a Latin word inside a right-to-left paragraph keeps its own order.
  std::u32string mixed = U"\u05d0\u05d1 abc \u05d2";
  std::vector<Glyph> m = glyphsOf(shapeText(*e, mixed, sans(), 0, true)[0]);
  std::vector<int64_t> clusters;
  for (const Glyph& g : m) clusters.push_back(g.Cluster);
  EXPECT_EQ(clusters, (std::vector<int64_t>{7, 6, 3, 4, 5, 2, 1, 0}));
}

TEST(FreeType, ClustersStayRuneIndices) {
  auto e = make();
  std::u32string text = U"a\U0001F600b e\u0301";
  std::vector<shapedLine> lines = shapeText(*e, text, sans());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].end, 6);
  std::set<int64_t> clusters;
  for (const Glyph& g : glyphsOf(lines[0])) clusters.insert(g.Cluster);
  EXPECT_TRUE(clusters.count(1));
  EXPECT_TRUE(clusters.count(2));  // b, right after the astral rune
  EXPECT_TRUE(clusters.count(4));
  EXPECT_FALSE(clusters.count(5));  // the accent shares the cluster of its letter
}

TEST(FreeType, SpacingFeaturesAndObjects) {
  auto e = make();
  std::u32string text = U"wxyz";
  float plain = widthOf(shapeText(*e, text, sans())[0]);
  Span first, spaced;
  first.End = 1;
  spaced.End = 4;
  spaced.LetterSpacing = 2;
  float wider = widthOf(shapeText(*e, text, sans(), 0, false, false, {first, spaced})[0]);
  EXPECT_NEAR(wider - plain, 6, 0.001);

  std::u32string fi = U"fi";
  EXPECT_EQ(glyphsOf(shapeText(*e, fi, sans())[0]).size(), 1u);  // the fi ligature
  Style noLiga = sans();
  noLiga.Features = "liga=0";
  EXPECT_EQ(glyphsOf(shapeText(*e, fi, noLiga)[0]).size(), 2u);
  Span spanNoLiga;
  spanNoLiga.End = 2;
  spanNoLiga.Features = "liga=0";
  std::u32string twice = U"fifi";
  EXPECT_EQ(glyphsOf(shapeText(*e, twice, sans(), 0, false, false, {spanNoLiga})[0]).size(), 3u);

  Span before, object, after;
  before.End = 1;
  object.End = 3;
  object.ObjectWidth = 20;
  object.ObjectHeight = 10;
  after.End = 4;
  std::u32string withObjects = U"a\uFFFC\uFFFCb";
  std::vector<shapedLine> lines = shapeText(*e, withObjects, sans(), 0, false, false, {before, object, after});
  ASSERT_EQ(lines.size(), 1u);
  int objects = 0;
  float lastX = -1;
  for (const shapedRun& r : lines[0].runs) {
    ASSERT_FALSE(r.glyphs.empty());
    EXPECT_GT(r.glyphs[0].X, lastX);  // in line order
    lastX = r.glyphs[0].X;
    if (r.font) continue;
    ++objects;
    ASSERT_EQ(r.glyphs.size(), 1u);
    EXPECT_EQ(r.glyphs[0].Advance, 20);
    EXPECT_EQ(r.glyphs[0].ID, 0u);
    EXPECT_EQ(r.end - r.start, 1);
  }
  EXPECT_EQ(objects, 2);
}

// Whether two shapings are the same lines of the same glyphs (fonts compared by size, as two
// engines make fonts of their own).
void expectSameShape(const std::vector<shapedLine>& got, const std::vector<shapedLine>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t l = 0; l < got.size(); ++l) {
    SCOPED_TRACE("line " + std::to_string(l));
    EXPECT_EQ(got[l].start, want[l].start);
    EXPECT_EQ(got[l].end, want[l].end);
    ASSERT_EQ(got[l].runs.size(), want[l].runs.size());
    for (size_t r = 0; r < got[l].runs.size(); ++r) {
      const shapedRun &a = got[l].runs[r], &b = want[l].runs[r];
      EXPECT_EQ(a.start, b.start);
      EXPECT_EQ(a.end, b.end);
      ASSERT_EQ(a.font == nullptr, b.font == nullptr);
      if (a.font) {
        EXPECT_EQ(a.font->Size, b.font->Size);
      }
      ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
      for (size_t g = 0; g < a.glyphs.size(); ++g) {
        const Glyph &x = a.glyphs[g], &y = b.glyphs[g];
        EXPECT_TRUE(x.ID == y.ID && x.X == y.X && x.Y == y.Y && x.Advance == y.Advance && x.Cluster == y.Cluster &&
                    x.Runes == y.Runes && x.RTL == y.RTL && x.Object == y.Object &&
                    (x.Font == nullptr) == (y.Font == nullptr) && (!x.Font || x.Font->Size == y.Font->Size))
            << "run " << r << ", glyph " << g;
      }
    }
  }
}

// A paragraph that grows (a streamed reply) reuses the start of its earlier shaping; every
// step is what a fresh engine shapes, whether the end grows by words, within a word, by a
// mark on its last letter, by a ligature's second half, into another direction or script,
// under spans, or changes before its end.
TEST(FreeType, AGrowingParagraphShapesAsAFreshOne) {
  const std::u32string words =
      U"The office staff fixed the affine flow, AVA To Ty; 12,345.67 and the final word of a long line ";
  Span spaced, rest;
  spaced.End = 30;
  spaced.LetterSpacing = 1.5f;
  rest.End = 100000;
  rest.Features = "kern=0";
  // Spans that set the last words apart as separate runs (as a fade of new words does), and
  // Arabic runs whose last letter joins the rune after them, which is another run's.
  auto cuts = [](std::vector<int64_t> ends) {
    std::vector<Span> out;
    for (int64_t e : ends) {
      Span sp;
      sp.End = e;
      sp.Weight = out.size() % 2 == 0 ? 0 : 400;
      out.push_back(sp);
    }
    return out;
  };
  const std::u32string beh = U"\u0628\u0628\u0628 ";
  struct Case {
    const char* name;
    std::u32string start;
    std::vector<std::u32string> steps;  // each the whole text at that step
    bool rtl = false;
    std::vector<Span> spans;
  } cases[] = {
      {"words", words, {words + U"and", words + U"and more", words + U"and more words" + words}},
      {"within a word", words + U"ef", {words + U"eff", words + U"effi", words + U"efficient"}},
      {"a mark on the last letter", words + words + U"cafe", {words + words + U"cafe\u0301", words + words + U"cafe\u0301 ok"}},
      {"another script", words + words, {words + words + U"\u05e9\u05dc\u05d5\u05dd", words + words + U"\u05e9\u05dc\u05d5\u05dd abc \u0627\u0644\u0633\u0644\u0627\u0645"}},
      {"emoji and modifiers", words + words + U"\U0001F44D", {words + words + U"\U0001F44D\U0001F3FD", words + words + U"\U0001F44D\U0001F3FD\u200d ok"}},
      {"right to left", U"\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645 " + words,
       {U"\u0627\u0644\u0633\u0644\u0627\u0645 \u0639\u0644\u064a\u0643\u0645 " + words + U"\u0645\u0631\u062d\u0628\u0627"}, true},
      {"spans", words + words, {words + words + U"more", words + words + U"more and more"}, false, {spaced, rest}},
      {"a change before the end", words + words + words, {words + U"X" + words + words, words + U"X" + words}},
  };
  // Each step of these runs under its own spans.
  struct SpanCase {
    const char* name;
    std::vector<std::pair<std::u32string, std::vector<Span>>> steps;
    bool rtl = false;
  } spanCases[] = {
      {"runs of new words",
       {{words + U"one two", cuts({96, 100, 103})},
        {words + U"one two three", cuts({96, 100, 104, 109})},
        {words + U"one two three four", cuts({100, 104, 110, 114})}}},
      {"a run whose next rune changes",
       {{beh + U"\u0628\u0628\u0628", cuts({6, 7})},
        {beh + U"\u0628\u0628 x", cuts({6, 8})},
        {beh + U"\u0628\u0628\u0628", cuts({6, 7})}},
       true},
  };
  for (const SpanCase& c : spanCases) {
    SCOPED_TRACE(c.name);
    auto warm = make();
    for (size_t k = 0; k < c.steps.size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k));
      auto fresh = make();
      const auto& [text, spans] = c.steps[k];
      expectSameShape(shapeText(*warm, text, sans(), 0, c.rtl, false, spans),
                      shapeText(*fresh, text, sans(), 0, c.rtl, false, spans));
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto warm = make();
    for (float width : {0.0f, 180.0f}) {
      shapeText(*warm, c.start, sans(), width, c.rtl, false, c.spans);
      for (size_t k = 0; k < c.steps.size(); ++k) {
        SCOPED_TRACE("step " + std::to_string(k) + ", width " + std::to_string(width));
        auto fresh = make();
        expectSameShape(shapeText(*warm, c.steps[k], sans(), width, c.rtl, false, c.spans),
                        shapeText(*fresh, c.steps[k], sans(), width, c.rtl, false, c.spans));
      }
    }
  }
}

// A paragraph shaped again at another width or word rule (a window resized, a label measured
// and then laid out) takes its shaping from the memo of the paragraph and breaks its lines
// afresh; a long one is kept only there. Random texts (ligatures, kerning pairs, marks, emoji,
// tabs, other scripts, now and then a right-to-left word, which no memo keeps), some of them
// long, under random spans, at random widths and word rules, now and then changed or grown:
// after every step the engine that saw every earlier step shapes exactly as a fresh one does.
TEST(FreeType, AParagraphAtAnotherWidthShapesAsAFreshOne) {
  const std::vector<std::u32string> words = {
      U"the", U"office", U"staff", U"Affine", U"AVA", U"To", U"Ty;", U"12,345.67", U"(see", U"below)",
      U"Pneumonoultramicroscopicsilicovolcanoconiosis", U"x\ty", U"cafe\u0301", U"a\u0308\u0301b",
      U"\u043f\u0440\u0438\u0432\u0435\u0442", U"\u2014", U"https://example.com/a-b_c?d=1",
      // Words from other faces, which end a run.
      U"\u4f60\u597d\u4e16\u754c\u3002", U"\U0001F44D\U0001F3FD", U"\u2764\ufe0f", U"\u05e9\u05dc\u05d5\u05dd"};
  const std::vector<float> widths = {0, 70, 150, 260, 420, 1000};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // Every other seed writes a paragraph long enough to be kept only as a memo, of words of
    // one face, so that its runs are long too.
    const bool long_ = seed % 2 == 0;
    auto word = [&] {
      const std::u32string& w = words[pick(long_ ? words.size() - 4 : words.size())];
      // Right-to-left words in a third of the steps of odd seeds only.
      return w[0] == U'\u05e9' && (seed % 2 == 0 || pick(3) != 0) ? std::u32string(U"it") : w;
    };
    const size_t length = long_ ? 20000 : 100 + pick(600);
    std::u32string text;
    while (text.size() < length) text += word() + (pick(5) == 0 ? U"  " : U" ");
    std::vector<Span> spans;
    auto engine = make();
    for (int step = 0; step < 10; ++step) {
      const float width = widths[pick(widths.size())];
      const bool keepWords = pick(3) == 0;
      switch (pick(6)) {
        case 0:
          text += word();
          break;
        case 1:
          text.insert(pick(text.size()), word());
          break;
        case 2: {
          spans.clear();
          for (int64_t at = 0; at < static_cast<int64_t>(text.size());) {
            // Short spans, then one to the end, so that a long run may start after others.
            at += pick(2) == 0 ? 1 + static_cast<int64_t>(pick(40)) : static_cast<int64_t>(text.size());
            Span sp;
            sp.End = at;
            sp.Weight = pick(2) == 0 ? 700 : 0;
            sp.LetterSpacing = pick(4) == 0 ? 1.5f : 0;
            spans.push_back(sp);
          }
          break;
        }
        default:  // the same paragraph
          break;
      }
      SCOPED_TRACE("step " + std::to_string(step) + ", width " + std::to_string(width) +
                   (keepWords ? ", words kept" : ""));
      auto fresh = make();
      expectSameShape(shapeText(*engine, text, sans(15), width, false, keepWords, spans),
                      shapeText(*fresh, text, sans(15), width, false, keepWords, spans));
      if (HasFailure()) return;
    }
  }
}

TEST(FreeType, FallbackChain) {
  auto e = make();
  Style serif = sans();
  serif.Family = "DejaVu Serif, DejaVu Sans";
  std::u32string text = U"a\u05d0";  // DejaVu Serif has no Hebrew
  std::vector<Glyph> gs = glyphsOf(shapeText(*e, text, serif)[0]);
  ASSERT_EQ(gs.size(), 2u);
  const Font* primary = nullptr;
  const Font* hebrew = nullptr;
  for (const Glyph& g : gs) (g.Cluster == 0 ? primary : hebrew) = g.Font;
  ASSERT_TRUE(primary && hebrew);
  EXPECT_NE(primary, hebrew);
  EXPECT_EQ(hebrew->native, e->font(sans())->native);
  EXPECT_NE(gs[0].ID, 0u);
  EXPECT_NE(gs[1].ID, 0u);
}

// A tab is white space four spaces wide, not a missing glyph, however its run is shaped: alone,
// between words, in a long run shaped word by word, in a right-to-left run, or in a monospace
// face.
TEST(FreeType, TabsAreBlankAndFourSpacesWide) {
  auto e = make();
  Style mono = sans();
  mono.Family = "DejaVu Sans Mono";
  std::u32string longRun;
  for (int i = 0; i < 12; ++i) longRun += U"word\tand more ";
  const struct {
    const char* name;
    std::u32string text;
    Style style;
  } cases[] = {
      {"alone", U"\t", sans()},
      {"between words", U"a\tb\t\tc", sans()},
      {"monospace", U"\tint\tx;", mono},
      {"right to left", U"\u05d0\t\u05d1", sans()},
      {"a long run", longRun, sans()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const float space = widthOf(shapeText(*e, U" ", c.style)[0]);
    ASSERT_GT(space, 0.f);
    int tabs = 0;
    for (const shapedLine& l : shapeText(*e, c.text, c.style))
      for (const shapedRun& r : l.runs)
        for (const Glyph& g : r.glyphs) {
          if (c.text[static_cast<size_t>(g.Cluster)] != U'\t') continue;
          tabs++;
          EXPECT_NE(g.ID, 0u) << "a box at " << g.Cluster;
          EXPECT_EQ(e->glyph(*g.Font, g.ID, 1, 0, 0, false).w, 0) << "a tab draws nothing";
          EXPECT_FLOAT_EQ(g.Advance, 4 * space);
        }
    EXPECT_EQ(tabs, static_cast<int>(std::count(c.text.begin(), c.text.end(), U'\t')));
  }
}

// Scripts that neither DejaVu nor the CJK fonts cover draw from a face that has them, not as
// boxes. Needs the Noto core fonts that scripts/setup installs.
TEST(FreeType, IndicScriptsDrawFromAFaceThatHasThem) {
  auto e = make();
  for (const std::u32string& word : {std::u32string(U"\u0928\u092e\u0938\u094d\u0924\u0947"),   // Devanagari
                                     std::u32string(U"\u09a8\u09ae\u09b8\u09cd\u0995\u09be\u09b0"),  // Bengali
                                     std::u32string(U"\u0bb5\u0ba3\u0b95\u0bcd\u0b95\u0bae\u0bcd"),  // Tamil
                                     std::u32string(U"\u0a38\u0a24\u0a3f")}) {                       // Gurmukhi
    std::vector<Glyph> gs = glyphsOf(shapeText(*e, word, sans(16))[0]);
    ASSERT_FALSE(gs.empty());
    for (const Glyph& g : gs) {
      EXPECT_NE(g.ID, 0u) << "a box for U+" << std::hex << static_cast<uint32_t>(word[0]);
      EXPECT_NE(g.Font->native, e->font(sans())->native);
    }
  }
}

// DejaVu Sans has monochrome outlines of many emoji; where an emoji is a picture by default, or
// asked to be one, the colour face wins over the family's outline. Needs the colour emoji font
// that scripts/setup installs.
TEST(FreeType, EmojiPicturesComeFromTheColourFace) {
  auto e = make();
  struct Case {
    const char* name;
    std::u32string text;
    bool colour;
  };
  for (const Case& c : std::vector<Case>{
           {"picture by default", U"\U0001F600", true},
           {"after a letter", U"a\U0001F600", true},
           {"text asked for", U"\U0001F600\uFE0E", false},
           {"text by default", U"\u2764", false},
           {"picture asked for", U"\u2764\uFE0F", true},
           {"joined sequence", U"\U0001F469\u200D\U0001F4BB", true},
           {"plain digit", U"1", false},
       }) {
    std::vector<Glyph> gs = glyphsOf(shapeText(*e, c.text, sans(16))[0]);
    ASSERT_FALSE(gs.empty()) << c.name;
    const Glyph& g = gs.back();
    EXPECT_NE(g.ID, 0u) << c.name;
    bitmap b = e->glyph(*g.Font, g.ID, 1, 0, 0, false);
    EXPECT_EQ(b.color, c.colour) << c.name << " (is fonts-noto-color-emoji installed? scripts/setup installs it)";
  }
}

TEST(FreeType, GlyphImages) {
  struct Case {
    const char* name;
    ftSettings s;
    bool subpixel;
    int phases;
    bool wantSubpixel;
  };
  ftSettings gray, clear, bgr, level0, aliased;
  clear.clearType = true;
  bgr.clearType = bgr.bgr = true;
  level0.clearType = true;
  level0.clearLevel = 0;
  aliased.aliased = true;
  for (const Case& c : std::vector<Case>{
           {"grayscale", gray, true, 4, false},
           {"subpixel not asked", clear, false, 4, false},
           {"subpixel", clear, true, 6, true},
           {"aliased", aliased, true, 1, false},
       }) {
    auto e = make(c.s);
    auto f = e->font(sans(16));
    EXPECT_EQ(e->positions(*f, 1, c.subpixel), (std::pair<int, bool>{c.phases, true})) << c.name;
    std::u32string h = U"H ";
    std::vector<Glyph> gs = glyphsOf(shapeText(*e, h, sans(16))[0]);
    bitmap b = e->glyph(*f, gs[0].ID, 1.5f, 0.25f, 0, c.subpixel);
    ASSERT_GT(b.w, 0) << c.name;
    EXPECT_EQ(b.subpixel, c.wantSubpixel) << c.name;
    EXPECT_FALSE(b.color);
    EXPECT_EQ(b.pix.size(), static_cast<size_t>(b.w * b.h * (c.wantSubpixel ? 4 : 1))) << c.name;
    EXPECT_LT(b.top, -10) << c.name;  // a capital stands well above the baseline at 24 px
    EXPECT_GE(b.left, 0);
    if (c.s.aliased) {
      for (uint8_t v : b.pix) EXPECT_TRUE(v == 0 || v == 255);
    }
    EXPECT_EQ(e->glyph(*f, gs[1].ID, 1.5f, 0, 0, c.subpixel).w, 0) << "a space draws nothing";
    auto [params, on] = e->textParams();
    EXPECT_EQ(on, c.s.clearType && !c.s.aliased);
    EXPECT_EQ(params.Contrast, c.s.aliased ? 0 : 1);
  }

  // Channel order and ClearType level.
  auto rgbE = make(clear), bgrE = make(bgr), flatE = make(level0);
  std::u32string a = U"a";
  uint32_t id = glyphsOf(shapeText(*rgbE, a, sans(16))[0])[0].ID;
  bitmap rgbB = rgbE->glyph(*rgbE->font(sans(16)), id, 1, 0.5f, 0, true);
  bitmap bgrB = bgrE->glyph(*bgrE->font(sans(16)), id, 1, 0.5f, 0, true);
  bitmap flatB = flatE->glyph(*flatE->font(sans(16)), id, 1, 0.5f, 0, true);
  ASSERT_EQ(rgbB.pix.size(), bgrB.pix.size());
  bool fringe = false;
  for (size_t p = 0; p < rgbB.pix.size(); p += 4) {
    EXPECT_EQ(rgbB.pix[p], bgrB.pix[p + 2]);
    EXPECT_EQ(rgbB.pix[p + 2], bgrB.pix[p]);
    EXPECT_EQ(flatB.pix[p], flatB.pix[p + 1]);
    EXPECT_EQ(flatB.pix[p + 1], flatB.pix[p + 2]);
    fringe |= rgbB.pix[p] != rgbB.pix[p + 2];
  }
  EXPECT_TRUE(fringe);
}

TEST(FreeType, TextSystemOnDejaVu) {
  System sys([] { return std::move(*newFreeType(ftSettings{})); });
  Params p;
  p.Text = "The quick brown fox jumps over the lazy dog";
  p.Style = sans(16);
  p.Width = 150;
  auto l = sys.Layout(p);
  ASSERT_GE(l->Lines.size(), 3u);
  for (size_t i = 0; i + 1 < l->Lines.size(); ++i) {
    EXPECT_EQ(l->Lines[i].End, l->Lines[i + 1].Start);  // soft wraps
    EXPECT_LE(l->Lines[i].Width, 150);
    EXPECT_EQ(l->Runes[static_cast<size_t>(l->Lines[i].End - 1)], U' ');
  }
  // Carets sit on glyph edges; a click in a glyph's right half gives the index after it.
  const Line& first = l->Lines[0];
  const Glyph& t = first.Glyphs[0];
  EXPECT_EQ(std::get<0>(l->Caret(1)), t.X + t.Advance);
  EXPECT_EQ(l->PositionAt(t.X + t.Advance * 0.9f, first.Y + 1).Index, 1);
  EXPECT_EQ(l->PositionAt(t.X + t.Advance * 0.1f, first.Y + 1).Index, 0);
  // Glyphs rasterise into the mask atlas.
  sys.BeginFrame();
  sys.TextParams();
  GlyphImage img = sys.Glyph(t.Font, t.ID, 0, false, 2, 10.3f);
  ASSERT_TRUE(img.OK);
  EXPECT_FALSE(img.Subpixel);
  bool inked = false;
  const scene::Atlas& a = *sys.MaskAtlas;
  for (int y = 0; y < img.H; ++y) {
    for (int x = 0; x < img.W; ++x) inked |= a.Pix[static_cast<size_t>((img.Y + y) * a.W + img.X + x)] > 0;
  }
  EXPECT_TRUE(inked);
  // Underlines sit on whole device pixels, one stroke for the line's one font.
  std::vector<Stroke> u = sys.Decorate(l.get(), 0, 0, static_cast<int64_t>(first.Glyphs.size()),
                                       DecorationUnderline, 0.3f, 0.6f, 1.25f, 0);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].Top, std::floor(u[0].Top));
  EXPECT_GT(u[0].Bottom, u[0].Top);
}

// Whether two layouts place the same glyphs on the same lines (fonts compared by size, as two
// systems make fonts of their own).
void expectSameLayout(const Layout& got, const Layout& want) {
  EXPECT_EQ(got.Width, want.Width);
  EXPECT_EQ(got.Height, want.Height);
  EXPECT_EQ(got.Truncated, want.Truncated);
  ASSERT_EQ(got.Lines.size(), want.Lines.size());
  for (size_t l = 0; l < got.Lines.size(); ++l) {
    SCOPED_TRACE("line " + std::to_string(l));
    const Line &a = got.Lines[l], &b = want.Lines[l];
    EXPECT_TRUE(a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height && a.Baseline == b.Baseline &&
                a.Ascent == b.Ascent && a.Descent == b.Descent && a.RTL == b.RTL);
    EXPECT_EQ(a.Start, b.Start);
    EXPECT_EQ(a.End, b.End);
    ASSERT_EQ(a.Glyphs.size(), b.Glyphs.size());
    for (size_t g = 0; g < a.Glyphs.size(); ++g) {
      const Glyph &x = a.Glyphs[g], &y = b.Glyphs[g];
      EXPECT_TRUE(x.ID == y.ID && x.X == y.X && x.Y == y.Y && x.Advance == y.Advance && x.Cluster == y.Cluster &&
                  x.Runes == y.Runes && x.RTL == y.RTL && x.Object == y.Object && x.Size == y.Size &&
                  (x.Font == nullptr) == (y.Font == nullptr) && (!x.Font || x.Font->Size == y.Font->Size))
          << "glyph " << g;
    }
  }
}

// A text that grows at its end, laid out after each step by a system that saw every earlier
// step, is laid out exactly as a fresh system lays out the same text.
// A label is laid out at the width it measured, as a row sizes it: it must stay on one line
// ("cpp" above a code block broke into "cp" and "p"), and half a pixel less must still wrap it.
TEST(FreeType, ATextFitsTheWidthItMeasured) {
  System sys([] { return std::move(*newFreeType(ftSettings{})); });
  for (const char* family : {kSans, "DejaVu Sans Mono", "DejaVu Serif"}) {
    for (const char* text : {"cpp", "python", "c++", "Copy", "typescript", "a b c", "שלום cpp", "Aff́i"}) {
      for (int tenths = 80; tenths <= 240; ++tenths) {
        Params p;
        p.Text = text;
        p.Style.Family = family;
        p.Style.Size = static_cast<float>(tenths) / 10;
        const float w = sys.Layout(p)->Width;
        p.Width = w;
        auto at = sys.Layout(p);
        ASSERT_EQ(at->Lines.size(), 1u) << family << " \"" << text << "\" at " << p.Style.Size << " px, width " << w;
        p.Width = w - 0.5f;
        EXPECT_GT(sys.Layout(p)->Lines.size(), 1u) << family << " \"" << text << "\" at " << p.Style.Size << " px";
      }
    }
  }
}

TEST(FreeType, AGrownTextLaysOutAsAFreshOne) {
  const std::string words = "The office staff fixed the affine flow, AVA To Ty; 12,345.67 and the final word ";
  auto steps = [](std::string start, std::vector<std::string> adds) {
    std::vector<std::string> out{start};
    for (const std::string& a : adds) out.push_back(out.back() + a);
    return out;
  };
  std::vector<std::string> streamed;
  for (int i = 0; i < 40; ++i) streamed.push_back(i % 7 == 3 ? " extraordinarily" : " word");
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    float width = 180;
    std::vector<float> widths;  // per step, when the width changes
    uint8_t align = AlignStart;
    bool kept = true;  // some lines are taken over
  } cases[] = {
      {"words that wrap", steps(words, streamed)},
      {"a long word that is cut", steps(words + "Pneumono", {"ultramicroscopic", "silicovolcano", "coniosis", " and on"})},
      {"a word kept whole", steps(words + words, {"Pneumonoultramicroscopic", "silicovolcanoconiosis", " on"})},
      {"a hyphen and a space that move a break back",
       steps(words + words + "self", {"-", "made", " ", "-", " x", "\u00a0y", "z", " (", "a", ")"})},
      {"hard line breaks", steps(words + words, {"one\n", "two", "\n", "\n", words + "three", "\u2028four", " five"})},
      {"earlier paragraphs", steps(words + "\n" + words + "\n\n" + words, {"a", " b", "\r\nc", " d"})},
      {"another script", steps(words + words, {"\u05e9\u05dc\u05d5\u05dd", " abc", " \u0627\u0644\u0633\u0644\u0627\u0645", " z"}), 180, {}, AlignStart, false},
      {"a mark and a ligature at the seam", steps(words + words + "caf", {"e", "\u0301", " of", "fi", "ce"})},
      {"a kerning pair a ligature changes", steps(words + words + "A", {"f", "f", "ine A", "f", "fi", "x Af", "l", "W", "A"})},
      {"a width change between appends", steps(words + words, {" one", " two", " three", " four"}), 0, {180, 150, 150, 0, 0}},
      {"centred lines", steps(words + words, {" one", " two", " three"}), 180, {}, AlignCenter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    System warm([] { return std::move(*newFreeType(ftSettings{})); });
    uint64_t kept = 0;
    for (size_t k = 0; k < c.texts.size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k));
      Params p;
      p.Text = c.texts[k];
      p.Style = sans(16);
      p.Width = k < c.widths.size() ? c.widths[k] : c.width;
      p.Align = c.align;
      p.NoBreakWords = std::string_view(c.name) == "a word kept whole";
      System fresh([] { return std::move(*newFreeType(ftSettings{})); });
      auto got = warm.Layout(p);
      expectSameLayout(*got, *fresh.Shape(p));
      if (HasFatalFailure()) return;
    }
    kept = warm.linesKept();
    if (c.kept) {
      EXPECT_GT(kept, 0u);
    }
  }
}

// Spans that tell runs apart only by what is painted shape as one run; a grown text whose
// spans over its earlier runes changed is laid out again from them.
TEST(FreeType, GrownTextUnderChangingSpans) {
  const std::string words = "The office staff fixed the affine flow, AVA To Ty; 12,345.67 and the final word ";
  auto run = [](int64_t end, int weight = 0) {
    Span s;
    s.End = end;
    s.Weight = weight;
    return s;
  };
  const int64_t n = static_cast<int64_t>(words.size());
  struct Step {
    std::string text;
    std::vector<Span> spans;
  };
  const std::vector<Step> steps = {
      {words + words, {run(2 * n)}},
      {words + words + "one two", {run(2 * n), run(2 * n + 3), run(2 * n + 7)}},  // a fade's runs
      {words + words + "one two three", {run(2 * n + 4), run(2 * n + 13)}},
      {words + words + "one two three four", {run(n, 700), run(2 * n + 18)}},  // bold from the start
      {words + words + "one two three four five", {run(n, 700), run(2 * n + 18), run(2 * n + 23, 700)}},
  };
  System warm([] { return std::move(*newFreeType(ftSettings{})); });
  for (size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    Params p;
    p.Text = steps[k].text;
    p.Style = sans(16);
    p.Width = 200;
    p.Spans = EncodeSpans(steps[k].spans);
    Params whole = p;
    whole.Spans = EncodeSpans(joinedSpans(steps[k].spans));
    System fresh([] { return std::move(*newFreeType(ftSettings{})); });
    auto got = warm.Layout(p);
    expectSameLayout(*got, *fresh.Shape(p));
    expectSameLayout(*got, *fresh.Shape(whole));
  }
  EXPECT_GT(warm.linesKept(), 0u);
}

}  // namespace
}  // namespace kivo::text

namespace kivo::text {
namespace {

std::string grownUTF8(const std::u32string& runes) {
  std::string out;
  for (char32_t r : runes) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
  }
  return out;
}

// A few bytes (1 to 12) that a streamed text shows at its end for one step only, the next step
// writing them otherwise: a character reference before it completes, letters of the other
// direction and of other scripts of the same face (which decide the script a run of signs is
// shaped in), marks and joiners that cling to what is before them, ligatures, emoji, line feeds,
// a character cut short and bytes that are no UTF-8.
std::string editedTail(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "&", "&am", "&amp", "&#x20", "&#169", "&hellip", "&nbsp", "\u05e9", "\u0627\u0644", "\u0301", "\u0308",
      "\u200d", "\ufe0f", "\U0001F44D", "\U0001F1EB", "\u4f60", "\u0e2a\u0e27", "\u043f", "\u03ba", "\u0e81\u0eb3", "Af", "fi", "f", " ", "  ", "-", "/",
      "1", "\r", "\n", "\xe2\x82", "\xff", "\xc3", "\x80",
  };
  std::string out;
  while (out.size() < 12) out += pieces[rng() % pieces.size()];
  out.resize(1 + rng() % 12);
  return out;
}

// What a text of signs shows at its end for one step only: a letter of one script or another,
// after signs or none, that decides the script the signs before it are shaped in, or signs that
// leave it undecided; some scripts' letters are shaped otherwise in another script (Lao's
// vowel sign AM splits in two only in its own).
std::string scriptTail(std::mt19937& rng) {
  static const std::vector<std::string> signs = {"", "", "1", "-", "&am", "12"};
  static const std::vector<std::string> letters = {"\u043f", "\u03ba", "\u0e81\u0eb3", "\u0eb3", "fi", "Af", "-", " "};
  std::string out = signs[rng() % signs.size()];
  for (size_t k = 1 + rng() % 2; k > 0; --k) out += letters[rng() % letters.size()];
  return out;
}

// Random texts streamed in random chunks of UTF-8 (cut anywhere: within words, clusters and
// characters too), now and then with a tail the next step writes otherwise: words of several scripts, long words, numbers and punctuation, links,
// ligatures and kerning pairs whose glyphs change when a letter follows ("Af" + "f"), marks,
// emoji, tabs, runs of spaces and line breaks of every kind, under spans for emphasis, other
// faces, letter spacing and links that now and then restyle text already shown, with the width
// changing now and then, and now and then not wrapping under one alignment or another, laid
// out at a second width too as a measuring pass does; and texts of signs and digits alone with
// a rare letter of either direction, whose direction the tail may decide for one step; now and
// then an earlier form of the text is laid out again in between. After
// every step a system that saw every earlier step (and so keeps lines, runs and the glyphs of a
// run up to a cut HarfBuzz allows, or a layout of the text at another width, or resumes from
// the start a text shares with an earlier one) lays the text out exactly as a fresh one does.
void growingTextsLayOutAsFreshOnes(uint32_t firstSeed, uint32_t lastSeed) {
  const std::vector<std::u32string> words = {
      U"the", U"office", U"staff", U"affine", U"Affine", U"Afield", U"Aff", U"offline", U"flow,", U"AVA", U"To",
      U"Ty;", U"WAVY", U"12,345.67", U"(see", U"below)", U"self-made", U"x\u00a0y", U"x\ty", U"\t",
      U"Pneumonoultramicroscopicsilicovolcanoconiosis", U"https://example.com/a-b_c?d=1",
      U"\u043f\u0440\u0438\u0432\u0435\u0442", U"\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1",
      U"\u05e9\u05dc\u05d5\u05dd", U"\u0627\u0644\u0633\u0644\u0627\u0645", U"\u4f60\u597d\u4e16\u754c\u3002",
      U"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a", U"cafe\u0301", U"a\u0308\u0301b",
      U"\U0001F44D\U0001F3FD", U"\U0001F468\u200d\U0001F469\u200d\U0001F467", U"\u2764\ufe0f", U"\u2764",
      U"1\ufe0f\u20e3", U"\U0001F1EB\U0001F1F7", U"\u201cquoted\u201d", U"--", U"\u2014", U"...",
  };
  // Words that break without spaces between them: after hyphens, slashes and dashes, around
  // numbers, quotes and brackets, next to letters of other scripts.
  const std::vector<std::u32string> joined = {
      U"Token12-", U"-", U"/", U"a/b", U"x-1", U"1-2", U"$(12)", U"\"q\"", U"'s", U"(a)b", U"a.b,c;", U"?!",
      U"\u05e9-", U"-\u05e9", U"\u0627-", U"\u4f60-", U"\u2014", U"\u00ad", U"e\u0301-", U"-\u0301",
      U"\U0001F1EB\U0001F1F7", U"\u0e2a\u0e27\u0e31\u0e2a", U"\u200b", U"%", U"100%-",
  };
  // Signs and digits, which leave the direction to a later letter.
  const std::vector<std::u32string> signs = {U"12", U"3.5", U"-", U"/", U"%", U"$(1)", U"<>", U"...", U"\u2014",
                                             U"+", U"=", U"1,234", U"#", U"&", U"\u00a9", U"\u2026"};
  const std::vector<float> widths = {0, 90, 150, 180, 260, 420};
  // Seeds 9 to 12 write texts without spaces, mostly of the words that break without them;
  // seeds above 12 texts of signs and digits, those above 14 with a tail at every step whose
  // letters decide their script.
  for (uint32_t seed = firstSeed; seed <= lastSeed; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const bool letterless = seed > 12;
    const bool scripted = seed > 14;
    const bool unspaced = seed > 8 && !letterless;
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // The whole text to stream, and the spans over it. Odd seeds write long paragraphs, which
    // grow through more steps with a memo of their start.
    std::u32string all;
    while (all.size() < (letterless ? 300u : 900u)) {
      const size_t r = pick(seed % 2 == 0 ? 44 : 400);
      if (r == 0) {
        all += U"\n";
      } else if (r == 1) {
        all += U"   ";
      } else if (r == 2) {
        all += U"\r\n";
      } else if (r == 3) {
        all += U"\r";
      } else {
        // Right-to-left words in every third text only: a paragraph holding one is laid out
        // whole, and the others should take the grown paragraph's shortcuts.
        const std::u32string& w = letterless && (scripted || pick(80) != 0) ? signs[pick(signs.size())]
                                  : unspaced && pick(4) != 0  ? joined[pick(joined.size())]
                                                              : words[pick(words.size())];
        if (seed % 3 != 0 && !letterless && (w[0] == U'\u05e9' || w[0] == U'\u0627')) continue;
        all += w;
        all += r == 4 || unspaced || (letterless && seed % 2 == 0) ? U"" : U" ";
      }
    }
    struct mark {
      int64_t end;
      int weight;
      bool italic;
      const char* family;
      float spacing;
    };
    std::vector<mark> marks;
    for (int64_t at = 0; at < static_cast<int64_t>(all.size());) {
      at = std::min<int64_t>(at + 1 + static_cast<int64_t>(pick(60)), static_cast<int64_t>(all.size()));
      const size_t style = pick(8);
      marks.push_back({at, style == 1 ? 700 : 0, style == 2, style == 3 ? "DejaVu Serif" : style == 4 ? "DejaVu Sans Mono" : "",
                       style == 5 ? 1.5f : 0.0f});
    }
    const std::string bytes = grownUTF8(all);
    System warm([] { return std::move(*newFreeType(ftSettings{})); });
    std::mt19937 edits(seed);  // apart, so that the texts and chunks stay as they were
    std::mt19937 back(seed);   // the same for the earlier texts laid out again
    float width = widths[pick(widths.size())];
    bool keepWords = false, noWrap = false;
    uint8_t align = AlignStart;
    int restyled = 0;
    for (size_t shown = 0, step = 0; shown < bytes.size(); ++step) {
      shown = std::min(bytes.size(), shown + 1 + pick(scripted ? 2 : pick(4) == 0 ? 60 : 6));
      const std::string tail = scripted ? scriptTail(edits) : edits() % 3 == 0 ? editedTail(edits) : std::string();
      if (pick(10) == 0) width = widths[pick(widths.size())];
      if (pick(15) == 0) keepWords = !keepWords;
      if (pick(15) == 0) noWrap = !noWrap;
      if (pick(15) == 0) align = static_cast<uint8_t>(pick(5));
      if (pick(25) == 0) {  // an emphasis closed far back
        marks[pick(marks.size())].weight ^= 700;
        ++restyled;
      }
      // Spans are counted in runes; a character cut short reads as U+FFFD after them.
      const std::string text = bytes.substr(0, shown) + tail;
      const auto runes = static_cast<int64_t>(base::utf8::RuneCount(text));
      SCOPED_TRACE("step " + std::to_string(step) + ", " + std::to_string(shown) + " bytes and a tail of " +
                   std::to_string(tail.size()) + ", width " + std::to_string(width));
      std::vector<Span> spans;
      for (const mark& m : marks) {
        Span sp;
        sp.End = std::min<int64_t>(m.end, runes);
        sp.Weight = m.weight;
        sp.Italic = m.italic;
        sp.Family = m.family;
        sp.LetterSpacing = m.spacing;
        spans.push_back(sp);
        if (m.end >= runes) break;
      }
      Params p;
      p.Text = text;
      p.Style = sans(15);
      p.Width = width;
      p.NoBreakWords = keepWords;
      p.NoWrap = noWrap;
      p.Align = align;
      p.Spans = EncodeSpans(spans);
      System fresh([] { return std::move(*newFreeType(ftSettings{})); });
      expectSameLayout(*warm.Layout(p), *fresh.Shape(p));
      if (::testing::Test::HasFailure()) return;
      p.Width = widths[pick(widths.size())];
      System other([] { return std::move(*newFreeType(ftSettings{})); });
      expectSameLayout(*warm.Layout(p), *other.Shape(p));
      if (::testing::Test::HasFailure()) return;
      // Now and then an earlier form of the text, cut anywhere up to a few hundred bytes back,
      // as another view of the same reply asks for it: the layouts the next step may grow from
      // then hold texts that share starts of other lengths, and the paragraph memos of the
      // engine are laid over by other runes in between.
      if (back() % 5 == 0) {
        Params q = p;
        q.Text = text.substr(0, text.size() - std::min<size_t>(text.size(), back() % 300));
        const auto cut = static_cast<int64_t>(base::utf8::RuneCount(q.Text));
        std::vector<Span> earlier;
        for (const Span& sp : spans) {
          earlier.push_back(sp);
          earlier.back().End = std::min(sp.End, cut);
          if (sp.End >= cut) break;
        }
        q.Spans = EncodeSpans(earlier);
        if (back() % 2 == 0) q.Width = width;
        System again([] { return std::move(*newFreeType(ftSettings{})); });
        expectSameLayout(*warm.Layout(q), *again.Shape(q));
        if (::testing::Test::HasFailure()) return;
      }
    }
    EXPECT_GT(warm.linesKept(), 0u);
    EXPECT_GT(restyled, 0);
  }
}

// Split by seed, so that each runs in about half a minute.
TEST(FreeType, RandomGrowingTextsLayOutAsFreshOnes) { growingTextsLayOutAsFreshOnes(1, 8); }
TEST(FreeType, RandomGrowingUnspacedAndLetterlessTextsLayOutAsFreshOnes) { growingTextsLayOutAsFreshOnes(9, 14); }
TEST(FreeType, RandomGrowingSignsWhoseTailDecidesTheirScriptLayOutAsFreshOnes) { growingTextsLayOutAsFreshOnes(15, 16); }

// ---- fontconfig's answers kept between runs ----

// A folder of its own for each test's answers file, removed at the end.
struct answersDir {
  std::string dir = *base::os::MkdirTemp(base::os::TempDir(), "kivo-answers-");
  std::string file = dir + "/answers";
  ~answersDir() { (void)base::os::RemoveAll(dir); }
};

// The face file behind every glyph and what HarfBuzz placed, one line a glyph.
std::string shapedFaces(engine& e, const std::u32string& text, const Style& style, float width) {
  std::string out;
  for (const shapedLine& l : shapeText(e, text, style, width)) {
    for (const shapedRun& r : l.runs) {
      for (const Glyph& g : r.glyphs) {
        out += std::to_string(g.ID) + " " + std::to_string(g.Cluster) + " " + std::to_string(g.X) + " " +
               std::to_string(g.Advance) + " " + (g.Font ? ftFaceFile(*g.Font) : "-") + "\n";
      }
    }
    out += "--\n";
  }
  return out;
}

constexpr const char* kLangs[] = {"", "ja", "zh-Hans", "zh-Hant", "ko", "ar", "fa", "hi", "ru"};

// A random text of words of many scripts, symbols and emoji, under a random style.
struct randomText {
  std::u32string text;
  Style style;
  float width = 0;
};

randomText makeRandomText(std::mt19937& rng) {
  static const std::vector<std::u32string> words = {
      U"the", U"office", U"Affine", U"12,345.67", U"(see)", U"\u2014", U"\u2026", U"\u00bd", U"\u2192",
      U"\u043f\u0440\u0438\u0432\u0435\u0442", U"\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1",
      U"\u05e9\u05dc\u05d5\u05dd", U"\u0627\u0644\u0633\u0644\u0627\u0645", U"\u4f60\u597d\u4e16\u754c\u3002",
      U"\u3053\u3093\u306b\u3061\u306f", U"\ud55c\uad6d\uc5b4", U"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35",
      U"\u0928\u092e\u0938\u094d\u0924\u0947", U"\u10d2\u10d0\u10db\u10d0\u10e0\u10ef\u10dd\u10d1\u10d0",
      U"\u0540\u0561\u0575\u0565\u0580\u0565\u0576", U"\u1200\u1208\u1218", U"\u2200x\u2208\u211d",
      U"\u2603", U"\u2764", U"\u2764\ufe0f", U"\U0001F600", U"\U0001F44D\U0001F3FD",
      U"\U0001F468\u200d\U0001F469\u200d\U0001F467", U"\U0001F1EB\U0001F1F7", U"1\ufe0f\u20e3",
      U"cafe\u0301", U"\U0001D400\U0001D401", U"\uE000", U"\U000E0001", U"\u0378"};
  static const std::vector<const char*> families = {
      "DejaVu Sans", "sans-serif", "system-ui", "serif", "monospace", "DejaVu Serif, DejaVu Sans",
      "Nowhere Font, DejaVu Sans Mono", "Noto Sans CJK JP", "Nowhere Font"};
  randomText t;
  const size_t n = 1 + rng() % 12;
  for (size_t i = 0; i < n; ++i) {
    t.text += words[rng() % words.size()];
    t.text += rng() % 4 == 0 ? U"" : U" ";
  }
  t.style = sans(static_cast<float>(10 + rng() % 14));
  t.style.Family = families[rng() % families.size()];
  t.style.Weight = rng() % 3 == 0 ? 700 : 400;
  t.style.Italic = rng() % 4 == 0;
  t.style.Lang = kLangs[rng() % std::size(kLangs)];
  t.width = rng() % 2 == 0 ? 0 : static_cast<float>(60 + rng() % 300);
  return t;
}

// An engine that starts from the answers of an earlier run finds exactly the faces, fallbacks
// and glyphs of an engine that asks fontconfig everything afresh: texts of many scripts under
// random styles, compared after every text. Each run asks the texts of the runs before it
// again in another order (the faces found first are tried first, so another order asks other
// questions) and then new ones, so that the file answers some questions and fontconfig is loaded
// partway through for the rest. A run that asks only what the file answers never loads
// fontconfig.
TEST(FreeType, KeptAnswersFindWhatFontconfigFinds) {
  const ftSettings system = systemSettings();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    answersDir dir;
    std::mt19937 rng(seed);
    std::vector<randomText> texts;
    for (int i = 0; i < 40; ++i) texts.push_back(makeRandomText(rng));
    // The texts asked so far, laid out by an engine from the file and by one that asks
    // fontconfig, in this order. Fallback faces found for earlier texts are tried first for
    // later ones, so both see the same texts in the same order.
    auto compare = [&](engine& e, const std::vector<size_t>& order) {
      auto fresh = make(system);
      EXPECT_EQ(e.textParams().second, fresh->textParams().second);
      for (size_t i : order) {
        const randomText& t = texts[i];
        ASSERT_EQ(shapedFaces(e, t.text, t.style, t.width), shapedFaces(*fresh, t.text, t.style, t.width))
            << "text " << i;
        std::shared_ptr<const Font> a = e.font(t.style), b = fresh->font(t.style);
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (a) {
          EXPECT_EQ(ftFaceFile(*a), ftFaceFile(*b));
        }
      }
    };
    std::vector<size_t> order;
    for (size_t run = 0; run < 4; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      // The same questions as the runs before: answered from the file alone.
      auto same = newKeptFreeType(dir.file);
      ASSERT_TRUE(same.Ok());
      ASSERT_NO_FATAL_FAILURE(compare(**same, order));
      EXPECT_EQ(ftConfigLoaded(**same), run == 0);
      // The texts of the runs before in another order, half of them in another language,
      // weight or slant, which asks other questions too, and then new texts.
      std::shuffle(order.begin(), order.end(), rng);
      for (randomText& t : texts) {
        if (rng() % 2 == 0) continue;
        t.style.Lang = kLangs[rng() % std::size(kLangs)];
        t.style.Weight = rng() % 3 == 0 ? 700 : 400;
        t.style.Italic = rng() % 4 == 0;
      }
      const size_t more = run == 3 ? texts.size() : order.size() + 1 + rng() % 12;
      for (size_t i = order.size(); i < more; ++i) order.push_back(i);
      auto kept = newKeptFreeType(dir.file);
      ASSERT_TRUE(kept.Ok());
      ASSERT_NO_FATAL_FAILURE(compare(**kept, order));
      (*kept)->frameDone();
    }
  }
}

// The file is used only when it reads back intact and still describes the configuration:
// a file cut short, with a byte changed or added, or written for another configuration file
// (or the same file since changed) is set aside, and the engine asks fontconfig. A hostile file
// that passes its own checksum with nonsense inside must not harm the engine.
TEST(FreeType, KeptAnswersAreCheckedAgainstTheSystem) {
  answersDir dir;
  auto ask = [&](engine& e) {
    e.font(sans());
    shapeText(e, U"a\u05d0\u4f60\U0001F600", sans());
    e.frameDone();
  };
  {
    auto first = newKeptFreeType(dir.file);
    ask(**first);
  }
  const std::string good = *base::os::ReadFile(dir.file);
  auto loads = [&](const std::string& bytes) {
    EXPECT_TRUE(base::os::WriteFileAtomic(dir.file, bytes).Ok());
    auto e = newKeptFreeType(dir.file);
    EXPECT_TRUE(e.Ok());
    if (!e.Ok()) return false;
    const bool loaded = ftConfigLoaded(**e);
    std::shared_ptr<const Font> f = (*e)->font(sans());
    if (loaded) {
      EXPECT_TRUE(f && ftFaceFile(*f).find("DejaVuSans.ttf") != std::string::npos);
    }
    shapeText(**e, U"a\u05d0\u4f60\U0001F600", sans(), 50);
    return loaded;
  };
  EXPECT_FALSE(loads(good));

  std::mt19937 rng(7);
  // The checksum line ends the header; what follows is the body.
  const size_t body = good.find('\n', good.find('\n') + 1) + 1;
  auto seal = [&](std::string bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = body; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ull;
    char sum[17];
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(h));
    bytes.replace(body - 17, 16, sum);
    return bytes;
  };
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    std::string bad = good;
    switch (i % 5) {
      case 0:
        bad.resize(rng() % good.size());
        break;
      case 1:
        bad[rng() % bad.size()] ^= static_cast<char>(1 + rng() % 255);
        break;
      case 2:
        bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(rng() % bad.size()), static_cast<char>(rng()));
        break;
      case 3:
        bad = std::string(rng() % 300, static_cast<char>(rng()));
        break;
      case 4:  // a length that runs past the end, with a checksum that fits
        bad = seal(good.substr(0, body) + "99999999:" + good.substr(body));
        break;
    }
    EXPECT_TRUE(loads(bad));
    if (HasFailure()) return;
  }
  // Hostile: changed bytes under a checksum that fits. The engine either sets the file aside
  // or uses what it says; either way it keeps working.
  for (int i = 0; i < 60; ++i) {
    std::string bad = good;
    for (int k = 0; k < 3; ++k) bad[body + rng() % (bad.size() - body)] = static_cast<char>(rng());
    (void)loads(seal(bad));
  }
  EXPECT_FALSE(loads(good));

  // A configuration file of our own that includes the system's: when it changes, or another
  // one is named, the answers are asked again.
  // In a folder of its own: the folder of a configuration file is watched for new files, and
  // the answers file changes its own folder.
  ASSERT_TRUE(base::os::MkdirAllPrivate(dir.dir + "/conf").Ok());
  const std::string conf = dir.dir + "/conf/fonts.conf";
  const std::string text = "<?xml version=\"1.0\"?>\n<fontconfig><include>/etc/fonts/fonts.conf</include></fontconfig>\n";
  ASSERT_TRUE(base::os::WriteFileAtomic(conf, text).Ok());
  ASSERT_TRUE(base::os::Setenv("FONTCONFIG_FILE", conf).Ok());
  for (const char* step : {"other file named", "same file"}) {
    SCOPED_TRACE(step);
    auto e = newKeptFreeType(dir.file);
    ASSERT_TRUE(e.Ok());
    EXPECT_EQ(ftConfigLoaded(**e), std::string(step) != "same file");
    ask(**e);
  }
  ASSERT_TRUE(base::os::WriteFileAtomic(conf, text + "\n").Ok());
  {
    auto e = newKeptFreeType(dir.file);
    EXPECT_TRUE(ftConfigLoaded(**e)) << "the configuration file changed";
    ask(**e);
  }
  ASSERT_TRUE(base::os::Unsetenv("FONTCONFIG_FILE").Ok());
  auto e = newKeptFreeType(dir.file);
  EXPECT_TRUE(ftConfigLoaded(**e)) << "no configuration file named";
}

}  // namespace
}  // namespace kivo::text

namespace kivo::text {
namespace {

// A random text for the engine's shortcuts: words of many scripts between spaces, runs of
// spaces, tabs and no-break spaces, glued pieces, marks and joiners right after a space, ASCII
// of every kind with selectors, keycaps and marks after it. Most pieces are of one kind
// (Latin words, numbers, Arabic, Hebrew, Devanagari, ASCII), so that long runs of one face
// come about.
std::u32string randomWords(std::mt19937& rng, size_t pieces) {
  const uint32_t main = rng() % 8 == 7 ? 7 : rng() % 6;
  auto pick = [&](std::u32string_view from) { return from[rng() % from.size()]; };
  static const std::vector<std::u32string> fixed = {
      U"office", U"affine", U"AVA", U"To", U"Ty.", U"WAVY", U"ffi", U"fl", U"(see", U"below)", U"\u201cquoted\u201d",
      U"\u2014", U"\u2026", U"--", U"...", U"it's", U"x\u00a0y", U"\U0001F600", U"\U0001F44D\U0001F3FD",
      U"\U0001F468\u200d\U0001F469\u200d\U0001F467", U"\u2764\ufe0f", U"\u2764", U"\U0001F1EB\U0001F1F7",
      U"1\ufe0f\u20e3", U"\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd", U"\u0644\u0627", U"\u0928\u092e\u0938\u094d\u0924\u0947",
      U"\u0915\u094d\u0937", U"\u0930\u094d\u0915", U"\u4f60\u597d\u3002", U"\u3053\u3093\u306b\u3061\u306f",
      U"\ud55c\uad6d\uc5b4", U"\u200d", U"\u200c", U"\u0301", U"\ufe0f", U"\U0001F3FD", U"\u0627\u064e",
      U"#\ufe0f\u20e3", U"*\ufe0e", U"7\ufe0e", U"9\ufe0f", U"a\u200d\U0001F600", U"x\u20e3", U"#", U"*1"};
  std::u32string out;
  for (size_t i = 0; i < pieces; ++i) {
    std::u32string w;
    switch (rng() % 4 != 0 ? main : rng() % 10) {
      case 0: {  // Latin words that come again
        static const std::vector<std::u32string> common = {U"the", U"of", U"flow", U"Type", U"AV", U"offer",
                                                           U"was", U"final", U"To", U"Wave", U"and", U"yet"};
        w = common[rng() % common.size()];
        break;
      }
      case 1: {  // Latin letters, kerning pairs and ligatures among them, now and then a mark
        const size_t n = 1 + rng() % 9;
        for (size_t k = 0; k < n; ++k) w += pick(U"aefilnostyAFTVWY");
        if (rng() % 5 == 0) w += pick(U"\u0301\u0308\u0323");
        break;
      }
      case 2:  // numbers and punctuation
        w = std::u32string(1, pick(U"0123456789")) + pick(U"0123456789,.:-") + pick(U"0123456789)!?;%");
        break;
      case 3: {  // Arabic, with a vowel mark now and then, some words coming again
        static const std::vector<std::u32string> common = {U"\u0628\u0628\u0628", U"\u0628\u0628", U"\u0628",
                                                           U"\u0633\u0644\u0627\u0645", U"\u0633\u0644",
                                                           U"\u0644\u0627\u0645", U"\u0645"};
        if (rng() % 2 == 0) {
          w = common[rng() % common.size()];
          break;
        }
        const size_t n = 1 + rng() % 6;
        for (size_t k = 0; k < n; ++k) {
          w += pick(U"\u0627\u0628\u062a\u062c\u062f\u0631\u0633\u0639\u0644\u0645\u0646\u0647\u0648\u064a\u0629\u0621");
          if (rng() % 6 == 0) w += pick(U"\u064e\u064f\u0650\u0651");
        }
        break;
      }
      case 4: {  // Hebrew
        const size_t n = 1 + rng() % 5;
        for (size_t k = 0; k < n; ++k) w += pick(U"\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5\u05dc\u05de\u05e9\u05ea\u05dd");
        break;
      }
      case 5: {  // Devanagari syllables
        const size_t n = 1 + rng() % 3;
        for (size_t k = 0; k < n; ++k) {
          w += pick(U"\u0915\u0917\u0928\u092e\u0930\u0938\u0924");
          if (rng() % 3 == 0) w += U"\u094d";
          else if (rng() % 2 == 0) w += pick(U"\u093e\u093f\u0940\u0947\u094b\u0902");
        }
        break;
      }
      case 6: {  // Han and kana, no spaces
        const size_t n = 1 + rng() % 6;
        for (size_t k = 0; k < n; ++k) w += pick(U"\u4f60\u597d\u4e16\u754c\u3053\u3093\u306b\u3061\u306f\u30ab\u30ca\u3002\u3001");
        break;
      }
      case 7: {  // ASCII of every kind, now and then with an emoji or text selector, a keycap or a mark after it
        const size_t n = 1 + rng() % 8;
        for (size_t k = 0; k < n; ++k) {
          w += static_cast<char32_t>(rng() % 8 == 0 ? rng() % 0x80 : 0x21 + rng() % 0x5e);
          if (rng() % 4 == 0) w += pick(U"\ufe0f\ufe0e\u20e3\u0301\u200d");
        }
        break;
      }
      default:
        w = fixed[rng() % fixed.size()];
        break;
    }
    out += w;
    switch (rng() % 12) {
      case 0: out += U"  "; break;
      case 1: out += U"   "; break;
      case 2: out += U"\t"; break;
      case 3: out += U"\u00a0"; break;
      case 4: break;
      case 5: out += U" \u00a0 "; break;
      default: out += U" "; break;
    }
  }
  return out;
}

// The face file behind each run, as one string a line.
std::string runFaces(const std::vector<shapedLine>& lines) {
  std::string out;
  for (const shapedLine& l : lines) {
    for (const shapedRun& r : l.runs) out += (r.font ? ftFaceFile(*r.font) : "-") + " ";
    out += "\n";
  }
  return out;
}

// The engine's shortcuts give exactly what the plain computation gives: long runs shaped word
// by word, with the words shaped before taken from the engine's store, and the faces of plain
// ASCII runes taken from its tables, against runs shaped whole from faces looked up rune by
// rune: random texts of many scripts, marks,
// joiners, emoji, runs of spaces, tabs and no-break spaces, in many faces (with kerning,
// ligatures, Arabic joining, Indic reordering and colour emoji), under random features,
// spans, languages, directions and widths, compared after every text; then the same words at
// many sizes; then so many new words that the store is emptied and filled again.
TEST(FreeType, WordByWordShapingShapesAsWholeRuns) {
  static const std::vector<const char*> families = {
      "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Noto Sans", "Noto Serif", "Noto Sans Arabic",
      "Noto Sans Devanagari", "Noto Sans Hebrew", "Noto Sans CJK JP", "sans-serif", "monospace"};
  static const std::vector<const char*> feats = {"", "", "liga=0", "kern=0", "smcp", "onum, tnum", "dlig"};
  auto words = make(), whole = make();
  ftSetShortcuts(*whole, false);
  auto compare = [&](const std::u32string& text, const Style& style, const std::vector<Span>& spans, float width,
                     bool rtl, bool keep) {
    const std::vector<shapedLine> got = shapeText(*words, text, style, width, rtl, keep, spans);
    const std::vector<shapedLine> want = shapeText(*whole, text, style, width, rtl, keep, spans);
    expectSameShape(got, want);
    EXPECT_EQ(runFaces(got), runFaces(want));
  };
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int t = 0; t < 40; ++t) {
      SCOPED_TRACE("text " + std::to_string(t));
      const std::u32string text = randomWords(rng, 8 + rng() % 120);
      Style style = sans(static_cast<float>(9 + rng() % 20));
      style.Family = families[rng() % families.size()];
      style.Weight = rng() % 4 == 0 ? 700 : 400;
      style.Italic = rng() % 5 == 0;
      style.Features = feats[rng() % feats.size()];
      style.Lang = kLangs[rng() % std::size(kLangs)];
      if (rng() % 6 == 0) style.LetterSpacing = 0.5f;
      // Now and then spans close together, which cut words into runs of other faces whose
      // ends join the runes around them.
      std::vector<Span> spans;
      const bool dense = t % 4 == 3;
      for (int64_t at = 0; (dense || rng() % 2 == 0) && at < static_cast<int64_t>(text.size());) {
        Span sp;
        at += dense && spans.size() % 2 == 0 ? 1 + static_cast<int64_t>(rng() % 8)
                                             : 1 + static_cast<int64_t>(rng() % (dense ? 120 : 40));
        sp.End = at;
        if (rng() % 2 == 0) sp.Weight = 700;
        if (rng() % 3 == 0) sp.Family = families[rng() % families.size()];
        if (rng() % 3 == 0) sp.Features = feats[rng() % feats.size()];
        spans.push_back(sp);
      }
      const float width = rng() % 3 == 0 ? 0 : static_cast<float>(80 + rng() % 600);
      ASSERT_NO_FATAL_FAILURE(compare(text, style, spans, width, rng() % 4 == 0, rng() % 4 == 0));
    }
  }
  EXPECT_GT(ftWordsReused(*words), 1000u);

  // Runs that begin or end inside a word, whose first and last letters join the letters of
  // the runs around them, among whole words of the same letters: a few Arabic words again and
  // again, under spans of another weight that start and end anywhere.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("cut words, seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    static const std::vector<std::u32string> arabic = {U"\u0628\u0628\u0628", U"\u0628\u0628", U"\u0628",
                                                       U"\u0644\u0627\u0645", U"\u0633\u0644"};
    std::u32string text;
    while (text.size() < 400) text += arabic[rng() % arabic.size()] + U" ";
    std::vector<Span> spans;
    for (int64_t at = 0; at < static_cast<int64_t>(text.size());) {
      Span sp;
      at += 33 + static_cast<int64_t>(rng() % 60);
      sp.End = at;
      sp.Weight = spans.size() % 2 == 0 ? 400 : 700;
      spans.push_back(sp);
    }
    ASSERT_NO_FATAL_FAILURE(compare(text, sans(15), spans, 0, seed % 2 == 0, false));
  }

  // The same words at many sizes, in one text and from text to text: the store keeps each
  // word once and places it at each size, so a size met again after new words came at
  // another must place those too. Spans of random sizes (some fractional, some repeated)
  // over texts of the same words again and again, new words among them.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("sizes, seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    static const std::vector<float> sizes = {9, 11.5f, 13, 13, 15, 17.25f, 24, 31};
    for (int t = 0; t < 8; ++t) {
      SCOPED_TRACE("text " + std::to_string(t));
      const std::u32string text = randomWords(rng, 40 + rng() % 200);
      Style style = sans(sizes[rng() % sizes.size()]);
      style.Family = families[rng() % families.size()];
      style.Features = feats[rng() % feats.size()];
      std::vector<Span> spans;
      for (int64_t at = 0; at < static_cast<int64_t>(text.size());) {
        Span sp;
        at += 1 + static_cast<int64_t>(rng() % 90);
        sp.End = at;
        if (rng() % 3 != 0) sp.Size = sizes[rng() % sizes.size()];
        if (rng() % 5 == 0) sp.Weight = 700;
        spans.push_back(sp);
      }
      const float width = rng() % 4 == 0 ? 0 : static_cast<float>(60 + rng() % 500);
      ASSERT_NO_FATAL_FAILURE(compare(text, style, spans, width, rng() % 5 == 0, rng() % 4 == 0));
    }
  }

  // Left-to-right paragraphs longer than a run the engine keeps, as a pasted log is: the
  // words of ASCII (kerning pairs, ligature starters, digits, punctuation, tabs) placed
  // straight into the paragraph, words of other scripts and emoji near its ends.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("long, seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    static const std::vector<std::u32string> ascii = {
        U"fi", U"ffl", U"office", U"AV", U"To", U"Ty.", U"WAVY", U"2025-03-04", U"05:06:17", U"(see", U"below)",
        U"it's", U"--", U"...", U"x=1;", U"a/b", U"\"q\"", U"[1]", U"{}", U"#", U"*", U"9%", U"\t", U"L'", U"Yo,"};
    std::u32string text;
    while (text.size() < 40000) {
      // Other scripts near the ends only, so that the middle is one run of one face.
      const bool end = text.size() < 300 || text.size() > 39700;
      text += end && rng() % 5 == 0 ? randomWords(rng, 1) : ascii[rng() % ascii.size()];
      text += rng() % 9 == 0 ? U"  " : U" ";
    }
    const std::u32string clean = [&] {
      std::u32string out;  // no right-to-left rune, so that the paragraph is left to right
      for (char32_t r : text) {
        if (!(r >= 0x590 && r < 0x900)) out += r;
      }
      return out;
    }();
    Style style = sans(static_cast<float>(10 + rng() % 10));
    style.Family = families[rng() % 4];
    ASSERT_NO_FATAL_FAILURE(compare(clean, style, {}, static_cast<float>(100 + rng() % 700), false, seed % 2 == 0));
  }

  // More words than the store keeps: it is emptied and filled again as they come.
  std::mt19937 rng(99);
  for (int t = 0; t < 6; ++t) {
    SCOPED_TRACE("many words, text " + std::to_string(t));
    std::u32string text;
    for (int w = 0; w < 4000; ++w) {
      const size_t n = 3 + rng() % 8;
      for (size_t k = 0; k < n; ++k) text += static_cast<char32_t>(U'a' + rng() % 26);
      text += t % 2 == 0 ? U" " : U"  ";
    }
    text += randomWords(rng, 200);
    ASSERT_NO_FATAL_FAILURE(compare(text, sans(13), {}, t % 3 == 0 ? 0.0f : 300.0f, false, false));
  }
}

// The lines of a long paragraph are laid out without their glyphs, which each line makes when it
// is first read; they are exactly the glyphs a layout that makes every line at once holds:
// random long texts of many scripts, emoji, marks, runs of spaces, line feeds and bytes that
// are no UTF-8, under spans of other faces and now and then inline objects, at random widths,
// alignments and line limits with an ellipsis, each queried in a random order (carets, hit
// tests, visual steps, selections, decorations, glyphs of random lines, copies of lines taken
// before their glyphs were made) and compared with the whole layout after every query; then
// grown at their end as a streamed reply is, the grown layout taking over lines whose glyphs
// are not made yet; then read from several threads at once.
TEST(FreeType, LinesMakeTheirGlyphsWhenReadAsTheWholeLayoutHasThem) {
  System later([] { return std::move(*newFreeType(ftSettings{})); });
  System whole([] { return std::move(*newFreeType(ftSettings{})); });
  whole.setShortcuts(false);
  static const std::vector<const char*> families = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Noto Sans"};
  static const std::vector<std::string> bytes = {"\xff", "\xe2\x82", "\x80", "\xf0\x9f\x98", "\xc3"};
  std::mt19937 rng(5);
  auto randomParams = [&](size_t pieces) {
    Params p;
    std::u32string runes = randomWords(rng, pieces);
    std::string text;
    for (size_t at = 0; at < runes.size();) {
      const size_t n = std::min(runes.size() - at, static_cast<size_t>(1 + rng() % 1500));
      text += grownUTF8(runes.substr(at, n));
      at += n;
      switch (rng() % 12) {
        case 0: text += "\n"; break;
        case 1: text += bytes[rng() % bytes.size()]; break;
        case 2: text += "\r\n"; break;
        default: break;
      }
    }
    p.Text = text;
    p.Style = sans(static_cast<float>(10 + rng() % 12));
    p.Style.Family = families[rng() % families.size()];
    const int64_t n = static_cast<int64_t>(base::utf8::RuneCount(p.Text));
    std::vector<Span> spans;
    for (int64_t at = 0; rng() % 2 == 0 && at < n;) {
      Span sp;
      at += 1 + static_cast<int64_t>(rng() % 900);
      sp.End = at;
      if (rng() % 3 == 0) sp.Weight = 700;
      if (rng() % 4 == 0) sp.Family = families[rng() % families.size()];
      if (rng() % 5 == 0) sp.Size = 24;
      if (rng() % 12 == 0) sp.ObjectWidth = 9, sp.ObjectHeight = 30;
      spans.push_back(sp);
    }
    p.Spans = EncodeSpans(spans);
    p.Width = rng() % 5 == 0 ? 0 : static_cast<float>(60 + rng() % 700);
    p.MaxLines = rng() % 5 == 0 ? 1 + static_cast<int>(rng() % 40) : 0;
    if (rng() % 3 == 0) p.Ellipsis = "...";
    p.Align = static_cast<uint8_t>(rng() % 5);
    p.KeepSpaces = rng() % 5 == 0;
    p.NoWrap = rng() % 8 == 0;
    p.RTL = rng() % 6 == 0;
    return p;
  };
  auto sameLines = [](const Line& a, const Line& b) {
    if (a.Glyphs.size() != b.Glyphs.size()) return false;
    for (size_t g = 0; g < a.Glyphs.size(); ++g) {
      const Glyph &x = a.Glyphs[g], &y = b.Glyphs[g];
      if (!(x.ID == y.ID && x.X == y.X && x.Y == y.Y && x.Advance == y.Advance && x.Cluster == y.Cluster &&
            x.Runes == y.Runes && x.RTL == y.RTL && x.Object == y.Object && x.Size == y.Size &&
            (x.Font == nullptr) == (y.Font == nullptr) && (!x.Font || x.Font->Size == y.Font->Size))) {
        return false;
      }
    }
    return true;
  };
  size_t leftForLater = 0;
  for (int t = 0; t < 60; ++t) {
    SCOPED_TRACE("text " + std::to_string(t));
    const Params p = randomParams(300 + rng() % 900);
    auto got = later.Shape(p), want = whole.Shape(p);
    ASSERT_EQ(got->Lines.size(), want->Lines.size());
    const Layout &a = *got, &b = *want;
    const auto rows = static_cast<int>(a.Lines.size());
    const auto n = static_cast<int64_t>(a.Runes.size());
    for (const Line& l : a.Lines) leftForLater += l.Glyphs.made() ? 0 : 1;
    std::vector<Line> copies;
    for (int q = 0; q < 60; ++q) {
      SCOPED_TRACE("query " + std::to_string(q));
      const int64_t i = static_cast<int64_t>(rng() % static_cast<uint64_t>(n + 2)) - 1, j = rng() % (n + 1);
      const float x = static_cast<float>(rng() % 900) - 50, y = static_cast<float>(rng() % 4000) - 50;
      const auto aff = static_cast<Affinity>(rng() % 2);
      const int row = static_cast<int>(rng() % static_cast<uint64_t>(rows));
      switch (rng() % 10) {
        case 0: EXPECT_EQ(a.Caret(i), b.Caret(i)); break;
        case 1: EXPECT_EQ(a.CaretAt(i, aff), b.CaretAt(i, aff)); break;
        case 2: EXPECT_EQ(a.PositionAt(x, y), b.PositionAt(x, y)); break;
        case 3: EXPECT_EQ(a.IndexAt(x, y), b.IndexAt(x, y)); break;
        case 4: {
          const int dir = rng() % 2 ? 1 : -1;
          EXPECT_EQ(a.MoveCaret(i, aff, dir), b.MoveCaret(i, aff, dir));
          break;
        }
        case 5: {
          const bool more = rng() % 2 == 0;
          EXPECT_EQ(a.SelectionRanges(i, aff, j, Upstream), b.SelectionRanges(i, aff, j, Upstream));
          EXPECT_EQ(a.SelectionVisual(i, j, more), b.SelectionVisual(i, j, more));
          break;
        }
        case 6: EXPECT_EQ(a.Selection(std::min(i, j), j), b.Selection(std::min(i, j), j)); break;
        case 7: {
          const int64_t k = rng() % 40;
          EXPECT_EQ(later.Decorate(&a, row, 0, k, DecorationUnderline, 3, 5, 1.5f, 0),
                    whole.Decorate(&b, row, 0, k, DecorationUnderline, 3, 5, 1.5f, 0));
          break;
        }
        case 8: copies.push_back(a.Lines[static_cast<size_t>(row)]); break;
        default: EXPECT_TRUE(sameLines(a.Lines[static_cast<size_t>(row)], b.Lines[static_cast<size_t>(row)])); break;
      }
      for (int k = 0; k < 2; ++k) {
        const size_t r = rng() % static_cast<uint64_t>(rows);
        EXPECT_TRUE(sameLines(a.Lines[r], b.Lines[r])) << "line " << r;
      }
      if (HasFailure()) return;
    }
    for (const Line& c : copies) {
      const auto at = std::find_if(b.Lines.begin(), b.Lines.end(), [&](const Line& l) { return l.Start == c.Start; });
      ASSERT_NE(at, b.Lines.end());
      EXPECT_TRUE(sameLines(c, *at));
    }
    expectSameLayout(a, b);
    if (HasFailure()) return;
  }
  EXPECT_GT(leftForLater, 1000u);

  // Grown at its end by random chunks, now and then with a tail the next step writes otherwise,
  // over lines taken from the last layout before or after their glyphs were made.
  for (int t = 0; t < 6; ++t) {
    SCOPED_TRACE("grown text " + std::to_string(t));
    Params p = randomParams(600 + rng() % 300);
    p.MaxLines = 0;
    p.Width = static_cast<float>(200 + rng() % 500);
    p.RTL = false;
    const std::string all = p.Text;
    Span bold;
    bold.End = static_cast<int64_t>(base::utf8::RuneCount(all) / 3);
    bold.Weight = 700;
    p.Spans = EncodeSpans({bold});
    System warm([] { return std::move(*newFreeType(ftSettings{})); });
    std::mt19937 edits(static_cast<uint32_t>(t));  // apart, so that the texts and chunks stay as they were
    for (size_t shown = all.size() / 2; shown < all.size();) {
      shown = std::min(all.size(), shown + 1 + rng() % (rng() % 4 == 0 ? 300 : 12));
      p.Text = all.substr(0, shown);
      if (edits() % 3 == 0) p.Text += editedTail(edits);
      auto got = warm.Layout(p);
      for (int k = 0; k < 3; ++k) (void)got->Lines[rng() % got->Lines.size()].Glyphs.size();
      expectSameLayout(*got, *whole.Shape(p));
      if (HasFailure()) return;
    }
    EXPECT_GT(warm.linesKept(), 0u);
  }

  // Read from several threads at once, each line's glyphs made once and alike for all.
  Params p = randomParams(1200);
  p.MaxLines = 0;
  p.Spans.clear();
  auto shared = later.Shape(p), want = whole.Shape(p);
  std::vector<std::vector<size_t>> orders(4);
  for (auto& order : orders) {
    for (size_t r = 0; r < shared->Lines.size(); ++r) order.push_back(r);
    std::shuffle(order.begin(), order.end(), rng);
  }
  std::vector<int> wrong(orders.size(), 0);
  std::vector<std::thread> readers;
  for (size_t k = 0; k < orders.size(); ++k) {
    readers.emplace_back([&, k] {
      for (size_t r : orders[k]) wrong[k] += sameLines(shared->Lines[r], want->Lines[r]) ? 0 : 1;
    });
  }
  for (std::thread& th : readers) th.join();
  EXPECT_EQ(wrong, std::vector<int>(orders.size(), 0));
}


// A paragraph longer than a run the engine keeps, with lines that make their glyphs when read,
// is laid out from the words it was shaped from: its lines' ends found from sums taken where
// lines may break, and their glyphs placed from the words when read. It is laid out exactly as
// runs shaped whole give it: random pasted logs of ASCII words (kerning pairs, ligatures,
// digits, hyphens and slashes that break inside a token, tokens longer than a line), white
// space of many kinds (runs of spaces, tabs, no-break spaces, spaces a line may break after,
// line separators), now and then words of other scripts and emoji (runs of other faces), under
// spans of other weights and families (now and then a letter spacing, which is laid out the
// plain way), at widths from a few letters to none, keeping words whole or not, with lines
// limited and an ellipsis; compared after each layout, then laid out again at another width and
// grown at its end by the same system, which lends the paragraph's words to those layouts.
TEST(FreeType, LongParagraphsLaidOutFromTheirWordsAsWhole) {
  System words([] { return std::move(*newFreeType(ftSettings{})); });
  System whole([] { return std::move(*newFreeType(ftSettings{})); });
  whole.setShortcuts(false);
  static const std::vector<const char*> families = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Noto Sans"};
  static const std::vector<std::u32string> tokens = {
      U"fi", U"ffl", U"office", U"AV", U"To", U"Ty.", U"WAVY", U"2025-03-04", U"05:06:17", U"(see", U"below)", U"it's",
      U"--", U"...", U"x=1;", U"a/b/c", U"\"q\"", U"[1]", U"{}", U"#", U"9%", U"L'", U"Yo,", U"worker", U"the", U"of",
      U"well-known", U"and/or", U"http://example.com/a-b", U"re\u0301sume\u0301", U"n\u0303o", U"a\u0308\u0323b"};
  static const std::vector<std::u32string> gaps = {U" ", U" ", U" ", U" ", U"  ", U"   ", U"\t", U"\u00a0",
                                                  U" \u00a0 ", U"\u2002", U"\u2002\u2002", U"\u2028", U" \u2028 "};
  std::mt19937 rng(31);
  // Words of other scripts in one token of `mixed` (none for 0): most texts are one long run of
  // one face, which the engine shapes word by word.
  auto randomText = [&](size_t runes, uint32_t mixed) {
    std::u32string text;
    while (text.size() < runes) {
      if (mixed != 0 && rng() % mixed == 0) {
        text += randomWords(rng, 1);  // another script, an emoji, marks
      } else if (rng() % 300 == 0) {  // a token longer than a line
        const size_t n = 70 + rng() % 300;
        for (size_t k = 0; k < n; ++k) {
          text += static_cast<char32_t>(U'a' + rng() % 26);
          if (rng() % 6 == 0) text += U'\u0301';  // in the cluster of the letter before it
        }
      } else {
        text += tokens[rng() % tokens.size()];
      }
      text += gaps[rng() % gaps.size()];
    }
    // No right-to-left rune, most of the time, so that the paragraph is laid out from its words.
    if (rng() % 4 != 0) {
      std::u32string out;
      for (char32_t r : text) {
        if (!(r >= 0x590 && r < 0x900)) out += r;
      }
      text = out;
    }
    return text;
  };
  auto randomParams = [&](const std::u32string& runes) {
    Params p;
    p.Text = grownUTF8(runes);
    p.Style = sans(static_cast<float>(9 + rng() % 14));
    p.Style.Family = families[rng() % families.size()];
    const auto n = static_cast<int64_t>(base::utf8::RuneCount(p.Text));
    std::vector<Span> spans;
    const bool spanned = rng() % 3 == 0;
    for (int64_t at = 0; spanned && at < n;) {
      Span sp;
      at += 1 + static_cast<int64_t>(rng() % 30000);
      sp.End = at;
      if (rng() % 3 == 0) sp.Weight = 700;
      if (rng() % 4 == 0) sp.Family = families[rng() % families.size()];
      if (rng() % 20 == 0) sp.LetterSpacing = 0.5f;
      spans.push_back(sp);
    }
    p.Spans = EncodeSpans(spans);
    switch (rng() % 6) {
      case 0: p.Width = static_cast<float>(10 + rng() % 50); break;
      case 1: p.Width = 0; break;
      default: p.Width = static_cast<float>(80 + rng() % 900); break;
    }
    p.NoBreakWords = rng() % 4 == 0;
    p.KeepSpaces = rng() % 5 == 0;
    p.NoWrap = rng() % 10 == 0;
    p.Align = static_cast<uint8_t>(rng() % 5);
    p.MaxLines = rng() % 6 == 0 ? 1 + static_cast<int>(rng() % 300) : 0;
    if (rng() % 3 == 0) p.Ellipsis = "...";
    return p;
  };
  // Compares two layouts, reading a few lines' glyphs first, in random order, as drawn lines are.
  auto compare = [&](const Layout& a, const Layout& b) {
    ASSERT_EQ(a.Lines.size(), b.Lines.size());
    for (int k = 0; k < 8; ++k) {
      const size_t r = rng() % a.Lines.size();
      ASSERT_EQ(a.Lines[r].Glyphs.size(), b.Lines[r].Glyphs.size()) << "line " << r;
    }
    expectSameLayout(a, b);
  };
  for (int t = 0; t < 16; ++t) {
    SCOPED_TRACE("text " + std::to_string(t));
    static const uint32_t mixes[] = {0, 0, 3000, 40};
    const uint32_t mixed = mixes[rng() % std::size(mixes)];
    std::u32string runes = randomText(17000 + rng() % 30000, mixed);
    // Now and then a line feed, which ends a paragraph.
    for (int k = rng() % 3; k > 0; --k) runes[rng() % runes.size()] = U'\n';
    Params p = randomParams(runes);
    ASSERT_NO_FATAL_FAILURE(compare(*words.Layout(p), *whole.Shape(p)));
    if (HasFailure()) return;
    // Again at another width, from what the engine kept of the paragraph.
    p.Width = rng() % 3 == 0 ? static_cast<float>(10 + rng() % 50) : static_cast<float>(80 + rng() % 900);
    ASSERT_NO_FATAL_FAILURE(compare(*words.Layout(p), *whole.Shape(p)));
    if (HasFailure()) return;
    // Grown at its end by a few chunks.
    std::u32string grown = runes;
    for (int step = 0; step < 3; ++step) {
      SCOPED_TRACE("grown " + std::to_string(step));
      grown += randomText(1 + rng() % 40, mixed);
      p.Text = grownUTF8(grown);
      ASSERT_NO_FATAL_FAILURE(compare(*words.Layout(p), *whole.Shape(p)));
      if (HasFailure()) return;
    }
  }
}
}  // namespace
}  // namespace kivo::text

namespace kivo::text {
namespace {

// The highlight rectangles of ranges of a long paragraph read through a scratch of glyphs (the
// fragments of its links) are those the lines' own glyphs give, and the lines that held none
// hold none after: random long texts of many scripts with line feeds under spans, at random
// widths, alignments and directions; ranges asked in text order as the links of a paragraph
// are (each one now and then again, as a link's label is), then in random order, one scratch
// serving each layout and cleared between them. The search over the lines counts on their
// ranges running in text order, which every layout is checked for.
TEST(FreeType, SelectionThroughScratchIsTheLinesOwnAndKeepsNoGlyphs) {
  System later([] { return std::move(*newFreeType(ftSettings{})); });
  System whole([] { return std::move(*newFreeType(ftSettings{})); });
  whole.setShortcuts(false);
  static const std::vector<const char*> families = {"DejaVu Sans", "DejaVu Serif", "Noto Sans"};
  std::mt19937 rng(23);
  lineScratch scratch;
  size_t unmade = 0;
  for (int t = 0; t < 30; ++t) {
    SCOPED_TRACE("text " + std::to_string(t));
    Params p;
    std::u32string runes = randomWords(rng, 500 + rng() % 900);
    for (size_t at = 0; at < runes.size(); at += 1 + rng() % 1200) {
      if (rng() % 3 == 0) runes[at] = U'\n';
    }
    p.Text = grownUTF8(runes);
    p.Style = sans(static_cast<float>(10 + rng() % 12));
    p.Style.Family = families[rng() % families.size()];
    const auto n = static_cast<int64_t>(base::utf8::RuneCount(p.Text));
    std::vector<Span> spans;
    for (int64_t at = 0; rng() % 2 == 0 && at < n;) {
      Span sp;
      at += 1 + static_cast<int64_t>(rng() % 700);
      sp.End = at;
      if (rng() % 3 == 0) sp.Weight = 700;
      if (rng() % 4 == 0) sp.Family = families[rng() % families.size()];
      spans.push_back(sp);
    }
    p.Spans = EncodeSpans(spans);
    p.Width = static_cast<float>(60 + rng() % 700);
    p.Align = static_cast<uint8_t>(rng() % 5);
    p.RTL = rng() % 4 == 0;
    p.NoWrap = rng() % 10 == 0;
    p.MaxLines = rng() % 5 == 0 ? 1 + static_cast<int>(rng() % 60) : 0;
    if (rng() % 3 == 0) p.Ellipsis = "...";
    auto got = later.Shape(p), want = whole.Shape(p);
    const Layout &a = *got, &b = *want;
    ASSERT_EQ(a.Lines.size(), b.Lines.size());
    for (size_t li = 1; li < a.Lines.size(); ++li) {
      ASSERT_LE(a.Lines[li - 1].Start, a.Lines[li].Start) << "line " << li;
      ASSERT_LE(a.Lines[li - 1].End, a.Lines[li].End) << "line " << li;
    }
    // A few lines hold their glyphs already, as drawn lines do.
    for (int k = 0; k < 3; ++k) (void)a.Lines[rng() % a.Lines.size()].Glyphs.size();
    std::vector<bool> held;
    for (const Line& l : a.Lines) held.push_back(l.Glyphs.made());
    unmade += static_cast<size_t>(std::count(held.begin(), held.end(), false));

    scratch.clear();
    std::vector<Rect> got1, want1;
    auto same = [&](int64_t s, int64_t e, bool more) {
      got1.assign(static_cast<size_t>(rng() % 2), Rect{1, 2, 3, 4});  // appended after what is there
      want1 = got1;
      a.AppendSelectionTo(got1, s, e, more, scratch);
      b.AppendSelectionTo(want1, s, e, more);
      EXPECT_EQ(got1, want1) << "range " << s << ".." << e << (more ? " and on" : "");
    };
    // In text order: short ranges, some across line breaks, some asked twice.
    for (int64_t at = 0; at < n && !HasFailure();) {
      at += static_cast<int64_t>(rng() % 200);
      const int64_t end = std::min(n, at + 1 + static_cast<int64_t>(rng() % (rng() % 8 == 0 ? 400 : 40)));
      same(at, end, false);
      if (rng() % 2 == 0) same(at, end, false);
      at = end;
    }
    // Anywhere, either way round, past either end, now and then running on past the text.
    for (int q = 0; q < 40 && !HasFailure(); ++q) {
      const int64_t i = static_cast<int64_t>(rng() % static_cast<uint64_t>(n + 4)) - 2;
      const int64_t j = static_cast<int64_t>(rng() % static_cast<uint64_t>(n + 4)) - 2;
      same(i, j, rng() % 6 == 0);
    }
    if (HasFailure()) return;
    for (size_t li = 0; li < a.Lines.size(); ++li) EXPECT_EQ(a.Lines[li].Glyphs.made(), held[li]) << "line " << li;
  }
  EXPECT_GT(unmade, 1000u);
}

}  // namespace
}  // namespace kivo::text
