#include "kivo/ui/markdown/parser/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::parser {
namespace {

// The end of a run found eight bytes at a time is where a byte-by-byte walk stops, for runs
// that start anywhere in a word, end on and across its edges, reach the end, or are empty.
TEST(Scan, RunEndStopsAtTheFirstOtherByte) {
  for (size_t len = 0; len < 40; ++len) {
    for (size_t start = 0; start <= len; ++start) {
      for (size_t run = 0; start + run <= len; ++run) {
        std::string t(len, 'x');
        for (size_t k = start; k < start + run; ++k) t[k] = '`';
        // A byte that differs from the run's in its high bit only, after the run.
        if (start + run < len && run % 3 == 1) t[start + run] = static_cast<char>('`' | 0x80);
        const char* end = runEnd(t.data() + start, t.data() + t.size(), '`');
        ASSERT_EQ(end - t.data(), static_cast<std::ptrdiff_t>(start + run)) << t << " from " << start;
      }
    }
  }
}

TEST(Scan, BlockStarts) {
  struct Case {
    const char* line;
    int atx, fence, footnote;
  };
  const Case cases[] = {
      {"# a", 2, 0, 0},
      {"###### a", 7, 0, 0},
      {"####### a", 0, 0, 0},  // seven is too many
      {"#", 1, 0, 0},          // a lone "#" at the end of the line opens an empty heading
      {"#5 bolt", 0, 0, 0},
      {"#\tx", 2, 0, 0},
      {"```", 0, 3, 0},
      {"```` go", 0, 4, 0},
      {"``` a`b", 0, 0, 0},  // a backtick in a backtick fence's info string
      {"~~~ a`b", 0, 3, 0},  // allowed after tildes
      {"``", 0, 0, 0},
      {"[^1]: note", 0, 0, 6},
      {"[^a b]: x", 0, 0, 0},
      {"[^]: x", 0, 0, 0},
      {"[^x] y", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string_view l(c.line);
    EXPECT_EQ(l[0] == '#' ? scanATXStart(l, 0) : 0, c.atx);
    EXPECT_EQ(l[0] == '`' || l[0] == '~' ? scanOpenFence(l, 0) : 0, c.fence);
    EXPECT_EQ(scanFootnoteDef(l, 0), c.footnote);
  }
  EXPECT_EQ(scanCloseFence("```  ", 0), 3);
  EXPECT_EQ(scanCloseFence("``` x", 0), 0);
  EXPECT_EQ(scanSetextUnderline("===  ", 0), 1);
  EXPECT_EQ(scanSetextUnderline("-- -", 0), 0);
}

TEST(Scan, HTMLBlockConditions) {
  struct Case {
    const char* line;
    int start;  // conditions 1-6, or 7 from the second scanner, 0 none
  };
  const Case cases[] = {
      {"<script>", 1},     {"<PRE", 1},          {"<textarea class=x>", 1}, {"<scripts>", 7},
      {"<!-- c", 2},       {"<?php", 3},         {"<!DOCTYPE html>", 4},    {"<![CDATA[x", 5},
      {"<div", 6},         {"<DIV>", 6},         {"</div>", 6},             {"<divx>", 7}, {"<divx> y", 0},
      {"<hr/>", 6},        {"<custom-tag a=\"1\">", 7}, {"</custom>  ", 7},    {"<custom> text", 0},
      {"<a href=x>", 7},   {"<a href=x >", 7},   {"<ahref=x>", 0},          {"<a  b='c' d>", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int got = scanHTMLBlockStart(c.line, 0);
    if (got == 0) got = scanHTMLBlockStart7(c.line, 0);
    EXPECT_EQ(got, c.start);
  }
  EXPECT_TRUE(htmlBlockEnds(1, "x </TEXTAREA> y"));
  EXPECT_FALSE(htmlBlockEnds(1, "</text area>"));
  EXPECT_TRUE(htmlBlockEnds(2, "a -->"));
  EXPECT_TRUE(htmlBlockEnds(4, ">"));
  EXPECT_FALSE(htmlBlockEnds(6, "</div>"));
}

TEST(Scan, InlineTags) {
  struct Case {
    const char* text;
    int64_t len;
  };
  const Case cases[] = {
      {"<a>", 3},       {"<a/>", 4},          {"<a b='c'>", 9},   {"<a b=\"c>", 0},     {"<a b=c d>", 9},
      {"<a\nb>", 5},    {"<ab=c>", 0},        {"</a >", 5},       {"</a b>", 0},        {"<?x?>", 5},
      {"<!-->", 5},     {"<!--->", 6},        {"<!-- a -->", 10}, {"<!x>", 4},          {"<!1>", 0},
      {"<![CDATA[x]]>", 13}, {"<1>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    htmlMemo memo;
    EXPECT_EQ(scanHTMLTag(c.text, 0, memo), c.len);
  }
}

TEST(Scan, FailedCommentSearchIsRemembered) {
  htmlMemo memo;
  const std::string s = "<!-- a <!-- b <!-- c";
  EXPECT_EQ(scanHTMLTag(s, 0, memo), 0);
  EXPECT_EQ(memo.comment, 4);
  // Every later opener sits behind the failed search and is rejected without a new one.
  EXPECT_EQ(scanHTMLTag(s, 7, memo), 0);
  EXPECT_EQ(memo.comment, 4);
}

TEST(Scan, Entities) {
  struct Case {
    const char* text;
    int len;
    const char* decoded;
  };
  const Case cases[] = {
      {"&amp;", 5, "&"},
      {"&semi;", 6, ";"},
      {"&copy;", 6, "\xC2\xA9"},
      {"&CounterClockwiseContourIntegral;", 33, "\xE2\x88\xB3"},
      {"&notit;", 0, ""},  // begins with the legacy name "not" but is no reference
      {"&amp", 0, ""},
      {"&#35;", 5, "#"},
      {"&#x41;", 6, "A"},
      {"&#X41;", 6, "A"},
      {"&#0;", 4, "\xEF\xBF\xBD"},
      {"&#x110000;", 10, "\xEF\xBF\xBD"},
      {"&#xD800;", 8, "\xEF\xBF\xBD"},
      {"&#1234567;", 10, "\xEF\xBF\xBD"},
      {"&#12345678;", 0, ""},  // eight digits
      {"&#x1234567;", 0, ""},
      {"&#;", 0, ""},
      {"& x;", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EntityResult r = Entity(c.text);
    EXPECT_EQ(r.length, c.len);
    EXPECT_EQ(r.text, c.decoded);
  }
}

// The table the lookup searches, read as it is, for a search of every name one by one.
struct plainEntity {
  const char* name;
  const char* value;
};
const plainEntity kPlainEntities[] = {
#include "kivo/ui/markdown/parser/entity_table.inc"
};

// Every name in the table, and names one byte off from each (the last byte changed, dropped or
// doubled, a letter added, cut to the first seven or eight bytes, the eighth changed), are
// found or not as a walk over the whole table finds them, with its value.
TEST(Scan, EntityLookupFindsWhatAWalkOverTheTableFinds) {
  auto walk = [](const std::string& name) -> const plainEntity* {
    for (const plainEntity& e : kPlainEntities) {
      if (name == e.name) return &e;
    }
    return nullptr;
  };
  for (const plainEntity& e : kPlainEntities) {
    const std::string n = e.name;
    std::vector<std::string> names = {n, n.substr(0, n.size() - 1), n + n.back(), n + "a", n + "Z", n.substr(0, 7), n.substr(0, 8)};
    names.push_back(n.substr(0, n.size() - 1) + static_cast<char>(n.back() == 'z' ? 'a' : n.back() + 1));
    if (n.size() > 8) names.push_back(n.substr(0, 7) + static_cast<char>(n[7] == 'z' ? 'a' : n[7] + 1) + n.substr(8));
    for (const std::string& name : names) {
      if (name.empty()) continue;
      SCOPED_TRACE(name);
      const plainEntity* want = walk(name);
      const EntityResult r = Entity("&" + name + ";");
      if (want == nullptr) {
        EXPECT_EQ(r.length, 0);
        continue;
      }
      EXPECT_EQ(r.length, static_cast<int>(name.size() + 2));
      EXPECT_EQ(r.text, want->value);
    }
  }
}

TEST(Scan, Unescape) {
  EXPECT_EQ(unescapeString("plain"), "plain");
  EXPECT_EQ(unescapeString("a\\*b\\q &amp; &bogus; \\"), "a*b\\q & &bogus; \\");
  // Offsets of decoded text map back to the raw bytes.
  EXPECT_EQ(literalToSource("x &amp; y@z", "x & y@z", 4), 8);
  EXPECT_EQ(literalToSource("\\*ab", "*ab", 1), 2);
  EXPECT_EQ(literalToSource("same", "same", 9), 4);
}

TEST(Scan, DelimiterRows) {
  struct Case {
    const char* row;
    bool match;
    std::vector<Align> aligns;
  };
  const Case cases[] = {
      {"|---|:-:|", true, {AlignNone, AlignCenter}},
      {":-:", true, {AlignCenter}},
      {"--- | :--- | ---: ", true, {AlignNone, AlignLeft, AlignRight}},
      {"|", false, {}},
      {"| --- | -x- |", false, {}},
      {"| : |", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<Align> got;
    EXPECT_EQ(scanDelimiterRow(c.row, &got), c.match);
    EXPECT_EQ(got, c.aligns);
  }
}

TEST(Scan, SplitRow) {
  struct Case {
    const char* row;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      {"| a | b |", {"a", "b"}},
      {"a|b", {"a", "b"}},
      {"| a \\| b | c", {"a \\| b", "c"}},  // the escaped pipe stays in the cell
      {"|  | x |", {"", "x"}},
      {"|", {}},
      {"", {}},
      {"| a |   ", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<cellRange> ranges;
    std::string_view row(c.row);
    splitRow(row, &ranges);
    std::vector<std::string> got;
    for (auto [a, b] : ranges) got.emplace_back(row.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
    EXPECT_EQ(got, c.cells);
    EXPECT_EQ(rowHasCells(row), !c.cells.empty());
  }
}

}  // namespace
}  // namespace kivo::parser
