// Toolbar overflow: items keep their order; the first one that would run past the room left
// beside the overflow button, and every item after it, collapse into the list.
#include "kivo/ui/toolbar.h"

#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {

// Fits a toolbar to its width by hiding trailing children and listing them as overflow entries.
// layoutToolbar first undoes the previous folding, then measures, picks the first item to fold and
// lets appendToolbarItems describe each folded one. The last in-flow child is taken as the
// overflow button and is itself folded when all items fit.
void collapse(node* n) {
  n->flags |= flagHidden | flagOutOfFlow;
  n->collapsed = true;
}

}  // namespace

void appendToolbarItems(std::vector<toolbarItem>& list, node* n) {
  if ((n->flags & (flagPress | flagOpensMenu)) != 0) {
    toolbarItem it;
    it.id = n->id;
    it.label = !n->label.empty() ? n->label : n->innerText();
    it.toggle = (n->flags & flagToggle) != 0;
    it.checked = n->checked == 2;
    it.menu = (n->flags & flagOpensMenu) != 0;
    it.disabled = disabledUp(n) || (n->st != nullptr && (n->st->flags & flagDisabled) != 0);
    list.push_back(std::move(it));
    return;
  }
  for (node* ch = n->first; ch != nullptr; ch = ch->next) appendToolbarItems(list, ch);
}

void layoutToolbar(node* n, float available) {
  // Folded children are out of flow and would be missed below, so they must be restored before
  // measuring.
  for (node* ch = n->first; ch != nullptr; ch = ch->next) {
    if (!ch->collapsed) continue;
    ch->flags &= ~(flagHidden | flagOutOfFlow);
    ch->collapsed = false;
  }
  std::vector<node*> items;
  for (node* ch = n->first; ch != nullptr; ch = ch->next)
    if (!outOfFlow(ch)) items.push_back(ch);
  if (items.empty()) return;
  node* button = items.back();
  items.pop_back();
  float gap = n->gapX;
  size_t k = items.size();
  float need = 0;
  for (size_t i = 0; i < items.size(); i++) need += intrinsic(items[i], true) + marginX(items[i]) + (i > 0 ? gap : 0);
  // Half a pixel of slack absorbs rounding. Three 30-pixel items with 4-pixel gaps need 98; at 80,
  // a 20-pixel button leaves room for 56, so only the first stays.
  if (need > available + 0.5f) {
    float room = available - (intrinsic(button, true) + marginX(button)) - gap;
    float run = 0;
    for (size_t i = 0; i < items.size(); i++) {
      run += intrinsic(items[i], true) + marginX(items[i]) + (i > 0 ? gap : 0);
      if (run > room + 0.5f) {
        k = i;
        break;
      }
    }
  }
  // The toolbar must have its overflow list set by now; the list is rebuilt on each layout.
  std::vector<toolbarItem>* list = n->overflow;
  list->clear();
  size_t lastAdded = 0;
  for (size_t i = k; i < items.size(); i++) {
    size_t before = list->size();
    appendToolbarItems(*list, items[i]);
    size_t added = list->size() - before;
    if (added > 0) {
      // An item with several entries is set apart on both sides: a separator goes before it and
      // before the next item that adds entries.
      if (added > 1 || lastAdded > 1) (*list)[before].startsGroup = true;
      lastAdded = added;
    }
    collapse(items[i]);
  }
  if (k == items.size()) collapse(button);
}

void installToolbarLayout(engine& e) { e.lay.widgets.layoutToolbar = layoutToolbar; }

}  // namespace kivo::ui
