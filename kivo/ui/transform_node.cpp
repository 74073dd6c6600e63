// Element transforms on the tree: the effective transform about the transform origin, world
// transforms, hit testing through clipping ancestors, and transforms of inline elements.
#include <cmath>

#include "kivo/ui/paint.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

const nodeRare node::noRare{};

node* node::Translate(float dx, float dy) {
  transform = transform.Then(Translation(dx, dy));
  return this;
}

// An icon stores the angle, replacing the earlier one, while other kinds add a turn to their
// transform. The check up front covers the icon path, which never reaches Rotation.
node* node::Rotate(float degrees) {
  if (!std::isfinite(degrees)) notFinite("transform");
  if (kind == kindIcon) {
    rotate = degrees;
    return this;
  }
  transform = transform.Then(Rotation(degrees));
  return this;
}

// The pivot is a fraction of the box, its centre unless an origin is set: a 100 by 50 box at (0,
// 0) turns about (50, 25). The pose map acts after the element's own transform, and both share
// this pivot.
scene::Affine node::transformAt(float bx, float by) const {
  const nodeRare* r = rareFields.get();
  scene::Affine m1 = r != nullptr ? r->poseM.Mul(transform.flat()) : transform.flat();
  if (!m1.Set) return m1;
  float ox = originSet ? originX : 0.5f, oy = originSet ? originY : 0.5f;
  float px = bx + ox * w, py = by + oy * h;
  // Read right to left: the pivot moves to zero, the map acts, and the pivot moves back.
  return scene::Translation(px, py).Mul(m1.Mul(scene::Translation(-px, -py)));
}

std::pair<float, float> state::local(float px, float py) const {
  auto [inv, ok] = world.Inverse();
  if (!ok) return {0, 0};
  scene::Vec2 q = inv.Point(px, py);
  return {q.X - x, q.Y - y};
}

// The point matters as well as the displacement, because under perspective the same step maps
// differently from place to place.
std::pair<float, float> state::vector(float px, float py, float dx, float dy) const {
  auto [inv, ok] = world.Inverse();
  if (!ok) return {0, 0};
  scene::Vec2 v = inv.VectorAt(px, py, dx, dy);
  return {v.X, v.Y};
}

bool engine::contains(const state* st, Rect box, float px, float py) const {
  auto [inv, ok] = st->world.Inverse();
  if (!ok) return false;
  scene::Vec2 q = inv.Point(px, py);
  if (!(box.X <= q.X && q.X < box.X + box.W && box.Y <= q.Y && q.Y < box.Y + box.H)) return false;
  // The walk up ends at parent 0 or at an id without state. The window point is mapped into each
  // clipping ancestor's own space, so a turned or scaled clip is tested against its untransformed
  // rounded rectangle.
  for (uint64_t id = st->parent; id != 0;) {
    auto it = states.find(id);
    if (it == states.end()) break;
    const state* a = it->second.get();
    if (a->clips) {
      auto [ainv, aok] = a->world.Inverse();
      if (!aok) return false;
      scene::Vec2 qa = ainv.Point(px, py);
      if (!roundedContains(a->clipRect, qa.X, qa.Y, a->clipRadii)) return false;
    }
    id = a->parent;
  }
  return 0 <= px && px < windowW && 0 <= py && py < windowH;
}

bool Painter::inlineTransforms() const {
  if (inlineNode == nullptr) return false;
  std::function<bool(node*)> any = [&](node* n) {
    for (node* c = n->first; c != nullptr; c = c->next)
      if (c->transform.set() || any(c)) return true;
    return false;
  };
  return any(inlineNode);
}

// Descends to the innermost inline element that holds rune r. Child ranges count from their
// parent's start, so base grows on the way down: with a child at 4 to 10 and its own child at 2 to
// 3, rune 6 is found in the inner one.
scene::Affine Painter::inlineTransform(int64_t r) const {
  if (inlineNode == nullptr) return scene::Affine{};
  node* found = inlineNode;
  int64_t base = 0;
  for (bool descended = true; descended;) {
    descended = false;
    for (node* c = found->first; c != nullptr; c = c->next) {
      if (base + c->runes[0] <= r && r < base + c->runes[1]) {
        base += c->runes[0];
        found = c;
        descended = true;
        break;
      }
    }
  }
  if (found == inlineNode) return scene::Affine{};
  auto [inv, ok] = inlineNode->world.Inverse();
  if (!ok) {
    scene::Affine z;
    z.Set = true;
    return z;
  }
  // Undoing the inline root's world leaves just the transforms between it and the element found.
  return inv.Mul(found->world);
}

bool Painter::inlineVisible(node* n) const {
  for (node* c = n->first; c != nullptr; c = c->next) {
    for (const Rect& f : c->frags)
      if (!transformRect(c->world, f).Intersect(clip).Empty()) return true;
    if (inlineVisible(c)) return true;
  }
  return false;
}

std::array<double, 4> accessBounds(const node* n) {
  Rect r = transformRect(n->world, Rect{n->x, n->y, n->w, n->h});
  return {r.X, r.Y, r.W, r.H};
}

// Goes from parent to child because each world builds on the parent's finished one; an overlay
// root starts afresh. The copy in st is what hit testing reads.
void node::updateWorld() {
  scene::Affine wd = transformAt(x, y);
  if (parent != nullptr && (c == nullptr || c->overlay != this)) wd = parent->world.Mul(wd);
  world = wd;
  if (st != nullptr) st->world = wd;
  for (node* ch = first; ch != nullptr; ch = ch->next) ch->updateWorld();
}

bool node::insideReposed() const {
  for (const node* p = parent; p != nullptr; p = p->parent) {
    if (p->reposed) return true;
    // The overlay root is itself tested above before the walk stops at it.
    if (p->c != nullptr && p->c->overlay == p) break;
  }
  return false;
}

}  // namespace kivo::ui
