// The span builder: pieces, run marks, styles, inline HTML and the fade split.
#include <gtest/gtest.h>

#include <random>

#include "kivo/ui/markdown/spans.h"

namespace kivo::markdown {
namespace {

using namespace std::chrono_literals;

// One paragraph (the first paragraph-like block of the source) built with the default theme.
struct built {
  parser::Document doc{63};
  Theme th = DefaultTheme(ui::LightTheme());
  spanBuilder sb;
  para p;
  int block = -1;

  explicit built(const std::string& src, spanStyle base = {}, fadeFn fade = {}) {
    doc.Set(src);
    for (int i = 1; i < doc.Len() && block < 0; i++) {
      parser::Kind k = doc.Block(i).Kind;
      if (k == parser::Paragraph || k == parser::Heading || k == parser::TableCell) block = i;
    }
    sb.d = &doc;
    sb.th = &th;
    sb.block = block;
    sb.fade = fade;
    sb.notes = [](std::string_view label) { return label == "n" ? 7 : 0; };
    sb.build(p, base);
  }

  // "link:text|text|..." per piece, for comparing structure at a glance.
  std::string pieces() const {
    std::string out;
    for (const piece& pc : p.pieces) {
      if (!out.empty()) out += " / ";
      out += std::to_string(pc.link) + ":";
      for (size_t i = 0; i < pc.spans->size(); i++) out += (i ? "|" : "") + (*pc.spans)[i].Text;
    }
    return out;
  }
  std::string marks() const {
    std::string out;
    for (const runMark& m : p.marks) {
      if (!out.empty()) out += " ";
      out += std::to_string(m.rune) + "@" + std::to_string(m.src) + "-" + std::to_string(m.end) + (m.exact ? "=" : "~");
    }
    return out;
  }
  const ui::Span& span(size_t piece, size_t i) const { return (*p.pieces[piece].spans)[i]; }
};

TEST(Spans, PiecesAndRunMarks) {
  struct {
    const char* src;
    const char* pieces;
    const char* marks;
  } cases[] = {
      {"plain text", "-1:plain text", "0@0-10="},
      {"a \\* b", "-1:a * b", "0@0-2= 2@2-4~ 3@4-6="},
      {"&amp;", "-1:&", "0@0-5~"},
      {"x &lt;y", "-1:x <y", "0@0-2= 2@2-6~ 3@6-7="},
      {"a [b](x) c", "-1:a  / 1:b / -1: c", "0@0-2= 2@3-4= 3@8-10="},
      {"a[^n] b\n\n[^n]: x", "-1:a / -3:[7] / -1: b", "0@0-1= 1@1-5~ 4@5-7="},
      {"a[^zz] b\n\n[^zz]: x", "-1:a / -3:[zz] / -1: b", "0@0-1= 1@1-6~ 5@6-8="},
      {"[a <https://b.org> c](x)", "0:a https://b.org c", "0@1-3= 2@4-17= 15@18-20="},
      {"[a<br>b](x)", "0:a / -1:\n / 0:b", "0@1-2= 1@2-6~ 2@6-7="},
      {"x <span>w</span> y", "-1:x <span>w</span> y", "0@0-2= 2@2-8= 8@8-9= 9@9-16= 16@16-18="},
      {"a <b>w</b> c", "-1:a |w| c", "0@0-2= 2@5-6= 3@10-12="},
      {"`` `x` ``", "-1:`x`", "0@3-6="},
      {"a\nb\\\nc", "-1:a b\nc", "0@0-1= 1@1-2~ 2@2-3= 3@3-5~ 4@5-6="},
      {"$$x^2$$ and ![alt *t*](i.png)", "-1:x^2| and |[alt t]", "0@2-7~ 3@7-12= 8@12-29~"},
      {"![](i.png) z", "-1:[image]| z", "0@0-10~ 7@10-12="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    built b(c.src);
    EXPECT_EQ(b.pieces(), c.pieces);
    EXPECT_EQ(b.marks(), c.marks);
  }
}

TEST(Spans, Styles) {
  const Theme th = DefaultTheme(ui::LightTheme());
  {
    built b("**s** _i_ ~~d~~ `c`");
    EXPECT_EQ(b.span(0, 0).Weight, th.StrongWeight);
    EXPECT_TRUE(b.span(0, 2).Italic);
    EXPECT_TRUE(b.span(0, 4).Strikethrough);
    const ui::Span& code = b.span(0, 6);
    EXPECT_EQ(code.Font, th.CodeFont);
    EXPECT_FLOAT_EQ(code.Size, th.CodeSize * th.FontSize);
    EXPECT_EQ(code.Background, th.CodeBackground);
    EXPECT_EQ(code.Color, th.Code);
    EXPECT_FLOAT_EQ(code.Radius, 3.0625f);  // a quarter of 12.25
  }
  // Code takes the link's colour inside a link, and an explicit colour of an enclosing style.
  EXPECT_EQ(built("[`c`](x)").span(0, 0).Color.A, 0);
  spanStyle quote;
  quote.color = ui::Color(1, 2, 3, 255);
  EXPECT_EQ(built("`c`", quote).span(0, 0).Color, quote.color);

  // Strong takes its own colour only where it differs from the text and nothing else colours it.
  Theme coloured = th;
  coloured.Strong = ui::Color(9, 9, 9, 255);
  built s("**a** [**b**](x)");
  s.th = coloured;
  s.sb.build(s.p, {});
  EXPECT_EQ(s.span(0, 0).Color, coloured.Strong);
  EXPECT_EQ(s.span(1, 0).Color.A, 0);

  // Known inline HTML styles its text; an unclosed tag runs to the end of its paragraph only.
  EXPECT_EQ(built("<mark>m</mark>").span(0, 0).Background, th.Mark);
  EXPECT_FLOAT_EQ(built("<sub>s</sub>").span(0, 0).Size, th.FontSize * 0.75f);
  built open("a <i>b\n\nc");
  EXPECT_FALSE(open.span(0, 0).Italic);
  EXPECT_TRUE(open.span(0, 1).Italic);
  open.sb.block = open.block + 1;
  open.sb.build(open.p, {});
  EXPECT_FALSE(open.span(0, 0).Italic);

  // A footnote reference is small and in the link colour; math is muted code text.
  built note("a[^n]\n\n[^n]: x");
  EXPECT_FLOAT_EQ(note.span(1, 0).Size, th.FontSize * 0.75f);
  EXPECT_EQ(note.span(1, 0).Color, th.Link);
  built math("$$x$$ *$$y$$*");
  EXPECT_EQ(math.span(0, 0).Font, th.CodeFont);
  EXPECT_EQ(math.span(0, 0).Color, th.Muted);
  EXPECT_FLOAT_EQ(math.span(0, 0).Size, th.em(th.CodeSize));
  EXPECT_FLOAT_EQ(math.span(0, 2).Size, th.FontSize);  // italic math keeps the size
}

TEST(Spans, ImagesOnly) {
  struct {
    const char* src;
    bool only;
  } cases[] = {
      {"![a](x) ![b](y)", true},
      {"![a](x)\n![b](y)", true},
      {"![a](x) hi ![b](y)", false},
      {"text ![a](x)", false},
      {"*![a](x)*", false},
  };
  for (const auto& c : cases) {
    parser::Document d(63);
    d.Set(c.src);
    EXPECT_EQ(imagesOnly(d.Inlines(1)), c.only) << c.src;
  }
  EXPECT_FALSE(imagesOnly({}));
}

TEST(Spans, SourceAt) {
  built b("a \\* b");  // runs "a " exact, "*" over "\*", " b" exact
  std::string_view src = b.doc.Source();
  struct {
    int64_t pos;
    bool atEnd;
    int64_t want;
  } cases[] = {
      {0, false, 0}, {1, false, 1}, {2, false, 2}, {2, true, 2}, {3, false, 4}, {3, true, 4},
      {4, false, 5}, {5, false, 6}, {9, false, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(b.p.sourceAt(src, c.pos, c.atEnd), c.want) << c.pos << " " << c.atEnd;

  built w("é b");
  EXPECT_EQ(w.p.sourceAt(w.doc.Source(), 1, false), 2);  // one code point is two bytes
  EXPECT_EQ(para{}.sourceAt("x", 3, false), 0);
}

TEST(Spans, FadeSplitsRunsByOpacity) {
  const ui::Time now = ui::Time{} + 1000s;
  std::vector<revealMark> marks = {{0, now - 250ms}, {3, now - 50ms}};
  fadeFn fade{&marks, now, 300ms};
  built b("hello world", {}, fade);
  ASSERT_EQ(b.p.pieces.size(), 1u);
  ASSERT_EQ(b.p.pieces[0].spans->size(), 2u);
  EXPECT_EQ(b.span(0, 0).Text, "hel");
  EXPECT_EQ(b.span(0, 1).Text, "lo world");
  EXPECT_GT(b.span(0, 0).Color.A, b.span(0, 1).Color.A);
  EXPECT_EQ(b.span(0, 0).Color.R, b.th.Text.R);  // uncoloured text fades in the text colour
  EXPECT_TRUE(b.p.fading);
  EXPECT_EQ(b.marks(), "0@0-3= 3@3-11=");

  // A mark inside a character: the run takes the whole character.
  std::vector<revealMark> mid = {{0, now - 250ms}, {2, now - 50ms}};
  built e("aé b", {}, fadeFn{&mid, now, 300ms});
  EXPECT_EQ(e.span(0, 0).Text, "a\xC3\xA9");
  EXPECT_EQ(e.span(0, 1).Text, " b");

  // Settled text: one run at full opacity, and the para is not fading.
  std::vector<revealMark> old = {{0, now - 400ms}};
  built s("hello", {}, fadeFn{&old, now, 300ms});
  EXPECT_EQ(s.p.pieces[0].spans->size(), 1u);
  EXPECT_FALSE(s.p.fading);
  EXPECT_EQ(s.span(0, 0).Color.A, 0);
}

// One long paragraph streams in chunks of one to eight bytes (cutting characters, references,
// tags and delimiters anywhere), and now and then its source is set again whole. After every
// chunk the build that went on from the last one (taking its last piece back to a point inside a
// span that runs of one look were added to) holds what a fresh build of the same source holds:
// the same pieces, spans, marks and code points, and lists whose text, runs and key are those of
// their spans, where no two neighbours could be one.
// A list's spans with what they look like, to compare at a glance.
std::string dump(const ui::SpanList& list) {
  std::string out;
  for (const ui::Span& s : list) {
    out += "[" + s.Text + "|" + s.Font + " " + std::to_string(s.Size) + " w" + std::to_string(s.Weight) +
           (s.Italic ? " i" : "") + (s.Underline ? " u" : "") + (s.Strikethrough ? " s" : "") + " c" +
           std::to_string(s.Color.A) + " b" + std::to_string(s.Background.A) + "]";
  }
  return out;
}

TEST(Spans, ResumedBuildMatchesAFreshOne) {
  const std::vector<std::vector<std::string>> kinds = {
      {"word ", "plain", " ", "x1", "-", "/", "%20", "?", "Token12-", "é", "中文", "😀", "e\u0301"},
      {"&amp;", "&lt;", "&copy;", "&#169;", "&#x2014;", "&hellip;", "&nbsp;", "&bogus;", "&", "&#", "\\&amp;", "\\*",
       "\\", "\\\n"},
      {"*em*", "**strong**", "*open", "_u_", "~~del~~", "`code`", "``a`b``", "`open", "$x$", "[link](/u)",
       "[open](/u", "<https://a.org>", "www.b.org ", "c@d.org "},
      {"<b>", "</b>", "<i>b</i>", "<u>", "</u>", "<mark>m</mark>", "<code>", "</code>", "<sub>", "<br>", "<span>",
       "[^n]", "[^zz]", "![alt](i.png)", "\n", "  \n"},
  };
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % static_cast<uint32_t>(n)); };
    std::string text = "Start ";
    const size_t bytes = 900 + pick(1500);
    while (text.size() < bytes) {
      const std::vector<std::string>& kind = kinds[pick(kinds.size())];
      for (size_t k = 2 + pick(40); k > 0; --k) text += kind[pick(kind.size())];
    }
    if (pick(2) == 0) text += "\n\n[^n]: a note\n";
    const Theme th = DefaultTheme(ui::LightTheme());
    auto notes = [](std::string_view label) { return label == "n" ? 3 : 0; };
    auto paragraphOf = [](parser::Document& d) {
      for (int i = 1; i < d.Len(); i++)
        if (d.Block(i).Kind == parser::Paragraph) return i;
      return -1;
    };
    parser::Document doc{63};
    doc.SetStreaming(true);
    para streamed;
    int64_t start = -1;
    for (size_t at = 0; at < text.size();) {
      const size_t to = std::min(text.size(), at + 1 + pick(8));
      bool resume = true;
      if (pick(40) == 0) {
        doc.Set(std::string_view(text).substr(0, to));
        resume = false;
      } else {
        doc.Append(std::string_view(text).substr(at, to - at));
      }
      at = to;
      const int block = paragraphOf(doc);
      if (block < 0) continue;
      resume = resume && doc.Block(block).Start == start;
      start = doc.Block(block).Start;
      spanBuilder sb;
      sb.d = &doc;
      sb.th = &th;
      sb.block = block;
      sb.notes = notes;
      sb.build(streamed, {}, resume);

      parser::Document freshDoc{63};
      freshDoc.SetStreaming(true);
      freshDoc.Set(std::string_view(text).substr(0, to));
      para fresh;
      spanBuilder fb;
      fb.d = &freshDoc;
      fb.th = &th;
      fb.block = paragraphOf(freshDoc);
      fb.notes = notes;
      ASSERT_EQ(fb.block, block);
      fb.build(fresh, {});

      SCOPED_TRACE("at " + std::to_string(at) + ": " + text.substr(0, at));
      ASSERT_EQ(streamed.pieces.size(), fresh.pieces.size());
      for (size_t k = 0; k < fresh.pieces.size(); k++) {
        const ui::SpanList& a = *streamed.pieces[k].spans;
        ASSERT_EQ(streamed.pieces[k].link, fresh.pieces[k].link);
        ASSERT_EQ(a.spans(), fresh.pieces[k].spans->spans()) << dump(a) << "\n" << dump(*fresh.pieces[k].spans);
        std::string joined;
        for (const ui::Span& sp : a) joined += sp.Text;
        ASSERT_EQ(a.text(), joined);
        ASSERT_EQ(a.key(), ui::encodeSpans(a.spans()));
        ASSERT_EQ(a.runs(), fresh.pieces[k].spans->runs());
        // Runs of one look that draw no background or line are one span.
        for (size_t i = 1; i < a.size(); i++) {
          const ui::Span& s = a[i];
          const bool alone = s.Background.A != 0 || s.Underline || s.Strikethrough ||
                             (static_cast<unsigned char>(s.Text[0]) & 0xC0) == 0x80;
          ASSERT_TRUE(alone || !ui::sameLook(a[i - 1], s)) << dump(a);
        }
      }
      ASSERT_EQ(streamed.runes, fresh.runes);
      ASSERT_EQ(streamed.marks.size(), fresh.marks.size());
      for (size_t k = 0; k < fresh.marks.size(); k++) {
        const runMark &a = streamed.marks[k], &b = fresh.marks[k];
        ASSERT_TRUE(a.rune == b.rune && a.src == b.src && a.end == b.end && a.exact == b.exact) << "mark " << k;
      }
    }
  }
}

}  // namespace
}  // namespace kivo::markdown
