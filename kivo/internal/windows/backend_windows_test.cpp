// The backend, its windows and their surfaces against the real window manager (Wine's null
// graphics driver in CI): the loop and its private messages, window states and closing, the
// surface's size, frames and input translation, caption metrics and flyout placement.
#include "kivo/internal/windows/backend_windows.h"

#include <gtest/gtest.h>

#include "kivo/internal/windows/backend_fixture_test.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "kivo/internal/windows/caption_windows.h"
#include "kivo/internal/windows/surface_windows.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {

// Declared here by hand because the composition test calls it directly. It has to stay outside the
// anonymous namespace below, since a declaration in there would name a different function with
// internal linkage and fail to link.
base::Result<std::shared_ptr<CompositionDevice>> newCompositionDevice(HWND appHwnd);

namespace {

using namespace test;


// Two signals before the loop starts must merge into one dispatch, and the signal raised inside
// that dispatch must cause a second, so the count ends at 2.
TEST_F(BackendTest, SignalsCoalesceAndDispatchRunsAgainWhenSignalledWithin) {
  EXPECT_EQ(backend->Name(), "windows/webview2");
  EXPECT_TRUE(backend->IsMainThread());
  app.onDispatch = [&] {
    if (app.dispatches == 1) {
      // The signal comes while its predecessor is still being served. If it were dropped as a
      // duplicate, no second dispatch would come, nothing would quit and Run would not return.
      backend->Signal();  // work left: a later turn dispatches again
    } else {
      backend->Quit();
    }
  };
  backend->Signal();
  backend->Signal();
  ASSERT_TRUE(backend->Run().Ok());
  EXPECT_EQ(app.dispatches, 2);
  EXPECT_EQ(app.ready, 1);
}

TEST_F(BackendTest, SignalFromAnotherThread) {
  // Starts as true so that the check below fails unless the thread really stored false.
  bool other = true;
  std::thread t([&] {
    other = backend->IsMainThread();
    backend->Signal();
  });
  // Joining first makes the read of the flag free of a race and puts the signal ahead of Run, so
  // the loop has to find work that was queued before it started.
  t.join();
  EXPECT_FALSE(other);
  app.onDispatch = [&] { backend->Quit(); };
  ASSERT_TRUE(backend->Run().Ok());
  EXPECT_EQ(app.dispatches, 1);
}

// A nested Step may meet the quit meant for the outer loop. It has to return and leave that quit
// pending, or the outer Run would wait for a message that has already been used up.
TEST_F(BackendTest, StepPutsAQuitBackForTheLoop) {
  backend->Quit();
  backend->Step();
  MSG msg;
  // PM_NOREMOVE only looks at the queue. Removing WM_QUIT here would take away the very message
  // that Run needs below.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  // Run still ends.
  ASSERT_TRUE(backend->Run().Ok());
}

// SendMessageW to a window of the same thread calls its window procedure directly, so every
// counter can be read on the next line without running the loop.
TEST_F(BackendTest, ApplicationWindowMessages) {
  HWND app_ = backend->appHwnd;
  SendMessageW(app_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
  EXPECT_EQ(app.locale, 1);
  EXPECT_EQ(app.theme, 0);
  SendMessageW(app_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"WindowMetrics"));
  // With a null lParam there is no section name to compare, so the change has to be recognised
  // from wParam alone. Together with the WindowMetrics message this takes the theme count from 0
  // to 2.
  SendMessageW(app_, WM_SETTINGCHANGE, 0x1043, 0);
  EXPECT_EQ(app.theme, 2);
  // A section that concerns neither theme nor locale must leave the count as it was.
  SendMessageW(app_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
  EXPECT_EQ(app.theme, 2);
  EXPECT_EQ(SendMessageW(app_, WM_QUERYENDSESSION, 0, 0), 1);
  // WM_ENDSESSION also arrives when the end of the session was called off, with wParam FALSE.
  // Termination may be reported only for TRUE.
  SendMessageW(app_, WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(app.terminating, 0);
  SendMessageW(app_, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(app.terminating, 1);
  SendMessageW(app_, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_EQ(app.theme, 3);
  EXPECT_EQ(app.locale, 1);
  SendMessageW(app_, WM_HOTKEY, 7, 0);
  EXPECT_EQ(app.hotkeys, std::vector<int64_t>{7});
  // Power events are reported only while they are watched, which nothing turns on.
  SendMessageW(app_, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  EXPECT_TRUE(app.power.empty());
}

TEST_F(BackendTest, ThemeSourceAndPackage) {
  platform::Theme* theme = backend->Theme();
  // The two forced sources give opposite answers, so whatever the machine itself is set to, at
  // least one of these checks proves that the source overrides it.
  theme->SetSource("dark");
  EXPECT_TRUE(theme->IsDark());
  theme->SetSource("light");
  EXPECT_FALSE(theme->IsDark());
  theme->SetSource("system");
  EXPECT_EQ(theme->UIFont(), "");
  // The test program carries no package identity.
  EXPECT_EQ(backend->App()->Package(), std::nullopt);
  EXPECT_EQ(backend->App()->SavedLocale(), std::nullopt);
}

// WM_CLOSE goes through the handler, which may refuse, while Close called by the program destroys
// the window without asking. Both paths end with one "closed" call.
TEST_F(BackendTest, ClosingAsksTheHandlerUnlessTheProgramCloses) {
  platform::WindowOptions o = surfaceOptions();
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  HWND hwnd = w->hwnd;
  h.allowClose = false;
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(h.calls, std::vector<std::string>{"should-close"});
  h.allowClose = true;
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  // The list has gathered calls since the window opened: one refused request, one granted request,
  // and then the notice that follows the destruction.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"should-close", "should-close", "closed"}));
  // The test still holds the object through its shared pointer, so a null result shows that the
  // lookup goes by open windows and not by whether the object is alive.
  EXPECT_EQ(backend->windowOf(w.get()), nullptr);
  // A closed window ignores what it is asked.
  w->Close();
  // The object outlives its native handle, so its methods must cope with a window that is gone.
  // The call count staying at 3 below shows that none of them reached the handler again.
  w->Show();
  w->SetTitle("gone");
  EXPECT_FALSE(w->IsVisible());
  EXPECT_EQ(h.calls.size(), 3u);

  platform::WindowOptions o2 = surfaceOptions();
  windowRecorder h2;
  std::shared_ptr<window> w2 = open(o2, h2);
  ASSERT_TRUE(w2);
  w2->Close();
  EXPECT_EQ(h2.calls, std::vector<std::string>{"closed"});
}

TEST_F(BackendTest, AWindowThatIsNotMovableIsStillPlaced) {
  platform::WindowOptions o = surfaceOptions();
  o.Movable = false;
  o.X = 30;
  o.Y = 40;
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  const LONG d = static_cast<LONG>(dpiOf(w->hwnd));
  RECT r;
  GetWindowRect(w->hwnd, &r);
  // Adding 48, half of 96, before the division rounds DIP to the nearest pixel. At 120 DPI, X = 30
  // gives (3600 + 48) / 96 = 38, where 37.5 would otherwise be cut to 37.
  EXPECT_EQ(r.left, (30 * d + 48) / 96);
  EXPECT_EQ(r.top, (40 * d + 48) / 96);
  // The user cannot drag it, but may resize it from its left edge.
  SendMessageW(w->hwnd, WM_ENTERSIZEMOVE, 0, 0);
  // Between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE a position change counts as the user's. This one
  // keeps the size, so it is a plain drag and must be undone.
  SetWindowPos(w->hwnd, nullptr, r.left + 50, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  RECT dragged;
  GetWindowRect(w->hwnd, &dragged);
  EXPECT_EQ(dragged.left, r.left);
  // The left edge goes 20 pixels out and the width grows by 20, so the right edge stays put. The
  // changed size tells this resize from a drag, although the position changes in both.
  SetWindowPos(w->hwnd, nullptr, r.left - 20, r.top, r.right - r.left + 20, r.bottom - r.top,
               SWP_NOZORDER);
  RECT resized;
  GetWindowRect(w->hwnd, &resized);
  EXPECT_EQ(resized.left, r.left - 20);
  EXPECT_EQ(resized.right, r.right);
  SendMessageW(w->hwnd, WM_EXITSIZEMOVE, 0, 0);
  w->Close();
}

// Maximising a hidden window must be remembered without showing it. The state is reported at once,
// can be withdrawn again, and reaches the native window when Show is called.
TEST_F(BackendTest, MaximizeBeforeShow) {
  platform::WindowOptions o = surfaceOptions();
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  w->Maximize();
  EXPECT_TRUE(w->IsMaximized());
  EXPECT_FALSE(w->IsVisible());
  w->Unmaximize();
  EXPECT_FALSE(w->IsMaximized());
  w->Maximize();
  w->Show();
  pump();
  EXPECT_TRUE(w->IsVisible());
  // IsZoomed asks the system, whereas IsMaximized already answered true while the window was
  // hidden, so this line proves that the remembered state was really applied.
  EXPECT_TRUE(IsZoomed(w->hwnd));
  EXPECT_TRUE(w->IsMaximized());
  w->Close();
}

TEST_F(BackendTest, FramelessMaximisedCoversTheWorkArea) {
  platform::WindowOptions o = surfaceOptions();
  o.Frameless = true;
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  w->Show();
  w->Maximize();
  pump();
  ASSERT_TRUE(IsZoomed(w->hwnd));
  RECT client;
  GetClientRect(w->hwnd, &client);
  POINT origin{0, 0};
  // The client origin is compared in screen coordinates because a maximised window with sizing
  // borders normally reaches past the monitor's edges. Here the client area itself must fit the
  // work area exactly.
  ClientToScreen(w->hwnd, &origin);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST), &mi);
  EXPECT_EQ(origin.x, mi.rcWork.left);
  EXPECT_EQ(origin.y, mi.rcWork.top);
  EXPECT_EQ(client.right, mi.rcWork.right - mi.rcWork.left);
  EXPECT_EQ(client.bottom, mi.rcWork.bottom - mi.rcWork.top);
  // Restored, the sizing borders stay but there is no caption or top border.
  w->Unmaximize();
  pump();
  RECT outer;
  GetWindowRect(w->hwnd, &outer);
  origin = POINT{0, 0};
  ClientToScreen(w->hwnd, &origin);
  EXPECT_EQ(origin.y, outer.top);
  w->Close();
}

TEST_F(BackendTest, StateChangesAndFullScreen) {
  platform::WindowOptions o = surfaceOptions();
  o.X = 20;
  o.Y = 30;
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  w->Show();
  pump();
  w->Maximize();
  pump();
  // Drops the calls made by showing and maximising, so the list below holds only the trip through
  // minimised and back.
  h.calls.clear();
  // Minimising a maximised window and restoring it returns to maximised.
  w->Minimize();
  pump();
  EXPECT_TRUE(w->IsMinimized());
  // The system remembers that the window was maximised before it was minimised, so SW_RESTORE
  // brings it back maximised. The handler hears "restored" first and "maximized" after it.
  ShowWindow(w->hwnd, SW_RESTORE);
  pump();
  EXPECT_EQ(h.calls, (std::vector<std::string>{"minimized", "restored", "maximized"}));
  w->Unmaximize();
  pump();
  EXPECT_FALSE(w->IsMaximized());

  WINDOWPLACEMENT before{};
  // GetWindowPlacement requires the length to be set beforehand. The normal position saved here is
  // compared again once full screen has ended.
  before.length = sizeof before;
  GetWindowPlacement(w->hwnd, &before);
  h.calls.clear();
  h.resized = 0;
  w->SetFullScreen(true);
  EXPECT_TRUE(w->IsFullScreen());
  EXPECT_EQ(h.calls, (std::vector<std::string>{"fullscreen"}));
  EXPECT_EQ(h.resized, 1) << "one size report, after the switch";
  RECT r;
  GetWindowRect(w->hwnd, &r);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST), &mi);
  // Full screen covers the whole monitor, taskbar area included, so the comparison uses rcMonitor
  // and not the work area.
  EXPECT_TRUE(EqualRect(&r, &mi.rcMonitor));
  EXPECT_FALSE(w->hasStyle(WS_CAPTION));
  w->SetFullScreen(true);  // no change: nothing happens
  EXPECT_EQ(h.calls.size(), 1u);

  w->SetFullScreen(false);
  EXPECT_EQ(h.calls, (std::vector<std::string>{"fullscreen", "windowed"}));
  WINDOWPLACEMENT after{};
  after.length = sizeof after;
  GetWindowPlacement(w->hwnd, &after);
  EXPECT_TRUE(EqualRect(&after.rcNormalPosition, &before.rcNormalPosition));
  EXPECT_TRUE(w->hasStyle(WS_CAPTION));
  w->Close();
}

TEST_F(BackendTest, SurfaceSizeFramesAndPixels) {
  platform::WindowOptions o = surfaceOptions();
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  std::shared_ptr<platform::Surface> s = w->Surface();
  ASSERT_TRUE(s);
  RECT client;
  GetClientRect(w->hwnd, &client);
  const double d = static_cast<double>(dpiOf(w->hwnd));
  platform::SurfaceSize size = s->Size();
  // Sizes are reported in DIP and may be fractional, because the pixels are scaled in floating
  // point. At 144 DPI a client width of 300 pixels is 200 DIP with a scale of 1.5.
  EXPECT_EQ(size.Width, client.right * 96 / d);
  EXPECT_EQ(size.Height, client.bottom * 96 / d);
  EXPECT_EQ(size.Scale, d / 96);
  EXPECT_GT(size.Width, 0);

  w->Show();
  pump();
  h.events.clear();
  s->RequestFrame();
  s->RequestFrame();
  pump();
  EXPECT_EQ(h.of(platform::Frame).size(), 1u) << "requests before the paint make one frame";

  // Outside a paint, and with rows longer than the picture; a short buffer draws nothing.
  // BGRA rows of 16 pixels, of which 12 are shown: pixel (x, y) has blue x and green y.
  std::vector<uint8_t> px(16 * 10 * 4, 0);
  for (size_t y = 0; y < 10; y++) {
    for (size_t x = 0; x < 16; x++) {
      // Blue grows by 10 for each column and green by 10 for each row, which makes a wrong row
      // length visible. If rows were taken as 12 pixels long, (3, 2) would read entry 27, which is
      // column 11 of row 1, with blue 110 and green 10.
      px[(y * 16 + x) * 4] = static_cast<uint8_t>(10 * x);
      px[(y * 16 + x) * 4 + 1] = static_cast<uint8_t>(10 * y);
      px[(y * 16 + x) * 4 + 3] = 255;
    }
  }
  s->PresentPixels(px, 12, 10, 16 * 4);
  HWND sh = std::static_pointer_cast<surface>(s)->hwnd;
  if (HDC dc = GetDC(sh)) {
    // This is the last pixel shown, at the bottom right corner. RGB takes red first, so column 11
    // and row 9 appear as green 90 and blue 110.
    EXPECT_EQ(GetPixel(dc, 11, 9), RGB(0, 90, 110));
    EXPECT_EQ(GetPixel(dc, 3, 2), RGB(0, 20, 30));
    ReleaseDC(sh, dc);
  }
  // Twelve by ten pixels in rows of 64 bytes need at least 9 * 64 + 48 = 624 bytes, so 100 are too
  // few. The call after it has no width. Both must return without touching memory outside the
  // buffer.
  s->PresentPixels(std::span<const uint8_t>(px).first(100), 12, 10, 16 * 4);
  s->PresentPixels(px, 0, 10, 16 * 4);

  platform::SurfaceNative native = s->Native();
  EXPECT_NE(native.HWND, 0u);
  EXPECT_EQ(native.HWND, reinterpret_cast<uintptr_t>(std::static_pointer_cast<surface>(s)->hwnd));
  EXPECT_FALSE(native.Composed);
  w->Close();
  // The test still holds the surface, so an empty registry shows that closing the window removes
  // the entry without waiting for the last reference.
  EXPECT_EQ(backend->surfaces.size(), 0u);
}

TEST_F(BackendTest, SurfaceInput) {
  platform::WindowOptions o = surfaceOptions();
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  auto s = std::static_pointer_cast<surface>(w->Surface());
  HWND sh = s->hwnd;

  // An emoji typed as a surrogate pair is one character; control characters give none.
  SendMessageW(sh, WM_CHAR, 0xD83D, 0);
  // The first half has to be held until this one arrives. 0xD83D and 0xDE00 combine to 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600, delivered as one UTF-8 text event.
  SendMessageW(sh, WM_CHAR, 0xDE00, 0);
  SendMessageW(sh, WM_CHAR, 8, 0);
  std::vector<platform::SurfaceEvent> text = h.of(platform::TextInput);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].Text, "\U0001F600");

  // Shift alone changes the modifiers and presses no key.
  SendMessageW(sh, WM_KEYDOWN, VK_SHIFT, 0x2A << 16);
  EXPECT_EQ(h.of(platform::ModifiersChanged).size(), 1u);
  EXPECT_TRUE(h.of(platform::KeyDown).empty());

  // A key taken by the framework swallows its system character; repeats are marked.
  h.takeKeys = true;
  // Bits 16 to 23 of lParam carry the scan code, from which the physical key is found. Bit 30 says
  // the key was already down, which marks a repeat.
  EXPECT_EQ(SendMessageW(sh, WM_KEYDOWN, 'A', 0x1E << 16 | 1 << 30), 0);
  std::vector<platform::SurfaceEvent> down = h.of(platform::KeyDown);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].Key, platform::A);
  EXPECT_EQ(down[0].PhysicalKey, platform::A);
  EXPECT_TRUE(down[0].Repeat);
  // The taken key is remembered on the surface, because the character message that follows carries
  // no sign of it. A result of 0 for WM_SYSCHAR means that the character was consumed.
  EXPECT_TRUE(s->keyTaken);
  EXPECT_EQ(SendMessageW(sh, WM_SYSCHAR, 'a', 0), 0);
  SendMessageW(sh, WM_KEYUP, 'A', 0x1E << 16);
  ASSERT_EQ(h.of(platform::KeyUp).size(), 1u);
  EXPECT_FALSE(h.of(platform::KeyUp)[0].Repeat);

  // The side button and the browser command press and release a key.
  h.events.clear();
  SendMessageW(sh, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON2), 0);
  // The command is in the high word of lParam, and 1 is the browser's back command. Each of the
  // two messages yields a press and a release, which makes four events, and without a scan code
  // there is no physical key.
  SendMessageW(sh, WM_APPCOMMAND, 0, MAKELPARAM(0, 1));
  ASSERT_EQ(h.events.size(), 4u);
  EXPECT_EQ(h.events[0].Kind, platform::KeyDown);
  EXPECT_EQ(h.events[0].Key, platform::BrowserForward);
  EXPECT_EQ(h.events[1].Kind, platform::KeyUp);
  EXPECT_EQ(h.events[2].Key, platform::BrowserBack);
  EXPECT_EQ(h.events[3].PhysicalKey, platform::KeyNone);

  // Buttons: the capture stays until the last one is up; positions are DIP.
  h.events.clear();
  const double scale = 96.0 / dpiOf(w->hwnd);
  SendMessageW(sh, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
  SendMessageW(sh, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(11, 21));
  EXPECT_EQ(GetCapture(), sh);
  // The right button goes up while the left is still held, so the capture must survive. Losing it
  // here would send the later left release elsewhere if the pointer had left the surface.
  SendMessageW(sh, WM_RBUTTONUP, 0, MAKELPARAM(11, 21));
  EXPECT_EQ(GetCapture(), sh);
  EXPECT_EQ(s->buttons, 1);
  SendMessageW(sh, WM_LBUTTONUP, 0, MAKELPARAM(12, 22));
  EXPECT_NE(GetCapture(), sh);
  std::vector<platform::SurfaceEvent> downs = h.of(platform::PointerDown);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].X, 10 * scale);
  EXPECT_EQ(downs[0].Y, 20 * scale);
  EXPECT_EQ(downs[1].Button, 1);
  std::vector<platform::SurfaceEvent> ups = h.of(platform::PointerUp);
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].Button, 1);
  EXPECT_EQ(ups[1].Button, 0);

  // Every key and character goes to the surface.
  EXPECT_EQ(SendMessageW(sh, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS | DLGC_WANTCHARS);
  // A nonzero answer tells the system that the background is dealt with, so it does not paint over
  // the surface's picture.
  EXPECT_EQ(SendMessageW(sh, WM_ERASEBKGND, 0, 0), 1);
  w->Close();
}

