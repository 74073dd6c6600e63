// Native menus from the framework's menu records: the table of command numbers that maps
// every command item of every live menu back to the framework's item, the construction of a
// menu tree with accelerator texts and the window's accelerator table, and the virtual keys
// of accelerator key names. The construction talks to the system through MenuSink, so the
// bookkeeping runs (and is tested) on every system; menu_windows.h is the Win32 sink.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/internal/accelerator/accelerator.h"
#include "kivo/internal/platform/platform.h"

namespace kivo::windows {

// One command item of a live menu.
struct MenuEntry {
  int64_t uid = 0;      // the platform MenuItem's ID, reported back on a click
  std::string role;     // the item's Role ("copy", ...)
  int64_t owner = 0;    // the menu tree (a window's bar or one popup) that holds it
  uintptr_t menu = 0;   // the native menu holding the item
  bool radio = false;
  std::string accel;    // the accelerator text shown after the label; empty for none
};

// A key of a window's accelerator table.
struct AccelKey {
  uint32_t vk = 0;
  accelerator::Modifiers mods = 0;
  auto operator<=>(const AccelKey&) const = default;
};
using AccelTable = std::map<AccelKey, uint16_t>;

// Command numbers run from 1 to kMaxCommand.
inline constexpr uint16_t kMaxCommand = 0xEFFF;

class MenuTable {
 public:
  // Stores the entry under a new command number: the one after the last given, restarting at
  // 1 after kMaxCommand and skipping numbers in use; 0 when every number is in use.
  uint16_t add(MenuEntry entry);
  // A new owner number for a menu tree.
  int64_t newOwner() { return ++nextOwner_; }
  // Removes every entry of the owner; owner 0 removes nothing.
  void drop(int64_t owner);
  const MenuEntry* find(uint16_t command) const;
  const std::map<uint16_t, MenuEntry>& entries() const { return entries_; }

 private:
  std::map<uint16_t, MenuEntry> entries_;
  uint16_t next_ = 0;
  int64_t nextOwner_ = 0;
};

// The system side of menu construction. Menus are native handles as numbers.
class MenuSink {
 public:
  virtual ~MenuSink() = default;
  virtual uintptr_t Create(bool bar) = 0;
  virtual void AppendSeparator(uintptr_t menu) = 0;
  virtual void AppendPopup(uintptr_t menu, uintptr_t submenu, std::string_view label,
                           bool enabled) = 0;
  virtual void AppendItem(uintptr_t menu, uint16_t command, std::string_view label, bool enabled,
                          bool checked) = 0;
  // Gives an appended item its state by command number; `radio` gives it the radio look.
  virtual void SetItemInfo(uintptr_t menu, uint16_t command, std::string_view label, bool enabled,
                           bool checked, bool radio) = 0;
};

// Builds `menu` as a bar or a popup: invisible items left out, separators, submenus (built as
// popups of the same owner and table), and command items under new numbers with their
// accelerator text after a tab. With `accels`, each item's accelerator is entered in the table
// (a later item with the same keys wins).
uintptr_t buildMenu(MenuTable& table, MenuSink& sink, const platform::Menu& menu, bool bar,
                    int64_t owner, AccelTable* accels);

// The label an entry shows: the item's label, then a tab and the accelerator text.
std::string shownLabel(std::string_view label, std::string_view accel);

// The virtual-key code of a canonical accelerator key name.
std::optional<uint32_t> virtualKey(std::string_view key);

// Whether a role is one of the edit commands done natively ("undo" ... "pasteAndMatchStyle").
bool isEditRole(std::string_view role);

// The document command (document.execCommand) a web page runs for a menu role: the edit
// roles but the two pastes under their own names, and the format roles; none for the rest.
std::optional<std::string_view> documentCommand(std::string_view role);

}  // namespace kivo::windows
