#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <tuple>

#include "kivo/internal/text/engine.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/richtext.h"
#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

// The stub engine's layout (half the size per rune, one line) with solid glyph boxes and one
// decoration stroke per request, recording what the painter asked for.
class boxEngine : public text::stubEngine {
 public:
  std::vector<text::Shade>* shades;
  explicit boxEngine(std::vector<text::Shade>* s) : shades(s) {}
  // Fonts with contrast variants, so that the shade reaches the engine.
  std::shared_ptr<const text::Font> font(const text::Style& st) override {
    auto& f = shadedFonts[text::FontSize(st.Size)];
    if (!f) {
      auto copy = std::make_shared<text::Font>(*stubEngine::font(st));
      copy->shaded = true;
      f = copy;
    }
    return f;
  }
  std::map<float, std::shared_ptr<const text::Font>> shadedFonts;
  text::bitmap glyph(const text::Font&, uint32_t, float, float, text::Shade shade, bool) override {
    shades->push_back(shade);
    text::bitmap b;
    b.w = 3;
    b.h = 5;
    b.top = -5;
    b.pix.assign(15, 255);
    return b;
  }
  std::vector<text::Stroke> decorate(const text::decoRange& d) override {
    float x0 = (d.x + d.line->Glyphs[static_cast<size_t>(d.i)].X) * d.scale;
    float x1 = (d.x + d.line->Glyphs[static_cast<size_t>(d.j - 1)].X + 5) * d.scale;
    float top = d.d == text::DecorationUnderline ? 20 : 10;
    return {text::Stroke{x0, x1, top, top + 2}};
  }
};

struct textFixture : testing::fixture {
  std::vector<text::Shade> shades;
  text::System sys{[this] { return std::unique_ptr<text::engine>(new boxEngine(&shades)); }};
  textFixture() {
    e.text = &sys;
    sys.BeginFrame();
  }
  std::shared_ptr<const text::Layout> layout(const std::string& s, const std::vector<Span>* spans = nullptr) {
    text::Params p;
    p.Text = s;
    p.Style.Size = 20;
    if (spans != nullptr) p.Spans = encodeSpans(*spans);
    return sys.Layout(p);
  }
};

TEST(TextPaintTest, ShadesAndAlpha) {
  struct Case {
    Color c;
    text::Shade shade;
  };
  for (Case c : {Case{RGBA(255, 255, 255, 255), 3}, Case{RGBA(0, 0, 0, 255), 0}, Case{RGBA(119, 119, 119, 255), 1}}) {
    textFixture f;
    Painter& p = f.painter(200, 100);
    p.textLayout(f.layout("ab").get(), nullptr, 0, 0, c.c, textStyle{});
    ASSERT_FALSE(f.shades.empty());  // the atlas asks the engine once per distinct image
    EXPECT_EQ(f.shades[0], c.shade);
  }
  textFixture f;
  Painter& p = f.painter(200, 100);
  p.opacity = 0.5f;
  p.textLayout(f.layout("ab").get(), nullptr, 0, 0, RGBA(0, 0, 0, 255), textStyle{});
  ASSERT_EQ(f.e.scene.Ops.size(), 1u);
  EXPECT_EQ(f.e.scene.Ops[0].Kind, scene::Kind::Glyphs);
  EXPECT_EQ(f.e.scene.Ops[0].End - f.e.scene.Ops[0].Start, 2);
  EXPECT_EQ(f.e.scene.Glyphs[0].Color.A, 128);
}

TEST(TextPaintTest, SpanColoursAndFallbacks) {
  textFixture f;
  std::vector<Span> spans(2);
  spans[0].Text = "ab";
  spans[0].Color = RGBA(255, 0, 0, 255);
  spans[1].Text = "c";
  spans[1].Color = RGBA(0, 255, 0, 0);  // alpha 0: the base colour
  spanCache cache;
  cache.update(spans);
  spanPaint sp{&spans, &cache.styles};
  EXPECT_EQ(sp.at(0), 0);
  EXPECT_EQ(sp.at(2), 1);
  EXPECT_EQ(sp.at(3), -1);  // beyond the last span
  Painter& p = f.painter(400, 100);
  Color base = RGBA(0, 0, 255, 255);
  p.textLayout(f.layout("abcd").get(), &sp, 0, 0, base, textStyle{});
  ASSERT_EQ(f.e.scene.Glyphs.size(), 4u);
  EXPECT_EQ(f.e.scene.Glyphs[0].Color, (scene::Color{255, 0, 0, 255}));
  EXPECT_EQ(f.e.scene.Glyphs[2].Color, base.scene());
  EXPECT_EQ(f.e.scene.Glyphs[3].Color, base.scene());
  EXPECT_EQ(f.shades.front(), 1);  // red
  EXPECT_EQ(f.shades.back(), 0);   // the base blue, also for the span without a colour
}

