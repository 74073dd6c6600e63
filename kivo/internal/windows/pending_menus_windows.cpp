// Stand-ins for native menus, the dark menu bar and notification-area icons until their code
// lands in this package: windows have no menu bar and there are no icons. The file goes away
// with the change that brings the real definitions.
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {

void popupMenu(Backend&, const platform::Menu*, platform::Window*, const platform::Point*) {}
void setApplicationMenu(Backend&, const platform::Menu*) {}
void updateMenuItem(Backend&, const platform::MenuItem*) {}
void installMenu(window& w, const platform::Menu* menu) { w.menu = menu; }
void attachMenu(window&) {}
LRESULT revealMenu(window& w, WPARAM wp, LPARAM lp) { return DefWindowProcW(w.hwnd, WM_SYSCOMMAND, wp, lp); }
void popupMenuBar(window&, uint32_t) {}
void menuCommand(Backend&, uint32_t, window*) {}
void dropWindowMenus(window&) {}
void applyMenuTheme(Backend&) {}
std::optional<LRESULT> darkMenuMessage(window&, UINT, WPARAM, LPARAM) { return std::nullopt; }
void trayMessage(Backend&, WPARAM, uint32_t) {}
void trayTaskbarCreated(Backend&) {}
bool isBackendTray(Backend&, platform::Tray*) { return false; }
std::optional<RECT> trayRect(Backend&, platform::Tray*) { return std::nullopt; }

}  // namespace kivo::windows
