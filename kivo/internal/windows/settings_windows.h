// The system settings, displays, shell and locale services of the backend. Windows builds only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kivo/internal/platform/platform.h"
#include "kivo/internal/windows/win32_windows.h"

namespace kivo::windows {

class Backend;

// The accessibility and appearance preferences from the registry and system parameters.
platform::Preferences preferences();
// High contrast is on.
bool highContrastOn();
// Every monitor in the system's order, in DIP.
std::vector<platform::Display> displays();
// Visits every monitor; enumerations never nest (main thread only).
void enumMonitors(const std::function<void(HMONITOR)>& visitor);
// The effective DPI of a monitor (dpiOf(0) without the per-monitor function).
UINT monitorDPI(HMONITOR monitor);
// ShellExecuteW with `verb` on `file`: "kivo: cannot open %s (error %d)" when the shell's
// result is 32 or less.
base::Status shellExecute(std::string_view verb, std::string_view file, std::string_view parameters);
// The user's preferred UI languages, else the default UI language's name, else none.
std::vector<std::string> preferredLanguages();
// The user's locale, first weekday and hour cycle.
platform::Region region();
// One item of the user's locale (GetLocaleInfoEx), empty on failure.
std::string localeInfo(LCTYPE kind);
// Stores the list and hands it to the system as the process's UI languages, unless it is the
// list stored already.
void setLanguages(Backend& b, const std::vector<std::string>& list);
// Connectivity: online unless the system says otherwise, metered when it says so.
platform::NetworkStatus networkStatus();

}  // namespace kivo::windows
