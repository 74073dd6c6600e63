// The menu bar of a window painted dark when the application's theme is dark, and popup
// menus switched to the system's dark look. Best effort: where the system lacks the
// undocumented parts, menus keep their light look. Main thread only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "kivo/internal/windows/menu_windows.h"

namespace kivo::windows {

class window;

// Switches popup menus to the dark or the light look, where the system can.
void applyMenuTheme(bool dark);

// Whether the window's bar is painted here: it shows a bar, the theme is dark and high
// contrast is off.
bool darkMenuBar(const window& w, bool darkTheme, bool highContrast);

// For the window procedure of a top-level window, before its own handling: paints the bar and
// its items and covers the light line under the bar when `darkBar`; true with `result` when
// the message is handled.
bool darkMenuMessage(HWND hwnd, bool darkBar, UINT message, WPARAM wParam, LPARAM lParam,
                     LRESULT* result);

// The bar's rectangle in window coordinates (origin at the window's outer top-left corner).
bool menuBarRect(HWND hwnd, RECT* out);
void drawMenuBar(HWND hwnd, LPARAM lParam);
void drawMenuBarItem(LPARAM lParam);
void coverMenuLine(HWND hwnd);
void fillColor(HDC dc, const RECT& rect, COLORREF color);

}  // namespace kivo::windows