// The runs of a line are the maximal stretches of glyphs whose clusters map to one span (at),
// whatever order the clusters come in: left to right, right to left, reordered, or past the
// last span; with span lists holding empty spans.
TEST(TextPaintTest, SpanRunsAreMaximalStretchesOfOneSpan) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; round++) {
    std::vector<Span> spans(1 + rng() % 6);
    std::vector<text::Span> styles;
    int64_t end = 0;
    for (size_t i = 0; i < spans.size(); i++) {
      end += static_cast<int64_t>(rng() % 5);
      text::Span st;
      st.End = end;
      styles.push_back(st);
    }
    spanPaint sp{&spans, &styles};
    text::Line line;
    const size_t n = rng() % 24;
    int64_t cluster = static_cast<int64_t>(rng() % 3);
    const uint32_t order = rng() % 3;  // ascending, descending, anywhere
    for (size_t i = 0; i < n; i++) {
      text::Glyph g;
      g.Cluster = order == 2 ? static_cast<int64_t>(rng() % static_cast<uint32_t>(end + 3)) : cluster;
      g.X = static_cast<float>(i) * 7;
      g.Advance = 7;
      line.Glyphs.push_back(g);
      cluster += static_cast<int64_t>(rng() % 3);
    }
    if (order == 1) std::reverse(line.Glyphs.begin(), line.Glyphs.end());
    std::vector<std::tuple<int, size_t, size_t>> got, want;
    sp.runs(line, [&](int i, size_t first, size_t last, float, float) { got.push_back({i, first, last}); });
    for (size_t i = 0; i < n;) {
      size_t j = i;
      while (j < n && sp.at(line.Glyphs[j].Cluster) == sp.at(line.Glyphs[i].Cluster)) j++;
      want.push_back({sp.at(line.Glyphs[i].Cluster), i, j});
      i = j;
    }
    ASSERT_EQ(got, want) << "round " << round;
    // A cursor over the glyphs, in whatever order they come, answers as at() does.
    spanPaint::cursor cur{sp};
    for (size_t i = 0; i < n; i++)
      ASSERT_EQ(cur.at(line.Glyphs[i].Cluster), sp.at(line.Glyphs[i].Cluster)) << "round " << round << " glyph " << i;
  }
}

TEST(TextPaintTest, DecorationsAndWaves) {
  textFixture f;
  Painter& p = f.painter(400, 100);
  textStyle st;
  st.strike = true;
  st.wavy = true;  // waves are for underlines only
  p.textLayout(f.layout("ab").get(), nullptr, 0, 0, RGBA(0, 0, 0, 255), st);
  ASSERT_EQ(f.e.scene.Ops.size(), 2u);
  EXPECT_EQ(f.e.scene.Ops[0].Kind, scene::Kind::Fill);
  EXPECT_EQ(f.e.scene.Ops[0].Rect, (Rect{0, 10, 15, 2}));
  st.strike = false;
  st.underline = true;
  st.decoColor = RGBA(255, 0, 0, 255);
  p.textLayout(f.layout("ab").get(), nullptr, 0, 0, RGBA(0, 0, 0, 255), st);
  // The wavy underline is a stroked path: one more glyph in its own op.
  EXPECT_EQ(f.e.scene.Glyphs.back().Color, (scene::Color{255, 0, 0, 255}));
}

// Each kind of span decoration and a span background draws on its own, as the only painted
// part of a span list.
// A glyph drawn by two ops is drawn twice: a translucent or antialiased one comes out darker.
void expectEachGlyphDrawnOnce(const scene::Scene& sc) {
  std::vector<int> drawn(sc.Glyphs.size());
  for (const auto& op : sc.Ops) {
    if (op.Kind != scene::Kind::Glyphs) continue;
    for (int32_t i = op.Start; i < op.End; i++) drawn[static_cast<size_t>(i)]++;
  }
  for (size_t i = 0; i < drawn.size(); i++) EXPECT_EQ(drawn[i], 1) << "glyph " << i;
}

