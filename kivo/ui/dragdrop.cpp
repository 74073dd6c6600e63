// Value drags: who may take a press over from a pressed child, the 4-pixel threshold, the
// drop target under the pointer, release, Escape, scrolling near the edges of a scroll box,
// the picture of the source with its count badge, and list rows dragged to reorder.
#include "kivo/ui/dragdrop.h"

#include <algorithm>

#include "kivo/ui/data_drag.h"
#include "kivo/ui/draggable.h"
#include "kivo/ui/list.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {

// True when the element has a fixed value, a value function or a native data source. An empty
// fixed value doesn't count, so dragSource with an empty std::any leaves the element out of
// dragMove and dragAncestor.
bool isSource(const state* st) { return st->dragValue.has_value() || st->dragFn || st->dataSource != nullptr; }

// The press point of a state in window coordinates.
scene::Vec2 pressPoint(const state* st) {
  // pressX and pressY are relative to the element's corner, so its position is added before any
  // transform maps the point to the window.
  float x = st->pressX + st->x, y = st->pressY + st->y;
  if (!st->world.Set) return {x, y};
  return st->world.Point(x, y);
}

// Squared distance, compared with 16 to test for 4 pixels without a square root.
float dist2(scene::Vec2 a, float x, float y) { return (a.X - x) * (a.X - x) + (a.Y - y) * (a.Y - y); }

}  // namespace

int64_t dragCountOf(const std::any& value) {
  // The pointer form of any_cast gives null on another type instead of throwing. It matches the
  // exact type, so a shared_ptr to a derived counter must be converted before it goes into the
  // any, or it counts as 1.
  if (auto* c = std::any_cast<std::shared_ptr<const dragCounter>>(&value); c != nullptr && *c) return (*c)->dragCount();
  return 1;
}

// ==== Element roles ====

namespace {

void noteSource(node* n) {
  n->flags |= flagValueDrag;
  engine* e = n->rt();
  // A live drag outlasts the node it began on, so the role call of each build points it at the new
  // node. paintDrag draws nothing while elem is null.
  if (e != nullptr && e->drag && e->drag->src == n->id) e->drag->elem = n;
}

}  // namespace

void dragSource(node* n, std::any value) {
  if (n->st == nullptr) return;
  n->st->dragValue = std::move(value);
  // dragMove prefers the function to the fixed value, so one left from an earlier build would hide
  // the new value.
  n->st->dragFn = nullptr;
  noteSource(n);
}

void dragSourceFn(node* n, std::function<std::any()> fn) {
  if (n->st == nullptr) return;
  n->st->dragFn = std::move(fn);
  noteSource(n);
}

void dragData(node* n, std::shared_ptr<dataSource> source) {
  if (n->st == nullptr) return;
  n->st->dataSource = std::move(source);
  noteSource(n);
}

void dropValue(node* n, std::function<bool(const std::any&)> accepts) {
  if (n->st == nullptr) return;
  n->flags |= flagDropValue;
  n->st->accepts = std::move(accepts);
}

bool droppedValue(node* n, std::any* value, float* x, float* y) {
  if (n->st == nullptr || !n->st->hasDropped) return false;
  // Reading leaves hasDropped set, so a second call in the same pass gets the value again; a
  // caller that must act once clears it, as listFrame::reorder does.
  if (value != nullptr) *value = n->st->droppedValue;
  if (x != nullptr) *x = n->st->dropX;
  if (y != nullptr) *y = n->st->dropY;
  if (engine* e = n->rt()) e->consumed = true;
  return true;
}

bool node::Dragging() {
  engine* e = rt();
  if (e == nullptr || st == nullptr) return false;
  if (e->drag && e->drag->src == id && !e->drag->canceled) return true;
  if (e->pressed != st || e->pressButton != 0) return false;
  if (disabledUp(this) || (st->flags & flagDisabled) != 0) return false;
  // Without a value drag, a held press counts once it has moved far, provided its dragRec is from
  // this frame or the previous one.
  return st->dragRec != nullptr && st->dragRec->frame + 1 >= e->frame && st->drag.far;
}

