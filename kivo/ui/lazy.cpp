// Parts of a column built only near the view: the box that holds a part, the view a part is
// laid out in, the late build, and the layout's settling after parts changed height.
#include "kivo/ui/lazy.h"

#include <algorithm>
#include <cmath>

#include "kivo/ui/layout.h"
#include "kivo/ui/list.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"

namespace kivo::ui {

namespace {

// What the view can show this frame, in the coordinates of a node's box, and the scroll box
// that shows it (none: the window).
struct viewSpan {
  double top = 0, bottom = 0;
  node* scroller = nullptr;
  bool jumped = false;  // the box was sent somewhere else this frame: nothing of the last stays in view
  bool start = false;   // the box shows the start of its content
};

// Where a scroll box shows its content from: a list's anchor row's top plus how far it is
// scrolled past, any other box's position.
double offsetOf(const node* p) {
  if (p->list != nullptr) {
    ListState* s = p->list->s;
    return s != nullptr ? s->heights.top(s->anchor, s->gap) + s->inset : 0;
  }
  return p->st != nullptr ? p->st->scrollY : 0;
}

// Whether a scroll box was sent somewhere this frame rather than moved along: by a request (a
// list sent to an offset, a row or its end), or by more than its height since the last frame,
// so that nothing it showed then shows now; or whether its parts (of width w) are laid out at
// another width, which moves everything. Noted for the layouts that follow in the frame.
bool jumpedBox(const node* p, float w) {
  engine* e = p->rt();
  if (e == nullptr || p->st == nullptr) return false;
  lazyLayout& L = e->lay.lazy;
  auto [at, first] = L.boxes.try_emplace(p->st->id, lazyLayout::box{});
  lazyLayout::box& b = at->second;
  if (b.frame != e->frame) {
    b.frame = e->frame;
    b.jumped = first;
  }
  b.box = p;
  // Asked again at every layout of the frame: a reveal sends the box elsewhere after the first.
  const bool asked = p->list != nullptr && p->list->s != nullptr && p->list->s->req.set;
  const bool wider = std::find(b.widths.begin(), b.widths.end(), w) == b.widths.end();
  b.jumped = b.jumped || asked || std::abs(offsetOf(p) - b.y) > p->h || wider;
  if (std::find(b.seen.begin(), b.seen.end(), w) == b.seen.end()) b.seen.push_back(w);
  return b.jumped;
}

// The innermost box around n that scrolls vertically shows it; the window otherwise. During
// layout every node above n holds its position in its parent, as layout has just placed it:
// the rows of a list relative to the list's box with the list's scroll taken off, the children
// of any other scroll box relative to its content, whose scroll the place pass applies later.
viewSpan spanOf(const node* n) {
  double y = 0;
  for (const node* c = n; c != nullptr; c = c->parent) {
    y += c->y;
    node* p = c->parent;
    if (p == nullptr) {
      const engine* e = n->rt();
      const double h = e != nullptr ? e->c.h : 0;
      return {-y, h - y, nullptr, false, true};
    }
    if ((p->flags & flagScrollY) == 0 || outOfFlow(c)) continue;
    double top = p->border[0], bottom = p->h - p->border[2];
    if (p->list == nullptr && p->st != nullptr) {
      const double s = p->st->scrollY - p->scrollBase;
      top += s;
      bottom += s;
    }
    return {top - y, bottom - y, p, jumpedBox(p, n->w), offsetOf(p) <= 0};
  }
  return {};
}

// How far beyond the view a part is built, and how far a built one stays built, in views.
constexpr double kBuildReach = 0.5;
constexpr double kKeepReach = 1.5;

// Whether a part that showed in the last frame comes after n in tree order.
bool heldAfter(const node* n) {
  for (const node* a = n; a != nullptr && a->lazy != nullptr; a = a->parent)
    for (const node* s = a->next; s != nullptr; s = s->next)
      if (s->lazy != nullptr && s->lazy->part.held) return true;
  return false;
}

bool within(const viewSpan& v, double h, double reach) {
  const double r = (v.bottom - v.top) * reach;
  return h > v.top - r && 0 < v.bottom + r;
}

// Moves a scroll box by d, so that what it shows below a part that grew by d stays put: a list
// through its anchor (unless it follows its end, which keeps the end in place by itself), any
// other box through its position; a glide on its way moves along.
void moveBy(node* p, double d) {
  if (p == nullptr || p->st == nullptr || d == 0) return;
  if (p->list != nullptr) {
    ListState* s = p->list->s;
    if (s == nullptr || s->following) return;
    s->inset += d;
  } else {
    p->st->scrollY += d;
    if (p->track != nullptr) p->track->Y = static_cast<float>(p->st->scrollY);
  }
  if (ScrollState* t = p->track; t != nullptr && t->glide) {
    t->glide->to[1] += static_cast<float>(d);
    t->glide->y.shift(d);
  }
}

}  // namespace

Element Lazy(const Context& ctx, LazyPart part, bool now) {
  return construct(ctx, [&](context& b) {
    node* n = b.newElement(kindBox);
    lazyLayout& L = b.rt->lay.lazy;
    if (L.used == L.slots.size()) L.slots.emplace_back();
    lazySlot& s = L.slots[L.used++];
    s = lazySlot{std::move(part), false, 0};
    n->lazy = &s;
    if (now && s.part.build) {
      s.built = true;
      b.children(n, s.part.build);
    } else if (s.part.said) {
      // Read as the text it stands for until it is built.
      n->role = RoleText;
      n->rareMut().accFill = [said = s.part.said](accessNode& a) { a.Label = said(); };
    }
    return n;
  });
}

float lazyHeight(node* n, float width) {
  lazySlot& s = *n->lazy;
  s.stood = s.part.height ? std::max(s.part.height(width), 0.0f) : 0;
  return s.stood;
}

void layoutLazy(node* n, float w, float h) {
  lazySlot& s = *n->lazy;
  if (s.built || !s.part.build) return;
  const viewSpan v = spanOf(n);
  if (!s.part.must && !within(v, h, kBuildReach)) return;
  engine* e = n->rt();
  if (e == nullptr) return;
  s.built = true;
  e->lay.late = true;
  n->role = 0;
  if (n->rare().accFill) n->rareMut().accFill = nullptr;
  n->c->children(n, s.part.build);
  n->nmeasure = 0;
  n->leafOK = false;
  const float now = heightAt(n, w, inf);
  if (now == s.stood) return;
  // Laid out again with its height. What the view showed in the last frame stays put: a part
  // above the parts that showed then moves the view by its difference; one below them, in a
  // view that was sent elsewhere (where nothing of the last frame shows) or in one that shows
  // the start of its content, does not.
  e->lay.lazy.changed.push_back(n);
  if (!v.jumped && !v.start && heldAfter(n))
    e->lay.lazy.moves.push_back({v.scroller, static_cast<double>(now) - s.stood});
}

void lazySeen(node* n) {
  lazySlot& s = *n->lazy;
  if (!s.part.seen) return;
  const viewSpan v = spanOf(n);
  // Built at once next frame only when built now: a part built by the build instead of the
  // layout could not move the view for a height that turned out other than it stood for.
  LazySeen seen;
  seen.width = n->w;
  seen.height = s.built ? heightAt(n, n->w, inf) : s.stood;
  seen.built = s.built;
  seen.near = s.built && within(v, n->h, kKeepReach);
  seen.shown = s.built && within(v, n->h, 0);
  s.part.seen(seen);
}

void settleLazy(engine& e, node* root, float w, float h) {
  lazyLayout& L = e.lay.lazy;
  for (int round = 0; round < 4 && !L.changed.empty(); round++) {
    for (const auto& [p, d] : L.moves) moveBy(p, d);
    L.moves.clear();
    // What measured the parts measured them at the heights they stood for.
    for (node* n : L.changed)
      for (node* p = n->parent; p != nullptr; p = p->parent) p->nmeasure = 0;
    L.changed.clear();
    L.again = true;
    layoutBox(root, w, h);
    L.again = false;
  }
  // Still changing: the next frame lays it out again.
  if (!L.changed.empty()) e.animating = true;
  L.changed.clear();
  L.moves.clear();
  // Where the scroll boxes that show parts were laid out, for the next frame to tell a move
  // from a jump; those gone are forgotten.
  std::erase_if(L.boxes, [&](const auto& b) { return b.second.frame != e.frame; });
  for (auto& [id, b] : L.boxes) {
    b.y = offsetOf(b.box);
    std::swap(b.widths, b.seen);
    b.seen.clear();
  }
}

}  // namespace kivo::ui
