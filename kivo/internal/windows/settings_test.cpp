/*
 * Pins the pure settings functions to fixed inputs, so no registry value or window message is
 * needed. The theme and setting-change decisions run through tables of input and expected result,
 * whose checks print the inputs on failure. The number and text parsers are checked at the edges
 * of their ranges as well as on malformed input. Multi-strings are built with explicit lengths
 * because their NULs are part of the data.
 */
#include "kivo/internal/windows/settings.h"

#include <gtest/gtest.h>

namespace kivo::windows {
namespace {

TEST(SettingsTest, DarkTheme) {
  const struct {
    const char* source;
    std::optional<uint32_t> appsUseLight;
    bool want;
  } cases[] = {
      {"dark", 1, true},         {"light", 0, false},         {"system", 0, true},
      {"system", 1, false},      {"system", std::nullopt, false}, {"", 0, true},
      {"Dark", std::nullopt, false},  // only the exact names decide
  };
  for (const auto& c : cases) {
    // value_or(99) only labels a missing registry value in the failure message; it is not passed
    // to darkTheme.
    EXPECT_EQ(darkTheme(c.source, c.appsUseLight), c.want)
        << c.source << " " << c.appsUseLight.value_or(99);
  }
}

TEST(SettingsTest, AccentAndTextScale) {
  // Bytes from the lowest: 0x00, 0x78, 0xD7 and a stored alpha that is ignored.
  EXPECT_EQ(accentColor(0x10D77800u), (platform::Color{0, 120, 215, 255}));
  EXPECT_EQ(accentColor(std::nullopt), (platform::Color{0, 0, 0, 0}));

  EXPECT_EQ(textScale(125), 1.25);
  EXPECT_EQ(textScale(100), 1.0);
  EXPECT_EQ(textScale(500), 5.0);
  // 99 and 501 are the nearest values outside the accepted range of 100 to 500.
  for (uint32_t out : {0u, 90u, 99u, 501u, 600u}) EXPECT_EQ(textScale(out), 0) << out;
  EXPECT_EQ(textScale(std::nullopt), 0);
}

TEST(SettingsTest, Locale) {
  EXPECT_EQ(firstWeekday("6"), 0);  // Sunday in the system's count
  EXPECT_EQ(firstWeekday("0"), 1);  // Monday
  EXPECT_EQ(firstWeekday("5"), 6);
  for (const char* odd : {"", "7", "-1", "10", "x"}) EXPECT_EQ(firstWeekday(odd), -1) << odd;

  EXPECT_EQ(hourCycle("h:mm:ss tt"), 12);
  EXPECT_EQ(hourCycle("HH:mm:ss"), 24);
  EXPECT_EQ(hourCycle("'uhr' H:mm"), 24);  // the quoted h does not count
  EXPECT_EQ(hourCycle("mm''h"), 12);       // two quotes close the quoted text again
  EXPECT_EQ(hourCycle("mm:ss"), 0);
}

TEST(SettingsTest, SettingChanges) {
  const struct {
    uint64_t wParam;
    const char* area;
    SettingChange want;
  } cases[] = {
      {0, "ImmersiveColorSet", SettingChange::Theme},
      {0, "intl", SettingChange::Locale},
      {0, "WindowMetrics", SettingChange::Preferences},
      {0, "TextScaleFactor", SettingChange::Preferences},
      {67, "", SettingChange::Preferences},      // high contrast
      {0x1043, "", SettingChange::Preferences},  // client-area animation
      {0x1042, "", SettingChange::None},
      {0, "Environment", SettingChange::None},
  };
  for (const auto& c : cases) EXPECT_EQ(settingChange(c.wParam, c.area), c.want) << c.area << c.wParam;
}

TEST(SettingsTest, MultiStrings) {
  // Five units, a NUL, five units and three NULs make 14, the last being the literal's own
  // terminator; the empty runs must yield no names.
  EXPECT_EQ(splitMultiString(std::u16string(u"en-GB\0fr-FR\0\0", 14)),
            (std::vector<std::string>{"en-GB", "fr-FR"}));
  EXPECT_EQ(splitMultiString(std::u16string(u"\0de\0\0x", 6)), (std::vector<std::string>{"de", "x"}));
  EXPECT_TRUE(splitMultiString(u"").empty());

  // The NUL inside the second name must vanish, or the name would read as two entries.
  EXPECT_EQ(joinMultiString({"en-GB", std::string("f\0r", 3)}), std::u16string(u"en-GB\0fr\0\0", 10));
  EXPECT_EQ(joinMultiString({}), std::u16string(1, u'\0'));
}

}  // namespace
}  // namespace kivo::windows
