// Menu roles: the default label (from the framework's catalogue, in the shown locale),
// accelerator and submenu of each standard item, the roles hidden on this platform, what
// performing a role does, renewing role labels after a change of language, and the texts of
// the platform's own dialogs.
#include <array>
#include <map>

#include "base/strconv.h"
#include "kivo/app.h"
#include "kivo/documents.h"
#include "kivo/internal/l10n/builtin.h"
#include "kivo/locale.h"
#include "kivo/mainloop.h"
#include "kivo/menu.h"
#include "kivo/window.h"

namespace kivo {

namespace {

// Both strings are literals from the table below, so entries own nothing and can be copied freely.
struct roleEntry {
  const char* key;          // catalogue key of the label
  const char* accelerator;  // "" for none
};

// The transparent comparison std::less<> lets find take other string types without building a
// std::string first.
const std::map<std::string, roleEntry, std::less<>>& roleTable() {
  static const std::map<std::string, roleEntry, std::less<>> table = {
      {"about", {"menuAbout", ""}},
      {"services", {"menuServices", ""}},
      {"hide", {"menuHide", "Cmd+H"}},
      {"hideOthers", {"menuHideOthers", "Alt+Cmd+H"}},
      {"unhide", {"menuShowAll", ""}},
      {"quit", {"menuExit", ""}},
      {"fileMenu", {"menuFile", ""}},
      {"new", {"menuNew", "CmdOrCtrl+N"}},
      {"open", {"menuOpen", "CmdOrCtrl+O"}},
      {"openRecent", {"menuOpenRecent", ""}},
      {"save", {"menuSave", "CmdOrCtrl+S"}},
      {"saveAs", {"menuSaveAs", "Ctrl+Shift+S"}},
      {"revert", {"menuRevert", ""}},
      {"rename", {"menuRename", ""}},
      {"moveTo", {"menuMoveTo", ""}},
      {"duplicate", {"menuDuplicate", ""}},
      {"close", {"menuCloseWindow", "CmdOrCtrl+W"}},
      {"editMenu", {"menuEdit", ""}},
      {"undo", {"menuUndo", "CmdOrCtrl+Z"}},
      {"redo", {"menuRedo", "Ctrl+Y"}},
      {"cut", {"menuCut", "CmdOrCtrl+X"}},
      {"copy", {"menuCopy", "CmdOrCtrl+C"}},
      {"paste", {"menuPaste", "CmdOrCtrl+V"}},
      {"pasteAndMatchStyle", {"menuPasteAndMatchStyle", "Shift+Alt+CmdOrCtrl+V"}},
      {"delete", {"menuDelete", ""}},
      {"selectAll", {"menuSelectAll", "CmdOrCtrl+A"}},
      {"viewMenu", {"menuView", ""}},
      {"reload", {"menuReload", "CmdOrCtrl+R"}},
      {"forceReload", {"menuForceReload", "Shift+CmdOrCtrl+R"}},
      {"toggleDevTools", {"menuToggleDevTools", "Ctrl+Shift+I"}},
      {"resetZoom", {"menuActualSize", "CmdOrCtrl+0"}},
      {"zoomIn", {"menuZoomIn", "CmdOrCtrl+Plus"}},
      {"zoomOut", {"menuZoomOut", "CmdOrCtrl+-"}},
      {"togglefullscreen", {"menuToggleFullScreen", "F11"}},
      {"formatMenu", {"menuFormat", ""}},
      {"bold", {"menuBold", "CmdOrCtrl+B"}},
      {"italic", {"menuItalic", "CmdOrCtrl+I"}},
      {"underline", {"menuUnderline", "CmdOrCtrl+U"}},
      {"strikethrough", {"menuStrikethrough", "Shift+CmdOrCtrl+X"}},
      {"alignLeft", {"menuAlignLeft", "Ctrl+L"}},
      {"alignCenter", {"menuCenter", "Ctrl+E"}},
      {"alignRight", {"menuAlignRight", "Ctrl+R"}},
      {"windowMenu", {"menuWindow", ""}},
      {"window", {"menuWindow", ""}},
      {"minimize", {"menuMinimize", "CmdOrCtrl+M"}},
      {"zoom", {"menuZoom", ""}},
      {"front", {"menuBringAllToFront", ""}},
      {"help", {"menuHelp", ""}},
      {"startSpeaking", {"menuStartSpeaking", ""}},
      {"stopSpeaking", {"menuStopSpeaking", ""}},
  };
  return table;
}

bool isOneOf(std::string_view role, std::initializer_list<std::string_view> roles) {
  for (std::string_view r : roles) {
    if (r == role) return true;
  }
  return false;
}

// performRole sends these to the linked document handler before it looks at the window, so they
// work with no window open.
bool documentRole(std::string_view role) {
  return isOneOf(role, {"new", "open", "save", "saveAs", "rename", "revert", "moveTo", "duplicate"});
}

// Except for pasteAndMatchStyle these names are also valid execCommand names, which performRole
// relies on when it passes them to a page unchanged.
bool editRole(std::string_view role) {
  return isOneOf(role, {"undo", "redo", "cut", "copy", "paste", "delete", "selectAll",
                        "pasteAndMatchStyle"});
}

// The command a page runs for a format role.
const char* formatCommand(std::string_view role) {
  // Role names and page commands can differ: "strikethrough" becomes "strikeThrough" and
  // "alignLeft" becomes "justifyLeft". A null result tells performRole that the role is not a
  // format role.
  if (role == "bold") return "bold";
  if (role == "italic") return "italic";
  if (role == "underline") return "underline";
  if (role == "strikethrough") return "strikeThrough";
  if (role == "alignLeft") return "justifyLeft";
  if (role == "alignCenter") return "justifyCenter";
  if (role == "alignRight") return "justifyRight";
  return nullptr;
}

// The application's name is passed for every key, so a label can place it through the argument
// "app".
std::string format(const std::string& locale, const std::string& key, const std::string& app) {
  i18n::Args args{{"app", i18n::Value(app)}};
  return l10n::Builtin().Format(locale, key, args);
}

// Builds fresh items on each call, so menus never share them. The word "separator" sets the item's
// type instead of its role.
std::vector<std::shared_ptr<MenuItem>> roleItems(std::initializer_list<const char*> roles) {
  std::vector<std::shared_ptr<MenuItem>> items;
  for (const char* role : roles) {
    auto item = std::make_shared<MenuItem>();
    if (std::string_view(role) == "separator") {
      item->Type = "separator";
    } else {
      item->Role = role;
    }
    items.push_back(item);
  }
  return items;
}

// Has to stay in ascending order: zoomStep takes the first match from one end or the other.
constexpr std::array<double, 17> kZoomLadder = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                               1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0};

}  // namespace

