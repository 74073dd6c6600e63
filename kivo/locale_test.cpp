/*
 * Drives locale resolution through the headless platform. Each fixture test sets languages, region
 * or environment before RunAndQuit, reads the resulting record from the closure that runs inside
 * the application, and checks what the platform was handed, or which listeners were told, after
 * the run. The parsing of region names is tested apart, as a plain function that needs no
 * application.
 */
#include "kivo/locale.h"

#include <gtest/gtest.h>

#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::FakeContent;
using test::Framework;

class AppLocale : public Framework {};

// The key is matched in either case and may follow other keywords: from "RG=dezzzz" the first two
// letters become DE while the language en stays, giving "en-DE". A value as short as "x" leaves
// the region alone.
TEST(RegionLocale, TheRegionKeywordOverridesTheRegion) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"en-US@rg=gbzzzz", "en-GB"},
      {"de@rg=atzzzz", "de-AT"},
      {"en-US@calendar=gregorian;RG=dezzzz", "en-DE"},
      {"en-US@rg=x", "en-US"},
      {"fr_FR", "fr-FR"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(regionLocale(c.name), c.want) << c.name;
}

TEST_F(AppLocale, TheSystemGivesLanguagesAndRegion) {
  // The repeated en-GB must appear only once in the record.
  headless->SetPreferredLanguages({"en-GB", "de-DE", "en-GB"});
  headless->SetRegion(platform::Region{"en-US@rg=gbzzzz", 7, 0});
  RunAndQuit([&] {
    auto r = shownLocale();
    EXPECT_EQ(r->locale, "en");
    EXPECT_EQ(r->preferred, (std::vector<std::string>{"en-GB", "de-DE"}));
    EXPECT_EQ(r->region.Locale, "en-GB");
    EXPECT_EQ(r->region.FirstWeekday, 1);  // the platform's 7 is unknown: en-GB's Monday
    EXPECT_EQ(r->region.HourCycle, 24);
    EXPECT_FALSE(appRightToLeft());
  });
  // The resolved "en" comes first, then the preferred languages in their own order.
  EXPECT_EQ(headless->Languages(), (std::vector<std::string>{"en", "en-GB", "de-DE"}));
}

TEST_F(AppLocale, ForcedAndPseudoLocalesAndTheDirection) {
  struct Case {
    const char* locale;
    const char* direction;
    const char* want;
    bool rtl;
  } cases[] = {
      {"en-XA", nullptr, "en-XA", false},
      {"ar-XB", nullptr, "ar-XB", true},
      {"fr", nullptr, "en", false},  // not one of the application's languages
      {nullptr, "rtl", "en", true},
      {nullptr, "RTL", "en", false},  // only the exact lower-case values count
      {"ar-XB", "ltr", "ar-XB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale ? c.locale : "-") + " " + (c.direction ? c.direction : "-"));
    // The assignment inside the call also repoints the fixture's `headless`, so the settings and
    // expectations below reach the backend of this case and not that of the last one.
    internal::Reset(headless = std::make_shared<platform::Headless>());
    headless->SetPreferredLanguages({"de-DE"});
    (void)(c.locale ? base::os::Setenv("KIVO_LOCALE", c.locale) : base::os::Unsetenv("KIVO_LOCALE"));
    (void)(c.direction ? base::os::Setenv("KIVO_DIRECTION", c.direction) : base::os::Unsetenv("KIVO_DIRECTION"));
    RunAndQuit([&] {
      EXPECT_EQ(App.Locale(), c.want);
      EXPECT_EQ(appRightToLeft(), c.rtl);
    });
    EXPECT_EQ(headless->RightToLeft(), c.rtl);
  }
}

TEST_F(AppLocale, ARegionChangeAloneTellsContentsAndRegionListenersOnly) {
  auto content = std::make_shared<FakeContent>();
  std::vector<std::string> locales, regions;
  OnLocaleChanged([&](std::string l) { locales.push_back(l); });
  OnRegionChanged([&](i18n::Region r) { regions.push_back(r.Locale); });
  headless->SetRegion(platform::Region{"en-US", 0, 12});
  RunAndQuit([&] {
    NewWindow({.Content = content});
    std::vector<std::string> languagesBefore = headless->Languages();
    headless->SetRegion(platform::Region{"de-DE", 1, 24});
    headless->Handler()->LocaleChanged();
    // Posted, so it runs on a later turn, after anything LocaleChanged queued before it.
    loop().post([&, languagesBefore] {
      EXPECT_EQ(App.Region().Locale, "de-DE");
      EXPECT_EQ(headless->Languages(), languagesBefore);
      // Nothing changed at all: nobody is told.
      headless->Handler()->LocaleChanged();
    });
  });
  // One and not two: the second LocaleChanged found an identical record.
  EXPECT_EQ(content->localeChanges, 1);
  EXPECT_TRUE(locales.empty());
  EXPECT_EQ(regions, (std::vector<std::string>{"de-DE"}));
}

}  // namespace
}  // namespace kivo
