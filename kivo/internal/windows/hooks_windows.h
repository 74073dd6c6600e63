// Where the backend, its windows and their surfaces hand over to the code of the layer that
// lives in files of its own: the clipboard, drag and drop and the shell dialogs; the UI
// Automation provider; native menus, the dark menu bar and notification-area icons. The
// backend calls these at the points named beside them; the files of that code define them.
// Windows builds only.
#pragma once

#include <optional>
#include <string>

#include "kivo/internal/platform/platform.h"
#include "kivo/internal/platform/surface.h"
#include "kivo/internal/windows/win32_windows.h"

namespace kivo::windows {

class Backend;
class window;
class surface;

// ---- Clipboard, drag and drop, dialogs ----

// What Backend::Clipboard and Backend::Dialogs hand out (made once, kept by their code).
platform::Clipboard* clipboardService(Backend& b);
platform::Dialogs* dialogsService(Backend& b);
// AppController::ClearRecentDocuments.
base::Status clearRecentDocuments(Backend& b);
// OLE start-up, at most once per process; Init runs it after making the application window.
void initDropTarget();
// A new surface registers its drop target; the surface's WM_DESTROY revokes it.
void acceptFileDrops(surface& s);
void revokeDropTarget(surface& s);
// Surface::StartDataDrag and Surface::CancelDataDrag; the surface's WM_DESTROY cancels a
// running drag too.
void startDataDrag(surface& s, platform::DragRequest request);
void cancelDataDrag(surface& s);

// ---- UI Automation ----

// WM_GETOBJECT of a surface: the result when handled.
std::optional<LRESULT> getObject(surface& s, WPARAM w, LPARAM l);
// Surface::UpdateAccessibility.
void updateAccessibility(surface& s, const platform::AccessTree* tree);
// The surface's WM_DESTROY.
void destroyAccess(surface& s);

// ---- Web pages (page_windows.cpp) ----

// Whether some open web-page window is ready and has a browser controller (the hidden cookie
// web view may then close).
bool anyPageReady(Backend& b);
// Runs the menu command of the window's accelerator for `virtualKey` with the modifiers held
// now; true on a hit.
bool runAccelerator(window& w, UINT virtualKey);
// An edit or format role chosen in a menu, applied to the window's content: the focused
// embedded web view first, else native content as an edit-command event, else the page; false
// when the role is none of those.
bool editRole(window& w, const std::string& role);

// ---- Menus, dark menu bar, notification-area icons ----

// Backend::PopupMenu, SetApplicationMenu and UpdateMenuItem.
void popupMenu(Backend& b, const platform::Menu* menu, platform::Window* window,
               const platform::Point* at);
void setApplicationMenu(Backend& b, const platform::Menu* menu);
void updateMenuItem(Backend& b, const platform::MenuItem* item);
// Makes the window's menu bar (window creation, SetMenu) and shows or hides it by whether the
// window shows its bar (full-screen switches).
void installMenu(window& w, const platform::Menu* menu);
void attachMenu(window& w);
// Alt alone on an auto-hidden bar: runs the menu loop with the bar shown.
LRESULT revealMenu(window& w, WPARAM wp, LPARAM lp);
// Alt with a character on a window that shows no bar: the bar's items as a popup.
void popupMenuBar(window& w, uint32_t key);
// A menu command (WM_COMMAND of a menu) of a window or of none.
void menuCommand(Backend& b, uint32_t command, window* w);
// The window is being destroyed: its command entries go, and a bar that is not attached is
// destroyed.
void dropWindowMenus(window& w);
// The popup-menu theme: when the backend starts and whenever the theme is applied again.
void applyMenuTheme(Backend& b);
// Offered every message of a top-level window before the window's own handling.
std::optional<LRESULT> darkMenuMessage(window& w, UINT m, WPARAM wp, LPARAM lp);
// The tray message of the application window (icon id, mouse or balloon event), and the
// shell's "TaskbarCreated" broadcast (every icon is added again).
void trayMessage(Backend& b, WPARAM id, uint32_t event);
void trayTaskbarCreated(Backend& b);
// Whether `tray` is an icon of this backend, and its screen rectangle when it can be found.
bool isBackendTray(Backend& b, platform::Tray* tray);
std::optional<RECT> trayRect(Backend& b, platform::Tray* tray);

}  // namespace kivo::windows
