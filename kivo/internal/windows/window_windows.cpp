// Top-level windows: creation with styles and placement, the frameless and hidden-title-bar
// frames, window messages and the handler calls they cause, the minimise/maximise state,
// full screen, background, opacity, shadow, backdrop materials and destruction.
#include "kivo/internal/windows/window_windows.h"

#include <cmath>

#include "kivo/internal/webview2/browser_windows.h"
#include "kivo/internal/webview2/embedded_windows.h"
#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/caption_windows.h"
#include "kivo/internal/windows/geometry.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/settings_windows.h"
#include "kivo/internal/windows/surface_windows.h"

namespace kivo::windows {

namespace {

// Creates top-level windows and turns their Win32 messages into handler calls. NewWindow picks the
// styles, makes the handle, enters the record in the backend's map and then applies the options; a
// web page's controller follows once the environment has settled. From then on message() is the
// hub: sizes go to sized(), which compares them with the state last reported, while
// frameCalcSize() and sizingHit() share sizingBorders. SetFullScreen() holds WM_SIZE back through
// `reframing` and calls sized() itself at the end. Destruction runs from destroy() through
// WM_DESTROY to cleanup(), after which `closed` keeps the public operations here off the handle.
constexpr DWORD kOrdinaryStyle = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                 WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// DWMWA_SYSTEMBACKDROP_TYPE of a material name.
DWORD backdropType(std::string_view name) {
  // 1 is "none", so clearing the material also removes the backdrop.
  if (name.empty()) return 1;
  for (std::string_view transient :
       {"hud", "menu", "sheet", "acrylic", "popover", "tooltip", "selection", "fullscreen-ui"}) {
    if (name == transient) return 3;
  }
  if (name == "tabbed") return 4;
  // Every other name, known or not, gets the main-window material.
  return 2;
}

}  // namespace

// Both pointers are kept, not copied. The options are read as late as cleanup() and the handler is
// called at WM_DESTROY, so both must outlive the native window.
window::window(Backend* backend, const platform::WindowOptions* options,
               platform::WindowHandler* handler)
    : b(backend), h(handler), opts(options) {}

window::~window() = default;

// The handler can be called before this returns: with o->FullScreen set, SetFullScreen reports
// Resized and EnteredFullScreen from in here.
base::Result<std::shared_ptr<platform::Window>> Backend::NewWindow(
    const platform::WindowOptions* o, platform::WindowHandler* handler) {
  // Only a web page needs the browser environment, so a surface window does not fail when it
  // cannot start.
  if (!o->Surface) {
    if (auto err = startEnvironment()) return *err;
  }
  auto w = std::make_shared<window>(this, o, handler);
  w->makePage();
  w->movable = o->Movable;
  w->closable = o->Closable;
  w->frameless = o->Frameless;
  w->shadow = o->HasShadow;
  w->autoHideMenu = o->AutoHideMenu;
  w->minW = o->MinSize.Width;
  w->minH = o->MinSize.Height;
  w->maxW = o->MaxSize.Width;
  w->maxH = o->MaxSize.Height;
  w->hiddenTitleBar =
      !o->Frameless && (o->TitleBarStyle == "hidden" || o->TitleBarStyle == "hiddenInset");
  // Decided before createWindow, because it becomes an extended style given at creation. Without a
  // redirection bitmap, GDI painting does not show, so flyouts, surfaces and hidden title bars
  // take this path only when there is a composition device. The build number is the first with the
  // system backdrop attribute that SetVibrancy sets.
  if (w->isFlyout()) {
    w->noRedirect = composer().Device() != nullptr;
  } else if (!o->Vibrancy.empty() && windowsBuild() >= 22621) {
    w->noRedirect = (w->hiddenTitleBar || o->Surface) ? composer().Device() != nullptr : true;
  }

  HWND owner = nullptr;
  // The parent is held weakly, and its handle becomes the Win32 owner: the system keeps an owned
  // window above its owner and destroys it along with it.
  if (std::shared_ptr<window> p = windowOf(o->Parent)) {
    w->parent = p;
    owner = p->hwnd;
  } else if (o->Panel) {
    owner = appHwnd;
  }

  DWORD style = kOrdinaryStyle, exStyle = 0;
  const wchar_t* cls = L"KivoWindow";
  if (w->isFlyout()) {
    style = WS_POPUP | WS_CLIPCHILDREN;
    exStyle = WS_EX_TOOLWINDOW;
    if (o->Flyout->Tray && isBackendTray(*this, o->Flyout->Tray.get())) exStyle |= WS_EX_TOPMOST;
    if (!o->Flyout->Focusable) exStyle |= WS_EX_NOACTIVATE;
    if (o->HasShadow) cls = L"KivoFlyoutShadow";
  } else {
    // Without the thick frame the maximise box goes too, and TitleBarDoubleClicked, which tests
    // that style bit, then does not maximise the window either.
    if (!o->Resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!o->Minimizable) style &= ~WS_MINIMIZEBOX;
    if (!o->Maximizable) style &= ~WS_MAXIMIZEBOX;
    if (o->Panel) {
      style &= ~WS_SYSMENU;
      exStyle |= WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
    }
    if (!o->Focusable) exStyle |= WS_EX_NOACTIVATE;
  }
  if (w->noRedirect) exStyle |= WS_EX_NOREDIRECTIONBITMAP;

  // Created with zero size. The real bounds come from PlaceFlyout or placeInitially once there is
  // a handle, since outerSize reads the styles back from it.
  w->hwnd = createWindow(exStyle, cls, u16(o->Title), style, 0, 0, 0, 0, owner);
  if (w->hwnd == nullptr) return base::Error("kivo: cannot create a window");
  // Entered before the remaining steps, so that a failure further down can go through destroy()
  // and cleanup(), which removes the entry.
  windows[w->hwnd] = w;

  if (o->Panel || (w->isFlyout() && o->HasShadow)) {
    dwmSetWindowAttribute(w->hwnd, 33, 2);  // DWMWA_WINDOW_CORNER_PREFERENCE: round
  }
  if (w->isFlyout()) {
    w->PlaceFlyout(*o->Flyout, platform::Size{o->Width, o->Height});
  } else {
    w->placeInitially();
  }
  if (!o->Closable) w->SetClosable(false);
  if (o->AlwaysOnTop) {
    SetWindowPos(w->hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  // 0 counts as unset and leaves the window opaque; 1 needs no layering.
  if (o->Opacity > 0 && o->Opacity < 1) {
    w->opacity = o->Opacity;
    w->updateLayered();
  }
  if (o->BackgroundColor) w->SetBackgroundColor(*o->BackgroundColor);
  // `vibrancy` is still empty here, so the call takes effect; a material set further down then
  // replaces these frame margins with its own.
  if ((w->frameless || w->hiddenTitleBar) && !w->isFlyout() && w->shadow) w->SetHasShadow(true);
  if (w->hiddenTitleBar) w->caption = newCaptionBar(w.get());
  if (o->Surface) {
    w->surface = newSurface(w);
    if (!w->surface) {
      w->destroy();
      return base::Error("kivo: cannot create the window's surface");
    }
  }
  applyWindowTheme(*w);
  if (!o->Vibrancy.empty()) w->SetVibrancy(o->Vibrancy);
  if (icon != nullptr) w->setIcon(icon, icon);
  if (appMenu != nullptr && !w->isFlyout() && !w->isPanel()) installMenu(*w, appMenu);
  // Modality is nothing but a disabled parent; destroy() and cleanup() enable it again.
  if (o->Modal) {
    if (std::shared_ptr<window> p = w->parent.lock()) EnableWindow(p->hwnd, FALSE);
  }
  if (o->FullScreen) {
    w->SetFullScreen(true);
  } else if (o->Maximized) {
    // Only noted, because maximising now would show the window. Show() acts on it.
    w->showMaximized = true;
  }
  w->skipTaskbar = o->SkipTaskbar;
  if (w->caption) w->caption->layout();
  if (!o->Surface) {
    // The callback may run after the window has gone. It holds the record weakly and also tests
    // `closed`, as someone else may keep the record alive past WM_DESTROY.
    std::weak_ptr<window> weak = w;
    env.whenSettled([weak] {
      if (auto live = weak.lock(); live && !live->closed) live->createWebView();
    });
  }
  return std::shared_ptr<platform::Window>(w);
}

void window::placeInitially() {
  // The monitor comes first because its DPI converts the size and the position to pixels.
  HMONITOR mon = opts->Center
                     ? MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)
                     : MonitorFromPoint(POINT{static_cast<LONG>(opts->X), static_cast<LONG>(opts->Y)},
                                        MONITOR_DEFAULTTONEAREST);
  UINT d = monitorDPI(mon);
  int w = static_cast<int>(toPixels(opts->Width, d));
  int hgt = static_cast<int>(toPixels(opts->Height, d));
  // A frameless or hidden-title-bar window takes the requested size as its outer size, even with
  // UseContentSize.
  if (opts->UseContentSize && !frameless && !hiddenTitleBar) {
    SIZE outer = outerSize(w, hgt, d);
    w = outer.cx;
    hgt = outer.cy;
  }
  int left, top;
  if (opts->Center) {
    // Centring uses the work area, which leaves out the taskbar.
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(mon, &mi);
    platform::Point p = centerIn(
        platform::Rect{mi.rcWork.left, mi.rcWork.top, mi.rcWork.right - mi.rcWork.left,
                       mi.rcWork.bottom - mi.rcWork.top},
        w, hgt);
    left = static_cast<int>(p.X);
    top = static_cast<int>(p.Y);
  } else {
    left = static_cast<int>(toPixels(opts->X, d));
    top = static_cast<int>(toPixels(opts->Y, d));
  }
  SetWindowPos(hwnd, nullptr, left, top, w, hgt, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Grows a client rectangle by the frame that the window's current styles ask for. If the system
// turns 0, 0, 800, 600 into -8, -31, 808, 608, the result is 816 × 639. When the function is
// absent or fails, the client size comes back unchanged.
SIZE window::outerSize(int w, int hgt, UINT d) {
  using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  // Looked up at run time because older Windows releases do not export it.
  static const auto adjust = bindProc<Fn>(L"user32.dll", "AdjustWindowRectExForDpi");
  if (!adjust) return SIZE{w, hgt};
  // NewWindow places the window before it installs the menu, so `hmenu` is still null then. An
  // application menu that this window is going to get is therefore counted already.
  bool menuBar = !(autoHideMenu || noRedirect ||
                   (hmenu == nullptr && (b->appMenu == nullptr || isFlyout() || isPanel())));
  RECT rc{0, 0, w, hgt};
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  if (!adjust(&rc, style, menuBar, exStyle, d)) return SIZE{w, hgt};
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

std::optional<LRESULT> window::message(UINT m, WPARAM wp, LPARAM lp) {
  // The number of a registered message is known only at run time, so it cannot be a case label; 0
  // stands for not registered.
  if (b->taskbarButtonCreated != 0 && m == b->taskbarButtonCreated) {
    applyTaskbar();
    return 0;
  }
  if (isFlyout()) {
    if (auto r = flyoutMessage(m, wp, lp)) return r;
  }
  if (auto r = darkMenuMessage(*this, m, wp, lp)) return r;
  switch (m) {
    case WM_DESTROY:
      // Runs before Closed(), so a handler that calls back into the window finds it closed.
      cleanup();
      h->Closed();
      return 0;
    case WM_MOVE:
      if (br) br->parentMoved();
      if (surface && surface->layer) surface->layer->parentMoved();
      h->Moved();
      return 0;
    case WM_SIZE:
      // The sizes passed through during a full-screen switch are dropped here; SetFullScreen
      // reports the final one.
      if (!reframing) sized(wp);
      return 0;
    case WM_ACTIVATE: {
      bool active = LOWORD(wp) != WA_INACTIVE;
      if (caption && caption->active != active) {
        caption->active = active;
        caption->paint();
      }
      if (active) {
        h->Focused();
      } else {
        h->Blurred();
      }
      // Passed on because the default handling gives the window the keyboard focus, which leads to
      // WM_SETFOCUS below.
      return std::nullopt;
    }
    case WM_SETFOCUS:
      if (surface) {
        if (surface->hwnd != nullptr) SetFocus(surface->hwnd);
      } else if (br) {
        br->focus();
      }
      return 0;
    case WM_CLOSE:
      // Returning 0 either way keeps the default handling from destroying the window when the
      // handler refuses.
      if (h->ShouldClose()) destroy();
      return 0;
    case WM_ERASEBKGND:
      // With a material the fill is left out, as it would cover the backdrop. The result 1 tells
      // the system that erasing is done in either case.
      if (bgBrush != nullptr && vibrancy.empty()) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, bgBrush);
      }
      return 1;
    case WM_MOUSEACTIVATE:
      // The click activates this window but is then discarded, so it does not also press something
      // in the content.
      if (ownsFocusableFlyout()) return MA_ACTIVATEANDEAT;
      return std::nullopt;
    case WM_GETMINMAXINFO: {
      auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
      UINT d = dpi();
      // One minimum is enough to write both, so the unset one replaces the system's default with a
      // converted 0. The maximums are independent, and 0 there means no limit.
      if (minW > 0 || minH > 0) {
        mmi->ptMinTrackSize.x = static_cast<LONG>(toPixels(minW, d));
        mmi->ptMinTrackSize.y = static_cast<LONG>(toPixels(minH, d));
      }
      if (maxW > 0) mmi->ptMaxTrackSize.x = static_cast<LONG>(toPixels(maxW, d));
      if (maxH > 0) mmi->ptMaxTrackSize.y = static_cast<LONG>(toPixels(maxH, d));
      return 0;
    }
    case WM_ENTERSIZEMOVE:
      userMoving = true;
      return std::nullopt;
    case WM_EXITSIZEMOVE:
      userMoving = false;
      return std::nullopt;
    case WM_WINDOWPOSCHANGING:
      // Only the user is kept from moving the window: the layer's own placement (initial
      // position, flyouts, maximising, full screen) must still move it. Size changes pass,
      // so that resizing from the left or top edge still works.
      if (!movable && userMoving) {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
        RECT now;
        // Dragging the left edge changes position and size together. For a window 800 wide at x =
        // 100, a change to x = 90 with width 810 passes as a resize, while x = 90 with width 800
        // is a move and gets SWP_NOMOVE.
        bool sameSize = (pos->flags & SWP_NOSIZE) != 0 ||
                        (GetWindowRect(hwnd, &now) && pos->cx == now.right - now.left &&
                         pos->cy == now.bottom - now.top);
        if (sameSize) pos->flags |= SWP_NOMOVE;
      }
      return std::nullopt;
    case WM_NCCALCSIZE:
      // A non-zero wp means that lp points to NCCALCSIZE_PARAMS; with zero it is a bare RECT,
      // which frameCalcSize must not be given.
      if ((frameless || hiddenTitleBar) && wp != 0 && !fullScreen) return frameCalcSize(lp);
      return std::nullopt;
    case WM_NCHITTEST:
      if (LRESULT hit = sizingHit(lp); hit != 0) return hit;
      return std::nullopt;
    case WM_COMMAND:
      // Both zero marks a menu entry: an accelerator has 1 in the high word, and a control passes
      // its handle in lp.
      if (HIWORD(wp) == 0 && lp == 0) {
        menuCommand(*b, LOWORD(wp), this);
        return 0;
      }
      return std::nullopt;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wp itself, so they are masked off. lp is the
      // character typed with Alt; a space is left to the system, which opens the window menu.
      if ((wp & 0xFFF0) == SC_KEYMENU && lp != ' ' && hmenu != nullptr) {
        // None of these windows shows a native bar, so the menu opens as a popup instead.
        if (frameless || hiddenTitleBar || fullScreen || noRedirect) {
          popupMenuBar(*this, static_cast<uint32_t>(lp));
          return 0;
        }
        // lp is 0 when Alt or F10 was pressed without a letter.
        if (lp == 0 && autoHideMenu && !revealed) return revealMenu(*this, wp, 0);
      }
      return std::nullopt;
    case WM_TIMER:
      if (wp != 2) return std::nullopt;  // the web view's creation retry
      // A timer repeats until it is killed, and one tick stands for one attempt.
      KillTimer(hwnd, 2);
      createWebView();
      return 0;
    case WM_MENUCHAR:
      // Pressing the character that opened the popup a second time closes it.
      if (menuKey.popup != nullptr && reinterpret_cast<HMENU>(lp) == menuKey.popup &&
          LOWORD(wp) == menuKey.key) {
        return 0x10000;  // MNC_CLOSE
      }
      return std::nullopt;
    case WM_ENTERMENULOOP:
      inMenu = true;
      return std::nullopt;
    case WM_EXITMENULOOP:
      inMenu = false;
      return std::nullopt;
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      // lp holds the rectangle that the system suggests for the new DPI. A size or position of our
      // own could put the window back on the other monitor's side and change the DPI again.
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// Reports changes against `state`, the last state told to the handler. Maximising, minimising and
// bringing the window back gives Maximized, Minimized, then Restored and Maximized; an ordinary
// resize gives only Resized, which follows in every case.
void window::sized(WPARAM kind) {
  if (br && !surface) br->resizeWebView();
  if (surface) surface->fit();
  // A minimised window has no client area to lay the caption out in.
  if (kind != SIZE_MINIMIZED && caption) caption->layout();
  switch (kind) {
    case SIZE_RESTORED:
      if (state == 1) h->Restored();
      if (state == 2) h->Unmaximized();
      state = 0;
      break;
    case SIZE_MINIMIZED:
      if (state != 1) {
        state = 1;
        h->Minimized();
      }
      break;
    case SIZE_MAXIMIZED:
      if (state != 2) {
        if (state == 1) h->Restored();
        state = 2;
        h->Maximized();
      }
      break;
    default:
      break;
  }
  h->Resized();
}

// rgrc[0] comes in as the proposed window rectangle and goes out as the client rectangle; what is
// left outside it is the frame.
LRESULT window::frameCalcSize(LPARAM lp) {
  auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
  RECT& r = params->rgrc[0];
  // Cleared on each pass, so that a window that has become maximised keeps no borders from before.
  sizingBorders = RECT{};
  // A maximised window reaches past its monitor by the width of its borders, so the client area is
  // set to the work area. A rectangle on no monitor stays as proposed.
  if (showMaximized || IsZoomed(hwnd)) {
    if (HMONITOR mon = MonitorFromRect(&r, MONITOR_DEFAULTTONULL)) {
      MONITORINFO mi{};
      mi.cbSize = sizeof mi;
      if (GetMonitorInfoW(mon, &mi)) r = mi.rcWork;
    }
  } else if (hasStyle(WS_THICKFRAME)) {
    const RECT proposed = r;
    // The default handling insets the caption and the borders; putting the top back lets the
    // content reach the upper edge. With 8-pixel borders, 100, 100, 900, 700 becomes 108, 100,
    // 892, 692.
    DefWindowProcW(hwnd, WM_NCCALCSIZE, TRUE, lp);
    r.top = proposed.top;
    // Leaves one row at the top to the frame from Windows 11 on: 100 becomes 101.
    if (hiddenTitleBar && windowsBuild() >= 22000) r.top += 1;
    // The desktop compositor leaves the sizing borders invisible; without it the system would
    // paint them around the content, so the content covers them and they only keep resizing.
    if (!dwmComposes()) {
      // The widths must be taken before r is reset. In the example, left is 108 - 100, right 900 -
      // 892 and bottom 700 - 692, so each is 8.
      sizingBorders = RECT{r.left - proposed.left, 0, proposed.right - r.right, proposed.bottom - r.bottom};
      r = proposed;
    }
  }
  return 0;
}

LRESULT window::sizingHit(LPARAM lp) const {
  RECT wr{};
  // Full screen needs its own test: frameCalcSize is not called then, so the borders may still
  // hold earlier widths.
  if (fullScreen || (sizingBorders.left | sizingBorders.right | sizingBorders.bottom) == 0) return 0;
  if (!GetWindowRect(hwnd, &wr)) return 0;
  // The screen point's coordinates are signed (a monitor left of or above the primary one).
  const LONG x = static_cast<short>(LOWORD(lp)) - wr.left, y = static_cast<short>(HIWORD(lp)) - wr.top;
  return static_cast<LRESULT>(sizingBorderHit(x, y, wr.right - wr.left, wr.bottom - wr.top, sizingBorders.left,
                                              sizingBorders.right, sizingBorders.bottom));
}

void window::destroy() {
  if (closed || destroying) return;
  // Set before DestroyWindow, which sends messages while it runs; a handler that closes the window
  // again then returns at once.
  destroying = true;
  // The parent is enabled before this window goes. A disabled window cannot be activated, so the
  // system would otherwise activate some other window, perhaps another application's.
  if (opts->Modal) {
    if (std::shared_ptr<window> p = parent.lock(); p && !p->closed) EnableWindow(p->hwnd, TRUE);
  }
  DestroyWindow(hwnd);
}

void window::cleanup() {
  if (closed) return;
  // The surface's web views close while the window still counts as open; everything below runs
  // with `closed` set.
  if (surface) surface->closeWebViews();
  closed = true;
  // Needed again because the system can destroy the window without destroy(), as it does when the
  // owner goes.
  if (opts->Modal) {
    if (std::shared_ptr<window> p = parent.lock(); p && !p->closed) EnableWindow(p->hwnd, TRUE);
  }
  closePage();
  if (caption) caption->forget();
  dropWindowMenus(*this);
  if (bgBrush != nullptr) DeleteObject(bgBrush);
  bgBrush = nullptr;
  // WM_SETICON does not pass ownership on, so the window destroys its own icons. The backend's
  // icon that NewWindow hands to setIcon is not stored here and survives.
  for (HICON& icon : icons) {
    if (icon != nullptr) DestroyIcon(icon);
    icon = nullptr;
  }
  b->windows.erase(hwnd);
}

void window::setExStyle(LONG_PTR bits, bool on) {
  LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, on ? (ex | bits) : (ex & ~bits));
}

bool window::hasStyle(LONG_PTR bits) const { return (GetWindowLongPtrW(hwnd, GWL_STYLE) & bits) != 0; }

// Opacity and mouse pass-through share the layered style, so it goes only when neither needs it. A
// layered window stays invisible until its attributes are set, hence the call even at opacity 1.
// An opacity of 0.5 gives 127.5, rounded to 128.
void window::updateLayered() {
  bool layered = opacity < 1 || ignoreMouse;
  setExStyle(WS_EX_LAYERED, layered);
  if (layered) {
    SetLayeredWindowAttributes(hwnd, 0, static_cast<BYTE>(std::lround(255 * opacity)), LWA_ALPHA);
  }
}

void window::setIcon(HICON small, HICON big) {
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
}

bool window::showsMenuBar() const {
  return hmenu != nullptr && !frameless && !hiddenTitleBar && !fullScreen && !noRedirect &&
         (!autoHideMenu || revealed);
}

// ---- platform::Window ----

platform::Rect window::Bounds() {
  RECT r{};
  if (closed || !GetWindowRect(hwnd, &r)) return {};
  return rectToDIP(r.left, r.top, r.right, r.bottom, dpi());
}

// Goes straight to destroy() without asking ShouldClose(), unlike WM_CLOSE.
void window::Close() {
  if (!closed) destroy();
}

// A maximise request still waiting for Show() already counts.
bool window::IsMaximized() { return !closed && (showMaximized || IsZoomed(hwnd)); }
bool window::IsMinimized() { return !closed && IsIconic(hwnd); }
bool window::IsVisible() { return !closed && IsWindowVisible(hwnd); }

void window::Maximize() {
  if (closed) return;
  if (IsWindowVisible(hwnd)) {
    ShowWindow(hwnd, SW_MAXIMIZE);
  } else {
    // ShowWindow would make a hidden window visible, so the request waits for Show().
    showMaximized = true;
  }
}

void window::Minimize() {
  if (!closed) ShowWindow(hwnd, SW_MINIMIZE);
}

void window::Unmaximize() {
  if (closed) return;
  // A request that has not been carried out is just withdrawn, and the window stays hidden.
  if (showMaximized) {
    showMaximized = false;
  } else if (IsZoomed(hwnd)) {
    ShowWindow(hwnd, SW_RESTORE);
  }
}

void window::TitleBarDoubleClicked() {
  if (closed) return;
  if (IsMaximized()) {
    // A maximised window can be restored even without a maximise box; only maximising needs it.
    Unmaximize();
  } else if (hasStyle(WS_MAXIMIZEBOX)) {
    Maximize();
  }
}

void window::Show() {
  if (closed) return;
  // Returns before SetForegroundWindow, so the flyout takes no focus from the window in use.
  if (isFlyout() && !opts->Flyout->Focusable) {
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    return;
  }
  if (showMaximized) {
    showMaximized = false;
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  } else {
    ShowWindow(hwnd, SW_SHOW);
  }
  SetForegroundWindow(hwnd);
}

void window::StartDrag() {
  if (closed) return;
  // The system's move loop needs the mouse capture for itself. The simulated caption press then
  // starts that loop, so WM_ENTERSIZEMOVE arrives and `movable` applies here too.
  ReleaseCapture();
  SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void window::SetTitle(std::string_view title) {
  if (!closed) SetWindowTextW(hwnd, u16(title).c_str());
}

void window::SetClosable(bool on) {
  closable = on;
  if (closed) return;
  if (HMENU sys = GetSystemMenu(hwnd, FALSE)) {
    // Greying this entry also greys the close button of a system caption; a caption bar of our own
    // is repainted below.
    EnableMenuItem(sys, SC_CLOSE, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
  }
  if (caption) caption->paint();
}

void window::SetBackgroundColor(platform::Color color) {
  bg = color;
  if (closed) return;
  if (bgBrush != nullptr) DeleteObject(bgBrush);
  bgBrush = CreateSolidBrush(RGB(color.R, color.G, color.B));
  refreshWebViewBackground();
  // TRUE asks for erasing, so WM_ERASEBKGND fills with the new brush.
  InvalidateRect(hwnd, nullptr, TRUE);
}

void window::SetHasShadow(bool on) {
  shadow = on;
  // The wish is stored even when it cannot apply now: a material needs the frame margins for
  // itself, and SetVibrancy comes back to `shadow` when the material is cleared.
  if (closed || !(frameless || hiddenTitleBar) || !vibrancy.empty()) return;
  // One pixel of extended frame is enough for the compositor to draw the shadow.
  dwmExtendFrame(hwnd, 0, 0, on ? 1 : 0, 0);
}

void window::SetVibrancy(std::string_view material) {
  vibrancy = std::string(material);
  if (closed) return;
  if (vibrancy.empty()) {
    dwmExtendFrame(hwnd, 0, 0, 0, 0);
  } else {
    // Margins of -1 extend the frame over the whole client area, so the material lies behind all
    // of it.
    dwmExtendFrame(hwnd, -1, -1, -1, -1);
  }
  dwmSetWindowAttribute(hwnd, 38, backdropType(vibrancy));  // DWMWA_SYSTEMBACKDROP_TYPE
  // Clearing the material has just zeroed the margins and the shadow with them. SetHasShadow only
  // acts because `vibrancy` is already empty.
  if (vibrancy.empty() && (frameless || hiddenTitleBar) && shadow) SetHasShadow(true);
  refreshWebViewBackground();
  InvalidateRect(hwnd, nullptr, TRUE);
}

void window::SetMenu(const platform::Menu* m) {
  if (closed) return;
  // Recorded before null is replaced by the application menu, so that falling back does not count
  // as a menu of its own.
  ownMenu = m != nullptr;
  if (m == nullptr && !isFlyout() && !isPanel()) m = b->appMenu;
  installMenu(*this, m);
}

void window::SetFullScreen(bool on) {
  if (closed || on == fullScreen) return;
  if (inMenu) EndMenu();
  // The style and placement calls below each may send WM_SIZE; without this the handler would see
  // sizes and states that never settle.
  reframing = true;
  if (on) {
    // Taken before anything changes, as leaving full screen restores exactly these values.
    saved.style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    saved.exStyle = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    saved.placement = WINDOWPLACEMENT{};
    saved.placement.length = sizeof saved.placement;
    GetWindowPlacement(hwnd, &saved.placement);
    // Set before the style changes, because the WM_NCCALCSIZE handling and showsMenuBar() read it
    // while the frame is being rebuilt.
    fullScreen = true;
    SetWindowLongPtrW(hwnd, GWL_STYLE, saved.style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME));
    attachMenu(*this);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);
    // The whole monitor, not the work area, so the taskbar is covered.
    const RECT& r = mi.rcMonitor;
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_FRAMECHANGED);
  } else {
    fullScreen = false;
    SetWindowLongPtrW(hwnd, GWL_STYLE, saved.style);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, saved.exStyle);
    attachMenu(*this);
    SetWindowPlacement(hwnd, &saved.placement);
    // Changes nothing but makes the system recompute the frame, which a new style alone does not
    // do.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  reframing = false;
  // Reports the switch once, from the state in which the window ended up.
  sized(IsIconic(hwnd) ? SIZE_MINIMIZED : IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED);
  if (on) {
    h->EnteredFullScreen();
  } else {
    h->LeftFullScreen();
  }
  captionChanged();
}

std::shared_ptr<platform::Surface> window::Surface() { return surface; }

}  // namespace kivo::windows
