// Selection, keyboard navigation, type-ahead, drop positions for reordering and sticky
// section headers of virtualised lists.
#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/list.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/value_input.h"

namespace kivo::ui {
namespace {

// Key codes and modifier bits as the platform numbers them (the keys module names them too).
constexpr uint16_t kEnter = 1, kSpace = 5, kHome = 8, kEnd = 9, kPageUp = 10, kPageDown = 11, kUp = 14, kDown = 15,
                   kF2 = 17, kA = 50;
constexpr uint8_t kShift = 1, kCtrl = 2;
constexpr uint8_t kPrimary = kCtrl;

}  // namespace

// Raises the owner's submitted or changed flag and clears the matching delivered mark. The
// engine's consumed flag is set even when the owner has no state.
void listFrame::notify(bool submit) {
  state* st = owner != nullptr ? owner->st : nullptr;
  if (st != nullptr) {
    if (submit) {
      st->submitted = true;
      st->submitDelivered = false;
    } else {
      st->changed = true;
      st->changeDelivered = false;
    }
  }
  if (engine* rt = e->rt()) rt->consumed = true;
}

void listFrame::selectableRow(node* r, int64_t i) {
  r->flags |= flagPress | flagTracksHover | flagChoosableRow;
  if (r->st != nullptr) r->st->valueBinding = listRowInput{this, i};
  onValueInput(r, listRowValueInput);
  anyKey key = keyOf(i);
  // Selection takes precedence over Selected when both are set; with neither, no row is chosen.
  bool chosen = s->Selection != nullptr ? s->Selection->has(key) : (s->Selected != nullptr && *s->Selected == i);
  rb.chosen = chosen;
  r->checked = chosen ? 2 : 1;
  if (chosen) {
    r->bg = theme.Accent;
    r->fill = fillSolid;
    r->ts.color = theme.AccentText;
    r->ts.set |= 0x10;
  }
  if (!flat || s->RoundRows) {
    float rad = theme.Radius;
    r->radius = {rad, rad, rad, rad};
    // Chosen rows that touch form one shape: with rows 2 and 3 chosen at radius 6, row 2 gets {6,
    // 6, 0, 0} and row 3 {0, 0, 6, 6}. A gap or a neighbouring header keeps the corners round.
    if (s->Selection != nullptr && s->gap == 0 && chosen) {
      if (i > 0 && !header(i - 1) && s->Selection->has(keyOf(i - 1))) r->radius[0] = r->radius[1] = 0;
      if (i + 1 < n && !header(i + 1) && s->Selection->has(keyOf(i + 1))) r->radius[2] = r->radius[3] = 0;
    }
  }
  if (!chosen) {
    Color hover = theme.SurfaceHover;
    r->rareMut().styleFn = [hover](node* row) {
      engine* rt = row->rt();
      if (rt == nullptr || row->st == nullptr) return;
      if (std::find(rt->hover.begin(), rt->hover.end(), row->st->id) != rt->hover.end()) {
        row->bg = hover;
        row->fill = fillSolid;
      }
    };
  }
}

void listFrame::lead(int64_t i, bool setPivot) {
  if (s->cursor() != i) {
    s->setCursor(i);
    // With only a Selection, moving the cursor changes no selected key, so it reports no change;
    // the callers notify for the keys themselves.
    if (s->Selected != nullptr || s->Selection == nullptr) notify();
    if (engine* rt = e->rt()) rt->consumed = true;
  }
  // Moves that extend a range or only move the cursor pass false, so the next extension still
  // starts from the old pivot.
  if (setPivot) {
    s->pivot = i;
    s->span = 0;
  }
  s->ScrollIntoView(i);
}

void listFrame::choose(int64_t i) {
  if (s->Selection != nullptr) {
    anyKey k = keyOf(i);
    if (!(s->Selection->size() == 1 && s->Selection->has(k))) {
      s->Selection->clear();
      s->Selection->set(k, true);
      notify();
    }
  }
  lead(i, true);
}

// Needs a Selection, which both callers check for. The row becomes cursor and pivot even when it
// is turned off.
void listFrame::toggle(int64_t i) {
  anyKey k = keyOf(i);
  s->Selection->set(k, !s->Selection->has(k));
  notify();
  lead(i, true);
}

void listFrame::extend(int64_t i, bool additive) {
  if (s->pivot < 0 || s->pivot >= n || header(s->pivot)) {
    choose(i);
    return;
  }
  int64_t lo = std::min(i, s->pivot), hi = std::max(i, s->pivot);
  bool changed = false;
  // Clears only if something outside the range is selected, since a needless clear would report a
  // change. With {3, 4, 5, 10} selected and pivot 10, extending to 12 finds 1 of 4 keys in range,
  // so it clears and then sets 10 to 12.
  if (!additive) {
    int64_t inRange = 0;
    for (int64_t r = lo; r <= hi; r++)
      if (!header(r) && s->Selection->has(keyOf(r))) inRange++;
    if (s->Selection->size() > inRange) changed |= s->Selection->clear();
  }
  for (int64_t r = lo; r <= hi; r++)
    if (!header(r)) changed |= s->Selection->set(keyOf(r), true);
  if (changed) notify();
  s->span = i - s->pivot;
  lead(i, false);
}

void listFrame::click(int64_t i, uint8_t mods) {
  // Shift is tested first, so Shift with the primary modifier adds a range instead of toggling.
  if (s->Selection != nullptr && (mods & kShift) != 0) {
    extend(i, (mods & kPrimary) != 0);
  } else if (s->Selection != nullptr && (mods & kPrimary) != 0) {
    toggle(i);
  } else {
    choose(i);
  }
}

// from itself is not tested and may lie just outside the list: step(-1, +1) finds the first row
// that is not a header, step(n, -1) the last.
int64_t listFrame::step(int64_t from, int64_t d) const {
  for (int64_t i = from + d; i >= 0 && i < n; i += d)
    if (!header(i)) return i;
  return -1;
}

int64_t listFrame::page(int64_t d) const {
  int64_t c = s->cursor();
  double h = e->st != nullptr ? e->st->h : e->h;
  if (c < 0 || c >= n || !s->laidOut || !(h > 0)) return step(-1, +1);
  int64_t target = s->heights.rowAt(std::max(s->heights.top(c, s->gap) + static_cast<double>(d) * h, 0.0), s->gap);
  int64_t r;
  // The first press goes to the edge of the view, the next a box height further. With rows of 40
  // in a box of 400, PageDown from row 5 goes to 9, then 360 + 400 = 760 lands on row 19.
  if (d > 0)
    r = (s->first <= c && c < s->last) ? s->last : target;
  else
    r = (s->first < c && c <= s->last) ? s->first : target;
  r = std::clamp<int64_t>(r, 0, n - 1);
  // Paging does not stop on a header: it goes on in the same direction and turns back if no other
  // row follows.
  if (header(r)) {
    int64_t k = step(r, d);
    r = k >= 0 ? k : step(r, -d);
  }
  return r;
}

int64_t listFrame::typed(const std::string& text) const {
  if (text.empty() || !s->Label || n <= 0) return -1;
  // The same letter again and again cycles through rows that start with it.
  auto size = static_cast<size_t>(std::max(base::utf8::DecodeRune(text).size, 1));
  bool repeated = true;
  for (size_t i = size; i < text.size(); i += size)
    if (text.compare(i, size, text, 0, size) != 0) repeated = false;
  std::string prefix = repeated ? text.substr(0, size) : text;
  int64_t c = s->cursor();
  // A repeated letter starts after the cursor to reach the next match; a longer prefix starts at
  // the cursor, so a row that still matches is kept. Among apple, banana, berry, brine and cherry
  // with the cursor on banana, bb finds berry and BR finds brine.
  int64_t start = repeated ? (c >= 0 ? c + 1 : 0) : std::max<int64_t>(c, 0);
  std::string want = base::unicode::FoldCase(prefix);
  size_t runes = base::utf8::RuneCount(prefix);
  for (int64_t i = 0; i < n; i++) {
    int64_t r = (start + i) % n;
    if (header(r)) continue;
    std::string label = s->Label(r);
    if (base::utf8::RuneCount(label) < runes) continue;
    if (base::unicode::FoldCase(base::utf8::TruncateRunes(label, runes)) == want) return r;
  }
  return -1;
}

void listFrame::navigate(const std::function<bool(uint8_t, uint16_t)>& pressed, const std::string& typedText) {
  if (n <= 0 || !s->hasCursor()) return;
  int64_t c = s->cursor();
  bool inRange = c >= 0 && c < n;
  // The edit key.
  bool editTaken = false;
  if (s->editables && pressed(0, kF2) && inRange && !header(c)) {
    s->editKey = keyOf(c);
    s->editAsked = true;
    s->ScrollIntoView(c);
    editTaken = true;
  }
  if (pressed(0, kEnter) && inRange && !editTaken) notify(true);
  // Move keys.
  enum { none, move, extendKey, cursorOnly } how = none;
  uint16_t key = 0;
  const uint16_t keys[] = {kDown, kUp, kHome, kEnd, kPageDown, kPageUp};
  // Later matches overwrite earlier ones, so of several keys pressed at once the last in this list
  // wins.
  for (uint16_t k : keys) {
    if (pressed(0, k)) how = move, key = k;
    if (s->Selection != nullptr && pressed(kShift, k)) how = extendKey, key = k;
    if (s->Selection != nullptr && pressed(kCtrl, k)) how = cursorOnly, key = k;
  }
  if (how != none) {
    int64_t target = -1;
    switch (key) {
      case kHome:
        target = step(-1, +1);
        break;
      case kEnd:
        target = step(n, -1);
        break;
      case kPageUp:
        target = page(-1);
        break;
      case kPageDown:
        target = page(+1);
        break;
      case kUp:
        target = inRange ? step(c, -1) : step(-1, +1);
        break;
      default:
        target = step(std::max<int64_t>(c, -1), +1);
        break;
    }
    if (target >= 0) {
      if (how == move)
        choose(target);
      else if (how == extendKey)
        extend(target, false);
      else
        lead(target, false);
    } else if (inRange) {
      s->ScrollIntoView(c);
    }
  }
  if (s->Selection != nullptr && pressed(kPrimary, kA)) {
    bool changed = false;
    for (int64_t r = 0; r < n; r++)
      if (!header(r)) changed |= s->Selection->set(keyOf(r), true);
    if (changed) notify();
  }
  c = s->cursor();
  if (s->Selection != nullptr && pressed(kCtrl, kSpace) && c >= 0 && c < n && !header(c)) toggle(c);
  if (!typedText.empty() && s->Label) {
    int64_t r = typed(typedText);
    if (r >= 0) choose(r);
  }
}

// Dragging a selected row carries the whole selection in row order; dragging another row carries
// that row alone.
std::vector<int64_t> listFrame::dragged(int64_t i) const {
  if (s->Selection != nullptr && s->Selection->has(keyOf(i))) {
    std::vector<int64_t> out;
    for (int64_t r = 0; r < n; r++)
      if (!header(r) && s->Selection->has(keyOf(r))) out.push_back(r);
    return out;
  }
  return {i};
}

int64_t listFrame::dropAt(double y) const {
  int64_t before = -1, after = -1;
  for (const listRow& r : rows) {
    if (r.e == nullptr || r.e->st == nullptr || header(r.i)) continue;
    // A row's middle divides the drop positions: with rows 40 high, y = 70 is past row 1's middle
    // at 60, so the answer is 2. Only built rows count, in whatever order they are held.
    if (y < r.e->st->y + r.e->st->h / 2) {
      if (before < 0 || r.i < before) before = r.i;
    } else {
      after = std::max(after, r.i);
    }
  }
  if (before >= 0) return before;
  if (after >= 0) return std::min(n, after + 1);
  return 0;
}

void listFrame::drop(const std::vector<int64_t>& carried, double y) {
  if (!s->Reorder || carried.empty()) return;
  int64_t index = dropAt(y);
  // Dropping row 2 at 2 or at 3 leaves it where it is, as the index counts the list with the row
  // still in place.
  if (carried.size() == 1 && (index == carried[0] || index == carried[0] + 1)) return;
  s->Reorder(carried, index);
  if (engine* rt = e->rt()) rt->consumed = true;
}

// ---- Sticky headers ----

int64_t ListState::headerAbove(int64_t row, int64_t n) {
  if (!Header || n <= 0) return -1;
  row = std::clamp<int64_t>(row, 0, n - 1);
  // A cached header is reused only while its row lies in the list and is still a header.
  bool usable = header.ok && (header.row == -1 || (header.row < n && Header(header.row)));
  if (usable && header.from <= row && row <= header.from + 100000) {
    // Headers up to from are already accounted for, so only the rows after it are tested.
    for (int64_t r = row; r > header.from; r--) {
      if (Header(r)) {
        header = listHeader{r, row, r, true};
        return r;
      }
    }
    header.from = row;
    return header.row;
  }
  if (usable && row >= header.stop) {
    if (header.row >= 0) return header.row;
    if (header.stop == 0) return -1;
  }
  // Looks back at most 100000 rows: from row 250000 the search stops at 150000, and -1 then means
  // none in that stretch.
  int64_t lower = row <= 100000 ? 0 : row - 100000;
  int64_t found = -1;
  for (int64_t r = row; r >= lower; r--) {
    if (Header(r)) {
      found = r;
      break;
    }
  }
  header = listHeader{found, row, found >= 0 ? found : lower, true};
  return found;
}

// Keeps the section header of the anchor row in view, building it if this frame has not, and
// returns it only if it had to move.
node* pinHeader(node* e, int64_t anchor, int64_t last, double top) {
  listFrame* f = e->list;
  ListState* s = f->s;
  int64_t h = s->headerAbove(anchor, f->n);
  if (h < 0) return nullptr;
  auto it = f->at.find(h);
  if (it == f->at.end()) {
    node* r = f->buildLate(h);
    if (r == nullptr) return nullptr;
    f->at[h] = f->rows.size() - 1;
    s->heights.set(h, heightAt(r, s->width, inf));
    it = f->at.find(h);
    double anchorY = 0;
    if (auto a = f->at.find(anchor); a != f->at.end()) anchorY = f->rows[a->second].y;
    f->rows[it->second].y = anchorY - (s->heights.top(anchor, s->gap) - s->heights.top(h, s->gap));
  }
  listRow& hr = f->rows[it->second];
  double hh = s->heights.height(h);
  double d = std::max(hr.y, top);
  // The next header pushes this one up: with a header 40 high pinned at 0 and the next at 20, it
  // moves to 20 - 40 = -20.
  for (int64_t r = std::max(h, anchor) + 1; r <= last; r++) {
    if (!f->header(r)) continue;
    if (auto a = f->at.find(r); a != f->at.end()) d = std::min(d, f->rows[a->second].y - hh);
    break;
  }
  if (d == hr.y) return nullptr;
  hr.y = d;
  return hr.e;
}

}  // namespace kivo::ui
