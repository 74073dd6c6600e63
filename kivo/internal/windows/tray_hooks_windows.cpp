// Notification-area icons joined to the backend's application window: tray messages, the
// shell's restart, and the icon that anchors a flyout.
#include <map>

#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/tray_windows.h"

namespace kivo::windows {
namespace {

// The application window's icons by id. The platform contract has no way to make one yet, so
// the table stays empty and the tray paths of the application window do nothing.
std::map<uint32_t, TrayIcon*>& trays() {
  static std::map<uint32_t, TrayIcon*> table;
  return table;
}

TrayIcon* trayOf(platform::Tray* tray) {
  for (const auto& [id, icon] : trays()) {
    if (static_cast<platform::Tray*>(icon) == tray) return icon;
  }
  return nullptr;
}

}  // namespace

void trayMessage(Backend&, WPARAM id, uint32_t event) {
  auto it = trays().find(static_cast<uint32_t>(id));
  if (it != trays().end()) it->second->message(event);
}

void trayTaskbarCreated(Backend&) {
  for (const auto& [id, icon] : trays()) icon->add();
}

bool isBackendTray(Backend&, platform::Tray* tray) { return trayOf(tray) != nullptr; }

std::optional<RECT> trayRect(Backend&, platform::Tray* tray) {
  TrayIcon* icon = trayOf(tray);
  RECT r{};
  if (!icon || !icon->rect(&r)) return std::nullopt;
  return r;
}

}  // namespace kivo::windows