TEST(TextPaintTest, EverySpanDecorationAndBackgroundDraws) {
  const std::vector<std::function<void(Span&)>> parts = {
      [](Span& s) { s.Underline = true; }, [](Span& s) { s.WavyUnderline = true; },
      [](Span& s) { s.Strikethrough = true; }, [](Span& s) { s.Background = RGBA(255, 255, 0, 255); }};
  for (size_t i = 0; i < parts.size(); i++) {
    SCOPED_TRACE(i);
    textFixture f;
    std::vector<Span> spans(2);
    spans[0].Text = "ab";
    spans[1].Text = "cd";
    parts[i](spans[1]);
    spanCache cache;
    cache.update(spans);
    spanPaint sp{&spans, &cache.styles};
    Painter& p = f.painter(400, 100);
    p.textLayout(f.layout("abcd", &spans).get(), &sp, 0, 0, RGBA(0, 0, 0, 255), textStyle{});
    // The glyphs' op and what the span draws.
    EXPECT_GE(f.e.scene.Ops.size(), 2u);
    expectEachGlyphDrawnOnce(f.e.scene);
  }
}

// Decorations of the whole text, not of a span, on one line and on two.
TEST(TextPaintTest, TextDecorationsDrawEachGlyphOnce) {
  for (const char* text : {"abcd", "ab\ncd"}) {
    for (int kind = 0; kind < 3; kind++) {
      SCOPED_TRACE(std::string(text) + " " + std::to_string(kind));
      textFixture f;
      textStyle st;
      st.underline = kind != 2;
      st.wavy = kind == 1;
      st.strike = kind == 2;
      Painter& p = f.painter(400, 100);
      p.textLayout(f.layout(text).get(), nullptr, 0, 0, RGBA(0, 0, 0, 255), st);
      EXPECT_GE(f.e.scene.Ops.size(), 2u);
      expectEachGlyphDrawnOnce(f.e.scene);
    }
  }
}

TEST(TextPaintTest, SpanBackgroundPill) {
  textFixture f;
  std::vector<Span> spans(1);
  spans[0].Text = "ab";
  spans[0].Background = RGBA(255, 255, 0, 255);
  spans[0].Radius = 4;
  spanCache cache;
  cache.update(spans);
  spanPaint sp{&spans, &cache.styles};
  Painter& p = f.painter(400, 100);
  auto l = f.layout("ab", &spans);
  p.textBackgrounds(l.get(), &sp, 0, 0, textStyle{});
  ASSERT_EQ(f.e.scene.Ops.size(), 1u);
  const auto& op = f.e.scene.Ops[0];
  float baseline = l->Lines[0].Baseline;
  EXPECT_EQ(op.Rect.X, -4);  // 0.22 × 20 = 4.4 is more than the radius 4
  EXPECT_EQ(op.Rect.W, 28);
  EXPECT_EQ(op.Rect, p.snapRect(-4, baseline - 19.6f, 28, 26.4f));
}

TEST(TextPaintTest, SelectionNeedsAFocusedWindow) {
  textFixture f;
  node* t = f.box(nullptr, 0, 0, 100, 30);
  t->kind = kindText;
  t->flags |= flagSelectable;
  t->tl = f.layout("abcd");
  f.e.hooks.selection = [](node*, int64_t* a, int64_t* b) {
    *a = 1;
    *b = 3;
    return true;
  };
  auto& s = f.paint(t, 100, 30);
  ASSERT_EQ(s.Ops.size(), 2u);
  EXPECT_EQ(s.Ops[0].Color, LightTheme().Selection.scene());
  EXPECT_TRUE(f.e.focusRead);
  f.e.windowFocused = false;
  auto& s2 = f.paint(t, 100, 30);
  ASSERT_EQ(s2.Ops.size(), 1u);
  EXPECT_EQ(s2.Ops[0].Kind, scene::Kind::Glyphs);
}

