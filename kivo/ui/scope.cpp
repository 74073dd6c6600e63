// Modal and popover scopes: the scope each element is committed in, focus pulled into the
// topmost modal, popovers placed after their trigger in Tab order, presses outside popovers,
// and overlay layers that remember who opened them.
#include <algorithm>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

// The commit position lives in commitScope as a modal, a popover anchor and a focus group, and
// enterScope narrows it for each node that opens one of these. A popover takes its modal from the
// state of its anchor, so the anchor's scope must be stored before the popover is entered.
// focusOrder and focusScopes run in parallel, index for index, and must be reordered together.
// arrangeFocus does that through placePopovers before it looks for a modal's first entry, so focus
// lands by the final Tab order.
void engine::enterScope(node* n) {
  if ((n->flags & flagModal) != 0) {
    commitScope = focusScope{n->id, 0, 0};
    modal = n->id;
    modalLayer = 0;
    for (node* p = n; p != nullptr; p = p->parent) {
      if (p->parent != nullptr && p->parent->id == kOverlayID) {
        modalLayer = p->id;
        break;
      }
    }
  }
  if (n->popover != nullptr) {
    uint64_t scope = n->popover->st != nullptr ? n->popover->st->scope : 0;
    commitScope = focusScope{scope, n->popover->id, 0};
  }
  if (n->focusGroup != 0 && commitScope.group == 0) {
    commitScope.group = n->id;
    groups[n->id] = groupInfo{n->focusGroup, n->rtl(), n->groupSelects, 0};
  }
  if (n->st != nullptr) n->st->scope = commitScope.modal;
}

// Focus already inside the modal stays put, and a modal without a focusable entry leaves focus
// unchanged.
void engine::arrangeFocus() {
  if (std::any_of(focusScopes.begin(), focusScopes.end(), [](const focusScope& s) { return s.anchor != 0; })) {
    placePopovers();
  }
  if (modal == 0) return;
  state* f = focused != 0 ? stateOf(focused) : nullptr;
  if (f != nullptr && f->scope == modal) return;
  for (size_t i = 0; i < focusOrder.size(); i++) {
    if (focusScopes[i].modal == modal) {
      setFocus(focusOrder[i]);
      return;
    }
  }
}

// Walks depth first from entries without a listed anchor, so nested popovers follow their own
// triggers: A, B, P with P anchored to A becomes A, P, B.
void engine::placePopovers() {
  std::unordered_map<uint64_t, size_t> index;
  for (size_t i = 0; i < focusOrder.size(); i++) index.emplace(focusOrder[i], i);
  std::unordered_map<uint64_t, std::vector<size_t>> under;
  for (size_t i = 0; i < focusOrder.size(); i++) {
    uint64_t a = focusScopes[i].anchor;
    if (a != 0 && index.count(a) != 0) under[a].push_back(i);
  }
  if (under.empty()) return;
  std::vector<uint64_t> order;
  std::vector<focusScope> scopes;
  std::vector<bool> visited(focusOrder.size(), false);
  std::function<void(size_t)> visit = [&](size_t p) {
    if (visited[p]) return;
    visited[p] = true;
    order.push_back(focusOrder[p]);
    scopes.push_back(focusScopes[p]);
    if (auto it = under.find(focusOrder[p]); it != under.end()) {
      for (size_t q : it->second) visit(q);
    }
  };
  for (size_t i = 0; i < focusOrder.size(); i++) {
    uint64_t a = focusScopes[i].anchor;
    if (a == 0 || index.count(a) == 0) visit(i);
  }
  // Entries anchored to each other in a ring are not reached from above; this pass keeps them from
  // being dropped.
  for (size_t i = 0; i < focusOrder.size(); i++) visit(i);
  focusOrder.swap(order);
  focusScopes.swap(scopes);
}

bool node::PressedOutside() {
  engine* e = rt();
  if (e == nullptr || e->downs.empty()) return false;
  uint64_t id = e->downs.back();
  uint64_t anchorID = popover != nullptr ? popover->id : 0;
  // Taking the anchor before the parent makes a press in a nested popover count as inside the
  // popover holding its trigger. The limit ends a walk around a ring of links.
  for (int i = 0; i < 1000 && id != 0; i++) {
    if (id == this->id || (anchorID != 0 && id == anchorID)) return false;
    state* st = e->stateOf(id);
    if (st == nullptr) break;
    id = st->anchor != 0 ? st->anchor : st->parent;
  }
  e->consumed = true;
  return true;
}

node* context::overlayLayer(const std::function<void(node*)>& fn, uint64_t owner) {
  node* o = overlayRoot();
  node* prev = parent;
  parent = o;
  if (owner != 0) {
    nextKey = anyKey(owner);
    keySet = true;
  }
  node* layer = newElement(kindBox);
  layer->flags |= flagOutOfFlow | flagPassThrough;
  for (auto& l : layer->inset) l = length{0, lengthPx};
  // Recorded once per layer, because on later passes focus may already have moved into it.
  if (!inert && rt->openers.count(layer->id) == 0) rt->openers[layer->id] = rt->focused;
  parent = layer;
  if (fn) fn(layer);
  parent = prev;
  return layer;
}

}  // namespace kivo::ui
