// A notification-area icon of the application window: its shell record, registration (again
// after a shell restart), where it is on the screen, clicks and its menu, and the end of the
// balloon notification it may carry.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kivo/internal/platform/platform.h"
#include "kivo/internal/windows/menu_model.h"

namespace kivo::windows {

// The tray message the shell posts to the application window (WM_APP + 3).
inline constexpr UINT kTrayMessage = WM_APP + 3;

class TrayIcon final : public platform::Tray {
 public:
  struct Callbacks {
    std::function<void()> Clicked;
    std::function<void()> RightClicked;
    // The notification shown as the balloon was clicked.
    std::function<void(const std::string& id)> NotificationClicked;
    // Runs a command chosen from the icon's menu (no window).
    std::function<void(uint16_t command)> RunCommand;
    // The effective DPI of the monitor at a screen point.
    std::function<UINT(POINT)> MonitorDPI;
  };

  TrayIcon(HWND appWindow, uint32_t id, MenuTable* menus, Callbacks callbacks);

  // Registers the icon with the shell (also after a shell restart).
  void add();
  // Removes the icon; the icon handle is destroyed unless the tray is temporary.
  void Destroy();
  // Where the icon is, DIP; all zero when the system cannot tell.
  platform::Rect Bounds();
  // Shows `menu`, or the icon's own, at the cursor.
  void PopUpMenu(const platform::Menu* menu);
  void SetMenu(std::shared_ptr<const platform::Menu> menu) { menu_ = std::move(menu); }
  void SetTitle(std::string_view) {}
  // A tray message for this icon: the low word of lParam.
  void message(UINT event);
  // Ends the balloon: a temporary tray goes away, another loses its balloon.
  void finishNotification();

  // The shell record with the caller's extra flags.
  NOTIFYICONDATAW data(UINT extraFlags) const;
  // The icon's rectangle in screen pixels, when the shell tells it.
  bool rect(RECT* out) const;

  HICON icon = nullptr;
  std::string tip;
  std::string notification;
  bool temporary = false;
  bool added = false;
  uint32_t id() const { return id_; }

 private:
  HWND app_;
  uint32_t id_;
  MenuTable* menus_;
  Callbacks callbacks_;
  std::shared_ptr<const platform::Menu> menu_;
};

// Copies at most n - 1 UTF-16 units of the text and a terminating zero.
void copyUTF16(wchar_t* buffer, size_t n, std::string_view text);

}  // namespace kivo::windows
