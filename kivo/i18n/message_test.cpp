/*
 * Runs parseMessage on short sources and checks the result from outside. Accepted sources are
 * flattened by show into one line and compared with the expected tree; rejected ones must yield a
 * SyntaxError payload with the right fault, byte offset and source, plus the full error text built
 * from those parts. The tests only parse, and none of them formats a message.
 */
#include "kivo/i18n/message.h"

#include <gtest/gtest.h>

namespace kivo::i18n {
namespace {

// A compact picture of a parse tree: text as is, arguments in brackets.
std::string show(const std::vector<node>& nodes) {
  // Kinds without a short form print their nodeKind number, so renumbering that enum breaks the
  // expected strings. Style and offset appear only when set, which makes an explicit offset:0 look
  // the same as none.
  std::string out;
  for (const auto& n : nodes) {
    switch (n.kind) {
      case nodeKind::text: out += n.text; break;
      case nodeKind::pound: out += "<#>"; break;
      case nodeKind::simple: out += "<" + n.text + ">"; break;
      default: {
        out += "<" + n.text + ":" + std::to_string(static_cast<int>(n.kind));
        if (!n.style.empty()) out += " style=" + n.style;
        if (n.offset) out += " offset=" + std::to_string(n.offset);
        // A case body is a node list of its own, hence the recursion. It shows that "#" is a pound
        // node directly inside a plural but plain text inside a select nested in it.
        for (const auto& c : n.cases) out += " " + c.key + "[" + show(c.nodes) + "]";
        out += ">";
      }
    }
  }
  return out;
}

// The quote cases fix when an apostrophe is literal: in "it's" and "end'" it stays, before a brace
// it starts quoted text, and an unclosed quote runs to the end of the source without an error. The
// keys =1 and =1.0 count as different cases, not as a duplicate.
TEST(MessageParser, Accepts) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"", ""},
      {"It's {n}", "It's <n>"},
      {"a''b", "a'b"},
      {"'{n}'", "{n}"},
      {"x '{unclosed", "x {unclosed"},
      {"'{a''b}' c", "{a'b} c"},
      {"it's", "it's"},
      {"end'", "end'"},
      {"# top", "# top"},
      {"{n, plural, other {# and '#'}}", "<n:6 other[<#> and #]>"},
      {"{n, plural, other {{s, select, other {#}}}}", "<n:6 other[<s:8 other[#]>]>"},
      {"{ n }", "<n>"},
      {"{0}{_x}{été}", "<0><_x><été>"},
      {"{n, number}", "<n:3>"},
      {"{n, number, ::group-off}", "<n:3 style=::group-off>"},
      {"{n, number, {a} b}", "<n:3 style={a} b>"},
      {"{n, date, 'y}'}", "<n:4 style='y}'>"},
      {"{n, time, short }", "<n:5 style=short>"},
      {"{n, plural, offset:1 =0 {none} one {# more} other {# more}}",
       "<n:6 offset=1 =0[none] one[<#> more] other[<#> more]>"},
      {"{n, selectordinal, one {#st} other {#th}}", "<n:7 one[<#>st] other[<#>th]>"},
      {"{n, plural, =1 {a} =1.0 {b} other {c}}", "<n:6 =1[a] =1.0[b] other[c]>"},
  };
  for (const auto& c : cases) {
    auto m = parseMessage(c.src);
    ASSERT_TRUE(m.Ok()) << c.src << ": " << m.Err().Text();
    EXPECT_EQ(show(m->nodes), c.want) << c.src;
    EXPECT_EQ(m->String(), c.src);
  }
}

TEST(MessageParser, ExactKeysHoldOperands) {
  auto m = parseMessage("{n, plural, =1.50 {a} other {b}}");
  ASSERT_TRUE(m.Ok());
  // The key keeps its trailing zero: 1.50 has integer part 1, two fraction digits with the zero
  // and one without it, and those digits read as 50 and 5.
  EXPECT_EQ(m->nodes[0].cases[0].exact, (Operands{1, 2, 1, 50, 5, 0}));
}