// An input method played by the test (Wine has none): what the surface asked of it, and the
// strings it holds.
struct scriptedIME {
  // The replaced functions are plain function pointers and can carry no object, so the script's
  // state is static. It lasts between uses, and a test has to clear the log itself.
  static inline std::vector<std::string> log;
  static inline std::u16string result, comp;
  static inline LONG cursor = 0;
  static inline POINT compAt{};
  static inline RECT exclude{};

  // Any non-null value will do as a context, since none of the scripted functions looks at it.
  // Null would mean that the window has no input context.
  static HIMC WINAPI getContext(HWND) { return reinterpret_cast<HIMC>(1); }
  static BOOL WINAPI releaseContext(HWND, HIMC) { return TRUE; }
  static LONG WINAPI getString(HIMC, DWORD kind, LPVOID buf, DWORD bytes) {
    // The cursor position is handed over as the return value itself and not through the buffer,
    // unlike the strings below.
    if (kind == GCS_CURSORPOS) return cursor;
    const std::u16string& s = kind == GCS_RESULTSTR ? result : comp;
    // Lengths are in bytes, as the Windows function gives them, and a UTF-16 unit takes two. A
    // null buffer asks for the length alone, and a short buffer receives only what fits.
    const LONG need = static_cast<LONG>(s.size() * 2);
    if (buf == nullptr) return need;
    std::memcpy(buf, s.data(), std::min<size_t>(bytes, s.size() * 2));
    return need;
  }
  static BOOL WINAPI notify(HIMC, DWORD action, DWORD value, DWORD) {
    log.push_back("notify " + std::to_string(action) + " " + std::to_string(value));
    return TRUE;
  }
  static BOOL WINAPI associate(HWND, HIMC, DWORD flags) {
    log.push_back("associate " + std::to_string(flags));
    return TRUE;
  }
  static BOOL WINAPI compositionWindow(HIMC, LPCOMPOSITIONFORM f) {
    compAt = f->ptCurrentPos;
    return TRUE;
  }
  static BOOL WINAPI candidateWindow(HIMC, LPCANDIDATEFORM f) {
    exclude = f->rcArea;
    return TRUE;
  }
};

