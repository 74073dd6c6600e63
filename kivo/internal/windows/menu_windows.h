// Win32 menus: the sink that builds them from the menu model, context menus and item
// updates. The bars of top-level windows (auto-hidden, or shown as a popup under the title
// bar) and the routing of chosen commands live with the window (menu_hooks_windows.cpp).
// Main thread only; the menu loops run nested message loops on it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>

#include "kivo/internal/windows/menu_model.h"

namespace kivo::windows {

// Win32 menus for buildMenu.
class Win32MenuSink final : public MenuSink {
 public:
  uintptr_t Create(bool bar) override;
  void AppendSeparator(uintptr_t menu) override;
  void AppendPopup(uintptr_t menu, uintptr_t submenu, std::string_view label, bool enabled) override;
  void AppendItem(uintptr_t menu, uint16_t command, std::string_view label, bool enabled,
                  bool checked) override;
  void SetItemInfo(uintptr_t menu, uint16_t command, std::string_view label, bool enabled,
                   bool checked, bool radio) override;
};

// Brings every live item made from a menu item with this ID up to date: label (accelerator
// text kept), enabled, checked. The caller redraws the bars that are shown.
void updateMenuItem(const MenuTable& table, const platform::MenuItem& item);

// Tracks a popup menu at screen (x, y) for `owner`; the chosen command number or 0.
uint16_t trackPopup(HMENU menu, HWND owner, int x, int y, UINT flags);
// Shows `menu` as a context menu for `owner` at `at` (DIP, owner's client area) or at the
// cursor, runs a chosen command through `run` and then destroys the menu and its entries.
void popupMenu(MenuTable& table, const platform::Menu& menu, HWND owner, const platform::Point* at,
               const std::function<void(uint16_t)>& run);

// The accelerator modifiers held now.
accelerator::Modifiers currentModifiers();

}  // namespace kivo::windows