// The application menu is labelled with the application's name, and an unknown role with the role
// itself, both without an accelerator. Otherwise the label is formatted in the locale shown at the
// time of the call, which is why relabelMenus can call this again after a change of language.
roleDefault roleDefaults(const MenuRole& role) {
  if (role == "appMenu") return {App.Name(), ""};
  auto it = roleTable().find(role);
  if (it == roleTable().end()) return {role, ""};
  std::string key = it->second.key;
  // With documents in use the item gets another catalogue text, while its accelerator still comes
  // from the table.
  if (role == "close" && hasDocuments()) key = "menuClose";
  return {format(shownLocaleTag(), key, App.Name()), it->second.accelerator};
}

bool hiddenRole(const MenuRole& role) {
  return isOneOf(role, {"about", "hide", "hideOthers", "unhide", "front", "services",
                        "startSpeaking", "stopSpeaking", "appMenu", "pasteAndMatchStyle",
                        "window", "help"});
}

// The flag keeps a role without a submenu apart from one whose submenu happens to be empty. Roles
// that hiddenRole reports are still listed here; this function does not filter them.
std::vector<std::shared_ptr<MenuItem>> roleSubmenu(const MenuRole& role, bool* has) {
  *has = true;
  if (role == "appMenu") {
    return roleItems({"about", "separator", "services", "separator", "hide", "hideOthers",
                      "unhide", "separator", "quit"});
  }
  if (role == "fileMenu") {
    // Without documents nothing could be opened or saved, so only the quit item remains.
    if (!hasDocuments()) return roleItems({"quit"});
    return roleItems({"new", "open", "openRecent", "separator", "save", "saveAs", "revert",
                      "separator", "close", "separator", "quit"});
  }
  // Asked for anew on each call instead of using a fixed list like the other submenus.
  if (role == "openRecent") return recentMenuItems();
  if (role == "editMenu") {
    return roleItems({"undo", "redo", "separator", "cut", "copy", "paste", "delete", "separator",
                      "selectAll"});
  }
  if (role == "viewMenu") {
    return roleItems({"reload", "forceReload", "toggleDevTools", "separator", "resetZoom",
                      "zoomIn", "zoomOut", "separator", "togglefullscreen"});
  }
  if (role == "formatMenu") {
    return roleItems({"bold", "italic", "underline", "strikethrough", "separator", "alignLeft",
                      "alignCenter", "alignRight"});
  }
  if (role == "windowMenu") return roleItems({"minimize", "close"});
  *has = false;
  return {};
}

// Moves to the next rung in the given direction, also from a value between rungs: 1.05 goes in to
// 1.1 and out to 1.0. The margin of 0.001 absorbs rounding: a zoom reported as 1.0999999 counts as
// 1.1 and goes in to 1.25, where a plain comparison would pick 1.1 again. At the ends the value
// stays at 5.0 or 0.25.
double zoomStep(double current, bool in) {
  if (in) {
    for (double step : kZoomLadder) {
      if (step > current + 0.001) return step;
    }
    return kZoomLadder.back();
  }
  for (auto it = kZoomLadder.rbegin(); it != kZoomLadder.rend(); ++it) {
    if (*it < current - 0.001) return *it;
  }
  return kZoomLadder.front();
}