TEST_F(BackendTest, InputMethod) {
  const immProcs saved = imm();
  // The script must be in place before the window opens, because making the surface already
  // detaches the input method. That call is the first entry expected in the log.
  imm() = immProcs{&scriptedIME::getContext,   &scriptedIME::releaseContext,
                   &scriptedIME::getString,    &scriptedIME::notify,
                   &scriptedIME::associate,    &scriptedIME::compositionWindow,
                   &scriptedIME::candidateWindow};
  scriptedIME::log.clear();
  platform::WindowOptions o = surfaceOptions();
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  auto s = std::static_pointer_cast<surface>(w->Surface());
  const int64_t d = dpiOf(w->hwnd);

  platform::TextInputState input;
  input.Active = true;
  input.Text = "abc";
  input.Start = input.End = 3;
  input.Caret = {10.7, 20.2, 1, 15.6};
  s->SetTextInput(input);
  // Detached when the surface was made, attached now.
  EXPECT_EQ(scriptedIME::log, (std::vector<std::string>{"associate 0", "associate 16"}));
  // The caret's whole DIP scaled with rounding; the candidates open below it.
  const LONG x = static_cast<LONG>((d * 10 + 48) / 96), y = static_cast<LONG>((d * 20 + 48) / 96);
  // The caret's position is cut down to whole DIP while its height of 15.6 counts as 16. At 144
  // DPI this gives x = 15, y = 30 and a height of 24, so the excluded area ends at 54.
  const LONG ch = static_cast<LONG>((d * 16 + 48) / 96);
  EXPECT_EQ(scriptedIME::compAt.x, x);
  EXPECT_EQ(scriptedIME::compAt.y, y);
  EXPECT_EQ(scriptedIME::exclude.bottom, y + ch);

  // One message with a result and a new composition: the result comes first.
  scriptedIME::result = u"\u65e5\u672c";
  scriptedIME::comp = u"\U0001F600x";
  scriptedIME::cursor = 2;
  h.events.clear();
  SendMessageW(s->hwnd, WM_IME_COMPOSITION, 0, GCS_RESULTSTR | GCS_COMPSTR);
  ASSERT_EQ(h.events.size(), 2u);
  EXPECT_EQ(h.events[0].Kind, platform::TextInput);
  EXPECT_EQ(h.events[0].Text, "\u65e5\u672c");
  EXPECT_EQ(h.events[1].Kind, platform::Composition);
  EXPECT_EQ(h.events[1].Text, "\U0001F600x");
  EXPECT_EQ(h.events[1].Caret, 1) << "two units of one character are one code point";
  // The end of a composition reaches the handler as an empty one, which lets it drop the
  // unfinished text.
  SendMessageW(s->hwnd, WM_IME_ENDCOMPOSITION, 0, 0);
  ASSERT_EQ(h.events.size(), 3u);
  EXPECT_EQ(h.events[2].Kind, platform::Composition);
  EXPECT_EQ(h.events[2].Text, "");

  // Reconversion: the size first, then the record.
  const LRESULT size = SendMessageW(s->hwnd, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0);
  // A null lParam asks how much memory is needed: the 32 bytes of the RECONVERTSTRING header and
  // two for each of the three UTF-16 units of "abc", with no terminator counted.
  EXPECT_EQ(size, 32 + 2 * 3);

  // Turning the text input off completes the composition and detaches the input method.
  scriptedIME::log.clear();
  input.Active = false;
  s->SetTextInput(input);
  // The order matters: the composition is completed while the input method is still attached, and
  // only then is it detached. The 1 stands for completing, the 4 in the last check for cancelling.
  EXPECT_EQ(scriptedIME::log, (std::vector<std::string>{"notify 21 1", "associate 0"}));
  EXPECT_EQ(SendMessageW(s->hwnd, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 0);

  // Moving from one text client to another cancels the composition.
  struct noClient : platform::TextInputClient {
    // The client's answers are empty because only its identity counts here: one instance is
    // swapped for another of the same kind.
    platform::MeasuredRange BoundsForRange(platform::TextRange) override { return {}; }
    std::optional<platform::TextRange> MarkedRange() override { return std::nullopt; }
    void ReplaceText(const platform::TextRange*, std::string_view) override {}
    platform::TextSelection Selection() override { return {}; }
    void SetMarkedText(const platform::TextRange*, std::string_view, platform::TextRange) override {}
    std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange) override {
      return {};
    }
    void UnmarkText() override {}
  };
  input.Active = true;
  input.Client = std::make_shared<noClient>();
  s->SetTextInput(input);
  // Cleared after the first client is in place, so the log shows the swap alone. One cancel and no
  // second "associate" means that the input method stays attached across the change.
  scriptedIME::log.clear();
  input.Client = std::make_shared<noClient>();
  s->SetTextInput(input);
  EXPECT_EQ(scriptedIME::log, std::vector<std::string>{"notify 21 4"});
  w->Close();
  // The table is shared by the process, so the saved functions go back for later tests. This comes
  // after Close, so the window is also torn down against the script.
  imm() = saved;
}

