// Value drags inside a window: an element's value follows the pointer from a drag source to
// a drop target, shown as a faded picture of the source (with a count badge when several
// things move); scroll boxes under the pointer scroll near their edges; Escape cancels; the
// release hands the value to the target. A source with a data source starts a native data
// drag through the platform instead.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>

#include "kivo/transfer/transfer.h"

namespace kivo::ui {

struct node;

// The window's live drag.
struct valueDrag {
  uint64_t src = 0;
  std::any value;  // may be empty for a native drag
  float offX = 0, offY = 0;  // the press point in the source's own coordinates
  uint64_t over = 0;         // the drop target under the pointer
  node* elem = nullptr;      // the source as built in this frame
  bool canceled = false;
  bool native = false;
};

// A dragged value that stands for several things: the picture shows the count. A value has
// a count when it holds a std::shared_ptr<const dragCounter>.
struct dragCounter {
  virtual ~dragCounter() = default;
  virtual int64_t dragCount() const = 0;
};

// The count of a dragged value; 1 for a value without one.
int64_t dragCountOf(const std::any& value);

// A native drag source: the options of the platform drag and the payload made at its start.
struct dataSource {
  transfer::DragOptions options;
  std::function<transfer::Data()> data;
};

// ---- Element roles (set in every build of the element) ----
// A drag source of a fixed value, or of a value made when the drag starts.
void dragSource(node* n, std::any value);
void dragSourceFn(node* n, std::function<std::any()> fn);
// A native drag source.
void dragData(node* n, std::shared_ptr<dataSource> source);
// A drop target for values that accepts takes.
void dropValue(node* n, std::function<bool(const std::any&)> accepts);
// The value dropped on the element in the pass after the drop (and where, in window
// coordinates); false when nothing was dropped.
bool droppedValue(node* n, std::any* value, float* x, float* y);

}  // namespace kivo::ui