// A paragraph draws each line as an op of its own: a word appended to a long paragraph (a
// streamed reply) redraws its last lines, not all of it, and the frame is the picture a fresh
// render draws.
TEST(TextPaintTest, AWordAppendedToAParagraphRedrawsOnlyItsEnd) {
  std::string words = "Streaming";
  for (int i = 0; i < 80; i++) words += i % 7 == 0 ? " tokens," : " word";
  Tester t([&](const Context& c) { Text(c, words).Width(220).Label("Reply"); }, 240, 600);
  t.Frame();
  t.Frame();
  for (const char* more : {" word", " again", " and-a-longer-one", " x"}) {
    SCOPED_TRACE(more);
    words += more;
    t.Frame();
    std::optional<Rect> p = t.Find("Reply");
    ASSERT_TRUE(p);
    ASSERT_GT(p->H, 200);  // many lines
    int64_t top = INT64_MAX;
    for (const raster::IRect& r : t.host().damage) top = std::min(top, r.Min.Y);
    ASSERT_FALSE(t.host().damage.empty());
    EXPECT_GT(static_cast<float>(top), p->Y + p->H - 60);  // the last two or three lines
    scene::Scene copy = t.host().last();
    raster::Renderer fresh;
    fresh.Render(copy);
    EXPECT_EQ(t.host().img.Image.Pix, fresh.Image.Pix);
  }
}

