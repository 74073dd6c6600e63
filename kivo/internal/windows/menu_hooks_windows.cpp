// Native menus and the dark menu bar handed to the backend and its top-level windows: the
// application menu, context menus, item updates, the bars of windows (also from the keyboard
// and auto-hidden), the commands chosen, and the dark painting of the bar.
#include <memory>

#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/dark_menu.h"
#include "kivo/internal/windows/dark_menu_windows.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/menu_model.h"
#include "kivo/internal/windows/menu_windows.h"
#include "kivo/internal/windows/settings_windows.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {
namespace {

// The command numbers of every live menu of the process (there is one backend).
MenuTable& menuTable() {
  static MenuTable table;
  return table;
}

// The backend's open window behind a platform window, or none.
std::shared_ptr<window> backendWindow(Backend& b, platform::Window* pw) {
  if (!pw) return nullptr;
  for (const auto& [hwnd, w] : b.windows) {
    if (static_cast<platform::Window*>(w.get()) == pw && !w->closed) return w;
  }
  return nullptr;
}

}  // namespace

void popupMenu(Backend& b, const platform::Menu* menu, platform::Window* pw,
               const platform::Point* at) {
  if (!menu) return;
  std::shared_ptr<window> w = backendWindow(b, pw);
  popupMenu(menuTable(), *menu, w ? w->hwnd : b.appHwnd, w ? at : nullptr,
            [&](uint16_t command) { menuCommand(b, command, w.get()); });
}

void setApplicationMenu(Backend& b, const platform::Menu* menu) {
  b.appMenu = menu;
  for (const auto& [hwnd, w] : b.windows) {
    if (!w->closed && !w->ownMenu && !w->isFlyout() && !w->isPanel()) installMenu(*w, menu);
  }
}

void updateMenuItem(Backend& b, const platform::MenuItem* item) {
  if (!item) return;
  updateMenuItem(menuTable(), *item);
  for (const auto& [hwnd, w] : b.windows) {
    if (!w->closed && w->showsMenuBar()) DrawMenuBar(hwnd);
  }
}

void installMenu(window& w, const platform::Menu* menu) {
  MenuTable& table = menuTable();
  table.drop(static_cast<int64_t>(w.owner));
  const HMENU previous = w.hmenu;
  w.menu = menu;
  w.hmenu = nullptr;
  w.owner = 0;
  w.accels.clear();
  if (menu && !menu->Items.empty()) {
    w.owner = static_cast<uint64_t>(table.newOwner());
    AccelTable accels;
    Win32MenuSink sink;
    w.hmenu = reinterpret_cast<HMENU>(
        buildMenu(table, sink, *menu, true, static_cast<int64_t>(w.owner), &accels));
    for (const auto& [key, command] : accels) w.accels[key.vk << 8 | key.mods] = command;
  }
  attachMenu(w);
  if (previous) DestroyMenu(previous);
}

void attachMenu(window& w) { ::SetMenu(w.hwnd, w.showsMenuBar() ? w.hmenu : nullptr); }

LRESULT revealMenu(window& w, WPARAM wp, LPARAM lp) {
  w.revealed = true;
  attachMenu(w);
  const LRESULT result = DefWindowProcW(w.hwnd, WM_SYSCOMMAND, wp, lp);
  w.revealed = false;
  if (!w.closed) attachMenu(w);
  return result;
}

void popupMenuBar(window& w, uint32_t key) {
  const HMENU bar = w.hmenu;
  const int n = GetMenuItemCount(bar);
  if (n <= 0) return;
  const HMENU popup = CreatePopupMenu();
  for (int j = 0; j < n; j++) {
    wchar_t text[256] = {};
    GetMenuStringW(bar, static_cast<UINT>(j), text, 256, MF_BYPOSITION);
    const UINT state = GetMenuState(bar, static_cast<UINT>(j), MF_BYPOSITION);
    const HMENU sub = GetSubMenu(bar, j);
    const UINT flags = (state & MF_GRAYED) | (sub ? MF_POPUP : MF_STRING);
    const UINT_PTR id = sub ? reinterpret_cast<UINT_PTR>(sub) : GetMenuItemID(bar, j);
    AppendMenuW(popup, flags, id, text);
  }
  const int64_t dpi = w.dpi();
  POINT p{0, static_cast<LONG>((w.TitleBar().Height * dpi + 48) / 96)};
  ClientToScreen(w.hwnd, &p);
  if (key != 0) {
    w.menuKey.popup = popup;
    w.menuKey.key = key;
    PostMessageW(w.hwnd, WM_CHAR, key, 0);
  }
  const uint16_t command = trackPopup(popup, w.hwnd, p.x, p.y, 0);
  w.menuKey.popup = nullptr;
  w.menuKey.key = 0;
  // The submenus belong to the bar: take them out before the popup is destroyed.
  for (int j = n - 1; j >= 0; j--) RemoveMenu(popup, static_cast<UINT>(j), MF_BYPOSITION);
  DestroyMenu(popup);
  if (command != 0 && !w.closed) menuCommand(*w.b, command, &w);
}

void menuCommand(Backend& b, uint32_t command, window* w) {
  const MenuEntry* found = menuTable().find(static_cast<uint16_t>(command));
  if (!found || command > 0xFFFF) return;
  const MenuEntry entry = *found;  // the handler may rebuild the menus
  window* target = w;
  if (!target) {
    auto it = b.windows.find(GetForegroundWindow());
    if (it != b.windows.end() && !it->second->closed) target = it->second.get();
  }
  if (target && editRole(*target, entry.role)) return;
  if (target) {
    target->h->MenuItemClicked(entry.uid);
  } else if (b.h) {
    b.h->MenuItemClicked(entry.uid);
  }
}

void dropWindowMenus(window& w) {
  menuTable().drop(static_cast<int64_t>(w.owner));
  w.owner = 0;
  // An attached bar goes with the window; one that is hidden is destroyed here.
  if (w.hmenu && GetMenu(w.hwnd) != w.hmenu) DestroyMenu(w.hmenu);
  w.hmenu = nullptr;
}

void applyMenuTheme(Backend& b) { applyMenuTheme(b.isDark()); }

std::optional<LRESULT> darkMenuMessage(window& w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_NCPAINT && m != WM_NCACTIVATE && m != kDrawMenuBarMessage &&
      m != kDrawMenuBarItemMessage) {
    return std::nullopt;
  }
  const bool dark = darkMenuBar(w, w.b->isDark(), highContrastOn());
  LRESULT result = 0;
  if (darkMenuMessage(w.hwnd, dark, m, wp, lp, &result)) return result;
  return std::nullopt;
}

}  // namespace kivo::windows
