// Key codes and modifier sets of the interface. They are the platform's own numbers (the
// windowing layer maps virtual keys onto them), so a key or modifier set from a surface event
// reaches the engine, the shortcut registry and the text editor without translation.
#pragma once

#include <cstdint>

#include "kivo/internal/platform/surface.h"

namespace kivo::ui {

using Key = uint16_t;

inline constexpr Key KeyNone = platform::KeyNone;
inline constexpr Key KeyUnknown = platform::KeyNone;
inline constexpr Key KeyEnter = platform::Enter;
inline constexpr Key KeyEscape = platform::Escape;
inline constexpr Key KeyBackspace = platform::Backspace;
inline constexpr Key KeyTab = platform::Tab;
inline constexpr Key KeySpace = platform::Space;
inline constexpr Key KeyDelete = platform::Delete;
inline constexpr Key KeyInsert = platform::Insert;
inline constexpr Key KeyHome = platform::Home;
inline constexpr Key KeyEnd = platform::End;
inline constexpr Key KeyPageUp = platform::PageUp;
inline constexpr Key KeyPageDown = platform::PageDown;
inline constexpr Key KeyLeft = platform::Left;
inline constexpr Key KeyRight = platform::Right;
inline constexpr Key KeyUp = platform::Up;
inline constexpr Key KeyDown = platform::Down;
inline constexpr Key KeyF1 = platform::F1, KeyF2 = platform::F2, KeyF3 = platform::F3, KeyF4 = platform::F4,
                     KeyF5 = platform::F5, KeyF6 = platform::F6, KeyF7 = platform::F7, KeyF8 = platform::F8,
                     KeyF9 = platform::F9, KeyF10 = platform::F10, KeyF11 = platform::F11, KeyF12 = platform::F12;
inline constexpr Key KeyMinus = platform::Minus;
inline constexpr Key KeyEqual = platform::Equal;
inline constexpr Key KeyComma = platform::Comma;
inline constexpr Key KeyPeriod = platform::Period;
inline constexpr Key KeySlash = platform::Slash;
inline constexpr Key KeySemicolon = platform::Semicolon;
inline constexpr Key KeyQuote = platform::Quote;
inline constexpr Key KeyLeftBracket = platform::LeftBracket;
inline constexpr Key KeyRightBracket = platform::RightBracket;
inline constexpr Key KeyBackslash = platform::Backslash;
inline constexpr Key KeyBackquote = platform::Backquote;
inline constexpr Key KeyMenu = platform::ContextMenu;
inline constexpr Key Key0 = platform::Digit0, Key1 = platform::Digit1, Key2 = platform::Digit2,
                     Key3 = platform::Digit3, Key4 = platform::Digit4, Key5 = platform::Digit5,
                     Key6 = platform::Digit6, Key7 = platform::Digit7, Key8 = platform::Digit8,
                     Key9 = platform::Digit9;
inline constexpr Key KeyA = platform::A, KeyB = platform::B, KeyC = platform::C, KeyD = platform::D,
                     KeyE = platform::E, KeyF = platform::F, KeyG = platform::G, KeyH = platform::H,
                     KeyI = platform::I, KeyJ = platform::J, KeyK = platform::K, KeyL = platform::L,
                     KeyM = platform::M, KeyN = platform::N, KeyO = platform::O, KeyP = platform::P,
                     KeyQ = platform::Q, KeyR = platform::R, KeyS = platform::S, KeyT = platform::T,
                     KeyU = platform::U, KeyV = platform::V, KeyW = platform::W, KeyX = platform::X,
                     KeyY = platform::Y, KeyZ = platform::Z;
inline constexpr Key KeyBack = platform::BrowserBack;
inline constexpr Key KeyForward = platform::BrowserForward;

// Modifier bits of a key or pointer event.
using Modifiers = uint8_t;

inline constexpr Modifiers ModShift = platform::Shift;
inline constexpr Modifiers ModCtrl = platform::Ctrl;
inline constexpr Modifiers ModAlt = platform::Alt;
inline constexpr Modifiers ModSuper = platform::Super;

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
