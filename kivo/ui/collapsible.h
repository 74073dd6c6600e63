// A collapsible section: a header row that opens and closes a panel below it, the panel's
// height following an eased openness so that it slides open and shut.
#pragma once

#include <functional>

#include "kivo/ui/element.h"

namespace kivo::ui {

struct context;
struct node;

struct collapsibleParts {
  node* Trigger = nullptr;  // the header row that toggles the section
  context* c = nullptr;
  bool* open = nullptr;
  float progress = 0;  // 0 closed .. 1 open, eased

  // Builds the panel (content runs inside its inner box); none when closed and settled.
  node* Panel(const std::function<void()>& content) const;
};

collapsibleParts coreCollapsibleBase(context& b, bool* open);

class CollapsibleParts {
 public:
  Element Trigger;
  // The panel's inner element, or the zero Element when nothing is built.
  Element Panel(const std::function<void()>& content) const;
  float Progress() const { return parts.progress; }

  collapsibleParts parts;
};

CollapsibleParts CollapsibleBase(const Context& c, bool* open);

}  // namespace kivo::ui
