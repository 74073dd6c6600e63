// Out-of-flow children (by insets, anchored to the parent, anchored to another element) and
// the place pass that turns parent-relative positions into window coordinates and applies,
// clamps and publishes scroll positions.
#include <algorithm>

#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"

namespace kivo::ui {

// Codes 9 to 11 name the start side and 12 to 14 the end side, top to bottom, and start is the
// left column unless rtl swaps it: AnchorStart (10) in rtl gives row 1, column 2, so 5,
// AnchorRight. Anything above 14 counts as 14.
uint8_t physical(uint8_t anchor, bool rtl) {
  if (anchor <= 8) return anchor;
  if (anchor > 14) anchor = 14;
  int rowPart = (anchor - 9) % 3;
  bool startSide = anchor <= 11;
  int col = (startSide != rtl) ? 0 : 2;
  return static_cast<uint8_t>(rowPart * 3 + col);
}

std::pair<float, float> fractions(uint8_t physicalAnchor) {
  return {static_cast<float>(physicalAnchor % 3) * 0.5f, static_cast<float>(physicalAnchor / 3) * 0.5f};
}

// The code is 1 + 15 * at + self, which leaves 0 free to mean no attachment. Code 91 gives (6, 0):
// the element's top left corner on the bottom left corner of the other box.
std::pair<uint8_t, uint8_t> anchors(uint8_t attachment) {
  return {static_cast<uint8_t>((attachment - 1) / 15), static_cast<uint8_t>((attachment - 1) % 15)};
}

// p and s are the target's start and size, e the element's size, t and f the anchor fractions on
// target and element, o the offset and W the window size.
float alongTarget(float p, float s, float t, float f, float e, float o, float W) {
  float r = p + t * s - f * e + o;
  float L = W - 4;
  auto overflow = [&](float q) { return std::max(q + e - L, 0.0f) + std::max(4 - q, 0.0f); };
  if (overflow(r) > 0) {
    // The mirrored place swaps both anchors and negates the offset, and is taken if it overflows
    // less. With p 560, s 30, t 1, f 0, e 100, o 8 and W 600, r is 598 and overflows by 102, while
    // m is 452 and fits.
    float m = p + (1 - t) * s - (1 - f) * e - o;
    if (overflow(m) < overflow(r)) r = m;
  }
  // An element lying wholly beside its target stays there even if it overflows, since clamping
  // could slide it over the target.
  if ((t == 1 && f == 0) || (t == 0 && f == 1)) return r;
  // The outer max decides for an element too large for the window: its start edge stays at 4 and
  // its end overflows.
  if (overflow(r) > 0) r = std::max(4.0f, std::min(r, L - e));
  return r;
}

namespace {

// The horizontal scroll a box shows: mirrored in a right-to-left box that scrolls sideways.
double scrollLeft(const node* n) {
  if (n->st == nullptr) return 0;
  if ((n->flags & flagScrollX) != 0 && n->rtl()) {
    // Scroll 0 shows the right end here: content 500 wide in a box of 300 gives 200 at scrollX 0
    // and 0 at scrollX 200.
    double maxX = std::max(n->contentW - static_cast<double>(n->w), 0.0);
    return maxX - n->st->scrollX;
  }
  return n->st->scrollX;
}

// The horizontal scroll of the box that n follows.
double followedScroll(const node* n) {
  const node* f = n->followX;
  if (f == nullptr || f->st == nullptr) return 0;
  // Callers subtract this, so in rtl a growing scroll moves the follower to the right. At scroll 0
  // it stays where layout put it.
  return f->rtl() ? -f->st->scrollX : f->st->scrollX;
}

// Width comes first because an unresolved height is measured at that width.
void sizeAnchored(node* c, float pw, float ph, float* w, float* h) {
  if (auto [v, ok] = resolve(c->width, base(pw)); ok)
    *w = clampW(c, v, pw);
  else
    *w = fitWidth(c, pw, pw);
  if (auto [v, ok] = resolve(c->height, base(ph)); ok)
    *h = clampH(c, v, ph);
  else
    *h = heightAt(c, *w, ph);
}

void attach(node* c, node* parent, float pw, float ph) {
  float w, h;
  sizeAnchored(c, pw, ph, &w, &h);
  auto [at, self] = anchors(c->attach);
  auto [ax, ay] = fractions(physical(at, c->rtl()));
  auto [sx, sy] = fractions(physical(self, c->rtl()));
  auto [dx, dy] = relative(c, pw, ph);
  // pw and ph span the box inside the borders, so the left and top borders are added to make the
  // position relative to the parent's border box.
  c->x = ax * pw + parent->border[3] - sx * w + dx;
  c->y = ay * ph + parent->border[0] - sy * h + dy;
  layoutBox(c, w, h);
}

// The target's box in the window with its transforms and its ancestors' applied.
Rect visualBox(const node* t) {
  Rect r = laidOutBox(t);
  // Transforms apply from the target outwards, each about its own node's origin, so an ancestor's
  // transform acts on the result of the inner ones.
  for (const node* p = t; p != nullptr; p = p->parent) {
    if (!p->transform.set()) continue;
    auto [ox, oy] = laidOutOrigin(p);
    r = p->transformAt(ox, oy).Bounds(r);
  }
  return r;
}

void attachTo(node* c, node* parent, float pw, float ph) {
  float w, h;
  sizeAnchored(c, pw, ph, &w, &h);
  Rect T = visualBox(c->popover);
  auto [at, self] = anchors(c->attach);
  auto [ax, ay] = fractions(physical(at, c->rtl()));
  auto [sx, sy] = fractions(physical(self, c->rtl()));
  // Margins act as an offset from the target here. An automatic one is stored as +Inf and has to
  // count as 0, or the position would become infinite.
  auto m = [&](size_t i) { return isAuto(c->margin[i]) ? 0.0f : c->margin[i]; };
  float W = 0, H = 0;
  if (engine* e = c->rt()) {
    W = e->c.w;
    H = e->c.h;
  }
  float x = alongTarget(T.X, T.W, ax, sx, w, m(3) - m(1), W);
  float y = alongTarget(T.Y, T.H, ay, sy, h, m(0) - m(2), H);
  auto [dx, dy] = relative(c, pw, ph);
  auto [px, py] = laidOutOrigin(parent);
  // alongTarget works in window coordinates, while place will add the parent's origin, so that
  // origin is taken off here. The relative offset joins after flipping and clamping and can
  // therefore push the element past the window margin.
  c->x = x + dx - px;
  c->y = y + dy - py;
  layoutBox(c, w, h);
}

void byInsets(node* c, node* parent, float pw, float ph) {
  auto [l, hasL] = resolve(c->inset[3], base(pw));
  auto [r, hasR] = resolve(c->inset[1], base(pw));
  auto [t, hasT] = resolve(c->inset[0], base(ph));
  auto [b, hasB] = resolve(c->inset[2], base(ph));
  const auto& mg = c->margin;
  float w, h;
  if (auto [v, ok] = resolve(c->width, base(pw)); ok)
    w = clampW(c, v, pw);
  else if (hasL && hasR)
    w = clampW(c, pw - l - r - marginX(c), pw);
  else
    w = fitWidth(c, pw - marginX(c), pw);
  if (auto [v, ok] = resolve(c->height, base(ph)); ok)
    h = clampH(c, v, ph);
  else if (hasT && hasB)
    h = clampH(c, ph - t - b - marginY(c), ph);
  else
    h = heightAt(c, w, ph);
  float x;
  // The left edge leads unless just the right inset is set, or neither is set in rtl.
  if (hasL || (!hasR && !c->rtl())) {
    x = (isAuto(mg[3]) ? 0 : mg[3]) + (hasL ? l : 0);
    if (hasR) {
      // With pw 400, insets 10 and 30, w 200 and no margins, free is 160. Ltr keeps x at 10; rtl
      // adds 160, giving 170, so that the right edge at 370 honours the right inset. Automatic
      // margins take the space instead, but not a negative one, so an oversized box stays at its
      // left inset.
      float free = pw - l - r - w - marginX(c);
      if (isAuto(mg[3]) && isAuto(mg[1]))
        x += std::max(free, 0.0f) / 2;
      else if (isAuto(mg[3]))
        x += std::max(free, 0.0f);
      else if (!isAuto(mg[1]) && c->rtl())
        x += free;
    }
  } else {
    x = pw - (hasR ? r : 0) - w - (isAuto(mg[1]) ? 0 : mg[1]);
  }
  float y;
  // The bottom inset positions the box just when top is unset; with both set, top leads in either
  // writing direction.
  if (hasB && !hasT) {
    y = ph - b - h - (isAuto(mg[2]) ? 0 : mg[2]);
  } else {
    y = (isAuto(mg[0]) ? 0 : mg[0]) + (hasT ? t : 0);
    if (hasT && hasB && isAuto(mg[0])) {
      float free = ph - t - b - h - marginY(c);
      y += isAuto(mg[2]) ? std::max(free, 0.0f) / 2 : std::max(free, 0.0f);
    }
  }
  c->x = x + parent->border[3];
  c->y = y + parent->border[0];
  layoutBox(c, w, h);
}

}  // namespace

// Needs n's final w and h, because insets and percentages resolve against its box inside the
// borders. Leaving children are skipped and keep the size and position they had.
void layoutAbsolute(node* n) {
  float pw = n->w - n->border[3] - n->border[1];
  float ph = n->h - n->border[0] - n->border[2];
  for (node* c = n->first; c != nullptr; c = c->next) {
    if (!outOfFlow(c) || c->leaving != 0) continue;
    if (c->attach != 0 && c->popover != nullptr)
      attachTo(c, n, pw, ph);
    else if (c->attach != 0)
      attach(c, n, pw, ph);
    else
      byInsets(c, n, pw, ph);
  }
}

std::pair<float, float> laidOutOrigin(const node* n) {
  // This has to precede the reads below: a window position already includes the ancestors'
  // offsets, and the walk would add them twice.
  memoRelative(n);  // a kept subtree may still hold the last frame's window positions
  double x = n->x, y = n->y;
  const node* below = n;
  for (const node* a = n->parent; a != nullptr; below = a, a = a->parent) {
    // An out-of-flow child does not move with its parent's scroll unless it is leaving. This test
    // must match the one in placeChildren, or the origin found here would differ from where place
    // puts the node.
    if (!outOfFlow(below) || below->leaving != 0) {
      if (a->followX != nullptr) x -= followedScroll(a);
      if (a->scrolls() && a->st != nullptr) {
        x -= scrollLeft(a);
        y -= a->st->scrollY - a->scrollBase;
      }
    }
    x += a->x;
    y += a->y;
  }
  return {static_cast<float>(x), static_cast<float>(y)};
}

Rect laidOutBox(const node* n) {
  engine* e = n->rt();
  bool built = e != nullptr && n->st != nullptr && e->stateSeen(n->st, false) && n->parent != nullptr;
  // Without a current built node under a parent, the answer is the box recorded in its state, or
  // the node's own fields if it has no state.
  if (!built) {
    if (n->st == nullptr) return Rect{n->x, n->y, n->w, n->h};
    return Rect{n->st->x, n->st->y, n->st->w, n->st->h};
  }
  if (n->parent->kind == kindText) {
    int64_t start = n->runes[0], end = n->runes[1];
    const node* outer = n->parent;
    // A fragment's rune range counts from the start of its parent text, so both ends shift by each
    // enclosing start: 2 to 5 inside a fragment starting at 10 becomes 12 to 15 in the outermost
    // text.
    while (outer->parent != nullptr && outer->parent->kind == kindText) {
      start += outer->runes[0];
      end += outer->runes[0];
      outer = outer->parent;
    }
    auto [ox, oy] = laidOutOrigin(outer);
    ox += contentX(outer);
    oy += contentY(outer);
    if (!outer->tl) return Rect{ox, oy, 0, 0};
    std::vector<text::Rect> rects;
    outer->tl->AppendSelectionTo(rects, start, end, false);
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const auto& r : rects) {
      // The first rectangle seeds the union; starting from zeros would stretch it to the text's
      // origin. A range wrapped over several lines yields one box around them.
      if (!any) {
        x0 = r.X, y0 = r.Y, x1 = r.X + r.W, y1 = r.Y + r.H;
        any = true;
      } else {
        x0 = std::min(x0, r.X), y0 = std::min(y0, r.Y);
        x1 = std::max(x1, r.X + r.W), y1 = std::max(y1, r.Y + r.H);
      }
    }
    if (!any) return Rect{ox, oy, 0, 0};
    return Rect{ox + x0, oy + y0, x1 - x0, y1 - y0};
  }
  auto [x, y] = laidOutOrigin(n);
  return Rect{x, y, n->w, n->h};
}

