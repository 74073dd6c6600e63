// Menu records: preparation into menus (registry numbers, role defaults, submenus), platform
// snapshots, check boxes and radio groups, click routing and re-sending menus to the platform.
#include "kivo/menu.h"

#include <algorithm>
#include <map>

#include "kivo/app.h"
#include "kivo/documents.h"
#include "kivo/mainloop.h"
#include "kivo/window.h"

namespace kivo {

namespace {

// The menu lock guards every menu and item, the counter and the registry. The registry never
// keeps an item alive.
struct menuRegistry {
  std::mutex mu;
  // The last number handed out. It is raised before use, so the first item gets 1 and a uid of 0
  // means "not prepared yet".
  int64_t counter = 0;
  // Entries may have expired, so every reader has to lock the weak pointer and check it.
  std::map<int64_t, std::weak_ptr<MenuItem>> items;
};

menuRegistry& menus() {
  static menuRegistry r;
  return r;
}

// An empty or unknown type counts as a normal item.
int64_t typeNumber(const MenuItemType& type) {
  if (type == "separator") return platform::MenuItemSeparator;
  if (type == "submenu") return platform::MenuItemSubmenu;
  if (type == "checkbox") return platform::MenuItemCheckbox;
  if (type == "radio") return platform::MenuItemRadio;
  return platform::MenuItemNormal;
}

// Declared ahead because items and menus snapshot each other recursively.
std::shared_ptr<platform::Menu> snapshotLocked(const Menu& menu);

// Menu lock held.
platform::MenuItem snapshotItemLocked(const MenuItem& item) {
  platform::MenuItem p;
  p.ID = item.uid;
  p.Type = typeNumber(item.Type);
  p.Label = item.Label;
  p.Role = item.Role;
  p.Accelerator = item.Accelerator;
  p.Enabled = !item.Disabled;
  p.Visible = !item.Hidden;
  p.Checked = item.Checked;
  p.ToolTip = item.ToolTip;
  // Nested menus come from the prepared `sub`, not from the `Submenu` list the item was described
  // with.
  if (item.sub) p.Submenu = snapshotLocked(*item.sub);
  return p;
}

// Builds a deep copy, so the platform can read it after the menu lock is released.
std::shared_ptr<platform::Menu> snapshotLocked(const Menu& menu) {
  auto p = std::make_shared<platform::Menu>();
  for (const auto& item : menu.items) {
    p->Items.push_back(std::make_shared<platform::MenuItem>(snapshotItemLocked(*item)));
  }
  return p;
}

// The maximal run of consecutive radio items around `item` in its parent's list (menu lock
// held); the item alone when it is not found there.
std::vector<std::shared_ptr<MenuItem>> radioGroupLocked(const std::shared_ptr<MenuItem>& item) {
  std::shared_ptr<Menu> parent = item->parent.lock();
  if (!parent) return {item};
  const auto& list = parent->items;
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return {item};
  // A half-open range grown both ways. In {normal, radio A, radio B, separator, radio C}, starting
  // at B, `first` stops at A and `last` at the separator, giving {A, B}; C is a group of its own.
  auto first = it, last = it + 1;
  while (first != list.begin() && (*(first - 1))->Type == "radio") --first;
  while (last != list.end() && (*last)->Type == "radio") ++last;
  return std::vector<std::shared_ptr<MenuItem>>(first, last);
}

// Menu lock held. Works depth first and is repeatable: an item that already has a number keeps it,
// but its parent is set again and its submenu rebuilt. Role defaults fill only the fields left
// empty.
void prepareLocked(const std::shared_ptr<Menu>& menu, const std::shared_ptr<MenuItem>& item) {
  menuRegistry& r = menus();
  item->parent = menu;
  if (item->uid == 0) {
    item->uid = ++r.counter;
    r.items[item->uid] = item;
    // Sweeps expired entries now and then instead of on each insertion: the first sweep comes when
    // the registry reaches 512 entries, the next possible size being 768.
    if (r.items.size() > 256 && r.items.size() % 256 == 0) {
      for (auto it = r.items.begin(); it != r.items.end();) {
        it = it->second.expired() ? r.items.erase(it) : std::next(it);
      }
    }
  }
  if (!item->Role.empty()) {
    roleDefault d = roleDefaults(item->Role);
    if (item->Label.empty()) {
      item->Label = d.label;
      item->roleLabel = d.label;
    }
    if (item->Accelerator.empty()) item->Accelerator = d.accelerator;
    if (item->Submenu.empty()) {
      bool has = false;
      std::vector<std::shared_ptr<MenuItem>> sub = roleSubmenu(item->Role, &has);
      if (has) item->Submenu = std::move(sub);
    }
    if (hiddenRole(item->Role)) item->Hidden = true;
  }
  // Has to follow the role step, which may have supplied the submenu that decides the type.
  if (item->Type.empty()) item->Type = item->Submenu.empty() ? "normal" : "submenu";
  if (!item->Submenu.empty() || item->Type == "submenu") {
    // An item typed "submenu" without children still gets an empty menu. Null children are
    // skipped.
    auto sub = std::make_shared<Menu>();
    for (const auto& child : item->Submenu) {
      if (!child) continue;
      prepareLocked(sub, child);
      sub->items.push_back(child);
    }
    item->sub = sub;
  }
}

// Takes finished copies and posts them, so UpdateMenuItem runs on the main thread without the menu
// lock. Once the loop has stopped the update is dropped.
void sendUpdates(std::vector<platform::MenuItem> snapshots) {
  if (snapshots.empty()) return;
  loop().post([snapshots = std::move(snapshots)] {
    for (const platform::MenuItem& s : snapshots) backend()->UpdateMenuItem(&s);
  });
}

}  // namespace

// The mutex is not recursive: code holding it must not call Items, IsChecked, SetChecked or
// menuSnapshot, which take it themselves.
std::mutex& menuLock() { return menus().mu; }

// The caller holds the menu lock, as NewMenu does. Items are appended to what the menu already
// has.
void prepareInto(const std::shared_ptr<Menu>& menu, const std::vector<std::shared_ptr<MenuItem>>& items) {
  for (const auto& item : items) {
    if (!item) continue;
    prepareLocked(menu, item);
    menu->items.push_back(item);
  }
}

std::shared_ptr<Menu> NewMenu(std::vector<std::shared_ptr<MenuItem>> items) {
  auto menu = std::make_shared<Menu>();
  std::lock_guard<std::mutex> lock(menuLock());
  prepareInto(menu, items);
  return menu;
}

// Returns a copy of the list, so callers can iterate without the lock; the items themselves are
// shared.
std::vector<std::shared_ptr<MenuItem>> Menu::Items() {
  std::lock_guard<std::mutex> lock(menuLock());
  return items;
}

std::shared_ptr<platform::Menu> menuSnapshot(const std::shared_ptr<Menu>& menu) {
  if (!menu) return nullptr;
  std::lock_guard<std::mutex> lock(menuLock());
  return snapshotLocked(*menu);
}

bool MenuItem::IsVisible() {
  std::lock_guard<std::mutex> lock(menuLock());
  return !Hidden;
}

bool MenuItem::IsChecked() {
  std::lock_guard<std::mutex> lock(menuLock());
  return Checked;
}

// Checking a radio item clears its whole group, itself included, before setting its own flag;
// unchecking one leaves the others as they are. The snapshots are taken under the lock, so they
// show one consistent state, and are sent after it is released.
void MenuItem::SetChecked(bool checked) {
  std::vector<platform::MenuItem> snapshots;
  {
    std::lock_guard<std::mutex> lock(menuLock());
    auto self = shared_from_this();
    bool radio = Type == "radio";
    std::vector<std::shared_ptr<MenuItem>> group;
    if (radio) group = radioGroupLocked(self);
    if (checked && radio) {
      for (const auto& member : group) member->Checked = false;
    }
    Checked = checked;
    // An unprepared item has no number the platform could know it by, so only its flag changes.
    if (uid != 0) {
      snapshots.push_back(snapshotItemLocked(*this));
      if (radio && parent.lock()) {
        for (const auto& member : group) {
          if (member != self && member->uid != 0) snapshots.push_back(snapshotItemLocked(*member));
        }
      }
    }
  }
  sendUpdates(std::move(snapshots));
}

// The lock covers just the lookup, since SetChecked takes it again and a click handler may use
// menus freely. The shared pointer keeps the item alive meanwhile. Unknown numbers and expired
// items are ignored. The check state changes first, so the role and then the handler see the new
// value.
void menuItemClicked(int64_t id, const std::shared_ptr<Window>& window) {
  std::shared_ptr<MenuItem> item;
  MenuItemType type;
  {
    std::lock_guard<std::mutex> lock(menuLock());
    auto it = menus().items.find(id);
    if (it == menus().items.end()) return;
    item = it->second.lock();
    if (!item) return;
    type = item->Type;
  }
  if (type == "radio") {
    item->SetChecked(true);
  } else if (type == "checkbox") {
    item->SetChecked(!item->IsChecked());
  }
  performRole(item->Role, window);
  if (item->Click) item->Click(item, window);
}

// Snapshots are taken when the posted closure runs, so changes made up to then are included.
// Windows without a menu or a native window are skipped.
void refreshMenus() {
  if (!App.IsReady()) return;
  loop().post([] {
    if (std::shared_ptr<Menu> m = App.Menu()) {
      std::shared_ptr<platform::Menu> snapshot = menuSnapshot(m);
      backend()->SetApplicationMenu(snapshot.get());
    }
    for (const std::shared_ptr<Window>& w : Windows()) {
      if (!w->menu || !w->native) continue;
      std::shared_ptr<platform::Menu> snapshot = menuSnapshot(w->menu);
      w->native->SetMenu(snapshot.get());
    }
  });
}

// Only roles are set here; NewMenu's preparation fills in what those roles provide.
std::shared_ptr<Menu> defaultMenu() {
  if (!hasDocuments()) return nullptr;
  auto file = std::make_shared<MenuItem>();
  file->Role = "fileMenu";
  auto edit = std::make_shared<MenuItem>();
  edit->Role = "editMenu";
  return NewMenu({file, edit});
}

void Menu::popup(const std::shared_ptr<Window>& window, platform::Point point, bool rightToLeft) {
  std::shared_ptr<platform::Menu> snapshot = menuSnapshot(shared_from_this());
  // The snapshot is this call's own copy, so the direction does not touch the menu or other
  // snapshots.
  snapshot->RightToLeft = rightToLeft;
  // Capturing by reference works because onMain returns only after the closure has run, or without
  // running it when the loop has stopped.
  onMain([&] {
    platform::Window* native = window && window->native ? window->native.get() : nullptr;
    backend()->PopupMenu(snapshot.get(), native, &point);
  });
}

// Visits a parent before its children. `visit` runs without the menu lock, so it may call methods
// that take it, and `sub` is read afterwards, so a submenu it changes is walked in its new form.
void walkMenu(const std::shared_ptr<Menu>& menu,
              const std::function<void(const std::shared_ptr<MenuItem>&)>& visit) {
  if (!menu) return;
  std::vector<std::shared_ptr<MenuItem>> items = menu->Items();
  for (const auto& item : items) {
    visit(item);
    std::shared_ptr<Menu> sub;
    {
      std::lock_guard<std::mutex> lock(menuLock());
      sub = item->sub;
    }
    walkMenu(sub, visit);
  }
}

namespace internal {

// Numbering starts again at 1, so items prepared earlier, which keep their old numbers, must not
// be mixed with new ones.
void resetMenus() {
  std::lock_guard<std::mutex> lock(menuLock());
  menus().counter = 0;
  menus().items.clear();
}

// The caller holds the menu lock, so `visit` must not take it. Items come in ascending number,
// hence in the order they were first prepared.
void forEachPreparedLocked(const std::function<void(const std::shared_ptr<MenuItem>&)>& visit) {
  for (const auto& [id, weak] : menus().items) {
    if (auto item = weak.lock()) visit(item);
  }
}

// The `kivo::` qualifier is needed: without it the function would call itself.
platform::MenuItem snapshotItemLocked(const MenuItem& item) { return kivo::snapshotItemLocked(item); }

// Counts expired entries too, until a sweep removes them.
size_t menuRegistrySize() {
  std::lock_guard<std::mutex> lock(menuLock());
  return menus().items.size();
}

}  // namespace internal

}  // namespace kivo
