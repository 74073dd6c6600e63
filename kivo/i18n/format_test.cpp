/*
 * Runs message sources through parsing and formatting and compares the whole output, then checks
 * the number helpers beneath. The fmt helper joins parseMessage and Message::format for the table
 * of messages and the pseudo locales. Direct tests of minus, shownOperands, isDecimal and toNumber
 * pin the digit handling that plurals and "#" depend on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kivo/i18n/message.h"
#include "kivo/i18n/pseudo.h"

namespace kivo::i18n {
namespace {

// An empty lang means the locale also supplies the plural rules. A source that fails to parse
// records a failure and returns an empty string, so the remaining cases still run.
std::string fmt(std::string_view src, const Args& args, std::string_view locale = "en",
                std::string_view lang = "") {
  auto m = parseMessage(src);
  EXPECT_TRUE(m.Ok()) << src;
  if (!m.Ok()) return std::string();
  return m->format(locale, lang.empty() ? locale : lang, &args);
}

// The offset is in seconds east of UTC: 3600 + 1800 prints as +01:30.
Time at(int64_t unixSeconds, int offset) {
  return base::Time::Unix(unixSeconds).In(offset);
}

// Locale and language are separate columns because they do separate jobs: with "de" and "en", 1234
// prints as 1.234 under the English plural rule.
TEST(Format, Messages) {
  // The text "1.0" is exact and shows its fraction, so English picks other. The double 1.0 prints
  // as 1 and picks one.
  const char* lines = "{n, plural, one {# unmodified line} other {# unmodified lines}}";
  // The argument 2.5 becomes 1.5 after the offset, and both the category and "#" use that reduced
  // value.
  const char* others = "{n, plural, offset:1 =1 {only you} one {you and # other} other {you and # others}}";
  struct Case {
    const char* src;
    Args args;
    const char* locale;
    const char* lang;
    const char* want;
  } cases[] = {
      {lines, {{"n", 1}}, "en", "en", "1 unmodified line"},
      {lines, {{"n", 2}}, "en", "en", "2 unmodified lines"},
      {lines, {{"n", "1.0"}}, "en", "en", "1.0 unmodified lines"},
      {lines, {{"n", 1234}}, "de", "en", "1.234 unmodified lines"},
      {lines, {{"n", 1.0}}, "en", "en", "1 unmodified line"},
      {lines, {{"n", 1.0004}}, "en", "en", "1 unmodified line"},
      {lines, {{"n", "many"}}, "en", "en", "many unmodified lines"},
      {others, {{"n", 1}}, "en", "en", "only you"},
      {others, {{"n", 2}}, "en", "en", "you and 1 other"},
      {others, {{"n", 3}}, "en", "en", "you and 2 others"},
      {others, {{"n", "1.0"}}, "en", "en", "only you"},
      {others, {{"n", "2.5"}}, "en", "en", "you and 1.5 others"},
      {"{n, plural, one {a} other {b}}", {{"n", -1}}, "en", "en", "a"},
      {"{n, plural, =1 {exact} one {a} other {b}}", {{"n", -1}}, "en", "en", "a"},
      {"{n, plural, =1 {exact} other {b}}", {{"n", "1.5"}}, "en", "en", "b"},
      {"{n, plural, =1 {exact} other {b}}", {{"n", "1.00"}}, "en", "en", "exact"},
      {"{n, plural, other {# {n}}}", {{"n", "x"}}, "en", "en", "x x"},
      {"{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}", {{"n", 23}}, "en", "en", "23rd"},
      // Inside a select case nested in a plural case "#" is text, while {n} still works.
      {"{n, plural, other {{g, select, a {# {n}} other {#}}}}", {{"n", 5}, {"g", "a"}}, "en", "en", "# 5"},
      {"{flag, select, true {yes} other {no}}", {{"flag", true}}, "en", "en", "yes"},
      {"{flag, select, true {yes} 1 {one} other {no}}", {{"flag", 1}}, "en", "en", "one"},
      {"{flag, select, true {yes} other {no}}", {{"flag", 1}}, "en", "en", "no"},
      {"{n}", {{"n", 1234.5}}, "en", "en", "1,234.5"},
      {"{n}", {{"n", "1234.50"}}, "en", "en", "1234.50"},
      {"{n, number}", {{"n", "1234.50"}}, "en", "en", "1,234.50"},
      {"{n, number}", {{"n", "12 apples"}}, "en", "en", "12 apples"},
      {"{n, number, .00}", {{"n", 2}}, "en", "en", "2.00"},
      {"{n, number, .0#}", {{"n", 2.345}}, "en", "en", "2.35"},
      {"{n, number, integer}", {{"n", 2.5}}, "en", "en", "2"},
      {"{n, number, percent}", {{"n", 0.256}}, "en", "en", "26%"},
      {"{n, number, ::group-off}", {{"n", 1234}}, "en", "en", "1234"},
      {"{n, number, ::group-off .00}", {{"n", 1234}}, "en", "en", "1234.00"},
      {"{n, number, currency}", {{"n", 1234}}, "en", "en", "1,234"},
      {"{n}", {{"n", Operands{3, 2, 1, 50, 5, 0}}}, "en", "en", "3.50"},
      {"{n}", {{"n", 1.5f}}, "en", "en", "1.5"},
      {"{n}", {{"n", std::numeric_limits<double>::infinity()}}, "en", "en", "\u221e"},
      {"{n}", {{"n", -std::numeric_limits<double>::infinity()}}, "en", "en", "-\u221e"},
      {"{n, number}", {{"n", std::nan("")}}, "en", "en", "NaN"},
      {"{n, number}", {{"n", -std::numeric_limits<float>::infinity()}}, "de", "de", "-\u221e"},
      {"{n, plural, one {# item} other {# items}}", {{"n", std::nanf("")}}, "en", "en", "NaN items"},
      {"{n}", {{"n", -std::numeric_limits<double>::infinity()}}, "fa", "fa", "\u200e\u2212\u221e"},
      {"{n}", {{"n", std::nan("")}}, "fa", "fa", "\u0646\u0627\u0639\u062f\u062f"},
      {"{n}", {{"n", true}}, "en", "en", "true"},
      {"{n}", {{"n", base::Error("disk full")}}, "en", "en", "disk full"},
      {"{n}", {{"n", Value::Stringer("stringer")}}, "en", "en", "stringer"},
      {"{n}", {{"n", Value()}}, "en", "en", ""},
      {"{when, date, short}", {{"when", at(1700000000, 0)}}, "en", "en", "2023-11-14T22:13:20Z"},
      {"{when, time}", {{"when", at(1700000000, 3600 + 1800)}}, "en", "en", "2023-11-14T23:43:20+01:30"},
      {"{when}", {{"when", at(0, -7200)}}, "en", "en", "1969-12-31T22:00:00-02:00"},
      {"{when, date}", {{"when", 5}}, "en", "en", "5"},
      {"{missing} and {n, plural, other {#}}", {}, "en", "en", "{missing} and {n}"},
      {"{n, number}", {{"n", 1234.5}}, "fa", "fa", "\u06f1\u066c\u06f2\u06f3\u06f4\u066b\u06f5"},
  };
  // The source is printed on failure because several cases share an expected text.
  for (const auto& c : cases) {
    EXPECT_EQ(fmt(c.src, c.args, c.locale, c.lang), c.want) << c.src;
  }
}

// A null map must leave the placeholder readable rather than fail.
TEST(Format, NoArgumentsAtAll) {
  auto m = parseMessage("About {app}");
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(m->format("en", "en", nullptr), "About {app}");
}

// Offsets are subtracted on the decimal digits, so an exact value keeps digits that a 64-bit
// float would round away.
TEST(Format, OffsetsOnDigits) {
  // The expected texts keep the fraction length of the input: 1.0 minus 1 is "0.0", with no minus
  // sign. Twenty nines cover a number beyond 64 bits.
  struct Case {
    numberText in;
    int64_t offset;
    const char* want;
  } cases[] = {
      {{"3", false}, 1, "2"},
      {{"1", false}, 3, "-2"},
      {{"-1", false}, 1, "-2"},
      {{"2.50", true}, 1, "1.50"},
      {{"0.25", true}, 1, "-0.75"},
      {{"1.0", true}, 1, "0.0"},
      {{"12345678901234567.5", true}, 1, "12345678901234566.5"},
      {{"0.1000000000000000000001", true}, 1, "-0.8999999999999999999999"},
      {{"99999999999999999999", false}, 1, "99999999999999999998"},
      {{"5", false}, 0, "5"},
  };
  for (const auto& c : cases) {
    numberText got = minus(c.in, c.offset);
    EXPECT_EQ(got.text, c.want) << c.in.text;
    // The exact flag has to survive the subtraction, because it decides how many fraction digits
    // are printed later.
    EXPECT_EQ(got.exact, c.in.exact);
  }
  // The same value through a whole message: an exact string keeps its .5 and is still grouped,
  // though a double has no room for these digits.
  EXPECT_EQ(fmt("{n, plural, offset:1 other {#}}", {{"n", "12345678901234567.5"}}),
            "12,345,678,901,234,566.5");
}

// Inexact numbers are rounded to three places and lose trailing zeros, so 1.9996 gives the
// operands of 2. The exact "1.0" keeps V at 1.
TEST(Format, ShownOperands) {
  EXPECT_EQ(shownOperands({"1.0004", false}), (Operands{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(shownOperands({"2.5", false}), (Operands{2, 1, 1, 5, 5, 0}));
  EXPECT_EQ(shownOperands({"1.9996", false}), (Operands{2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(shownOperands({"1.0", true}), (Operands{1, 1, 0, 0, 0, 0}));
}

TEST(Format, Values) {
  EXPECT_TRUE(isDecimal("-12.5"));
  // ".5" is refused here although parseOperands accepts it. Surrounding space is refused too;
  // toNumber trims it first, as the " 2.50 " case below shows.
  for (const char* bad : {"+1", "1.", ".5", "1e5", " 1", "", "-"}) EXPECT_FALSE(isDecimal(bad)) << bad;
  EXPECT_EQ(toNumber(Value(uint8_t{7}))->text, "7");
  EXPECT_EQ(toNumber(Value(0.1f))->text, "0.1");
  // Large doubles are written out in full, as an exponent would not count as a plain decimal.
  EXPECT_EQ(toNumber(Value(1e21))->text, "1000000000000000000000");
  EXPECT_EQ(toNumber(Value(" 2.50 "))->text, "2.50");
  EXPECT_EQ(toNumber(Value(Operands{kLargeMarker + 1, 2, 1, 50, 5, 0}))->text, "1.50");
  EXPECT_FALSE(toNumber(Value(std::nan(""))).Ok());
  EXPECT_EQ(toNumber(Value(true)).Err().Text(), "not a number");
}

// Literal letters are accented, while the argument "Ann" stays as it is. Brackets enclose the
// whole message.
TEST(Pseudo, Accents) {
  EXPECT_EQ(fmt("Hello {name}", {{"name", "Ann"}}, "en-XA"), "[Ĥéļļö Ann one]");
  // 11 literal characters need at least 5 filler characters: " one two".
  EXPECT_EQ(fmt("abcdefghijk", {}, "en-XA"), "[åƀçðéƒĝĥîĵķ one two]");
  // With no literal text there is nothing to lengthen, so no filler word is added.
  EXPECT_EQ(fmt("{a}{b}", {{"a", "x"}, {"b", "y"}}, "en-XA"), "[xy]");
  // Digits, punctuation and letters that already carry an accent pass through unchanged.
  EXPECT_EQ(fmt("1, é! {n}", {{"n", 1234}}, "en-XA-u-nu-latn"), "[1, é! 1,234 one]");
  // The filler cycles after twenty.
  std::string longText(400, '.');
  // The text is long enough to use up the twenty filler words, and finding "twenty" followed by
  // "one two" proves that they start again.
  std::string got = fmt(longText, {}, "en-XA");
  EXPECT_NE(got.find("twenty one two"), std::string::npos);
}

// Each literal word is placed inside a right-to-left override with marks on both sides, and the
// space stays outside. An argument gets the marks but no override, so "x y" keeps its character
// order.
TEST(Pseudo, Bidi) {
  EXPECT_EQ(fmt("Open file", {}, "ar-XB"),
            "\u200f\u202eOpen\u202c\u200f \u200f\u202efile\u202c\u200f");
  EXPECT_EQ(fmt("{n}", {{"n", "x y"}}, "ar-XB"), "\u200fx y\u200f");
}

// Language and region must match as a pair: en-XB and ar-XA are ordinary locales. Extensions and
// an underscore separator don't matter.
TEST(Pseudo, Locales) {
  EXPECT_TRUE(IsPseudo("en-XA"));
  EXPECT_TRUE(IsPseudo("ar-XB"));
  EXPECT_TRUE(IsPseudo("en-XA-u-nu-latn"));
  EXPECT_TRUE(IsPseudo("en_XA"));
  EXPECT_FALSE(IsPseudo("en-XB"));
  EXPECT_FALSE(IsPseudo("ar-XA"));
  EXPECT_FALSE(IsPseudo("en"));
  // A null result is what tells the formatter to leave text and arguments as they are.
  EXPECT_EQ(pseudoFor("de"), nullptr);
}

}  // namespace
}  // namespace kivo::i18n
