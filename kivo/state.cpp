// Window state persistence: capture of a window's place after moves and state changes (300 ms
// after the last one), restoring it into the options of a new window when the saved place is
// still on a display, and the "window-state.json" store.
#include "kivo/state.h"

#include <algorithm>
#include <chrono>

#include "base/filepath.h"
#include "base/os/files.h"
#include "kivo/app.h"
#include "kivo/mainloop.h"
#include "kivo/window.h"

namespace kivo {

// The two flags are left out of the JSON when false, while position and size are always written,
// even when 0.
const base::json::Table<WindowState>& WindowState::JSONFields() {
  static const auto table = base::json::Table<WindowState>("kivo.WindowState")
                                .Field("x", &WindowState::X)
                                .Field("y", &WindowState::Y)
                                .Field("width", &WindowState::Width)
                                .Field("height", &WindowState::Height)
                                .Field("maximized", &WindowState::Maximized, base::json::kOmitEmpty)
                                .Field("fullScreen", &WindowState::FullScreen, base::json::kOmitEmpty);
  return table;
}

namespace {

// Main thread only.
struct memory {
  bool loaded = false;
  bool dirty = false;
  WindowStates states;
};

memory& mem() {
  static memory m;
  return m;
}

std::shared_ptr<WindowStateStore> store() {
  // Asked on each call, so a store set by the application later takes over from then on.
  if (std::shared_ptr<WindowStateStore> custom = App.windowStateStore()) return custom;
  static const std::shared_ptr<WindowStateStore> file = std::make_shared<stateFile>();
  return file;
}

// Without a primary display found is false and the returned area must not be used as a limit.
platform::Rect primaryWorkArea(const std::vector<platform::Display>& displays, bool* found) {
  platform::Rect area;
  *found = false;
  for (const platform::Display& d : displays) {
    if (d.Primary) {
      area = d.WorkArea;  // with several, the last one counts
      *found = true;
    }
  }
  return area;
}

}  // namespace

// ---- The file ----

base::Result<std::string> stateFile::path() {
  BASE_ASSIGN(std::string dir, App.Path("userData"));
  return base::filepath::Join({dir, "window-state.json"});
}

base::Result<WindowStates> stateFile::LoadWindowStates() {
  BASE_ASSIGN(std::string p, path());
  base::Result<std::string> data = base::os::ReadFile(p);
  if (!data.Ok()) {
    // A missing file is normal on a first run and means no states; other read errors are passed
    // on.
    if (base::Is(data.Err(), base::os::ErrNotExist)) return WindowStates{};
    return data.Err();
  }
  WindowStates states;
  BASE_TRY(base::json::Unmarshal(*data, states));
  return states;
}

base::Status stateFile::SaveWindowStates(const WindowStates& states) {
  BASE_ASSIGN(std::string p, path());
  std::string text = "{}";
  if (!states.empty()) {
    BASE_ASSIGN(text, base::json::MarshalIndent(states, "", "  "));
  }
  // Under a temporary name, flushed, then renamed: never half written.
  return base::os::WriteFileAtomic(p, text, 0644);
}

// ---- The in-memory states ----

void loadWindowStates() {
  memory& m = mem();
  if (m.loaded) return;
  // Set before the load, so a failing store is asked only once and counts as empty.
  m.loaded = true;
  base::Result<WindowStates> states = store()->LoadWindowStates();
  m.states = states.Ok() ? *states : WindowStates{};
}

// Writes only after a change. If the store fails, dirty stays set and the next call tries again.
void saveWindowStates() {
  memory& m = mem();
  if (!m.dirty) return;
  if (store()->SaveWindowStates(m.states).Ok()) m.dirty = false;
}

std::optional<WindowState> windowStateOf(const std::string& key) {
  loadWindowStates();
  auto it = mem().states.find(key);
  if (it == mem().states.end()) return std::nullopt;
  return it->second;
}

void setWindowState(const std::string& key, const WindowState& state) {
  loadWindowStates();
  mem().states[key] = state;
  mem().dirty = true;
}

// Leaves the options untouched when nothing usable is saved. Otherwise the saved place is used if
// enough of it lies on one display's work area, else only the size.
void restoreWindowState(const std::string& key, platform::WindowOptions& options) {
  std::optional<WindowState> saved = windowStateOf(key);
  if (!saved || saved->Width <= 0 || saved->Height <= 0) return;
  const WindowState& s = *saved;
  options.UseContentSize = false;  // saved sizes are frame sizes
  options.Maximized = s.Maximized;
  options.FullScreen = s.FullScreen;
  std::vector<platform::Display> displays = backend()->Screen()->Displays();
  for (const platform::Display& d : displays) {
    const platform::Rect& a = d.WorkArea;
    // Length of the overlap, negative when the two do not meet. On a work area from 0 to 1920 a
    // window at X = 1850, 800 wide, shows 70 and fails; at X = 1800 it shows 120 and passes.
    int64_t visibleW = std::min(s.X + s.Width, a.X + a.Width) - std::max(s.X, a.X);
    int64_t visibleH = std::min(s.Y + s.Height, a.Y + a.Height) - std::max(s.Y, a.Y);
    // A window smaller than 100 by 50 has to be visible in full.
    if (visibleW >= std::min<int64_t>(s.Width, 100) && visibleH >= std::min<int64_t>(s.Height, 50)) {
      options.X = s.X;
      options.Y = s.Y;
      options.Width = s.Width;
      options.Height = s.Height;
      options.Center = false;
      return;
    }
  }
  // Off every display: the saved size, limited to the primary display, centred.
  bool found;
  platform::Rect area = primaryWorkArea(displays, &found);
  options.Width = found ? std::min(s.Width, area.Width) : s.Width;
  options.Height = found ? std::min(s.Height, area.Height) : s.Height;
  options.Center = true;
}

// ---- Per window ----

void Window::initState() {
  loadWindowStates();
  const platform::WindowOptions& o = platOpts;
  // A window that opens maximised or full screen has no normal frame to capture yet, so the frame
  // from its options is recorded as the one to return to.
  if (!mem().states.count(stateKey) && (o.Maximized || o.FullScreen)) {
    WindowState s{o.X, o.Y, o.Width, o.Height, o.Maximized, o.FullScreen};
    if (o.Center) {
      bool found;
      platform::Rect a = primaryWorkArea(backend()->Screen()->Displays(), &found);
      // Centres as the platform is asked to: width 800 on an area 1920 wide starts 560 from its
      // left.
      s.X = a.X + (a.Width - s.Width) / 2;
      s.Y = a.Y + (a.Height - s.Height) / 2;
    }
    mem().states[stateKey] = s;
    mem().dirty = true;
    return;
  }
  captureState();
}

// Each call replaces the running timer, so a drag with many moves leads to one capture, 300 ms
// after the last.
void Window::stateChanged() {
  if (stateKey.empty()) return;
  if (stateTimer) {
    stateTimer->wake.Reset();
    stateTimer->ctx.cancel();
  }
  stateTimer = std::make_unique<timer>();
  stateTimer->ctx = base::WithTimeout(base::Background(), std::chrono::milliseconds(300));
  // The registration is always removed before the context is cancelled, so the callback only
  // ever runs because the time passed.
  std::weak_ptr<Window> weak = weak_from_this();
  stateTimer->wake = stateTimer->ctx.ctx.AddWakeup([weak] {
    // The states belong to the main thread, so the wakeup only posts there. The weak pointer keeps
    // a waiting timer from prolonging the window's life.
    loop().post([weak] {
      if (auto w = weak.lock()) w->captureState();
    });
  });
}

// Starts from the state already stored, so fields that cannot be read now keep their last values.
void Window::captureState() {
  if (stateKey.empty() || !native) return;
  loadWindowStates();
  WindowState s;
  if (auto it = mem().states.find(stateKey); it != mem().states.end()) s = it->second;
  s.Maximized = native->IsMaximized();
  s.FullScreen = native->IsFullScreen();
  // While maximised, full screen or minimised the normal frame of the last capture is kept.
  if (!s.Maximized && !s.FullScreen && !native->IsMinimized()) {
    platform::Rect r = native->Bounds();
    if (r.Width > 0 && r.Height > 0) {
      s.X = r.X;
      s.Y = r.Y;
      s.Width = r.Width;
      s.Height = r.Height;
    }
  }
  // No normal frame is known yet, so there is nothing worth restoring.
  if (s.Width <= 0 || s.Height <= 0) return;
  auto it = mem().states.find(stateKey);
  // An unchanged state does not set dirty, which spares a write.
  if (it != mem().states.end() && it->second == s) return;
  mem().states[stateKey] = s;
  mem().dirty = true;
}

// Captures at once instead of waiting for the timer, so a move in the last 300 ms is not lost. It
// has to run while the native window still exists, or captureState returns early.
void Window::closeState() {
  if (stateTimer) {
    stateTimer->wake.Reset();
    stateTimer->ctx.cancel();
    stateTimer.reset();
  }
  captureState();
  saveWindowStates();
}

namespace internal {

// Drops unsaved changes too; the next access loads from the store again.
void resetWindowStates() { mem() = memory{}; }

}  // namespace internal

}  // namespace kivo
