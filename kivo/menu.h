// Menus: plain records owned by the program (the application menu, a menu per window, context
// menus of window content). The platform never holds them: it gets immutable snapshots and
// reports clicks back by the items' registry numbers. A menu item may name a standard role
// instead of spelling out its label, shortcut, children and action.
//
// One lock guards every menu and item once they are prepared (put into a menu); change them
// through their setters from then on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/internal/platform/platform.h"

namespace kivo {

class Menu;
class Window;

// "normal", "separator", "submenu", "checkbox" or "radio"; empty means "normal", or "submenu"
// when Submenu is set.
using MenuItemType = std::string;
// A standard item such as "copy", "quit" or "editMenu".
using MenuRole = std::string;

class MenuItem : public std::enable_shared_from_this<MenuItem> {
 public:
  std::string ID;  // the program's own name for the item
  std::string Label;
  MenuItemType Type;
  MenuRole Role;
  std::string Accelerator;  // such as "CmdOrCtrl+C"
  bool Disabled = false;
  bool Hidden = false;
  bool Checked = false;
  std::string ToolTip;
  std::vector<std::shared_ptr<MenuItem>> Submenu;
  // Called after a click, on the main thread; the window may be absent.
  std::function<void(const std::shared_ptr<MenuItem>& item, const std::shared_ptr<Window>& window)> Click;

  bool IsVisible();
  bool IsChecked();
  // Checking a radio item unchecks the rest of its group.
  void SetChecked(bool checked);

  // ---- Framework internals (under the menu lock) ----
  int64_t uid = 0;  // registry number, from 1 in order of preparation, never reused
  std::weak_ptr<Menu> parent;
  std::shared_ptr<Menu> sub;
  std::string roleLabel;  // the label that came from the role's default
};

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  std::vector<std::shared_ptr<MenuItem>> Items();

  // ---- Framework internals ----
  std::vector<std::shared_ptr<MenuItem>> items;  // under the menu lock

  // Shows the menu as a context menu of `window` at `point` (window coordinates).
  void popup(const std::shared_ptr<Window>& window, platform::Point point, bool rightToLeft);
};

// A menu of the items, each prepared into it.
std::shared_ptr<Menu> NewMenu(std::vector<std::shared_ptr<MenuItem>> items);

// ---- Framework internals ----

// The lock of every menu record.
std::mutex& menuLock();
// The platform snapshot of a menu (nullptr for none); takes the menu lock.
std::shared_ptr<platform::Menu> menuSnapshot(const std::shared_ptr<Menu>& menu);
// Routes a platform click to its item (main thread).
void menuItemClicked(int64_t id, const std::shared_ptr<Window>& window);
// Re-sends the application menu and every window menu once the application is ready.
void refreshMenus();
// The menu the application uses when the program sets none: "fileMenu" and "editMenu" when a
// document kind is registered, else none.
std::shared_ptr<Menu> defaultMenu();
// Prepares `items` into `menu` (menu lock held).
void prepareInto(const std::shared_ptr<Menu>& menu, const std::vector<std::shared_ptr<MenuItem>>& items);

// Roles.
struct roleDefault {
  std::string label, accelerator;
};
roleDefault roleDefaults(const MenuRole& role);
// The role's default submenu as new, unprepared items; empty when it has none.
std::vector<std::shared_ptr<MenuItem>> roleSubmenu(const MenuRole& role, bool* has);
bool hiddenRole(const MenuRole& role);
void performRole(const MenuRole& role, const std::shared_ptr<Window>& window);
// Renews role labels after the shown locale changed (main thread).
void relabelMenus();
// The texts of platform dialogs for a locale.
platform::Texts platformTexts(const std::string& locale);
// The page zoom after "zoomIn" or "zoomOut" from `current`.
double zoomStep(double current, bool in);

namespace internal {
void resetMenus();
// Entries in the registry of prepared items, live or not.
size_t menuRegistrySize();
// Visits every prepared item that still exists (menu lock held).
void forEachPreparedLocked(const std::function<void(const std::shared_ptr<MenuItem>&)>& visit);
// The platform snapshot of one item (menu lock held).
platform::MenuItem snapshotItemLocked(const MenuItem& item);
}  // namespace internal

}  // namespace kivo
