// Key codes and modifier sets. The numbering is the platform's own, so a key or modifier set
// from a surface event is used here without translation. The editor's header holds the keys
// it names itself; this one completes the table.
#pragma once

#include <cstdint>

#include "kivo/ui/editor_keys.h"

namespace kivo::ui {

inline constexpr Key KeyNone = 0;
inline constexpr Key KeyF2 = 17, KeyF3 = 18, KeyF4 = 19, KeyF5 = 20, KeyF6 = 21, KeyF7 = 22, KeyF8 = 23,
                     KeyF9 = 24, KeyF10 = 25, KeyF11 = 26;
inline constexpr Key Key1 = 41, Key2 = 42, Key3 = 43, Key4 = 44, Key5 = 45, Key6 = 46, Key7 = 47, Key8 = 48;
inline constexpr Key KeyB = 51, KeyD = 53, KeyE = 54, KeyF = 55, KeyG = 56, KeyH = 57, KeyI = 58, KeyJ = 59,
                     KeyK = 60, KeyL = 61, KeyM = 62, KeyN = 63, KeyO = 64, KeyP = 65, KeyQ = 66, KeyR = 67,
                     KeyS = 68, KeyT = 69, KeyU = 70, KeyW = 72;

// The modifier of the platform's usual command shortcuts (select all, copy, paste).
inline constexpr Modifiers ModPrimary = ModCtrl;

// Control letters that move the caret on some platforms, mapped to the navigation keys.
struct controlRemap {
  Key from, to;
};
inline constexpr controlRemap kControlRemap[] = {
    {KeyB, KeyLeft}, {KeyF, KeyRight}, {KeyP, KeyUp}, {KeyN, KeyDown}, {KeyH, KeyBackspace}, {KeyD, KeyDelete},
};

}  // namespace kivo::ui
