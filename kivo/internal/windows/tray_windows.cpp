/*
 * Keeps one notification-area icon in step with the shell and turns its messages into callbacks.
 * The window handle and id identify the icon in every shell call, so data fills them in for
 * adding, changing and deleting alike. Mouse and balloon events arrive through message, which
 * calls the owner, opens the menu or ends the notification; ending it removes a temporary icon
 * altogether.
 */
#include "kivo/internal/windows/tray_windows.h"

#include "kivo/internal/windows/menu_windows.h"
#include "kivo/internal/windows/ole_util_windows.h"

namespace kivo::windows {

void copyUTF16(wchar_t* buffer, size_t n, std::string_view text) {
  if (n == 0) return;
  const std::wstring units = ole::wide(text);
  // Leaves room for the terminator: with n = 3, "abc" is stored as "ab" and a zero.
  const size_t take = std::min(units.size(), n - 1);
  for (size_t i = 0; i < take; i++) buffer[i] = units[i];
  buffer[take] = 0;
}

TrayIcon::TrayIcon(HWND appWindow, uint32_t id, MenuTable* menus, Callbacks callbacks)
    : app_(appWindow), id_(id), menus_(menus), callbacks_(std::move(callbacks)) {}

NOTIFYICONDATAW TrayIcon::data(UINT extraFlags) const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = app_;
  d.uID = id_;
  d.uFlags = NIF_MESSAGE | extraFlags;
  d.uCallbackMessage = kTrayMessage;
  if (icon) {
    d.uFlags |= NIF_ICON;
    d.hIcon = icon;
  }
  if (!tip.empty()) {
    d.uFlags |= NIF_TIP | NIF_SHOWTIP;
    copyUTF16(d.szTip, sizeof d.szTip / sizeof d.szTip[0], tip);
  }
  return d;
}

void TrayIcon::add() {
  NOTIFYICONDATAW d = data(0);
  Shell_NotifyIconW(NIM_ADD, &d);
  added = true;
}

void TrayIcon::Destroy() {
  if (added) {
    NOTIFYICONDATAW d = data(0);
    Shell_NotifyIconW(NIM_DELETE, &d);
    added = false;
  }
  // The handle of a temporary icon is left alone; otherwise this object destroys it.
  if (icon && !temporary) {
    DestroyIcon(icon);
    icon = nullptr;
  }
}

bool TrayIcon::rect(RECT* out) const {
  using GetRect = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);
  // Looked up at run time, so a shell32 without this function makes rect return false instead of
  // keeping the program from loading.
  static const auto getRect = reinterpret_cast<GetRect>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"shell32.dll"), "Shell_NotifyIconGetRect")));
  if (!getRect) return false;
  NOTIFYICONIDENTIFIER ident{};
  ident.cbSize = sizeof ident;
  ident.hWnd = app_;
  ident.uID = id_;
  RECT r{};
  if (FAILED(getRect(&ident, &r)) || IsRectEmpty(&r)) return false;
  *out = r;
  return true;
}

platform::Rect TrayIcon::Bounds() {
  RECT r{};
  if (!rect(&r)) return {};
  const int64_t d = callbacks_.MonitorDPI ? callbacks_.MonitorDPI(POINT{r.left, r.top}) : 96;
  // Adding half the DPI rounds to the nearest unit: 25 pixels at 144 DPI give (2400 + 72) / 144 =
  // 17.
  auto dip = [d](int64_t v) { return (v * 96 + d / 2) / d; };
  return {dip(r.left), dip(r.top), dip(r.right - r.left), dip(r.bottom - r.top)};
}

void TrayIcon::PopUpMenu(const platform::Menu* menu) {
  // This reference keeps the icon's own menu alive while it is shown, even if menu_ is replaced
  // meanwhile.
  std::shared_ptr<const platform::Menu> own = menu_;
  const platform::Menu* shown = menu ? menu : own.get();
  if (!shown || !menus_) return;
  popupMenu(*menus_, *shown, app_, nullptr, callbacks_.RunCommand);
}

void TrayIcon::message(UINT event) {
  switch (event) {
    case WM_LBUTTONUP:
      if (callbacks_.Clicked) callbacks_.Clicked();
      break;
    case WM_RBUTTONUP:
      if (callbacks_.RightClicked) callbacks_.RightClicked();
      if (menu_) PopUpMenu(menu_.get());
      break;
    case NIN_BALLOONTIMEOUT:
      finishNotification();
      break;
    case NIN_BALLOONUSERCLICK:
      if (!notification.empty()) {
        // Copied first, because finishNotification clears the field before the callback needs the
        // id.
        const std::string id = notification;
        finishNotification();
        if (callbacks_.NotificationClicked) callbacks_.NotificationClicked(id);
      }
      break;
    default:
      break;
  }
}

void TrayIcon::finishNotification() {
  notification.clear();
  if (temporary) {
    Destroy();
    return;
  }
  // NIF_INFO with the zeroed, empty text makes the shell take the balloon down.
  NOTIFYICONDATAW d = data(NIF_INFO);
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

}  // namespace kivo::windows
