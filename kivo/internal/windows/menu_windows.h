// Win32 menus: menu bars of top-level windows (hidden until Alt for auto-hiding windows, shown
// as a popup under the title bar of windows without a visible bar), context menus, item
// updates, and the routing of a chosen command to a native edit command or to the framework.
// Main thread only; the menu loops run nested message loops on it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>

#include "kivo/internal/platform/surface.h"
#include "kivo/internal/windows/menu_model.h"

namespace kivo::windows {

// The menu state of a top-level window, kept in the window's record.
struct MenuWindow {
  HWND hwnd = nullptr;
  const platform::Menu* menu = nullptr;  // the menu installed
  HMENU hmenu = nullptr;                 // its bar; none for an empty menu
  int64_t owner = 0;                     // owner number of the bar's entries
  bool ownMenu = false;                  // a menu of its own rather than the application's
  AccelTable accels;
  bool autoHideMenu = false;  // the bar shows only while Alt is used
  bool revealed = false;      // the auto-hidden bar is shown now
  bool inMenu = false;        // a menu loop runs
  HMENU menuKeyPopup = nullptr;  // the bar opened as a popup from the keyboard
  WPARAM menuKey = 0;            // the character that opened it
  bool frameless = false, hiddenTitleBar = false, fullScreen = false, noRedirect = false;
  bool closed = false;
  int64_t titleBarHeight = 0;  // DIP: where popupMenuBar opens
};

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

// Whether the window shows its bar: it has one, a system frame with a caption, is not full
// screen nor without redirection surface, and is not auto-hiding it unless revealed.
bool showsBar(const MenuWindow& w);
// Replaces the window's bar with one built from `menu` (none or empty: no bar).
void installMenu(MenuTable& table, MenuWindow& w, const platform::Menu* menu);
// Shows or hides the bar as showsBar says.
void attachMenu(MenuWindow& w);
// Brings every live item made from a menu item with this ID up to date: label (accelerator
// text kept), enabled, checked. The caller redraws the bars that are shown.
void updateMenuItem(const MenuTable& table, const platform::MenuItem& item);

// Tracks a popup menu at screen (x, y) for `owner`; the chosen command number or 0.
uint16_t trackPopup(HMENU menu, HWND owner, int x, int y, UINT flags);
// Shows `menu` as a context menu for `owner` at `at` (DIP, owner's client area) or at the
// cursor, runs a chosen command through `run` and then destroys the menu and its entries.
void popupMenu(MenuTable& table, const platform::Menu& menu, HWND owner, const platform::Point* at,
               const std::function<void(uint16_t)>& run);

// Handles the menu messages of a top-level window (the bar from the keyboard, menu commands,
// menu loops); true with `result` when handled. `run` runs a chosen command number.
bool menuMessage(MenuWindow& w, UINT message, WPARAM wParam, LPARAM lParam,
                 const std::function<void(uint16_t)>& run, LRESULT* result);
// The bar's items as a popup under the title bar; `key`, when not 0, opens its mnemonic item.
void popupMenuBar(MenuWindow& w, WPARAM key, const std::function<void(uint16_t)>& run);
// The system menu loop with the auto-hidden bar shown for its duration.
LRESULT revealMenu(MenuWindow& w, WPARAM wParam, LPARAM lParam);

// Runs a command entry for a window (none: the application): the edit roles of a window with
// native content become an EditCommand surface event; anything else is reported as clicked.
void runMenuEntry(const MenuEntry& entry, platform::WindowHandler* window, bool nativeContent,
                  platform::AppHandler* app);

// The accelerator modifiers held now.
accelerator::Modifiers currentModifiers();

}  // namespace kivo::windows
