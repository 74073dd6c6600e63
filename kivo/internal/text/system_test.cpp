#include "kivo/internal/text/system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kivo/internal/text/fake_engine_test.h"

namespace kivo::text {
namespace {

using Fixture = fakeSystem;

Params textOf(std::string s) {
  Params p;
  p.Text = std::move(s);
  return p;
}

TEST(System, EqualRequestsShareOneLayout) {
  Fixture f;
  auto a = f.sys.Layout(textOf("hello"));
  auto b = f.sys.Layout(textOf("hello"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(f.sys.LayoutsMade(), 1u);

  Params other = textOf("hello");
  other.Style.Size = 15;
  EXPECT_NE(f.sys.Layout(other), a);
  Params zero = textOf("hello");
  zero.Width = -0.0f;  // equal to 0 as a number
  EXPECT_EQ(f.sys.Layout(zero), a);
  EXPECT_EQ(f.sys.LayoutsMade(), 2u);

  // NaN never matches: computed on every call.
  Params nan = textOf("hello");
  nan.Width = std::nanf("");
  f.sys.Layout(nan);
  f.sys.Layout(nan);
  EXPECT_EQ(f.sys.LayoutsMade(), 4u);

  // Shape never caches.
  f.sys.Shape(textOf("hello"));
  EXPECT_EQ(f.sys.LayoutsMade(), 5u);
  EXPECT_EQ(f.sys.cachedLayouts(), 2u);
}

// Long texts and span keys that differ in one byte anywhere, at the same length, or only in
// their length, are asked for in a random order: each answer is the layout of its own
// request, and a request asked for again gets the layout it got before.
TEST(System, LongRequestsThatDifferAnywhereStayApart) {
  std::mt19937 rng(11);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int round = 0; round < 8; ++round) {
    Fixture f;
    std::string text(520 + pick(1000), 'a');
    for (char& c : text) c = "ab \n"[pick(4)];
    std::string key(text.size() / 2, '\x01');
    std::vector<Params> asked;
    std::vector<std::shared_ptr<const Layout>> got;
    for (int step = 0; step < 120; ++step) {
      Params p;
      if (!asked.empty() && pick(3) == 0) {
        p = asked[pick(asked.size())];
      } else {
        std::string t = text, k = key;
        switch (pick(5)) {
          case 0: t[pick(t.size())] ^= 1; break;  // same length, one byte apart
          case 1: k[pick(k.size())] ^= 2; break;
          case 2: t += "ab"[pick(2)]; break;
          case 3: t.pop_back(); break;
          default: k.push_back('\x03'); break;
        }
        if (pick(4) == 0) {
          text = t;
          key = k;
        }
        p.Text = t;
        p.Spans = pick(2) == 0 ? k : std::string();
        p.Width = pick(2) == 0 ? 0 : 100;
      }
      auto l = f.sys.Layout(p);
      ASSERT_EQ(l->Params, p) << "round " << round << " step " << step;
      for (size_t i = 0; i < asked.size(); ++i) {
        if (asked[i] == p) {
          EXPECT_EQ(l, got[i]) << "round " << round << " step " << step;
        }
      }
      asked.push_back(p);
      got.push_back(l);
    }
  }
}

TEST(System, BudgetsAndAges) {
  Fixture f;
  // A layout estimated above 8 MiB stays out of the cache and its budgets; it is kept apart
  // only while consecutive frames ask for it, so that a huge text is not shaped again for
  // every measurement of every frame.
  Params huge = textOf(std::string(65000, 'x'));
  auto held = f.sys.Layout(huge);
  EXPECT_EQ(f.sys.Layout(huge), held);
  f.sys.EndFrame();
  f.sys.EndFrame();
  EXPECT_EQ(f.sys.Layout(huge), held);
  EXPECT_EQ(f.sys.LayoutsMade(), 1u);
  EXPECT_EQ(f.sys.cachedLayouts(), 0u);
  for (int i = 0; i < 3; ++i) f.sys.EndFrame();  // three frames without it: the system lets it go
  // but a caller that still holds it (a row kept while it was not laid out) gets it back
  // rather than shaping the same text again.
  EXPECT_EQ(f.sys.Layout(huge), held);
  EXPECT_EQ(f.sys.LayoutsMade(), 1u);
  held.reset();
  // At most four are kept: a fifth pushes out the one used longest ago, which nobody holds
  // any more and is made again.
  for (char c : std::string("abcd")) f.sys.Layout(textOf(std::string(65000, c)));
  EXPECT_EQ(f.sys.LayoutsMade(), 5u);
  EXPECT_EQ(f.sys.Layout(huge)->Params, huge);
  EXPECT_EQ(f.sys.LayoutsMade(), 6u);
  f.sys.Layout(textOf(std::string(65000, 'd')));
  EXPECT_EQ(f.sys.LayoutsMade(), 6u);

  // The entry count is capped: the 4097th layout evicts the oldest.
  auto first = f.sys.Layout(textOf("n0"));
  for (int i = 1; i <= 4096; ++i) f.sys.Layout(textOf("n" + std::to_string(i)));
  EXPECT_EQ(f.sys.cachedLayouts(), 4096u);
  uint64_t made = f.sys.LayoutsMade();
  f.sys.Layout(textOf("n4096"));
  EXPECT_EQ(f.sys.LayoutsMade(), made);  // still cached
  auto again = f.sys.Layout(textOf("n0"));
  EXPECT_EQ(f.sys.LayoutsMade(), made + 1);  // evicted, made again
  EXPECT_NE(again, first);
  EXPECT_EQ(first->Runes.size(), 2u);  // a held layout stays valid after eviction
}

TEST(System, UnusedLayoutsAgeOut) {
  Fixture f;
  f.sys.Layout(textOf("old"));
  f.sys.EndFrame();
  f.sys.Layout(textOf("newer"));
  for (int i = 0; i < 240; ++i) f.sys.EndFrame();
  // "old" was last used 241 frame ends ago, "newer" 240.
  EXPECT_EQ(f.sys.cachedLayouts(), 1u);
  uint64_t made = f.sys.LayoutsMade();
  f.sys.Layout(textOf("newer"));
  EXPECT_EQ(f.sys.LayoutsMade(), made);
}

TEST(System, SoftBudgetEvictsOldEntriesAtFrameEnd) {
  Fixture f;
  f.sys.Layout(textOf(std::string(36000, 'a')));  // about 5 MB each by the estimate
  f.sys.Layout(textOf(std::string(36000, 'b')));
  EXPECT_EQ(f.sys.cachedLayouts(), 2u);
  EXPECT_GT(f.sys.cachedBytes(), 8 << 20);
  for (int i = 0; i < 7; ++i) f.sys.EndFrame();
  EXPECT_EQ(f.sys.cachedLayouts(), 2u);
  f.sys.Layout(textOf(std::string(36000, 'b')));  // keeps "b" young
  f.sys.EndFrame();
  EXPECT_EQ(f.sys.cachedLayouts(), 1u);
  EXPECT_LE(f.sys.cachedBytes(), 8 << 20);
}

TEST(System, Settings) {
  Fixture f;
  auto held = f.sys.Layout(textOf("x"));
  uint64_t gen = f.sys.Generation();
  f.sys.SetUIFamily("Segoe UI");
  f.sys.SetFontRendering("a", "b", "c");
  EXPECT_EQ(f.sys.Generation(), gen);  // no engine here takes them
  EXPECT_EQ(f.sys.cachedLayouts(), 1u);

  f.sys.SetLanguage("");
  EXPECT_EQ(f.sys.Generation(), gen);
  size_t fonts = f.sys.cachedFonts();
  f.sys.SetLanguage("fr");
  EXPECT_EQ(f.sys.Generation(), gen + 1);
  EXPECT_EQ(f.sys.cachedLayouts(), 0u);
  EXPECT_EQ(f.sys.cachedFonts(), fonts);
  EXPECT_NE(f.sys.Layout(textOf("x")), held);
  EXPECT_EQ(held->Runes.size(), 1u);
}

TEST(System, FontCacheKeysOnFamilySizeWeightSlant) {
  Fixture f;
  Params a = textOf("x"), b = textOf("x");
  b.Style.Size = 14;
  b.Style.Weight = 400;
  b.Style.LineHeight = 2;  // not part of the font key
  f.sys.Shape(a);
  f.sys.Shape(b);
  EXPECT_EQ(f.sys.cachedFonts(), 1u);
  Params heavy = textOf("x"), heaviest = textOf("x");
  heavy.Style.Weight = 1200;
  heaviest.Style.Weight = 999;
  f.sys.Shape(heavy);
  f.sys.Shape(heaviest);
  EXPECT_EQ(f.sys.cachedFonts(), 2u);
}

TEST(System, TooManyEngineFontsDropEveryFontCache) {
  Fixture f;
  f.sys.Preload();
  auto l = f.sys.Layout(textOf("ab"));
  const Glyph& g = l->Lines[0].Glyphs[0];
  f.sys.Glyph(g.Font, g.ID, 0, false, 1, 0);
  EXPECT_EQ(f.sys.cachedGlyphs(), 1u);
  uint64_t gen = f.sys.Generation();
  f.sys.EndFrame();
  EXPECT_EQ(f.eng->forgets, 0);
  f.eng->extraFonts = 600;
  f.sys.EndFrame();
  EXPECT_EQ(f.eng->forgets, 1);
  EXPECT_EQ(f.sys.Generation(), gen + 1);
  EXPECT_EQ(f.sys.cachedLayouts(), 0u);
  EXPECT_EQ(f.sys.cachedFonts(), 0u);
  EXPECT_EQ(f.sys.cachedGlyphs(), 0u);
  EXPECT_EQ(l->Lines[0].Glyphs[0].Font->Size, 14);  // the held layout keeps its fonts
}

TEST(System, StubEngineWhenNoneCanBeMade) {
  System sys([] { return std::unique_ptr<engine>(); });
  auto l = sys.Layout(textOf("abc"));
  ASSERT_EQ(l->Lines.size(), 1u);
  EXPECT_FLOAT_EQ(l->Width, 21);
  EXPECT_FALSE(sys.Glyph(l->Lines[0].Glyphs[0].Font, 0, 0, false, 1, 0).OK);
  EXPECT_TRUE(sys.Decorate(l.get(), 0, 0, 3, DecorationUnderline, 0, 0, 1, 0).empty());
}

TEST(System, ShadeOfColour) {
  struct Case {
    scene::Color c;
    Shade want;
  };
  for (Case c : {Case{{0, 0, 0, 255}, 0}, Case{{255, 255, 255, 255}, 3}, Case{{128, 128, 128, 255}, 1},
                 Case{{0, 255, 0, 255}, 3}, Case{{0, 0, 255, 255}, 0}}) {
    EXPECT_EQ(ShadeOf(c.c), c.want) << int(c.c.R) << "," << int(c.c.G) << "," << int(c.c.B);
  }
}

}  // namespace
}  // namespace kivo::text