TEST_F(BackendTest, CompositionDevicePresents) {
  base::Result<std::shared_ptr<CompositionDevice>> dev = newCompositionDevice(backend->appHwnd);
  if (!dev.Ok()) {
    GTEST_SKIP() << "Wine has no DirectComposition (DCompositionCreateDevice is E_NOTIMPL, "
                    "Direct3D 11 needs a display): "
                 << dev.Err().Text();
  }
  platform::WindowOptions o = surfaceOptions();
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  base::Result<std::unique_ptr<CompositionTarget>> t = (*dev)->Bind(native(w->hwnd));
  ASSERT_TRUE(t.Ok()) << t.Err().Text();
  std::vector<uint32_t> px(8 * 4, 0x80402010u);
  EXPECT_TRUE((*t)->Resize(8, 4).Ok());
  EXPECT_TRUE((*t)->Upload(px.data(), 8, 4).Ok());
  EXPECT_TRUE((*dev)->Commit().Ok());
  EXPECT_FALSE((*dev)->Lost());
  // The target is released while the window it is bound to still exists.
  t->reset();
  w->Close();
}

TEST_F(BackendTest, CaptionMetrics) {
  const struct {
    const char* name;
    bool minimizable, maximizable;
    int64_t height;
    // Expected values are in DIP. A height of 0 falls back to 32, and each button is 46 wide, so
    // three take 138. Turning off maximize alone keeps all three, with one dimmed; turning off
    // both leaves close alone.
    platform::TitleBar want;
  } cases[] = {
      {"three buttons", true, true, 0, {32, 0, 138}},
      {"close only", false, false, 0, {32, 0, 46}},
      {"taller band", true, false, 40, {40, 0, 138}},
  };
  for (const auto& c : cases) {
    platform::WindowOptions o = surfaceOptions();
    o.TitleBarStyle = "hidden";
    o.Minimizable = c.minimizable;
    o.Maximizable = c.maximizable;
    o.TitleBarHeight = c.height;
    windowRecorder h;
    std::shared_ptr<window> w = open(o, h);
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(w->TitleBar(), c.want) << c.name;
    w->Close();
  }
  // A frameless window has no caption bar.
  platform::WindowOptions o = surfaceOptions();
  o.TitleBarStyle = "hidden";
  o.Frameless = true;
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->TitleBar(), platform::TitleBar{});
  w->Close();
}

