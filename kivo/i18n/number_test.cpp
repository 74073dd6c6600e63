/*
 * Tests number formatting at three levels. Whole formatting goes through NewNumberFormatter and
 * formatDecimal and depends on the locale tables, while roundDigits and parseNumberPattern are
 * called directly, the latter with a hand-made numberSystem, so that neither needs locale data.
 */
#include "kivo/i18n/number.h"

#include <gtest/gtest.h>

namespace kivo::i18n {
namespace {

// Passing 0 for both equals the default options, and the formatter then uses the pattern's
// maximum.
NumberOptions fraction(int min, int max) {
  NumberOptions o;
  o.MinFractionDigits = min;
  o.MaxFractionDigits = max;
  return o;
}

TEST(Number, Formats) {
  NumberOptions none, percent, integerEven, integer, minInt3, group_off;
  percent.Percent = true;
  integerEven.Integer = integerEven.HalfEven = true;
  integer.Integer = true;
  minInt3.MinIntegerDigits = 3;
  group_off.NoGrouping = true;
  // Several rows guard one rule each. 999.9996 rounds at three digits to 1000.000, so the carry
  // must happen before grouping and trimming. The 23-digit integer would lose digits in a double.
  // The fa-u-nu-latn row switches digits and separators to Latin but keeps the minus of fa, and an
  // unknown locale formats as English.
  struct Case {
    const char* locale;
    NumberOptions o;
    const char* in;
    const char* want;
  } cases[] = {
      {"en", none, "1234567.891", "1,234,567.891"},
      {"en", none, "0.0005", "0.001"},
      {"en", none, "2.50", "2.5"},
      {"en", none, "-0.0001", "-0"},
      {"en", none, "+12", "12"},
      {"en", none, "000123", "123"},
      {"en", none, "999.9996", "1,000"},
      {"en", none, "12345678901234567890123.5", "12,345,678,901,234,567,890,123.5"},
      {"en", group_off, "1234567", "1234567"},
      {"es", none, "1234", "1234"},
      {"es", none, "12345", "12.345"},
      {"hi", none, "1234567", "12,34,567"},
      {"en-IN", none, "1234567", "12,34,567"},
      {"de-CH", none, "1234.5", "1'234.5"},
      {"de-AT", none, "1234.5", "1\u00a0234,5"},
      {"de", percent, "0.256", "26\u00a0%"},
      {"en", percent, "1.5", "150%"},
      {"en", percent, "0.0000001", "0%"},
      {"fa", none, "-1234.5", "\u200e\u2212\u06f1\u066c\u06f2\u06f3\u06f4\u066b\u06f5"},
      {"fa-u-nu-latn", none, "-1234.5", "\u200e\u22121,234.5"},
      {"ar-EG", none, "12", "\u0661\u0662"},
      {"ar-DZ-u-nu-latn", none, "1234.5", "1.234,5"},
      {"en", integerEven, "2.5", "2"},
      {"en", integerEven, "3.5", "4"},
      {"en", integerEven, "2.51", "3"},
      {"en", integer, "2.5", "3"},
      {"en", minInt3, "7", "007"},
      {"en", fraction(2, 1), "1.234", "1.23"},
      {"en", fraction(2, 4), "1", "1.00"},
      {"en", fraction(0, 2), "9.995", "10"},
      {"xx-unknown", none, "1234.5", "1,234.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewNumberFormatter(c.locale, c.o).formatDecimal(c.in), c.want)
        << c.locale << " " << c.in;
  }
}

// Covers ties in both modes, a 5 followed by another digit, a carry that lengthens the integer and
// rounding to no fraction at all.
TEST(Number, RoundDigits) {
  struct Case {
    const char* integer;
    const char* frac;
    int max;
    bool halfEven;
    const char* wantInt;
    const char* wantFrac;
  } cases[] = {
      {"1", "25", 1, false, "1", "3"},  {"1", "25", 1, true, "1", "2"},
      {"1", "35", 1, true, "1", "4"},   {"1", "251", 1, true, "1", "3"},
      {"9", "96", 1, false, "10", "0"}, {"0", "5", 0, true, "0", ""},
      {"1", "5", 0, true, "2", ""},     {"1", "44", 1, false, "1", "4"},
  };
  for (const auto& c : cases) {
    // roundDigits changes both strings in place, so each row works on copies.
    std::string i = c.integer, f = c.frac;
    roundDigits(i, f, c.max, c.halfEven);
    EXPECT_EQ(i + "." + f, std::string(c.wantInt) + "." + c.wantFrac) << c.integer << "." << c.frac;
  }
}

TEST(Number, Patterns) {
  numberSystem sys;
  // These two signs are the only symbols the patterns below need; the other symbols stay empty.
  sys.minus = "-";
  sys.percentSign = "%";
  numberPattern p = parseNumberPattern("#,##0.###", sys);
  EXPECT_EQ(p.primary, 3);
  EXPECT_EQ(p.secondary, 3);
  EXPECT_EQ(p.minInt, 1);
  EXPECT_EQ(p.maxFrac, 3);
  p = parseNumberPattern("#,##,##0.###", sys);
  EXPECT_EQ(p.primary, 3);
  EXPECT_EQ(p.secondary, 2);
  // The quoted "#" is literal and lands in the prefix, while the one between the parentheses only
  // marks where the number goes.
  p = parseNumberPattern("'#'#,##0.00;(#)", sys);
  EXPECT_EQ(p.prefix, "#");
  EXPECT_EQ(p.negPrefix, "(");
  EXPECT_EQ(p.negSuffix, ")");
  EXPECT_EQ(p.minFrac, 2);
  // The space before "#" belongs to the prefix, and a pattern without a comma leaves primary at 0,
  // so nothing is grouped.
  p = parseNumberPattern("% #0", sys);
  EXPECT_EQ(p.prefix, "% ");
  EXPECT_EQ(p.negPrefix, "-% ");
  EXPECT_EQ(p.primary, 0);
}

}  // namespace
}  // namespace kivo::i18n
