/*
 * Turns the menu model into native Win32 menus and keeps them current. buildMenu drives a
 * Win32MenuSink, which carries each HMENU as a uintptr_t, while the MenuTable ties command numbers
 * to the items behind them. updateMenuItem finds an item's entries in that table and rewrites them
 * through the same kind of sink. popupMenu takes a context menu through its whole life: build,
 * track, run the choice, destroy, forget the entries.
 */
#include "kivo/internal/windows/menu_windows.h"

#include "kivo/internal/windows/ole_util_windows.h"

namespace kivo::windows {

namespace {

HMENU asMenu(uintptr_t menu) { return reinterpret_cast<HMENU>(menu); }

}  // namespace

// ---- Win32MenuSink ----

uintptr_t Win32MenuSink::Create(bool bar) {
  return reinterpret_cast<uintptr_t>(bar ? CreateMenu() : CreatePopupMenu());
}

void Win32MenuSink::AppendSeparator(uintptr_t menu) {
  AppendMenuW(asMenu(menu), MF_SEPARATOR, 0, nullptr);
}

void Win32MenuSink::AppendPopup(uintptr_t menu, uintptr_t submenu, std::string_view label,
                                bool enabled) {
  // With MF_POPUP the ID argument carries the submenu's handle; the parent then owns it, so
  // destroying the parent destroys it too.
  AppendMenuW(asMenu(menu), MF_POPUP | (enabled ? 0 : MF_GRAYED), submenu,
              ole::wide(label).c_str());
}

void Win32MenuSink::AppendItem(uintptr_t menu, uint16_t command, std::string_view label,
                               bool enabled, bool checked) {
  AppendMenuW(asMenu(menu), MF_STRING | (enabled ? 0 : MF_GRAYED) | (checked ? MF_CHECKED : 0),
              command, ole::wide(label).c_str());
}

void Win32MenuSink::SetItemInfo(uintptr_t menu, uint16_t command, std::string_view label,
                                bool enabled, bool checked, bool radio) {
  std::wstring text = ole::wide(label);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE | MIIM_STRING | MIIM_FTYPE;
  info.fType = radio ? MFT_RADIOCHECK : 0;
  // The state is replaced as a whole: leaving out MFS_CHECKED clears an earlier check mark.
  info.fState = (checked ? MFS_CHECKED : 0) | (enabled ? 0 : MFS_DISABLED);
  info.dwTypeData = text.data();
  SetMenuItemInfoW(asMenu(menu), command, FALSE, &info);
}

void updateMenuItem(const MenuTable& table, const platform::MenuItem& item) {
  Win32MenuSink sink;
  // No stop at the first match: one item ID can have entries in several menus.
  for (const auto& [command, entry] : table.entries()) {
    if (entry.uid != item.ID) continue;
    sink.SetItemInfo(entry.menu, command, shownLabel(item.Label, entry.accel), item.Enabled,
                     item.Checked, entry.radio);
  }
}

// ---- Popups ----

uint16_t trackPopup(HMENU menu, HWND owner, int x, int y, UINT flags) {
  // Without the foreground, a click outside the menu may not close it.
  SetForegroundWindow(owner);
  // TPM_RETURNCMD makes the result the command number instead of a success flag, 0 when nothing
  // was chosen.
  const BOOL chosen =
      TrackPopupMenuEx(menu, flags | TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, owner, nullptr);
  PostMessageW(owner, WM_NULL, 0, 0);
  return static_cast<uint16_t>(chosen > 0 ? chosen : 0);
}

void popupMenu(MenuTable& table, const platform::Menu& menu, HWND owner, const platform::Point* at,
               const std::function<void(uint16_t)>& run) {
  const int64_t number = table.newOwner();
  Win32MenuSink sink;
  const HMENU popup = asMenu(buildMenu(table, sink, menu, false, number, nullptr));
  POINT p{};
  if (at && owner) {
    const int64_t dpi = ole::topLevelDPI(owner);
    // Adding 48, half of 96, rounds to the nearest pixel: 11 DIP at 144 DPI gives (1584 + 48) / 96
    // = 17.
    p.x = static_cast<LONG>((at->X * dpi + 48) / 96);
    p.y = static_cast<LONG>((at->Y * dpi + 48) / 96);
    ClientToScreen(owner, &p);
  } else {
    GetCursorPos(&p);
  }
  const uint16_t command =
      trackPopup(popup, owner, p.x, p.y, menu.RightToLeft ? TPM_LAYOUTRTL | TPM_RIGHTALIGN : 0);
  // Runs before the drop below, while the command number still has its entry in the table.
  if (command != 0 && run) run(command);
  DestroyMenu(popup);
  table.drop(number);
}

accelerator::Modifiers currentModifiers() {
  accelerator::Modifiers mods = 0;
  // The high bit means held; the low bit is only the toggle state.
  auto held = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };
  if (held(VK_CONTROL)) mods |= accelerator::Ctrl;
  if (held(VK_MENU)) mods |= accelerator::Alt;
  if (held(VK_SHIFT)) mods |= accelerator::Shift;
  if (held(VK_LWIN) || held(VK_RWIN)) mods |= accelerator::Platform;
  return mods;
}

}  // namespace kivo::windows