// ==== Engine ====

uint64_t engine::dragAncestor(const std::vector<uint64_t>& ids, state* p) const {
  // Finds the nearest enabled source around the pressed child, or 0. A child that is a source
  // itself, or that needs the pointer for text, selection or its own drag, keeps the press.
  if (p == nullptr || isSource(p)) return 0;
  if ((p->flags & (flagEditable | flagSelectable | flagTracksPointer)) != 0 || p->takesText || p->dragRec) return 0;
  auto it = std::find(ids.begin(), ids.end(), p->id);
  if (it == ids.end()) return 0;
  for (++it; it != ids.end(); ++it) {
    state* st = stateOf(*it);
    if (st != nullptr && (st->flags & flagDisabled) == 0 && isSource(st)) return st->id;
  }
  return 0;
}

// Moves the press from a child to the source noted in pressDragger. Below 4 pixels it changes
// nothing and returns null, so the child can still be clicked.
state* engine::handPress(float x, float y) {
  state* to = pressDragger != 0 ? stateOf(pressDragger) : nullptr;
  if (to == nullptr || !isSource(to) || drag || pressed == nullptr) return nullptr;
  state* from = pressed;
  scene::Vec2 at = pressPoint(from);
  if (dist2(at, x, y) < 16) return nullptr;
  pressed = to;
  pressDragger = 0;
  from->pressed = false;
  to->pressed = true;
  to->pressMods = from->pressMods;
  to->pressPending = true;
  holdInput(to);
  // The original press point is kept, only expressed in the source's coordinates. dragMove then
  // measures the same distance from it and starts the drag in this very move.
  auto [lx, ly] = to->local(at.X, at.Y);
  to->pressX = lx;
  to->pressY = ly;
  to->drag = dragTrack{};
  to->drag.ox = at.X;
  to->drag.oy = at.Y;
  to->drag.last = 0;
  to->drag.samples[0] = dragSample{now(), 0, 0, 0, 0};
  to->drag.n = 1;
  return to;
}

void engine::dragMove(float x, float y) {
  if (pressed == nullptr || pressButton != 0) return;
  if (!isSource(pressed) && handPress(x, y) == nullptr) return;
  state* st = pressed;
  if (!drag) {
    if (dist2(pressPoint(st), x, y) < 16) return;
    // The function runs here, when the threshold is crossed, so the value reflects that moment. If
    // it returns nothing and there is no data source, no drag is recorded and the next move asks
    // again.
    std::any value = st->dragFn ? st->dragFn() : st->dragValue;
    if (!value.has_value() && st->dataSource == nullptr) return;
    drag = valueDrag{};
    drag->src = st->id;
    drag->value = value;
    drag->offX = st->pressX;
    drag->offY = st->pressY;
    if (st->dataSource != nullptr) {
      drag->native = true;
      startNativeDrag(st, x, y);
      return;
    }
  }
  if (drag->native || drag->canceled) return;
  drag->over = valueTarget(drag->value, x, y);
  requestFrame();
}

uint64_t engine::valueTarget(const std::any& value, float x, float y) {
  std::vector<uint64_t> ids;
  hitChain(x, y, ids);
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st == nullptr || (st->flags & flagDropValue) == 0 || (st->flags & flagDisabled) != 0) continue;
    // A target that refuses the value doesn't end the search; the next one in the hit chain is
    // asked.
    if (st->accepts && st->accepts(value)) return id;
  }
  return 0;
}

// True means the release belonged to a drag, even a cancelled one that drops nothing. A native
// drag stays live here.
bool engine::dragEnd() {
  if (!drag) return false;
  if (drag->native) return true;
  // The drag is taken out of the engine before the accepts callbacks run, and the target is looked
  // up afresh at the release point instead of trusting over.
  valueDrag d = std::move(*drag);
  drag.reset();
  if (!d.canceled) {
    if (state* t = stateOf(valueTarget(d.value, pointerX, pointerY))) {
      t->droppedValue = d.value;
      t->hasDropped = true;
      holdInput(t);
      t->dropX = pointerX;
      t->dropY = pointerY;
    }
  }
  requestFrame();
  return true;
}

