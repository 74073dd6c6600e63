/*
 * Measures a column's cells, fixes them all at the widest result and stores that width under the
 * column's key.
 */
#include "kivo/ui/table.h"

#include <algorithm>

#include "kivo/ui/layout.h"

namespace kivo::ui {

void tableFit::apply() {
  if (done) return;
  done = true;
  if (drag != nullptr) drag->fit.clear();
  float W = 0;
  for (node* c : cells) {
    // Clears any earlier width first, so the cell is measured by its content.
    c->width = length{};
    W = std::max(W, intrinsic(c, true));
  }
  for (node* c : cells) {
    c->width = length{W, lengthPx};
    c->grow = 0;
    c->shrink = 0;
  }
  if (layout != nullptr) {
    // The map is copied, not edited, so holders of the old one see no change.
    auto next = layout->Widths ? std::make_shared<std::map<std::string, float>>(*layout->Widths)
                               : std::make_shared<std::map<std::string, float>>();
    (*next)[id] = W;
    layout->Widths = std::move(next);
  }
}

}  // namespace kivo::ui
