// The document model and its incremental updates: what is kept, what is parsed again, and what
// the streaming cut holds back.
#include "kivo/ui/markdown/parser/document.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kivo/ui/markdown/parser/inline.h"
#include "kivo/ui/markdown/parser/fixtures_test.h"

namespace kivo::parser {

namespace {


int Find(Document& d, Kind k, int from = 0) {
  for (int i = from; i < d.Len(); ++i) {
    if (d.Block(i).Kind == k) return i;
  }
  return -1;
}

TEST(Document, NewAndNames) {
  Document d = New(kAll);
  EXPECT_EQ(d.Len(), 1);
  EXPECT_EQ(d.Block(0).Kind, Root);
  EXPECT_EQ(d.Lines(0), "");
  EXPECT_EQ(d.Extensions(), kAll);
  EXPECT_EQ(String(Kind(13)), "math block");
  EXPECT_EQ(String(Kind(14)), "unknown");
  EXPECT_EQ(String(InlineKind(11)), "footnote reference");
  EXPECT_EQ(String(InlineKind(12)), "unknown");
  d.Set("```go  main.go\nx\n```\n\npara");
  EXPECT_EQ(d.Block(1).Language(), "go");
  EXPECT_EQ(d.Block(1).Info(), "go  main.go");
  EXPECT_EQ(d.Block(2).Language(), "");
}

TEST(Document, SetChangesOnlyWhatDiffers) {
  Document d(kAll);
  d.Set("one\n\ntwo");
  ReadAll(d);
  const uint32_t rev1 = d.Block(1).Revision();
  const uint32_t revs = DocumentInspector::revs(d);
  d.Set("one\n\ntwo");  // identical: nothing is parsed
  EXPECT_EQ(DocumentInspector::revs(d), revs);
  d.Set("one\n\ntwo three");  // an extension: only the tail is parsed again
  ReadAll(d);
  EXPECT_EQ(d.Block(1).Revision(), rev1);
  EXPECT_EQ(DocumentInspector::revs(d), revs + 1);

  Document e(kAll);
  e.Set("abcabc");
  e.Set("abc");  // prefix 3; the suffix may not overlap it, so bytes 3 to 6 go
  EXPECT_EQ(e.Source(), "abc");
  EXPECT_EQ(e.Lines(1), "abc\n");

  e.Edit(1, 1, "");
  EXPECT_EQ(e.Source(), "abc");
  e.Edit(3, 3, "d");
  EXPECT_EQ(e.Source(), "abcd");
  EXPECT_EQ(e.Lines(1), "abcd\n");
}

TEST(Document, ContentIsASliceWhenLinesAreContiguous) {
  Document d(kAll);
  d.Set("a\r\nb");
  d.Inlines(1);
  EXPECT_EQ(DocumentInspector::textS(d, 1), -1);
  EXPECT_EQ(d.Lines(1), "a\nb\n");
  d.Set("a\nb");
  d.Inlines(1);
  EXPECT_EQ(DocumentInspector::textS(d, 1), 0);

  // A tab the indentation used only partly leaves spaces in front of the line.
  d.Set("- a\n\n\t\tcode");
  int code = Find(d, CodeBlock);
  ASSERT_GT(code, 0);
  auto [line, offset] = d.Line(code, 0);
  EXPECT_EQ(line, "  code");
  EXPECT_EQ(offset, 7);
}

TEST(Document, CellOffsetsSkipEscapedPipes) {
  Document d(kAll);
  d.Set("| h |\n|-|\n| a\\|b *c* |");
  int cell = Find(d, TableCell, Find(d, TableRow, 3));
  ASSERT_GT(cell, 0);
  const std::vector<Inline>& l = d.Inlines(cell);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].Text, "a|b ");
  EXPECT_EQ(l[1].Kind, InlineEmphasis);
  EXPECT_EQ(d.Source().substr(static_cast<size_t>(l[1].Start), 3), "*c*");
}

TEST(Streaming, IncompleteCharacterIsHeldBack) {
  Document d(kAll);
  d.SetStreaming(true);
  d.Append("caf\xC3");
  EXPECT_EQ(d.Cut(), 3);
  EXPECT_EQ(d.Lines(1), "caf\n");
  d.Append("\xA9");
  EXPECT_EQ(d.Cut(), 5);
  EXPECT_EQ(d.Lines(1), "caf\xC3\xA9\n");
  // A malformed ending is not waited for.
  d.Append("\xC3\x28");
  EXPECT_EQ(d.Cut(), 7);
}

