// Hostile input: every case is a quarter of a megabyte, so that work growing with the square of
// the input would run for many minutes and hit the test time limit, while linear work takes
// milliseconds. Deep nesting must not exhaust the stack anywhere (parse, flatten, HTML).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/parser/fixtures_test.h"

namespace kivo::parser {
namespace {

constexpr size_t kSize = 1 << 18;

std::string Repeat(std::string_view unit, size_t bytes = kSize) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

struct HostileCase {
  const char* name;
  std::function<std::string()> make;
  bool stream = false;  // also parse it as the growing tail of a stream, through the heal
};

TEST(Hostile, StaysLinear) {
  const HostileCase cases[] = {
      {"emphasis openers", [] { return Repeat("*a "); }, true},
      {"intraword underscores", [] { return Repeat("a_b"); }},
      {"rule of three", [] { return Repeat("a**b*"); }, true},
      {"tildes", [] { return Repeat("~~a~"); }, true},
      {"open brackets", [] { return Repeat("["); }, true},
      {"links after open brackets", [] { return Repeat("[", kSize / 2) + Repeat("[a](b)", kSize / 2); }},
      {"nested images", [] { return Repeat("![", kSize / 3) + "a" + Repeat("](b)", kSize / 2); }},
      {"shortcut references", [] { return "[a]: /u\n\n" + Repeat("[a]"); }},
      {"unclosed destinations", [] { return Repeat("[a](<b "); }, true},
      {"unclosed titles", [] { return Repeat("[a](b 'c "); }},
      {"unbalanced parentheses", [] { return Repeat("[a](", kSize / 2) + Repeat("(", kSize / 2); }},
      {"backtick runs", [] {
         std::string s;
         for (size_t n = 1; s.size() < kSize; n = n % 1200 + 1) s += std::string(n, '`') + "a";
         return s;
       }, true},
      {"unclosed comments", [] { return "a " + Repeat("<!-- "); }},
      {"unclosed declarations", [] { return "a " + Repeat("<!A "); }},
      {"unclosed attributes", [] { return "a " + Repeat("<a b=\""); }},
      {"dollars", [] { return Repeat("$a $$b \\(c \\[d "); }, true},
      {"autolink starts", [] { return Repeat(" www.a http:// a@b.c@"); }},
      {"entities", [] { return Repeat("&#1234567&amp;&bogus;"); }},
      {"footnote references", [] { return "[^1]: x\n\n" + Repeat("[^1][^2]"); }},
      {"quote lines", [] { return Repeat("> a *b*\n"); }},
      {"nested quotes per line", [] { return Repeat(std::string(120, '>') + " a\n"); }},
      {"nested lists then blank lines", [] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += std::string(static_cast<size_t>(2 * i), ' ') + "- a\n";
         return s + Repeat("\n", kSize / 4);
       }},
      {"table rows", [] { return "| a | b |\n|---|---|\n" + Repeat("| x \\| y | *z* |\n"); }},
      {"wide table", [] { return Repeat("|a", kSize / 3) + "\n" + Repeat("|-", kSize / 3) + "\n"; }},
      {"setext underlines", [] { return Repeat("a\n=\n"); }},
      {"reference definitions", [] { return Repeat("[a]: /u 't'\n"); }},
      {"crlf paragraph", [] { return Repeat("a *b*\r\n"); }},
      {"trailing backticks to heal", [] { return "x " + Repeat("` "); }, true},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.make();
    Document d(kAll);
    d.Set(text);
    const std::string html = d.HTML();
    EXPECT_EQ(html.empty(), d.Len() == 1);
    if (!c.stream) continue;
    // The same text as the growing tail of a stream goes through the heal.
    Document s(kAll);
    s.SetStreaming(true);
    s.Set(text);
    for (int i = 0; i < s.Len(); ++i) s.Inlines(i);
  }
}

TEST(Hostile, MailAddressesAreReadAFewTimesEach) {
  // Texts of many addresses, plain or decoded (entities, escapes), and runs of "@": the search
  // must read each byte of a text a bounded number of times, not once per address.
  const char* const units[] = {"me@example.com ",  "me@ex.com&amp;", "a@b.co\\*",       "mailto:a@b.co ", "xmpp:a@b.co/r ",
                               "first.last@mail.example.org, ", "@",  "a@", "x@y@z ", "a.b@c.d@", "&amp;@&amp;.co "};
  for (const char* unit : units) {
    SCOPED_TRACE(unit);
    const std::string text = Repeat(unit, 1 << 20);
    Document d(kAll);
    d.Set(text);
    ReadAll(d);
    EXPECT_LE(DocumentInspector::autolinkReads(d), 8 * text.size());
  }
}

TEST(Hostile, DeepNestingNeedsNoDeepStack) {
  // One run of 2^20 asterisks on each side nests strong emphasis half a million levels deep.
  Document d(kAll);
  d.Set(std::string(kSize, '*') + "a" + std::string(kSize, '*'));
  const std::vector<Inline>& l = d.Inlines(1);
  ASSERT_EQ(l.size(), kSize / 2 + 1);
  EXPECT_EQ(l[0].Kind, InlineStrong);
  EXPECT_EQ(l.back().Text, "a");
  const std::string html = d.HTML();
  EXPECT_EQ(html.size(), 3 + kSize / 2 * (8 + 9) + 1 + 5);
  EXPECT_EQ(PlainText(l), "a");
}

}  // namespace
}  // namespace kivo::parser
