// The look of a menu bar painted in dark colours, and the records of the two undocumented
// messages through which the system asks a window to paint its bar and the bar's items.
// dark_menu_windows.h does the painting.
#pragma once

#include <cstdint>

namespace kivo::windows {

// COLORREF greys (0x00BBGGRR).
inline constexpr uint32_t kDarkMenuBackground = 0x202020;  // bar, line under it, items
inline constexpr uint32_t kDarkMenuHot = 0x363636;         // the item under the pointer
inline constexpr uint32_t kDarkMenuSelected = 0x4D4D4D;    // its menu is open, or it is pressed
inline constexpr uint32_t kDarkMenuText = 0xFFFFFF;
inline constexpr uint32_t kDarkMenuDisabledText = 0x6D6D6D;

// The messages, sent to the window procedure.
inline constexpr unsigned kDrawMenuBarMessage = 0x0091;
inline constexpr unsigned kDrawMenuBarItemMessage = 0x0092;

// Owner-draw item states (ODS_*).
inline constexpr uint32_t kItemSelected = 0x1;
inline constexpr uint32_t kItemGrayed = 0x2;
inline constexpr uint32_t kItemDisabled = 0x4;
inline constexpr uint32_t kItemHot = 0x40;
inline constexpr uint32_t kItemNoAccel = 0x100;

struct DarkItemLook {
  uint32_t background = kDarkMenuBackground;
  uint32_t text = kDarkMenuText;
};
// Greyed or disabled items keep the bar's background whatever else their state says.
DarkItemLook darkItemLook(uint32_t state);

// DrawText flags of an item's label: centred on one line, with mnemonic underlines hidden
// while the system shows no keyboard cues.
uint32_t darkItemTextFormat(uint32_t state);

// Whether the system has the switch that makes popup menus follow a dark theme (Windows 10
// build 18362 and later).
bool hasMenuThemeSwitch(uint32_t major, uint32_t build);

// The bar record of message 0x91 (also inside the item record at offset 64); 64-bit layout.
struct MenuBarRecord {
  uintptr_t menu = 0;
  uintptr_t dc = 0;
  uint32_t flags = 0;
};
MenuBarRecord readMenuBarRecord(const void* record);

// The item record of message 0x92: a DRAWITEMSTRUCT, the bar record, the item's position.
struct MenuBarItemRecord {
  uint32_t state = 0;
  uintptr_t dc = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  MenuBarRecord bar;
  uint32_t position = 0;
};
MenuBarItemRecord readMenuBarItemRecord(const void* record);

}  // namespace kivo::windows
