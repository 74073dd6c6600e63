// Stand-ins for notification-area icons until their code is joined to the backend: there are
// no icons. The file goes away with the change that brings the real definitions.
#include "kivo/internal/windows/hooks_windows.h"

namespace kivo::windows {

void trayMessage(Backend&, WPARAM, uint32_t) {}
void trayTaskbarCreated(Backend&) {}
bool isBackendTray(Backend&, platform::Tray*) { return false; }
std::optional<RECT> trayRect(Backend&, platform::Tray*) { return std::nullopt; }

}  // namespace kivo::windows
