// Keyboard shortcuts of menu items written as text, such as "CmdOrCtrl+Shift+Z" or "Alt+F4":
// parsed into modifier bits and a canonical key name, and formatted back into the text that a
// Windows menu shows at the right of an item.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::accelerator {

// A bit set of modifier keys. The numbering is this package's own; the platform layer's
// modifier bits differ.
using Modifiers = uint8_t;
inline constexpr Modifiers Platform = 1;  // Win on Windows, Cmd on macOS
inline constexpr Modifiers Ctrl = 2;
inline constexpr Modifiers Alt = 4;
inline constexpr Modifiers Shift = 8;

struct Accelerator {
  Modifiers Mods = 0;
  // Canonical key name: one lower-case character, a named key ("Enter", "PageUp",
  // "MediaPlayPause", ...), "F1" to "F24", or "Num0" to "Num9".
  std::string Key;
};

// Parses an accelerator: modifiers and a key joined by "+" ("Ctrl++" is Ctrl with the plus
// key). Names match without regard to case; white space around the text and around each part
// is ignored. `platform` is the operating system's short name: on "darwin" the either-or
// modifiers (CmdOrCtrl) mean Cmd, elsewhere Ctrl. Errors begin "accelerator: ".
base::Result<Accelerator> Parse(std::string_view text, std::string_view platform);

// The text a Windows menu shows for an accelerator: the modifiers in the order Ctrl, Alt,
// Shift, Win, then the key (upper-cased when it is one byte long), joined by "+", as in
// "Ctrl+Shift+Z", "Alt+F4" or "Ctrl++".
std::string acceleratorText(Modifiers mods, std::string_view key);

}  // namespace kivo::accelerator
