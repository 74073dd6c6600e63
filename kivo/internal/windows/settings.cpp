// Theme, preference and locale decisions from the values Windows stores.
#include "kivo/internal/windows/settings.h"

#include "kivo/internal/windows/transfer_formats.h"

namespace kivo::windows {

bool darkTheme(std::string_view source, std::optional<uint32_t> appsUseLightTheme) {
  if (source == "dark") return true;
  if (source == "light") return false;
  return appsUseLightTheme.has_value() && *appsUseLightTheme == 0;
}

platform::Color accentColor(std::optional<uint32_t> value) {
  if (!value) return {};
  uint32_t v = *value;
  // The lowest byte is red: 0xFFD47800 gives red 0x00, green 0x78 and blue 0xD4. Shifts bind
  // tighter than &, so each byte is moved down before it is masked.
  return platform::Color{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8 & 0xFF),
                         static_cast<uint8_t>(v >> 16 & 0xFF), 255};
}

double textScale(std::optional<uint32_t> percent) {
  // 0 cannot be mistaken for a real factor, since those run from 1.0 to 5.0.
  if (!percent || *percent < 100 || *percent > 500) return 0;
  return static_cast<double>(*percent) / 100.0;
}

int64_t firstWeekday(std::string_view value) {
  if (value.size() != 1 || value[0] < '0' || value[0] > '6') return -1;
  // Shifts a Monday-based count to a Sunday-based one: "0" becomes 1, and "6" becomes 7 % 7 = 0.
  return (value[0] - '0' + 1) % 7;
}

int64_t hourCycle(std::string_view pattern) {
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == 'h') return 12;
    if (c == 'H') return 24;
  }
  return 0;
}

bool preferencesChanged(uint64_t wParam, std::string_view area) {
  constexpr uint64_t kSetHighContrast = 67, kSetClientAreaAnimation = 0x1043;
  if (wParam == kSetHighContrast || wParam == kSetClientAreaAnimation) return true;
  return area == "TextScaleFactor" || area == "ImmersiveColorSet" || area == "WindowMetrics";
}

SettingChange settingChange(uint64_t wParam, std::string_view area) {
  // Must come before the preferencesChanged test, which accepts "ImmersiveColorSet" too and would
  // turn a theme change into Preferences.
  if (area == "ImmersiveColorSet") return SettingChange::Theme;
  if (area == "intl") return SettingChange::Locale;
  if (preferencesChanged(wParam, area)) return SettingChange::Preferences;
  return SettingChange::None;
}

std::vector<std::string> splitMultiString(std::u16string_view units) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the last unit so that a final name without a NUL is still taken. For "de",
  // NUL, NUL, "x" the pushes happen at i = 2 and i = 5, and the empty run at i = 3 is skipped.
  for (size_t i = 0; i <= units.size(); i++) {
    if (i == units.size() || units[i] == 0) {
      if (i > start) out.push_back(utf16Text(units.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

std::u16string joinMultiString(const std::vector<std::string>& names) {
  std::u16string out;
  for (const std::string& name : names) {
    out += utf16Units(name);
    out += u'\0';
  }
  out += u'\0';
  return out;
}

}  // namespace kivo::windows
