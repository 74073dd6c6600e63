// The virtualised list: its state's public requests, the build of the rows near the view, the
// layout that measures built rows, estimates the others and keeps the anchor row in place, and
// the follow-end glide.
#include "kivo/ui/list.h"

#include <algorithm>

#include "base/error.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/scroll.h"
#include "kivo/ui/value_input.h"

namespace kivo::ui {
namespace {

// plan applies this limit to each direction on its own, while listLayout::ensure applies it to all
// rows built so far; a layout that reaches it stops extending its window.
constexpr int64_t kMaxRows = 4096;  // rows built in one pass
constexpr uint8_t roleListItem = 29;

}  // namespace

// ---- Public requests ----

void ListState::ScrollToEnd() {
  // A new request replaces a pending one, so the last call before a layout wins. Clearing
  // followPaused lets remember() turn following back on once the layout has reached the end.
  followPaused = false;
  req = listRequest{};
  req.set = req.end = true;
}

// The row is not checked here; plan and layoutList clamp it to 0..n-1. With `near` the layout
// moves the view just as far as the row needs.
void ListState::ScrollIntoView(int64_t row) {
  followPaused = false;
  req = listRequest{};
  req.set = req.near = true;
  req.row = row;
}

// Holds the view at the offset the last layout wrote. followPaused keeps remember() from turning
// following back on while the view still sits at the end; ScrollToEnd, ScrollIntoView or a scroll
// that syncList takes over lifts the pause.
void ListState::PauseFollowing() {
  following = false;
  followPaused = true;
  followLag = channel{};
  followSeen = false;
  req = listRequest{};
  req.set = req.offset = true;
  req.y = wroteY;
}

// The answer is that of the last layout. Setting `read` makes remember() ask for another frame if
// the next layout finds something different, so the caller can correct what it drew from it.
bool ListState::AtEnd() {
  read = true;
  return atEnd;
}

int64_t ListState::cursor() const {
  if (Selected != nullptr) return *Selected;
  if (Selection != nullptr) return lead;
  return -1;
}

void ListState::setCursor(int64_t i) {
  if (Selected != nullptr)
    *Selected = i;
  else
    lead = i;
}

// Searches outwards from `near`, the lower index first: from 5 it tries 5, 4, 6, 3, 7. `near` may
// lie past the end after rows were removed; such indexes are skipped, so Key is called with valid
// rows only.
std::pair<int64_t, bool> ListState::find(const anyKey& key, int64_t near, int64_t n) const {
  if (!Key || key.empty()) return {0, false};
  for (int64_t i = 0; i <= 1000; i++) {
    bool below = near - i >= 0 && near - i < n, above = i > 0 && near + i >= 0 && near + i < n;
    // Both directions have run out of rows.
    if (near - i < 0 && near + i >= n) break;
    if (below && Key(near - i) == key) return {near - i, true};
    if (above && Key(near + i) == key) return {near + i, true};
  }
  return {0, false};
}

// The row is looked up just inside the top border. With padTop 10, border 1, rows of 20 and no
// gap, y = 100 looks at 91, which is row 4 with top 80, and gives (4, -10).
std::pair<int64_t, double> ListState::anchorAt(double y) {
  int64_t row = heights.rowAt(std::max(y + border - padTop, 0.0), gap);
  return {row, heights.top(row, gap) + padTop - y};
}

// Picks a start row r and its top y in the box as layoutList will, then walks down until the view
// is full and up until its top is covered, adding two spare rows on each side; `to` is exclusive.
// With v = 100, rows of 30, no gap or padding and anchor 10 at the top, the result is (10, 8, 16).
std::tuple<int64_t, int64_t, int64_t> ListState::plan(double v, int64_t n) {
  if (n == 0) return {0, 0, 0};
  int64_t r;
  double y, limit = 0;
  if (req.set && req.offset) {
    if (req.hint) {
      r = std::clamp<int64_t>(req.row, 0, n - 1);
      y = heights.top(r, gap) + padTop - req.y;
    } else {
      std::tie(r, y) = anchorAt(req.y);
    }
  } else if ((req.set && req.end) || (!req.set && following)) {
    r = n - 1;
    y = v - heights.height(n - 1);
  } else if (req.set) {
    // Where the row will end up depends on measured heights, so rows for a full view above it and
    // a full view below it are planned; the limit of -v makes the upward walk go that far.
    r = std::clamp<int64_t>(req.row, 0, n - 1);
    y = 0;
    limit = -v;
  } else {
    // inset is how far the anchor's top lies above its resting place at padTop, so this restores
    // the place that layoutList stored.
    r = std::clamp<int64_t>(anchor, 0, n - 1);
    y = padTop - inset;
  }
  int64_t i = r;
  double f = y;
  while (i < n && f < v && i - r < kMaxRows) {
    f += heights.height(i) + gap;
    i++;
  }
  int64_t k = r;
  while (k > 0 && y > limit && r - k < kMaxRows) {
    k--;
    y -= heights.height(k) + gap;
  }
  return {r, std::max<int64_t>(k - 2, 0), std::min(i + 2, n)};
}

// ---- Build ----

anyKey listFrame::keyOf(int64_t i) const { return s->Key ? s->Key(i) : anyKey(i); }

// The range check comes first, so the Header callback does not see an index outside the list.
bool listFrame::header(int64_t i) const { return s->Header && i >= 0 && i < n && s->Header(i); }

// Makes the row's element through the engine and fills it with the row function. Returns null, and
// records no row, when there is no engine or row maker, or when the maker yields nothing. Header
// rows get neither selection nor dragging.
node* listFrame::build(int64_t i) {
  engine* rt = e->rt();
  if (rt == nullptr || !rt->lay.makeRow) return nullptr;
  anyKey key = keyOf(i);
  node* made = rt->lay.makeRow(e, key, [&](node* r) {
    r->shrink = 0;
    r->listRow = true;
    r->rowIndex = i;
    if (s->Label) r->label = s->Label(i);
    r->role = grid ? 1 : flat ? 24 : tree ? 28 : roleListItem;
    // rb describes the row under construction while the callbacks run; the previous value is put
    // back afterwards, so an enclosing build finds its own again.
    rowBuild saved = rb;
    rb = rowBuild{this, i, key, false, false, false};
    if (r->st != nullptr) {
      rb.clicked = r->st->clicks > 0 && r->st->clickMods == 0;
      rb.dbl = r->st->doubleClicks > 0;
    }
    if (s->hasCursor() && !header(i)) selectableRow(r, i);
    if (s->Reorder && !header(i)) r->flags |= flagValueDrag | flagTracksHover;
    if (row) row(i);
    rb = saved;
  });
  if (made != nullptr) rows.push_back(listRow{i, key, made, 0});
  return made;
}

node* listFrame::buildLate(int64_t i) {
  node* r = build(i);
  if (engine* rt = e->rt()) rt->lay.late = true;
  return r;
}

Element List(const Context& ctx, ListState* s, int64_t n, std::function<void(int64_t)> row) {
  return construct(ctx, [&](context& b) {
    node* e = b.newElement(kindBox);
    e->flags |= flagScrollY | flagTracksHover;
    e->role = RoleList;
    ListState* state = s;
    if (state == nullptr) state = Local(handleOf(e), "list-state", [] { return ListState{}; });
    if (state != nullptr) buildList(&b, e, e, state, n, std::move(row));
    return e;
  });
}

// Fills the state's frame first, because syncList reads the theme from it and the row builds read
// the callbacks. Then it syncs, plans and builds, and the focused row and the section header are
// added last if the plan left them out.
void buildList(context* c, node* e, node* owner, ListState* s, int64_t n, std::function<void(int64_t)> row) {
  engine* rt = e->rt();
  uint64_t frame = rt != nullptr ? rt->frame : 0;
  int64_t pass = rt != nullptr ? rt->pass : 0;
  listFrame& f = s->frame;
  // The same state may be built again in a later pass of the frame, but twice within one pass
  // would overwrite the first list's rows.
  if (f.e != nullptr && f.frame == frame && f.pass == pass) base::Fatal("ui: a ListState shown by two Lists");
  f.c = c;
  f.e = e;
  f.owner = owner;
  f.s = s;
  f.n = std::max<int64_t>(n, 0);
  f.row = std::move(row);
  f.frame = frame;
  f.pass = pass;
  f.flat = f.tree = f.grid = false;
  if (c != nullptr) f.theme = c->theme;
  f.rows.clear();
  // Turned over on the first pass of a frame only, so later passes of that frame keep adding to
  // the same editablesNow.
  if (pass == 0) {
    s->editables = s->editablesNow;
    s->editablesNow = false;
  }
  e->list = &f;
  owner->rowsOf = &f;
  onValueInput(owner, listInput);
  if (s->hasCursor() && s->Label) owner->flags |= flagTypeAhead;
  syncList(e, s, f.n);
  if (s->hasCursor() && e == owner) e->flags |= flagFocusable;
  // Before the box has a height from a layout, the context's height stands in for the view.
  double v = e->st != nullptr && e->st->h > 0 ? e->st->h : (c != nullptr ? c->h : 0);
  auto [anchor, from, to] = s->plan(v, f.n);
  for (int64_t i = from; i < to; i++) f.build(i);
  f.reorder();
  // A focused row scrolled out of the planned range is still built, so that the element with the
  // focus stays in the tree.
  auto [focused, ok] = focusedRow(e, f.n);
  if (ok && (focused < from || focused >= to)) f.build(focused);
  // The section header above the anchor may lie far outside the range, yet pinHeader needs its
  // element. It is skipped when already built, since a second build would make two rows with one
  // key.
  if (s->Header && f.n > 0) {
    int64_t h = s->headerAbove(anchor, f.n);
    if (h >= 0 && (h < from || h >= to) && !(ok && h == focused)) f.build(h);
  }
}

// The order matters: rows are first found again by key while the old heights are still there, then
// the heights are resized to n, and only then is a scroll made by others compared with what the
// list wrote.
void syncList(node* e, ListState* s, int64_t n) {
  state* st = e->st;
  engine* rt = e->rt();
  if (!s->started) {
    s->started = true;
    s->following = s->FollowEnd && !s->followPaused;
    s->selRow = s->lead = s->pivot = -1;
    s->header.row = -1;
  }
  float spacing = s->frame.theme.Spacing;
  // A spacing of 4 gives a default row height of 32; the same holds for a theme without a positive
  // spacing.
  s->heights.def = 8 * (spacing > 0 ? spacing : 4);
  if (s->Key && n > 0) {
    if (!s->anchorKey.empty()) {
      auto [r, found] = s->find(s->anchorKey, s->anchor, n);
      if (found && r != s->anchor) {
        // Both the old and the new indexes must fit while the heights shift, hence the larger size
        // for now. With three rows inserted above anchor 10 the key is found at 13 and the heights
        // move by 3.
        s->heights.resize(std::max(n, s->heights.n));
        s->heights.shift(r - s->anchor);
        s->anchor = r;
        s->header.ok = false;
      }
    }
    // The cursor follows its key only if it still has the index the last layout saw. If the caller
    // has set another row since, that choice stands. A key that is not found clears the cursor.
    if (s->cursor() == s->selRow && !s->selKey.empty()) {
      auto [r, found] = s->find(s->selKey, s->selRow, n);
      s->setCursor(found ? r : -1);
      s->selRow = found ? r : -1;
    }
    if (s->Selection != nullptr) {
      if (!s->pivotKey.empty()) {
        auto [r, found] = s->find(s->pivotKey, s->pivot, n);
        s->pivot = found ? r : -1;
      } else {
        s->pivot = -1;
      }
    }
  }
  if (n != s->heights.n) {
    s->heights.resize(n);
    s->header.ok = false;
  }
  s->anchor = n == 0 ? 0 : std::clamp<int64_t>(s->anchor, 0, n - 1);
  if (st == nullptr) return;
  uint64_t frame = rt != nullptr ? rt->frame : 0;
  // Only a box that already showed this state can tell a foreign scroll: its scrollY then differs
  // from the wroteY of the last layout.
  if (st->list == s && st->born != frame && s->laidOut) {
    if (st->scrollY != s->wroteY) {
      // A pending request wins over the scroll. While the glide still lags, a move further down is
      // ignored too, as it heads where the glide is already going.
      bool ignore = s->req.set || (s->following && s->followLag.value > 0.5 && st->scrollY > s->wroteY);
      if (!ignore) {
        s->followPaused = false;
        double max = std::max(st->contentH - static_cast<double>(st->h), 0.0);
        double y = std::clamp(st->scrollY, 0.0, max);
        double d = y - s->wroteY, h = st->h;
        if (max > 0 && y >= max - 0.5) {
          s->req = listRequest{};
          s->req.set = s->req.end = true;
        } else if (-2 * h <= d && d <= 2 * h) {
          s->inset += d;
        } else {
          s->req = listRequest{};
          s->req.set = s->req.offset = true;
          s->req.y = y;
        }
        s->following = s->FollowEnd && max > 0 && y >= max - 0.5;
      }
    }
  } else {
    // A box that is new to this state but was already scrolled in this frame keeps that position,
    // unless a request is pending.
    if (st->moveFrame == frame && (st->scrollX != st->startX || st->scrollY != st->startY) && !s->req.set) {
      s->req = listRequest{};
      s->req.set = s->req.offset = true;
      s->req.y = std::max(st->scrollY, 0.0);
    }
    st->list = s;
  }
  // Marks the scroll as taken over; without this a second pass in the same frame would add the
  // same move to the inset again.
  s->wroteY = st->scrollY;
}

// Climbs from the focused element through the parent ids to a direct child of the list, and looks
// that up among the rows of the last layout. Focus on the list itself gives no row. If the data
// changed, the row is found again by its key.
std::pair<int64_t, bool> focusedRow(node* e, int64_t n) {
  engine* rt = e->rt();
  ListState* s = e->list != nullptr ? e->list->s : nullptr;
  if (rt == nullptr || s == nullptr || rt->focused == 0 || s->rows.empty() || e->st == nullptr) return {0, false};
  auto it = rt->states.find(rt->focused);
  state* st = it != rt->states.end() ? it->second.get() : nullptr;
  for (int guard = 0; st != nullptr && guard < 256; guard++) {
    if (st->id == e->st->id) return {0, false};
    if (st->parent == e->st->id) {
      auto r = s->rows.find(st->id);
      if (r == s->rows.end()) return {0, false};
      int64_t row = r->second.row;
      if (s->Key && (row >= n || !(s->Key(row) == r->second.key))) {
        auto [found, ok] = s->find(r->second.key, row, n);
        if (!ok) return {0, false};
        row = found;
      }
      if (row < 0 || row >= n) return {0, false};
      return {row, true};
    }
    auto p = rt->states.find(st->parent);
    st = p != rt->states.end() ? p->second.get() : nullptr;
  }
  return {0, false};
}

// ---- Layout ----

float listNaturalHeight(node* e) {
  // The total counts a gap after the last row too, which is taken off: three rows of 20 with a gap
  // of 5 give 75 - 5 = 70. The gap comes from the element because s->gap is not set until
  // layoutList runs.
  ListState* s = e->list->s;
  double g = std::max(e->gapY, 0.0f);
  return static_cast<float>(s->heights.top(s->heights.n, g) - g);
}

namespace {

// The window of consecutive rows first..last that a layout grows around its start row; firstY and
// lastY are the tops of its end rows in box coordinates. B is the bottom padding plus border, E
// the inner edge of the bottom border.
struct listLayout {
  node* e;
  ListState* s;
  listFrame* f;
  int64_t n;
  float W;
  double h, B, E;
  int64_t first = 0, last = 0;
  double firstY = 0, lastY = 0;

