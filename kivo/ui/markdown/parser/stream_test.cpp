// Incremental re-parsing must give the same document as a parse of the whole text: after
// streaming in pieces (with the cut, the held lines and the heal in between), after plain
// appends, and after edits anywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/parser/fixtures_test.h"

namespace kivo::parser {
namespace {


// Documents that between them reach every block kind, the extensions, definitions that come
// after their uses, constructs that change meaning as more text arrives, and long open
// containers (lists, tables, fences, quotes) that streaming keeps growing.
const char* const kDocs[] = {
    "# Title\n\nSome *emphasis*, **strong** and `code`.\nA second line with a [link](http://a.example/x \"t\").\n\n"
    "- one\n- two\n  - nested **bold\n  text**\n- three\n\n1. first\n2. second\n\n> quoted\n> > twice\n"
    "lazy line\n\n---\n\n```go\nfunc main() {\n}\n```\n\n    indented\n    code\n\nEnd.\n",

    "Text with [ref] and [other][ref] and [^note].\n\n| a | b |\n|:--|--:|\n| 1 | 2 |\n| 3 \\| x | 4 |\n\n"
    "- [ ] open task\n- [x] done task\n\n[ref]: /url 'Title'\n\n[^note]: The note,\n    continued.\n",

    "Math $x^2$ and $$\\int f$$ and \\(a\\) and \\[b\\].\n\n$$\nx = 1\n\n y\n$$\n\n\\[\nz\n\\]\n\n"
    "Visit www.example.com/path, http://x.org/a_(b). Mail me@example.com or mailto:you@x.org.\n"
    "~~gone~~ and ~one~ and ***mixed** emphasis*.\n",

    "Setext\n======\n\nAnother\n---\nparagraph\n  continues\n\n<div>\n*raw*\n</div>\n\n<!-- comment\nspans -->\n\n"
    "&amp; &copy; &#x41; &#0; \\* \\q\n\n* a\n\n* b\n\n  c\n* d\n\n2) two\n3) three\n",

    "para one\n| x | y |\n| --- | --- |\n| 1 | 2 |\nnot a row\n\n| only | header |\nplain text after\n\n"
    "[a]: /a\n[b]: /b \"bee\"\n[a] [b] [c]\n\n```\nunclosed fence\n",

    "Ünïcödé — “quotes” and emoji 😀 in *ëmphasis* and `cödé`.\r\nCRLF line\r\n\r\n- item\r\n- item 2\r\n"
    "\tTabbed\n>\tquote with tab\n- \tlist with tab\n",

    // A long tight list whose items end in half-written markup, then turns loose at its end; a
    // line in an item that is blank until its text arrives must not make it loose.
    "- item 1 with *em*\n- item 2 with `code`\n- item 3 [link](/3)\n- item 4 **bold**\n- item 5\n"
    "- item 6 ~~gone~~\n- item 7\n  continued\n- item 8\nlazy 8\n- item 9\n  ```\n  x\n  ```\n  after the fence\n- item 10\n- item 11 [ref]\n"
    "- item 12\n\n- item 13 loose\n\n[ref]: /r\n",

    // Nested bullets: sub-lists that open and close, a blank line inside a nested item, an
    // ordered list inside a bullet, code and a quote inside items.
    "- a\n  - a1\n  - a2 *x*\n    - a2i\n- b\n  - b1\n\n    b1 second paragraph\n  - b2\n- c\n"
    "  1. c1\n  2. c2\n     ```\n     code in item\n     ```\n- d\n  > quoted in item\n  > more\n"
    "- e\n\n  - e1\n* other marker\n",

    // A long table, with rows that have too few and too many cells, ending in plain text.
    "| n | name | note |\n|---|:---:|---:|\n| 1 | one | *a* |\n| 2 | two |\n| 3 | three | c | extra |\n"
    "| 4 | `four` | d |\n| 5 | five | [e](/e) |\n| 6 | six | f |\n| 7 | seven | g |\n| 8 | eight | h |\n"
    "after the table\n",

    // A long fenced block with blank lines and a fence-like line inside, then indented code.
    "```python\ndef f(x):\n    return x\n\n\n# comment\n``` not a closer\nprint(f(1))\n    indented\n"
    "~~~\nstill code\n```\n\n    code 1\n\n    code 2\nend\n",

    // Deep quotes with lists, lazy lines and a quote that ends while nested.
    "> one\n> > two\n> > > three\n> > > - item\n> > > - item *2*\nlazy\n> > back to two\n> >\n> > > deep\n"
    "> out\n\n>> > tight\n> - q item\n>   continued\n",

    // Long paragraphs and a long heading, whose streamed inlines are kept in a settled front
    // and a rest: constructs that span many words, open ones that close much later or never,
    // scans that need text yet to come, and texts that join across the seam.
    "## A long heading with **bold words that span** and `code words here` and [a link](/x) at its end\n\n"
    "A long reply paragraph with **strong text that spans many words before it closes** and then *emphasis "
    "that runs on for a while* and `code span with spaces inside it` and a [link with long text](https://e.com/p "
    "\"a title with spaces\") then a [reference link][ref] and a shortcut [ref] plus www.example.com/page and "
    "https://example.org/x?y=1 and mail someone@example.com here. Math $$a + b = c$$ and $x + y$ inline, an "
    "<span class=\"x\">inline tag</span> and a < b and 3 <4, an <!-- comment over a few words --> then ~~strike "
    "across words~~ and ~single~ tilde. Escapes \\*not emphasis\\* and \\`not code\\` and a hard  \nbreak then "
    "a backslash\\\nbreak. Half open ** stays and a lone ` backtick, then more text that closes nothing, "
    "![image alt text](/img.png) and [unclosed bracket text that never closes plus `code with ] inside` and "
    "__under strong that runs__ and _under em_ and ***both at once that spans*** and a [link](</path with spaces>) "
    "and a note[^n] end.\nSecond line with *more emphasis spanning\nthe line break* and a `code span\nacross "
    "lines` and \\(math over words\\) and [a link\nover lines](/l) too.\n\n"
    "Another paragraph where a [bracket opens early and the text goes on for many words before "
    "it](/closes) and then `a code span that only closes after many more words of text have come` and "
    "**strong** end.\n\nA [b] and an escaped \\](< angle that never closes goes on for many words after it, "
    "so that the seam moves past it while the heal still closes it at the end.\n\n"
    "Some ~~struck~~ words, then many more words so that the seam moves past them and on, until a word~ ends.\n\n"
    "One escaped \\` backtick, then many more words so that the seam moves past it and on, then [a link](/dest).\n\n"
    "Then $x + y with many words in between, more than the seam needs to move on twice over, until$ it closes.\n\n"
    "A [x] y ](<dest with spaces that runs on past where the seam moves to> then more words and ](<one more\n\n"
    "[ref]: /ref-url \"Ref\"\n[^n]: The note.\n",

    // Links and brackets that open just after the seam: after an escaped backtick, which the
    // heal counts so that it closes no link destination after it, with text of words and
    // spaces, and a bracket that never closes.
    "An escaped \\` then [link](/dest) and [a b](/c) and more [x\n\n"
    "Some words, then [li](/x) and [a longer text](http://e.f/g?h=1#i) and [j](k) then [open bracket text\n\n"
    "A \\` b then some words [c d](http://e.f/g?h=1#i) and *em* and __st__ and `code` then [l\n",

    // A definition whose title runs over a second line: the paragraph it stands in until the
    // title closes grows on a line whose bytes decide what the block is.
    "[d]: /u 'a title that goes on\nover a second line of the title' and\nstays a paragraph\n\n"
    "[e]: /v 'one that closes\non its second line'\n\nUses [d] and [e].\n",

    // Definitions that arrive just after a long paragraph that used them.
    // Images and links whose definitions arrive later, their addresses a byte at a time.
    "![a][pic] and [b][pic] use a definition that arrives later\n\n"
    "[pic]: http://host/pic.png \"a title\"\n\n[pic2]:\n  <http://host/b c.png>\n![c][pic2] ![d][pic]\n\n"
    "A long paragraph uses [late] near its start and then goes on for many more words, so that the seam moves "
    "past the use and on to its end\n\n[late]: /x\n\nAnother long one uses [later] and [^fn] early and goes on and on "
    "for many more words until it ends\n\n[later]: /y\n[^fn]: note\n",

    // Plain words that only lengthen the last text, next to bytes that make something of the
    // words before them: an address or a link that grows, an entity or escape at the end, a
    // delimiter whose flanking the next byte decides, emphasis closed by a later word, a tag
    // or math that waits for its end; and last lines that turn into an underline, a delimiter
    // row or a lazy continuation.
    "Plain words grow one by one, with commas, dots and digits 1, 2.5; then foo@ba.r and me@x.y.z later, "
    "www.example.com and ww and wwwx and w www.x, http://x.y/z and https: alone, &amp and &amp; and &#65; then "
    "a \\* b and c\\ d, (_under_ and (_x) and foo.*bar* and 2*3 and a*b and snake_case_word, *em that "
    "closes late* and **strong** and ~~s~~ and ~t, a <b>tag</b> and <a hr ef and <x, $x$ and $$y$$ and `c` "
    "and `` d `` and ! and ![ and [ and ] and [x] and [y](/z) end.\nNext line\n===\n\n"
    "Words before a table | a | b\n| x | y |\n|---|---|\n| 1 | 2 |\n\n"
    "> quoted plain words go on\nlazy plain words continue here\n\n- item words\nlazy item words\n\n"
    "Ends with a dot.\nfoo@ba.\n\nLast words, with trailing spaces   \nand a hard break\n",

    // Paragraphs of short lines whose content is put together from the lines (quote markers,
    // item indentation, tabs), so that the text before the seam spans several lines.
    "> short *a* line\n> next `b` one\n> more [c](/d) x\n> and **e** end\n> last ~~f~~ y\n>\tg *h*\n>\ti\n\n"
    "- item *g* one\n  cont `h` two\n  more [i](/j) three\n  again **k** four\n  end five\n  six\n",

    // Long lines of plain words in a quote and an item, after tabs that stand for spaces, so
    // that the text lengthened without a parse maps back to the source through them.
    "> plain words in a quote that go on for a good while so that the seam moves on within the line\n"
    ">\tand a *second* line after a tab with plain words, then *more* plain words that go on, *and* on\n\n"
    "- an item of plain words that runs on for many more words than the seam needs to move\n"
    "  \tcontinued after spaces and a *tab* with plain words, then one *word* and more words *to* its end\n",

    // Lines of paragraph text that end in a later append, with CRLF line ends: item lines and
    // their indented continuations, lazy lines, and lines that the next one turns into a
    // heading, a table header or the end of a fenced block in an item.
    "- first item line one\r\n  continued line two\r\n\tthird with a tab\r\n- second item\r\nlazy line after it\r\n"
    "- third\r\n\r\nPara line one\r\nunderlined\r\n---\r\nPara before table\r\n| h | i |\r\n|---|---|\r\n\r\n"
    "> quote line\r\n> quote two\r\ncontinued lazily\r\n\r\n1. one\r\n   - nested under it\r\n     more nested text\r\n"
    "   back in one\r\n2. two\r\n   ```\r\n   code\r\n   ```\r\n   after the fence\r\nlast words\r",
};

void ExpectSameDocument(Document& got, Document& want, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(got.Source(), want.Source());
  EXPECT_EQ(got.Cut(), want.Cut());
  ASSERT_EQ(got.Len(), want.Len());
  for (int i = 0; i < want.Len(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const Block& g = got.Block(i);
    const Block& w = want.Block(i);
    EXPECT_EQ(String(g.Kind), String(w.Kind));
    EXPECT_EQ(g.Parent, w.Parent);
    EXPECT_EQ(g.Next, w.Next);
    EXPECT_EQ(g.Start, w.Start);
    EXPECT_EQ(g.End, w.End);
    EXPECT_EQ(g.Open, w.Open);
    EXPECT_EQ(g.Level, w.Level);
    EXPECT_EQ(g.Ordered, w.Ordered);
    EXPECT_EQ(g.Number, w.Number);
    EXPECT_EQ(g.Marker, w.Marker);
    EXPECT_EQ(g.Tight, w.Tight);
    EXPECT_EQ(g.Task, w.Task);
    EXPECT_EQ(g.Fenced, w.Fenced);
    EXPECT_EQ(g.Header, w.Header);
    EXPECT_EQ(g.Align, w.Align);
    EXPECT_EQ(g.Info(), w.Info());
    EXPECT_EQ(g.Label(), w.Label());
    EXPECT_EQ(got.Lines(i), want.Lines(i));
    const std::vector<Inline>& gi = got.Inlines(i);
    const std::vector<Inline>& wi = want.Inlines(i);
    // The view decides from this what of a block it may keep.
    EXPECT_EQ(got.Block(i).Healed(), want.Block(i).Healed());
    ASSERT_EQ(gi.size(), wi.size());
    for (size_t k = 0; k < wi.size(); ++k) {
      SCOPED_TRACE("inline " + std::to_string(k));
      EXPECT_EQ(String(gi[k].Kind), String(wi[k].Kind));
      EXPECT_EQ(gi[k].Text, wi[k].Text);
      EXPECT_EQ(gi[k].Dest, wi[k].Dest);
      EXPECT_EQ(gi[k].Title, wi[k].Title);
      EXPECT_EQ(gi[k].Start, wi[k].Start);
      EXPECT_EQ(gi[k].End, wi[k].End);
      EXPECT_EQ(gi[k].Next, wi[k].Next);
      EXPECT_EQ(gi[k].Auto, wi[k].Auto);
      EXPECT_EQ(gi[k].Display, wi[k].Display);
      EXPECT_EQ(gi[k].Pending, wi[k].Pending);
    }
  }
  EXPECT_EQ(got.HTML(), want.HTML());
}

// Asks for every block's inlines, as the view does after each update.
Document Whole(const std::string& text) {
  Document d(kAll);
  d.Set(text);
  return d;
}

// Streams text in pieces ending at the cuts, reading the blocks after every readEvery-th piece.
void StreamAndCompare(const std::string& text, const std::vector<size_t>& cuts, bool streaming, const std::string& what,
                      size_t readEvery = 1) {
  Document d(kAll);
  d.SetStreaming(streaming);
  size_t prev = 0;
  for (size_t k = 0; k < cuts.size(); ++k) {
    d.Append(std::string_view(text).substr(prev, cuts[k] - prev));
    if ((k + 1) % readEvery == 0) ReadAll(d);
    prev = cuts[k];
  }
  d.Append(std::string_view(text).substr(prev));
  ReadAll(d);
  d.SetStreaming(false);
  Document want = Whole(text);
  ExpectSameDocument(d, want, what);
}

TEST(Stream, CutAtEveryByteGivesTheWholeParse) {
  for (const char* doc : kDocs) {
    const std::string text(doc);
    for (size_t cut = 1; cut < text.size(); ++cut) {
      StreamAndCompare(text, {cut}, true, "cut at " + std::to_string(cut));
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
}

TEST(Stream, SmallRandomChunksGiveTheWholeParse) {
  std::mt19937 rng(7);
  for (const char* doc : kDocs) {
    const std::string text(doc);
    for (int round = 0; round < 20; ++round) {
      std::vector<size_t> cuts;
      for (size_t c = 1 + rng() % 6; c < text.size(); c += 1 + rng() % 6) cuts.push_back(c);
      const bool streaming = round % 4 != 3;
      StreamAndCompare(text, cuts, streaming, "round " + std::to_string(round));
      if (HasFailure()) return;
    }
  }
}

TEST(Stream, ReadingOnlyNowAndThenGivesTheWholeParse) {
  // A reader that skips updates meets blocks whose lists were set aside by earlier appends.
  std::mt19937 rng(5);
  for (const char* doc : kDocs) {
    const std::string text(doc);
    for (int round = 0; round < 12; ++round) {
      std::vector<size_t> cuts;
      for (size_t c = 1 + rng() % 6; c < text.size(); c += 1 + rng() % 6) cuts.push_back(c);
      StreamAndCompare(text, cuts, true, "round " + std::to_string(round), 2 + static_cast<size_t>(round % 3));
      if (HasFailure()) return;
    }
  }
}

TEST(Stream, ADefinitionArrivingBeforeTheNextReadReachesTheListSetAside) {
  // The tail's last line grows twice, its list set aside unread, and then the definition of a
  // label that list used arrives.
  const std::string text =
      "A paragraph that uses [late] early and then goes on for many more words so that the seam moves on and on"
      "\n\n[late]: /x\n";
  const size_t cuts[] = {80, 97, 104};
  Document d(kAll);
  d.SetStreaming(true);
  size_t prev = 0;
  for (size_t c : cuts) {
    d.Append(std::string_view(text).substr(prev, c - prev));
    if (c != cuts[2]) ReadAll(d);
    prev = c;
  }
  d.Append(std::string_view(text).substr(prev));
  ReadAll(d);
  d.SetStreaming(false);
  Document want = Whole(text);
  ExpectSameDocument(d, want, "definition after the set-aside list");
}

TEST(Stream, EveryPrefixWhileStreamingMatchesAFreshStreamingParse) {
  // A document streamed so far must look exactly like a new document that was given the same
  // text while streaming: the cut, the held lines and the heal do not depend on the history.
  for (const char* doc : kDocs) {
    const std::string text(doc);
    Document d(kAll);
    d.SetStreaming(true);
    for (size_t n = 1; n <= text.size(); ++n) {
      d.Append(std::string_view(text).substr(n - 1, 1));
      ReadAll(d);
      Document fresh(kAll);
      fresh.SetStreaming(true);
      fresh.Set(text.substr(0, n));
      EXPECT_EQ(d.Cut(), fresh.Cut());
      ExpectSameDocument(d, fresh, "prefix " + std::to_string(n));
      if (HasFailure()) return;
    }
  }
}

TEST(Stream, PlainWordsHealToWhatTheyParseTo) {
  // The heal has nothing to do in plain words, so the streaming tail's list, which is built
  // without a parse where it can be, must be that of a parse of the text shown.
  const char* const texts[] = {
      "Plain words, one by one; then 2.5 more words? Yes - and/or \"quoted\" and 'single' ones",
      "> quoted plain words that go on\n>\tafter a tab more words, and on",
      "- item words that go on\n  \tcontinued words after a tab, and more",
      // Line ends inside the plain words: soft breaks, and hard breaks after two spaces.
      "plain words on lines \nthat go on  \nand on\t\n  and on   \n- and on",
      "- an item of lines\n  that go on  \n   and on \n  \tand on",
  };
  for (const char* text : texts) {
    const std::string t(text);
    Document d(kAll);
    d.SetStreaming(true);
    for (size_t n = 1; n <= t.size(); ++n) {
      d.Append(t.substr(n - 1, 1));
      ReadAll(d);
      Document fresh(kAll);
      fresh.SetStreaming(true);
      fresh.Set(t.substr(0, n));
      ReadAll(fresh);
      if (d.Cut() != static_cast<int64_t>(n)) continue;
      Document want = Whole(t.substr(0, n));
      ASSERT_EQ(d.Len(), want.Len());
      for (Document* got : {&d, &fresh}) {
        const std::vector<Inline>& gi = got->Inlines(got->Len() - 1);
        const std::vector<Inline>& wi = want.Inlines(want.Len() - 1);
        SCOPED_TRACE(t.substr(0, n));
        ASSERT_EQ(gi.size(), wi.size());
        for (size_t k = 0; k < wi.size(); ++k) {
          EXPECT_EQ(gi[k].Kind, wi[k].Kind);
          EXPECT_EQ(gi[k].Text, wi[k].Text);
          EXPECT_EQ(gi[k].Start, wi[k].Start);
          EXPECT_EQ(gi[k].End, wi[k].End);
          EXPECT_EQ(gi[k].Next, wi[k].Next);
        }
      }
      if (HasFailure()) return;
    }
  }
}

TEST(Stream, RandomEditsGiveTheWholeParse) {
  std::mt19937 rng(11);
  const std::vector<std::string> pieces = {"", "x", "*", "\n", "\n\n", "- ", "# ", "| a | b |\n|---|---|\n", "```\n",
                                           "[ref]", "[ref]: /new\n", "> ", "    ", "[^note]: n\n", "$$\n", "<div>\n"};
  for (const char* doc : kDocs) {
    Document d(kAll);
    std::string text(doc);
    d.Set(text);
    ReadAll(d);
    for (int round = 0; round < 60; ++round) {
      size_t a = rng() % (text.size() + 1);
      size_t b = std::min(text.size(), a + rng() % 8);
      const std::string& t = pieces[rng() % pieces.size()];
      d.Edit(static_cast<int64_t>(a), static_cast<int64_t>(b), t);
      text.replace(a, b - a, t);
      if (round % 3 == 0) ReadAll(d);
      Document want = Whole(text);
      ExpectSameDocument(d, want, "edit round " + std::to_string(round));
      if (HasFailure()) return;
    }
  }
}


// The text as a C string literal, so that a failing case can be copied into a test.
std::string Quoted(std::string_view t) {
  std::string out = "\"";
  for (unsigned char c : t) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      static const char* const hex = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      out += "\"\"";  // ends the escape, so that a hex digit after it stays a byte
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Streams the chunks, comparing after every append with a new streaming document given the
// same text; when stopAfter is reached, streaming ends and the document must be a plain parse
// of what arrived. Reads every block only after every readEvery-th append (the comparison
// itself reads them), as a view that skips frames does. Without streaming, the chunks are
// plain appends, each compared with a plain parse.
void StreamChunks(const std::vector<std::string>& chunks, Extensions ext, size_t stopAfter, size_t readEvery,
                  const std::string& what, bool streaming = true) {
  // Stops at the first difference of this stream; earlier streams' failures do not count.
  const auto failures = [] { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
  const int before = failures();
  Document d(ext);
  d.SetStreaming(streaming);
  std::string text;
  // The blocks as they read at the last Look: those below Changed() read the same after the
  // next update (and the reads before it), but for the root and the blocks around the last.
  auto fields = [&d](int i) {
    const Block& b = d.Block(i);
    return std::tuple(b.Kind, b.Healed(), b.Start, b.End, b.Level, b.Next, b.Revision());
  };
  std::vector<decltype(fields(0))> looked;
  auto look = [&] {
    d.Look();
    looked.clear();
    for (int i = 0; i < d.Len(); ++i) looked.push_back(fields(i));
  };
  auto expectKept = [&](const std::string& when) {
    const int low = d.Changed();
    const int len = d.Len(), was = static_cast<int>(looked.size());
    if (len != was) {
      EXPECT_LE(low, std::min(len, was)) << what << when << ": blocks made or removed";
    }
    std::vector<int> around;
    for (int i = len - 1; i > 0; i = d.Block(i).Parent) around.push_back(i);
    for (int i = 1; i < std::min({low, len, was}); ++i) {
      if (std::find(around.begin(), around.end(), i) != around.end()) continue;
      EXPECT_EQ(fields(i), looked[static_cast<size_t>(i)]) << what << when << ": block " << i << " changed, Changed " << low;
    }
    look();
  };
  look();
  for (size_t k = 0; k < chunks.size() && k < stopAfter; ++k) {
    d.Append(chunks[k]);
    text += chunks[k];
    expectKept(" after append " + std::to_string(k + 1));
    if (failures() != before) return;
    // The next append resumes where this one left off, instead of parsing the open top-level
    // block again.
    EXPECT_TRUE(DocumentInspector::resumes(d)) << what << " after append " << k + 1;
    if (failures() != before) return;
    if ((k + 1) % readEvery != 0 && k + 1 < stopAfter && k + 1 < chunks.size()) continue;
    // The fresh parse's heal also parses each closed text anew, where the streamed one goes
    // on with its first run.
    Document fresh(ext);
    DocumentInspector::healAnew(fresh);
    fresh.SetStreaming(streaming);
    fresh.Set(text);
    ExpectSameDocument(d, fresh, what + " after append " + std::to_string(k + 1));
    if (failures() != before) return;
  }
  d.SetStreaming(false);
  expectKept(" when streaming ended");
  Document want(ext);
  want.Set(text);
  ExpectSameDocument(d, want, what + " after streaming ended");
  expectKept(" after the reads");
}

std::string Describe(const std::vector<std::string>& chunks) {
  std::string out;
  for (const std::string& c : chunks) out += (out.empty() ? "" : " + ") + Quoted(c);
  return out;
}

TEST(Stream, ShapesThatChangeMeaningLateMatchAFreshParse) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Extensions ext = kAll;
    bool streaming = true;
  };
  const Case cases[] = {
      // A last line that turns out to be no item leaves the list's looseness as it was.
      {"held item turns into a break", {"* Apples\n* Pears\n\n* *", " *\n\nNext section"}},
      {"held item turns into a break in a quote", {"> * Apples\n> * Pears\n>\n> * *", " *\n>\n> Next section"}},
      {"one append, then streaming ends", {"+ *\n\n  a\n####"}},
      // Definitions completed by later lines, and the blocks that use them.
      {"definition title on the next line",
       {"See [the docs][d].\n\n[d]: https://example.com/docs\n  \"The ", "docs\""}},
      {"definition title closed by a later chunk", {"[ref]\n\n[ref]:a '\n", "'"}},
      {"definition destination on a lazy line", {"[d]\n>[d]:\n", "b"}},
      {"definition before held table lines", {"[d]\n\n", "[D]:>\n| |"}},
      {"one append with a CR, then streaming ends", {"[a]:\na\ra\n| -"}},
      {"footnote definition held back as a table line", {"[^n]\n[^n]:|\r ", "|"}},
      {"footnote definition in the place of a dropped paragraph held back", {"[^n]\n\n[f]:()\n[^n]:", "|"}},
      // A table's last cell that becomes the streaming tail again when the line after the
      // table is held back.
      {"held line after a table", {"| a |\n|---|\n| _x\n ", "-"}},
      {"held line with a tab after a table", {"| a |\n|---|\n| `x\n\t", "-"}},
      {"held pipe after a table", {"a||\n-|-\n ", "|"}},
      // Lines held back as the front of a table that more lines make one, or not: a delimiter
      // row for too few cells, then one for as many, and a line indented as code.
      {"held lines, then their delimiter row", {"x\n\n| a | b |\n", "|:-", "-|\n", "|:-|-", "-|\n| 1 | 2", " |\n"}},
      {"held pipe, then indented as code", {"x\n\n", "    |", " a | b |\n", "|-|-|\n"}},
      // A tail whose last list was parsed as written, closed by the append that ends it: the
      // list it keeps is the plain one, unless the closing changes its text.
      {"paragraph of plain words closed by a blank line", {"Some *em* and `c` then wor", "ds go on.\n\nNext"}},
      {"plain words closed, then their line is an underline", {"Title *em* words\nmore wor", "ds\n===\n\nNext"}},
      {"heading whose plain words end in a closing sequence", {"## Title *em* wor", "ds ##\n\nNext"}},
      {"quoted plain words closed inside the quote", {"> words *x* and mo", "re words\n>\n> next"}},
      {"plain words closed by an item", {"Words *x* and mo", "re\n- item"}},
      // Lines of text that arrive together after the tail paragraph's line: in nested items,
      // taking all of the items' indentation, some of it (lazy lines) or more, and lines that
      // end the paragraph after them in the same append.
      {"lines of text in nested items, some lazy",
       {"- a\n  1. b", " c\n     d\n   e\n f\ng", "\n       h\n", "i\n  j\n", "k\n\tl\n- m\n  n", "\n  o\n\np"}},
      {"lazy lines with spaces in a quote and a note", {"> a", "\n  b\n c\n", "d\n\n[^n]: e", "\n  f\n g\n    h\n"}},
      // Items whose line arrives with the end of the item before it, in lists of bullets and
      // numbers, and lines that begin no item of the list after all.
      {"items whose next one arrives with the end of the last",
       {"- one *a", "* b\n- two `c", "`\n- three\n", "- four [d", "](/e)\n  - four.one\n- fi", "ve\n- six\n+ se",
        "ven\n+ eight\n\n+ nine\n+ ten"}},
      {"task items whose next one arrives with the end of the last",
       {"- one *a", "* b\n- [x] two `c", "`\n- [ ]  three\n  - [X] four", "\n- [x]five", "\n- [y] six", "\n- [x]\tseven",
        "\n- [ ] ", "eight\n- [ ] [nine](/n)\n"}},
      {"ordered items whose next one arrives with the end of the last",
       {"1. a", "b\n2. c", "d\n10) e\n3) f", "\n   4) g", "h\n5) i\n   6) j\n7.", " k\n8) l"}},
      {"paragraphs whose next one arrives with the end of the last",
       {"One *a", "b* c\n\nTwo `d", "`\n \nThree\n\n", "Four [e", "](/f)\n\n\nFive\n\nSi", "x\n\n# Seven\n\nEi",
        "ght\n\n    code\n\nNine\n\n[g]: /h\n\nTen [g", "]\n\n\tEleven"}},
      {"lines of text after one that ended, then a break", {"x\n", "y\nz\n", "w\n***\nv\n", "u\n\n"}},
      // Appends that end the tail's line while the line after it is held back (a marker that
      // may yet become a break or a heading's underline, the front of a character), with and
      // without whole lines between, then lines that turn out to be text, items or a break.
      // Appends that end a paragraph with a blank line and nothing after it, and appends that
      // begin a paragraph at a line start after blocks that are closed.
      {"paragraphs ended by a blank line, then begun at a line start",
       {"Text *a", "b*\n\n", "Next `c", "`\n \n", "# H\n", "After h\n\n- i\n\n", "After list\n\n```\nx\n```\n", "After code",
        " [d]\n\n", "[d]: /u\n", "Uses [d]\n\n\n", "\xC3\xA9 x"}},
      // Appends that end an item's line and bring only the indentation of the next, which reads
      // as a blank line until its text comes: in nested items, then text, an item, a blank line.
      {"item lines whose next line's indentation comes alone",
       {"- a *b", "* c\n  ", "  d\n ", " e\n- f\n  - g `h", "`\n    ", "i\n   ", "\n  j\n1. k\n   ", " l\n   ", "\n"}},
      {"lines ended while the next is held back",
       {"- one *a", "* b\n-", " two\n  more\n- ", "th", "ree `c` x\ny\n *", "*\n\nPara w", "ords\n=", "\nz\xC3", "\xA9 and\n1", ". b\n"}},
      // Lines of a quoted paragraph that arrive with the end of the line before: after markers
      // with and without a space, lazy ones (one indented as if it were a marker), and lines of
      // an item in a quote that take all or only some of its indentation after the marker.
      {"quoted lines, lazy ones and ones of an item in a quote",
       {"> one *a", "* b\n> two\n>three\n    > four\nfive\n  > six", " seven", "\n\n> - a", "\n>  b\n>    c", " x\n> > d",
        "\n> > e\n>\n"}},
      // Rows of a table that arrive in pieces, some with the end of the row before, then a line
      // of a pipe and blanks, which holds no cell and ends the table, and a row after it.
      {"rows of a table, then a pipe with no cell",
       {"| a | b |\n|---|:-:|\n| 1", " | 2 |\n| 3 \\| x | 4", " |\n| 5 |\n|", " 6 | *7* | 8 |\n", "|  \n| 9 |", " 10 |\n"}},
      // Lines of a fenced code block that arrive in pieces: blank ones, ones indented less and
      // more than the fence, ones that begin with the other fence byte or with too short a
      // fence, and then the fence that closes it, in an append with the text after it.
      {"lines of a fenced code block, then its closing fence",
       {"  ```go\nfunc", " main() {\n   x := 1\n", "\n y", " := 2\n ~~~\n `", "` z\n}\n  ", "\n    ```\n", "  ``", "`\n\nafter"}},
      // A link destination in angle brackets begun before the seam, which a line feed in the
      // plain words after it ends: the heal must not close it.
      {"angle destination ended by a line of plain words",
       {"[a] x](< b c d", " e f g h i j", " k l\nm n o p", " q r s t u", " v w"}},
      {"angle destination ended by a line of words and emphasis",
       {"[a] x](< b c d", " e f g h i j", " k *l*\nm n o p", " q r s t u", " v w"}},
      // An entity that stands for an "@" is read for mail addresses only when the paragraph
      // holds an "@" byte: one before it, in the text the seam settled, or one arriving later.
      {"an entity's @ after an @ byte", {"c@;d&#64;.last"}},
      {"an entity's @ after an @ byte before the seam", {"x@ words go on, and on; d&#64;.last", ";more;text;to;come"}},
      {"an entity's @ before an @ byte",
       {"d&#64;.last; words go on and on", ";more;text;to;come;and;go", " x@", ";more;text;to;come"}},
      // A byte-order mark is no text, however it arrives.
      {"byte-order mark split", {"\xEF", "\xBB", "\xBF# Title\n"}},
      {"byte-order mark split after two bytes", {"\xEF\xBB", "\xBFtext"}},
      {"byte-order mark split, plain appends", {"\xEF", "\xBB\xBFtext"}, kAll, false},
      {"byte-order mark split after two bytes, plain appends", {"\xEF\xBB", "\xBF", "text"}, kAll, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamChunks(c.chunks, c.ext, c.chunks.size(), 1, Describe(c.chunks), c.streaming);
  }
}

// Adversarial replies: blocks whose meaning later bytes change (definitions whose destination
// or title arrive on later lines, items that become thematic breaks, paragraphs that become
// setext headings or tables, tables followed by indented lines, footnotes defined after use),
// in quotes and items, with LF, CR and CRLF line ends, a byte-order mark and multi-byte
// characters that chunks split anywhere.
class ReplyMaker {
 public:
  explicit ReplyMaker(uint32_t seed) : rng_(seed) {}

  std::string Make() {
    std::string out;
    if (Chance(8)) out += "\xEF\xBB\xBF";
    const int blocks = 1 + Pick(7);
    for (int b = 0; b < blocks; ++b) {
      bare_ = false;
      std::vector<std::string> lines = Block();
      // Some blocks go into a quote or an item, or are indented.
      std::string first, rest;
      switch (bare_ ? 8 : Pick(9)) {
        case 0: first = rest = "> "; break;
        case 1: first = "- "; rest = "  "; break;
        case 2: first = "1. "; rest = "   "; break;
        case 3: first = rest = ">"; break;
        case 4: first = "* "; rest = Chance(2) ? "  " : ""; break;
        case 5: first = rest = Chance(4) ? "    " : " "; break;  // indented, now and then as code
        case 6: {  // nested items, a quote, an item in a quote or a note whose later lines take
                   // all, some or none of their indentation and markers
          static const char* const firsts[] = {"1. - ", "1. - ", "> ", "[^n]: ", "> - "};
          static const char* const rests[] = {"     ", "   ", "  ", " ", "", "      ", ">  ", ">    ", "    > "};
          first = One(firsts);
          rest = One(rests);
          break;
        }
        default: break;
      }
      for (size_t i = 0; i < lines.size(); ++i) {
        out += (i == 0 ? first : rest) + lines[i];
        out += Eol();
      }
      // Blank lines between blocks, or none, so that blocks run into each other.
      const int blank = Pick(4);
      for (int k = 0; k < blank && k < 2; ++k) out += (Chance(3) ? rest : std::string()) + Eol();
    }
    if (Chance(3)) {
      // The reply stops in the middle of a line.
      std::vector<std::string> tail = Block();
      out += tail[0].substr(0, Pick(static_cast<int>(tail[0].size()) + 1));
    }
    return out;
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool Chance(int n) { return Pick(n) == 0; }
  const char* Eol() {
    const int k = Pick(10);
    return k < 7 ? "\n" : k < 9 ? "\r\n" : "\r";
  }
  template <size_t N>
  const char* One(const char* const (&list)[N]) {
    return list[Pick(static_cast<int>(N))];
  }

  std::string Words() {
    static const char* const words[] = {
        "plain",  "words", "é",     "—",      "😀",       "*em*",     "**strong",  "_u_",     "`code`", "``",
        "[d]",    "[ref]", "[x][d]", "[^n]",  "[^m]",     "[a](/u)",  "[b](/v \"t", "![i](/p)", "~~s~~",  "~t",
        "$x$",    "$$y$$", "\\*",   "\\",     "<b>",      "&amp;",    "www.e.com", "a@b.co",   "|",      "\\|",
        "[",      "]",     "](",    "*",      "_",        "`",        "<",         "1.",       "#",      "ünï",
        // Emphasis and code whose opener and first word end a streamed text, of bytes the heal
        // of such a word is made without a parse for, and of others just beside them.
        "__x2__", "_9_",   "*a.b*", "**ünï**", "`f(x) y`", "```c```", "`é`",      "``w w``",
        "[a](/u),", "**b**.", "`c`;",  "~~d~~?", "` e `",    "[f](g)x", "*h*i",     "~~j",      "_k_l",
    };
    std::string s;
    const int n = 1 + Pick(6);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += Chance(6) ? "" : " ";
      s += One(words);
    }
    return s;
  }

  // Words that hold no markup.
  std::string Plain() {
    static const char* const words[] = {"plain", "words,", "é", "—", "😀", "ünï", "don't", "2.5", "and/or", "w"};
    std::string s;
    const int n = 1 + Pick(6);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += " ";
      s += One(words);
    }
    return s;
  }

  // Plain words and closed emphasis, strikethrough, code spans and links, whose entries the tail makes
  // without a parse as its seam moves on, among shapes just beside them that flank, close or
  // read on otherwise (markers inside or at the end of a word, runs of unequal length, spaces
  // inside the markers, punctuation around them), mostly with a space between.
  std::string Marked() {
    static const char* const words[] = {
        "plain", "words,", "w",     "é",      "don't",  "*em*",    "**st**", "_u_",   "__v__",   "~~s~~",  "`c`",
        "``c d``", "```x```", "`f(x)`", "*em*,",  "`c`.",   "**a b**", "*a b*",  "a_b_",  "x*y*",    "*a**",   "**a*",
        "*a *",  "* a*",  "` c`",   "`c `",   "(*a*)",  "*a*b",    "_a_b",   "*a*:",  "*é*",     "~s~",    "***a***",
        "`a",    "ww",    "*a,*",   "\"*a*\"", "_a_.",   "~~a~~b",  "`` ` ``", "`c`d",  "*2*",     "_é_",    "**x**y",
        "[a](/u)", "[a b](https://e.com/p?q=1)", "[a](/u).", "[a](/u)x", "x[a](/u)", "[a](<b>)", "[a](/u \"t\")",
        "[a](/u", "[a]", "[d]", "[a](/u)(", "[a](/%2)", "[a&amp;](/u)", "[](/u)", "[a]()", "[*a*](/u)", "[a](/u*)*",
    };
    std::string s;
    const int n = 1 + Pick(8);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += Chance(4) ? "" : " ";
      s += One(words);
    }
    return s;
  }

  // What may stand before a line end: nothing, spaces (two or more make a hard break), tabs.
  const char* Trail() {
    static const char* const trails[] = {"", "", "", " ", "  ", "   ", "\t", " \t", "\t "};
    return One(trails);
  }

  std::vector<std::string> Block() {
    switch (Chance(3) ? 14 + Pick(5) : Pick(14)) {
      case 18: {  // a long paragraph with no settled point near its end, of one kind of piece or of
                  // all: entities (some standing for bytes an address or a marker goes on through),
                  // words joined by punctuation, runs of backticks, reference links with and without
                  // definitions, runs of bytes a mail address goes on through, "@" now and then,
                  // and runs of emphasis markers
        static const std::vector<std::vector<const char*>> kinds = {
            {"&amp;", "&lt;", "&gt;", "&copy;", "&#65;", "&#x42;", "&quot;", "&nbsp;", "&bogus;", "&", "&#64;",
             "&commat;", "&period;", "&lowbar;", "&grave;", "&lsqb;", "&#59;", "x", ";", "&#x77;"},
            {"word", "path", "x1", "-", ",", ".", "/", ":", ";", "_", "(", ")", "+", "=", "%20", "?", "&", "*", "~", "w",
             "www.", "http://", "e.co", "@", "#", "\\", "'", "\"", "!", "["},
            {"`", "``", "```", "````", "`````````", "````````````````````", "word ", "code ", "x ", "x", " ", "*", "["},
            {"[a]", "[b][a]", "[c][]", "[a][]", "[word]", "[b],", "word", "[x]", "[A]", "[a](/u)", "![a]", "[", "]",
             "[b]:", "[^n]", " ", "(", ")"},
            {"me", "first.last", "a", "+", "-", ".", "_", "@", "example.com", "b.co", "x@y", "&#64;", "\\@", "mailto:",
             "@@", "word", "&amp;", ".com", "-_", "w", "x1", ",", "www."},
            // Runs of "_" and "*" of every length inside words, between them and around
            // punctuation, closed, nested and never closed: openers that left and right
            // flanking, the rule of three and "_" inside words let close or not.
            {"_", "__", "___", "____", "_____", "*", "**", "***", "****", "*****", "word", "x1", "é", " ", " ", "(",
             ")", ",", ".", "-", ";", "\"", "*a*", "_a_", "**a**", "__a__", "***a***", "*a_", "_a*", "*_a_*", "_*a*_",
             "**_a_**", "word ", " _", "_ ", " *", "* ", "a_b", "a*b", "\\_", "\\*", "&lowbar;", "&ast;", "~~", "`",
             "[", "](", "\n"},
        };
        const int count = static_cast<int>(kinds.size());
        const int kind = Pick(count + 1);  // count: pieces of every kind
        std::string line;
        const int n = 40 + Pick(200);
        for (int i = 0; i < n; ++i) {
          const std::vector<const char*>& k = kinds[static_cast<size_t>(kind < count ? kind : Pick(count))];
          line += k[static_cast<size_t>(Pick(static_cast<int>(k.size())))];
        }
        bare_ = Chance(2);
        if (kind == 3 && Chance(2)) return {"[a]: /a", "[b]: /b \"B\"", line};
        return {line};
      }
      case 17: {  // a paragraph in which a run of backticks opens a code span that a later run as
                  // long closes, or none does: runs of many lengths, among what the heal trims or
                  // closes at the end of the span (markers, brackets, link destinations, escapes,
                  // spaces and line ends, which make a code span's ends spaces)
        static const char* const pieces[] = {
            "`",    "``",   "```",  "````",  "`````", "``````", "`",   "``",   "word", "x",      "é",    " ",   " ",
            "  ",   "\t",  "*",    "_",     "~",     "~~",     "$",   "[",    "]",    "![",     "](",   "[a](b", "[a](",
            "(",    ")",    "<",    "<b>",   "\\",  "\\`",  " *",  " _",   "**x",  "&amp;",  "a@b.co", "www.e.co", "[d]",
        };
        std::vector<std::string> l;
        const int lines = 1 + Pick(4);
        for (int k = 0; k < lines; ++k) {
          std::string line;
          const int n = 3 + Pick(40);
          for (int i = 0; i < n; ++i) line += One(pieces);
          l.push_back(line);
        }
        return l;
      }
      case 16: {  // a long line with no space, or few: entities, words joined by punctuation,
                  // links one after another, runs of backticks, with the bytes around the
                  // places a seam may stand between two bytes and those just beside them
        static const char* const pieces[] = {
            "&amp;", "&lt;", "&#65;", "&#x42;", "&copy;", "&quot;", "&bogus;", "&", "&am", "word", "x1", "w", "www.e.co",
            "http://e.co/p", "a@b.co", "mailto:", ",", ";", ")", "(", "\"", "'", "?", "=", "%20", "}", "{", "^", "|",
            ">", "<", "]", "[", "[a]", "[d]", "[b][d]", "[c][]", "[e](/u)", "![i](/p)", "!", ".", "-", "+", ":", "/",
            "@", "#", "*", "_", "~", "$", "`", "``", "```", "\\", "\\*", " ", "é", "&nbsp;", "*em*", "`c`", "\n"};
        std::string line;
        const int n = 8 + Pick(60);
        for (int i = 0; i < n; ++i) line += One(pieces);
        bare_ = true;
        return {line};
      }
      case 15: {  // paragraphs of words at the top level, one after another, or lines of one
        std::vector<std::string> l;
        const int n = 2 + Pick(6);
        for (int i = 0; i < n; ++i) {
          l.push_back((Chance(2) ? Plain() : Words()) + Trail());
          if (Chance(3)) continue;
          l.push_back(Chance(4) ? " " : "");
          if (Chance(8)) l.push_back("");
        }
        bare_ = true;
        return l;
      }
      case 14: {  // a list of items of words at the top level, now and then one of another kind
        static const char* const lists[] = {"- ", "* ", "1. ", "2) "};
        static const char* const others[] = {"+ ", " - ", "  - ", "   1. ", "-    ", "10. ", "- [ ] ", "-\t", "2. ",
                                            "- [x] ", "- [X]  "};
        const std::string marker = One(lists);
        std::vector<std::string> l;
        const int n = 2 + Pick(7);
        for (int i = 0; i < n; ++i) {
          // Mostly items of the list, of a list in its last item, or in that one's last item.
          const int kind = Pick(8);
          const std::string m = kind < 4 ? marker : kind < 6 ? "  " + marker : kind == 6 ? "    " + marker : One(others);
          l.push_back(m + (Chance(2) ? Plain() : Words()) + Trail());
        }
        bare_ = true;
        return l;
      }
      case 0: {  // a definition whose destination or title comes on later lines
        static const char* const labels[] = {"[d]:", "[ref]:", "[a]:", "[D]:", "[^n]:"};
        std::vector<std::string> l;
        std::string head = One(labels);
        const int split = Pick(4);
        if (split == 0) return {head + " /url \"title\""};
        if (split == 1) return {head + " https://e.com/docs", Pick(2) ? "  \"The docs\"" : "'t", Pick(2) ? "'" : "x"};
        if (split == 2) return {head, "/u", "(ti", "tle)"};
        return {head, "<a b>", Words()};
      }
      case 1: {  // list items, some of which look like thematic breaks
        static const char* const items[] = {"* a", "* * *", "* *", "- - -", "- a", "-", "*", "+ *", "* Apples",
                                            "1. one", "2) two", "  - nested", "  * * *", "", "- [ ] task", "-   "};
        // And items of words, whose line often arrives with the end of the item before it.
        static const char* const markers[] = {"- ", "- ", "* ", "1. ", "2. ", "3) ", " - ", "   - ", "  - ", "-    ",
                                              "-      ", "+  ", "12. ", "1234567890. "};
        std::vector<std::string> l;
        const int n = 1 + Pick(5);
        for (int i = 0; i < n; ++i) l.push_back(Chance(2) ? One(items) : One(markers) + (Chance(2) ? Plain() : Words()));
        return l;
      }
      case 2: {  // a table of a few rows, some with too many cells or empty ones, escaped pipes
                 // and code spans holding pipes, often followed by indented lines or a pipe with
                 // no cell after it
        std::vector<std::string> l = {"| a | b |", Pick(3) ? "|---|:-:|" : "| - |"};
        static const char* const ends[] = {" | x", " | x", " | x | y |", " |  | y", " ||", " \\| x |", " | `a|b` |",
                                           " |\\|", "|x|", " | x\\", " |   "};
        const int rows = 1 + Pick(4);
        for (int i = 0; i < rows; ++i) l.push_back((Chance(6) ? " | " : "| ") + Words() + One(ends));
        // And lines that are rows of the table until later bytes on them begin another block.
        static const char* const after[] = {" ", "\t", " x", "\t_", "  `", " *", " \\", "  | c | d |", " -", "| e | f",
                                            "   ", "\t|", "|  ", "|", "<div>", "$$", "[^n]: n", "```"};
        const int n = Pick(3);
        for (int i = 0; i < n; ++i) l.push_back(One(after));
        return l;
      }
      case 3: {  // a paragraph that a later line makes a heading
        static const char* const under[] = {"===", "---", "-", "=", "####", "# x #", "## y", "--- -"};
        return {Words(), One(under)};
      }
      case 4:
        return {std::string(static_cast<size_t>(1 + Pick(6)), '#') + " " + Words() + (Chance(2) ? " ##" : "")};
      case 5: {  // footnote definitions, some of whose lines may be held back as table rows
        static const char* const firsts[] = {"", "| a |", "| b", "x"};
        static const char* const nexts[] = {"    | c |", "| d |", "    |-|", "===="};
        const std::string head = "[^" + std::string(Chance(2) ? "n" : "m") + "]:";
        if (Chance(2)) return {head + " " + One(firsts), One(nexts), Words()};
        return {head + " " + Words(), Pick(2) ? "    more " + Words() : Words()};
      }
      case 6: {  // a fenced code block of several lines, some of which look like fences, some
                 // indented past the fence's own indentation or by tabs, and blank ones
        static const char* const fences[] = {"```", "```go", "~~~", "  ```", "````"};
        static const char* const lines[] = {"x = 1;",   "",          "  indented", "     deeper", "\tx", "``` not a closer",
                                            "~~~",      "``",        " ```x",      "    ```",     " ",   "}"};
        static const char* const closers[] = {"```", "```", "", "~~~", "   ```", "````", "``` x"};
        std::vector<std::string> l = {One(fences)};
        const int n = 1 + Pick(6);
        for (int i = 0; i < n; ++i) l.push_back(Chance(3) ? Words() : One(lines));
        l.push_back(One(closers));
        return l;
      }
      case 7:
        return {"$$", Words(), Pick(2) ? "$$" : "x"};
      case 8:
        return {"<div>", Words(), "</div>"};
      case 9:
        return {"    code " + Words(), "", "    more"};
      case 10:
        return {"***", "___", " - - -"};
      case 11: {  // a paragraph of many lines, so that the text before its seam spans lines,
                  // sometimes with definitions at its front that later lines complete
        static const char* const fronts[] = {"[d]: /u", "[d]:", "[ref]: /v 'a", "[a]: <b>"};
        std::vector<std::string> l;
        if (Chance(3)) l.push_back(One(fronts));
        if (!l.empty() && Chance(2)) l.push_back(Pick(2) ? "'t'" : "\"the docs\"");
        const int n = 4 + Pick(8);
        for (int i = 0; i < n; ++i) {
          // Lines of plain words only, which the tail takes on without a parse, with the
          // spaces and tabs around their line ends that make soft and hard breaks.
          const int shape = Pick(3);
          const std::string words = shape == 0 ? Plain() + " " + Plain() : shape == 1 ? Words() + " " + Words() : Marked();
          l.push_back(std::string(Chance(5) ? static_cast<size_t>(1 + Pick(5)) : 0, ' ') + (Chance(8) ? "\t" : "") + words +
                      Trail());
        }
        return l;
      }
      default: {  // paragraphs, with lazy or indented lines
        std::vector<std::string> l;
        const int n = 1 + Pick(3);
        for (int i = 0; i < n; ++i) l.push_back((Chance(4) ? "  " : "") + (Chance(3) ? Plain() : Words()) + Trail());
        return l;
      }
    }
  }

  std::mt19937 rng_;
  bool bare_ = false;  // the block just made stays at the top level
};

// Splits text into chunks of 1 to max bytes, anywhere, mostly short.
std::vector<std::string> Chunk(const std::string& text, std::mt19937& rng, size_t max) {
  std::vector<std::string> chunks;
  for (size_t at = 0; at < text.size();) {
    size_t n = 1 + rng() % max;
    if (rng() % 4 == 0) n = 1 + rng() % 4;
    n = std::min(n, text.size() - at);
    chunks.push_back(text.substr(at, n));
    at += n;
  }
  return chunks;
}

size_t RoundsFromEnvironment(size_t fallback) {
  // A long run to hunt for faults: MARKDOWN_STREAM_ROUNDS=200000 (and MARKDOWN_STREAM_SEED).
  const char* v = std::getenv("MARKDOWN_STREAM_ROUNDS");
  return v != nullptr && *v != 0 ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

TEST(Stream, GeneratedRepliesMatchAFreshParseAfterEveryAppend) {
  const char* seedText = std::getenv("MARKDOWN_STREAM_SEED");
  const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 26;
  const size_t rounds = RoundsFromEnvironment(400);
  ReplyMaker maker(seed);
  std::mt19937 rng(seed + 1);
  size_t appends = 0;
  static const Extensions exts[] = {kAll, kAll, kAll, ExtTables, ExtFootnotes | ExtStrikethrough, 0};
  for (size_t round = 0; round < rounds; ++round) {
    const std::string text = maker.Make();
    const Extensions ext = exts[rng() % 6];
    for (size_t max : {4, 24, 200}) {
      const std::vector<std::string> chunks = Chunk(text, rng, max);
      // Streaming sometimes ends early, after as little as one append.
      const size_t stop = rng() % 4 == 0 ? 1 + rng() % chunks.size() : chunks.size();
      const size_t readEvery = rng() % 4 == 0 ? 2 + rng() % 2 : 1;
      const bool streaming = rng() % 8 != 0;
      StreamChunks(chunks, ext, stop, readEvery,
                   "round " + std::to_string(round) + " ext " + std::to_string(ext) + (streaming ? "" : " plain") + ": " +
                       Describe(chunks),
                   streaming);
      if (HasFailure()) return;
      appends += std::min(stop, chunks.size());
    }
  }
  if (std::getenv("MARKDOWN_STREAM_ROUNDS") != nullptr) std::printf("%zu replies, %zu appends compared\n", rounds, appends);
}

// Text made byte by byte of markup characters, words and spaces, with now and then a line end:
// shapes no list of words holds (runs of delimiters, brackets and backticks in any order,
// addresses cut anywhere), for the shortcuts that classify the bytes after the tail's seam.
TEST(Stream, MarkupSoupMatchesAFreshParseAfterEveryAppend) {
  const char* seedText = std::getenv("MARKDOWN_STREAM_SEED");
  const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 7;
  const size_t rounds = RoundsFromEnvironment(1000);
  std::mt19937 rng(seed);
  static const char* const pieces[] = {"*", "**", "_", "__", "`", "``", "~", "~~", "[", "]", "(", ")", "](", "<",
                                       ">", "!", "\\", "&", ";", ":", "/", "@", ".", ",", "?", "$", "#", "|",
                                       "-", "w", "ww", "www.", "http://", "a", "bc", "x1", "\"", "'", "é", "😀",
                                       " ", " ", " ", "  ", "\t", "\n", "\n", "\n\n", "\n  ", "\r\n"};
  static const Extensions exts[] = {kAll, kAll, ExtStrikethrough, 0};
  for (size_t round = 0; round < rounds; ++round) {
    std::string text;
    const size_t n = 1 + rng() % 120;
    for (size_t i = 0; i < n; ++i) text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    const Extensions ext = exts[rng() % 4];
    for (size_t max : {3, 16}) {
      const std::vector<std::string> chunks = Chunk(text, rng, max);
      StreamChunks(chunks, ext, chunks.size(), 1, "soup round " + std::to_string(round) + ": " + Describe(chunks), true);
      if (HasFailure()) return;
    }
  }
}

// Long paragraphs with no space or few, dense in delimiters, brackets, backticks, entities,
// escapes and address bytes, as a streamed reply of a path, encoded data or markup soup is:
// runs of "_" and "*" whose flanking and lengths (the rule of 3) vary with the bytes around
// them, emphasis nested in links and links in emphasis, code spans of runs of varied length
// that close or never do, reference links whose definitions arrive only after the paragraph,
// entities cut anywhere by the chunks, which are as short as one byte, and link destinations
// begun after a "]" far from the "[" before it, still being written, runs of backticks whose
// run as long comes only many pieces later (or never), with words, line ends and other runs
// between and anything after, and chains of references ("[a][b][a]") with no byte between
// them. The streamed
// document must read as a fresh parse after every append, however far back the constructs
// still open began.
TEST(Stream, LongUnspacedParagraphsMatchAFreshParseAfterEveryAppend) {
  const char* seedText = std::getenv("MARKDOWN_STREAM_SEED");
  const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 11;
  const size_t rounds = RoundsFromEnvironment(160);
  std::mt19937 rng(seed);
  auto pick = [&rng](auto& list) { return std::string(list[rng() % std::size(list)]); };
  // Single bytes, which decide the flanking of the runs beside them.
  static const char* const bytes[] = {"_", "_", "*", "*", "**", "__", "___", "***", "`", "``", "[", "]", "(", ")", "!",
                                      "<", ">", "&", ";", "\\", "@", ":", "a", "b", "x1", "word", "7", "42", ".", ",",
                                      "-", "/", "?", "=", "#", "~", "~~", "$", "\"", "é", "](", "](/x", "](<y",
                                      "````", "`````````"};
  // Constructs whole, which the bytes around them may still join or break.
  static const char* const constructs[] = {
      "_a_", "*b*", "**c**", "__d__", "***e***", "-_f_-", "a_b_c", "*g**h*", "**i*j*k**", "_*l*_",
      "*[m_n_](/u)*", "[*o*](/p)", "[**q**_r_](<s>)", "![t*u*](/v \"w\")", "[x[y](/z)]", "*[a](/b*)", "[c*](/d)*",
      "`c`", "``c`d``", "```e```", "`f``", "``g`", "`h", "\\`", "\\*", "\\_", "\\[", "\\\\", "\\&amp;",
      "&amp;", "&copy;", "&#65;", "&#x42;", "&#0;", "&bogus;", "&amp", "&#x;", "&nbsp;", "&lt;", "&quot;",
      "[a]", "[b][a]", "[c][]", "[word]", "[^n]", "![a]", "[a][x]", "[late]", "[Late][]", "[LATE]", "[A][]", "[b][LATE]",
      "[a][b][a]", "[x][a]][late]", "[c][][a][]", "![b][a][x]", "[a][b](/u)", "][a][", "x*y", "y**z", "a~b",
      "[b][a]x1x1x1x1x1x1x1x1x1x1x1x1", "[a][]wordwordwordword,wordword", "[A][a]7/7/7/7/7/7/7/7/7/7/7",
      "[b][a]x1;x1;x1;x1;x1;x1;x1;x1;x1;x1", "[b][a]x1 *a* x1 `b` x1 x1 x1 x1 x1 x1 x1 x1",
      "<http://e.com/a_b>", "<a@b.co>", "me@x.org", "a.b@c.d.", "www.e.com/x_y", "http://e.org/(a)", "<b>", "<!--c-->",
      "$x$", "$$y$$", "~~s~~", "~t~"};
  static const char* const definitions[] = {"[a]: /a\n", "[late]: /l \"T\"\n", "[word]:\n/w\n", "[x]: <>\n", "[^n]: note\n"};
  // Beginnings of a paragraph that are a definition's label, or nearly one: what follows on the
  // line (a ":" and a destination, or anything else) decides whether the paragraph holds one.
  static const char* const labelStarts[] = {"[a]", "[a]:", "[late]: /l", "[word]:", "[b][a]", "[x", "[a\\]", "[a[b]:", "[]:",
                                            "[^n]:", "[ A ]:", "[a]\n:", "[a]: /u ", "[a]:\"t\""};
  static const Extensions exts[] = {kAll, kAll, kAll, ExtStrikethrough | ExtAutolinks, 0};
  size_t appends = 0;
  for (size_t round = 0; round < rounds; ++round) {
    // Mostly single bytes, so that the runs stand in every kind of company.
    // Now and then a run of backticks whose run as long comes only after many pieces, if at all.
    auto paragraph = [&](size_t size) {
      std::string p, closer;
      size_t closeAt = 0;
      if (rng() % 4 == 0) p = pick(labelStarts);
      while (p.size() < size) {
        if (!closer.empty() && p.size() >= closeAt) {
          p += closer;
          closer.clear();
        }
        const uint32_t r = rng() % 22;
        if (r == 21 && closer.empty()) {
          closer.assign(1 + rng() % 12, '`');
          closeAt = p.size() + 10 + rng() % 200;
          p += closer;
          if (rng() % 4 == 0) closeAt = SIZE_MAX;
          continue;
        }
        p += r < 12 ? pick(bytes) : r < 19 ? pick(constructs) : r == 19 ? std::string(" ") : std::string(rng() % 2 ? " x" : "\n");
      }
      return p;
    };
    std::string text;
    if (rng() % 3 == 0) text += pick(definitions) + "\n";
    text += paragraph(200 + rng() % 700);
    if (rng() % 2 == 0) {
      // Definitions after the paragraph that used them, then another long one.
      text += "\n\n";
      for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) text += pick(definitions);
      text += "\n" + paragraph(100 + rng() % 400);
    }
    const Extensions ext = exts[rng() % std::size(exts)];
    for (size_t max : {1, 3, 16, 64}) {
      std::vector<std::string> chunks;
      if (max == 1) {
        for (char c : text) chunks.emplace_back(1, c);
      } else {
        chunks = Chunk(text, rng, max);
      }
      StreamChunks(chunks, ext, chunks.size(), 1,
                   "unspaced round " + std::to_string(round) + " ext " + std::to_string(ext) + ": " + Describe(chunks), true);
      if (HasFailure()) return;
      appends += chunks.size();
    }
  }
  if (std::getenv("MARKDOWN_STREAM_ROUNDS") != nullptr) std::printf("%zu paragraphs, %zu appends compared\n", rounds, appends);
}

// Long paragraphs dense in emphasis runs, where what a run of "*" or "_" does depends on the
// bytes beside it and on runs far before or after it: runs of every length up to six, each
// flanked by letters, digits, punctuation, spaces or other runs (so that it opens, closes,
// does both or neither, and the rule of 3 keeps some pairs apart), underscores inside words,
// openers that stay open over long stretches of plain text while others open and close after
// them, and runs beside code spans, escapes and entities (one that stands for a "*" or "_" is
// no delimiter). The stream's seam stands between and before such runs, and its heal closes
// those left open: the streamed document must read as a fresh parse after every append, in
// chunks of one byte, of a few, and of a streamed reply's size.
TEST(Stream, EmphasisRunsMatchAFreshParseAfterEveryAppend) {
  const char* seedText = std::getenv("MARKDOWN_STREAM_SEED");
  const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 17;
  const size_t rounds = RoundsFromEnvironment(120);
  std::mt19937 rng(seed);
  auto pick = [&rng](auto& list) { return std::string(list[rng() % std::size(list)]); };
  // What stands beside a run: word bytes, punctuation of every kind the flanking tells apart,
  // a space now and then, and the bytes that end a seam's piece.
  static const char* const flanks[] = {"a", "b", "word", "x1", "7", "é", "(", ")", ".", ",", "-", ":", ";", "!", "?", "\"", "'",
                                       "/", "+", "=", "%20", "&", "#", "]", "[", "|", "{", "}", "^", " ", "w", "www.x"};
  // Runs that are no delimiter, or whose neighbours are no plain byte.
  static const char* const others[] = {"`*`", "`_`", "``*_``", "`a", "\\*", "\\_", "\\\\*", "\\\\_", "&ast;", "&lowbar;", "&#42;",
                                       "&#95;", "&amp;", "&#x2a;", "&ast", "snake_case_name", "a_b", "a*b", "2*3*4", "__init__",
                                       "*&amp;*", "_&lt;_", "**&copy;**", "<a_b>", "<x*y@z.co>", "[a_](/u_)", "[*](/*)"};
  static const Extensions exts[] = {kAll, kAll, ExtStrikethrough | ExtAutolinks, 0};
  size_t appends = 0;
  for (size_t round = 0; round < rounds; ++round) {
    std::string text;
    const size_t size = 200 + rng() % 1200;
    while (text.size() < size) {
      const uint32_t r = rng() % 16;
      if (r < 7) {
        text += pick(flanks);
      } else if (r < 12) {
        text.append(1 + rng() % (rng() % 3 == 0 ? 6 : 2), rng() % 2 ? '*' : '_');
      } else if (r < 14) {
        text += pick(others);
      } else {
        // A stretch with no run at all, over which an opener before it stays open.
        for (size_t k = 0, n = 20 + rng() % 160; k < n;) {
          const std::string f = pick(flanks);
          text += f;
          k += f.size();
        }
      }
    }
    const Extensions ext = exts[rng() % std::size(exts)];
    for (size_t max : {1, 4, 26}) {
      std::vector<std::string> chunks;
      if (max == 1) {
        for (char c : text) chunks.emplace_back(1, c);
      } else {
        chunks = Chunk(text, rng, max);
      }
      StreamChunks(chunks, ext, chunks.size(), 1,
                   "emphasis round " + std::to_string(round) + " ext " + std::to_string(ext) + ": " + Describe(chunks), true);
      if (HasFailure()) return;
      appends += chunks.size();
    }
  }
  if (std::getenv("MARKDOWN_STREAM_ROUNDS") != nullptr) std::printf("%zu paragraphs, %zu appends compared\n", rounds, appends);
}

// Long words of bytes that lengthen the tail's last text (letters, digits, "-", ",", ".", "/",
// ";", "?", quotes), which each append only lengthens while the word stays inert, and then bytes
// that make the word, read whole, something else: an "@" and a domain that make it a mail
// address, "://" that makes its letters a scheme, a "w" after a "w" that may begin a "www."
// (split between two appends), a delimiter, an entity, an escape, a backtick, a line end. Spaces
// are rare, so that the word reaches back to the seam or over many appends; chunks are as short
// as one byte. The streamed document must read as a fresh parse after every append.
TEST(Stream, GrowingPlainWordsMatchAFreshParseAfterEveryAppend) {
  const char* seedText = std::getenv("MARKDOWN_STREAM_SEED");
  const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 23;
  const size_t rounds = RoundsFromEnvironment(150);
  std::mt19937 rng(seed);
  auto pick = [&rng](auto& list) { return std::string(list[rng() % std::size(list)]); };
  static const char* const inert[] = {"word", "path", "x1", "7", "é", "-", ",", ".", "/", ";", "?", "'", "\"", "w", "w", "ww",
                                      "http", "mail", "example", "com", "org", "Token42-"};
  static const char* const turns[] = {"@", "@example.com", "@b.co", "://", "://e.org/x", ".", "w", "ww", "www.", "www.e.com",
                                      "_", "__", "*", "**", "~~", "&amp;", "&#64;", "&", "\\", "\\*", "`", "``", "[", "]",
                                      "](", "<", ">", ":", "!", "$", "\n", "  \n", " ", "\t"};
  static const Extensions exts[] = {kAll, kAll, kAll, ExtAutolinks, 0};
  size_t appends = 0;
  for (size_t round = 0; round < rounds; ++round) {
    std::string text;
    // Sometimes a settled front of spaced words first, so that the seam stands inside the text.
    if (rng() % 2 == 0) text = rng() % 2 ? "Some words *here* and " : "A `b` c ";
    const size_t size = 100 + rng() % 1500;
    while (text.size() < size) {
      const uint32_t r = rng() % 24;
      text += r < 21 ? pick(inert) : pick(turns);
    }
    const Extensions ext = exts[rng() % std::size(exts)];
    for (size_t max : {1, 3, 20}) {
      std::vector<std::string> chunks;
      if (max == 1) {
        for (char c : text) chunks.emplace_back(1, c);
      } else {
        chunks = Chunk(text, rng, max);
      }
      // Streaming sometimes ends early: the tail's list is then made plain from its kept one.
      const size_t stop = rng() % 4 == 0 ? 1 + rng() % chunks.size() : chunks.size();
      StreamChunks(chunks, ext, stop, 1,
                   "plain words round " + std::to_string(round) + " ext " + std::to_string(ext) + ": " + Describe(chunks), true);
      if (HasFailure()) return;
      appends += std::min(stop, chunks.size());
    }
  }
  if (std::getenv("MARKDOWN_STREAM_ROUNDS") != nullptr) std::printf("%zu paragraphs, %zu appends compared\n", rounds, appends);
}

// One step of a document's life: an append, an edit, a Set, or streaming switched.
struct Step {
  enum Op { Append, Edit, Set, On, Off } op;
  std::string text;
  int64_t a = 0, b = 0;  // the bytes an edit replaces
};

// The first n steps as code, so that a failing case can be copied into a test.
std::string Describe(const std::vector<Step>& steps, size_t n) {
  static const char* const ops[] = {"Append", "Edit", "Set", "On", "Off"};
  std::string out;
  for (size_t k = 0; k < n && k < steps.size(); ++k) {
    const Step& s = steps[k];
    out += std::string(k == 0 ? "{" : ", ") + "{Step::" + ops[s.op];
    if (s.op == Step::Append || s.op == Step::Edit || (s.op == Step::Set && !s.text.empty())) out += ", " + Quoted(s.text);
    if (s.op == Step::Edit || (s.op == Step::Set && s.text.empty())) out += ", " + std::to_string(s.a);
    if (s.op == Step::Edit) out += ", " + std::to_string(s.b);
    out += "}";
  }
  return out + "}";
}

// Takes the steps, comparing after each with a new document given the same text.
void StepAndCompare(Extensions ext, const std::vector<Step>& steps, const std::string& what) {
  // Stops at the first difference of these steps; earlier cases' failures do not count.
  const auto failures = [] { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
  const int before = failures();
  Document d(ext);
  std::string text;
  bool streaming = false;
  for (size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    switch (s.op) {
      case Step::Append:
        d.Append(s.text);
        text += s.text;
        break;
      case Step::Edit:
        d.Edit(s.a, s.b, s.text);
        text.replace(static_cast<size_t>(s.a), static_cast<size_t>(s.b - s.a), s.text);
        break;
      case Step::Set:
        // No text: the first a bytes of the text.
        text = s.text.empty() ? text.substr(0, static_cast<size_t>(s.a)) : s.text;
        d.Set(text);
        break;
      case Step::On:
      case Step::Off:
        streaming = s.op == Step::On;
        d.SetStreaming(streaming);
        break;
    }
    Document fresh(ext);
    DocumentInspector::healAnew(fresh);
    fresh.SetStreaming(streaming);
    fresh.Set(text);
    ExpectSameDocument(d, fresh, what + " after step " + std::to_string(k + 1) + ": " + Describe(steps, k + 1));
    if (failures() != before) return;
  }
}

TEST(Stream, EditsAndSwitchesMatchAFreshParse) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // Streaming switched on holds back bytes read before: the line read last ran past a
      // character's first byte, a lone pipe may begin a table, and a block that ended before a
      // held line is the last one, open, again.
      {"streaming off and on with a held character", {{Step::On}, {Step::Append, "a\na\xE6"}, {Step::Off}, {Step::On}}},
      {"streaming on with a pipe line", {{Step::Set, "|\n"}, {Step::On}}},
      {"streaming on with a held marker after an edit",
       {{Step::Set, "\n.\n\n"}, {Step::Append, "`"}, {Step::Edit, "1.", 0, 0}, {Step::On}}},
      // The edit is in a table split off a paragraph, which begins on that paragraph's line: the
      // paragraph's line, after the edit, is a row of the table before it.
      {"an edit makes a paragraph's line a table's row", {{Step::Set, "a\n:-:\n|\nc|c\n-|-\n"}, {Step::Edit, "", 7, 8}}},
      // A byte-order mark moved off the start is text.
      {"a byte-order mark moved off the start", {{Step::Append, "\xEF\xBB\xBF["}, {Step::Edit, "\n", 0, 0}}},
      // The blocks after the edit are taken over; an append then parses again from one of them.
      {"an append after blocks taken over", {{Step::Set, "'\n# \n>\n\r[m"}, {Step::Edit, "", 2, 7}, {Step::Append, "]:|"}}},
      // A link label that begins with a caret is no footnote's.
      {"a link label like a footnote's", {{Step::Set, "[^n ]:_\n\r[^n]:[^n]"}, {Step::Edit, "\xBF", 0, 0}}},
      // A footnote's label, unlike a link's, may hold a "[".
      // A definition made before the streamed block names the label its list ended in.
      {"a definition of a label the tail ended in", {{Step::On}, {Step::Set, "$\n\nk [ref]"}, {Step::Edit, "[ref]:", 0, 0}}},
      {"a definition of a label a table cell ended in",
       {{Step::On}, {Step::Set, "$\n\n| a |\n|-|\n| [ref]"}, {Step::Edit, "[ref]:", 0, 0}}},
      {"a footnote label with a bracket", {{Step::On}, {Step::Append, "[^a[b"}, {Step::Append, "]:"}}},
  };
  for (const Case& c : cases) {
    for (Extensions e : {kAll, Extensions(0)}) StepAndCompare(e, c.steps, c.name + (" ext " + std::to_string(e)));
  }
}

// Edits anywhere (inside characters and the byte-order mark too), Set to a prefix or to another
// text, streaming switched off and on, among appends in chunks of any size: after every step
// the document must be what a new document given the same text, streaming or not, makes of it.
class StepMaker {
 public:
  explicit StepMaker(uint32_t seed) : maker_(seed), rng_(seed + 1) {}

  std::vector<Step> Make() {
    std::vector<Step> steps;
    if (rng_() % 2 == 0) steps.push_back({Step::On});
    size_t size = 0;
    std::vector<std::string> chunks;
    size_t next = 0;
    for (int k = 0; k < 40; ++k) {
      const uint32_t op = rng_() % 10;
      if (op < 4) {
        if (next == chunks.size()) {
          chunks = Chunk(maker_.Make(), rng_, 1 + rng_() % 40);
          next = 0;
        }
        size += chunks[next].size();
        steps.push_back({Step::Append, chunks[next++]});
      } else if (op < 7) {
        // Mostly near the front, where the byte-order mark and the first blocks are.
        const int64_t a = static_cast<int64_t>(rng_() % 3 == 0 ? std::min<size_t>(size, rng_() % 5) : rng_() % (size + 1));
        const int64_t b = std::min(static_cast<int64_t>(size), a + (rng_() % 3 == 0 ? 0 : static_cast<int64_t>(rng_() % 9)));
        static const char* const inserts[] = {"", "x", "*", "\n", "\n\n", "- ", "# ", "|", "| a | b |\n", "-|-", ":-:",
                                              "\r", "```\n", "[ref]", "[ref]: /n\n", "> ", "    ", "[^n]: n\n", "$$\n",
                                              "<div>\n", "\xEF\xBB\xBF", "\xEF", "\xBB\xBF", "\xC3", "\xA9", "\xC3\xA9",
                                              "\xF0\x9F", "\x98\x80", "1. ", "***", "`", "&amp;", "a@b.co", " "};
        const std::string t = inserts[rng_() % (sizeof(inserts) / sizeof(inserts[0]))];
        size += t.size() - static_cast<size_t>(b - a);
        steps.push_back({Step::Edit, t, a, b});
      } else if (op < 8) {
        Step s{Step::Set};
        s.a = static_cast<int64_t>(rng_() % (size + 1));  // a prefix of the text, when no text is given
        if (rng_() % 2 == 0) s.text = maker_.Make();
        size = s.text.empty() ? static_cast<size_t>(s.a) : s.text.size();
        steps.push_back(s);
      } else {
        steps.push_back({rng_() % 2 == 0 ? Step::On : Step::Off});
      }
    }
    return steps;
  }

 private:
  ReplyMaker maker_;
  std::mt19937 rng_;
};

TEST(Stream, EditsSetsAndSwitchesMatchAFreshParseAfterEveryStep) {
  const char* seedText = std::getenv("MARKDOWN_STREAM_SEED");
  const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 3;
  const size_t rounds = RoundsFromEnvironment(300);
  StepMaker maker(seed);
  std::mt19937 rng(seed + 2);
  static const Extensions exts[] = {kAll, kAll, kAll, ExtTables, ExtFootnotes | ExtStrikethrough, 0};
  for (size_t round = 0; round < rounds; ++round) {
    StepAndCompare(exts[rng() % 6], maker.Make(), "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kivo::parser
