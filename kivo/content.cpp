// The window side of native content: the connection record, coalesced redraws, capture of the
// content's frame, the relay of surface events (turning system file drags that the content
// ignores into the window's file-drop event), and context menus of the content.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/png/png.h"
#include "kivo/app.h"
#include "kivo/locale.h"
#include "kivo/mainloop.h"
#include "kivo/menu.h"
#include "kivo/modules.h"
#include "kivo/webhost.h"
#include "kivo/window.h"

namespace kivo {

// Casting a double outside the range of int64_t is undefined, so the value is clamped to just
// inside 2 to the power 63, about 9.22e18, and NaN becomes 0. The fraction is dropped towards
// zero: 3.9 gives 3 and -3.9 gives -3.
int64_t toInt(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 9.2e18;
  return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

void Window::attachContent() {
  std::shared_ptr<platform::Surface> s = native ? native->Surface() : nullptr;
  if (!s) {
    base::Fatal("kivo: the backend " + backend()->Name() +
                " created no surface for the window's Content");
  }
  auto c = std::make_shared<surface::Conn>();
  // The window owns conn, so callbacks that held the window strongly would form a cycle and keep
  // it alive. They lock the weak pointer when called instead, and find nothing once the window is
  // gone.
  std::weak_ptr<Window> weak = shared_from_this();
  c->Surface = s;
  c->Window = weak;
  c->Clipboard = backend()->Clipboard();
  c->StartDrag = [weak] {
    if (auto w = weak.lock(); w && w->native) w->native->StartDrag();
  };
  c->TitleBarDoubleClicked = [weak] {
    if (auto w = weak.lock(); w && w->native) w->native->TitleBarDoubleClicked();
  };
  c->Escape = [weak] {
    if (auto w = weak.lock()) w->escape();
  };
  c->StartDataDrag = [weak](const transfer::Data& data, std::any local,
                            const transfer::DragOptions& options, double x,
                            double y) -> base::Status {
    auto w = weak.lock();
    if (!w) return base::Error("kivo: window has been destroyed");
    return w->startDataDrag(data, std::move(local), options, x, y);
  };
  c->CancelDataDrag = [weak] {
    if (auto w = weak.lock()) w->cancelDataDrag();
  };
  c->IsDark = [] { return backend()->Theme()->IsDark(); };
  c->Preferences = [] { return backend()->Theme()->Preferences(); };
  c->Locale = [] { return App.Locale(); };
  c->Region = [] { return App.Region(); };
  c->RightToLeft = [] { return appRightToLeft(); };
  c->UIFont = [] { return backend()->Theme()->UIFont(); };
  c->FontRendering = [] { return backend()->Theme()->FontRendering(); };
  c->TitleBar = [weak]() -> platform::TitleBar {
    auto w = weak.lock();
    if (w && w->hiddenTitleBar && w->native) return w->native->TitleBar();
    return {};
  };
  c->OpenURL = [weak](const std::string& url, std::function<void(base::Status)> done) {
    // The shell may take its time; the result goes back to the main thread while the
    // window lives.
    goTask([weak, url, done = std::move(done)] {
      base::Status result = Shell.OpenExternal(url);
      if (!done) return;
      loop().post([weak, done, result] {
        if (auto w = weak.lock(); w && w->native) done(result);
      });
    });
  };
  c->DevTools = devTools;
  c->Invalidate = [weak] {
    if (auto w = weak.lock()) w->Invalidate();
  };
  c->Ready = [weak] {
    auto w = weak.lock();
    if (!w || w->readyShow) return;
    // Set before the event fires, so that a handler causing another Ready does not fire it twice.
    w->readyShow = true;
    fire(w->onReadyToShow);
  };
  c->Post = [weak](std::function<void()> fn) {
    loop().post([weak, fn = std::move(fn)] {
      if (auto w = weak.lock(); w && w->native) fn();
    });
  };
  c->PopupMenu = [weak](const platform::Menu& menu, double x, double y,
                        std::function<void(int64_t)> choose) {
    // The menu is translated before this callback returns, because menu is a reference that the
    // posted job must not rely on; the job takes its own copies of the position and direction.
    std::shared_ptr<Menu> m = NewMenu(contentMenu(menu, choose));
    platform::Point at{toInt(x), toInt(y)};
    bool rightToLeft = menu.RightToLeft;
    loop().post([weak, m, at, rightToLeft] {
      if (auto w = weak.lock(); w && w->native) m->popup(w, at, rightToLeft);
    });
  };
  // Web views embedded in native content are placed by the web-view hosting code.
  c->PlaceWebViews = [weak](const std::vector<platform::WebViewPlacement>& placements) {
    if (auto w = weak.lock()) placeWebViews(*w, placements);
  };
  // Set before the content is told, since calls it makes while attaching may need it:
  // startDataDrag refuses without conn.
  conn = c;
  content->AttachContent(c);
}

void Window::Invalidate() {
  if (!content) return;
  // The exchange lets one caller through until the flag is cleared: three calls in a row post a
  // single redraw.
  if (invalidating.exchange(true)) return;
  std::weak_ptr<Window> weak = weak_from_this();
  loop().post([weak] {
    auto w = weak.lock();
    if (!w) return;
    // Cleared before the redraw, so that a request made while it runs posts another.
    w->invalidating.store(false);
    w->contentChanged();
  });
}

// Holds the window strongly, unlike Invalidate, so fn runs even if the native window has gone by
// then; contentChanged does nothing in that case. Calls are not merged: each posts its own job,
// which redraws after its fn.
void Window::Update(std::function<void()> fn) {
  auto self = shared_from_this();
  loop().post([self, fn = std::move(fn)] {
    if (fn) fn();
    self->contentChanged();
  });
}

void Window::contentChanged() {
  if (!conn || !native) return;
  // The copy keeps the connection alive while Changed runs, even if that call makes the window
  // drop it.
  std::shared_ptr<surface::Conn> c = conn;
  if (c->Changed) {
    c->Changed();
  } else if (c->Surface) {
    c->Surface->RequestFrame();
  }
}

base::Result<std::string> Window::captureContent() {
  std::optional<surface::CapturedFrame> frame;
  auto self = shared_from_this();
  onMain([&] {
    if (self->conn && self->conn->Capture) frame = self->conn->Capture();
  });
  if (!frame) return base::Error("kivo: window has been destroyed");
  if (frame->Width == 0 || frame->Height == 0) {
    return base::Error("kivo: the window's content has no size");
  }
  if (frame->Width < 0 || frame->Height < 0 || frame->Width > std::numeric_limits<int>::max() ||
      frame->Height > std::numeric_limits<int>::max()) {
    return base::Error("kivo: cannot encode an empty image");
  }
  const int width = static_cast<int>(frame->Width), height = static_cast<int>(frame->Height);
  // Dividing avoids the overflow that multiplying the sizes could cause, and width is above zero
  // here. A frame of 100 by 50 needs 20000 bytes: 20000 / 4 / 100 is 50, while 19999 bytes give 49
  // and are refused.
  if (frame->Pixels.size() / 4 / static_cast<size_t>(width) < static_cast<size_t>(height)) {
    return base::Error("kivo: captured frame is shorter than its size");
  }
  base::Image image = base::Image::FromRGBA(width, height, std::move(frame->Pixels));
  BASE_ASSIGN(std::vector<uint8_t> png, base::png::Encode(image));
  return std::string(png.begin(), png.end());
}

bool Window::relaySurfaceEvent(const platform::SurfaceEvent& event) {
  // Done before the content sees the event, so that a drag started by this program arrives with
  // its own data and local value.
  if (event.Drag) resolveDataDrag(*event.Drag);
  return relay(event);
}

bool Window::relay(const platform::SurfaceEvent& event) {
  // A handler may make the window drop conn; the copy keeps the connection valid for the calls
  // that follow.
  std::shared_ptr<surface::Conn> c = conn;
  if (!c || !c->Event) return false;
  if (c->Event(event)) return true;

  // The content has declined the event. A drag with files is now offered again as a plain file
  // event, and Operation carries the outcome, with 0 meaning refused.
  if (platform::DataDragEvent* drag = event.Drag) {
    if (event.Kind == platform::DataDragOver || event.Kind == platform::DataDrop) {
      const auto& offered = drag->Offer.Formats;
      bool files = drag->HasFiles ||
                   std::find(offered.begin(), offered.end(), transfer::kFileList) != offered.end();
      if (!files) {
        drag->Operation = 0;
      } else {
        // File drops are accepted as copies: an offer of Copy and Move gives Copy, and an offer of
        // Move alone is refused.
        transfer::Operation op = (drag->Offer.Operations & transfer::Copy) ? transfer::Copy : 0;
        drag->Operation = op;
        if (op == 0) return false;
        platform::SurfaceEvent fileEvent;
        fileEvent.X = event.X;
        fileEvent.Y = event.Y;
        if (event.Kind == platform::DataDragOver) {
          fileEvent.Kind = platform::FileDragOver;
        } else {
          fileEvent.Kind = platform::FileDrop;
          fileEvent.Files = event.Files;
          if (fileEvent.Files.empty()) {
            // The paths may come with the event or be held in the drag's data; with neither there
            // is nothing to drop.
            base::Result<std::vector<std::string>> paths = drag->Data.Files();
            if (paths.Ok()) fileEvent.Files = *paths;
          }
          if (fileEvent.Files.empty()) {
            drag->Operation = 0;
            return false;
          }
        }
        drag->Formats = {std::string(transfer::kFileList)};
        // No Drag is set on fileEvent, so the nested call skips this conversion: it asks the
        // content first and then the window's file-drop handlers. If neither takes it, Operation
        // goes back to 0.
        if (relay(fileEvent)) return true;
        drag->Operation = 0;
      }
    } else if (event.Kind == platform::DataDragLeave) {
      // The content may have been sent FileDragOver events for this drag, so it is told of the
      // leave in the same terms. What it returns makes no difference.
      platform::SurfaceEvent leave;
      leave.Kind = platform::FileDragLeave;
      c->Event(leave);
      drag->Operation = 0;
    } else {
      drag->Operation = 0;
    }
  }

  // Hovering fires nothing; having a file-drop handler is enough to accept it.
  if (event.Kind == platform::FileDragOver) return onFileDrop.len() > 0;
  if (event.Kind == platform::FileDrop) {
    if (onFileDrop.len() == 0) return false;
    FileDropEvent drop;
    drop.Paths = event.Files;
    drop.X = toInt(event.X);
    drop.Y = toInt(event.Y);
    fire1(onFileDrop, &drop);
    return true;
  }
  return false;
}

// Calls itself for submenus and skips null entries. The items copy what they need, including
// choose and the ID, so a click does not reach back into the platform menu.
std::vector<std::shared_ptr<MenuItem>> contentMenu(const platform::Menu& menu,
                                                   const std::function<void(int64_t)>& choose) {
  std::vector<std::shared_ptr<MenuItem>> items;
  for (const std::shared_ptr<platform::MenuItem>& p : menu.Items) {
    if (!p) continue;
    auto item = std::make_shared<MenuItem>();
    item->Label = p->Label;
    item->Accelerator = p->Accelerator;
    item->Disabled = !p->Enabled;
    item->Hidden = !p->Visible;
    item->Checked = p->Checked;
    switch (p->Type) {
      case platform::MenuItemSeparator:
        item->Type = "separator";
        break;
      case platform::MenuItemSubmenu:
        item->Type = "submenu";
        if (p->Submenu) item->Submenu = contentMenu(*p->Submenu, choose);
        break;
      case platform::MenuItemCheckbox:
        item->Type = "checkbox";
        break;
      case platform::MenuItemRadio:
        item->Type = "radio";
        break;
      default:
        item->Type = "normal";
    }
    int64_t id = p->ID;
    item->Click = [choose, id](const std::shared_ptr<MenuItem>&, const std::shared_ptr<Window>&) {
      if (choose) choose(id);
    };
    items.push_back(item);
  }
  return items;
}

}  // namespace kivo
