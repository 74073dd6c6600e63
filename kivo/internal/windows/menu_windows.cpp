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
  info.fState = (checked ? MFS_CHECKED : 0) | (enabled ? 0 : MFS_DISABLED);
  info.dwTypeData = text.data();
  SetMenuItemInfoW(asMenu(menu), command, FALSE, &info);
}

// ---- Bars ----

bool showsBar(const MenuWindow& w) {
  return w.hmenu && !w.frameless && !w.hiddenTitleBar && !w.fullScreen && !w.noRedirect &&
         (!w.autoHideMenu || w.revealed);
}

void attachMenu(MenuWindow& w) { SetMenu(w.hwnd, showsBar(w) ? w.hmenu : nullptr); }

void installMenu(MenuTable& table, MenuWindow& w, const platform::Menu* menu) {
  table.drop(w.owner);
  const HMENU previous = w.hmenu;
  w.menu = menu;
  w.hmenu = nullptr;
  w.owner = 0;
  w.accels.clear();
  if (menu && !menu->Items.empty()) {
    w.owner = table.newOwner();
    Win32MenuSink sink;
    w.hmenu = asMenu(buildMenu(table, sink, *menu, true, w.owner, &w.accels));
  }
  attachMenu(w);
  if (previous) DestroyMenu(previous);
}

void updateMenuItem(const MenuTable& table, const platform::MenuItem& item) {
  Win32MenuSink sink;
  for (const auto& [command, entry] : table.entries()) {
    if (entry.uid != item.ID) continue;
    sink.SetItemInfo(entry.menu, command, shownLabel(item.Label, entry.accel), item.Enabled,
                     item.Checked, entry.radio);
  }
}

// ---- Popups ----

uint16_t trackPopup(HMENU menu, HWND owner, int x, int y, UINT flags) {
  SetForegroundWindow(owner);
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
    p.x = static_cast<LONG>((at->X * dpi + 48) / 96);
    p.y = static_cast<LONG>((at->Y * dpi + 48) / 96);
    ClientToScreen(owner, &p);
  } else {
    GetCursorPos(&p);
  }
  const uint16_t command =
      trackPopup(popup, owner, p.x, p.y, menu.RightToLeft ? TPM_LAYOUTRTL | TPM_RIGHTALIGN : 0);
  if (command != 0 && run) run(command);
  DestroyMenu(popup);
  table.drop(number);
}

void popupMenuBar(MenuWindow& w, WPARAM key, const std::function<void(uint16_t)>& run) {
  const int n = GetMenuItemCount(w.hmenu);
  if (n <= 0) return;
  const HMENU popup = CreatePopupMenu();
  for (int j = 0; j < n; j++) {
    wchar_t text[256] = {};
    GetMenuStringW(w.hmenu, static_cast<UINT>(j), text, 256, MF_BYPOSITION);
    const UINT state = GetMenuState(w.hmenu, static_cast<UINT>(j), MF_BYPOSITION);
    const HMENU sub = GetSubMenu(w.hmenu, j);
    const UINT flags = (state & MF_GRAYED) | (sub ? MF_POPUP : MF_STRING);
    const UINT_PTR id = sub ? reinterpret_cast<UINT_PTR>(sub) : GetMenuItemID(w.hmenu, j);
    AppendMenuW(popup, flags, id, text);
  }
  const int64_t dpi = ole::topLevelDPI(w.hwnd);
  POINT p{0, static_cast<LONG>((w.titleBarHeight * dpi + 48) / 96)};
  ClientToScreen(w.hwnd, &p);
  if (key != 0) {
    w.menuKeyPopup = popup;
    w.menuKey = key;
    PostMessageW(w.hwnd, WM_CHAR, key, 0);
  }
  const uint16_t command = trackPopup(popup, w.hwnd, p.x, p.y, 0);
  w.menuKeyPopup = nullptr;
  w.menuKey = 0;
  // The submenus belong to the bar: take them out before the popup is destroyed.
  for (int j = n - 1; j >= 0; j--) RemoveMenu(popup, static_cast<UINT>(j), MF_BYPOSITION);
  DestroyMenu(popup);
  if (command != 0 && !w.closed && run) run(command);
}

LRESULT revealMenu(MenuWindow& w, WPARAM wParam, LPARAM lParam) {
  w.revealed = true;
  attachMenu(w);
  const LRESULT result = DefWindowProcW(w.hwnd, WM_SYSCOMMAND, wParam, lParam);
  w.revealed = false;
  if (!w.closed) attachMenu(w);
  return result;
}

bool menuMessage(MenuWindow& w, UINT message, WPARAM wParam, LPARAM lParam,
                 const std::function<void(uint16_t)>& run, LRESULT* result) {
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) != SC_KEYMENU || !w.hmenu || lParam == ' ') return false;
      if (w.frameless || w.hiddenTitleBar || w.fullScreen || w.noRedirect) {
        popupMenuBar(w, static_cast<WPARAM>(lParam), run);
        *result = 0;
        return true;
      }
      if (lParam == 0 && w.autoHideMenu && !w.revealed) {
        *result = revealMenu(w, wParam, 0);
        return true;
      }
      return false;
    case WM_COMMAND:
      if (HIWORD(wParam) != 0 || lParam != 0) return false;
      if (run) run(LOWORD(wParam));
      *result = 0;
      return true;
    case WM_MENUCHAR:
      if (w.menuKeyPopup && reinterpret_cast<HMENU>(lParam) == w.menuKeyPopup &&
          LOWORD(wParam) == w.menuKey) {
        *result = MAKELRESULT(0, MNC_CLOSE);
        return true;
      }
      return false;
    case WM_ENTERMENULOOP:
      w.inMenu = true;
      return false;
    case WM_EXITMENULOOP:
      w.inMenu = false;
      return false;
    default:
      return false;
  }
}

void runMenuEntry(const MenuEntry& entry, platform::WindowHandler* window, bool nativeContent,
                  platform::AppHandler* app) {
  if (window) {
    if (nativeContent && isEditRole(entry.role)) {
      platform::SurfaceEvent e;
      e.Kind = platform::EditCommand;
      e.Text = entry.role;
      window->SurfaceEvent(e);
      return;
    }
    window->MenuItemClicked(entry.uid);
    return;
  }
  if (app) app->MenuItemClicked(entry.uid);
}

accelerator::Modifiers currentModifiers() {
  accelerator::Modifiers mods = 0;
  auto held = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };
  if (held(VK_CONTROL)) mods |= accelerator::Ctrl;
  if (held(VK_MENU)) mods |= accelerator::Alt;
  if (held(VK_SHIFT)) mods |= accelerator::Shift;
  if (held(VK_LWIN) || held(VK_RWIN)) mods |= accelerator::Platform;
  return mods;
}

}  // namespace kivo::windows