// A paragraph streamed span by span whose spans change colour, split and join behind its end
// while its lines stay (taken over by each later layout, stamps and all), at random widths,
// long enough in some rounds for its lines' glyphs to be made when drawn: a window that takes
// the lines it drew before draws after every frame the pixels of one drawing every line afresh.
TEST(TextPaintTest, KeptLinesOfAStreamedParagraphDrawLikeFreshOnes) {
  for (uint32_t seed : {5u, 23u, 41u, 59u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    static const char* const words[] = {"stream", "a", "tokens,", "\u2014", "v\u00e4rde", "x", "long-identifier", "&", "12", "\n"};
    const Color colours[] = {Color{}, RGBA(200, 30, 30, 255), RGBA(20, 90, 200, 255)};
    auto colour = [&] { return colours[rng() % 3]; };
    std::vector<Span> spans;
    if (seed % 2 == 1) {  // past the length whose lines get their glyphs when drawn
      for (size_t all = 0; all < 2600;) {
        if (spans.empty() || rng() % 4 == 0) spans.push_back(Span{.Text = "", .Color = colour()});
        const std::string w = std::string(words[rng() % 9]) + " ";
        spans.back().Text += w;
        all += w.size();
      }
    }
    float width = 260;
    auto view = [&](const Context& c) { RichText(c, spans).Width(width); };
    Tester kept(view, 300, 500), fresh(view, 300, 500);
    fresh.rt().painter.freshLines = true;
    const uint64_t taken0 = kept.rt().painter.linesTaken;
    for (int step = 0; step < 150; step++) {
      SCOPED_TRACE(step);
      const uint32_t change = rng() % 10;
      if (change == 0 && !spans.empty()) {  // a span changes colour
        spans[rng() % spans.size()].Color = colour();
      } else if (change == 1 && !spans.empty()) {  // a span splits in two at a rune of its own
        const size_t i = rng() % spans.size();
        const std::string t = spans[i].Text;
        const size_t at = t.empty() ? 0 : rng() % t.size();
        if (at > 0 && static_cast<unsigned char>(t[at]) < 0x80) {
          Span tail = spans[i];
          tail.Text = t.substr(at);
          tail.Color = colour();
          spans[i].Text = t.substr(0, at);
          spans.insert(spans.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
        }
      } else if (change == 2 && spans.size() > 1) {  // two neighbours join, or the border between them moves
        const size_t i = rng() % (spans.size() - 1);
        std::string& a = spans[i].Text;
        std::string& b = spans[i + 1].Text;
        const size_t at = a.empty() ? 0 : rng() % a.size();
        if (rng() % 3 == 0) {
          a += b;
          spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else if (rng() % 2 == 0 && static_cast<unsigned char>(a[at]) < 0x80) {
          b = a.substr(at) + b;
          a.resize(at);
        } else if (const size_t to = b.empty() ? 0 : rng() % b.size(); static_cast<unsigned char>(b[to]) < 0x80) {
          a += b.substr(0, to);
          b.erase(0, to);
        }
      } else if (change == 3) {
        width = 120 + static_cast<float>(rng() % 200);
      } else {  // the stream goes on: words on the last span, or a span of their own
        if (spans.empty() || rng() % 3 == 0) spans.push_back(Span{.Text = "", .Color = colour()});
        for (uint32_t k = 1 + rng() % 3; k > 0; k--) spans.back().Text += std::string(words[rng() % std::size(words)]) + " ";
      }
      kept.Frame();
      fresh.Frame();
      ASSERT_EQ(kept.Image().Pix, fresh.Image().Pix);
    }
    EXPECT_GT(kept.rt().painter.linesTaken, taken0);
  }
}

// The painter finds the lines of a text that cross the clip by halving: over stacked lines of
// any heights (none, fractions, paragraph gaps) drawn anywhere, every line it leaves out is one
// the walk's own test skips, and the first and last it keeps are drawn.
TEST(TextPaintTest, TheLinesFoundByHalvingAreTheLinesAWalkDraws) {
  std::mt19937 rng(20260318);
  auto pick = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (int round = 0; round < 400; round++) {
    SCOPED_TRACE(round);
    text::Layout l;
    const int n = static_cast<int>(rng() % 60);
    float top = pick(-50, 50);
    for (int i = 0; i < n; i++) {
      text::Line& line = l.Lines.emplace_back();
      line.Y = top;
      switch (rng() % 4) {
        case 0: line.Height = 0; break;
        case 1: line.Height = pick(0, 1); break;
        default: line.Height = std::round(pick(8, 40) * 4) / 4; break;
      }
      top = line.Y + line.Height;
      if (rng() % 5 == 0) top += pick(0, 30);  // a gap between paragraphs
    }
    const float y = rng() % 3 == 0 ? pick(-20000, 20000) : std::round(pick(-500, 500));
    const float from = pick(-600, 1200), to = from + (rng() % 8 == 0 ? -pick(0, 50) : pick(0, 900));
    auto drawn = [&](size_t i) {
      const text::Line& line = l.Lines[i];
      return !(line.Y + y > to || from > line.Y + y + line.Height);
    };
    const auto [first, end] = linesCrossing(l, y, from, to);
    ASSERT_LE(first, end);
    ASSERT_LE(end, l.Lines.size());
    for (size_t i = 0; i < l.Lines.size(); i++) {
      if (i < first || i >= end) {
        EXPECT_FALSE(drawn(i)) << i;
      }
    }
    if (first < end) {
      EXPECT_TRUE(drawn(first));
      EXPECT_TRUE(drawn(end - 1));
    }
  }
}

// A long selectable text in a scroller, drawn by a painter that walks only the lines in the
// clip (and highlights only their share of the selection) and by one that walks every line, at
// random widths, scales, scroll positions and selections: the same pixels after every step,
// and the same selection.
TEST(TextPaintTest, ALongTextDrawsTheSamePixelsWalkingOnlyItsLinesInTheClip) {
  for (uint32_t seed : {7u, 19u, 31u, 43u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    static const char* const words[] = {"log", "a", "reader", "stream", "0x1f", "—", "värde", "tokens,", "über-long-identifier"};
    std::vector<Span> spans;
    for (int i = 0, n = 40 + static_cast<int>(rng() % 80); i < n; i++) {
      Span sp;
      for (int k = 0, m = 1 + static_cast<int>(rng() % 30); k < m; k++) {
        sp.Text += words[rng() % std::size(words)];
        sp.Text += rng() % 9 == 0 ? "\n" : " ";
      }
      if (rng() % 4 == 0) sp.Background = Color{255, 230, 150, 255};
      if (rng() % 5 == 0) sp.Color = Color{20, 90, 200, 255};
      if (rng() % 7 == 0) sp.Size = 22;
      spans.push_back(std::move(sp));
    }
    float width = 300;
    auto view = [&](const Context& c) {
      Scroll(c).Label("scroller").Height(220).Width(width).Selectable().Children([&] { RichText(c, spans); });
    };
    Tester culled(view, 360, 260), whole(view, 360, 260);
    whole.rt().painter.everyLine = true;
    auto both = [&](auto&& act) {
      act(culled);
      act(whole);
    };
    for (int step = 0; step < 40; step++) {
      SCOPED_TRACE(step);
      switch (rng() % 6) {
        case 5: {
          // All of it, most of it off screen.
          surfaceEvent e;
          e.Kind = evEditCommand;
          e.Text = "selectAll";
          both([&](Tester& t) { t.Send(e); });
          break;
        }
        case 0: {
          const float dy = static_cast<float>(static_cast<int>(rng() % 900) - 450);
          both([&](Tester& t) { t.Wheel(100, 100, 0, dy); });
          break;
        }
        case 1: width = 120 + static_cast<float>(rng() % 240); break;
        case 2: {
          const float s = std::array<float, 4>{1, 1.25f, 1.5f, 2}[rng() % 4];
          both([&](Tester& t) { t.SetScale(s); });
          break;
        }
        default: {
          const float x0 = static_cast<float>(rng() % 300), y0 = static_cast<float>(rng() % 220);
          const float x1 = static_cast<float>(rng() % 300), y1 = static_cast<float>(rng() % 220);
          both([&](Tester& t) {
            t.Press(x0, y0);
            t.Move(x1, y1);
            t.Release(x1, y1);
          });
          break;
        }
      }
      both([&](Tester& t) { t.Frame(); });
      ASSERT_EQ(culled.rt().selection.anchor.at, whole.rt().selection.anchor.at);
      ASSERT_EQ(culled.rt().selection.caret.at, whole.rt().selection.caret.at);
      ASSERT_EQ(culled.Image().Pix, whole.Image().Pix);
    }
  }
}

TEST(RichTextTest, SpanKeysAndCaches) {
  spanCache c;
  c.update({});
  EXPECT_EQ(c.key, "");
  EXPECT_EQ(c.join({}), "");
  std::vector<Span> spans(2);
  spans[0].Text = "héllo ";
  spans[0].Weight = 700;
  spans[1].Text = "world";
  c.update(spans);
  std::string key = c.key;
  EXPECT_EQ(c.styles[0].End, 6);
  EXPECT_EQ(c.styles[1].End, 11);
  EXPECT_FALSE(c.paints);
  const std::string* joined = &c.join(spans);
  EXPECT_EQ(*joined, "héllo world");
  EXPECT_EQ(&c.join(spans), joined);
  spans[1].Color = RGBA(1, 2, 3, 255);  // paint-only: same key, painting on
  c.update(spans);
  EXPECT_EQ(c.key, key);
  EXPECT_TRUE(c.paints);
  spans[1].Size = 30;
  c.update(spans);
  EXPECT_NE(c.key, key);
  EXPECT_EQ(encodeSpans(spans), c.key);
}

// A cache that follows a span list through random changes (spans added, grown, restyled,
// recoloured, cut, replaced, texts of other lengths at the same style) holds what a new cache
// makes of the list: the same runs, key and painting flag.
TEST(RichTextTest, SpanCacheFollowsEveryChange) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto span = [&] {
    Span s;
    static const char* const texts[] = {"", "a", "é", "\n", "int", "  x = 1;", "😀 ok", "\"str"};
    s.Text = texts[pick(8)];
    if (pick(4) == 0) s.Weight = 600;
    if (pick(6) == 0) s.Italic = true;
    if (pick(6) == 0) s.Font = "monospace";
    if (pick(8) == 0) s.Size = 12.25f;
    if (pick(3) == 0) s.Color = RGBA(static_cast<uint8_t>(pick(256)), 2, 3, 255);
    if (pick(10) == 0) s.Underline = true;
    if (pick(12) == 0) s.Lang = "ja";
    return s;
  };
  for (int round = 0; round < 30; ++round) {
    spanCache kept;
    std::vector<Span> spans;
    for (int step = 0; step < 150; ++step) {
      switch (pick(7)) {
        case 0:
        case 1: spans.push_back(span()); break;
        case 2:
          if (!spans.empty()) spans.back().Text += "xy";
          break;
        case 3:
          if (!spans.empty()) spans[static_cast<size_t>(pick(static_cast<int>(spans.size())))] = span();
          break;
        case 4:
          if (!spans.empty()) spans[static_cast<size_t>(pick(static_cast<int>(spans.size())))].Color = RGBA(9, 9, 9, 255);
          break;
        case 5: spans.resize(static_cast<size_t>(pick(static_cast<int>(spans.size()) + 1))); break;
        default:
          // The same length in another span: the ends stay, the texts do not.
          if (spans.size() >= 2 && !spans[0].Text.empty()) {
            spans[1].Text = spans[0].Text.substr(0, 1) + spans[1].Text;
            spans[0].Text.erase(0, 1);
          }
          break;
      }
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step));
      kept.update(spans);
      spanCache fresh;
      fresh.update(spans);
      ASSERT_EQ(kept.styles, fresh.styles);
      ASSERT_EQ(kept.key, fresh.key);
      ASSERT_EQ(kept.key, encodeSpans(spans));
      ASSERT_EQ(kept.paints, fresh.paints);
    }
  }
}

// Random spans for the shared-list tests: texts of one and more bytes per rune, empty ones and
// newlines, and every field that changes the layout or the painting.
Span randomSpan(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  static const char* const texts[] = {"", "a", "é", "\n", "int ", "  x = 1;", "😀 ok", "&amp;", "—", "Token12-"};
  Span s;
  for (int k = pick(3); k >= 0; k--) s.Text += texts[pick(10)];
  if (pick(4) == 0) s.Weight = 600;
  if (pick(6) == 0) s.Italic = true;
  if (pick(6) == 0) s.Font = "monospace";
  if (pick(8) == 0) s.Size = 21;
  if (pick(3) == 0) s.Color = RGBA(static_cast<uint8_t>(pick(256)), 90, 30, 255);
  if (pick(8) == 0) s.Underline = true;
  if (pick(10) == 0) s.Strikethrough = true;
  if (pick(8) == 0) s.Background = RGBA(250, 230, static_cast<uint8_t>(pick(256)), 255);
  if (pick(12) == 0) s.Radius = 3;
  if (pick(12) == 0) s.Lang = "ja";
  return s;
}

// A shared list that random pushes, cuts, growths of its last span and cuts back to how it
// stood before some of those growths change in place holds after every step what a fresh
// computation makes of its spans: the joined text, the runs and key a new span cache makes,
// and whether any span paints, draws a line or has a background. The texts and keys it gave
// out before (as layout requests hold them) keep their bytes.
TEST(RichTextTest, SharedSpanListFollowsPushesAndCuts) {
  // Growth in pieces of single bytes that cut characters anywhere, complete them or break them.
  const std::vector<std::string> bytes = {"a", "-", "\n", "\xC3", "\xA9", "\xE2", "\x80", "\x94", "\xF0", "\x9F",
                                          "\x98", "\xFF", "中", "😀", "Token12-"};
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    SpanList list;
    std::vector<Span> spans;
    std::vector<std::pair<std::shared_ptr<const std::string>, std::string>> given;  // held, and what it held
    // How the list stood at some steps (its spans, their bytes and code points), while only
    // pushes and growths came after.
    struct stood {
      std::vector<Span> spans;
      size_t bytes = 0;
      int64_t runes = 0;
    };
    std::vector<stood> before;
    for (int step = 0; step < 120; ++step) {
      const uint32_t op = rng() % 12;
      if (op >= 10 && !before.empty()) {
        const size_t k = rng() % before.size();
        spans = before[k].spans;
        list.cut(spans.size(), before[k].bytes, before[k].runes);
        before.resize(k + 1);
      } else if (op >= 8 && !spans.empty()) {
        std::string more;
        for (uint32_t k = rng() % 4; k > 0; k--) more += bytes[rng() % bytes.size()];
        spans.back().Text += more;
        list.grow(more);
      } else if (op < 4 || op >= 8) {
        for (uint32_t k = rng() % 3; k < 3; k++) {
          spans.push_back(randomSpan(rng));
          list.push(spans.back());
        }
      } else if (op < 7) {
        // A tail taken off and built again otherwise, as a build that resumes does.
        const size_t keep = spans.empty() ? 0 : spans.size() - std::min<size_t>(spans.size(), 1 + rng() % 4);
        spans.resize(keep);
        list.cut(keep);
        std::erase_if(before, [&](const stood& b) { return b.spans.size() > keep; });
        for (uint32_t k = rng() % 4; k > 0; k--) {
          spans.push_back(randomSpan(rng));
          list.push(spans.back());
        }
      } else {
        const size_t keep = rng() % (spans.size() + 1);
        spans.resize(keep);
        list.cut(keep);
        std::erase_if(before, [&](const stood& b) { return b.spans.size() > keep; });
      }
      if (rng() % 4 == 0) before.push_back(stood{spans, list.text().size(), list.runes()});
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step));
      spanCache fresh;
      fresh.update(spans);
      ASSERT_EQ(list.spans(), spans);
      ASSERT_EQ(list.text(), fresh.join(spans));
      ASSERT_EQ(list.runs(), fresh.styles);
      ASSERT_EQ(list.key(), encodeSpans(spans));
      ASSERT_EQ(list.paints(), fresh.paints);
      const spanPaint scan{&spans, &fresh.styles};
      ASSERT_EQ(list.decorates(), scan.decorates());
      ASSERT_EQ(list.backs(), scan.backs());
      ASSERT_EQ(*list.sharedText(), list.text());
      ASSERT_EQ(*list.sharedKey(), list.key());
      if (rng() % 3 == 0) {
        given.emplace_back(list.sharedText(), list.text());
        given.emplace_back(list.sharedKey(), list.key());
      }
      for (const auto& [held, was] : given) ASSERT_EQ(*held, was);
    }
  }
}

