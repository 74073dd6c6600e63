// The connection between a window and the content it shows: one record of callbacks in both
// directions. The window fills the fields through which the content reaches the window, the
// platform and the application (fields 1 to 19 and 21 to 24); the content fills the fields
// through which the window reaches it (20 and 25 to 31) when it is attached. Either side may
// leave a field of its own empty; the other side checks before calling.
//
// Unless a field says otherwise, callbacks are called on the main thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kivo/i18n/cldr.h"
#include "kivo/internal/platform/platform.h"
#include "kivo/internal/platform/surface.h"
#include "kivo/transfer/transfer.h"

namespace kivo::surface {

// A frame of the content: tightly packed 8-bit R, G, B, A rows.
struct CapturedFrame {
  int64_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
};

struct Conn {
  // 1: the platform window's drawing surface.
  std::shared_ptr<platform::Surface> Surface;
  // 2: the owning window, as an opaque handle that other framework code recognises.
  std::weak_ptr<void> Window;
  // 3: the backend's clipboard.
  platform::Clipboard* Clipboard = nullptr;
  // 4: starts moving the window with the pointer (custom title-bar drag areas).
  std::function<void()> StartDrag;
  // 5: acts as a double-click on the system title bar.
  std::function<void()> TitleBarDoubleClicked;
  // 6: Escape was pressed and nothing took it.
  std::function<void()> Escape;
  // 7: starts a data drag of the content.
  std::function<base::Status(const transfer::Data& data, std::any local,
                             const transfer::DragOptions& options, double x, double y)>
      StartDataDrag;
  // 8: cancels the window's data drag.
  std::function<void()> CancelDataDrag;
  // 9..16: the platform's theme, the application's locale, the title-bar metrics (all zero
  // unless the window hides its title bar).
  std::function<bool()> IsDark;
  std::function<platform::Preferences()> Preferences;
  std::function<std::string()> Locale;
  std::function<i18n::Region()> Region;
  std::function<bool()> RightToLeft;
  std::function<std::string()> UIFont;
  std::function<platform::FontRendering()> FontRendering;
  std::function<platform::TitleBar()> TitleBar;
  // 17: opens a link with the system's handler; `done`, when set, gets the result on the main
  // thread while the window lives. Any thread.
  std::function<void(const std::string& url, std::function<void(base::Status)> done)> OpenURL;
  // 18: developer tools are allowed for this window.
  bool DevTools = false;
  // 19: asks for a redraw; coalesced. Any thread.
  std::function<void()> Invalidate;
  // 20 (content): re-render now.
  std::function<void()> Changed;
  // 21: runs a function on the main thread while the window lives. Any thread.
  std::function<void(std::function<void()>)> Post;
  // 22: the content is ready to be shown.
  std::function<void()> Ready;
  // 23: shows a context menu at a point of the content; `choose` gets the chosen item's ID.
  std::function<void(const platform::Menu& menu, double x, double y,
                     std::function<void(int64_t id)> choose)>
      PopupMenu;
  // 24: places the web views embedded in the content.
  std::function<void(const std::vector<platform::WebViewPlacement>&)> PlaceWebViews;
  // 25 (content): one surface event; true when handled.
  std::function<bool(const platform::SurfaceEvent&)> Event;
  // 26..28 (content): the theme, the title-bar metrics or the shown locale changed.
  std::function<void()> ThemeChanged;
  std::function<void()> TitleBarChanged;
  std::function<void()> LocaleChanged;
  // 29 (content): the current frame.
  std::function<CapturedFrame()> Capture;
  // 30 (content): shows or hides the content's inspector.
  std::function<void()> ToggleDevTools;
  // 31 (content): the window is gone: stop drawing and release everything.
  std::function<void()> Detach;
};

}  // namespace kivo::surface
