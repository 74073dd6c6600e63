// The UI Automation provider of a surface window, built on the element model of uia_tree.h:
// one COM element per node (the simple, fragment and fragment-root interfaces and the
// invoke, toggle, value, range-value, expand-collapse, selection, selection-item,
// scroll-item and text patterns, with text ranges), answering from the element's last node, sending the commands as accessibility
// actions, and raising the tree update's events through UI Automation. Main thread only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <ole2.h>
#include <uiautomationcore.h>

#include <functional>
#include <map>
#include <memory>

#include "kivo/internal/platform/surface.h"
#include "kivo/internal/windows/uia_tree.h"

namespace kivo::windows {

class uiaElement;

class UiaProvider final : public uia::EventSink,
                          public std::enable_shared_from_this<UiaProvider> {
 public:
  // `send` delivers a surface event to the content; `dpi` gives the top-level window's DPI.
  UiaProvider(HWND hwnd, std::function<bool(const platform::SurfaceEvent&)> send,
              std::function<UINT()> dpi);
  ~UiaProvider() override;

  // The root element's IRawElementProviderSimple, with a reference for the caller. The first
  // call switches the content's accessibility on; its first tree raises no events.
  IRawElementProviderSimple* root();
  // The content's new tree.
  void update(const platform::AccessTree& tree);
  // The window goes: UI Automation is told and every element is disconnected.
  void destroy();

  // ---- For the elements ----
  uia::Tree& tree() { return tree_; }
  HWND hwnd() const { return hwnd_; }
  uiaElement* elementOf(const uia::Element* e) const;
  // Sends an accessibility action for a node; the command's HRESULT.
  HRESULT act(const platform::AccessNode& node, const uia::Command& command);
  // Delivers a surface event to the content.
  bool send(const platform::SurfaceEvent& e) { return send_(e); }
  // An element's rectangle in screen pixels.
  UiaRect screenRect(const platform::RectF& bounds) const;

  // ---- uia::EventSink ----
  bool listening() override;
  void structureChanged(uia::Element* target, int type,
                        std::optional<std::array<int32_t, 3>> id) override;
  void propertyChanged(uia::Element* e, int propertyId, const uia::Value& before,
                       const uia::Value& after) override;
  void event(uia::Element* e, int eventId) override;
  void focusChanged(uia::Element* e) override;
  void disconnected(uia::Element* e) override;

 private:
  void adopt();  // makes the COM elements of new model elements

  HWND hwnd_;
  std::function<bool(const platform::SurfaceEvent&)> send_;
  std::function<UINT()> dpi_;
  uia::Tree tree_;
  std::map<const uia::Element*, uiaElement*> elements_;  // each with the tree's reference
  bool destroyed_ = false;
};

}  // namespace kivo::windows