// A text shown from a shared list that grows (its last span too), loses its tail and gets other spans in its place,
// with and without a child text of its own list inline, draws after every frame the pixels a
// text given a fresh copy of the same spans draws, at random widths.
TEST(RichTextTest, ASharedSpanListDrawsLikeFreshSpans) {
  for (uint32_t seed : {3u, 17u, 29u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto own = std::make_shared<SpanList>(), child = std::make_shared<SpanList>();
    std::vector<Span> ownCopy, childCopy;
    bool withChild = false;
    float width = 240;
    auto shared = [&](const Context& c) {
      Element e = RichText(c, std::shared_ptr<const SpanList>(own)).Width(width);
      if (withChild) e.Children([&] { RichText(c, std::shared_ptr<const SpanList>(child)).TextColor(RGBA(200, 0, 0, 255)); });
    };
    auto fresh = [&](const Context& c) {
      Element e = RichText(c, ownCopy).Width(width);
      if (withChild) e.Children([&] { RichText(c, childCopy).TextColor(RGBA(200, 0, 0, 255)); });
    };
    Tester a(shared, 300, 400), b(fresh, 300, 400);
    auto edit = [&](SpanList& list, std::vector<Span>& copy) {
      if (!copy.empty() && rng() % 3 == 0) {
        const std::string more = randomSpan(rng).Text;
        copy.back().Text += more;
        list.grow(more);
        return;
      }
      const size_t keep = rng() % 3 == 0 ? rng() % (copy.size() + 1) : copy.size() - std::min<size_t>(copy.size(), rng() % 3);
      list.cut(keep);
      copy.resize(keep);
      for (uint32_t k = rng() % 5; k > 0; k--) {
        copy.push_back(randomSpan(rng));
        list.push(copy.back());
      }
    };
    for (int step = 0; step < 60; step++) {
      SCOPED_TRACE(step);
      switch (rng() % 6) {
        case 0: width = 80 + static_cast<float>(rng() % 200); break;
        case 1: withChild = !withChild; break;
        case 2: edit(*child, childCopy); break;
        default: edit(*own, ownCopy); break;
      }
      a.Frame();
      b.Frame();
      ASSERT_EQ(a.Image().Pix, b.Image().Pix);
    }
  }
}

TEST(RichTextTest, MeasuringRing) {
  textFixture f;
  Painter& p = f.painter(100, 100);
  for (int i = 0; i < 9; i++) {
    std::vector<Span> s(1);
    s[0].Text = std::string(static_cast<size_t>(i + 1), 'x');
    auto [w, h] = p.MeasureText(s, 0);
    EXPECT_EQ(w, 7.0f * static_cast<float>(i + 1));  // half of the theme's 14 per rune
    EXPECT_GT(h, 0);
  }
  EXPECT_EQ(f.e.measured[0].p.Text, "xxxxxxxxx");  // the ninth replaced the oldest
  EXPECT_EQ(f.e.nextMeasured, 1);
  std::vector<Span> again(1);
  again[0].Text = "xx";
  uint64_t made = f.sys.LayoutsMade();
  p.MeasureText(again, 0);
  EXPECT_EQ(f.sys.LayoutsMade(), made);
  EXPECT_EQ(f.e.nextMeasured, 1);
}

}  // namespace
}  // namespace kivo::ui
