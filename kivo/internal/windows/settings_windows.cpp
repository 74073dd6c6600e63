// The theme and its application to windows, accessibility preferences, displays, opening
// files and URLs, the user's languages and regional formats, and connectivity.
#include "kivo/internal/windows/settings_windows.h"

#include <fmt/format.h>

#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/caption_windows.h"
#include "kivo/internal/windows/geometry.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/settings.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {

namespace {

const wchar_t* const kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

}  // namespace

// ---- Theme ----

bool Backend::isDark() {
  return darkTheme(themeSource, regDWORD(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme"));
}

void Backend::applyTheme() {
  applyMenuTheme(*this);
  // Theming may not change the registry, but a handler might close a window meanwhile.
  std::vector<std::shared_ptr<window>> open;
  // Copies the shared pointers first: erasing a map entry during the loop would invalidate the
  // iteration, and the copies keep each window object alive until the loop is done.
  for (const auto& [hwnd, w] : windows) open.push_back(w);
  for (const std::shared_ptr<window>& w : open) {
    // An earlier pass of this loop may have led to this window being closed; its object still
    // exists, but its handle should not be used.
    if (!w->closed) applyWindowTheme(*w);
  }
}

void Backend::applyWindowTheme(window& w) {
  dwmSetWindowAttribute(w.hwnd, 20, isDark() ? 1 : 0);  // DWMWA_USE_IMMERSIVE_DARK_MODE
  if (w.caption) w.caption->paint();
  // A menu bar lies in the non-client area, which a plain invalidation leaves out, so RDW_FRAME is
  // needed to repaint it in the new theme.
  if (w.showsMenuBar()) {
    RedrawWindow(w.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
  }
}

bool highContrastOn() {
  HIGHCONTRASTW hc{};
  // The call fails unless cbSize holds the structure's size, and a failed call counts as high
  // contrast off.
  hc.cbSize = sizeof hc;
  if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0)) return false;
  return (hc.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

platform::Preferences preferences() {
  platform::Preferences p;
  p.Accent = accentColor(regDWORD(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\DWM", L"AccentColor"));
  // Windows reports whether animations are on, so the value is inverted. When the query fails,
  // ReduceMotion keeps the default it got from Preferences.
  BOOL animations = TRUE;
  if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0)) {
    p.ReduceMotion = !animations;
  }
  std::optional<uint32_t> transparency =
      regDWORD(HKEY_CURRENT_USER, kPersonalize, L"EnableTransparency");
  p.ReduceTransparency = transparency.has_value() && *transparency == 0;
  p.HighContrast = highContrastOn();
  p.TextScale = textScale(
      regDWORD(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor"));
  return p;
}

// ---- Displays ----

UINT monitorDPI(HMONITOR monitor) {
  using Fn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Looked up on the first call and kept in the static; the null check below covers a system
  // without the function.
  static const auto fn = bindProc<Fn>(L"shcore.dll", "GetDpiForMonitor");
  if (fn && monitor != nullptr) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(fn(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x != 0) return x;
  }
  return dpiOf(nullptr);
}

namespace {

// Set only while enumMonitors runs, since it points at the caller's visitor and could dangle
// afterwards.
const std::function<void(HMONITOR)>* monitorVisitor = nullptr;

BOOL CALLBACK visitMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM) {
  if (monitorVisitor != nullptr) (*monitorVisitor)(monitor);
  return TRUE;
}

}  // namespace

void enumMonitors(const std::function<void(HMONITOR)>& visitor) {
  // A nested call would overwrite this pointer and leave it null for the rest of the outer
  // enumeration, whose remaining monitors would then be skipped.
  monitorVisitor = &visitor;
  EnumDisplayMonitors(nullptr, nullptr, visitMonitor, 0);
  monitorVisitor = nullptr;
}

std::vector<platform::Display> displays() {
  std::vector<HMONITOR> monitors;
  enumMonitors([&](HMONITOR m) { monitors.push_back(m); });
  std::vector<platform::Display> out;
  for (HMONITOR m : monitors) {
    MONITORINFOEXW mi{};
    mi.cbSize = sizeof mi;
    // A monitor that can no longer be queried is left out, so the result can be shorter than the
    // list of handles.
    if (!GetMonitorInfoW(m, &mi)) continue;
    UINT d = monitorDPI(m);
    platform::Display display;
    display.ID = static_cast<int64_t>(native(m));
    display.Label = wstr(mi.szDevice);
    display.Bounds = rectToDIP(mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right,
                               mi.rcMonitor.bottom, d);
    display.WorkArea = rectToDIP(mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom, d);
    // 96 DPI is a factor of 1, so 144 DPI gives 1.5. Bounds and WorkArea were converted with the
    // same d, so each display is scaled by its own DPI.
    display.ScaleFactor = static_cast<double>(d) / 96.0;
    display.Primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
    out.push_back(std::move(display));
  }
  return out;
}

// ---- Shell ----

base::Status shellExecute(std::string_view verb, std::string_view file, std::string_view parameters) {
  std::wstring v = u16(verb), f = u16(file), p = u16(parameters);
  // An empty verb or parameter string is passed as null, which makes Windows use the default verb
  // or pass no parameters. The returned HINSTANCE is only a number to compare with 32.
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb.empty() ? nullptr : v.c_str(),
                                                        f.c_str(), parameters.empty() ? nullptr : p.c_str(),
                                                        nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return base::Error(fmt::format("kivo: cannot open {} (error {})", file, static_cast<int64_t>(result)));
}

// ---- Languages and regional formats ----

std::vector<std::string> preferredLanguages() {
  using Fn = BOOL(WINAPI*)(DWORD, PULONG, PZZWSTR, PULONG);
  static const auto fn = bindProc<Fn>(L"kernel32.dll", "GetUserPreferredUILanguages");
  if (fn) {
    ULONG count = 0, size = 0;
    // The first call passes no buffer and only asks for the size in characters, NULs included; the
    // second fills a buffer of that size. If either fails or yields no name, the single default
    // language below is used.
    if (fn(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 0) {
      std::u16string buf(size, u'\0');
      if (fn(MUI_LANGUAGE_NAME, &count, reinterpret_cast<PZZWSTR>(buf.data()), &size)) {
        std::vector<std::string> names = splitMultiString(buf);
        if (!names.empty()) return names;
      }
    }
  }
  LANGID lang = GetUserDefaultUILanguage();
  if (lang != 0) {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (LCIDToLocaleName(MAKELCID(lang, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
      return {wstr(name)};
    }
  }
  return {};
}

std::string localeInfo(LCTYPE kind) {
  wchar_t buf[128] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, kind, buf, 128) == 0) return {};
  return wstr(buf);
}

platform::Region region() {
  platform::Region r;
  r.Locale = localeInfo(LOCALE_SNAME);
  r.FirstWeekday = firstWeekday(localeInfo(LOCALE_IFIRSTDAYOFWEEK));
  r.HourCycle = hourCycle(localeInfo(LOCALE_STIMEFORMAT));
  return r;
}

void setLanguages(Backend& b, const std::vector<std::string>& list) {
  if (list == b.languages) return;
  // Stored before the system function is looked up, so b.languages holds the list even where that
  // function does not exist.
  b.languages = list;
  std::u16string names = joinMultiString(list);
  using Fn = BOOL(WINAPI*)(DWORD, PCZZWSTR, PULONG);
  static const auto fn = bindProc<Fn>(L"kernel32.dll", "SetProcessPreferredUILanguages");
  if (!fn) return;
  ULONG count = 0;
  fn(MUI_LANGUAGE_NAME, reinterpret_cast<PCZZWSTR>(names.c_str()), &count);
}

// ---- Connectivity ----

platform::NetworkStatus networkStatus() {
  // The record GetNetworkConnectivityHint fills: level, cost and three flags.
  struct connectivityHint {
    int32_t level;  // 1 none, 5 hidden
    int32_t cost;   // 2 fixed, 3 variable
    BOOLEAN approachingDataLimit;
    BOOLEAN overDataLimit;
    BOOLEAN roaming;
  };
  using Fn = DWORD(WINAPI*)(connectivityHint*);
  static const auto fn = bindProc<Fn>(L"iphlpapi.dll", "GetNetworkConnectivityHint");
  platform::NetworkStatus status{true, false};
  connectivityHint hint{};
  // Without the function, or when it fails, the defaults above stand: online and not metered.
  if (fn && fn(&hint) == 0) {
    status.Online = hint.level != 1 && hint.level != 5;
    status.Metered = hint.cost == 2 || hint.cost == 3 || hint.roaming || hint.overDataLimit ||
                     hint.approachingDataLimit;
  }
  return status;
}

}  // namespace kivo::windows
