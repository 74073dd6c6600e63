// Program-steered scrolling: adopting a ScrollState's position into its box, glides toward
// requested positions, animated wheel steps and revealing elements inside enclosing scroll
// boxes.
#include "kivo/ui/scroll.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/error.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/list.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

// A scroll position is held in the box's state and in the bound ScrollState, and adoptScroll
// carries differences from the second to the first. ScrollTo and wheelBy only set a target; the
// next adoptScroll advances the glide, which writes X and Y, and then copies them into the state.
// wheelBy finds its ScrollState through the state's track pointer, so adoptScroll must have bound
// it earlier. reveal moves ordinary boxes directly and writes the result to both places, so that
// the next adoption finds no difference to undo.
wheelHookFn installedWheelHook = nullptr;

}  // namespace

// A glide under way is kept and only given a new target, so its channels carry on from where they
// are. The target is not clamped here, since the range is applied at each step of the glide.
void ScrollState::ScrollTo(float x, float y, const Animation& a) {
  if (!std::isfinite(x) || !std::isfinite(y)) notFinite("scroll");
  if (a.Duration.count() < 0 || a.Delay.count() < 0) base::Fatal("ui: animation durations must not be negative");
  if (!glide) glide = std::make_unique<scrollGlide>();
  glide->to = {x, y};
  glide->a = a;
  glide->moved = true;
  glide->wheel = false;
}

// The pointer is kept, not a copy, so the Animation must outlive the wheel steps that read it.
void ScrollState::AnimateWheel(const Animation* a) {
  wheelAnimation = a;
  installedWheelHook = wheelBy;
}

wheelHookFn wheelHook() { return installedWheelHook; }

double glideStep(double at, double v, float scale) {
  // The shortest step of eighths of a unit that is whole pixels; a scale no such step fits
  // steps by one pixel, which the renderer may not pair exactly but draws right all the same.
  double q = scale > 0 ? 1 / static_cast<double>(scale) : 1;
  for (int m = 1; m <= 32 && scale > 0; m++) {
    const double len = m / 8.0, px = len * static_cast<double>(scale);
    if (px >= 1 && px == std::floor(px)) {
      q = len;
      break;
    }
  }
  return at + q * std::round((v - at) / q);
}

void glide(node* n, ScrollState& s) {
  engine* e = n->rt();
  state* st = n->st;
  if (e == nullptr || st == nullptr || !s.glide) return;
  scrollGlide& g = *s.glide;
  Time now = e->c.now;
  // A glide that is new, or that missed a frame, starts again from the box's present position
  // rather than from stale channel values.
  if (!g.placed || g.frame + 1 < e->frame) {
    g.x = channel::restingAt(st->scrollX, now);
    g.y = channel::restingAt(st->scrollY, now);
    g.placed = true;
    g.moved = true;
  }
  g.frame = e->frame;
  double gx = std::clamp(static_cast<double>(g.to[0]), 0.0, static_cast<double>(std::max(s.MaxX, 0.0f)));
  double gy = std::clamp(static_cast<double>(g.to[1]), 0.0, static_cast<double>(std::max(s.MaxY, 0.0f)));
  // The clamped goal also changes when the range does, so content that grows or shrinks during a
  // glide redirects it.
  if (g.moved || gx != g.x.goal() || gy != g.y.goal()) {
    g.moved = false;
    if (e->reduceMotion || e->instant()) {
      g.x.rest(gx, now);
      g.y.rest(gy, now);
    } else {
      headFor(g.x, g.a, now, gx);
      headFor(g.y, g.a, now, gy);
    }
  }
  g.x.advance(now);
  g.y.advance(now);
  // A pending channel counts as moving, otherwise a glide that has yet to start would be dropped
  // here.
  const bool moving = g.x.moving || g.y.moving || g.x.pending || g.y.pending;
  if (!moving) {
    s.X = static_cast<float>(g.x.value);
    s.Y = static_cast<float>(g.y.value);
    // This destroys the object g refers to, so g must not be used afterwards.
    s.glide.reset();
    return;
  }
  // On the way the box steps by whole device pixels from where it is; the last step lands
  // exactly on the goal.
  const float scale = e->painted[2] > 0 ? e->painted[2] : 1;
  s.X = static_cast<float>(glideStep(st->scrollX, g.x.value, scale));
  s.Y = static_cast<float>(glideStep(st->scrollY, g.y.value, scale));
  e->animating = true;
}

