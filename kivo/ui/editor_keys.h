// Key codes and modifier bits as the text editor receives them. The numbers are the
// platform's own (the windowing layer maps virtual keys onto them), so a key event crosses
// from the platform to the editor unchanged.
#pragma once

#include <cstdint>

namespace kivo::ui {

using Key = uint16_t;

inline constexpr Key KeyUnknown = 0;
inline constexpr Key KeyEnter = 1;
inline constexpr Key KeyEscape = 2;
inline constexpr Key KeyBackspace = 3;
inline constexpr Key KeyTab = 4;
inline constexpr Key KeySpace = 5;
inline constexpr Key KeyDelete = 6;
inline constexpr Key KeyInsert = 7;
inline constexpr Key KeyHome = 8;
inline constexpr Key KeyEnd = 9;
inline constexpr Key KeyPageUp = 10;
inline constexpr Key KeyPageDown = 11;
inline constexpr Key KeyLeft = 12;
inline constexpr Key KeyRight = 13;
inline constexpr Key KeyUp = 14;
inline constexpr Key KeyDown = 15;
inline constexpr Key KeyF1 = 16;
inline constexpr Key KeyF12 = 27;
inline constexpr Key KeyMinus = 28;
inline constexpr Key KeyEqual = 29;
inline constexpr Key KeyComma = 30;
inline constexpr Key KeyPeriod = 31;
inline constexpr Key KeySlash = 32;
inline constexpr Key KeySemicolon = 33;
inline constexpr Key KeyQuote = 34;
inline constexpr Key KeyLeftBracket = 35;
inline constexpr Key KeyRightBracket = 36;
inline constexpr Key KeyBackslash = 37;
inline constexpr Key KeyBackquote = 38;
inline constexpr Key KeyMenu = 39;
inline constexpr Key Key0 = 40;
inline constexpr Key Key9 = 49;
inline constexpr Key KeyA = 50;
inline constexpr Key KeyC = 52;
inline constexpr Key KeyV = 71;
inline constexpr Key KeyX = 73;
inline constexpr Key KeyY = 74;
inline constexpr Key KeyZ = 75;
inline constexpr Key KeyBack = 76;
inline constexpr Key KeyForward = 77;

// Modifier bits of a key or pointer event.
using Modifiers = uint8_t;

inline constexpr Modifiers ModShift = 1;
inline constexpr Modifiers ModCtrl = 2;
inline constexpr Modifiers ModAlt = 4;
inline constexpr Modifiers ModSuper = 8;

}  // namespace kivo::ui
