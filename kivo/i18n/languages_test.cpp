/*
 * Pins down the results of the language functions, mostly with tables of inputs and expected
 * outputs run through a loop. The loops use EXPECT and print an input, so one wrong row does not
 * hide the others. The expectations rest on ICU's likely subtags and on the match and parent
 * tables as well as on the functions themselves, so a change of that data can fail a test. The
 * tests share no state except the process-wide language list, which the last one needs to find
 * empty.
 */
#include "kivo/i18n/languages.h"

#include <gtest/gtest.h>

namespace kivo::i18n {
namespace {

TEST(Languages, Normalize) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {" en_gb ", "en-GB"}, {"en-gb", "en-GB"},    {"EN-GB", "en-GB"},
      {"en_US.UTF-8", "en-US"}, {"C.UTF-8", ""},   {"POSIX", ""},
      {"C", ""},          {"und", ""},             {"", ""},
      {"xx-!!", ""},      {"zh-hant-tw", "zh-Hant-TW"}, {"iw", "he"},
      {"sr_RS@latin", "sr-Latn-RS"}, {"sr@latin", "sr-Latn-RS"},
      {"uz_UZ@cyrillic", "uz-Cyrl-UZ"}, {"de_DE@euro", "de-DE"},
      {"de-CH-u-nu-latn", "de-CH-u-nu-latn"},
  };
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.in), c.want) << c.in;
}

TEST(Languages, StripExtensions) {
  EXPECT_EQ(stripExtensions("de-CH-u-nu-latn"), "de-CH");
  EXPECT_EQ(stripExtensions("en-x-test"), "en");
  EXPECT_EQ(stripExtensions("zh-Hant-TW"), "zh-Hant-TW");
}

TEST(Languages, Match) {
  struct Case {
    std::vector<std::string> preferred, available;
    const char* want;
  } cases[] = {
      {{"fr-CA", "de"}, {"en", "de"}, "de"},
      {{"fr-CA"}, {"en"}, ""},
      {{"de-CH"}, {"en", "de"}, "de"},
      {{"en-GB"}, {"de", "en"}, "en"},
      {{"en-GB"}, {"en_US", "de"}, "en_US"},
      {{"de"}, {"xx-!!", "de"}, "de"},
      {{"zh-TW"}, {"en", "zh", "zh-Hant"}, "zh-Hant"},
      {{"nb"}, {"en", "no"}, "no"},
      {{}, {"en"}, ""},
      {{"en"}, {}, ""},
  };
  for (const auto& c : cases) {
    // One row has no preferences, so the first is read only when there is one.
    EXPECT_EQ(Match(c.preferred, c.available), c.want)
        << (c.preferred.empty() ? "" : c.preferred[0]);
  }
}

TEST(Languages, Parent) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"en-150", "en-001"}, {"en-001", "en"},   {"ht", "fr-HT"},      {"nb", "no"},
      {"hi-Latn", "en-IN"}, {"de-CH-1996", "de-CH"}, {"de-CH", "de"}, {"de", ""},
      {"sr-Cyrl", "sr"},    {"sr-Latn", ""},    {"zh-Hant-TW", "zh-Hant"}, {"zh-Hant", ""},
      {"az-Arab", ""},      {"de-CH-u-nu-latn", "de"}, {"nonsense!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Parent(c.in), c.want) << c.in;
}

TEST(Languages, Chain) {
  using V = std::vector<std::string>;
  EXPECT_EQ(chain("pt-AO"), (V{"pt-AO", "pt-PT", "pt"}));
  EXPECT_EQ(chain("en-AT"), (V{"en-AT", "en-150", "en-001", "en"}));
  EXPECT_EQ(chain("zh-Hant-MO"), (V{"zh-Hant-MO", "zh-Hant-HK", "zh-Hant"}));
  EXPECT_EQ(chain("!!"), V{});
  // Variants make a long chain; it stops after 8 tags.
  auto long_chain = chain("sl-rozaj-biske-1994-alalc97-fonipa-fonupa-fonxsamp-scouse");
  ASSERT_EQ(long_chain.size(), 8u);
  // The tag has eight variants and the chain drops one per step, so the eighth tag still has one.
  // It is 1994 and not rozaj because the canonical form sorts the variants.
  EXPECT_EQ(long_chain.back(), "sl-1994");
}

TEST(Languages, Direction) {
  // az-Arab here and az below show that a written script overrides the likely one.
  for (const char* rtl : {"ar", "he", "fa", "ur", "ps", "dv", "yi", "ckb", "az-Arab",
                          "ar-u-nu-latn", "ar-XB"}) {
    EXPECT_TRUE(Direction(rtl)) << rtl;
  }
  for (const char* ltr : {"en", "az", "sd-Deva", "en-XA", "", "xx-!!", "de-CH"}) {
    EXPECT_FALSE(Direction(ltr)) << ltr;
  }
}

TEST(Languages, ApplicationLanguagesStartEmpty) { EXPECT_TRUE(Languages().empty()); }

}  // namespace
}  // namespace kivo::i18n
