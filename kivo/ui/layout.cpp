// A first, deliberately small layout: columns (or rows) of boxes with pixel, percent or
// stretched sizes, and out-of-flow children placed by their pixel insets. It lets the frame
// loop run end to end until flexbox, grid and inline layout take its place.
#include "kivo/ui/layout.h"

#include <algorithm>

#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

float resolve(const length& l, float ref, float fallback) {
  switch (l.u) {
    case lengthPx:
      return l.v;
    case lengthPercent:
      return ref * l.v / 100;
    default:
      return fallback;
  }
}

void layoutBox(node* n, float w, float h);

void place(node* n, float x, float y, float w, float h) {
  n->x = x;
  n->y = y;
  layoutBox(n, w, h);
}

void layoutBox(node* n, float w, float h) {
  n->w = w;
  n->h = h;
  float x0 = n->x + n->pad[3] + n->border[3], y0 = n->y + n->pad[0] + n->border[0];
  float iw = std::max(w - n->pad[1] - n->pad[3] - n->border[1] - n->border[3], 0.0f);
  float ih = std::max(h - n->pad[0] - n->pad[2] - n->border[0] - n->border[2], 0.0f);
  float fixed = 0, grow = 0;
  int count = 0;
  for (node* c = n->first; c != nullptr; c = c->next) {
    if ((c->flags & flagOutOfFlow) != 0) continue;
    const length& main = n->row ? c->width : c->height;
    fixed += resolve(main, n->row ? iw : ih, 0);
    grow += main.u == lengthAuto ? c->grow : 0;
    count++;
  }
  float gap = n->row ? n->gapX : n->gapY;
  float room = std::max((n->row ? iw : ih) - fixed - gap * std::max(count - 1, 0), 0.0f);
  float pos = 0;
  for (node* c = n->first; c != nullptr; c = c->next) {
    if ((c->flags & flagOutOfFlow) != 0) {
      float pw = w, ph = h;
      float l = resolve(c->inset[3], pw, 0), t = resolve(c->inset[0], ph, 0);
      float cw = resolve(c->width, pw, c->inset[1].u != lengthAuto ? pw - l - resolve(c->inset[1], pw, 0) : 0);
      float ch = resolve(c->height, ph, c->inset[2].u != lengthAuto ? ph - t - resolve(c->inset[2], ph, 0) : 0);
      place(c, n->x + l, n->y + t, std::max(cw, 0.0f), std::max(ch, 0.0f));
      continue;
    }
    if (n->row) {
      float cw = resolve(c->width, iw, grow > 0 ? room * c->grow / grow : 0);
      float ch = resolve(c->height, ih, ih);
      place(c, x0 + pos, y0, cw, ch);
      pos += cw + gap;
    } else {
      float cw = resolve(c->width, iw, iw);
      float ch = resolve(c->height, ih, grow > 0 ? room * c->grow / grow : 0);
      place(c, x0, y0 + pos, cw, ch);
      pos += ch + gap;
    }
  }
}

}  // namespace

void layoutTree(engine&, node* root, float w, float h) {
  if (root == nullptr) return;
  root->x = 0;
  root->y = 0;
  layoutBox(root, w, h);
}

void placeInline(engine&, node*) {}

}  // namespace kivo::ui
