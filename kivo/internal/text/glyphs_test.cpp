#include <gtest/gtest.h>

#include "kivo/internal/text/fake_engine_test.h"
#include "kivo/internal/text/spans.h"
#include "kivo/internal/text/system.h"

namespace kivo::text {
namespace {

// The system with its fonts loaded, and the 14-pixel font.
struct glyphsFixture : fakeSystem {
  const Font* font = nullptr;

  glyphsFixture() {
    sys.Preload();
    font = eng->fontFor(14, false).get();
  }
};

// The atlas pixel under an image's top-left corner.
uint8_t pixelAt(const scene::Atlas& a, const GlyphImage& g) {
  return a.Pix[static_cast<size_t>((g.Y * a.W + g.X) * a.BPP)];
}

TEST(Glyphs, FirstColourGlyphSizesTheColourAtlas) {
  glyphsFixture f;
  f.eng->colorGlyphs = true;
  f.eng->boxW = f.eng->boxH = 30;
  EXPECT_EQ(f.sys.ColorAtlas->W, 1);
  GlyphImage g = f.sys.Glyph(f.font, 'A', 0, false, 1, 0);
  EXPECT_TRUE(g.OK);
  EXPECT_TRUE(g.Colored);
  EXPECT_FALSE(g.Thin);
  EXPECT_EQ(f.sys.ColorAtlas->W, 32);
  EXPECT_EQ(f.sys.ColorAtlas->H, 32);
  EXPECT_EQ(g.W, 30);
  EXPECT_EQ(g.Left, 1);
  EXPECT_EQ(g.Top, -30);
}

TEST(Glyphs, CachedPerPhaseAndBlankGlyphsToo) {
  glyphsFixture f;
  GlyphImage a = f.sys.Glyph(f.font, 'A', 2, false, 1, 10);
  GlyphImage b = f.sys.Glyph(f.font, 'A', 3, false, 1, 11);  // same phase, shade ignored
  EXPECT_EQ(a, b);
  EXPECT_EQ(f.eng->glyphCalls, 1);
  EXPECT_EQ(pixelAt(*f.sys.MaskAtlas, a), 'A');

  GlyphImage space = f.sys.Glyph(f.font, 0, 0, false, 1, 0);
  EXPECT_FALSE(space.OK);
  f.sys.Glyph(f.font, 0, 0, false, 1, 0);
  EXPECT_EQ(f.eng->glyphCalls, 2);  // the empty image is cached

  EXPECT_FALSE(f.sys.Glyph(nullptr, 'A', 0, false, 1, 0).OK);

  // Subpixel images only while the engine says subpixel text is on.
  EXPECT_FALSE(f.sys.Glyph(f.font, 'B', 0, true, 1, 0).Subpixel);
  f.eng->subpixelOn = true;
  f.sys.TextParams();
  GlyphImage sub = f.sys.Glyph(f.font, 'B', 0, true, 1, 0);
  EXPECT_TRUE(sub.OK);
  EXPECT_TRUE(sub.Subpixel);
  EXPECT_GT(f.sys.ColorAtlas->W, 1);
}

TEST(Glyphs, SubpixelPhases) {
  struct Case {
    bool round;
    float x;
    float phase;
    float left;
  };
  for (Case c : {Case{true, 10.9f, 0, 2}, Case{true, 10.3f, 0.25f, 1}, Case{false, 10.9f, 0.75f, 1},
                 Case{false, 10.0f, 0, 1}, Case{true, 10.6f, 0.5f, 1}}) {
    glyphsFixture f;
    f.eng->roundPhases = c.round;
    GlyphImage g = f.sys.Glyph(f.font, 'A', 0, false, 1, c.x);
    EXPECT_EQ(f.eng->lastPhase, c.phase) << c.x << " round " << c.round;
    EXPECT_EQ(g.Left, c.left) << c.x << " round " << c.round;  // the box sits 1 right of its pixel
  }
}

TEST(Glyphs, FullAtlasMakesRoomForTheFramesImages) {
  glyphsFixture f;
  f.eng->boxW = f.eng->boxH = 100;
  f.sys.BeginFrame();
  std::vector<GlyphImage> imgs;
  for (uint32_t id = 1; id <= 4; ++id) imgs.push_back(f.sys.Glyph(f.font, id, 0, false, 1, 0));
  for (const GlyphImage& g : imgs) ASSERT_TRUE(g.OK);
  f.sys.EndFrame();

  // Next frame: only glyphs 3 and 4 are used; glyph 5 finds no room.
  f.sys.BeginFrame();
  f.sys.Glyph(f.font, 3, 0, false, 1, 0);
  f.sys.Glyph(f.font, 4, 0, false, 1, 0);
  int calls = f.eng->glyphCalls;
  EXPECT_FALSE(f.sys.Glyph(f.font, 5, 0, false, 1, 0).OK);
  EXPECT_TRUE(f.sys.Full());
  f.sys.MakeRoom();
  EXPECT_FALSE(f.sys.Full());
  EXPECT_EQ(f.sys.MaskAtlas->W, 256);  // room came from evicting 1 and 2
  // The second pass finds 3 and 4 moved, with their pixels, and rasterises 5 anew.
  GlyphImage g3 = f.sys.Glyph(f.font, 3, 0, false, 1, 0);
  GlyphImage g4 = f.sys.Glyph(f.font, 4, 0, false, 1, 0);
  GlyphImage g5 = f.sys.Glyph(f.font, 5, 0, false, 1, 0);
  EXPECT_EQ(f.eng->glyphCalls, calls + 2);
  ASSERT_TRUE(g5.OK);
  EXPECT_EQ(pixelAt(*f.sys.MaskAtlas, g3), 3);
  EXPECT_EQ(pixelAt(*f.sys.MaskAtlas, g4), 4);
  EXPECT_EQ(pixelAt(*f.sys.MaskAtlas, g5), 5);
  EXPECT_FALSE(f.sys.Full());

  // A second MakeRoom in one frame grows the atlas even though the area would do.
  f.sys.Glyph(f.font, 6, 0, false, 1, 0);
  f.sys.Glyph(f.font, 7, 0, false, 1, 0);
  ASSERT_TRUE(f.sys.Full());
  f.sys.MakeRoom();
  EXPECT_EQ(f.sys.MaskAtlas->W, 512);
  EXPECT_TRUE(f.sys.Glyph(f.font, 7, 0, false, 1, 0).OK);
}

TEST(Glyphs, MasksBecomePersistentWhenTheyRecur) {
  glyphsFixture f;
  int draws = 0;
  std::vector<uint8_t> pix(12, 9);
  auto draw = [&] {
    ++draws;
    return MaskBits{4, 3, pix.data()};
  };
  f.sys.BeginFrame();
  GlyphImage t = f.sys.Mask(1, draw);
  EXPECT_TRUE(t.OK);
  EXPECT_EQ(f.sys.Mask(1, draw), t);  // placed for this frame
  EXPECT_EQ(draws, 1);
  EXPECT_GE(t.Y, 200);  // the transient area grows from the bottom
  f.sys.EndFrame();
  f.sys.BeginFrame();
  GlyphImage p = f.sys.Mask(1, draw);
  EXPECT_EQ(draws, 2);
  EXPECT_LT(p.Y, 100);  // a persistent shelf from the top
  f.sys.EndFrame();
  f.sys.BeginFrame();
  EXPECT_EQ(f.sys.Mask(1, draw), p);
  EXPECT_EQ(draws, 2);

  auto none = [] { return MaskBits{0, 5, nullptr}; };
  EXPECT_FALSE(f.sys.Mask(2, none).OK);

  // A recent record lasts 8 frame ends.
  for (int gap : {8, 9}) {
    glyphsFixture g;
    int n = 0;
    auto d = [&] {
      ++n;
      return MaskBits{4, 3, pix.data()};
    };
    g.sys.BeginFrame();
    g.sys.Mask(7, d);
    for (int i = 0; i < gap; ++i) {
      g.sys.EndFrame();
      g.sys.BeginFrame();
    }
    GlyphImage img = g.sys.Mask(7, d);
    EXPECT_EQ(img.Y < 100, gap == 8) << gap;
    EXPECT_EQ(n, 2);
  }
}

TEST(Glyphs, JoinedRuns) {
  glyphsFixture f;
  std::vector<uint32_t> ids = {200, 100};
  std::vector<float> pens = {10.0f, 12.0f};  // 5-wide boxes overlapping by 3 pixels
  EXPECT_FALSE(f.sys.JoinsGlyphs());
  EXPECT_FALSE(f.sys.GlyphRun(f.font, std::span<const uint32_t>(ids.data(), 1), pens, 0, 1, false).OK);
  GlyphImage run = f.sys.GlyphRun(f.font, ids, pens, 0, 1, false);
  ASSERT_TRUE(run.OK);
  EXPECT_EQ(run.W, 7);
  EXPECT_EQ(run.H, 7);
  EXPECT_EQ(run.Left, 1);
  EXPECT_EQ(run.Top, -7);
  const scene::Atlas& a = *f.sys.MaskAtlas;
  auto px = [&](int x) { return a.Pix[static_cast<size_t>(run.Y * a.W + run.X + x)]; };
  EXPECT_EQ(px(0), 200);
  EXPECT_EQ(px(2), 255);  // 200 + 100, clamped
  EXPECT_EQ(px(6), 100);

  // Shifted by a whole pixel: the same image; by a fraction that changes the phase: a new one.
  uint64_t ver = a.Version();
  std::vector<float> shifted = {11.0f, 13.0f};
  EXPECT_EQ(f.sys.GlyphRun(f.font, ids, shifted, 0, 1, false), run);
  EXPECT_EQ(a.Version(), ver);
  std::vector<float> phased = {11.25f, 13.25f};
  GlyphImage other = f.sys.GlyphRun(f.font, ids, phased, 0, 1, false);
  EXPECT_TRUE(other.OK);
  EXPECT_NE(other.X == run.X && other.Y == run.Y, true);
}

TEST(Glyphs, SharingNeedsACommonInkedPixel) {
  glyphsFixture f;
  // Two 4x1 masks: a inks its left half, b its right half.
  std::vector<uint8_t> left = {9, 9, 0, 0}, right = {0, 0, 9, 9};
  GlyphImage a = f.sys.Mask(1, [&] { return MaskBits{4, 1, left.data()}; });
  GlyphImage b = f.sys.Mask(2, [&] { return MaskBits{4, 1, right.data()}; });
  GlyphImage c = f.sys.Mask(3, [&] { return MaskBits{4, 1, left.data()}; });
  struct Case {
    const char* name;
    GlyphImage x;
    float bx;
    GlyphImage y;
    bool want;
  };
  GlyphImage colour = a;
  colour.Colored = true;
  for (const Case& k : std::vector<Case>{
           {"edges touch", a, 4, c, false},
           {"overlap, ink apart", a, 0, b, false},
           {"b shifted onto a's ink", a, -2, b, true},
           {"same ink", a, 1, c, true},
           {"colour never joins", a, 1, colour, false},
       }) {
    EXPECT_EQ(f.sys.Shares(k.x, 0, 0, k.y, k.bx, 0), k.want) << k.name;
  }
}

// An engine whose decorations are one fixed stroke, recording the font it was asked with.
class strokeEngine : public fakeEngine {
 public:
  Stroke stroke{0, 10, 10.25f, 11.5f};
  float askedSize = 0;
  std::vector<Stroke> decorate(const decoRange& d) override {
    askedSize = d.font->Size;
    return {stroke};
  }
};

TEST(Glyphs, Decorate) {
  strokeEngine* eng = nullptr;
  System sys([&] {
    auto e = std::make_unique<strokeEngine>();
    eng = e.get();
    return e;
  });
  Span small, big;
  small.End = 2;
  big.End = 4;
  big.Size = 28;
  Params p;
  p.Text = "abcd";
  p.Spans = EncodeSpans({small, big});
  auto l = sys.Layout(p);
  const Layout* lp = l.get();

  struct Bad {
    int row;
    int64_t i, j;
  };
  for (Bad b : {Bad{-1, 0, 4}, Bad{1, 0, 4}, Bad{0, 3, 3}, Bad{0, 2, 1}, Bad{0, 4, 9}}) {
    EXPECT_TRUE(sys.Decorate(lp, b.row, b.i, b.j, DecorationUnderline, 0, 0, 1, 0).empty()) << b.row << b.i << b.j;
  }
  EXPECT_TRUE(sys.Decorate(nullptr, 0, 0, 4, DecorationUnderline, 0, 0, 1, 0).empty());

  sys.Decorate(lp, 0, 2, 4, DecorationUnderline, 0, 0, 1, 0);
  EXPECT_EQ(eng->askedSize, 28);  // the span of the first glyph
  sys.Decorate(lp, 0, 1, 4, DecorationUnderline, 0, 0, 1, 0);
  EXPECT_EQ(eng->askedSize, 14);

  struct Thick {
    float thickness, scale;
    Stroke want;
  };
  for (Thick t : {Thick{0, 1, {0, 10, 10.25f, 11.5f}}, Thick{2, 1, {0, 10, 10, 12}}, Thick{0.3f, 1, {0, 10, 10, 11}},
                  Thick{1.5f, 1, {0, 10, 10, 12}}, Thick{0.75f, 2, {0, 10, 10, 12}}}) {
    std::vector<Stroke> s = sys.Decorate(lp, 0, 0, 4, DecorationStrikethrough, 0, 0, t.scale, t.thickness);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], t.want) << t.thickness << " at " << t.scale;
  }
}

}  // namespace
}  // namespace kivo::text
