// The scripts a page window starts every document with: the bridge script (the page runtime
// wrapped around this window's configuration), the preferences script, and the title-bar
// script; and the payloads of the pushes that keep open pages up to date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kivo::bridge {

// The framework version a page sees.
inline constexpr std::string_view kVersion = "0.5.1";

// The page runtime: the body of the bridge script, which reads its configuration only through
// the parameter __KIVO_CONFIG__.
extern const std::string_view kRuntime;

// The bridge configuration, members in this order.
struct Config {
  std::string platform;
  int64_t windowId = 0;
  std::string version;
  std::string secret;
  std::string locale;
  std::string dir;
  static const base::json::Table<Config>& JSONFields();
};

// "(function(__KIVO_CONFIG__){" LF, the runtime, "})(" the configuration ");".
std::string Script(std::string_view platform, int64_t windowID, std::string_view version,
                   std::string_view secret, std::string_view locale, std::string_view dir);

// Payload of "kivo:title-bar": the hidden title bar's metrics in CSS pixels.
struct TitleBar {
  double height = 0, left = 0, right = 0;
  static const base::json::Table<TitleBar>& JSONFields();
};

// The platform's metrics (device-independent pixels) divided by the page zoom; a zoom of 0 or
// less counts as 1.
TitleBar titleBarOf(int64_t height, int64_t left, int64_t right, double zoom);

// A document-start script that hands the title-bar metrics to the runtime.
std::string TitleBarScript(int64_t height, int64_t left, int64_t right, double zoom);

// Payload of "kivo:locale".
struct Locale {
  std::string locale;
  std::string dir;
  static const base::json::Table<Locale>& JSONFields();
};

inline std::string_view direction(bool rightToLeft) { return rightToLeft ? "rtl" : "ltr"; }

// The theme preferences as pages see them (payload of "kivo:preferences").
struct Accent {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const Accent&) const = default;
};

struct ThemePreferences {
  Accent accent;  // "#rrggbb", "#rrggbbaa" when not opaque, null when fully transparent
  bool reduceMotion = false;
  bool reduceTransparency = false;
  bool highContrast = false;
  double textScale = 1;  // 1 when the platform gives 0 or less
  bool operator==(const ThemePreferences&) const = default;
  static const base::json::Table<ThemePreferences>& JSONFields();
};

// "window.__kivo&&window.__kivo.receive(" the "kivo:preferences" event ");".
std::string preferencesScript(const ThemePreferences& preferences);

// The user scripts of a page window, in order: the bridge script, the preferences script, and
// the preload script when there is one. Every one runs at document start in the main frame.
std::vector<std::string> pageScripts(std::string bridgeScript, std::string preferencesScript,
                                     std::string preload);

// The scripts with `script` in second place, or none when there are fewer than two scripts or
// the second already equals it byte for byte (the preferences did not change).
std::optional<std::vector<std::string>> withPreferences(const std::vector<std::string>& scripts,
                                                        const std::string& script);

}  // namespace kivo::bridge

namespace base::json {
template <>
struct Codec<kivo::bridge::Accent> {
  static void Encode(const kivo::bridge::Accent& v, Writer& w);
  static void Decode(kivo::bridge::Accent& v, Decoder& d);
  static bool Empty(const kivo::bridge::Accent& v) { return v.A == 0; }
  static bool Zero(const kivo::bridge::Accent& v) { return v == kivo::bridge::Accent{}; }
  static std::string TypeName() { return "bridge.Accent"; }
};
}  // namespace base::json
