// Painting-only moves of laid-out subtrees, and the offset of a spring-driven draggable.
#include "kivo/ui/draggable.h"

#include <algorithm>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

// Tests the node before its children and stops at the first transform set; a subtree without one
// is walked in full.
bool hasVisualTransform(const node* n) {
  if (n->world.Set) return true;
  for (const node* c = n->first; c != nullptr; c = c->next)
    if (hasVisualTransform(c)) return true;
  return false;
}

void shiftVisual(node* n, float dx, float dy) {
  if (dx == 0 && dy == 0) return;
  scene::Affine t = scene::Translation(dx, dy);
  // A std::function, because the lambda has to call itself by name to reach the deeper levels.
  std::function<void(node*)> walk = [&](node* e) {
    e->world = t.Mul(e->world);
    for (node* c = e->first; c != nullptr; c = c->next) walk(c);
  };
  walk(n);
}

void restoreVisual(node* n) {
  // A node without a state keeps the world it has, including any earlier shiftVisual.
  if (n->st != nullptr) n->world = n->st->world;
  for (node* c = n->first; c != nullptr; c = c->next) restoreVisual(c);
}

void shift(node* n, float dx, float dy) {
  n->x += dx;
  n->y += dy;
  for (Rect& f : n->frags) {
    f.X += dx;
    f.Y += dy;
  }
  for (node* c = n->first; c != nullptr; c = c->next) shift(c, dx, dy);
}

std::string itoa(int64_t n) { return std::to_string(n); }

std::pair<float, float> dragRec::shown() const {
  float x = static_cast<float>(ch[0].value), y = static_cast<float>(ch[1].value);
  // Only a rigid drag with bounds is limited; bit 1 of axes limits x, bit 2 limits y. With X = -10
  // and W = 50, x = 60 gives 40.
  if (rigid && bounded) {
    if ((axes & 1) != 0) x = std::clamp(x, bounds.X, bounds.X + bounds.W);
    if ((axes & 2) != 0) y = std::clamp(y, bounds.Y, bounds.Y + bounds.H);
  }
  return {x, y};
}

}  // namespace kivo::ui
