// The UI Automation provider joined to the surfaces: WM_GETOBJECT, the content's trees and
// the window's end.
#include <memory>

#include "kivo/internal/windows/hooks_windows.h"
#include "kivo/internal/windows/surface_windows.h"
#include "kivo/internal/windows/uia_provider_windows.h"

extern "C" LRESULT WINAPI UiaReturnRawElementProvider(HWND hwnd, WPARAM wParam, LPARAM lParam,
                                                      IRawElementProviderSimple* el);

namespace kivo::windows {

std::optional<LRESULT> getObject(surface& s, WPARAM w, LPARAM l) {
  constexpr int32_t kUiaRootObjectId = -25;
  // Object ids are 32 bits wide. A zero-extended LPARAM of 0xFFFFFFE7 would compare as 4294967271;
  // the cast makes it -25.
  const auto id = static_cast<int32_t>(l);
  // Other negative ids name system objects such as the caret, which the default procedure answers.
  if (id < 0 && id != kUiaRootObjectId && id != OBJID_CLIENT) return std::nullopt;
  if (!s.top()) return std::nullopt;  // the window was closed
  auto p = std::static_pointer_cast<UiaProvider>(s.access);
  if (!p) {
    // A plain pointer, because the surface itself owns the provider.
    surface* self = &s;
    p = std::make_shared<UiaProvider>(
        s.hwnd, [self](const platform::SurfaceEvent& e) { return self->send(e); },
        [self] { return self->dpi(); });
    s.access = p;
  }
  IRawElementProviderSimple* root = p->root();
  const LRESULT result = UiaReturnRawElementProvider(s.hwnd, w, l, root);
  root->Release();
  return result;
}

void updateAccessibility(surface& s, const platform::AccessTree* tree) {
  auto p = std::static_pointer_cast<UiaProvider>(s.access);
  // Before the first client asks there is no provider, and trees are dropped.
  if (p && tree) p->update(*tree);
}

void destroyAccess(surface& s) {
  auto p = std::static_pointer_cast<UiaProvider>(s.access);
  if (!p) return;
  // The surface lets go first; p keeps the provider alive through destroy.
  s.access.reset();
  p->destroy();
}

}  // namespace kivo::windows