TEST(Streaming, ShortMarkerLinesAreHeldBack) {
  for (const char* marker : {"-", "1.", "```", "##", "1)"}) {
    SCOPED_TRACE(marker);
    Document d(kAll);
    d.SetStreaming(true);
    d.Set(std::string("para\n") + marker);
    EXPECT_EQ(d.Cut(), 5);
    EXPECT_EQ(d.Lines(1), "para\n");
    d.Set(std::string("para\n") + marker + "\n");
    EXPECT_EQ(d.Cut(), static_cast<int64_t>(d.Source().size()));
  }
  Document d(kAll);
  d.SetStreaming(true);
  d.Set("para\n- it");
  EXPECT_EQ(Find(d, List), 2);
}

TEST(Streaming, TableHeaderWaitsForItsDelimiterRow) {
  Document d(kAll);
  d.SetStreaming(true);
  d.Set("text\n| a | b |\n");
  EXPECT_EQ(d.Cut(), 5);
  EXPECT_EQ(Find(d, Table), -1);
  d.Append("| - | - |\n");
  int table = Find(d, Table);
  ASSERT_GT(table, 0);
  EXPECT_EQ(d.Block(Find(d, TableRow)).Header, true);

  Document e(kAll);
  e.SetStreaming(true);
  e.Set("text\n| a | b |\n");
  e.Append("plain\n");
  EXPECT_EQ(e.Lines(1), "text\n| a | b |\nplain\n");

  // While the table grows, each append parses it again from the paragraph it was split off.
  Document g(kAll);
  g.Set("p\n| a |\n|---|\n| 1 |\n");
  EXPECT_EQ(DocumentInspector::restartAt(g), 1);
  EXPECT_EQ(DocumentInspector::restart(g), 0);
}

TEST(Streaming, EveryAppendLeavesAPointToResumeAt) {
  // Byte by byte, through lines that begin like text but may turn into something else, lines
  // of paragraph text in lists and items, lazy lines and indented lines after a blank one.
  const std::string text =
      "Para one\ncontinues here\n\nNew para\n  indented more\n[x]: /u\n\n- item\n  line two\nlazy three\n"
      "  - nested\n    deeper\n  back in the item\n1x\n\n    code\n> quote\nlazy quote\n1. one\n   two\n\n"
      "[y] para\nnext\n\nword\n===\n- a\n-  b\n+ c\n10) d\n- - -\n*\tx\n-     five spaces\n* [ ] task\n1234567890. e\n\n```\n- in code\n```\n"
      "- a\n  - b\n      - c\n   1. d\n  2. e\n         f\n\npara\n2. x\n1) y\n";
  Document d(kAll);
  d.SetStreaming(true);
  for (size_t n = 1; n <= text.size(); ++n) {
    d.Append(text.substr(n - 1, 1));
    ASSERT_TRUE(DocumentInspector::resumes(d)) << "after " << n << " bytes";
  }
  // A line of paragraph text is read once, however many appends it takes to arrive.
  for (const char* prefix : {"Para o", "Para one\ncontin", "- item\n  line t", "- item\n  line two\nlazy th",
                             "- a\n  - b\n    c\n  d", "> a\nb", "a\n\nb", "- item\n- sec", "1. one\n2) tw",
                             "para\n\n* it", "- a\n  b\n  - ne", "- a\n  - b\n    1. c",
                             // Begun by a "[" that can begin neither a definition nor a task marker.
                             "[a][b]x", "[a],[b", "[[a]", "p\n\n[a](b", "- [a]x", "[a][b]\nnext li", "[a]\\[b]\nc",
                             "[^a b]x", "[^a]x", "[^]x"}) {
    SCOPED_TRACE(prefix);
    Document e(kAll);
    e.SetStreaming(true);
    e.Append(prefix);
    EXPECT_TRUE(DocumentInspector::resumesAfterLine(e));
  }
  // Lines that more bytes may make a definition or a task marker are read again.
  for (const char* prefix : {"[a]", "[a]:", "[a] b", "[a\\]b", "- [x", "- [x]", "[a]\nnext", "[^n]",
                            // A footnote's label may hold a "[" and ends at the first "]".
                            "[^a[b", "[^a[b]"}) {
    SCOPED_TRACE(prefix);
    Document e(kAll);
    e.SetStreaming(true);
    e.Append(prefix);
    EXPECT_FALSE(DocumentInspector::resumesAfterLine(e));
  }
}

TEST(Streaming, TurningItOffParsesTheTailPlainly) {
  Document d(kAll);
  d.SetStreaming(true);
  d.Set("done.\n\nfoo **bar");
  const std::vector<Inline>& healed = d.Inlines(2);
  ASSERT_EQ(healed.size(), 3u);
  EXPECT_EQ(healed[1].Kind, InlineStrong);
  EXPECT_TRUE(d.Block(2).Healed());
  d.SetStreaming(false);
  EXPECT_FALSE(d.Block(2).Healed());
  const std::vector<Inline>& plain = d.Inlines(2);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].Text, "foo **bar");
}

