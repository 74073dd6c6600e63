// Tooltips: a small bubble built into the overlay layer above an element while the pointer
// rests on it (after a delay, or at once while tips are warm) or while it has keyboard focus.
// One tip at a time is shown per window; pressing the element or Escape dismisses it until
// the pointer and the focus have left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "kivo/ui/element.h"
#include "kivo/ui/motion.h"

namespace kivo::ui {

struct context;
struct node;

// The engine's choice of tip.
struct tooltips {
  uint64_t frame = 0;
  int64_t pass = -1;
  uint64_t shown = 0;  // the element whose tip is shown
  bool byFocus = false;
  uint64_t hover = 0, focus = 0;  // the current candidates
  Time hoverSince{}, focusSince{};
  uint64_t dismissed = 0;
  Time lastShown{};  // zero: never
};

// Gives the element a tip with its content built by content (which may attach the tip box
// itself); returns the tip box while shown and whether keyboard focus shows it.
std::pair<node*, bool> tooltipBase(context& c, node* n, const std::function<void(node*)>& content);
// The element whose tip is shown in this pass (0 for none).
uint64_t showTooltip(context& c);

// A tip with content of the view's own; the zero Element while it is not shown.
Element TooltipBase(const Context& c, const Element& e, const std::function<void(Element)>& content);

}  // namespace kivo::ui