// The order of the tests matters. Document roles and quit need no window, so they come first; all
// others need a live native window. Then come the roles that windows with their own content treat
// differently, and last those that act on the native window. A role that matches nothing, such as
// a submenu's name, has no effect.
void performRole(const MenuRole& role, const std::shared_ptr<Window>& window) {
  if (role.empty()) return;
  if (documentRole(role)) {
    // The handler may be unset; the role then does nothing, but still does not fall through to the
    // window roles.
    if (documentRoleHandler handler = linkedDocuments().role) handler(role, window);
    return;
  }
  if (role == "quit") {
    App.Quit();
    return;
  }
  if (!window || !window->native) return;
  std::shared_ptr<platform::Window> native = window->native;
  bool content = window->content != nullptr;

  // These act on a web page, which a window with content does not show.
  if (content && isOneOf(role, {"reload", "zoomIn", "zoomOut", "resetZoom", "forceReload"})) return;
  if (content && role == "toggleDevTools") {
    // Both the connection and its callback are optional.
    if (window->conn && window->conn->ToggleDevTools) window->conn->ToggleDevTools();
    return;
  }
  const char* format = formatCommand(role);
  if (editRole(role) || format) {
    // Content receives the role's own name, for example "strikethrough"; only a page gets the
    // translated command.
    if (content) {
      platform::SurfaceEvent ev;
      ev.Kind = platform::EditCommand;
      ev.Text = role;
      window->relaySurfaceEvent(ev);
    } else {
      // A page has no separate command for pasting with matched style, so that role runs a plain
      // paste.
      std::string command = format ? format : role == "pasteAndMatchStyle" ? "paste" : role;
      // Quote makes the command a string literal, as in document.execCommand("strikeThrough").
      native->Eval("document.execCommand(" + base::strconv::Quote(command) + ")");
    }
    return;
  }
  if (role == "zoom") {
    if (native->IsMaximized()) {
      native->Unmaximize();
    } else {
      native->Maximize();
    }
  } else if (role == "close") {
    (void)window->close();
  } else if (role == "minimize") {
    native->Minimize();
  } else if (role == "togglefullscreen") {
    native->SetFullScreen(!native->IsFullScreen());
  } else if (role == "reload") {
    native->Reload(false);
  } else if (role == "forceReload") {
    native->Reload(true);
  } else if (role == "toggleDevTools") {
    if (native->IsDevToolsOpened()) {
      native->CloseDevTools();
    } else {
      native->OpenDevTools();
    }
  } else if (role == "resetZoom") {
    native->SetZoom(1);
  } else if (role == "zoomIn") {
    native->SetZoom(zoomStep(native->Zoom(), true));
  } else if (role == "zoomOut") {
    native->SetZoom(zoomStep(native->Zoom(), false));
  }
}

// Works in two phases: labels change under the menu lock, then the platform is told with the lock
// released, using snapshots taken while it was held.
void relabelMenus() {
  std::vector<platform::MenuItem> changed;
  {
    // A std::mutex is not recursive, so nothing called in this block may take the menu lock again.
    std::lock_guard<std::mutex> lock(menuLock());
    // The registry is read through prepared items that still exist.
    std::vector<std::shared_ptr<MenuItem>> live;
    internal::forEachPreparedLocked([&](const std::shared_ptr<MenuItem>& item) { live.push_back(item); });
    for (const auto& item : live) {
      // An item counts as carrying its default only while Label equals the stored roleLabel. A
      // label the application has set itself differs and is left alone.
      if (item->Role.empty() || item->roleLabel.empty() || item->Label != item->roleLabel) continue;
      std::string label = roleDefaults(item->Role).label;
      if (label == item->Label) continue;
      // Both fields move together, or the next change of language would take the item for a
      // customised one.
      item->Label = item->roleLabel = label;
      changed.push_back(internal::snapshotItemLocked(*item));
    }
  }
  // Before the application is ready the new labels are only stored in the items.
  if (changed.empty() || !App.IsReady()) return;
  if (std::shared_ptr<Menu> m = App.Menu()) {
    std::shared_ptr<platform::Menu> snapshot = menuSnapshot(m);
    backend()->SetApplicationMenu(snapshot.get());
  }
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (!w->menu || !w->native) continue;
    std::shared_ptr<platform::Menu> snapshot = menuSnapshot(w->menu);
    w->native->SetMenu(snapshot.get());
  }
  // Each changed item is also sent singly, whether or not it is part of a menu set above.
  for (const platform::MenuItem& item : changed) backend()->UpdateMenuItem(&item);
}

// The name for the About text is built as a string of length one, because a plain "\0" literal
// would turn into an empty string and leave no mark to replace.
platform::Texts platformTexts(const std::string& locale) {
  const i18n::Catalog& c = l10n::Builtin();
  platform::Texts t;
  t.OK = c.Format(locale, "ok");
  t.Cancel = c.Format(locale, "cancel");
  t.Open = c.Format(locale, "open");
  t.Save = c.Format(locale, "save");
  t.SelectFolder = c.Format(locale, "selectFolder");
  // The platform puts the application's name where the NUL stands.
  t.About = format(locale, "menuAbout", std::string(1, '\0'));
  return t;
}

}  // namespace kivo