bool engine::dragCancel() {
  if (!drag || drag->canceled) return false;
  if (drag->native) {
    if (host != nullptr) host->cancelDataDrag();
    return true;
  }
  // A cancelled drag stays in place until the release, so further moves of the same press can't
  // start another one.
  drag->canceled = true;
  drag->over = 0;
  requestFrame();
  return true;
}

void engine::dragScroll() {
  if (!drag || drag->canceled || drag->native) return;
  std::vector<uint64_t> ids;
  hitChain(pointerX, pointerY, ids);
  state* scroller = nullptr;
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st != nullptr && (st->flags & flagScrollY) != 0) {
      scroller = st;
      break;
    }
  }
  if (scroller == nullptr) return;
  float a = scroller->local(pointerX, pointerY).second;
  float h = scroller->h;
  float step = 0;
  // The step grows toward the edge: 8 pixels inside the top gives -(32 - 8) / 2 = -12, and 32
  // pixels or more gives 0. In a box lower than 64 pixels the top edge wins where both zones
  // overlap.
  if (a < 32)
    step = -(32 - a) / 2;
  else if (h - a < 32)
    step = (32 - (h - a)) / 2;
  if (step == 0 || !scrollBy(scroller, 0, step)) return;
  animating = true;
  // The content moved under a pointer that may be still, so the target can change without a move
  // event.
  drag->over = valueTarget(drag->value, pointerX, pointerY);
}

void engine::paintDrag(Painter& p, float width, float height) {
  if (!drag || drag->canceled || drag->native || drag->elem == nullptr) return;
  node* n = drag->elem;
  // Where the press point lies in the source as laid out now. Shifting by the distance from there
  // to the pointer keeps the grabbed spot under it: pressed at (50, 20) and held at (50, 120), the
  // picture moves by (0, 100).
  scene::Vec2 grab{drag->offX + n->x, drag->offY + n->y};
  if (n->world.Set) grab = n->world.Point(grab.X, grab.Y);
  float dx = pointerX - grab.X, dy = pointerY - grab.Y;
  bool visual = hasVisualTransform(n);
  if (visual)
    shiftVisual(n, dx, dy);
  else
    shift(n, dx, dy);
  float savedOpacity = p.opacity;
  Rect savedClip = p.clip;
  bool savedSet = n->opacitySet;
  p.opacity = 0.75f;
  p.clip = Rect{0, 0, width, height};
  // The element's own opacity is switched off for the picture, so a row faded to 0.4 by reorder is
  // still drawn at 0.75.
  n->opacitySet = false;
  p.element(n);

  int64_t count = dragCountOf(drag->value);
  if (count >= 2) {
    const Theme& t = c.theme;
    Span s;
    s.Text = itoa(count);
    s.Size = t.FontSize - 2;
    s.Weight = 600;
    s.Color = t.AccentText;
    std::vector<Span> spans{s};
    auto [w, h] = p.MeasureText(spans, 0);
    float x = pointerX + 10, y = pointerY - h - 14;
    // At least as wide as high, so a single digit sits in a circle: text of 7 by 14 gives 18 by
    // 18.
    float pw = std::max(w + 10, h + 4), ph = h + 4;
    p.Fill(x, y, pw, ph, ph / 2, t.Accent);
    p.RichText(spans, x + (pw - w) / 2, y + 2, 0);
  }

  p.opacity = savedOpacity;
  p.clip = savedClip;
  n->opacitySet = savedSet;
  // The picture is the real node, moved for the drawing, so the shift must be undone the same way
  // it was made.
  if (visual)
    restoreVisual(n);
  else
    shift(n, -dx, -dy);
}

// ==== List rows ====