bool adoptScroll(node* n) {
  state* st = n->st;
  if (st == nullptr) return false;
  st->track = n->track;
  ScrollState* s = n->track;
  if (s == nullptr) return false;
  if (s->glide) glide(n, *s);
  // Compared as floats because the state holds doubles; otherwise mere rounding would look like a
  // move made by the program.
  bool dx = s->X != static_cast<float>(st->scrollX), dy = s->Y != static_cast<float>(st->scrollY);
  if (!dx && !dy) return false;
  engine* e = n->rt();
  uint64_t frame = e != nullptr ? e->frame : 0;
  // The start position is taken once per frame, so several moves in one frame still measure from
  // where the box stood before the first.
  if (st->moveFrame != frame) {
    st->moveFrame = frame;
    st->startX = st->scrollX;
    st->startY = st->scrollY;
  }
  if (dx) st->scrollX = s->X;
  if (dy) st->scrollY = s->Y;
  return true;
}

void TrackScroll(node* n, ScrollState* s) {
  if (n == nullptr) return;
  n->track = s;
  // Children already present may have been built for the old position, so only then is the engine
  // marked.
  if (adoptScroll(n) && n->first != nullptr) {
    if (engine* e = n->rt()) e->consumed = true;
  }
}

bool wheelBy(state* st, float dx, float dy) {
  bool sx = (st->flags & flagScrollX) != 0, sy = (st->flags & flagScrollY) != 0;
  if ((dx == 0 || !sx) && (dy == 0 || !sy)) return false;
  ScrollState* t = st->track;
  if (t == nullptr) return false;
  if (st->rtl) dx = -dx;
  double bx = st->scrollX, by = st->scrollY;
  // Quick wheel steps add up from the target: at 30 on the way to 100, a step of 50 aims for 150,
  // not 80. A glide the program started is instead replaced from the current position.
  if (t->glide && t->glide->wheel) {
    bx = t->glide->to[0];
    by = t->glide->to[1];
  }
  double tx = bx, ty = by;
  if (sx && dx != 0) tx = std::clamp(bx + dx, 0.0, std::max(st->contentW - static_cast<double>(st->w), 0.0));
  if (sy && dy != 0) ty = std::clamp(by + dy, 0.0, std::max(st->contentH - static_cast<double>(st->h), 0.0));
  // With a limit of 200, another step down returns true while the box is still gliding there and
  // false once it rests at 200.
  if (tx == bx && ty == by) return st->scrollX != tx || st->scrollY != ty;
  t->ScrollTo(static_cast<float>(tx), static_cast<float>(ty),
              t->wheelAnimation != nullptr ? *t->wheelAnimation : Animation{});
  // ScrollTo clears this mark, so it has to be set afterwards.
  t->glide->wheel = true;
  return true;
}

