// Flyouts: placement next to an anchor in the parent window or at a notification-area icon,
// no activation for the non-focusable ones, and dismissal of a focusable flyout when the
// activation moves elsewhere.
#include <algorithm>

#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/geometry.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/settings_windows.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {

namespace {

// Edges become origin and size: left 10, top 20, right 110, bottom 70 give a rectangle at (10,
// 20), 100 wide and 50 high.
platform::Rect toRect(const RECT& r) {
  return platform::Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

// Works out the anchor in screen pixels and the DPI to scale by, then lets Place choose the
// rectangle from the monitor's work area. The anchor is the tray icon's rectangle, or else
// f.Anchor scaled and offset from the parent's client origin.
void window::PlaceFlyout(const platform::Flyout& f, platform::Size size) {
  if (!isFlyout() || closed) return;
  // Stored before the early returns below; flyoutMessage later reads the tray icon from it.
  flyout = f;
  flyoutSize = size;
  RECT anchor{};
  UINT d = 96;
  if (f.Tray && isBackendTray(*b, f.Tray.get())) {
    std::optional<RECT> icon = trayRect(*b, f.Tray.get());
    if (!icon) {
      // Without an icon rectangle the flyout is centred in the primary monitor's work area and cut
      // to its size: 400 pixels wide in an area 1920 wide from x 0, it starts at 760.
      HMONITOR mon = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
      d = monitorDPI(mon);
      MONITORINFO mi{};
      mi.cbSize = sizeof mi;
      GetMonitorInfoW(mon, &mi);
      platform::Rect work = toRect(mi.rcWork);
      int64_t w = std::min(work.Width, toPixels(size.Width, d));
      int64_t hgt = std::min(work.Height, toPixels(size.Height, d));
      SetWindowPos(hwnd, nullptr, static_cast<int>(work.X + (work.Width - w) / 2),
                   static_cast<int>(work.Y + (work.Height - hgt) / 2), static_cast<int>(w),
                   static_cast<int>(hgt), SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
    anchor = *icon;
    d = monitorDPI(MonitorFromRect(&anchor, MONITOR_DEFAULTTONEAREST));
  } else {
    std::shared_ptr<window> p = parent.lock();
    if (!p || p->closed) return;
    d = p->dpi();
    POINT o{0, 0};
    ClientToScreen(p->hwnd, &o);
    anchor.left = static_cast<LONG>(o.x + toPixels(f.Anchor.X, d));
    anchor.top = static_cast<LONG>(o.y + toPixels(f.Anchor.Y, d));
    anchor.right = static_cast<LONG>(anchor.left + toPixels(f.Anchor.Width, d));
    anchor.bottom = static_cast<LONG>(anchor.top + toPixels(f.Anchor.Height, d));
  }
  // Place gets its lengths in pixels, so the gap is scaled in a copy and the stored `flyout` keeps
  // the original.
  platform::Flyout scaled = f;
  scaled.Gap = toPixels(f.Gap, d);
  // The monitor lookup needs a rectangle of at least one pixel each way.
  RECT probe = anchor;
  probe.right = std::max(probe.right, probe.left + 1);
  probe.bottom = std::max(probe.bottom, probe.top + 1);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromRect(&probe, MONITOR_DEFAULTTONEAREST), &mi);
  FlyoutPlacement at = Place(scaled, toRect(anchor),
                             platform::Size{toPixels(size.Width, d), toPixels(size.Height, d)},
                             toRect(mi.rcWork));
  SetWindowPos(hwnd, nullptr, static_cast<int>(at.X), static_cast<int>(at.Y),
               static_cast<int>(at.Width), static_cast<int>(at.Height),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// The walk begins with this window, so a window reaches itself; an expired parent ends it with
// false.
bool window::ownerChainReaches(const window* target) const {
  for (std::shared_ptr<const window> p = shared_from_this(); p; p = p->parent.lock()) {
    if (p.get() == target) return true;
  }
  return false;
}

std::optional<LRESULT> window::flyoutMessage(UINT m, WPARAM wp, LPARAM lp) {
  const bool focusable = opts->Flyout->Focusable;
  switch (m) {
    case WM_ACTIVATE: {
      if (LOWORD(wp) != WA_INACTIVE || !focusable) return std::nullopt;
      // `lp` is the window being activated. One whose owner chain leads back here, such as a
      // nested flyout, leaves this one open; a handle not in `windows` counts as outside.
      auto it = b->windows.find(reinterpret_cast<HWND>(lp));
      if (it != b->windows.end() && it->second->ownerChainReaches(this)) return std::nullopt;
      if (flyout && flyout->Tray && isBackendTray(*b, flyout->Tray.get())) {
        POINT cursor{};
        std::optional<RECT> icon = trayRect(*b, flyout->Tray.get());
        // With the cursor on its own tray icon the flyout stays, so a click there finds it still
        // open.
        if (icon && GetCursorPos(&cursor) && PtInRect(&*icon, cursor)) return std::nullopt;
      }
      // Posted and not called directly, so that the closing runs after this activation message has
      // been handled.
      PostMessageW(hwnd, msgDismissFlyout, 0, 0);
      return std::nullopt;
    }
    case WM_MOUSEACTIVATE:
      // MA_NOACTIVATE leaves the active window as it is but still lets the click through.
      if (!focusable) return MA_NOACTIVATE;
      return std::nullopt;
    case WM_NCCALCSIZE:
      // Returning 0 here makes the client area fill the whole window, leaving no frame.
      if (wp != 0) return 0;
      return std::nullopt;
    case msgDismissFlyout:
      dismissFlyout();
      return 0;
    default:
      return std::nullopt;
  }
}

void window::dismissFlyout() {
  // The window may have been closed or hidden since the message was posted.
  if (closed || !IsWindowVisible(hwnd)) return;
  if (h->ShouldClose()) Close();
}

// The search starts at each flyout's parent, so a flyout doesn't count as owned by itself.
bool window::ownsFocusableFlyout() {
  for (const auto& [handle, f] : b->windows) {
    if (!f->isFlyout() || !f->opts->Flyout->Focusable || f->closed || !IsWindowVisible(handle)) {
      continue;
    }
    std::shared_ptr<window> owner = f->parent.lock();
    if (owner && owner->ownerChainReaches(this)) return true;
  }
  return false;
}

}  // namespace kivo::windows