namespace {

// The rows of one list being dragged.
struct listDrag : dragCounter {
  // Identifies the list by address; rowsOf compares it, so a list refuses rows of another one.
  const listFrame* f = nullptr;
  std::vector<int64_t> rows;
  int64_t dragCount() const override { return static_cast<int64_t>(rows.size()); }
};

// The rows carried by a value when it comes from the list of f.
const listDrag* rowsOf(const std::any& v, const listFrame* f) {
  auto* c = std::any_cast<std::shared_ptr<const dragCounter>>(&v);
  const listDrag* d = c != nullptr ? dynamic_cast<const listDrag*>(c->get()) : nullptr;
  return d != nullptr && d->f == f ? d : nullptr;
}

}  // namespace

void listFrame::reorder() {
  engine* rt = e->rt();
  if (rt == nullptr || !s->Reorder || e->st == nullptr) return;
  const listFrame* self = this;
  for (const listRow& r : rows) {
    // Headers and rows without an element get no source role and can't be dragged.
    if (r.e == nullptr || r.e->st == nullptr || header(r.i)) continue;
    int64_t i = r.i;
    r.e->flags |= flagTracksHover;
    // The closure holds the list by bare pointer, so the listFrame must stay at its address while
    // a drag can start. The carried rows are worked out at the start, not at build time.
    dragSourceFn(r.e, [self, i]() -> std::any {
      auto d = std::make_shared<listDrag>();
      d->f = self;
      d->rows = self->dragged(i);
      return std::shared_ptr<const dragCounter>(d);
    });
    if (rt->drag && rt->drag->src == r.e->id && !rt->drag->canceled) {
      r.e->opacity = 0.4f;
      r.e->opacitySet = true;
    }
  }
  dropValue(e, [self](const std::any& v) { return rowsOf(v, self) != nullptr; });
  // The carried rows and the pointer: those of a drop on the list, else those of a drag that
  // is over it now (which only shows where the rows would go).
  std::any v;
  float x = 0, y = 0;
  bool dropped = droppedValue(e, &v, &x, &y);
  if (dropped) {
    // Cleared at once so that one drop reorders the rows one time.
    e->st->hasDropped = false;
  } else if (rt->drag && !rt->drag->canceled && !rt->drag->native && rt->drag->over == e->id) {
    v = rt->drag->value;
    x = rt->pointerX;
    y = rt->pointerY;
  } else {
    return;
  }
  const listDrag* d = rowsOf(v, self);
  if (d == nullptr) return;
  // Rows are compared in the list's own coordinates, with any transform of the list undone.
  double ly = static_cast<double>(e->st->local(x, y).second) + e->st->y;
  if (dropped) {
    drop(d->rows, ly);
    return;
  }
  int64_t index = dropAt(ly);
  Color accent = theme.Accent;
  node* list = e;
  auto mark = [self, list, index, accent](Painter& p, Rect r) {
    const listRow* before = nullptr;
    const listRow* after = nullptr;
    for (const listRow& row : self->rows) {
      if (row.e == nullptr) continue;
      // The mark goes above the row at index. Past the last row there is none, so the bottom of
      // the row before it is used: with five rows of 20 pixels and no gap, index 5 gives 80 + 20 =
      // 100.
      if (row.i == index) before = &row;
      if (row.i == index - 1) after = &row;
    }
    float g = std::max(list->gapY, 0.0f);
    float at;
    if (before != nullptr)
      at = before->e->y - g / 2;
    else if (after != nullptr)
      at = after->e->y + after->e->h + g / 2;
    else
      return;
    float x0 = r.X + list->border[3] + list->pad[3];
    float w = r.W - list->border[1] - list->border[3] - list->pad[1] - list->pad[3] - 4;
    // The bar begins at the centre of the 8-pixel dot and ends at the inner right edge, hence the
    // 4 taken off w.
    p.Fill(x0 + 4, at - 1, w, 2, 1, accent);
    p.Fill(x0, at - 4, 8, 8, 4, accent);
  };
  // A paint function already set on the list is kept and runs first, so the mark lies on top of
  // it.
  if (e->rare().paintAfterFn) {
    auto own = std::move(e->rareMut().paintAfterFn);
    e->rareMut().paintAfterFn = [own, mark](Painter& p, Rect r) {
      own(p, r);
      mark(p, r);
    };
  } else {
    e->rareMut().paintAfterFn = mark;
  }
}

}  // namespace kivo::ui
