/*
 * Pins the text and values of the number conversions, mostly through tables of inputs with their
 * expected results. Formatting is checked as text, parsing as a value or as the complete error
 * message. A loop runs each table and adds the row's input or expected text to a failure. The
 * ParseFloat error checks build their expected messages with Quote, so a fault in Quote shows up
 * there too. The last test covers the list, float and error helpers that build on the same
 * formatting.
 */
#include "base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/fmt.h"

namespace base::strconv {
namespace {

// Inputs are raw bytes, and raw string literals hold most of the expected escapes. The row with a
// NUL passes its length of 3, since a plain literal would end at the first byte. "a\xff" and
// "b\xc3" are separate literals because a hex escape would otherwise take the b as another digit.
TEST(Quote, MatchesGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"hello, world", R"("hello, world")"},
      {"", R"("")"},
      {"\a\b\f\n\r\t\v\\\"'", R"("\a\b\f\n\r\t\v\\\"'")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"a\xff" "b\xc3", R"("a\xffb\xc3")"},                // invalid bytes, one by one
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                // an encoded surrogate is invalid
      {"\xe2\x98\xba \xf0\x9f\x98\x80 \xef\xbf\xbd", "\"\xe2\x98\xba \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
      {"\xc2\x85", R"("\u0085")"},                          // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                          // only the ASCII space is printable
      {"\xe2\x80\xa8\xe2\x80\x8b\xef\xbb\xbf", R"("\u2028\u200b\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},                      // private use
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},              // unassigned, above the BMP
      {"caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\"caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

// The rows 123456 and 1e6 sit on either side of the point where shortest 'g' switches to an
// exponent, and 0.0001 is still written plainly. For the rounding rows, 0.125 and 0.375 are exact
// ties and go to the even digit, giving 0.12 and 0.38, while 2.675 is stored slightly below its
// decimal value and gives 2.67.
TEST(FormatFloat, MatchesGo) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    char format;
    int prec, bits;
    const char* want;
  } cases[] = {
      // shortest
      {1.5, 'f', -1, 64, "1.5"},
      {123.456, 'f', -1, 64, "123.456"},
      {1e21, 'f', -1, 64, "1000000000000000000000"},
      {100, 'e', -1, 64, "1e+02"},
      {1.5, 'E', -1, 64, "1.5E+00"},
      {1e100, 'e', -1, 64, "1e+100"},
      {0.1, 'g', -1, 64, "0.1"},
      {123456, 'g', -1, 64, "123456"},
      {1e6, 'g', -1, 64, "1e+06"},
      {123456789, 'g', -1, 64, "1.23456789e+08"},
      {0.0001, 'g', -1, 64, "0.0001"},
      {0.000001234, 'g', -1, 64, "1.234e-06"},
      {5e-324, 'g', -1, 64, "5e-324"},
      {1.7976931348623157e308, 'g', -1, 64, "1.7976931348623157e+308"},
      {0, 'g', -1, 64, "0"},
      {-0.0, 'g', -1, 64, "-0"},
      {0, 'e', -1, 64, "0e+00"},
      // float32: shortest for the float, and the float's exact value as a double
      {0.1, 'g', -1, 32, "0.1"},
      {static_cast<float>(0.1), 'g', -1, 64, "0.10000000149011612"},
      {16777216, 'g', -1, 32, "1.6777216e+07"},
      {3.4028234663852886e38, 'g', -1, 32, "3.4028235e+38"},
      // fixed precision, correctly rounded (ties to even on the exact binary value)
      {3.14159, 'f', 2, 64, "3.14"},
      {2.5, 'f', 0, 64, "2"},
      {3.5, 'f', 0, 64, "4"},
      {0.125, 'f', 2, 64, "0.12"},
      {0.375, 'f', 2, 64, "0.38"},
      {1.005, 'f', 2, 64, "1.00"},
      {2.675, 'f', 2, 64, "2.67"},
      {0.05, 'f', 1, 64, "0.1"},
      {-0.01, 'f', 1, 64, "-0.0"},
      {0, 'f', 2, 64, "0.00"},
      {0, 'e', 2, 64, "0.00e+00"},
      {1234.5678, 'e', 3, 64, "1.235e+03"},
      {1234.5678, 'g', 6, 64, "1234.57"},
      {1234.5678, 'G', 2, 64, "1.2E+03"},
      {100, 'g', 3, 64, "100"},
      {1e6, 'g', 3, 64, "1e+06"},
      {1.0, 'g', 5, 64, "1"},
      {0.5, 'g', 0, 64, "0.5"},
      {std::nan(""), 'g', -1, 64, "NaN"},
      {inf, 'f', 2, 64, "+Inf"},
      {-inf, 'e', -1, 32, "-Inf"},
  };
  for (const auto& c : cases) {
    // Comparing text rather than numbers lets the table tell "-0" from "0" and check NaN, which
    // equals nothing as a number.
    EXPECT_EQ(FormatFloat(c.v, c.format, c.prec, c.bits), c.want)
        << c.v << " " << c.format << " " << c.prec << " " << c.bits;
  }
}

