// Block structure, inline lists, extended autolinks and the streaming heal, each as a table of
// inputs and compact outlines of the result.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/parser/fixtures_test.h"
#include "kivo/ui/markdown/parser/inline.h"

namespace kivo::parser {
namespace {


// Renders parsed documents as short strings and compares them with expected ones, so that a
// failure shows the whole tree at once. A test fills a Document with Set, then reads either the
// block tree through Outline or an inline list through Inlines, FirstInlines or Healed; Q quotes
// the leaf text for both forms. Block 0 is the root, so the first real block has index 1, and many
// tests rely on that numbering. The streaming tests switch streaming on before Set, because
// healing concerns text that may still grow. Where a tree's shape matters to later index checks,
// the test asserts the outline first.
std::string Q(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Blocks as a compact outline: kind, key fields, children in brackets, leaf text quoted.
std::string Outline(Document& d, int i = 0) {
  const Block& b = d.Block(i);
  std::string s;
  switch (b.Kind) {
    case Root:
      break;
    case Paragraph:
      s = "p";
      break;
    case Heading:
      s = "h" + std::to_string(b.Level);
      break;
    case ThematicBreak:
      s = "hr";
      break;
    case CodeBlock:
      // An indented block prints as "code" and a fenced one as "fence"; the info string is added
      // only when there is one, as in fence(go x).
      s = b.Fenced ? "fence" : "code";
      if (!b.Info().empty()) s += "(" + std::string(b.Info()) + ")";
      break;
    case HTMLBlock:
      s = "html";
      break;
    case Quote:
      s = "quote";
      break;
    case List:
      s = b.Ordered ? "ol" + std::to_string(b.Number) : "ul";
      // Tight is the unmarked form, so a list with a blank line between its items is the one that
      // stands out, as ul-loose.
      if (!b.Tight) s += "-loose";
      break;
    case Item:
      s = b.Task == TaskChecked ? "li[x]" : b.Task == TaskUnchecked ? "li[ ]" : "li";
      break;
    case Table:
      s = "table(";
      // The enumerator's value is the index into the string, so the letters must stay in the order
      // of the Align enumerators. The columns "-" and ":-:" give "nc".
      for (Align a : b.Align) s += "nlcr"[a];
      s += ")";
      break;
    case TableRow:
      s = b.Header ? "th" : "tr";
      break;
    case TableCell:
      s = "c";
      break;
    case FootnoteDefinition:
      s = "fn(" + std::string(b.Label()) + ")";
      break;
    case MathBlock:
      s = "math";
      break;
  }
  // An exclamation mark shows a fence or math block whose closing marker has not been seen, such
  // as "```go x" followed by code up to the end of the text.
  if (b.Open && (b.Fenced || b.Kind == MathBlock)) s += "!";
  // Cells print their text even when it is empty, so that a short row padded to the table's width
  // shows c"" for the missing cell. For other kinds the line count decides: "#" has no line and
  // prints h1, while "# #" prints h1"".
  if (d.LineCount(i) > 0 || b.Kind == TableCell) {
    std::string lines = d.Lines(i);
    // Lines ends its text with a newline; dropping that last one keeps it out of the outline,
    // while newlines between lines stay visible as \n.
    if (!lines.empty()) lines.pop_back();
    s += Q(lines);
  }
  std::vector<int> kids = d.Children(i);
  if (!kids.empty()) {
    std::string inner;
    for (int k : kids) inner += (inner.empty() ? "" : " ") + Outline(d, k);
    // The root has no name of its own, so its children stand side by side without brackets.
    s += i == 0 ? inner : "[" + inner + "]";
  }
  return s;
}

// An inline list as text: leaves as kind"text", containers as kind(children).
std::string Inlines(const std::vector<Inline>& list, size_t from, size_t to) {
  std::string s;
  // The list is a tree stored flat: an entry's descendants follow it directly and Next is the
  // index just past them. Jumping by Next visits siblings, and the recursion over i + 1 to Next
  // visits the children. The loop ends because Next is greater than i, which OffsetsAndTreeShape
  // checks.
  for (size_t i = from; i < to; i = static_cast<size_t>(list[i].Next)) {
    const Inline& in = list[i];
    if (!s.empty()) s += " ";
    // Built for leaves too, where the range is empty and the resulting "()" goes unused.
    const std::string kids = "(" + Inlines(list, i + 1, static_cast<size_t>(in.Next)) + ")";
    switch (in.Kind) {
      case InlineText:
        s += Q(in.Text);
        break;
      case InlineSoftBreak:
        s += "/";
        break;
      case InlineLineBreak:
        s += "//";
        break;
      case InlineCode:
        s += "code" + Q(in.Text);
        break;
      case InlineEmphasis:
        s += "em" + kids;
        break;
      case InlineStrong:
        s += "strong" + kids;
        break;
      case InlineStrikethrough:
        s += "del" + kids;
        break;
      case InlineLink:
      case InlineImage:
        s += in.Kind == InlineLink ? (in.Auto ? "auto" : "link") : "img";
        // The title follows the address after a space, and a question mark after the angle
        // brackets shows a link or image that is still pending.
        s += "<" + in.Dest + (in.Title.empty() ? "" : " " + in.Title) + ">" + (in.Pending ? "?" : "") + kids;
        break;
      case InlineHTML:
        s += "html" + Q(in.Text);
        break;
      case InlineMath:
        s += (in.Display ? "dmath" : "math") + Q(in.Text);
        break;
      case InlineFootnoteRef:
        s += "fn" + Q(in.Text);
        break;
    }
  }
  return s;
}

// The inlines of the first paragraph, heading or cell.
std::string FirstInlines(Document& d) {
  for (int i = 0; i < d.Len(); ++i) {
    Kind k = d.Block(i).Kind;
    if (k == Paragraph || k == Heading || k == TableCell) {
      const std::vector<Inline>& list = d.Inlines(i);
      return Inlines(list, 0, list.size());
    }
  }
  // Reached when the text has no such block, for example when it consists of blanks and newlines.
  return "";
}

struct Case {
  const char* in;
  const char* want;
};

TEST(Blocks, Structure) {
  // Several rows come in pairs that mark a boundary. A list starting at 1 interrupts a paragraph
  // and one starting at 2 does not. A tab after ">" reaches from column 1 to column 4; one column
  // belongs to the quote marker and two remain, too few for code. With a second tab six columns
  // remain, four make the block code and two stay as spaces in its text.
  const Case cases[] = {
      {"\xEF\xBB\xBF# Title", "h1\"Title\""},
      {"a\n\xEF\xBB\xBF# b", "p\"a\\n\xEF\xBB\xBF# b\""},
      {"# a #\n## b ##   \n### c#\n#\n# #", "h1\"a\" h2\"b\" h3\"c#\" h1 h1\"\""},
      {"a\n2. b", "p\"a\\n2. b\""},
      {"a\n1. b", "p\"a\" ol1[li[p\"b\"]]"},
      {"a\n-", "h2\"a\""},
      {"a\n- ", "h2\"a\""},
      {"a\n===\nb", "h1\"a\" p\"b\""},
      {"```go x\ncode\n", "fence(go x)!\"code\""},
      {"```\na\n```\nb", "fence\"a\" p\"b\""},
      {"~~~\na\n```\n~~~~", "fence\"a\\n```\""},
      {"    a\n\n    b\n\n", "code\"a\\n\\nb\""},
      {"[x]: /u\n\n[x]", "p\"[x]\""},
      {"[x]: /u", ""},
      {"- a\n- b", "ul[li[p\"a\"] li[p\"b\"]]"},
      {"- a\n\n- b", "ul-loose[li[p\"a\"] li[p\"b\"]]"},
      {"- a\n+ b", "ul[li[p\"a\"]] ul[li[p\"b\"]]"},
      {"3) a\n4) b", "ol3[li[p\"a\"] li[p\"b\"]]"},
      {"-\n  a", "ul[li[p\"a\"]]"},
      {"- a\n  > b\nc", "ul[li[p\"a\" quote[p\"b\\nc\"]]]"},
      {"> a\nb\n\n> c", "quote[p\"a\\nb\"] quote[p\"c\"]"},
      {"***\n- - -\n_ _ _ x", "hr hr p\"_ _ _ x\""},
      {"<div>\n*a*\n\nb", "html\"<div>\\n*a*\" p\"b\""},
      {"<!-- a\n\nb -->\nc", "html\"<!-- a\\n\\nb -->\" p\"c\""},
      {"<textarea>\n\n</TEXTAREA>\nx", "html\"<textarea>\\n\\n</TEXTAREA>\" p\"x\""},
      {"a\n<custom>\nb", "p\"a\\n<custom>\\nb\""},
      {"\tcode", "code\"code\""},
      {" \tcode", "code\"code\""},
      {">\tcode", "quote[p\"code\"]"},
      {">\t\tcode", "quote[code\"  code\"]"},
  };
  // A new Document for each row keeps state from one input out of the next, and the trace names
  // the input in a failure. Outline returns a std::string, so the comparison with the C string is
  // by content.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Document d(kAll);
    d.Set(c.in);
    EXPECT_EQ(Outline(d), c.want);
  }
}

TEST(Blocks, ExtensionStructure) {
  // The table rows pin the width rules: a short row is padded with empty cells, surplus cells are
  // dropped, and a header of one cell above a delimiter row of two is no table at all. An escaped
  // pipe does not split a cell, and the outline still shows its backslash. A block of math without
  // its closing marker runs over blank lines to the end.
  const Case cases[] = {
      {"- [x] done\n- [ ] todo", "ul[li[x][p\"done\"] li[ ][p\"todo\"]]"},
      {"- [x]", "ul[li[p\"[x]\"]]"},
      {"-   [x]\tdone", "ul[li[x][p\"done\"]]"},
      {"-\t[x] done", "ul[li[x][p\"done\"]]"},
      {"-\t\t[x] done", "ul[li[code\"  [x] done\"]]"},  // the padding used the tab only partly
      {"$$ x $$", "math\"x\""},
      {"$$ x $$ y", "p\"$$ x $$ y\""},
      {"$$\na\n\nb", "math!\"a\\n\\nb\""},
      {"\\[\nx\n$$\ny \\]\nz", "math\"x\\n$$\\ny \" p\"z\""},
      {"$$\nx\n$$\n\nafter", "math\"x\" p\"after\""},
      {"| a | b |\n| - | :-: |\n| 1 |\n| 1 | 2 | 3 |",
       "table(nc)[th[c\"a\" c\"b\"] tr[c\"1\" c\"\"] tr[c\"1\" c\"2\"]]"},
      {"p\n| a | b |\n|---|---|", "p\"p\" table(nn)[th[c\"a\" c\"b\"]]"},
      {"| a |\n|---|---|\n|---|", "p\"| a |\\n|---|---|\\n|---|\""},
      {"| a |\n|-|\nb\n\nc", "table(n)[th[c\"a\"] tr[c\"b\"]] p\"c\""},
      {"| a |\n|-|\n> q", "table(n)[th[c\"a\"]] quote[p\"q\"]"},
      {"|a\\|b|\n|-|", "table(n)[th[c\"a\\|b\"]]"},
      {"[^1]: one\n    two\n\n[^1]: again", "fn(1)[p\"one\\ntwo\"] fn(1)[p\"again\"]"},
      {"[^n]: a\nlazy", "fn(n)[p\"a\\nlazy\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Document d(kAll);
    d.Set(c.in);
    EXPECT_EQ(Outline(d), c.want);
  }
}

TEST(Blocks, TableSplitOffAParagraphJoinsIt) {
  Document d(kAll);
  d.Set("one\ntwo\n| a |\n|---|\n");
  // An ASSERT, because Block(2) below is the table only if the paragraph came out as block 1
  // before it.
  ASSERT_EQ(Outline(d), "p\"one\\ntwo\" table(n)[th[c\"a\"]]");
  const Block& table = d.Block(2);
  EXPECT_EQ(table.parse.joined, 1);
  EXPECT_EQ(table.parse.firstLine, 0);
}

TEST(Blocks, NestingIsBounded) {
  Document d(kAll);
  d.Set(std::string(100, '>') + " x");
  int quotes = 0;
  for (int i = 0; i < d.Len(); ++i) quotes += d.Block(i).Kind == Quote;
  // Of the 100 markers 99 open quotes, and the last one is left as text of the paragraph, as the
  // check on its lines shows.
  EXPECT_EQ(quotes, 99);
  EXPECT_EQ(d.Block(d.Len() - 1).Kind, Paragraph);
  EXPECT_EQ(d.Lines(d.Len() - 1), "> x\n");

  // Across lines too: every line continues the quotes above and tries to open more.
  std::string deep;
  // The lines hold 60, 120, 180, 240 and 300 markers, so the first stays below the bound and the
  // later ones exceed it.
  for (int line = 1; line <= 5; ++line) deep += std::string(static_cast<size_t>(60 * line), '>') + "\n";
  d.Set(deep);
  int depth = 0;
  // Climbs from the last block through its parents to the root, so that quotes on that one path
  // are counted rather than quotes in the whole document.
  for (int i = d.Len() - 1; i > 0; i = d.Block(i).Parent) depth += d.Block(i).Kind == Quote;
  EXPECT_LT(depth, 100);
}

TEST(Blocks, FirstFootnoteDefinitionWins) {
  Document d(kAll);
  d.Set("[^a]: one\n\n[^A]: two\n");
  int idx = -1;
  // The lookup must succeed before idx is used, since it would otherwise still be -1.
  ASSERT_TRUE(d.Footnote("a", &idx));
  // Labels match without regard to case, so both definitions compete for "a"; index 1 is the
  // earlier one.
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(d.Block(idx).Label(), "a");
}

TEST(Inlines, Leaves) {
  // Two spaces before a newline make a hard break and one makes a soft break, both trimmed, while
  // a tab is kept. A code span loses one space on either side unless it holds nothing but spaces.
  // A dollar sign does not close math after a space or before a digit, hence the plain text for
  // "$x $" and "$x$5".
  const Case cases[] = {
      {"a  \nb", "\"a\" // \"b\""},
      {"a \nb", "\"a\" / \"b\""},
      {"a\t\nb", "\"a\t\" / \"b\""},
      {"a\\\nb", "\"a\" // \"b\""},
      {"a\\", "\"a\\\""},
      {"\\*a\\* \\q", "\"*a* \\q\""},
      {"`` a ` b ``", "code\"a ` b\""},
      {"` `", "code\" \""},
      {"``x", "\"``x\""},
      {"`a\nb`", "code\"a b\""},
      {"`a``b`", "code\"a``b\""},
      {"&amp; a&amp;b &nope;", "\"& a&b &nope;\""},
      {"a $$ $$", "\"a $$ $$\""},
      {"$$x$$ and $y$", "dmath\"x\" \" and \" math\"y\""},
      {"$5 and $6", "\"$5 and $6\""},
      {"$x $", "\"$x $\""},
      {"$x$5", "\"$x$5\""},
      {"\\(x\\) \\[y\\]", "math\"x\" \" \" dmath\"y\""},
      {"\\(\\)", "\"()\""},
      {"<http://a.b/c> <a@b.co>", "auto<http://a.b/c>(\"http://a.b/c\") \" \" auto<mailto:a@b.co>(\"a@b.co\")"},
      {"<http://a b>", "\"<http://a b>\""},
      {"<a@-b.co> <a@b-.co> <a@bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.c>", "\"<a@-b.co> <a@b-.co> <a@bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.c>\""},
      {"a <b c='d'> e", "\"a \" html\"<b c='d'>\" \" e\""},
      {"  \n  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Document d(kAll & ~ExtAutolinks);  // angle-bracket autolinks only
    d.Set(c.in);
    EXPECT_EQ(FirstInlines(d), c.want);
  }
  // Runs of more than 1000 backticks never open a code span.
  const std::string long_run = std::string(1001, '`') + "a" + std::string(1001, '`');
  Document d(kAll);
  d.Set(long_run);
  // The two runs have equal length and would otherwise pair into a code span around "a"; at 1001
  // backticks, one above the limit, the input comes back as a single text.
  EXPECT_EQ(FirstInlines(d), Q(long_run));
}

TEST(Inlines, EmphasisAndStrikethrough) {
  // In "foo*bar**" the first run can both open and close, and the lengths 1 and 2 add up to 3, a
  // multiple of three, so they do not pair; the same rule keeps the outer star of
  // "*foo**bar**baz*" for the end. Runs of three tildes are tested behind "x " because at the
  // start of a line they would open a fence. The literals are split before "b" since the compiler
  // would otherwise read it as one more digit of the hex escape.
  const Case cases[] = {
      {"**a*", "\"*\" em(\"a\")"},
      {"***a***", "em(strong(\"a\"))"},
      {"*a **b** c*", "em(\"a \" strong(\"b\") \" c\")"},
      {"a*b*c", "\"a\" em(\"b\") \"c\""},
      {"a_b_c", "\"a_b_c\""},
      {"foo*bar**", "\"foo*bar**\""},
      {"*foo**bar**baz*", "em(\"foo\" strong(\"bar\") \"baz\")"},
      {"~a~ ~~b~~", "del(\"a\") \" \" del(\"b\")"},
      {"~~a~", "\"~~a~\""},
      {"x ~~~a~~~", "\"x ~~~a~~~\""},
      {"1~2~3", "\"1~2~3\""},
      {"_(_a_)_", "em(\"(\" em(\"a\") \")\")"},
      // Characters beyond ASCII beside a run: punctuation, white space, letters.
      {"a*\xE2\x80\x9E" "b\xE2\x80\x9C*c", "\"a*\xE2\x80\x9E" "b\xE2\x80\x9C*c\""},
      {"*\xE2\x80\x9E" "b\xE2\x80\x9C*", "em(\"\xE2\x80\x9E" "b\xE2\x80\x9C\")"},
      {"*\xC2\xA0" "a*", "\"*\xC2\xA0" "a*\""},
      {"\xC3\xA9~b~\xC3\xA9", "\"\xC3\xA9~b~\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Document d(kAll);
    d.Set(c.in);
    EXPECT_EQ(FirstInlines(d), c.want);
  }
}

TEST(Inlines, LinksAndReferences) {
  // A link may not contain another link, so the outer brackets become text, but an image may
  // contain one. Without a space before it, a quoted part belongs to the address. References are
  // matched after folding case and white space, and folding may change the length, as with the
  // capital sharp s and "SS".
  const Case cases[] = {
      {"[a](b)", "link<b>(\"a\")"},
      {"[a]( <b c> \"t\" )", "link<b c t>(\"a\")"},
      {"[a](b\"t\")", "link<b\"t\">(\"a\")"},
      {"[a [b](c) d](e)", "\"[a \" link<c>(\"b\") \" d](e)\""},
      {"![a [b](c)](d)", "img<d>(\"a \" link<c>(\"b\"))"},
      {"[a][b]\n\n[a]: /a", "\"[a][b]\""},
      {"[a][] [a]\n\n[a]: /a", "link</a>(\"a\") \" \" link</a>(\"a\")"},
      {"[a] [b]\n\n[a]: /a\n[b]: /b", "link</a>(\"a\") \" \" link</b>(\"b\")"},
      {"[Foo\n  BAR]\n\n[foo bar]: /fb", "link</fb>(\"Foo\" / \"BAR\")"},
      {"[ẞ]\n\n[SS]: /ss", "link</ss>(\"ẞ\")"},
      {"[a](<b)c>)", "link<b)c>(\"a\")"},
      {"[a](b(c)", "\"[a](b(c)\""},
      {"[a](\\(b)", "link<(b>(\"a\")"},
      {"[*a*](b)", "link<b>(em(\"a\"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Document d(kAll);
    d.Set(c.in);
    EXPECT_EQ(FirstInlines(d), c.want);
  }
  Document d(kAll);
  d.Set("[^1] ![^1] [^2]\n\n[^1]: n");
  // A footnote reference needs a definition, so [^2] stays text, and an exclamation mark before
  // [^1] keeps it from being a reference as well.
  EXPECT_EQ(FirstInlines(d), "fn\"1\" \" ![^1] [^2]\"");
  // Labels are recorded once each, found or not.
  EXPECT_EQ(d.Block(1).labels, (std::vector<std::string>{"^1", "^2"}));
  // However many a text uses, each used again and again, in the order of first use (more than
  // the parser remembers the normalised forms of, so that some share a place there).
  std::string text;
  std::vector<std::string> want;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 100; ++k) {
      text += "[l" + std::to_string(k) + "] ";
      // Labels are recorded in normalised form, here upper case: "[l0]" is stored as "L0". The 300
      // uses must leave 100 entries, so only the first round adds to the expectation.
      if (round == 0) want.push_back("L" + std::to_string(k));
    }
  }
  d.Set(text);
  // Called for its effect: the labels are compared after the block's inlines have been built.
  d.Inlines(1);
  EXPECT_EQ(d.Block(1).labels, want);
}

TEST(Inlines, ReferenceDefinitions) {
  const Case cases[] = {
      {"[a]: /u \"t\" x\n\n[a]", "\"[a]\""},  // a title followed by text: no definition
      {"[a]: /u\n\"t\" x\n\n[a]", "link</u>(\"a\")"},  // the title line is not part of it
      {"[a]: /one\n[a]: /two\n\n[a]", "link</one>(\"a\")"},
      {"[a]:\n/u\n'multi\nline'\n\n[a]", "link</u multi\nline>(\"a\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Document d(kAll);
    d.Set(c.in);
    std::string got;
    for (int i = 0; i < d.Len(); ++i) {
      if (d.Block(i).Kind == Paragraph) {
        const std::vector<Inline>& l = d.Inlines(i);
        // Keeps the last paragraph instead of the first. Where a definition is refused wholly or
        // in part, its text forms a paragraph of its own ahead of the "[a]" under test.
        got = Inlines(l, 0, l.size());
      }
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(Inlines, OffsetsAndTreeShape) {
  Document d(kAll);
  d.Set("x a&amp;b *em **st** e* [l](u)\n> q *r*\n> s");
  const std::vector<Inline>& l = d.Inlines(1);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l[0].Text, "x a&b ");
  EXPECT_EQ(l[0].Start, 0);
  // The text is six bytes long but its source is ten, because "&amp;" takes five bytes and decodes
  // to one. End counts source bytes.
  EXPECT_EQ(l[0].End, 10);
  // Next delimits subtrees, and the last top-level entry's Next is the list's length.
  size_t top = 0;
  while (static_cast<size_t>(l[top].Next) < l.size()) top = static_cast<size_t>(l[top].Next);
  EXPECT_EQ(l[top].Kind, InlineLink);
  for (size_t i = 0; i < l.size(); ++i) {
    // A Next equal to i would make a walk over siblings loop forever, and one beyond the size
    // would send it past the list.
    EXPECT_GT(l[i].Next, static_cast<int64_t>(i));
    EXPECT_LE(l[i].Next, static_cast<int64_t>(l.size()));
  }
  // A quoted paragraph's content is built from its lines; offsets still point into the source.
  int q = 0;
  for (int i = 0; i < d.Len(); ++i) {
    // The paragraph at the top level has the root, block 0, as its parent, so a parent above 0
    // picks the one in the quote.
    if (d.Block(i).Kind == Paragraph && d.Block(i).Parent > 0) q = i;
  }
  const std::vector<Inline>& ql = d.Inlines(q);
  // Fixes the positions used below: 0 is "q ", 1 the emphasis, 2 its text, 3 the line break and 4
  // the "s".
  ASSERT_EQ(Inlines(ql, 0, ql.size()), "\"q \" em(\"r\") / \"s\"");
  // The range of a container includes its markers, hence both asterisks.
  EXPECT_EQ(d.Source().substr(static_cast<size_t>(ql[1].Start), static_cast<size_t>(ql[1].End - ql[1].Start)), "*r*");
  // Between the break and "s" the source has a second "> " that the paragraph's content lacks, so
  // an offset counted in the content would point too far to the left.
  EXPECT_EQ(d.Source().substr(static_cast<size_t>(ql[4].Start), 1), "s");
}

TEST(Inlines, CacheAndKinds) {
  Document d(kAll);
  d.Set("# h\n\npara\n\n```\ncode\n```");
  const uint32_t before = d.Block(2).Revision();
  const std::vector<Inline>* first = &d.Inlines(2);
  const uint32_t rev = d.Block(2).Revision();
  // The first request builds the list and changes the block's revision. The second must return the
  // same list at the same address and leave the revision as it is.
  EXPECT_NE(rev, before);
  EXPECT_EQ(&d.Inlines(2), first);
  EXPECT_EQ(d.Block(2).Revision(), rev);
  EXPECT_TRUE(d.Inlines(3).empty());
  // For a code block the empty list is returned without marking the block as having inlines.
  EXPECT_FALSE(d.Block(3).inlOK);
}

TEST(Autolinks, Extended) {
  const Case cases[] = {
      {"www.a.com", "auto<http://www.a.com>(\"www.a.com\")"},
      {"xwww.a.com", "\"xwww.a.com\""},
      {"(www.a.com)", "\"(\" auto<http://www.a.com>(\"www.a.com\") \")\""},
      {"*www.a.com*", "em(auto<http://www.a.com>(\"www.a.com\"))"},
      {"www.a", "auto<http://www.a>(\"www.a\")"},
      {"www.", "\"www.\""},
      {"www.a.com/x.,:!?*_~", "auto<http://www.a.com/x>(\"www.a.com/x\") \".,:!?*_~\""},
      {"www.a.com/(b)", "auto<http://www.a.com/(b)>(\"www.a.com/(b)\")"},
      {"www.a.com/b)", "auto<http://www.a.com/b>(\"www.a.com/b\") \")\""},
      {"www.a.com/q&amp;", "auto<http://www.a.com/q>(\"www.a.com/q\") \"&\""},
      {"www.a.com/q;", "auto<http://www.a.com/q>(\"www.a.com/q\") \";\""},
      {"www.a_b.com", "\"www.a_b.com\""},
      {"www.x_y.a.b.com", "auto<http://www.x_y.a.b.com>(\"www.x_y.a.b.com\")"},
      {"www.a.com/_x_y", "auto<http://www.a.com/_x_y>(\"www.a.com/_x_y\")"},
      {"www.a.b.c.d.e.f.g.h.i.j.k_l.com", "auto<http://www.a.b.c.d.e.f.g.h.i.j.k_l.com>(\"www.a.b.c.d.e.f.g.h.i.j.k_l.com\")"},
      {"HTTPS://a.b/c", "auto<HTTPS://a.b/c>(\"HTTPS://a.b/c\")"},
      {"see ftp://a.b", "\"see \" auto<ftp://a.b>(\"ftp://a.b\")"},
      {"xhttp://a.b", "\"xhttp://a.b\""},
      {"[x www.a.com](u)", "link<u>(\"x www.a.com\")"},
      {"[x www.a.com", "\"[x www.a.com\""},
      {"a.b-c_d@a.b", "auto<mailto:a.b-c_d@a.b>(\"a.b-c_d@a.b\")"},
      {"a@b.c.", "auto<mailto:a@b.c>(\"a@b.c\") \".\""},
      {"a@b.c1 a@b.c- a@b.c_ a@b", "\"a@b.c1 a@b.c- a@b.c_ a@b\""},
      {"mailto:a@b.c", "auto<mailto:a@b.c>(\"mailto:a@b.c\")"},
      {"xmpp:a@b.c/r", "auto<xmpp:a@b.c/r>(\"xmpp:a@b.c/r\")"},
      {"[a@b.c](u)", "link<u>(\"a@b.c\")"},
      {"[ a@b.c", "\"[ \" auto<mailto:a@b.c>(\"a@b.c\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Document d(kAll);
    d.Set(c.in);
    EXPECT_EQ(FirstInlines(d), c.want);
  }
}

TEST(Autolinks, EmailOffsetsCoverTheSourceAfterEntities) {
  Document d(kAll);
  d.Set("&amp; x a@b.co");
  const std::vector<Inline>& l = d.Inlines(1);
  ASSERT_EQ(Inlines(l, 0, l.size()), "\"& x \" auto<mailto:a@b.co>(\"a@b.co\")");
  // In the decoded text "& x " the address begins at 4; in the source "&amp; x " it begins at 8
  // and its six bytes end at 14.
  EXPECT_EQ(l[1].Start, 8);
  EXPECT_EQ(l[1].End, 14);
}

// The streaming tail block of a document that is still being written.
std::string Healed(const char* text, Extensions ext = kAll) {
  Document d(ext);
  // Set before the text arrives, so that the parse already treats the end of the text as
  // unfinished.
  d.SetStreaming(true);
  d.Set(text);
  for (int i = 0; i < d.Len(); ++i) {
    const Block& b = d.Block(i);
    if (b.Kind == Paragraph || b.Kind == Heading || b.Kind == TableCell) {
      const std::vector<Inline>& l = d.Inlines(i);
      // Only the last block can be the tail, so an earlier paragraph is passed over, and a
      // document that ends in another kind of block gives the empty string.
      if (i == d.Len() - 1) {
        // An EXPECT, since the fatal ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(d.Block(i).Healed());
        return Inlines(l, 0, l.size());
      }
    }
  }
  return "";
}

TEST(Heal, HalfStreamedMarkup) {
  // An opener with text after it is closed, and one with nothing after it is dropped. A star
  // inside a word, a single tilde and an unfinished title are left as written. A link whose
  // address has begun is shown as pending; a bracket that has not reached its address disappears
  // while its text stays. A lone backslash at the end is dropped, but an escaped one is a complete
  // character and remains.
  const Case cases[] = {
      {"foo **", "\"foo\""},
      {"foo **bar", "\"foo \" strong(\"bar\")"},
      {"a 2*3", "\"a 2*3\""},
      {"snake*case", "\"snake*case\""},
      {"*a", "em(\"a\")"},
      {"~~strike", "del(\"strike\")"},
      {"~~strike~", "del(\"strike\")"},
      {"a ~b", "\"a ~b\""},
      {"`code", "code\"code\""},
      {"a `", "\"a\""},
      {"``code`", "code\"code\""},
      {"`a` and ``b`` c", "code\"a\" \" and \" code\"b\" \" c\""},
      {"`a` and ``b", "code\"a\" \" and \" code\"b\""},
      {"\\``a` b", "\"`\" code\"a\" \" b\""},
      {"a $$x+", "\"a \" dmath\"x+\""},
      {"[a link](/pa", "link</pa>?(\"a link\")"},
      {"[a link](</pa", "link</pa>?(\"a link\")"},
      {"[a link](/pa \"title", "\"[a link](/pa \"title\""},
      {"see [the docs", "\"see the docs\""},
      {"[a [b", "\"[a b\""},
      {"foo ![", "\"foo\""},
      {"foo [[[", "\"foo\""},
      {"foo\\", "\"foo\""},
      {"foo\\\\", "\"foo\\\""},
      {"**bold**", "strong(\"bold\")"},
      {"line\n*", "\"line\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Healed(c.in), c.want);
  }
  // Single-dollar math is not healed.
  EXPECT_EQ(Healed("a $x+"), "\"a $x+\"");
}

// The heal's code-span walk jumps from backtick to backtick; it must close and leave open the
// same spans as a walk byte by byte, which steps over a backslash and the byte after it.
TEST(Heal, CodeSpanWalkMatchesAWalkByteByByte) {
  auto closedByteByByte = [](std::string_view t) {
    size_t i = 0;
    while (i < t.size()) {
      if (t[i] == '\\') {
        // May step past the end when the backslash is the last byte; the loop condition then ends
        // the walk.
        i += 2;
        continue;
      }
      if (t[i] != '`') {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < t.size() && t[j] == '`') ++j;
      const size_t len = j - i;
      // The next run of the same length closes it.
      size_t p = j;
      bool closed = false;
      while (p < t.size() && !closed) {
        // Backslashes have no meaning inside a span, so this search looks at backticks alone.
        if (t[p] != '`') {
          ++p;
          continue;
        }
        size_t e = p;
        while (e < t.size() && t[e] == '`') ++e;
        // A run closes the span only at exactly the opener's length: in "`a``b`" the run of two is
        // stepped over and the last backtick closes.
        closed = e - p == len;
        p = e;
      }
      // One opener without a partner settles the answer for the whole text.
      if (!closed) return false;
      i = p;
    }
    return true;
  };
  // The fixed seed makes the sequence the same in each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  // Backtick and backslash are listed twice and so make up two thirds of the bytes; runs and
  // escapes meet often even in texts of at most 15 bytes.
  const char bytes[] = {'`', '`', '\\', '\\', 'a', ' '};
  for (int round = 0; round < 20000; ++round) {
    std::string t(rng() % 16, ' ');
    for (char& c : t) c = bytes[rng() % sizeof(bytes)];
    SCOPED_TRACE(t);
    ASSERT_EQ(codeSpansClosed(t), closedByteByByte(t));
  }
}

TEST(Heal, OffsetsStayInsideTheSource) {
  Document d(kAll);
  d.SetStreaming(true);
  d.Set("foo **bar");
  const std::vector<Inline>& l = d.Inlines(1);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1].Kind, InlineStrong);
  // The source has nine bytes. The strong element ends there, not at the place where an added
  // closing marker would end.
  EXPECT_EQ(l[1].End, 9);
  d.Set("[a](/pa");
  // Fetched again after Set, since the earlier reference belongs to the replaced text.
  const std::vector<Inline>& k = d.Inlines(1);
  ASSERT_FALSE(k.empty());
  EXPECT_TRUE(k[0].Pending);
  EXPECT_EQ(k[0].End, 7);
  // A detached marker on its own last line leaves the line break before it.
  d.Set("line\n*x");
  d.Set("line\n* ");
  // "line" and its newline take five bytes, so the cut falls right at the start of the last line.
  EXPECT_EQ(d.Cut(), 5);
}

// A definition on the last line, while that line has not ended, may still grow: the links and
// images that use it are pending until it ends, or until the stream does.
TEST(Heal, UsesOfADefinitionStillArrivingArePending) {
  Document d(kAll);
  d.SetStreaming(true);
  d.Set("![a][r] [b][r]\n\n[r]: http://h");
  // Asks for the inlines anew on each call, because a change in the definition alters a paragraph
  // whose own bytes stay the same. The flat loop reaches nested entries as well.
  auto uses = [&] {
    const std::vector<Inline>& l = d.Inlines(1);
    std::string out;
    for (const Inline& x : l) {
      if (x.Kind == InlineImage || x.Kind == InlineLink) out += x.Dest + (x.Pending ? "? " : " ");
    }
    return out;
  };
  EXPECT_EQ(uses(), "http://h? http://h? ");
  d.Append("/x.png \"title\"");
  // The appended text lengthens the address, which is why it had to be pending before; the title
  // adds nothing to Dest.
  EXPECT_EQ(uses(), "http://h/x.png? http://h/x.png? ");
  d.Append("\n");
  EXPECT_EQ(uses(), "http://h/x.png http://h/x.png ");
  // A title on the next line leaves the address as it is.
  d.Set("![a][r] [b][r]\n\n[r]: http://h/y.png\n  'a ti");
  EXPECT_EQ(uses(), "http://h/y.png http://h/y.png ");
  // The stream ends inside the definition.
  d.Set("![a][r] [b][r]\n\n[r]: http://h/z.png");
  EXPECT_EQ(uses(), "http://h/z.png? http://h/z.png? ");
  // No text is added here: ending the stream is enough to settle both uses.
  d.SetStreaming(false);
  EXPECT_EQ(uses(), "http://h/z.png http://h/z.png ");
}

}  // namespace
}  // namespace kivo::parser