TEST(Incremental, AppendsKeepClosedBlocksAndTakeOverIdenticalOnes) {
  Document d(kAll);
  d.Set("intro\n\n- one\n- two");
  ReadAll(d);
  const int intro = 1, one = Find(d, Paragraph, 3);
  const uint32_t introRev = d.Block(intro).Revision(), oneRev = d.Block(one).Revision();
  const uint32_t revs = DocumentInspector::revs(d);
  d.Append(" more");  // the list is parsed again; its first item comes back unchanged
  ReadAll(d);
  EXPECT_EQ(d.Block(intro).Revision(), introRev);
  EXPECT_EQ(d.Block(one).Revision(), oneRev);
  EXPECT_EQ(DocumentInspector::revs(d), revs + 1);  // only "two more" was parsed
}

TEST(Incremental, AStreamedParagraphKeepsItsSeamWhenAChunkEndsInMarkers) {
  // A seam put just before "**" leaves the heal a rest it trims away, and the whole growing
  // paragraph is parsed again: the seam must stay before a word.
  Document d(kAll);
  d.SetStreaming(true);
  const char* const chunks[] = {"these words come first **", "bold** and then ~~", "struck~~ and `", "code` and *"};
  for (int k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    d.Append(chunks[k % 4]);
    ASSERT_EQ(d.Len(), 2);
    d.Inlines(1);
    EXPECT_GE(DocumentInspector::seamAt(d), 0);
  }
}

TEST(Incremental, StreamedItemsKeepTheInlinesOfTheItemBefore) {
  // Each line that starts an item is read again by the next append, which closes the item
  // before it once more; that item's paragraph keeps its list and revision even when only the
  // blocks after it are read in between, as a view reads a stream.
  Document d(kAll);
  d.SetStreaming(true);
  d.Append("- one *a*\n- tw");
  ReadAll(d);
  const int one = Find(d, Paragraph);
  const uint32_t oneRev = d.Block(one).Revision();
  for (const char* chunk : {"o *b*\n- thr", "ee *c*\n- fo", "ur *d*\n"}) {
    d.Append(chunk);
    for (int i = one + 1; i < d.Len(); ++i) d.Inlines(i);
  }
  EXPECT_EQ(d.Block(one).Revision(), oneRev);
  ASSERT_EQ(d.Inlines(one).size(), 3u);  // "one ", the emphasis and its text
  EXPECT_EQ(d.Inlines(one)[1].Kind, InlineEmphasis);
}

TEST(Incremental, EditReusesTheBlocksAfterIt) {
  Document d(kAll);
  d.Set("b1\n\nb2\n\nb3 *x*\n\nb4 *y*\n\nb5 *z*\n");
  ReadAll(d);
  const uint32_t rev4 = d.Block(4).Revision(), rev5 = d.Block(5).Revision();
  const int64_t start5 = d.Inlines(5)[1].Start;
  d.Edit(10, 10, " inserted");  // inside the third block
  EXPECT_EQ(d.Lines(3), "b3 inserted *x*\n");
  EXPECT_EQ(d.Block(4).Revision(), rev4);
  EXPECT_EQ(d.Block(5).Revision(), rev5);
  const std::vector<Inline>& l5 = d.Inlines(5);
  EXPECT_EQ(l5[1].Start, start5 + 9);
  EXPECT_EQ(d.Source().substr(static_cast<size_t>(l5[1].Start), 3), "*z*");
}

TEST(Incremental, DefinitionChangesDropExactlyTheBlocksThatUsedThem) {
  Document d(kAll);
  d.Set("[a] here\n\nno links\n\n[a] and [b]\n\n[^n] note\n\n[a]: /one\n\n[^n]: text\n");
  ReadAll(d);
  const uint32_t r1 = d.Block(1).Revision(), r2 = d.Block(2).Revision(), r3 = d.Block(3).Revision();
  const uint32_t r4 = d.Block(4).Revision();
  // Adding an unrelated definition drops nothing.
  d.Append("\n[zzz]: /z\n");
  EXPECT_EQ(d.Block(1).Revision(), r1);
  EXPECT_EQ(d.Block(3).Revision(), r3);
  // Changing "a" drops the first and third paragraphs only.
  std::string text(d.Source());
  text.replace(text.find("/one"), 4, "/two");
  d.Set(text);
  ReadAll(d);
  EXPECT_NE(d.Block(1).Revision(), r1);
  EXPECT_EQ(d.Block(2).Revision(), r2);
  EXPECT_NE(d.Block(3).Revision(), r3);
  EXPECT_EQ(d.Block(4).Revision(), r4);
  EXPECT_EQ(d.Inlines(1)[0].Dest, "/two");
  // Removing the footnote definition drops the block that referenced it.
  text = std::string(d.Source());
  text.erase(text.find("[^n]: text"), 10);
  d.Set(text);
  EXPECT_NE(d.Block(4).Revision(), r4);
  EXPECT_EQ(d.Inlines(4)[0].Kind, InlineText);
}

}  // namespace
}  // namespace kivo::parser

