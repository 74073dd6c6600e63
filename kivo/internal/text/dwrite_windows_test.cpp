// The DirectWrite engine on whatever the system offers: DejaVu Sans where the tests run under
// Wine, Segoe UI or Arial on Windows itself.
#include <gtest/gtest.h>

#include "kivo/internal/text/engine.h"
#include "kivo/internal/text/system.h"

namespace kivo::text {
namespace {

// The family is a list of alternatives, so one of them can match on either system. The size of 20
// is what the fixed limits in the tests, such as an ascent above 10, are chosen for.
Style style() {
  Style s;
  s.Family = "DejaVu Sans, Segoe UI, Arial";
  s.Size = 20;
  return s;
}

// A failed start is recorded here with its error text and comes back as null. EXPECT does not stop
// the test, so callers must assert the pointer before they use it.
std::unique_ptr<engine> make() {
  auto e = newPlatformEngine();
  EXPECT_TRUE(e.Ok()) << (e.Ok() ? "" : e.Err().Text());
  return e.Ok() ? std::move(*e) : nullptr;
}

TEST(DirectWrite, FontsAndShaping) {
  auto e = make();
  ASSERT_TRUE(e);
  std::shared_ptr<const Font> f = e->font(style());
  ASSERT_TRUE(f);
  EXPECT_GT(f->Ascent, 10);
  EXPECT_GT(f->Descent, 0);
  Style heavy = style();
  // DirectWrite weights end at 999, so this one is out of range and must still produce a font.
  heavy.Weight = 1200;
  Style fr = style();
  fr.Lang = "fr";
  // Comparing shared pointers compares addresses: a change of language alone must return the very
  // same Font object.
  EXPECT_EQ(e->font(fr), f);
  EXPECT_TRUE(e->font(heavy));

  std::u32string text = U"Hello wonderful world";
  std::span<const char32_t> runes(text.data(), text.size());
  std::vector<shapedLine> one = e->shape(runes, style(), {}, 0, false, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].end, static_cast<int64_t>(text.size()));
  // Starting at -1 lets a first glyph at X = 0 pass, while later ones must move strictly right,
  // across run borders too.
  float lastX = -1, width = 0;
  for (const shapedRun& r : one[0].runs) {
    for (const Glyph& g : r.glyphs) {
      EXPECT_GT(g.X, lastX);
      lastX = g.X;
      width += g.Advance;
    }
  }
  // At 80% of the measured width the last word no longer fits. "Hello " is 6 runes and "wonderful
  // " is 10, so the second line starts at 16 and the space before the break stays on the first.
  std::vector<shapedLine> wrapped = e->shape(runes, style(), {}, width * 0.8f, false, false);
  ASSERT_EQ(wrapped.size(), 2u);
  EXPECT_EQ(wrapped[1].start, 16);

  // Only ends are set, so the three spans cover runes 0, 1 and 2, with the object on U+FFFC.
  Span before, object, after;
  before.End = 1;
  object.End = 2;
  object.ObjectWidth = 20;
  object.ObjectHeight = 10;
  after.End = 3;
  std::u32string withObject = U"a\uFFFCb";
  std::vector<Span> spans = {before, object, after};
  std::vector<shapedLine> lines =
      e->shape(std::span<const char32_t>(withObject.data(), 3), style(), spans, 0, false, false);
  ASSERT_EQ(lines.size(), 1u);
  int objects = 0;
  for (const shapedRun& r : lines[0].runs) {
    // A run without a font stands for an inline object; its single glyph carries the object's
    // width as its advance.
    if (r.font) continue;
    ++objects;
    ASSERT_EQ(r.glyphs.size(), 1u);
    EXPECT_EQ(r.glyphs[0].Advance, 20);
    EXPECT_EQ(r.glyphs[0].Cluster, 1);
  }
  EXPECT_EQ(objects, 1);
}

TEST(DirectWrite, GlyphImages) {
  auto e = make();
  ASSERT_TRUE(e);
  std::shared_ptr<const Font> f = e->font(style());
  ASSERT_TRUE(f);
  std::u32string h = U"H ";
  std::vector<shapedLine> lines = e->shape(std::span<const char32_t>(h.data(), 2), style(), {}, 0, false, true);
  ASSERT_EQ(lines.size(), 1u);
  std::vector<uint32_t> ids;
  for (const shapedRun& r : lines[0].runs) {
    for (const Glyph& g : r.glyphs) ids.push_back(g.ID);
  }
  ASSERT_GE(ids.size(), 1u);
  bitmap b = e->glyph(*f, ids[0], 1.5f, 0.25f, 0, false);
  ASSERT_GT(b.w, 0);
  EXPECT_LT(b.top, -10);
  // Subpixel and colour images take four entries per pixel, others one: 10 by 20 pixels give 800
  // or 200.
  EXPECT_EQ(b.pix.size(), static_cast<size_t>(b.w * b.h) * (b.subpixel || b.color ? 4 : 1));
  auto [count, round] = e->positions(*f, 1, false);
  EXPECT_GE(count, 1);
  EXPECT_TRUE(round);
}

// The interface's own families name no font: each generic name must land on a font the
// system has (under Wine none of the Windows fonts is there), or no text shows at all.
TEST(DirectWrite, GenericFamiliesShape) {
  auto e = make();
  ASSERT_TRUE(e);
  std::u32string text = U"New chat";
  for (const char* family : {"", "system-ui", "sans-serif", "serif", "monospace", "No Such Family"}) {
    Style s;
    s.Family = family;
    s.Size = 14;
    EXPECT_TRUE(e->font(s)) << '"' << family << '"';
    std::vector<shapedLine> lines = e->shape(std::span<const char32_t>(text.data(), text.size()), s, {}, 0, false, false);
    ASSERT_EQ(lines.size(), 1u) << '"' << family << '"';
    size_t glyphs = 0;
    for (const shapedRun& r : lines[0].runs) glyphs += r.glyphs.size();
    // "New chat" must give 8 glyphs, the space included.
    EXPECT_EQ(glyphs, text.size()) << '"' << family << '"';
  }
}

TEST(DirectWrite, TextSystem) {
  System sys([] {
    auto e = newPlatformEngine();
    return e.Ok() ? std::move(*e) : std::unique_ptr<engine>();
  });
  Params p;
  p.Text = "The quick brown fox jumps over the lazy dog";
  p.Style = style();
  p.Width = 150;
  auto l = sys.Layout(p);
  ASSERT_GE(l->Lines.size(), 3u);
  // Lines must join without gap or overlap. Writing i + 1 on the left avoids unsigned wraparound
  // if there are no lines.
  for (size_t i = 0; i + 1 < l->Lines.size(); ++i) EXPECT_EQ(l->Lines[i].End, l->Lines[i + 1].Start);
  sys.BeginFrame();
  sys.TextParams();
  const Glyph& g = l->Lines[0].Glyphs[0];
  EXPECT_TRUE(sys.Glyph(g.Font, g.ID, 0, false, 1, 0).OK);
  std::vector<Stroke> u = sys.Decorate(l.get(), 0, 0, static_cast<int64_t>(l->Lines[0].Glyphs.size()),
                                       DecorationUnderline, 0, 0, 1, 0);
  ASSERT_EQ(u.size(), 1u);
  // The cast drops any fraction, so only a whole-number top passes: 17.5 would become 17 and fail.
  EXPECT_EQ(u[0].Top, static_cast<float>(static_cast<int>(u[0].Top)));
}

}  // namespace
}  // namespace kivo::text