TEST_F(BackendTest, CaptionButtons) {
  platform::WindowOptions o = surfaceOptions();
  o.TitleBarStyle = "hidden";
  o.Maximizable = false;  // shown dimmed
  o.Minimizable = true;
  windowRecorder h;
  std::shared_ptr<window> w = open(o, h);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->caption);
  w->Show();
  pump();
  HWND strip = w->caption->buttons;
  RECT r;
  GetWindowRect(strip, &r);
  RECT client;
  GetClientRect(w->hwnd, &client);
  const LONG d = static_cast<LONG>(dpiOf(w->hwnd));
  // The button width is rounded to pixels once and then multiplied, so the strip is exactly three
  // equal buttons: 46 pixels each at 96 DPI, 138 together.
  const LONG b = (46 * d + 48) / 96;
  EXPECT_EQ(r.right - r.left, 3 * b);
  EXPECT_EQ(r.bottom - r.top, (32 * d + 48) / 96);
  // The point in the middle of button i, as the system packs it.
  auto at = [&](int i) { return MAKELPARAM(r.left + b * i + b / 2, r.top + 5); };
  EXPECT_EQ(SendMessageW(strip, WM_NCHITTEST, 0, at(0)), HTMINBUTTON);
  EXPECT_EQ(SendMessageW(strip, WM_NCHITTEST, 0, at(1)), HTCLIENT) << "disabled maximize";
  EXPECT_EQ(SendMessageW(strip, WM_NCHITTEST, 0, at(2)), HTCLOSE);
  EXPECT_EQ(SendMessageW(strip, WM_NCHITTEST, 0, MAKELPARAM(r.left + 2, r.bottom + 3)), HTCLIENT);

  // A press on minimize released on close does nothing; a disabled button takes no press.
  SendMessageW(strip, WM_NCLBUTTONDOWN, HTMINBUTTON, at(0));
  // The release is on another button than the press, so neither may act. The press must also be
  // forgotten, or a later release on minimize could still trigger it.
  SendMessageW(strip, WM_NCLBUTTONUP, HTCLOSE, at(2));
  SendMessageW(strip, WM_NCLBUTTONDOWN, HTCLIENT, at(1));
  EXPECT_EQ(w->caption->pressed, -1);
  SendMessageW(strip, WM_NCLBUTTONUP, HTCLIENT, at(1));
  EXPECT_TRUE(IsWindow(w->hwnd));
  EXPECT_TRUE(h.calls.empty());
  // Press and release on close asks to close.
  h.allowClose = false;
  SendMessageW(strip, WM_NCLBUTTONDOWN, HTCLOSE, at(2));
  // The handler refuses, so the request is recorded and the window stays open for the checks that
  // follow.
  SendMessageW(strip, WM_NCLBUTTONUP, HTCLOSE, at(2));
  EXPECT_EQ(h.calls, std::vector<std::string>{"should-close"});

  // A window that may not close greys its system menu's Close and its close button.
  w->SetClosable(false);
  // FALSE returns the menu the window is using. TRUE would reset it to the default and discard the
  // state being checked.
  HMENU sys = GetSystemMenu(w->hwnd, FALSE);
  ASSERT_NE(sys, nullptr);
  EXPECT_NE(GetMenuState(sys, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // The disabled close button answers as plain client area, just as the disabled maximize button
  // does, so the system does not treat it as a close button.
  EXPECT_EQ(SendMessageW(strip, WM_NCHITTEST, 0, at(2)), HTCLIENT);
  w->SetClosable(true);
  EXPECT_EQ(GetMenuState(sys, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(SendMessageW(strip, WM_NCHITTEST, 0, at(2)), HTCLOSE);

  // Full screen hides the bar.
  w->SetFullScreen(true);
  EXPECT_EQ(w->TitleBar(), platform::TitleBar{});
  EXPECT_FALSE(IsWindowVisible(strip));
  w->SetFullScreen(false);
  EXPECT_TRUE(IsWindowVisible(strip));
  w->Close();
}

TEST_F(BackendTest, FlyoutBelowItsAnchor) {
  platform::WindowOptions po = surfaceOptions();
  po.X = 50;
  po.Y = 40;
  windowRecorder ph;
  std::shared_ptr<window> parent = open(po, ph);
  ASSERT_TRUE(parent);
  parent->Show();

  platform::WindowOptions o;
  o.Surface = true;
  o.Parent = parent.get();
  o.Flyout = platform::Flyout{};
  o.Flyout->Anchor = {10, 20, 30, 15};
  o.Flyout->Gap = 4;
  windowRecorder h;
  std::shared_ptr<window> f = open(o, h);
  ASSERT_TRUE(f);
  // The anchor is in DIP relative to the parent's client area. At 96 DPI the flyout starts 10
  // pixels right of that origin and 20 + 15 + 4 = 39 below it: the anchor's top, its height and
  // the gap.
  f->PlaceFlyout(*o.Flyout, platform::Size{120, 80});
  POINT origin{0, 0};
  ClientToScreen(parent->hwnd, &origin);
  const int64_t d = dpiOf(parent->hwnd);
  auto px = [d](int64_t v) { return (v * d + 48) / 96; };
  RECT r;
  GetWindowRect(f->hwnd, &r);
  EXPECT_EQ(r.left, origin.x + px(10));
  EXPECT_EQ(r.top, origin.y + px(20) + px(15) + px(4));
  EXPECT_EQ(r.right - r.left, px(120));
  EXPECT_EQ(r.bottom - r.top, px(80));

  // A flyout that does not take the focus never activates.
  f->Show();
  pump();
  EXPECT_TRUE(f->IsVisible());
  EXPECT_NE(GetActiveWindow(), f->hwnd);
  // Showing without activation is not enough, because a click normally activates a window too.
  // This answer prevents that while still letting the click through.
  EXPECT_EQ(SendMessageW(f->hwnd, WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
  f->Close();
  parent->Close();
}

TEST_F(BackendTest, FocusableFlyoutClosesWhenActivationLeaves) {
  platform::WindowOptions po = surfaceOptions();
  windowRecorder ph;
  std::shared_ptr<window> parent = open(po, ph);
  ASSERT_TRUE(parent);
  parent->Show();

  platform::WindowOptions o;
  o.Surface = true;
  o.Parent = parent.get();
  o.Width = 100;
  o.Height = 50;
  o.Flyout = platform::Flyout{};
  o.Flyout->Focusable = true;
  windowRecorder h;
  std::shared_ptr<window> f = open(o, h);
  ASSERT_TRUE(f);
  f->Show();
  pump();

  // Its own child flyout taking the activation keeps it open.
  platform::WindowOptions co = o;
  co.Parent = f.get();
  windowRecorder ch;
  std::shared_ptr<window> child = open(co, ch);
  ASSERT_TRUE(child);
  // With WA_INACTIVE, lParam names the window that takes the activation. The flyout can therefore
  // tell its own child from a stranger, and sending the message by hand makes the case independent
  // of real focus changes.
  SendMessageW(f->hwnd, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(child->hwnd));
  // The dismissal is a message the flyout posts to itself, so it takes effect only when the loop
  // runs. Without this pump the empty call list would prove nothing.
  pump();
  EXPECT_TRUE(h.calls.empty());
  child->Close();

  // A click on the owner while the flyout is open only activates the owner.
  EXPECT_EQ(SendMessageW(parent->hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(parent->hwnd),
                         MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
            MA_ACTIVATEANDEAT);

  // The owner taking the activation dismisses it, unless the handler refuses.
  h.allowClose = false;
  SendMessageW(f->hwnd, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(parent->hwnd));
  pump();
  EXPECT_EQ(h.calls, std::vector<std::string>{"should-close"});
  EXPECT_TRUE(IsWindow(f->hwnd));
  h.allowClose = true;
  // The earlier refusal must not stick: the same loss of activation asks the handler again, and
  // this time the flyout closes.
  SendMessageW(f->hwnd, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(parent->hwnd));
  pump();
  EXPECT_EQ(h.calls, (std::vector<std::string>{"should-close", "should-close", "closed"}));
  // Once the flyout is gone the owner must stop swallowing clicks, or its first click after every
  // flyout would be lost.
  EXPECT_NE(SendMessageW(parent->hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(parent->hwnd),
                         MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
            MA_ACTIVATEANDEAT);
  parent->Close();
}

}  // namespace
}  // namespace kivo::windows