// Offsets count bytes and often point just past the faulty token: "lots" starts at 12 and is
// reported at 16. Input that ends too early is reported at its length.
TEST(MessageParser, Errors) {
  struct Case {
    std::string src;
    int offset;
    std::string err;
  } cases[] = {
      {"}", 0, "unmatched }"},
      {"a {n} }", 6, "unmatched }"},
      {"{}", 1, "an argument has no name"},
      {"{01}", 3, "\"01\" is not an argument name"},
      {"{1a}", 3, "\"1a\" is not an argument name"},
      {"{n", 2, "unclosed argument {n"},
      {"{n;}", 2, "expected , or } after the argument name \"n\""},
      {"{n,}", 3, "the argument \"n\" has no type"},
      {"{n, number, }", 12, "the number argument \"n\" has an empty style"},
      {"{n, number x}", 11, "unclosed argument {n, number"},
      {"{n, number", 10, "unclosed argument {n, number"},
      {"{n, money}", 9, "unknown argument type \"money\" (want number, date, time, plural, "
                        "selectordinal or select)"},
      {"{n, plural}", 10, "expected , after plural"},
      {"{n, plural, offset: {a}}", 20, "offset: needs a number"},
      {"{n, plural, offset:1234567890123456 other {a}}", 35, "offset: needs a number"},
      {"{n, plural, other {a}", 21, "unclosed plural argument \"n\""},
      {"{n, plural, one {a}}", 20, "the plural argument \"n\" has no other case"},
      {"{n, select, {a}}", 12, "expected a case of the select argument \"n\""},
      {"{n, plural, lots {a}}", 16, "\"lots\" is not a plural category (zero, one, two, few, many, other)"},
      {"{n, plural, =.5 {a} other {b}}", 15, "=.5 is not a number"},
      {"{n, plural, =5. {a} other {b}}", 15, "=5. is not a number"},
      {"{n, plural, other {a} other {b}}", 27, "the plural argument \"n\" has the case other twice"},
      {"{n, select, offset:1 {a} other {b}}", 18, "expected { after the case offset"},
      {"{n, plural, other a}", 18, "expected { after the case other"},
      {"{n, plural, other {a", 20, "unclosed case other"},
      {"{n, number, {a}", 15, "unclosed style"},
      {"{n, number, 'a}", 15, "unclosed quote in a style"},
  };
  for (const auto& c : cases) {
    auto m = parseMessage(c.src);
    ASSERT_FALSE(m.Ok()) << c.src;
    const SyntaxError* e = m.Err().As<SyntaxError>();
    // The checks below read through this pointer, so the test has to stop here when the payload is
    // absent.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Err, c.err) << c.src;
    EXPECT_EQ(e->Offset, c.offset) << c.src;
    EXPECT_EQ(e->Message, c.src);
    // The sources are printable ASCII, so escaping quotes and backslashes is enough to rebuild the
    // quoted form.
    EXPECT_EQ(m.Err().Text(), "i18n: " + c.err + " at offset " + std::to_string(c.offset) + " of \"" +
                                  [&] {
                                    std::string q;
                                    for (char ch : c.src) {
                                      if (ch == '"' || ch == '\\') q += '\\';
                                      q += ch;
                                    }
                                    return q;
                                  }() + "\"");
  }
}

// Each level opens two braces, one for the argument and one for its case, and so closes with two.
// The limit counts arguments: 32 levels parse and the 33rd is refused.
TEST(MessageParser, NestingLimit) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; i++) s += "{n, select, other {";
    s += "x";
    for (int i = 0; i < depth; i++) s += "}}";
    return s;
  };
  EXPECT_TRUE(parseMessage(nested(32)).Ok());
  auto m = parseMessage(nested(33));
  ASSERT_FALSE(m.Ok());
  EXPECT_EQ(m.Err().As<SyntaxError>()->Err, "arguments nest too deep");
}

}  // namespace
}  // namespace kivo::i18n
