/*
 * Turns shortcut text into modifier bits plus a canonical key name, and those back into menu text.
 * Parse trims the text, has splitParts cut it at the plus signs, then reads the last piece through
 * parseKey and those before it through modifier. It stops at the first piece that fails.
 * acceleratorText works from the bits and the key alone, so the spelling and order of the parsed
 * text are not kept.
 */
#include "kivo/internal/accelerator/accelerator.h"

#include <fmt/core.h>

#include <array>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace kivo::accelerator {
namespace {

// Lower-case key names and the canonical names they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kKeys{{
    {"plus", "+"},
    {"space", "Space"},
    {"tab", "Tab"},
    {"capslock", "CapsLock"},
    {"numlock", "NumLock"},
    {"scrolllock", "ScrollLock"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"ins", "Insert"},
    {"return", "Enter"},
    {"enter", "Enter"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"volumeup", "VolumeUp"},
    {"volumedown", "VolumeDown"},
    {"volumemute", "VolumeMute"},
    {"medianexttrack", "MediaNextTrack"},
    {"mediaprevioustrack", "MediaPreviousTrack"},
    {"mediastop", "MediaStop"},
    {"mediaplaypause", "MediaPlayPause"},
    {"printscreen", "PrintScreen"},
    {"numdec", "NumDec"},
    {"numadd", "NumAdd"},
    {"numsub", "NumSub"},
    {"nummult", "NumMult"},
    {"numdiv", "NumDiv"},
}};

// The pieces between the "+" signs. A trailing "++" is a last piece "+" (the plus key), and
// the text "+" alone is that key.
std::vector<std::string_view> splitParts(std::string_view text) {
  // Splitting this text would give two empty pieces, which Parse refuses.
  if (text == "+") return {text};
  std::vector<std::string_view> parts = base::strings::Split(text, "+");
  if (text.size() >= 2 && text.substr(text.size() - 2) == "++") {
    // Ctrl++ splits into Ctrl and two empty pieces, which the plus key replaces. The signs must be
    // adjacent: "Ctrl + +" keeps its blank piece and is refused.
    parts.resize(parts.size() - 2);
    parts.push_back("+");
  }
  return parts;
}

// The bit of a modifier name, 0 when the part is not one.
Modifiers modifier(std::string_view part, std::string_view platform) {
  const std::string name = base::unicode::ToLower(part);
  if (name == "cmd" || name == "command" || name == "win" || name == "meta" || name == "super") {
    return Platform;
  }
  if (name == "ctrl" || name == "control") return Ctrl;
  if (name == "alt" || name == "altgr" || name == "option") return Alt;
  if (name == "shift") return Shift;
  if (name == "cmdorctrl" || name == "commandorcontrol")
    return platform == "darwin" ? Platform : Ctrl;
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "1" to "24" exactly as written in decimal: no sign, no leading zero.
bool functionKeyNumber(std::string_view digits) {
  // The size limit keeps the arithmetic below to two digits; 05 fails here on its zero, 25 later
  // on the range.
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return false;
  for (char c : digits) {
    if (!isDigit(c)) return false;
  }
  const int n = digits.size() == 1 ? digits[0] - '0' : (digits[0] - '0') * 10 + (digits[1] - '0');
  return n >= 1 && n <= 24;
}

base::Result<std::string> parseKey(std::string_view part) {
  const std::string lower = base::unicode::ToLower(part);
  // Tested first, so a single character is its own key in lower case: É gives é, and F alone is
  // the letter f, not a function key.
  if (base::utf8::RuneCount(part) == 1) return lower;
  for (const auto& [name, key] : kKeys) {
    if (name == lower) return std::string(key);
  }
  if (lower.size() > 1 && lower[0] == 'f' && functionKeyNumber(std::string_view(lower).substr(1))) {
    return "F" + lower.substr(1);
  }
  // Four bytes leave room for exactly one digit: num7 becomes Num7, num10 falls through to the
  // error.
  if (lower.size() == 4 && lower.starts_with("num") && isDigit(lower[3])) {
    return "Num" + lower.substr(3);
  }
  return base::Error("unknown key " + base::strconv::Quote(part));
}

}  // namespace

base::Result<Accelerator> Parse(std::string_view text, std::string_view platform) {
  const std::string_view trimmed = base::strings::TrimSpace(text);
  if (trimmed.empty()) return base::Error("accelerator: empty accelerator");
  const std::vector<std::string_view> parts = splitParts(trimmed);
  Accelerator result;
  for (size_t i = 0; i < parts.size(); i++) {
    const std::string_view part = base::strings::TrimSpace(parts[i]);
    if (part.empty()) {
      return base::Error("accelerator: invalid accelerator " + base::strconv::Quote(text));
    }
    // Position decides the meaning: Shift in last place is looked up as a key and fails, and A
    // before the last place fails as a modifier.
    if (i + 1 == parts.size()) {
      base::Result<std::string> key = parseKey(part);
      if (!key.Ok()) {
        // The key's error stays available as the cause, while the message gains the prefix and the
        // input as the caller passed it, untrimmed.
        return base::Error::Wrapping(
            fmt::format("accelerator: {} in {}", key.Err().Text(), base::strconv::Quote(text)),
            key.Err());
      }
      result.Key = std::move(*key);
      break;
    }
    const Modifiers bit = modifier(part, platform);
    if (bit == 0) {
      return base::Error(fmt::format("accelerator: unknown modifier {} in {}",
                                     base::strconv::Quote(part), base::strconv::Quote(text)));
    }
    // Or-ing lets a modifier repeat without effect: Ctrl+Ctrl+A gives 2.
    result.Mods |= bit;
  }
  return result;
}

std::string acceleratorText(Modifiers mods, std::string_view key) {
  std::string out;
  // The order of this table sets the order in the text; Platform has the lowest bit value but
  // comes last.
  constexpr std::pair<Modifiers, std::string_view> kWords[] = {
      {Ctrl, "Ctrl"}, {Alt, "Alt"}, {Shift, "Shift"}, {Platform, "Win"}};
  for (const auto& [bit, word] : kWords) {
    if (mods & bit) {
      out += word;
      out += '+';
    }
  }
  // Only a to z change, by arithmetic on a single byte; é is two bytes in UTF-8 and is copied as
  // it is.
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
    out += static_cast<char>(key[0] - 'a' + 'A');
  } else {
    out += key;
  }
  return out;
}

}  // namespace kivo::accelerator