void place(node* n, float ox, float oy, bool again) {
  if (again) {
    n->x = n->rx + ox;
    n->y = n->ry + oy;
  } else {
    // The layout position is noted before the origin is added, so that a later call with again can
    // start from it. Calling without again on a node already placed would add the origin twice.
    n->rx = n->x;
    n->ry = n->y;
    n->x += ox;
    n->y += oy;
  }
  double cx = n->x, cy = n->y;
  if (n->followX != nullptr) cx -= followedScroll(n);
  if (n->scrolls() && n->st != nullptr) {
    state* st = n->st;
    engine* e = n->rt();
    uint64_t frame = e != nullptr ? e->frame : 0;
    adoptScroll(n);
    // The offset of a scroll state the caller holds is its float: a window opened at that
    // state places the content where this one does. (A virtualised list places its rows from
    // offsets of its own.)
    if (n->track != nullptr && n->list == nullptr) {
      st->scrollX = static_cast<float>(st->scrollX);
      st->scrollY = static_cast<float>(st->scrollY);
    }
    // An axis without its scroll flag has a maximum of 0, which forces its offset to 0. If content
    // shrinks to 500 in a box 300 high, a scrollY of 600 is clamped to 200.
    double maxX = (n->flags & flagScrollX) != 0 ? std::max(n->contentW - static_cast<double>(n->w), 0.0) : 0;
    double maxY = (n->flags & flagScrollY) != 0 ? std::max(n->contentH - static_cast<double>(n->h), 0.0) : 0;
    double sx = std::clamp(st->scrollX, 0.0, maxX), sy = std::clamp(st->scrollY, 0.0, maxY);
    if (sx != st->scrollX || sy != st->scrollY) {
      // The start is saved once per frame, so it keeps the offset from before the frame's first
      // move, and the check below sees the net movement.
      if (st->moveFrame != frame) {
        st->moveFrame = frame;
        st->startX = st->scrollX;
        st->startY = st->scrollY;
      }
      st->scrollX = sx;
      st->scrollY = sy;
      if (n->track != nullptr) {
        n->track->X = static_cast<float>(sx);
        n->track->Y = static_cast<float>(sy);
      }
    }
    if (n->track != nullptr) {
      n->track->MaxX = static_cast<float>(maxX);
      n->track->MaxY = static_cast<float>(maxY);
    }
    if (e != nullptr && st->moveFrame == frame && (st->scrollX != st->startX || st->scrollY != st->startY))
      e->animating = true;
    // This follows the clamping because scrollLeft reads the stored scrollX. The sums stay in
    // double so that large scroll and base offsets cancel before the rounding to float.
    cx -= scrollLeft(n);
    cy -= st->scrollY - n->scrollBase;
    n->placedScroll = {scrollLeft(n), st->scrollY};
  }
  // A kept subtree is placed already where its element lands where it did before, and is
  // placed when something reads it otherwise (memoSettle); its nodes hold their layout's
  // positions (rx, ry) and are placed from those.
  if (n->memo != nullptr) {
    const uint8_t kept = memoPlaced(n, cx, cy);
    if (kept == memoKept) return;
    // memoAsParent leaves again as the caller passed it; otherwise the kept subtree's own state
    // decides which positions its nodes start from.
    if (kept != memoAsParent) again = kept == memoAgain;
  }
  placeChildren(n, cx, cy, again);
}

void placeChildren(node* n, double cx, double cy, bool again) {
  for (node* c = n->first; c != nullptr; c = c->next) {
    // Out-of-flow children start from n's own corner, untouched by scroll or followX; a leaving
    // one moves with the content.
    if (outOfFlow(c) && c->leaving == 0)
      place(c, n->x, n->y, again);
    else
      place(c, static_cast<float>(cx), static_cast<float>(cy), again);
  }
}

}  // namespace kivo::ui
