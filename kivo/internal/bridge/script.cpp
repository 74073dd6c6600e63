// The bridge, preferences and title-bar scripts.
#include "kivo/internal/bridge/script.h"

#include <fmt/format.h>

#include "kivo/internal/bridge/json.h"
#include "kivo/internal/bridge/protocol.h"

namespace kivo::bridge {

// The table is built once, on the first call. The order of the Field calls is the order of the
// members in the JSON, which the tests compare byte for byte.
const base::json::Table<Config>& Config::JSONFields() {
  static const auto table = base::json::Table<Config>("bridge.Config")
                                .Field("platform", &Config::platform)
                                .Field("windowId", &Config::windowId)
                                .Field("version", &Config::version)
                                .Field("secret", &Config::secret)
                                .Field("locale", &Config::locale)
                                .Field("dir", &Config::dir);
  return table;
}

std::string Script(std::string_view platform, int64_t windowID, std::string_view version,
                   std::string_view secret, std::string_view locale, std::string_view dir) {
  // Filled by position: as most members are strings, reordering them in Config would swap values
  // here without a compile error.
  Config config{std::string(platform), windowID,           std::string(version),
                std::string(secret),   std::string(locale), std::string(dir)};
  std::string out;
  // The 256 bytes are room for the wrapper and the configuration; a longer configuration only
  // makes the string grow.
  out.reserve(kRuntime.size() + 256);
  out += "(function(__KIVO_CONFIG__){\n";
  out += kRuntime;
  out += "})(";
  // Strings only: the encoding cannot fail.
  (void)base::json::MarshalAppend(config, &out, base::json::EncodeOptions{.escape_html = false});
  out += ");";
  return out;
}

const base::json::Table<TitleBar>& TitleBar::JSONFields() {
  static const auto table = base::json::Table<TitleBar>("bridge.TitleBar")
                                .Field("height", &TitleBar::height)
                                .Field("left", &TitleBar::left)
                                .Field("right", &TitleBar::right);
  return table;
}

TitleBar titleBarOf(int64_t height, int64_t left, int64_t right, double zoom) {
  // Written as a negation so that NaN also counts as 1; a test for zoom <= 0 would let NaN
  // through.
  if (!(zoom > 0)) zoom = 1;
  // For example, a height of 40 at zoom 1.25 gives 32, and a right inset of 138 gives 110.4.
  return {static_cast<double>(height) / zoom, static_cast<double>(left) / zoom,
          static_cast<double>(right) / zoom};
}

std::string TitleBarScript(int64_t height, int64_t left, int64_t right, double zoom) {
  // Finite numbers only (a finite metric divided by a positive zoom): encoding cannot fail.
  auto json = EncodeJSON(titleBarOf(height, left, right, zoom));
  return json ? directEventScript("kivo:title-bar", *json) : std::string();
}

const base::json::Table<Locale>& Locale::JSONFields() {
  static const auto table = base::json::Table<Locale>("bridge.Locale")
                                .Field("locale", &Locale::locale)
                                .Field("dir", &Locale::dir);
  return table;
}

// The preferences go into the script as they stand, without quoting, so the caller must pass
// complete, valid JSON.
std::string preferencesScript(std::string_view preferencesJSON) {
  return directEventScript("kivo:preferences", preferencesJSON);
}

std::vector<std::string> pageScripts(std::string bridgeScript, std::string preferences,
                                     std::string preload) {
  // The preferences are added even when empty, because withPreferences finds them by their place,
  // index 1. Only an empty preload is left out.
  std::vector<std::string> out;
  out.push_back(std::move(bridgeScript));
  out.push_back(std::move(preferences));
  if (!preload.empty()) out.push_back(std::move(preload));
  return out;
}

std::optional<std::vector<std::string>> withPreferences(const std::vector<std::string>& scripts,
                                                        const std::string& script) {
  // No value means there is nothing to replace, so a caller can keep its present scripts.
  // Otherwise a changed copy is returned and the given list stays as it was.
  if (scripts.size() < 2 || scripts[1] == script) return std::nullopt;
  std::vector<std::string> out = scripts;
  out[1] = script;
  return out;
}

}  // namespace kivo::bridge