namespace kivo::parser {
namespace {

// Texts whose constructs straddle the points where the streaming tail's settled front ends:
// emphasis whose closer comes many words later, links whose "]" or ")" arrive late, backtick
// runs that an append splits, entities and escapes cut in two, autolinks that grow, and last
// lines that turn into an underline, a delimiter row or a lazy continuation.
const char* const kSeamTexts[] = {
    "Words go on and on with **strong text that spans many words before it closes** and more words "
    "after it, *em that opens here and closes after several more words* then ~~struck words that run "
    "on~~ and a__b__c and foo*bar* and ***both that span words*** and then ~one~ and ~two~ end",
    "A [link text that runs on for many words](https://example.com/a/long/path \"and a title\") then "
    "more words and ![an image whose alt runs on](/i.png) and a [ref] and [broken](<no end and "
    "then words enough to move the seam on past it all",
    "Code ``span with ` inside that goes on`` and `one that closes after many more words of text` "
    "then ``` three ``` and a lone ` tick and more words after it so the seam moves on again",
    "Entities &amp; and &copy; and &#x41; and &#65; in words, escapes \\* and \\` and \\[ and a "
    "hard break\\\nafter it, www.example.com/path and https://x.org/a_(b) and me@example.com end",
    "A paragraph of several words that goes on long enough\nand becomes a heading when\n===\n\n"
    "Words that go on long enough to move the seam before | a | b\n|---|---|\n| 1 | 2 |\n\n"
    "> a quote whose words go on for a while *with em\nlazy words that close it* and on\n",
    "Some words then a [link whose text is long](</a path with spaces that runs on for many more words "
    "than the seam needs> and (a ](<dest that never closes with words on and on) then [x](/y) end",
    "A [b] and an escaped \\](< angle that never closes goes on for many words after it, so that the "
    "seam moves past it while the heal still closes it at the end",
    "- an item whose words run on with `code` and *em* until\n  it continues on an indented line **with\n"
    "  strong that closes** here and [a link\n  over lines](/x) end\n",
};

void ExpectSameInlines(const std::vector<Inline>& got, const std::vector<Inline>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE("inline " + std::to_string(k));
    EXPECT_EQ(got[k].Kind, want[k].Kind);
    EXPECT_EQ(got[k].Text, want[k].Text);
    EXPECT_EQ(got[k].Dest, want[k].Dest);
    EXPECT_EQ(got[k].Title, want[k].Title);
    EXPECT_EQ(got[k].Start, want[k].Start);
    EXPECT_EQ(got[k].End, want[k].End);
    EXPECT_EQ(got[k].Next, want[k].Next);
    EXPECT_EQ(got[k].Auto, want[k].Auto);
    EXPECT_EQ(got[k].Display, want[k].Display);
    EXPECT_EQ(got[k].Pending, want[k].Pending);
  }
}

// After every append, each block's list must be what one parse of its whole content gives
// (healed for the tail), in a document given the text so far at once.
void StreamAgainstWholeParses(const std::string& text, const std::vector<size_t>& cuts) {
  Document d(kAll);
  d.SetStreaming(true);
  size_t prev = 0;
  for (size_t c : cuts) {
    d.Append(std::string_view(text).substr(prev, c - prev));
    prev = c;
    ReadAll(d);
    Document fresh(kAll);
    fresh.SetStreaming(true);
    fresh.Set(text.substr(0, c));
    SCOPED_TRACE("text up to " + std::to_string(c));
    ASSERT_EQ(d.Len(), fresh.Len());
    for (int i = 1; i < fresh.Len(); ++i) {
      SCOPED_TRACE("block " + std::to_string(i));
      const bool tail = i == DocumentInspector::tail(fresh);
      ExpectSameInlines(d.Inlines(i), DocumentInspector::parseWhole(fresh, i, tail));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(Document, StreamedInlinesEqualWholeParsesAtEveryCut) {
  for (const char* text : kSeamTexts) {
    const std::string t(text);
    std::vector<size_t> every;
    for (size_t n = 1; n <= t.size(); ++n) every.push_back(n);
    StreamAgainstWholeParses(t, every);
    if (HasFailure()) return;
    std::mt19937 rng(17);
    for (int round = 0; round < 8; ++round) {
      std::vector<size_t> cuts;
      for (size_t c = 1 + rng() % 12; c < t.size(); c += 1 + rng() % 12) cuts.push_back(c);
      cuts.push_back(t.size());
      StreamAgainstWholeParses(t, cuts);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kivo::parser
