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

// "window.__kivo&&window.__kivo.receive(" the "kivo:preferences" event ");".
// `preferencesJSON` is the theme preferences' own JSON form.
std::string preferencesScript(std::string_view preferencesJSON);

// The user scripts of a page window, in order: the bridge script, the preferences script, and
// the preload script when there is one. Every one runs at document start in the main frame.
std::vector<std::string> pageScripts(std::string bridgeScript, std::string preferencesScript,
                                     std::string preload);

// The scripts with `script` in second place, or none when there are fewer than two scripts or
// the second already equals it byte for byte (the preferences did not change).
std::optional<std::vector<std::string>> withPreferences(const std::vector<std::string>& scripts,
                                                        const std::string& script);

}  // namespace kivo::bridge
