/*
 * Paints a window's menu bar dark by answering the bar's draw messages, and switches popup menus
 * through two uxtheme functions looked up at run time. darkMenuBar decides whether a window
 * qualifies; its answer goes into darkMenuMessage, which routes the message to the drawing
 * functions. These read their input from the record behind lParam and compute the bar's rectangle
 * afresh, so the state kept between calls is the pair of function pointers.
 */
#include "kivo/internal/windows/dark_menu_windows.h"

#include <mutex>

#include "kivo/internal/windows/dark_menu.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {
namespace {

using SetPreferredAppMode = int(WINAPI*)(int);
using FlushMenuThemes = void(WINAPI*)();

struct ThemeSwitch {
  SetPreferredAppMode setMode = nullptr;  // uxtheme ordinal 135
  FlushMenuThemes flush = nullptr;        // uxtheme ordinal 136
};

const ThemeSwitch& themeSwitch() {
  static ThemeSwitch s;
  static std::once_flag once;
  // Runs once per process, so a failed lookup is final too. Each early return leaves both pointers
  // null, which applyMenuTheme takes as "no switch here".
  std::call_once(once, [] {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto rtlGetVersion = ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                           GetProcAddress(ntdll, "RtlGetVersion")))
                                     : nullptr;
    OSVERSIONINFOW v{};
    // RtlGetVersion expects the structure's size to be filled in before the call.
    v.dwOSVersionInfoSize = sizeof v;
    if (!rtlGetVersion || rtlGetVersion(&v) != 0 ||
        !hasMenuThemeSwitch(v.dwMajorVersion, v.dwBuildNumber)) {
      return;
    }
    // The library is not freed, because the pointers taken from it must stay valid for the life of
    // the process.
    const HMODULE uxtheme = LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!uxtheme) return;
    s.setMode = reinterpret_cast<SetPreferredAppMode>(
        reinterpret_cast<void*>(GetProcAddress(uxtheme, MAKEINTRESOURCEA(135))));
    s.flush = reinterpret_cast<FlushMenuThemes>(
        reinterpret_cast<void*>(GetProcAddress(uxtheme, MAKEINTRESOURCEA(136))));
  });
  return s;
}

}  // namespace

void applyMenuTheme(bool dark) {
  const ThemeSwitch& s = themeSwitch();
  if (!s.setMode) return;
  s.setMode(dark ? 2 : 3);
  if (s.flush) s.flush();
}

bool darkMenuBar(const window& w, bool darkTheme, bool highContrast) {
  return w.showsMenuBar() && darkTheme && !highContrast;
}

bool darkMenuMessage(HWND hwnd, bool darkBar, UINT message, WPARAM wParam, LPARAM lParam,
                     LRESULT* result) {
  if (!darkBar) return false;
  switch (message) {
    case kDrawMenuBarMessage:
      drawMenuBar(hwnd, lParam);
      *result = 0;
      return true;
    case kDrawMenuBarItemMessage:
      drawMenuBarItem(lParam);
      *result = 0;
      return true;
    // The default handling draws the light line under the bar, so it has to run first and the line
    // is painted over afterwards. Its result is passed on unchanged.
    case WM_NCPAINT:
    case WM_NCACTIVATE:
      *result = DefWindowProcW(hwnd, message, wParam, lParam);
      coverMenuLine(hwnd);
      return true;
    default:
      return false;
  }
}

bool menuBarRect(HWND hwnd, RECT* out) {
  MENUBARINFO info{};
  info.cbSize = sizeof info;
  if (!GetMenuBarInfo(hwnd, OBJID_MENU, 0, &info)) return false;
  RECT window{};
  GetWindowRect(hwnd, &window);
  *out = info.rcBar;
  // GetMenuBarInfo answers in screen coordinates, while a window DC starts at the window's corner:
  // a window at x 10 with its bar at x 18 gives 8.
  OffsetRect(out, -window.left, -window.top);
  return true;
}

void fillColor(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void drawMenuBar(HWND hwnd, LPARAM lParam) {
  const MenuBarRecord record = readMenuBarRecord(reinterpret_cast<const void*>(lParam));
  RECT bar;
  if (!menuBarRect(hwnd, &bar)) return;
  fillColor(reinterpret_cast<HDC>(record.dc), bar, kDarkMenuBackground);
}

void drawMenuBarItem(LPARAM lParam) {
  const MenuBarItemRecord record = readMenuBarItemRecord(reinterpret_cast<const void*>(lParam));
  const HDC dc = reinterpret_cast<HDC>(record.dc);
  const DarkItemLook look = darkItemLook(record.state);
  RECT rect{record.left, record.top, record.right, record.bottom};
  fillColor(dc, rect, look.background);
  wchar_t text[256] = {};
  // Longer labels are cut to 255 characters plus the terminator. A failed call returns 0, and then
  // no text is drawn.
  const int n = GetMenuStringW(reinterpret_cast<HMENU>(record.bar.menu), record.position, text,
                               256, MF_BYPOSITION);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, look.text);
  DrawTextW(dc, text, n > 0 ? n : 0, &rect, darkItemTextFormat(record.state));
}

void coverMenuLine(HWND hwnd) {
  RECT bar;
  if (!menuBarRect(hwnd, &bar)) return;
  HDC dc = GetWindowDC(hwnd);
  if (!dc) return;
  // A rectangle's bottom edge is exclusive, so a bar ending at 50 gets exactly the pixel row 50
  // painted.
  fillColor(dc, RECT{bar.left, bar.bottom, bar.right, bar.bottom + 1}, kDarkMenuBackground);
  ReleaseDC(hwnd, dc);
}

}  // namespace kivo::windows
