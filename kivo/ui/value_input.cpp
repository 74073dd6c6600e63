// Value inputs and after-input actions over the engine's list of after-input steps.
#include "kivo/ui/value_input.h"

#include <any>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {

bool enabled(const node* n) {
  for (const node* p = n; p != nullptr; p = p->parent)
    if ((p->flags & flagDisabled) != 0) return false;
  return n->st == nullptr || (n->st->flags & flagDisabled) == 0;
}

bool liveNode(const node* n) {
  engine* e = n->rt();
  return e != nullptr && n->st != nullptr && !e->closed;
}

}  // namespace

void onValueInput(node* n, std::function<void(node*)> fn) {
  engine* e = n->rt();
  if (e == nullptr) return;
  if (!n->valueInput) {
    e->afterInputs.emplace_back(n, [n] {
      if (n->valueInput) n->valueInput(n);
    });
  }
  n->valueInput = std::move(fn);
}

void afterInput(node* n, std::function<void()> fn) {
  engine* e = n->rt();
  if (e == nullptr || !fn) return;
  e->afterInputs.emplace_back(n, [n, fn = std::move(fn)] {
    if (liveNode(n) && enabled(n)) fn();
  });
}

void toggleInput(node* n) {
  if (n->st == nullptr) return;
  bool** bound = std::any_cast<bool*>(&n->st->valueBinding);
  if (bound == nullptr || *bound == nullptr) return;
  if (!n->Clicked()) return;
  **bound = !**bound;
  n->rt()->noteChanged(n->st);
}

}  // namespace kivo::ui
