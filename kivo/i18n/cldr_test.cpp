/*
 * Exercises the locale layer from text to result, working on decimal strings and locale tags.
 * Plural tests send a decimal string through ops, which calls parseOperands, and then to
 * PluralCategory or OrdinalCategory; one of them compares the answers with ICU. Region tests go
 * straight from a tag to a weekday or hour cycle. Record tests turn a tag into an index with keyOf
 * and read the resolved slots through dataAt.
 */
#include "kivo/i18n/cldr.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include <memory>

#include "kivo/i18n/number.h"
#include "kivo/i18n/plural.h"
#include "kivo/i18n/tables.h"

namespace kivo::i18n {
namespace {

// A refused text is recorded as a failure and yields zero operands, so the calling loop goes on.
// ASSERT_TRUE can't be used here, as it returns without a value.
Operands ops(std::string_view text) {
  auto o = parseOperands(text);
  EXPECT_TRUE(o.Ok()) << text;
  return o.ValueOr(Operands{});
}

TEST(Operands, Parse) {
  struct Case {
    const char* text;
    Operands want;
  } cases[] = {
      {"1.50", {1, 2, 1, 50, 5, 0}},
      {"1.2c3", {1200, 0, 0, 0, 0, 3}},
      {"1.2345e2", {123, 2, 2, 45, 45, 2}},
      {".5", {0, 1, 1, 5, 5, 0}},
      {" -+3 ", {3, 0, 0, 0, 0, 0}},
      {"007.000", {7, 3, 0, 0, 0, 0}},
      {"1e100", {kLargeMarker, 0, 0, 0, 0, 100}},
      // More than 18 digits: the last 18 plus 10^18.
      {"12345678901234567801", {kLargeMarker + 345678901234567801ULL, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ops(c.text), c.want) << c.text;
}

// A leading point is accepted, as Parse shows with ".5", but a trailing one is not. The message
// quotes the text as it was given, even when it is empty.
TEST(Operands, Refused) {
  for (const char* text : {"5.", "", ".", "1e101", "1e", "1x", "--1", "1.2.3", "1,5", "1e-2"}) {
    auto o = parseOperands(text);
    // Has to be an ASSERT, because the next line reads the error, which exists only on failure.
    ASSERT_FALSE(o.Ok()) << text;
    EXPECT_EQ(o.Err().Text(), std::string("i18n: \"") + text + "\" is not a decimal number");
  }
}

// English tells "1" from "1.0" by the visible fraction digit, while Afrikaans goes by value and
// takes both as one. Arabic looks at the last two digits: 103 gives 3 (few), 111 gives 11 (many),
// 100 gives 0 (other). The twenty-digit number ends in 01 but must not pass for 1.
TEST(Plural, Categories) {
  struct Case {
    const char* locale;
    const char* number;
    Plural cardinal;
  } cases[] = {
      {"en", "1", Plural::one},        {"en", "1.0", Plural::other},    {"en", "0", Plural::other},
      {"en-GB", "1", Plural::one},     {"fr", "0", Plural::one},        {"fr", "1.5", Plural::one},
      {"fr", "2", Plural::other},      {"ja", "1", Plural::other},      {"ja", "0.5", Plural::other},
      {"af", "1.0", Plural::one},      {"ar", "0", Plural::zero},       {"ar", "2", Plural::two},
      {"ar", "103", Plural::few},      {"ar", "111", Plural::many},     {"ar", "100", Plural::other},
      {"ar", "3.5", Plural::other},    {"ru", "21", Plural::one},       {"ru", "11", Plural::many},
      {"ru", "1.5", Plural::other},    {"pl", "22", Plural::few},       {"pl", "12", Plural::many},
      {"pt-BR", "0", Plural::one},     {"pt-PT", "0", Plural::other},   {"de-CH-1996", "1", Plural::one},
      {"de-CH-1996", "1.0", Plural::other}, {"xx-!!", "1", Plural::other}, {"en_US.UTF-8", "1", Plural::one},
      {"en", "12345678901234567801", Plural::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(PluralCategory(c.locale, ops(c.number))), String(c.cardinal))
        << c.locale << " " << c.number;
  }
}

// English ordinals exclude the teens through the remainder modulo 100: 103 is few, but 113 leaves
// 13 and is other.
TEST(Plural, Ordinals) {
  struct Case {
    const char* locale;
    const char* number;
    Plural ordinal;
  } cases[] = {
      {"en", "1", Plural::one},   {"en", "11", Plural::other}, {"en", "22", Plural::two},
      {"en", "113", Plural::other}, {"en", "103", Plural::few}, {"en", "1.0", Plural::one},
      // Twenty digits ending in 01: the remainders of the held value stay right.
      {"en", "12345678901234567801", Plural::one},
      {"fr", "1", Plural::one},   {"fr", "2", Plural::other},  {"de", "1", Plural::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(OrdinalCategory(c.locale, ops(c.number))), String(c.ordinal))
        << c.locale << " " << c.number;
  }
}

TEST(Plural, TablesReproduceCldr) {
  // The row counts pin the tables, so a lost or added row fails here even if no lookup below
  // touches it.
  EXPECT_EQ(tables::kCardinalTagCount, 224u);
  EXPECT_EQ(tables::kOrdinalTagCount, 108u);
  EXPECT_EQ(tables::kParentLocaleCount, 199u);
  EXPECT_EQ(tables::kWeekDataCount, 155u);
  EXPECT_EQ(tables::kHourPreferenceCount, 276u);
  for (const char* tag : {"blo", "csw", "hnj", "kok-Latn", "lld", "sgs", "und"}) {
    EXPECT_GE(pluralRuleOf(PluralKind::Cardinal, tag), 0) << tag;
  }
  // Rule set 0 belongs to "und", and it is also the value a default localeKey starts with.
  EXPECT_EQ(pluralRuleOf(PluralKind::Cardinal, "und"), 0);
  EXPECT_EQ(pluralRuleOf(PluralKind::Cardinal, "pt-BR"), pluralRuleOf(PluralKind::Cardinal, "pt"));
  // The two must differ: Categories expects 0 to be one in Brazil and other in Portugal.
  EXPECT_NE(pluralRuleOf(PluralKind::Cardinal, "pt-PT"), pluralRuleOf(PluralKind::Cardinal, "pt"));
}

// ICU 72 carries an older CLDR; over these languages its rules agree with ours, so it checks
// the compiled rules over a range of integers and decimals with visible fraction digits.
TEST(Plural, AgreesWithIcu) {
  const char* locales[] = {"en", "fr", "de", "ru", "uk", "pl", "cs", "sk", "ar", "he", "ga",
                           "gd", "cy", "lt", "lv", "sl", "ro", "pt", "pt-PT", "is", "mk", "br",
                           "mt", "ja", "zh", "hi", "bn", "tr", "da", "sv", "fil", "gv", "be",
                           "si", "ksh", "shi", "tzm", "kw", "lag", "hr", "sr", "bs"};
  const char* decimals[] = {"0.0", "0.5", "1.0", "1.5", "1.25", "2.0", "2.10", "3.4", "5.0",
                            "10.0", "11.1", "21.0", "0.01", "100.5", "1.000"};
  for (const char* loc : locales) {
    // ICU calls return at once when the status already holds a failure, so a single check after
    // the three calls covers them.
    UErrorCode st = U_ZERO_ERROR;
    icu::Locale icuLoc = icu::Locale::forLanguageTag(loc, st);
    std::unique_ptr<icu::PluralRules> card(icu::PluralRules::forLocale(icuLoc, UPLURAL_TYPE_CARDINAL, st));
    std::unique_ptr<icu::PluralRules> ord(icu::PluralRules::forLocale(icuLoc, UPLURAL_TYPE_ORDINAL, st));
    ASSERT_TRUE(U_SUCCESS(st)) << loc;
    std::string got;
    for (int n = 0; n <= 250; n++) {
      std::string want;
      card->select(n).toUTF8String(want);
      EXPECT_EQ(String(PluralCategory(loc, ops(std::to_string(n)))), want) << loc << " " << n;
      // toUTF8String appends, so without this the ordinal name would follow the cardinal one.
      want.clear();
      ord->select(n).toUTF8String(want);
      EXPECT_EQ(String(OrdinalCategory(loc, ops(std::to_string(n)))), want) << loc << " ordinal " << n;
    }
    for (const char* d : decimals) {
      std::string_view dv(d);
      // For "2.10" this is 4 - 1 - 1 = 2. Fixing the minimum and maximum at 2 makes ICU keep the
      // trailing zero, which some plural rules depend on.
      int frac = static_cast<int>(dv.size() - dv.find('.') - 1);
      auto f = icu::number::NumberFormatter::withLocale(icuLoc)
                   .precision(icu::number::Precision::minMaxFraction(frac, frac))
                   .formatDecimal(d, st);
      std::string want;
      card->select(f, st).toUTF8String(want);
      ASSERT_TRUE(U_SUCCESS(st));
      EXPECT_EQ(String(PluralCategory(loc, ops(d))), want) << loc << " " << d;
    }
  }
}

// An "fw" key wins over the region, and an unknown value such as "xyz" is ignored. The malformed
// tag "!!" gets Monday.
TEST(Region, FirstWeekday) {
  struct Case {
    const char* locale;
    int want;
  } cases[] = {{"en-US", 0}, {"de", 1}, {"en-US-u-fw-mon", 1}, {"ar-EG", 6}, {"dv-MV", 5},
               {"en-GB", 1}, {"pt-PT", 0}, {"!!", 1}, {"de-u-fw-xyz", 1}};
  for (const auto& c : cases) EXPECT_EQ(FirstWeekday(c.locale), c.want) << c.locale;
}

// Language matters as well as region: fr-CA and en-CA differ. h11 and h12 both count as 12.
TEST(Region, HourCycle) {
  struct Case {
    const char* locale;
    int want;
  } cases[] = {{"en-US", 12}, {"en-GB", 24}, {"de-u-hc-h12", 12}, {"fr-CA", 24},
               {"en-CA", 12}, {"en-US-u-hc-h23", 24}, {"hi", 12}, {"ja-u-hc-h11", 12}};
  for (const auto& c : cases) EXPECT_EQ(HourCycle(c.locale), c.want) << c.locale;
}

// As the values show, slot 192 is the decimal separator, 193 the grouping separator and 200 the
// decimal pattern.
TEST(LocaleData, RecordsInherit) {
  const localeData& root = dataAt(0);
  EXPECT_EQ(root.tag, "");
  EXPECT_EQ(root.v[200], "#,##0.###");
  EXPECT_EQ(root.v[192], "");  // no separators at the root

  const localeData& deCH = dataAt(keyOf("de-CH").data);
  EXPECT_EQ(deCH.v[192], ".");
  EXPECT_EQ(deCH.v[193], "'");
  const localeData& deAT = dataAt(keyOf("de-AT").data);
  EXPECT_EQ(deAT.v[192], ",");
  EXPECT_EQ(deAT.v[193], "\u00a0");
  const localeData& enIN = dataAt(keyOf("en-IN").data);
  EXPECT_EQ(enIN.v[193], ",");
  EXPECT_EQ(enIN.v[200], "#,##,##0.###");
  // Unknown locales use the English record.
  EXPECT_EQ(dataAt(keyOf("xx").data).tag, "en");
  EXPECT_EQ(dataAt(keyOf("en-XA").data).tag, "en");
}

// Cutting zh-TW down to its language would reach the "zh" record; adding the likely script first
// leads to zh-Hant instead.
TEST(LocaleData, LikelyScriptComesFirst) {
  EXPECT_EQ(dataAt(keyOf("zh-TW").data).tag, "zh-Hant");
  // Compares the first seven characters, as the record found may be a more specific one below
  // zh-Hant.
  EXPECT_EQ(dataAt(keyOf("zh-HK").data).tag.substr(0, 7), "zh-Hant");
  EXPECT_EQ(dataAt(keyOf("sr-ME").data).tag.substr(0, 7), "sr-Latn");
  EXPECT_EQ(dataAt(keyOf("zh").data).tag, "zh");
  EXPECT_EQ(keyOf("de").region, "DE");
  EXPECT_TRUE(keyOf("fa-u-nu-latn").latn);
}

}  // namespace
}  // namespace kivo::i18n
