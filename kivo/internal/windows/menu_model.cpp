/*
 * Turns a tree of platform menu records into native menus while recording which command number
 * stands for which item. buildMenu walks the tree depth first, takes a number for each command
 * item from the MenuTable and passes handles, labels and states to a MenuSink. Every entry made in
 * one build carries the same owner number, so a single drop releases the whole tree, submenus
 * included. The lookups at the end are pure functions that turn key names into virtual-key codes
 * and roles into edit or document commands.
 */
#include "kivo/internal/windows/menu_model.h"

#include <array>
#include <utility>

namespace kivo::windows {

uint16_t MenuTable::add(MenuEntry entry) {
  // Tries each number at most once, so a full table ends the loop instead of circling forever. The
  // entry is moved only once a free number is found.
  for (uint32_t tries = 0; tries < kMaxCommand; tries++) {
    // The counter starts at 0, so the first number given is 1; after 0xEFFF the sum 0xF000 exceeds
    // the limit and it restarts at 1. 0 is never given out, which leaves it free to mean failure.
    next_ = (next_ == 0xFFFF || next_ + 1 > kMaxCommand) ? 1 : static_cast<uint16_t>(next_ + 1);
    if (!entries_.count(next_)) {
      entries_.emplace(next_, std::move(entry));
      return next_;
    }
  }
  return 0;
}

void MenuTable::drop(int64_t owner) {
  if (owner == 0) return;
  // The counter stays where it is, so a freed number comes back only after the numbering has
  // wrapped round to it.
  std::erase_if(entries_, [owner](const auto& kv) { return kv.second.owner == owner; });
}

// The pointer leads into the map: adding entries keeps it valid, but dropping its owner leaves it
// dangling. Copy the entry before running code that may rebuild menus.
const MenuEntry* MenuTable::find(uint16_t command) const {
  auto it = entries_.find(command);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string shownLabel(std::string_view label, std::string_view accel) {
  std::string out(label);
  if (!accel.empty()) {
    out += '\t';
    out += accel;
  }
  return out;
}

uintptr_t buildMenu(MenuTable& table, MenuSink& sink, const platform::Menu& menu, bool bar,
                    int64_t owner, AccelTable* accels) {
  const uintptr_t handle = sink.Create(bar);
  for (const std::shared_ptr<platform::MenuItem>& p : menu.Items) {
    // Skipped items take no command number and enter no accelerator.
    if (!p || !p->Visible) continue;
    const platform::MenuItem& item = *p;
    if (item.Type == platform::MenuItemSeparator) {
      sink.AppendSeparator(handle);
      continue;
    }
    if (item.Submenu) {
      // The submenu is filled before it is appended, so its items get lower numbers than the items
      // that follow it in the parent.
      const uintptr_t sub = buildMenu(table, sink, *item.Submenu, false, owner, accels);
      sink.AppendPopup(handle, sub, item.Label, item.Enabled);
      continue;
    }
    MenuEntry entry;
    entry.uid = item.ID;
    entry.role = item.Role;
    entry.owner = owner;
    entry.menu = handle;
    entry.radio = item.Type == platform::MenuItemRadio;
    std::optional<AccelKey> key;
    if (!item.Accelerator.empty()) {
      base::Result<accelerator::Accelerator> parsed = accelerator::Parse(item.Accelerator, "windows");
      // Text that does not parse leaves the item without a shortcut but still in the menu. A key
      // that parses but has no virtual-key code is shown in the label, yet gets no entry in the
      // accelerator table.
      if (parsed.Ok()) {
        entry.accel = accelerator::acceleratorText(parsed->Mods, parsed->Key);
        if (std::optional<uint32_t> vk = virtualKey(parsed->Key)) key = AccelKey{*vk, parsed->Mods};
      }
    }
    const std::string label = shownLabel(item.Label, entry.accel);
    // Read before the entry is moved into the table on the next line.
    const bool radio = entry.radio;
    const uint16_t command = table.add(std::move(entry));
    // With no number free the item is left out of the menu, as a click on it could not be traced
    // back.
    if (command == 0) continue;
    // Enabled is not looked at here, so a greyed item enters its keys too and can displace an
    // earlier item's.
    if (accels && key) (*accels)[*key] = command;
    sink.AppendItem(handle, command, label, item.Enabled, item.Checked);
    // Must follow the append, since the item is addressed by its command number.
    if (radio) sink.SetItemInfo(handle, command, label, item.Enabled, item.Checked, true);
  }
  return handle;
}

std::optional<uint32_t> virtualKey(std::string_view key) {
  // "=" and "+" share one code because they name the same key. Punctuation has to be found here,
  // since the single-character branch below accepts only lowercase letters and digits.
  static const std::map<std::string_view, uint32_t> table = {
      {"Enter", 0x0D},         {"Tab", 0x09},           {"Space", 0x20},
      {"Backspace", 0x08},     {"Delete", 0x2E},        {"Insert", 0x2D},
      {"Escape", 0x1B},        {"Up", 0x26},            {"Down", 0x28},
      {"Left", 0x25},          {"Right", 0x27},         {"Home", 0x24},
      {"End", 0x23},           {"PageUp", 0x21},        {"PageDown", 0x22},
      {"VolumeUp", 0xAF},      {"VolumeDown", 0xAE},    {"VolumeMute", 0xAD},
      {"MediaNextTrack", 0xB0}, {"MediaPreviousTrack", 0xB1}, {"MediaStop", 0xB2},
      {"MediaPlayPause", 0xB3}, {"PrintScreen", 0x2C},  {"NumDec", 0x6E},
      {"NumAdd", 0x6B},        {"NumSub", 0x6D},        {"NumMult", 0x6A},
      {"NumDiv", 0x6F},        {"CapsLock", 0x14},      {"NumLock", 0x90},
      {"ScrollLock", 0x91},    {",", 0xBC},             {"-", 0xBD},
      {".", 0xBE},             {"=", 0xBB},             {"+", 0xBB},
      {";", 0xBA},             {"/", 0xBF},             {"`", 0xC0},
      {"[", 0xDB},             {"\\", 0xDC},            {"]", 0xDD},
      {"'", 0xDE},
  };
  if (auto it = table.find(key); it != table.end()) return it->second;
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 0x41);
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 0x30);
    return std::nullopt;
  }
  auto digitsValue = [](std::string_view s) -> int {
    // A leading zero is refused, so "F01" does not pass for "F1", and neither does "F0".
    if (s.empty() || s.size() > 2 || s[0] == '0') return -1;
    int n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    return n;
  };
  if (key.size() >= 2 && key[0] == 'F') {
    const int n = digitsValue(key.substr(1));
    // F1 is 0x70, so "F4" gives 0x6F + 4 = 0x73.
    if (n >= 1 && n <= 24) return static_cast<uint32_t>(0x6F + n);
    return std::nullopt;
  }
  // Names such as "NumDec" were already matched in the table; "Num7" gives 0x60 + 7 = 0x67.
  if (key.size() == 4 && key.starts_with("Num") && key[3] >= '0' && key[3] <= '9') {
    return static_cast<uint32_t>(0x60 + (key[3] - '0'));
  }
  return std::nullopt;
}

bool isEditRole(std::string_view role) {
  static constexpr std::array<std::string_view, 8> roles = {
      "undo", "redo", "cut", "copy", "delete", "selectAll", "paste", "pasteAndMatchStyle"};
  for (std::string_view r : roles) {
    if (r == role) return true;
  }
  return false;
}

// The returned view points at static text, so it outlives the call.
std::optional<std::string_view> documentCommand(std::string_view role) {
  static constexpr std::pair<std::string_view, std::string_view> commands[] = {
      {"undo", "undo"},
      {"redo", "redo"},
      {"cut", "cut"},
      {"copy", "copy"},
      {"delete", "delete"},
      {"selectAll", "selectAll"},
      {"bold", "bold"},
      {"italic", "italic"},
      {"underline", "underline"},
      {"strikethrough", "strikeThrough"},
      {"alignLeft", "justifyLeft"},
      {"alignCenter", "justifyCenter"},
      {"alignRight", "justifyRight"},
  };
  for (const auto& [r, command] : commands) {
    if (r == role) return command;
  }
  return std::nullopt;
}

}  // namespace kivo::windows
