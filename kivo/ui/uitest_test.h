// Small builders shared by the painting tests: an engine without a host, nodes linked by
// hand, and a paint of one frame.
#pragma once

#include <deque>

#include "kivo/ui/runtime.h"

namespace kivo::ui::testing {

// The frame time ms milliseconds after the start of time, for motion and pose steps.
inline Time at(int ms) { return Time{} + std::chrono::milliseconds(ms); }

struct fixture {
  engine e;
  std::deque<node> nodes;
  uint64_t nextID = 1;

  fixture() {
    e.c.theme = LightTheme();
    e.frame = 1;
  }

  // A box at (x, y, w, h) under parent (none for the root), with a state of its own.
  node* box(node* parent, float x, float y, float w, float h) {
    node& n = nodes.emplace_back();
    n.c = &e.c;
    n.id = nextID++;
    n.x = x;
    n.y = y;
    n.w = w;
    n.h = h;
    n.st = e.lookState(n.id);
    if (parent != nullptr) {
      n.parent = parent;
      n.depth = parent->depth + 1;
      if (parent->last != nullptr)
        parent->last->next = &n;
      else
        parent->first = &n;
      parent->last = &n;
      parent->nchild++;
      n.st->parent = parent->id;
    }
    return &n;
  }

  // Paints root into a w x h scene at the scale.
  scene::Scene& paint(node* root, float w, float h, float scale = 1) {
    e.c.root = root;
    e.paint(root, w, h, scale);
    return e.scene;
  }

  // A painter over the engine's scene for direct calls, as inside a frame.
  Painter& painter(float w, float h, float scale = 1) {
    e.scene.Reset();
    Painter& p = e.painter;
    p.rt = &e;
    p.s = &e.scene;
    p.scale = scale;
    p.opacity = 1;
    p.clip = Rect{0, 0, w, h};
    p.transform = scene::Affine{};
    return p;
  }
};

}  // namespace kivo::ui::testing
