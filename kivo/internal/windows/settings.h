// How the user's Windows settings are read, for the parts that need no system call: the theme
// decision, accessibility preferences from registry numbers, locale data from its text forms,
// the meaning of a setting-change broadcast, and language lists as multi-strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/internal/platform/platform.h"

namespace kivo::windows {

// "dark" and "light" decide; any other source follows the system: dark exactly when
// "AppsUseLightTheme" was found and is 0.
bool darkTheme(std::string_view source, std::optional<uint32_t> appsUseLightTheme);

// The accent colour of a DWM "AccentColor" value (0xAABBGGRR; the stored alpha is ignored and
// the colour is opaque), all zero without one.
platform::Color accentColor(std::optional<uint32_t> value);

// "TextScaleFactor" (percent, 100 to 500) as a factor; 0 when missing or out of range.
double textScale(std::optional<uint32_t> percent);

// The first day of the week from LOCALE_IFIRSTDAYOFWEEK (0 Monday … 6 Sunday) as 0 Sunday …
// 6 Saturday; −1 for anything else.
int64_t firstWeekday(std::string_view value);

// 12 or 24 from a time pattern (the first unquoted h or H), 0 when it has neither.
int64_t hourCycle(std::string_view pattern);

// What a WM_SETTINGCHANGE on the application window causes.
enum class SettingChange {
  None,
  Theme,        // "ImmersiveColorSet": re-apply the theme, then ThemeChanged
  Locale,       // "intl": LocaleChanged
  Preferences,  // another watched preference: ThemeChanged
};
SettingChange settingChange(uint64_t wParam, std::string_view area);

// Whether a setting change touches a watched preference: high contrast, client-area
// animation, text scale, colours or window metrics.
bool preferencesChanged(uint64_t wParam, std::string_view area);

// A NUL-separated list of UTF-16 names (as the language functions return them) split into
// its non-empty names.
std::vector<std::string> splitMultiString(std::u16string_view units);

// Names as a multi-string: each name (NUL characters dropped) followed by a NUL, and one
// more NUL at the end.
std::u16string joinMultiString(const std::vector<std::string>& names);

}  // namespace kivo::windows