  double height(int64_t i) { return s->heights.height(i); }

  // Makes sure row i is built and measured, so height(i) is exact afterwards. False means the row
  // limit was reached or the build failed, and the callers then stop growing the window.
  bool ensure(int64_t i) {
    if (f->at.count(i) != 0) return true;
    if (static_cast<int64_t>(f->rows.size()) >= kMaxRows) return false;
    node* r = f->buildLate(i);
    if (r == nullptr) return false;
    f->at[i] = f->rows.size() - 1;
    s->heights.set(i, heightAt(r, W, inf));
    return true;
  }

  // Grows the window until it covers the box between the borders. Downwards the height of the old
  // last row gives the next top; upwards the new row must be measured before its own top is known.
  // With a last top of 50, height 30, gap 5 and E = 100, the next row starts at 85 and is built.
  void fill() {
    while (last < n - 1 && lastY + height(last) + s->gap < E) {
      if (!ensure(last + 1)) break;
      lastY += height(last) + s->gap;
      last++;
    }
    while (first > 0 && firstY > s->border) {
      if (!ensure(first - 1)) break;
      first--;
      firstY -= height(first) + s->gap;
    }
  }

  void shift(double d) {
    firstY += d;
    lastY += d;
  }
};

// Returns how far the rows are drawn below their resting place at the end. Growth at the end is
// added to the lag, so the rows start where they were and glide up as the lag runs to zero.
double glideToEnd(listLayout& L) {
  ListState* s = L.s;
  engine* rt = L.e->rt();
  Time now = rt != nullptr ? rt->c.now : Time{};
  bool active = s->FollowAnimation != nullptr && s->following && !s->req.set && L.last == L.n - 1 &&
                !(rt != nullptr && (rt->reduceMotion || rt->instant()));
  // How far the content exceeds the box: 500 in a box of 400 gives 100. The lag is capped by this,
  // or the first row would sink below the top padding.
  double over = s->padTop + L.B + s->heights.top(L.n, s->gap) - s->gap - L.h;
  if (!active || over <= 0) {
    s->followLag = channel::restingAt(0, Time{});
    s->followSeen = false;
    s->followDrawn = 0;
    return 0;
  }
  double grown = 0;
  if (s->followLag.at == Time{}) s->followLag.at = now;
  s->followLag.advance(now);
  // Laid out again in the same frame because parts of a row were built near the view and
  // measured: the row grew by what it is, not by new content, and the glide stays as it was.
  const bool again = rt != nullptr && rt->lay.lazy.again;
  // After a change of width the rows differ in height without any new content, so no growth is
  // measured then.
  if (s->followSeen && s->width == s->followWidth && !again) {
    int64_t p = -1;
    if (s->Key) {
      auto [r, ok] = s->find(s->followKey, s->followRow, L.n);
      if (ok) p = r;
    } else if (s->followRow < L.n) {
      p = s->followRow;
    }
    // The row that the growth is measured from is gone, so the glide ends at once.
    if (p < 0) {
      s->followLag = channel::restingAt(0, now);
    } else {
      // Compares what now lies from the followed row's top to the end with what lay there last
      // time. If the last row was 30 high and a row of 20 was added without a gap, 50 - 30 gives a
      // growth of 20.
      double grow = s->heights.top(L.n, s->gap) - s->heights.top(p, s->gap) - s->followBelow;
      if (grow > 0.5 || grow < -0.5) {
        grown = grow;
        // The lag stays within one box height either way, so a large insertion does not glide
        // through all of its length.
        double v = grow > 0 ? std::min(s->followLag.value + grow, L.h) : std::max(s->followLag.value + grow, -L.h);
        s->followLag.value = v;
        s->followLag.target = v;
        s->followLag.retarget(*s->FollowAnimation, 0);
      }
    }
  }
  s->followSeen = true;
  s->followRow = L.n - 1;
  s->followBelow = s->heights.top(L.n, s->gap) - s->heights.top(L.n - 1, s->gap);
  s->followWidth = s->width;
  s->followKey = s->Key ? s->Key(L.n - 1) : anyKey{};
  if ((s->followLag.moving || s->followLag.pending) && rt != nullptr) rt->animating = true;
  // While the glide runs, the rows above the end move by whole device pixels from where they
  // were drawn (the growth they moved up by plus a rounded step of the lag), so that the
  // renderer moves last frame's pixels instead of drawing the list again; at rest the lag is
  // exactly zero and the list ends exactly at its end.
  double lag = 0;
  if (s->followLag.moving || s->followLag.pending || s->followLag.value != 0) {
    const float scale = rt != nullptr && rt->painted[2] > 0 ? rt->painted[2] : 1;
    lag = glideStep(s->followDrawn + grown, s->followLag.value, scale);
  }
  lag = std::min(lag, over);
  s->followDrawn = lag;
  // Moving the rows down can uncover space at the top, so the window is filled again.
  if (lag != 0) {
    L.shift(lag);
    L.fill();
  }
  return lag;
}

// Stores the result for the next syncList and plan, and consumes the request. The comparison with
// the old visible range must come before the fields are overwritten.
void remember(ListState* s, listFrame* f, int64_t anchor, int64_t last, bool atEnd, double S) {
  int64_t n = f->n;
  engine* rt = f->e->rt();
  if (s->read && (anchor != s->first || last != s->last || atEnd != s->atEnd) && rt != nullptr) rt->animating = true;
  s->laidOut = true;
  s->wroteY = S;
  s->req = listRequest{};
  s->read = false;
  s->first = anchor;
  s->last = last;
  s->atEnd = atEnd;
  s->following = s->FollowEnd && atEnd && !s->followPaused;
  s->anchor = std::max<int64_t>(anchor, 0);
  s->anchorKey = s->Key && n > 0 ? s->Key(s->anchor) : anyKey{};
  if (n == 0) s->inset = 0;
  s->selKey = anyKey{};
  s->pivotKey = anyKey{};
  // The cursor and its key are stored together, so that syncList can tell a cursor set by the
  // caller from one whose row merely moved.
  s->selRow = s->cursor();
  if (s->Key && s->selRow >= 0 && s->selRow < n) s->selKey = s->Key(s->selRow);
  if (s->Key && s->Selection != nullptr && s->pivot >= 0 && s->pivot < n) s->pivotKey = s->Key(s->pivot);
  s->rows.clear();
  for (const listRow& r : f->rows)
    if (r.e->st != nullptr) s->rows[r.e->st->id] = listRowID{r.i, r.key};
}

// Writes the same scroll offset to the element, its state and its track, so that the three agree.
void publish(node* e, double contentW, double contentH, double S) {
  e->contentW = contentW;
  e->contentH = contentH;
  e->scrollBase = S;
  if (e->st != nullptr) {
    e->st->scrollY = S;
    if (e->track != nullptr) {
      e->track->X = static_cast<float>(e->st->scrollX);
      e->track->Y = static_cast<float>(S);
    }
  }
}

}  // namespace

// Measures the built rows, places one start row, and fills the window outwards from it, building
// missing rows on the way. It then closes gaps at the ends, applies the glide and derives the
// scroll offset from where the rows ended up, not the other way round.
void layoutList(node* e, float w, float h) {
  listFrame* f = e->list;
  ListState* s = f->s;
  const int64_t n = f->n;
  float W = std::max(w - padX(e) - borderX(e), 0.0f);
  if ((e->flags & flagScrollX) != 0) W = std::max(W, e->rowMinW);
  // Measured heights hold for one width only.
  if (W != s->width) {
    s->heights.clear();
    s->width = W;
  }
  s->gap = std::max(e->gapY, 0.0f);
  s->padTop = e->border[0] + e->pad[0];
  s->border = e->border[0];
  const double B = e->pad[2] + e->border[2];
  const double E = h - e->border[2];
  if (e->st != nullptr) e->st->list = s;
  const double insetsX = padX(e) + borderX(e), insetsY = padY(e) + borderY(e);
  // Without rows the other children are laid out as in a plain column, and the list counts as
  // being at its end.
  if (n == 0) {
    auto [cw, ch] = flexLayout(e, true, W, inf);
    (void)cw;
    publish(e, W + insetsX, insetsY + std::max(static_cast<double>(ch), std::max(h - insetsY, 0.0)), 0);
    layoutAbsolute(e);
    remember(s, f, 0, -1, true, e->st != nullptr ? e->st->scrollY : 0);
    return;
  }
  // The built rows are measured before the start row is placed, because the tops below are sums of
  // these heights.
  f->at.clear();
  for (size_t k = 0; k < f->rows.size(); k++) {
    f->at[f->rows[k].i] = k;
    s->heights.set(f->rows[k].i, heightAt(f->rows[k].e, W, inf));
  }
  listLayout L{e, s, f, n, W, h, B, E};
  const listRequest& q = s->req;
  int64_t r;
  double y;
  if ((q.set && q.end) || (!q.set && s->following)) {
    r = n - 1;
    L.ensure(r);
    y = h - B - L.height(r);
  } else if (q.set && q.offset) {
    // With a hint the row to reveal is known, so it becomes the start row itself instead of
    // whichever row is found at the offset.
    if (q.hint) {
      r = std::clamp<int64_t>(q.row, 0, n - 1);
      y = s->heights.top(r, s->gap) + s->padTop - q.y;
    } else {
      std::tie(r, y) = s->anchorAt(q.y);
    }
    L.ensure(r);
  } else if (q.set) {
    r = std::clamp<int64_t>(q.row, 0, n - 1);
    L.ensure(r);
    double hr = L.height(r);
    // T is the upper edge of the free area, lowered by the section header that may be pinned
    // there, so the row does not end up behind it.
    double T = s->border, Lim = s->padTop;
    if (s->Header && !f->header(r)) {
      int64_t hd = s->headerAbove(r, n);
      if (hd >= 0 && L.ensure(hd)) {
        T = s->border + L.height(hd);
        Lim = std::max(s->padTop, T);
      }
    }
    if (q.near) {
      // The row's present top, reckoned from the anchor. A row above T or taller than the free
      // area goes to the top, one cut off below goes to the bottom, and others stay. With h = E =
      // 400 and B = 0, a row of 50 at 380 moves to 350.
      double cur = s->heights.top(r, s->gap) + s->padTop - (s->heights.top(s->anchor, s->gap) + s->inset);
      if (cur < T || hr > E - T)
        y = Lim;
      else if (cur + hr > E)
        y = h - B - hr;
      else
        y = cur;
    } else if (q.align == 1) {
      y = (T + E - hr) / 2;
    } else if (q.align == 2) {
      y = h - B - hr;
    } else {
      y = Lim;
    }
  } else {
    r = s->anchor;
    L.ensure(r);
    y = s->padTop - s->inset;
  }
  L.first = L.last = r;
  L.firstY = L.lastY = y;
  L.fill();
  // Pulls the window back when it ends short of the bottom or starts below the top. Each shift may
  // uncover rows whose measured heights change the picture again, hence several rounds, with a
  // bound.
  for (int round = 0; round < 4 && !(L.first == 0 && L.last == n - 1); round++) {
    double bottom = L.lastY + L.height(L.last) + B;
    if (L.last == n - 1 && bottom < h)
      L.shift(h - bottom);
    else if (L.first == 0 && L.firstY > s->padTop)
      L.shift(s->padTop - L.firstY);
    else
      break;
    L.fill();
  }
  // With all rows in the window, content that fits is placed by justify: a bottom of 300 in a box
  // of 400 moves by 50 for centre and 100 for end. Longer content just has its gap at the top or
  // bottom closed.
  if (L.first == 0 && L.last == n - 1) {
    double o = L.firstY - s->padTop, bottom = L.lastY + L.height(L.last) + B;
    if (bottom - o <= h) {
      if (e->justify == AlignCenter)
        L.shift(((h - bottom) - o) / 2);
      else if (e->justify == AlignEnd)
        L.shift(h - bottom);
      else
        L.shift(-o);
    } else if (o > 0) {
      L.shift(-o);
    } else if (bottom < h) {
      L.shift(h - bottom);
    }
  }
  double lag = glideToEnd(L);
  // Takes the spare rows on both sides into the window, matching the two that plan adds.
  for (int k = 0; k < 2 && L.last < n - 1; k++) {
    if (!L.ensure(L.last + 1)) break;
    L.lastY += L.height(L.last) + s->gap;
    L.last++;
  }
  for (int k = 0; k < 2 && L.first > 0; k++) {
    if (!L.ensure(L.first - 1)) break;
    L.first--;
    L.firstY -= L.height(L.first) + s->gap;
  }
  // C is at least the box height, which keeps the clamp range for S from turning negative. A first
  // row with content top 300 drawn at -20, without padding, gives S = 320.
  const double C = std::max(static_cast<double>(h), s->padTop + s->heights.top(n, s->gap) - s->gap + B);
  const double S = std::clamp(s->heights.top(L.first, s->gap) + s->padTop - L.firstY, 0.0, C - h);
  // Row positions.
  {
    double yy = L.firstY;
    for (int64_t i = L.first; i <= L.last; i++) {
      if (auto it = f->at.find(i); it != f->at.end()) f->rows[it->second].y = yy;
      yy += L.height(i) + s->gap;
    }
    // Rows outside the window, such as a distant focused row or header, get their place from the
    // summed heights.
    for (listRow& row : f->rows)
      if (row.i < L.first || row.i > L.last) row.y = s->heights.top(row.i, s->gap) + s->padTop - S;
  }
  // Visible rows.
  int64_t anchor = -1, lastVisible = -1;
  for (int64_t i = L.first; i <= L.last; i++) {
    auto it = f->at.find(i);
    if (it == f->at.end()) continue;
    double ry = f->rows[it->second].y;
    if (ry + L.height(i) > s->border && ry < E) {
      if (anchor < 0) anchor = i;
      lastVisible = i;
    }
  }
  // No row shows, so the start row serves as anchor, and lastVisible = r - 1 makes an empty range
  // that skips the pinning.
  if (anchor < 0) {
    anchor = r;
    lastVisible = r - 1;
  }
  // The inverse of y = padTop - inset: with padTop 10, a row at -5 stores 15 and returns to -5
  // next time.
  if (auto it = f->at.find(anchor); it != f->at.end()) s->inset = s->padTop - f->rows[it->second].y;
  node* pinned = nullptr;
  if (s->Header && lastVisible >= anchor) pinned = pinHeader(e, anchor, lastVisible, s->border);
  // Children: rows in row order, then out-of-flow children that are not rows.
  {
    std::vector<listRow*> order;
    order.reserve(f->rows.size());
    for (listRow& row : f->rows) order.push_back(&row);
    // Late rows were appended in the order they were built, so they are sorted to make the child
    // order follow the row order.
    std::sort(order.begin(), order.end(), [](const listRow* a, const listRow* b) { return a->i < b->i; });
    node* head = nullptr;
    node* tail = nullptr;
    auto link = [&](node* c) {
      c->next = nullptr;
      if (tail != nullptr)
        tail->next = c;
      else
        head = c;
      tail = c;
    };
    std::vector<node*> others;
    // A pinned row can carry the out-of-flow flag from an earlier layout; the listRow test keeps
    // it from being linked twice.
    for (node* c = e->first; c != nullptr; c = c->next)
      if (!c->listRow && outOfFlow(c)) others.push_back(c);
    int64_t count = 0;
    for (listRow* row : order) {
      link(row->e);
      count++;
    }
    for (node* c : others) {
      link(c);
      count++;
    }
    e->first = head;
    e->last = tail;
    e->nchild = count;
    float x0 = contentX(e);
    for (listRow* row : order) {
      row->e->x = x0;
      row->e->y = static_cast<float>(row->y);
      // A header that an earlier layout pinned returns to the flow once it is no longer the pinned
      // one.
      if (row->e != pinned) row->e->flags &= ~flagOutOfFlow;
      layoutBox(row->e, W, static_cast<float>(L.height(row->i)));
    }
    layoutAbsolute(e);
    if (pinned != nullptr) pinned->flags |= flagOutOfFlow;
  }
  publish(e, W + insetsX, C, S);
  // The lag is taken off, so a list still gliding counts as at its end; otherwise remember() would
  // stop the following in mid-glide.
  bool atEnd = L.last == n - 1 && h + 0.5 >= L.lastY + L.height(L.last) + B - lag;
  remember(s, f, anchor, lastVisible, atEnd, S);
}

// With rows, the offset becomes a request and the layout runs again at the present size; a child
// that is itself a row is passed as the hint. Without rows the offset is just written to the state
// and track.
void relayoutList(node* e, node* child, double y) {
  listFrame* f = e->list;
  ListState* s = f->s;
  if (!f->rows.empty()) {
    s->req = listRequest{};
    s->req.set = s->req.offset = true;
    s->req.y = y;
    for (const listRow& r : f->rows) {
      if (r.e == child) {
        s->req.hint = true;
        s->req.row = r.i;
        break;
      }
    }
    layoutBox(e, e->w, e->h);
    return;
  }
  if (e->st != nullptr) {
    e->st->scrollY = y;
    if (e->track != nullptr) {
      e->track->X = static_cast<float>(e->st->scrollX);
      e->track->Y = static_cast<float>(y);
    }
  }
}

}  // namespace kivo::ui