void reveal(node* n) {
  memoRelative(n);  // a kept subtree may still hold the last frame's window positions
  while (n->parent != nullptr && n->parent->kind == kindText) n = n->parent;
  const double nw = n->w, nh = n->h;
  double x = n->x, y = n->y;
  node* child = n;
  for (node* cur = n->parent; cur != nullptr; child = cur, cur = cur->parent) {
    if (cur->scrolls() && !outOfFlow(child) && cur->st != nullptr) {
      state* st = cur->st;
      // A position set by the program is taken in first, or the reveal would measure from an old
      // offset.
      adoptScroll(cur);
      bool hx = (cur->flags & flagScrollX) != 0, hy = (cur->flags & flagScrollY) != 0;
      double maxX = hx ? std::max(cur->contentW - static_cast<double>(cur->w), 0.0) : 0;
      double maxY = hy ? std::max(cur->contentH - static_cast<double>(cur->h), 0.0) : 0;
      double base = cur->scrollBase;
      bool rtl = hx && cur->rtl();
      // In a right-to-left box the stored position counts from the right edge, so s is the offset
      // from the left: with maxX 300, stored 0 means s is 300.
      double s = rtl ? maxX - st->scrollX : st->scrollX;
      // What floats over the box's edges (its scroll bars' insets) hides as its border does.
      const std::array<float, 4>& in = cur->barInset;
      double left = x - s, bl = cur->border[3] + in[3], right = static_cast<double>(cur->w) - cur->border[1] - in[1];
      if (left < bl) {
        s -= bl - left;
      } else if (double over = x + nw - s - right; over > 0) {
        // The smaller amount keeps the left edge in view. In a box 100 wide without insets, an
        // element at 150 and 40 wide scrolls by 90, but one 120 wide scrolls by 150, not 170.
        s += std::min(over, left - bl);
      }
      double sx = std::clamp(s, 0.0, maxX);
      double storedX = rtl ? maxX - sx : sx;
      double ty = y + base, top = ty - st->scrollY;
      double bt = cur->border[0] + in[0], bottom = static_cast<double>(cur->h) - cur->border[2] - in[2];
      double sy = st->scrollY;
      if (top < bt) {
        sy = st->scrollY - (bt - top);
      } else if (double over = ty + nh - st->scrollY - bottom; over > 0) {
        sy = st->scrollY + std::min(over, top - bt);
      }
      sy = std::clamp(sy, 0.0, maxY);
      if (storedX != st->scrollX || sy != st->scrollY) {
        engine* e = cur->rt();
        uint64_t frame = e != nullptr ? e->frame : 0;
        if (st->moveFrame != frame) {
          st->moveFrame = frame;
          st->startX = st->scrollX;
          st->startY = st->scrollY;
        }
        if (cur->list != nullptr) {
          relayoutList(cur, child, sy);
          ty = child->y + cur->scrollBase;
        } else {
          st->scrollX = storedX;
          st->scrollY = sy;
          if (cur->track != nullptr) {
            cur->track->X = static_cast<float>(st->scrollX);
            cur->track->Y = static_cast<float>(st->scrollY);
          }
        }
      }
      // The next outer box must see the element where this one now shows it, so the updated offset
      // is subtracted before moving to the parent's coordinates.
      x -= rtl ? maxX - st->scrollX : st->scrollX;
      y = ty - st->scrollY;
    }
    x += cur->x;
    y += cur->y;
  }
}

void revealAll(node* root, const std::vector<uint64_t>& ids) {
  if (root == nullptr || ids.empty()) return;
  std::unordered_map<uint64_t, node*> found;
  for (uint64_t id : ids) found.emplace(id, nullptr);
  // Repeated IDs share one entry, so the count is of distinct IDs and the walk can stop early.
  size_t left = found.size();
  std::vector<node*> stack{root};
  while (!stack.empty() && left > 0) {
    node* n = stack.back();
    stack.pop_back();
    if (auto it = found.find(n->id); it != found.end() && it->second == nullptr) {
      it->second = n;
      left--;
    }
    // Children in order: push the last first.
    size_t mark = stack.size();
    for (node* c = n->first; c != nullptr; c = c->next) stack.push_back(c);
    // Children a, b, c end up as c, b, a, so a is popped first and the first match is the first in
    // document order.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  for (uint64_t id : ids)
    if (node* n = found[id]) reveal(n);
}

}  // namespace kivo::ui
