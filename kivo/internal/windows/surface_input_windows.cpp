// The surface's messages: paint, focus, keyboard, pointer and wheel become surface events;
// the text-input state drives the input method (IMM32), whose compositions reach the framework
// as events or a text client directly, and whose reconversion requests are answered here.
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "kivo/internal/webview2/embedded_windows.h"
#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/surface_windows.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {

namespace {

// Lines per wheel notch, read once.
int64_t systemWheelLines() {
  static const int64_t lines = [] {
    UINT v = 0;
    BOOL ok = SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &v, 0);
    return wheelLines(ok != 0, v);
  }();
  return lines;
}

// A DIP coordinate cut to whole DIP, without undefined behaviour for values out of range.
int64_t wholeDIP(double v) {
  // A NaN would pass through std::clamp and make the cast undefined, so it becomes 0, as do
  // infinities. The limit of 1e9 leaves room for placeIME to multiply by the DPI in 64 bits.
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::clamp(std::trunc(v), -1e9, 1e9));
}

}  // namespace

// Turns one window message into events or state changes. A returned value is the message's result;
// nullopt means it was not answered here, so that default processing can still act, as it must for
// WM_CONTEXTMENU after a right click.
std::optional<LRESULT> surface::message(UINT m, WPARAM wp, LPARAM lp) {
  // Embedded web views have no window of their own: the mouse over them is theirs.
  if (m >= WM_MOUSEMOVE && m <= WM_MOUSEHWHEEL && layer && layer->forwardMouse(m, wp, lp)) return 0;
  switch (m) {
    case WM_DESTROY:
      if (dragSource) cancelDataDrag(*this);
      destroyAccess(*this);
      revokeDropTarget(*this);
      comp.reset();
      b->surfaces.erase(hwnd);
      return 0;
    case WM_SIZE: {
      if (layer) layer->placeAll();
      platform::SurfaceEvent e;
      e.Kind = platform::Resized;
      send(e);
      // RDW_UPDATENOW sends WM_PAINT before the call returns, so a frame for the new size is asked
      // for right after Resized has been handled.
      RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      return 0;
    }
    case WM_SETFOCUS: {
      platform::SurfaceEvent e;
      e.Kind = platform::Focused;
      send(e);
      return 0;
    }
    case WM_KILLFOCUS: {
      platform::SurfaceEvent e;
      e.Kind = platform::Blurred;
      send(e);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // paintDC is valid only between BeginPaint and EndPaint, so it is set just for the Frame
      // event. BeginPaint also validates the update region; without it Windows would keep sending
      // WM_PAINT.
      paintDC = BeginPaint(hwnd, &ps);
      platform::SurfaceEvent e;
      e.Kind = platform::Frame;
      send(e);
      paintDC = nullptr;
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      // Over a sizing border of the window the point belongs to the window, which resizes.
      if (std::shared_ptr<window> t = top(); t && t->sizingHit(lp) != 0) return HTTRANSPARENT;
      return std::nullopt;
    case WM_SETCURSOR:
      if (LOWORD(lp) != HTCLIENT) return std::nullopt;
      if (layer && layer->webCursor()) return 1;
      ::SetCursor(cursorHandle(cursor));
      return 1;
    case WM_GETOBJECT:
      return getObject(*this, wp, lp);
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      keyMessage(m, wp, lp, false);
      if (m == WM_KEYDOWN) return 0;
      return std::nullopt;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      keyMessage(m, wp, lp, true);
      if (m == WM_KEYUP) return 0;
      return std::nullopt;
    case WM_CHAR:
      // WM_CHAR carries one UTF-16 unit, and a character outside the basic plane takes two
      // messages, so a unit that yields no text sends no event.
      if (std::optional<std::string> text = chars.Unit(static_cast<uint16_t>(wp))) {
        platform::SurfaceEvent e;
        e.Kind = platform::TextInput;
        e.Text = std::move(*text);
        send(e);
      }
      return 0;
    case WM_SYSCHAR:
      // keyTaken was set by the WM_SYSKEYDOWN before this character: a key the framework handled
      // must not open a menu as well.
      if (keyTaken) return 0;
      if (wp > 32) {
        if (std::shared_ptr<window> t = top()) SendMessageW(t->hwnd, WM_SYSCOMMAND, SC_KEYMENU, wp);
        return 0;
      }
      return std::nullopt;
    case WM_IME_STARTCOMPOSITION:
      placeIME();
      return 0;
    case WM_IME_ENDCOMPOSITION:
      endComposition();
      return 0;
    case WM_IME_COMPOSITION:
      composition(lp);
      return 0;
    case WM_MOUSEMOVE:
      // TrackMouseEvent is good for one WM_MOUSELEAVE, so tracking is cleared there and requested
      // again on the next move.
      if (!tracking) {
        TRACKMOUSEEVENT t{};
        t.cbSize = sizeof t;
        t.dwFlags = TME_LEAVE;
        t.hwndTrack = hwnd;
        TrackMouseEvent(&t);
        tracking = true;
      }
      pointer(platform::PointerMove, lp, 0);
      return 0;
    // Windows sends the second press of a double click as a DBLCLK message, so it is handled as a
    // press too; otherwise its release would have no matching PointerDown.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      buttonDown(lp, 0);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      buttonDown(lp, 1);
      return 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      buttonDown(lp, 2);
      return 0;
    case WM_LBUTTONUP:
      buttonUp(lp, 0);
      return 0;
    case WM_RBUTTONUP:
      buttonUp(lp, 1);
      return std::nullopt;  // Windows follows it with WM_CONTEXTMENU
    case WM_MBUTTONUP:
      buttonUp(lp, 2);
      return 0;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      wheel(wp, lp, m == WM_MOUSEHWHEEL);
      return 0;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
      return 1;
    case WM_XBUTTONUP:
      // Default processing would turn this button into WM_APPCOMMAND, and the case below would
      // then press the key a second time, so the message ends here.
      keyPress(HIWORD(wp) == XBUTTON2 ? platform::BrowserForward : platform::BrowserBack);
      return 1;
    case WM_CAPTURECHANGED:
      // When capture goes elsewhere the releases may never arrive; a bit left set would stop
      // buttonDown from capturing again.
      buttons = 0;
      return 0;
    case WM_IME_SETCONTEXT:
      // Clearing this bit stops the input method from drawing its own composition window, since
      // the composition is reported as events or to the client instead.
      return DefWindowProcW(hwnd, m, wp, lp & ~static_cast<LPARAM>(ISC_SHOWUICOMPOSITIONWINDOW));
    case WM_IME_CHAR:
      // Committed text is delivered by composition(); default processing would turn this message
      // into WM_CHAR and insert the text twice.
      return 0;
    case WM_IME_REQUEST:
      return imeRequest(wp, lp);
    case WM_MOUSELEAVE: {
      tracking = false;
      if (layer) layer->mouseLeft();
      platform::SurfaceEvent e;
      e.Kind = platform::PointerLeave;
      send(e);
      return 0;
    }
    case WM_TIMER:
      if (wp != 2 || !layer) return std::nullopt;  // the web views' creation retry
      layer->retry();
      return 0;
    case WM_APPCOMMAND: {
      UINT command = GET_APPCOMMAND_LPARAM(lp);
      if (command == APPCOMMAND_BROWSER_BACKWARD) {
        keyPress(platform::BrowserBack);
        return 1;
      }
      if (command == APPCOMMAND_BROWSER_FORWARD) {
        keyPress(platform::BrowserForward);
        return 1;
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

void surface::keyMessage(UINT, WPARAM wp, LPARAM lp, bool up) {
  if (!up) {
    clientComposition.Reset();
    // Cleared before the early return below, so a key without a report does not pass the last
    // key's answer on to WM_SYSCHAR.
    keyTaken = false;
  }
  platform::Modifiers mods = currentMods();
  uint32_t vk = static_cast<uint32_t>(wp);
  if (isModifierKey(vk)) {
    platform::SurfaceEvent e;
    e.Kind = platform::ModifiersChanged;
    e.Mods = mods;
    send(e);
  }
  KeyReport r = keyAndPosition(vk, static_cast<int64_t>(lp), up, mods);
  if (!r.OK) return;
  platform::SurfaceEvent e;
  e.Kind = up ? platform::KeyUp : platform::KeyDown;
  e.Key = r.Key;
  e.PhysicalKey = r.Physical;
  e.Mods = mods;
  // Bit 30 is the key's previous state: set means it was already down, so this press is an
  // auto-repeat.
  if (!up) e.Repeat = (lp & (LPARAM{1} << 30)) != 0;
  bool taken = send(e);
  if (!up) keyTaken = taken;
}

void surface::keyPress(platform::Key key) {
  platform::SurfaceEvent down;
  down.Kind = platform::KeyDown;
  down.Key = key;
  down.Mods = currentMods();
  send(down);
  platform::SurfaceEvent up;
  up.Kind = platform::KeyUp;
  up.Key = key;
  up.Mods = currentMods();
  send(up);
}

void surface::pointer(platform::SurfaceEventKind kind, LPARAM lp, int64_t button) {
  double d = static_cast<double>(dpi());
  platform::SurfaceEvent e;
  e.Kind = kind;
  // The macros keep the sign, which matters while capture reports positions left of or above the
  // surface. At 144 DPI, pixel 300 is 300 * 96 / 144 = 200 DIP.
  e.X = GET_X_LPARAM(lp) * 96.0 / d;
  e.Y = GET_Y_LPARAM(lp) * 96.0 / d;
  e.Button = button;
  e.Mods = currentMods();
  send(e);
}

void surface::buttonDown(LPARAM lp, int64_t button) {
  SetFocus(hwnd);
  // Only the first button takes capture. Its bit is set afterwards, so a WM_CAPTURECHANGED
  // arriving during the call cannot wipe it.
  if (buttons == 0) SetCapture(hwnd);
  buttons |= int64_t{1} << button;
  pointer(platform::PointerDown, lp, button);
}

void surface::buttonUp(LPARAM lp, int64_t button) {
  buttons &= ~(int64_t{1} << button);
  if (buttons == 0) ReleaseCapture();
  pointer(platform::PointerUp, lp, button);
}

void surface::wheel(WPARAM wp, LPARAM lp, bool horizontal) {
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  // Wheel messages carry screen coordinates, unlike the other mouse messages handled here.
  ScreenToClient(hwnd, &p);
  double d = static_cast<double>(dpi());
  send(scrollEvent(p.x * 96.0 / d, p.y * 96.0 / d, GET_WHEEL_DELTA_WPARAM(wp), horizontal,
                   systemWheelLines(), currentMods()));
}

// ---- Text input and the input method ----

void surface::SetTextInput(const platform::TextInputState& state) {
  bool on = state.Active && !state.NoInputMethod;
  // Runs before input is replaced, so anything the input method sends during the cancel still
  // finds the old client, and a half-typed composition does not move to the new one.
  if (input.Active && input.Client != state.Client) {
    clientComposition.Reset();
    notifyIME(NI_COMPOSITIONSTR, CPS_CANCEL);
    reconvert.reset();
  }
  input = state;
  if (on != ime) {
    ime = on;
    if (on) {
      if (imm().AssociateContextEx) imm().AssociateContextEx(hwnd, nullptr, IACE_DEFAULT);
    } else {
      reconvert.reset();
      // The composition has to be completed before the context is detached, because notifyIME
      // would find no context afterwards.
      notifyIME(NI_COMPOSITIONSTR, CPS_COMPLETE);
      if (imm().AssociateContextEx) imm().AssociateContextEx(hwnd, nullptr, 0);
    }
  }
  caret = state.Caret;
  if (ime) placeIME();
}

void surface::notifyIME(DWORD action, DWORD value) {
  immProcs& p = imm();
  if (!p.GetContext || !p.NotifyIME || !p.ReleaseContext) return;
  HIMC context = p.GetContext(hwnd);
  if (context == nullptr) return;
  p.NotifyIME(context, action, value, 0);
  p.ReleaseContext(hwnd, context);
}

void surface::placeIME() {
  immProcs& p = imm();
  if (!p.GetContext || !p.ReleaseContext) return;
  HIMC context = p.GetContext(hwnd);
  if (context == nullptr) return;
  int64_t d = dpi();
  // Adding 48, half of 96, rounds to the nearest pixel: 10 DIP at 120 DPI give (1200 + 48) / 96 =
  // 13. The height gets 0.5 first, so wholeDIP rounds it instead of cutting it.
  LONG x = static_cast<LONG>((d * wholeDIP(caret.X) + 48) / 96);
  LONG y = static_cast<LONG>((d * wholeDIP(caret.Y) + 48) / 96);
  LONG h = static_cast<LONG>((d * wholeDIP(caret.H + 0.5) + 48) / 96);
  if (p.SetCompositionWindow) {
    COMPOSITIONFORM form{};
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = POINT{x, y};
    p.SetCompositionWindow(context, &form);
  }
  if (p.SetCandidateWindow) {
    CANDIDATEFORM form{};
    form.dwIndex = 0;
    form.dwStyle = CFS_EXCLUDE;
    form.ptCurrentPos = POINT{x, y + h};
    form.rcArea = RECT{x, y, x + 1, y + h};
    p.SetCandidateWindow(context, &form);
  }
  p.ReleaseContext(hwnd, context);
}

std::u16string surface::imeString(HIMC context, DWORD kind) {
  immProcs& p = imm();
  if (!p.GetCompositionStringW) return {};
  // Sizes are in bytes, hence the halving; negative results are errors. The second call may return
  // less, so the string is cut to what was really copied.
  LONG bytes = p.GetCompositionStringW(context, kind, nullptr, 0);
  if (bytes <= 0) return {};
  std::u16string units(static_cast<size_t>(bytes) / 2, u'\0');
  LONG got = p.GetCompositionStringW(context, kind, units.data(), static_cast<DWORD>(units.size() * 2));
  if (got <= 0) return {};
  units.resize(std::min(units.size(), static_cast<size_t>(got) / 2));
  return units;
}

void surface::composition(LPARAM lp) {
  immProcs& p = imm();
  if (!p.GetContext || !p.ReleaseContext) return;
  HIMC context = p.GetContext(hwnd);
  if (context == nullptr) return;
  // One message can carry both strings: the committed text goes out first, because the composition
  // that follows it starts after that text.
  if (lp & GCS_RESULTSTR) {
    std::u16string result = imeString(context, GCS_RESULTSTR);
    if (!result.empty()) {
      platform::SurfaceEvent e;
      e.Kind = platform::TextInput;
      e.Text = utf8Of(result);
      composed(std::move(e));
    }
  }
  if (lp & GCS_COMPSTR) {
    std::u16string text = imeString(context, GCS_COMPSTR);
    LONG cursorPos = p.GetCompositionStringW ? p.GetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0) : 0;
    platform::SurfaceEvent e;
    e.Kind = platform::Composition;
    e.Text = utf8Of(text);
    e.Caret = compositionCaret(text, cursorPos);
    composed(std::move(e));
  }
  p.ReleaseContext(hwnd, context);
  // The events just sent may have moved the caret.
  placeIME();
}

void surface::endComposition() {
  reconvert.reset();
  if (input.Client) {
    // A local copy keeps the client alive if End causes input to be replaced.
    std::shared_ptr<platform::TextInputClient> client = input.Client;
    clientComposition.End(*client);
    return;
  }
  platform::SurfaceEvent e;
  e.Kind = platform::Composition;
  send(e);
}

void surface::composed(platform::SurfaceEvent e) {
  CompositionState state{&clientComposition, reconvert, &input};
  // The client stays alive while it is called, even if the call replaces the input state.
  platform::TextInputState current = input;
  state.Input = &current;
  deliverComposed(std::move(e), state,
                  [this](const platform::SurfaceEvent& ev) { return send(ev); });
  reconvert = state.Reconvert;
}

LRESULT surface::imeRequest(WPARAM kind, LPARAM lp) {
  if ((kind != IMR_RECONVERTSTRING && kind != IMR_DOCUMENTFEED &&
       kind != IMR_CONFIRMRECONVERTSTRING) ||
      !input.Active) {
    return 0;
  }
  ReconvertText text = reconvertText(input);
  if (kind == IMR_CONFIRMRECONVERTSTRING) {
    if (lp == 0) return 0;
    std::optional<std::pair<int64_t, int64_t>> range =
        confirmReconvert(text, input, reinterpret_cast<const uint8_t*>(lp));
    if (!range) return 0;
    // Kept for composed(), which hands it to deliverComposed together with the next composed text.
    reconvert = range;
    return 1;
  }
  // Unlike in the confirm request, lp may be 0 here: Windows first asks that way for the buffer
  // size it needs.
  return static_cast<LRESULT>(fillReconvertString(text, reinterpret_cast<uint8_t*>(lp)));
}

}  // namespace kivo::windows