TEST(FormatInt, Bases) {
  EXPECT_EQ(FormatInt(0), "0");
  // A negative number is a minus sign and its magnitude, not its two's complement digits.
  EXPECT_EQ(FormatInt(-255, 16), "-ff");
  // The magnitude of the minimum is one more than int64_t can hold, so negating it as a signed
  // value would overflow.
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(FormatInt(35, 36), "z");
  // Base 2 with all 64 bits set gives the longest digit string possible, which a too short digit
  // buffer would not hold.
  EXPECT_EQ(FormatUint(std::numeric_limits<uint64_t>::max(), 2), std::string(64, '1'));
  EXPECT_EQ(Itoa(-7), "-7");
}

// Limits are tested from both sides: -128 fits in 8 bits and 128 does not. With base 0, "017" is
// octal, 8 + 7 = 15. Underscores need base 0, so "-1_000" parses there but "1_000" fails in base
// 10. A bad base or bit size comes back as an error like any other.
TEST(ParseInt, ValuesAndGoErrorTexts) {
  struct Case {
    const char* in;
    int base, bits;
    int64_t want;
    const char* err;  // nullptr when it parses
  } cases[] = {
      {"123", 10, 0, 123, nullptr},
      {"-123", 10, 0, -123, nullptr},
      {"+5", 10, 0, 5, nullptr},
      {"9223372036854775807", 10, 64, std::numeric_limits<int64_t>::max(), nullptr},
      {"-9223372036854775808", 10, 64, std::numeric_limits<int64_t>::min(), nullptr},
      {"-128", 10, 8, -128, nullptr},
      {"ff", 16, 64, 255, nullptr},
      {"Z", 36, 64, 35, nullptr},
      {"0x1F", 0, 64, 31, nullptr},
      {"0b101", 0, 64, 5, nullptr},
      {"0o17", 0, 64, 15, nullptr},
      {"017", 0, 64, 15, nullptr},
      {"-1_000", 0, 64, -1000, nullptr},
      {"", 10, 64, 0, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"-", 10, 64, 0, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {" 1", 10, 64, 0, R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"12a", 10, 64, 0, R"(strconv.ParseInt: parsing "12a": invalid syntax)"},
      {"1_000", 10, 64, 0, R"(strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"_1", 0, 64, 0, R"(strconv.ParseInt: parsing "_1": invalid syntax)"},
      {"1__0", 0, 64, 0, R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {"0x", 0, 64, 0, R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
      {"128", 10, 8, 0, R"(strconv.ParseInt: parsing "128": value out of range)"},
      {"9223372036854775808", 10, 64, 0,
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"99999999999999999999999", 10, 64, 0,
       R"(strconv.ParseInt: parsing "99999999999999999999999": value out of range)"},
      {"1", 1, 64, 0, R"(strconv.ParseInt: parsing "1": invalid base 1)"},
      {"1", 10, 65, 0, R"(strconv.ParseInt: parsing "1": invalid bit size 65)"},
  };
  for (const auto& c : cases) {
    Result<int64_t> r = ParseInt(c.in, c.base, c.bits);
    if (!c.err) {
      // ASSERT leaves the test on failure, so *r below is read only when there is a value. The
      // streamed error text is evaluated only if the assertion fails.
      ASSERT_TRUE(r.Ok()) << c.in << ": " << r.Err().Text();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.Ok()) << c.in;
      EXPECT_EQ(r.Err().Text(), c.err);
    }
  }

  // The quote inside the input shows that the message escapes what it repeats.
  Result<int64_t> a = Atoi("x\"");
  ASSERT_FALSE(a.Ok());
  EXPECT_EQ(a.Err().Text(), R"(strconv.Atoi: parsing "x\"": invalid syntax)");
  // The text also carries the function name and the input, so the reason is matched with Is, which
  // finds it inside the wrapping error.
  EXPECT_TRUE(Is(a.Err(), ErrSyntax));
  // This is 2^63, one above the largest int64_t.
  Result<int64_t> big = Atoi("9223372036854775808");
  EXPECT_EQ(big.Err().Text(), R"(strconv.Atoi: parsing "9223372036854775808": value out of range)");
  EXPECT_TRUE(Is(big.Err(), ErrRange));
  EXPECT_EQ(*Atoi("-42"), -42);

  // 2^64 - 1 is the last value that fits, and the next line tries 2^64.
  EXPECT_EQ(*ParseUint("18446744073709551615", 10, 64), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ParseUint("18446744073709551616", 10, 64).Err().Text(),
            R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)");
  // A minus sign is a syntax error for unsigned parsing, not a range error.
  EXPECT_EQ(ParseUint("-1", 10, 64).Err().Text(), R"(strconv.ParseUint: parsing "-1": invalid syntax)");
}

// Results are compared exactly, since correct rounding leaves one right answer. In hexadecimal,
// 0x1.8p1 is 1.5 * 2 = 3 and -0X1P-2 is -1/4. The 32-bit row expects 0.1f widened to double, which
// differs from the double 0.1.
TEST(ParseFloat, ValuesAndGoErrorTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    int bits;
    double want;
  } ok[] = {
      {"1.5", 64, 1.5},     {"-0.25", 64, -0.25}, {"+3", 64, 3},        {".5", 64, 0.5},
      {"5.", 64, 5},        {"1e3", 64, 1000},    {"1E-2", 64, 0.01},   {"1_000.5", 64, 1000.5},
      {"inf", 64, inf},     {"-Infinity", 64, -inf}, {"+INF", 64, inf}, {"0x1.8p1", 64, 3},
      {"-0X1P-2", 64, -0.25}, {"1e-400", 64, 0},  {"1.7976931348623157e308", 64, 1.7976931348623157e308},
      {"0.1", 32, static_cast<double>(0.1f)},
  };
  for (const auto& c : ok) {
    Result<double> r = ParseFloat(c.in, c.bits);
    ASSERT_TRUE(r.Ok()) << c.in << ": " << r.Err().Text();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  // The sign survives underflow to zero. It needs signbit because -0.0 == 0.0.
  EXPECT_TRUE(std::signbit(*ParseFloat("-1e-400", 64)));
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN", 64)));
  EXPECT_TRUE(std::isnan(*ParseFloat("nan", 64)));

  // Near misses of valid forms: "0x10" lacks the p exponent a hexadecimal float needs, "infin"
  // lies between the two accepted spellings, and NaN takes no sign.
  for (const char* bad : {"", "+nan", "1e", ".", "1.2.3", "0x10", " 1", "1 ", "infin", "1__0", "abc", "-"}) {
    Result<double> r = ParseFloat(bad, 64);
    ASSERT_FALSE(r.Ok()) << bad;
    EXPECT_EQ(r.Err().Text(), "strconv.ParseFloat: parsing " + Quote(bad) + ": invalid syntax");
  }
  // Each value lies beyond its size: 3.5e38 would fit a double but exceeds the float maximum of
  // about 3.4e38, and 2^1024 is the first power of two past the double range. Only the first
  // element names std::pair; the others take its type.
  for (auto [in, bits] : {std::pair{"1e400", 64}, {"-1e309", 64}, {"3.5e38", 32}, {"0x1p1024", 64}}) {
    Result<double> r = ParseFloat(in, bits);
    ASSERT_FALSE(r.Ok()) << in;
    EXPECT_EQ(r.Err().Text(), "strconv.ParseFloat: parsing " + Quote(in) + ": value out of range");
    EXPECT_TRUE(Is(r.Err(), ErrRange));
  }
}

TEST(Fmt, GoVerbs) {
  EXPECT_EQ(List(std::vector<std::string>{"a", "b c"}), "[a b c]");
  EXPECT_EQ(List(std::vector<int>{}), "[]");
  EXPECT_EQ(List(std::vector<double>{1, 1e6, 0.5}), "[1 1e+06 0.5]");
  // The element is formatted as a float; widened to double first, it would print
  // 0.10000000149011612.
  EXPECT_EQ(List(std::vector<float>{0.1f}), "[0.1]");
  EXPECT_EQ(Fixed(2.675, 2), "2.67");
  // Rounding to zero keeps the minus sign.
  EXPECT_EQ(Fixed(-0.04, 1), "-0.0");
  EXPECT_EQ(Fixed(std::nan(""), 1), "NaN");
  EXPECT_EQ(Float(1e21), "1e+21");
  EXPECT_EQ(fmt::format("start engine: {}", Wrap("load", Canceled)), "start engine: load: context canceled");
}

}  // namespace
}  // namespace base::strconv
