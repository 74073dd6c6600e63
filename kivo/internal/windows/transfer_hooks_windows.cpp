// The clipboard, drag and drop and shell dialogs handed to the backend and its surfaces.
#include <memory>
#include <vector>

#include "kivo/internal/windows/backend_windows.h"
#include "kivo/internal/windows/clipboard_windows.h"
#include "kivo/internal/windows/data_object_windows.h"
#include "kivo/internal/windows/drop_target_windows.h"
#include "kivo/internal/windows/file_dialog_windows.h"
#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/surface_windows.h"
#include "kivo/internal/windows/window_windows.h"

namespace kivo::windows {
namespace {

// The drop target's view of a surface. OLE may still hold the target for a moment after the
// surface revoked it, so a host outlives its surface: it is emptied, and kept.
class surfaceDropHost final : public DropHost {
 public:
  explicit surfaceDropHost(surface* s) : s_(s) {}
  HWND DropWindow() override { return s_ ? s_->hwnd : nullptr; }
  bool SendDropEvent(const platform::SurfaceEvent& e) override { return s_ && s_->send(e); }
  void forget() { s_ = nullptr; }

 private:
  surface* s_;
};

struct dropState {
  surfaceDropHost* host = nullptr;
  DropTarget* target = nullptr;
};

std::vector<std::unique_ptr<surfaceDropHost>>& dropHosts() {
  static std::vector<std::unique_ptr<surfaceDropHost>> hosts;
  return hosts;
}

}  // namespace

platform::Clipboard* clipboardService(Backend& b) {
  static WinClipboard clipboard([&b] { return b.appHwnd; });
  return &clipboard;
}

platform::Dialogs* dialogsService(Backend& b) {
  static WinDialogs dialogs([&b](platform::Window* parent) -> HWND {
    for (const auto& [hwnd, w] : b.windows) {
      if (static_cast<platform::Window*>(w.get()) == parent && !w->closed) return hwnd;
    }
    return nullptr;
  });
  return &dialogs;
}

base::Status clearRecentDocuments(Backend&) { return clearRecentDocuments(); }

void acceptFileDrops(surface& s) {
  if (s.dropTarget) return;
  auto state = std::make_shared<dropState>();
  dropHosts().push_back(std::make_unique<surfaceDropHost>(&s));
  state->host = dropHosts().back().get();
  state->target = acceptFileDrops(state->host);
  s.dropTarget = state;
}

void revokeDropTarget(surface& s) {
  auto state = std::static_pointer_cast<dropState>(s.dropTarget);
  if (!state) return;
  revokeFileDrops(state->target, s.hwnd);
  state->host->forget();
  s.dropTarget.reset();
}

void startDataDrag(surface& s, platform::DragRequest request) {
  if (!s.dragSource) s.dragSource = std::make_shared<SurfaceDrag>();
  // Held for the drag's modal loop, in which the surface may go away.
  auto state = std::static_pointer_cast<SurfaceDrag>(s.dragSource);
  StartDataDrag(*state, s.hwnd, std::move(request));
}

void cancelDataDrag(surface& s) {
  if (auto state = std::static_pointer_cast<SurfaceDrag>(s.dragSource)) {
    CancelDataDrag(*state, s.hwnd);
  }
}

}  // namespace kivo::windows
