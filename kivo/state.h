// Window state persistence: a window made with a state key reopens where the user left it.
// States of all keys live in memory after the first use and are written to one JSON file,
// "window-state.json" in the user-data folder, when a window closes and when the application
// finishes, and only when something changed. A program may install its own store.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "kivo/internal/platform/platform.h"

namespace kivo {

// The normal frame (neither maximised nor full screen) and the state flags of one key.
struct WindowState {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  bool Maximized = false;
  bool FullScreen = false;
  bool operator==(const WindowState&) const = default;
  static const base::json::Table<WindowState>& JSONFields();
};

using WindowStates = std::map<std::string, WindowState>;

class WindowStateStore {
 public:
  virtual ~WindowStateStore() = default;
  virtual base::Result<WindowStates> LoadWindowStates() = 0;
  virtual base::Status SaveWindowStates(const WindowStates& states) = 0;
};

// The default store: "window-state.json" in the user-data folder, written whole with two-space
// indentation under a temporary name and then renamed.
class stateFile final : public WindowStateStore {
 public:
  base::Result<std::string> path();
  base::Result<WindowStates> LoadWindowStates() override;
  base::Status SaveWindowStates(const WindowStates& states) override;
};

// ---- Framework internals (main thread) ----

// Puts the saved place of `key` into the platform options of a window about to be made.
void restoreWindowState(const std::string& key, platform::WindowOptions& options);
void loadWindowStates();
void saveWindowStates();
// The in-memory state of a key (tests and the window code).
std::optional<WindowState> windowStateOf(const std::string& key);
void setWindowState(const std::string& key, const WindowState& state);


namespace internal {
void resetWindowStates();
}  // namespace internal

}  // namespace kivo
