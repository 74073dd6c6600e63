// The bridge, preferences and title-bar scripts.
#include "kivo/internal/bridge/script.h"

#include <fmt/format.h>

#include "base/log.h"
#include "kivo/internal/bridge/json.h"
#include "kivo/internal/bridge/protocol.h"

namespace kivo::bridge {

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
  Config config{std::string(platform), windowID,           std::string(version),
                std::string(secret),   std::string(locale), std::string(dir)};
  std::string out;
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
  if (!(zoom > 0)) zoom = 1;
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

const base::json::Table<ThemePreferences>& ThemePreferences::JSONFields() {
  static const auto table =
      base::json::Table<ThemePreferences>("ThemePreferences")
          .Field("accent", &ThemePreferences::accent)
          .Field("reduceMotion", &ThemePreferences::reduceMotion)
          .Field("reduceTransparency", &ThemePreferences::reduceTransparency)
          .Field("highContrast", &ThemePreferences::highContrast)
          .Field("textScale", &ThemePreferences::textScale);
  return table;
}

std::string preferencesScript(const ThemePreferences& preferences) {
  // Written with the default options, unlike the bridge's own messages.
  auto json = base::json::Marshal(preferences);
  if (!json) {
    // Only a non-finite text scale can fail; the page then keeps its defaults.
    base::Logf("kivo: cannot encode preferences: {}", json.Err().Text());
    return "";
  }
  return directEventScript("kivo:preferences", *json);
}

std::vector<std::string> pageScripts(std::string bridgeScript, std::string preferences,
                                     std::string preload) {
  std::vector<std::string> out;
  out.push_back(std::move(bridgeScript));
  out.push_back(std::move(preferences));
  if (!preload.empty()) out.push_back(std::move(preload));
  return out;
}

std::optional<std::vector<std::string>> withPreferences(const std::vector<std::string>& scripts,
                                                        const std::string& script) {
  if (scripts.size() < 2 || scripts[1] == script) return std::nullopt;
  std::vector<std::string> out = scripts;
  out[1] = script;
  return out;
}

}  // namespace kivo::bridge

namespace base::json {

void Codec<kivo::bridge::Accent>::Encode(const kivo::bridge::Accent& v, Writer& w) {
  if (v.A == 0) {
    w.Null();
    return;
  }
  std::string text = fmt::format("#{:02x}{:02x}{:02x}", v.R, v.G, v.B);
  if (v.A != 255) text += fmt::format("{:02x}", v.A);
  w.String(text);
}

void Codec<kivo::bridge::Accent>::Decode(kivo::bridge::Accent& v, Decoder& d) {
  if (d.r.Peek() == Reader::kNull) {
    d.r.ReadLiteral();
    v = {};
    return;
  }
  std::string text;
  internal::DecodeString(text, d);
  auto hex = [&](size_t i) { return static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)); };
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#' ||
      text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) {
    d.TypeMismatch("string " + text, TypeName());
    return;
  }
  v = {hex(1), hex(3), hex(5), text.size() == 9 ? hex(7) : uint8_t{255}};
}

}  // namespace base::json
