// What an element's raw input handler receives, and the window's system preferences.
#pragma once

#include <cstdint>
#include <string>

#include "kivo/ui/keys.h"
#include "kivo/ui/style/color.h"

namespace kivo::ui {

using InputKind = uint8_t;
inline constexpr InputKind InputKeyDown = 1;
inline constexpr InputKind InputKeyUp = 2;
inline constexpr InputKind InputText = 3;
inline constexpr InputKind InputComposition = 4;
inline constexpr InputKind InputCommand = 5;  // Text holds the command's name, such as "paste"
inline constexpr InputKind InputPointerDown = 6;
inline constexpr InputKind InputPointerUp = 7;
inline constexpr InputKind InputPointerMove = 8;
inline constexpr InputKind InputWheel = 9;
inline constexpr InputKind InputSelectRange = 10;

struct InputEvent {
  InputKind Kind = 0;
  ui::Key Key = KeyNone, PhysicalKey = KeyNone;
  Modifiers Mods = 0;
  bool Repeat = false;
  std::string Text;
  int64_t Caret = 0;
  float X = 0, Y = 0;  // the pointer in the element's own coordinates
  int64_t Button = 0;  // 0 primary, 1 secondary, 2 middle; -1 for a move with nothing pressed
  int64_t Clicks = 0;
  float DX = 0, DY = 0;
  bool Precise = false;
  int64_t Start = 0, End = 0;
};

// The window's system preferences.
struct Preferences {
  Color Accent;  // alpha 0: no accent colour
  bool ReduceMotion = false;
  bool ReduceTransparency = false;
  bool HighContrast = false;
  double TextScale = 0;  // 1 (or 0) is normal
  bool operator==(const Preferences&) const = default;
};

// Title-bar geometry of a window whose content draws the title bar.
struct TitleBar {
  float Height = 0, Left = 0, Right = 0;
  bool operator==(const TitleBar&) const = default;
};

}  // namespace kivo::ui
