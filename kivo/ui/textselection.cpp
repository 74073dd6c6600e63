// Selectable static text: joining texts to the scope of their selectable box, collecting them
// each frame, the engine's selection with its presses, drags, keys and commands, and the
// share of the selection that each text's read-only editor shows.
#include "kivo/ui/textselection.h"

#include <algorithm>
#include <cstring>

#include "base/strings.h"
#include "kivo/ui/editor.h"
#include "kivo/ui/editor_input.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/textinput.h"
#include "kivo/ui/transform.h"

namespace kivo::ui {

namespace {

// Lets the user select across several static texts. The selection belongs to the engine: two
// points, each a text id and a position, inside one scope. During preparation each text finds its
// scope and, when selectable, gets a read-only editor holding its string; collection then lists
// the texts in tree order in `texts`, and that order decides which point comes first. Presses,
// drags, keys and commands change the engine's selection. syncTextSelection then copies each
// covered text's share into its editor, so it needs `texts` to be collected first.
bool isText(const node* n) { return n->kind == kindText; }
bool isInlineText(const node* n) { return n->parent != nullptr && n->parent->kind == kindText; }

// Whatever takes presses, focus or edits keeps the texts inside it out of an outer scope, so a
// label in a pressable box is not selected along with the prose around it.
constexpr uint32_t kStopsScope = flagPress | flagFocusable | flagEditable | flagNotSelectable;

// The selectable box above a text, or 0: the walk stops at anything that takes input.
uint64_t scopeOf(const node* n) {
  // The text is tested before its parents: one that handles input itself, or is marked not
  // selectable, joins no scope even directly inside a selectable box.
  if ((n->flags & (flagPress | flagFocusable | flagNotSelectable)) != 0 || n->rare().inputFn) return 0;
  for (const node* p = n->parent; p != nullptr; p = p->parent) {
    // This test comes before the stop test, so a box that is both selectable and focusable still
    // gives its own id.
    if (p->kind == kindBox && (p->flags & flagSelectable) != 0) return p->id;
    if ((p->flags & kStopsScope) != 0 || p->rare().inputFn) return 0;
  }
  return 0;
}

// The scope that the texts inside n find when their walk up reaches n: n's own when it is a
// selectable box, 0 when it or something above stops the walk first.
uint64_t scopeAround(const node* n) {
  // Starts at n itself, not at its parent as scopeOf does, because the question is asked on behalf
  // of n's children.
  for (const node* p = n; p != nullptr; p = p->parent) {
    if (p->kind == kindBox && (p->flags & flagSelectable) != 0) return p->id;
    if ((p->flags & kStopsScope) != 0 || p->rare().inputFn) return 0;
  }
  return 0;
}

// Settles the text's scope first, then the selectable flag that follows from it, then loads the
// string into the editor. Queued keys are processed last, so they act on the new string.
void prepareText(engine& e, node* n) {
  if (!isText(n) || n->st == nullptr) return;
  state* st = n->st;
  // A text nested in another text has no scope of its own, and collectSelectable leaves it out
  // too, so it can't hold an end of the selection.
  if (isInlineText(n)) {
    st->textScope = 0;
    return;
  }
  uint64_t scope = scopeOf(n);
  // A text that joins a scope with a caret of its own is cleared by the next sync.
  if (st->textScope != scope) e.textsTouched.push_back(n->id);
  // This must run while textScope still holds the old scope: textPointIndex finds only texts whose
  // textScope equals the selection's, so after the assignment below the text would no longer count
  // as included. The whole selection goes, not just this text's share.
  if (st->textScope != 0 && st->textScope != scope) {
    if (st->textScope == e.selection.scope && e.textSelectionIncludes(n->id)) e.selection = textSelection{};
    if (editor* ed = editorOf(st)) ed->caret = ed->anchor = 0;
  }
  st->textScope = scope;
  // A kept text leaves a scope it joined as a text built afresh would never have joined it.
  if (scope != 0 && (n->flags & flagSelectable) == 0) {
    n->flags |= flagSelectable;
    // scopeSelects marks a flag that was added here, so leaving the scope removes only that one; a
    // text flagged selectable by its builder keeps its flag.
    n->scopeSelects = true;
  } else if (scope == 0 && n->scopeSelects) {
    n->flags &= ~flagSelectable;
    n->scopeSelects = false;
  }
  if ((n->flags & flagSelectable) == 0) return;
  if (!st->editor) {
    // The editor is made when first needed and stays in the state for later builds. It follows
    // that a text with a scope has an editor, which the key handling relies on.
    st->editor.reset(new editor());
    st->editor->multiline = true;
    st->editor->readOnly = true;
  }
  editor& ed = *st->editor;
  // Text that only grew at its end (a streamed reply) keeps its selection, and its editor reads
  // only what was added; text that changed after a long start it shares with the last (a
  // streamed reply whose last characters read otherwise now) reads only what follows that start.
  const std::string& text = n->text;
  // Counts the leading bytes that old and new string share. With source "Hello wor", the text
  // "Hello world" shares 9, all of the source, and counts as appended; "Hello wXY" shares 7, so
  // the editor is reset from byte 7 on.
  const size_t same = ed.sourceLoaded ? base::strings::SharedPrefix(text, ed.source) : 0;
  const bool appended = ed.sourceLoaded && same == ed.source.size();
  // An unchanged string counts as appended with equal sizes, so it skips the whole block and
  // leaves the editor alone.
  if (!appended || text.size() != ed.source.size()) {
    if (!appended && scope != 0 && scope == e.selection.scope && e.textSelectionIncludes(n->id)) {
      e.selection = textSelection{};
    }
    // Both positions are read before the editor changes and put back only after an append, where
    // they still name the same characters. After any other change they go to 0.
    int64_t caret = ed.caret, anchor = ed.anchor;
    if (appended) {
      const std::string_view tail = std::string_view(text).substr(ed.source.size());
      ed.appendText(tail);
      ed.source.append(tail);
    } else if (ed.sourceLoaded) {
      ed.setTextFrom(same, text);
      ed.source.resize(same);
      ed.source.append(text, same);
    } else {
      ed.source = text;
      ed.sourceLoaded = true;
      ed.setText(text);
    }
    ed.caret = ed.anchor = 0;
    if (appended) {
      ed.caret = caret;
      ed.anchor = anchor;
    }
  }
  if (e.focused == n->id || !ed.queue.empty()) {
    // The counter tells prepareSelectable that a field below it was processed in this walk.
    // Touching the text makes the next sync reset whatever the keys left in its editor.
    e.fieldsProcessed++;
    processField(e, st, ed);
    e.textsTouched.push_back(n->id);
  }
}

// A text's point under a window point: the position its editor hits, 0 above the text and
// the end below it.
textPoint textHit(state* st, float x, float y) {
  // The text must have an editor, since it is used unchecked; the callers test for one first.
  editor* ed = editorOf(st);
  auto [lx, ly] = st->local(x, y);
  int64_t pos = ed->hitPosition(lx, ly).Index;
  // A point off the text vertically takes the whole text in, whatever its column. With originY 6
  // and a layout 40 high, a local y of 3 gives position 0 and a y of 46 gives the end.
  if (ly < ed->originY) {
    pos = 0;
  } else if (ed->layout && ly >= ed->originY + ed->layout->Height) {
    pos = ed->buf.n;
  }
  return textPoint{st->id, pos};
}

// The unit is the click count capped at 3: 2 picks the word, 3 the line, and anything else the
// empty span at pos.
std::pair<int64_t, int64_t> textUnit(state* st, int64_t pos, int unit) {
  editor* ed = editorOf(st);
  if (unit == 2) return ed->buf.wordAt(pos);
  if (unit == 3) return ed->lineEdges(pos);
  return {pos, pos};
}

}  // namespace

// ==== Preparing and collecting ====

void engine::prepareSelectable(node* root) {
  // Nodes without a memo are walked each time; one with a memo may be skipped below its own text,
  // which has been prepared by then.
  if (root == nullptr) return;
  prepareText(*this, root);
  if (root->memo == nullptr) {
    for (node* c = root->first; c != nullptr; c = c->next) prepareSelectable(c);
    return;
  }
  // A kept subtree is walked only when something its texts were prepared with changed.
  const uint64_t scope = scopeAround(root);
  if (memoPrepareKept(root, scope)) return;
  // Both counters are read before the walk. If fieldsProcessed differs afterwards, a text below
  // handled keys or had the focus, and the memo is told so.
  const uint64_t edits = editsQueued, processed = fieldsProcessed;
  for (node* c = root->first; c != nullptr; c = c->next) prepareSelectable(c);
  memoPrepared(root, scope, edits, processed == fieldsProcessed);
}

void engine::collectSelectable(node* n, bool skip) {
  if ((n->flags & (flagHidden | flagGhost)) != 0 || n->leaving != 0) skip = true;
  if (skip) return;  // nothing below is collected
  // A disabled text is not listed, so it can't be an end of the selection, but the walk still goes
  // on to its children.
  if (isText(n) && !isInlineText(n) && n->st != nullptr && (n->st->flags & flagDisabled) == 0 &&
      (n->flags & flagSelectable) != 0 && n->st->editor) {
    texts.push_back(n->st);
  }
  if (n->memo != nullptr && memoCollectKept(n)) return;
  // The node's own text was pushed before this mark, so the range given to the memo covers only
  // what its descendants added.
  const size_t from = texts.size();
  for (node* c = n->first; c != nullptr; c = c->next) collectSelectable(c, false);
  if (n->memo != nullptr) memoCollected(n, from);
}

// Gives -1 for a text that is not collected or belongs to a scope other than the selection's.
int64_t engine::textPointIndex(uint64_t id) const {
  // A text is collected once, so the place where an end was found holds it while it is there:
  // the ends are looked up several times a frame, and a streamed reply keeps the texts before
  // its end where they were.
  auto found = [&](size_t i) { return texts[i]->id == id && texts[i]->textScope == selection.scope; };
  // A remembered place is only a hint. The index must still be in range and the text there must
  // still match id and scope, so a rebuilt list needs no reset here. The test for 0 keeps an
  // unused entry from matching.
  for (const auto& [at, i] : textPointAt) {
    if (at == id && id != 0 && i < texts.size() && found(i)) return static_cast<int64_t>(i);
  }
  for (size_t i = 0; i < texts.size(); i++) {
    if (!found(i)) continue;
    // Two places are kept, one for each end of the selection; a new find pushes out the older one.
    textPointAt[1] = textPointAt[0];
    textPointAt[0] = {id, i};
    return static_cast<int64_t>(i);
  }
  return -1;
}

// Orders by place in the tree first, then by position: position 9 in text 0 comes before position
// 2 in text 1. A point whose text is not found has index -1 and sorts before the collected ones.
int engine::compareTextPoints(const textPoint& p, const textPoint& q) const {
  int64_t a = textPointIndex(p.id), b = textPointIndex(q.id);
  if (a != b) return a < b ? -1 : 1;
  if (p.at != q.at) return p.at < q.at ? -1 : 1;
  return 0;
}

std::optional<textBounds> engine::textSelectionBounds() {
  if (selection.scope == 0 || textPointIndex(selection.anchor.id) < 0 || textPointIndex(selection.caret.id) < 0) {
    return std::nullopt;
  }
  // A selection made backwards is swapped here, so callers get start before end: an anchor in text
  // 3 and a caret in text 1 return the caret as start. Equal points give nonEmpty false.
  int c = compareTextPoints(selection.anchor, selection.caret);
  if (c <= 0) return textBounds{selection.anchor, selection.caret, c != 0};
  return textBounds{selection.caret, selection.anchor, true};
}

bool engine::textSelectionIncludes(uint64_t id) {
  auto b = textSelectionBounds();
  int64_t i = textPointIndex(id);
  if (!b || i < 0) return false;
  // Both ends count, so a text that only holds a bare caret is included.
  return textPointIndex(b->start.id) <= i && i <= textPointIndex(b->end.id);
}

// Clears the touched editors before handing out new shares. The loop at the end lists the texts it
// writes to, which is how the next sync knows what to clear.
void engine::syncTextSelection() {
  // Only the texts touched since the last sync can hold more than a clear editor: the others
  // were cleared then or made afresh. A disabled text keeps its editor as it is, as one that
  // is not collected; it is cleared once it is collected again.
  if (focused != 0) textsTouched.push_back(focused);
  // Disabled texts are moved to the front of the same list. keep can't pass the entry being read,
  // so no unread id is overwritten.
  size_t keep = 0;
  for (uint64_t id : textsTouched) {
    state* st = stateOf(id);
    editor* ed = st != nullptr ? editorOf(st) : nullptr;
    if (st == nullptr || st->textScope == 0 || ed == nullptr) continue;
    if ((st->flags & flagDisabled) != 0) {
      // The search covers the ids already kept, so a disabled text touched in many frames stays in
      // the list once.
      if (std::find(textsTouched.begin(), textsTouched.begin() + static_cast<std::ptrdiff_t>(keep), id) ==
          textsTouched.begin() + static_cast<std::ptrdiff_t>(keep))
        textsTouched[keep++] = id;
      continue;
    }
    ed->caret = ed->anchor = 0;
    ed->visualSelection = false;
    ed->selected.clear();
  }
  textsTouched.resize(keep);
  if (selection.scope == 0) return;
  // If either end's text is gone there is no range left to show, so the selection is dropped
  // whole.
  if (textPointIndex(selection.anchor.id) < 0 || textPointIndex(selection.caret.id) < 0) {
    selection = textSelection{};
    return;
  }
  // Content can scroll under a resting pointer, so a drag is hit again on each sync, before the
  // bounds are read.
  if (selection.dragging && pressed != nullptr) moveTextSelection(pointerX, pointerY);
  auto b = textSelectionBounds();
  if (!b) return;
  int64_t from = textPointIndex(b->start.id), to = textPointIndex(b->end.id);
  for (int64_t i = from; i <= to; i++) {
    state* st = texts[static_cast<size_t>(i)];
    editor* ed = editorOf(st);
    if (st->textScope != selection.scope || ed == nullptr) continue;
    int64_t n = ed->buf.n;
    // The anchor gets the start and the caret the end, whichever way the user dragged. From
    // position 4 in text 1 to 3 in text 3, text 1 gets 4 to its end, text 2 all of itself and text
    // 3 gets 0 to 3. The clamp covers a text that became shorter.
    ed->anchor = i == from ? std::min(b->start.at, n) : 0;
    ed->caret = i == to ? std::min(b->end.at, n) : n;
    textsTouched.push_back(st->id);
  }
}

// ==== Hits ====

std::optional<textPoint> engine::textSelectionAt(uint64_t scope, float x, float y) {
  std::vector<uint64_t> ids;
  hitChain(x, y, ids);
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st != nullptr && st->textScope == scope && st->editor && (st->flags & flagDisabled) == 0) {
      return textHit(st, x, y);
    }
  }
  // No text under the point: the nearest line of the scope's texts.
  state* best = nullptr;
  float bestD = 0;
  for (state* st : texts) {
    editor* ed = editorOf(st);
    if (st->textScope != scope || st->vw <= 0 || st->vh <= 0 || ed == nullptr || !ed->layout) continue;
    for (const text::Line& line : ed->layout->Lines) {
      // Each line is taken to window coordinates and cut to the text's visible box, so lines
      // scrolled out of view can't be the nearest.
      Rect r = transformRect(st->world, Rect{line.X + st->x + ed->originX, line.Y + st->y + ed->originY, line.Width,
                                              line.Height});
      Rect box = r.Intersect(Rect{st->vx, st->vy, st->vw, st->vh});
      if (box.W <= 0 || box.H <= 0) continue;
      // The distance is 0 along an axis where the point lies within the box. For a box from 100 to
      // 150, an x of 170 gives 20 and an x of 120 gives 0. The squares are compared, and a tie
      // keeps the earlier text.
      float dx = std::max({box.X - x, x - (box.X + box.W), 0.0f});
      float dy = std::max({box.Y - y, y - (box.Y + box.H), 0.0f});
      float d = dx * dx + dy * dy;
      if (best == nullptr || d < bestD) {
        best = st;
        bestD = d;
      }
    }
  }
  if (best == nullptr) return std::nullopt;
  return textHit(best, x, y);
}

// ==== Pointer ====

void engine::scrollTextSelection() {
  if (!selection.dragging || pressed == nullptr) return;
  state* st = pressed;
  // Climbs from the pressed text to the nearest element that scrolls vertically; the count bounds
  // the climb.
  for (int i = 0; st != nullptr && (st->flags & flagScrollY) == 0 && i < 4096; i++) st = stateOf(st->parent);
  if (st == nullptr) return;
  float y = st->local(pointerX, pointerY).second, h = st->h;
  float step = 0;
  // The step grows towards the edge and is capped outside it: y 20 gives -(32 - 20) / 2 = -6, and
  // y -50 gives -16. The bottom edge mirrors this.
  if (y < 32) {
    step = -std::min(32 - y, 32.0f) / 2;
  } else if (h - y < 32) {
    step = std::min(32 - (h - y), 32.0f) / 2;
  }
  if (step != 0 && scrollBy(st, 0, step)) animating = true;
}

bool engine::pressTextSelection(state* st, Modifiers m, int64_t clicks, float x, float y) {
  if ((st->flags & flagDisabled) != 0) return false;
  uint64_t scope = st->textScope;
  // A press on the selectable box itself, between its texts, uses the box as scope and starts at
  // the nearest line.
  if (!st->editor && (st->flags & flagSelectable) != 0) scope = st->id;
  if (scope == 0) return false;
  std::vector<uint64_t> ids;
  hitChain(x, y, ids);
  // Anything marked not selectable that the chain lists before the scope's box refuses the press.
  for (uint64_t id : ids) {
    if (id == scope) break;
    state* s = stateOf(id);
    if (s != nullptr && (s->flags & flagNotSelectable) != 0) return false;
  }
  std::optional<textPoint> hit = textSelectionAt(scope, x, y);
  if (!hit) return false;
  // Shift extends only a selection of this scope whose anchor is still collected; otherwise the
  // press starts anew.
  bool extend = scope == selection.scope && (m & ModShift) != 0 && textPointIndex(selection.anchor.id) >= 0;
  if (!extend) {
    selection = textSelection{};
    selection.scope = scope;
    selection.anchor = *hit;
  }
  selection.caret = *hit;
  selection.unit = static_cast<int>(std::min<int64_t>(clicks, 3));
  selection.dragging = true;
  selection.hasDesired = false;
  if (selection.unit > 1) {
    auto [s, e] = textUnit(stateOf(hit->id), hit->at, selection.unit);
    selection.anchor = textPoint{hit->id, s};
    selection.caret = textPoint{hit->id, e};
  }
  // Keeps the word or line first pressed, so that a drag by units can't shrink below it.
  selection.start = {selection.anchor, selection.caret};
  // The press passes from the element that was hit to the text that was found, which may be
  // another one. The editor's own drag is turned off, as the engine's selection follows the
  // pointer.
  st->pressed = false;
  state* text = stateOf(hit->id);
  setFocus(text->id);
  focusVisible = false;
  pressed = text;
  text->pressed = true;
  text->pressMods = m;
  if (editor* ed = editorOf(text)) ed->dragging = false;
  return true;
}

void engine::moveTextSelection(float x, float y) {
  std::optional<textPoint> hit = textSelectionAt(selection.scope, x, y);
  if (!hit) return;
  if (selection.unit <= 1) {
    selection.caret = *hit;
    return;
  }
  auto [s, e] = textUnit(stateOf(hit->id), hit->at, selection.unit);
  // After a double click on a word at 6 to 11, dragging on to a word at 12 to 17 selects 6 to 17.
  // Dragging back to a word at 0 to 5 puts the anchor at 11 and the caret at 0, so the first word
  // stays selected both ways.
  if (compareTextPoints(*hit, selection.start[0]) >= 0) {
    selection.anchor = selection.start[0];
    selection.caret = textPoint{hit->id, e};
    if (compareTextPoints(selection.caret, selection.start[1]) < 0) selection.caret = selection.start[1];
  } else {
    selection.anchor = selection.start[1];
    selection.caret = textPoint{hit->id, s};
  }
}

// ==== Keys and commands ====

bool engine::textSelectionVisible(state* st) {
  focusRead = true;
  if (!windowFocused || (st->flags & flagDisabled) != 0) return false;
  // Outside a scope a text shows its selection only while it has the focus itself. Within one, the
  // focus may be on any enabled text of the selection's scope.
  if (st->textScope == 0) return focused == st->id;
  state* f = stateOf(focused);
  return f != nullptr && f->textScope == st->textScope && st->textScope == selection.scope &&
         (f->flags & flagDisabled) == 0;
}

std::vector<SelectedText> engine::selectedTexts(uint64_t scope) {
  std::vector<SelectedText> out;
  auto b = textSelectionBounds();
  if (!b || !b->nonEmpty || selection.scope != scope) return out;
  int64_t from = textPointIndex(b->start.id), to = textPointIndex(b->end.id);
  for (int64_t i = from; i <= to; i++) {
    state* st = texts[static_cast<size_t>(i)];
    editor* ed = editorOf(st);
    // Texts of another scope can lie between the two ends in tree order; they are passed over.
    if (st->textScope != scope || ed == nullptr) continue;
    int64_t n = ed->buf.n;
    out.push_back(SelectedText{st->id, ed->String(), i == from ? std::min(b->start.at, n) : 0,
                               i == to ? std::min(b->end.at, n) : n});
  }
  return out;
}

// False means only that the text has no scope. A command with nothing to do, as on a disabled text
// or an empty selection, still returns true and so counts as handled.
bool engine::textSelectionCommand(state* st, std::string_view name) {
  if (st->textScope == 0) return false;
  if ((st->flags & flagDisabled) != 0) return true;
  uint64_t scope = st->textScope;
  if (name == "copy") {
    auto b = textSelectionBounds();
    if (!b || !b->nonEmpty || scope != selection.scope || host == nullptr) return true;
    state* box = stateOf(scope);
    // A copyData function on the scope's box replaces the plain-text copy.
    if (box != nullptr && box->copyData) {
      host->writeClipboardData(box->copyData(selectedTexts(scope)));
      return true;
    }
    std::string out;
    bool first = true;
    for (const SelectedText& t : selectedTexts(scope)) {
      // A flag marks the first text, because testing for an empty result would lose the line break
      // after a first share that is empty.
      if (!first) out += '\n';
      first = false;
      out += editorOf(stateOf(t.ID))->buf.slice(t.Start, t.End);
    }
    host->writeClipboard(out);
  } else if (name == "selectAll") {
    state* firstText = nullptr;
    state* lastText = nullptr;
    for (state* t : texts) {
      if (t->textScope != scope || !t->editor) continue;
      if (firstText == nullptr) firstText = t;
      lastText = t;
    }
    if (firstText != nullptr) {
      selection = textSelection{};
      selection.scope = scope;
      selection.anchor = textPoint{firstText->id, 0};
      selection.caret = textPoint{lastText->id, lastText->editor->buf.n};
    }
  }
  return true;
}

bool engine::textSelectionKey(state* st, Modifiers m, Key k) {
  if (st->textScope == 0) return false;
  if ((st->flags & flagDisabled) != 0) return true;
  uint64_t scope = st->textScope;
  if (m == ModPrimary && k == KeyA) return textSelectionCommand(st, "selectAll");
  if (m == ModPrimary && k == KeyC) return textSelectionCommand(st, "copy");
  // Without a usable caret in this scope, the selection starts empty at the caret of the text that
  // got the key.
  if (selection.scope != scope || textPointIndex(selection.caret.id) < 0) {
    selection = textSelection{};
    selection.scope = scope;
    selection.anchor = selection.caret = textPoint{st->id, st->editor->caret};
  }
  // The scope's texts in tree order and the caret's place among them.
  std::vector<state*> scoped;
  for (state* t : texts) {
    if (t->textScope == scope && t->editor) scoped.push_back(t);
  }
  auto at = std::find_if(scoped.begin(), scoped.end(), [&](state* t) { return t->id == selection.caret.id; });
  if (at == scoped.end()) return true;
  size_t i = static_cast<size_t>(at - scoped.begin());
  state* cs = scoped[i];
  editor& ced = *cs->editor;

  if ((m == ModCtrl || m == (ModCtrl | ModShift)) && (k == KeyHome || k == KeyEnd)) {
    state* t = k == KeyHome ? scoped.front() : scoped.back();
    selection.caret = textPoint{t->id, k == KeyHome ? 0 : t->editor->buf.n};
    selection.hasDesired = false;
    return true;
  }
  if (k == KeyUp || k == KeyDown) {
    if (!ced.layout) return true;
    auto [cx, cy, ch] = ced.layout->Caret(selection.caret.at);
    // The column is kept over a run of Up and Down, so passing a short line doesn't lose it. It
    // includes the text's own x, which lets it carry over into a text placed elsewhere.
    if (!selection.hasDesired) {
      selection.desiredX = cs->x + ced.originX + cx;
      selection.hasDesired = true;
    }
    // Aims at the middle of the neighbouring line. With the caret's line at 20 and 20 high, Down
    // gives 50 and Up gives 10. In a layout 40 high, 50 is past the end, so Down goes to the first
    // line of the next text.
    float target = cy + 0.5f * ch + (k == KeyUp ? -ch : ch);
    state* t = cs;
    if (target < 0 || target >= ced.layout->Height) {
      bool up = k == KeyUp;
      // With no text beyond, the caret goes to the very start or end.
      if ((up && i == 0) || (!up && i + 1 == scoped.size())) {
        selection.caret.at = up ? 0 : ced.buf.n;
        return true;
      }
      t = scoped[up ? i - 1 : i + 1];
      if (!t->editor->layout) return true;
      target = up ? t->editor->layout->Height - 1 : 0;
    }
    editor& ted = *t->editor;
    if (!ted.layout) return true;
    selection.caret = textPoint{t->id, ted.layout->IndexAt(selection.desiredX - t->x - ted.originX, target)};
    return true;
  }
  selection.hasDesired = false;
  // Crossing into a neighbouring text takes a key press of its own: from position 0 the caret
  // lands at the previous text's end, without passing a character.
  if (k == KeyLeft && selection.caret.at == 0 && i > 0) {
    selection.caret = textPoint{scoped[i - 1]->id, scoped[i - 1]->editor->buf.n};
    return true;
  }
  if (k == KeyRight && selection.caret.at >= ced.buf.n && i + 1 < scoped.size()) {
    selection.caret = textPoint{scoped[i + 1]->id, 0};
    return true;
  }
  // Other keys are left to the caret's editor: it is seeded with the engine's caret, handles the
  // key, and its caret is read back. Marking the text as touched lets the next sync clear it.
  ced.caret = ced.anchor = std::min(selection.caret.at, ced.buf.n);
  ced.visualSelection = false;
  ced.selected.clear();
  textsTouched.push_back(cs->id);
  editorKey(*this, cs, ced, k, m);
  selection.caret = textPoint{cs->id, ced.caret};
  return true;
}

bool engine::textSelectionMenu(state* st, float x, float y) {
  if (st->textScope == 0 || !st->editor) return false;
  textPoint hit = textHit(st, x, y);
  auto b = textSelectionBounds();
  // A hit within a visible selection, ends included, keeps it so that the menu's commands act on
  // it; any other hit puts an empty selection there.
  bool inside = textSelectionVisible(st) && b && b->nonEmpty && compareTextPoints(b->start, hit) <= 0 &&
                compareTextPoints(hit, b->end) <= 0;
  if (!inside) {
    selection = textSelection{};
    selection.scope = st->textScope;
    selection.anchor = selection.caret = hit;
  }
  setFocus(st->id);
  focusVisible = false;
  return true;
}

// ==== Element API ====

Element Element::CopyData(std::function<transfer::Data(const std::vector<SelectedText>&)> fn) const {
  node* n = resolve();
  if (n == nullptr) return Element();
  n->rareMut().copyData = std::move(fn);
  return handleOf(n);
}

std::vector<SelectedText> Element::SelectedTexts() const {
  node* n = resolve();
  engine* e = n != nullptr ? n->rt() : nullptr;
  if (e == nullptr) return {};
  // The element's own id serves as the scope, so the list is empty unless this box holds the
  // current selection.
  return e->selectedTexts(n->id);
}

// ==== Hooks ====

void installSelectableHooks(engine& e) {
  // These hooks hold the engine by reference, so it must outlive them and stay at its address.
  e.lay.widgets.prepareSelectable = [&e](node* n) { prepareText(e, n); };
  e.lay.widgets.textLaidOut = [](node* n) {
    editor* ed = editorOf(n->st);
    if (ed == nullptr || (n->flags & flagSelectable) == 0) return;
    // The editor uses the very layout the text was laid out with, and its origin is moved in by
    // the left and top border and padding, so hits and carets match what is drawn.
    ed->layout = n->tl;
    ed->originX = n->border[3] + n->pad[3];
    ed->originY = n->border[0] + n->pad[0];
  };
  e.textMenu.selectionAt = [&e](float x, float y) -> uint64_t {
    std::vector<uint64_t> ids;
    e.hitChain(x, y, ids);
    for (uint64_t id : ids) {
      state* st = e.stateOf(id);
      if (st == nullptr) continue;
      // The first match in the chain decides: a text answers with its own id, a selectable box
      // with the id of its nearest text, or 0 when it has none in view.
      if (st->editor && st->textScope != 0) return id;
      if (!st->editor && (st->flags & flagSelectable) != 0) {
        std::optional<textPoint> p = e.textSelectionAt(id, x, y);
        return p ? p->id : 0;
      }
    }
    return 0;
  };
  e.textMenu.selectionMenu = [&e](state* owner, float x, float y) { return e.textSelectionMenu(owner, x, y); };
  e.textMenu.selectionCommand = [&e](state* st, const std::string& name) { return e.textSelectionCommand(st, name); };
  e.textMenu.scopeSelection = [&e](state* st) {
    // -1 means the selection is not in this text's scope, 0 that it is there but empty, and 1 that
    // it holds something.
    if (st->textScope == 0 || st->textScope != e.selection.scope) return -1;
    auto b = e.textSelectionBounds();
    return b && b->nonEmpty ? 1 : 0;
  };
  e.textMenu.caretRect = [](state* st) {
    std::array<float, 4> r = caretRect(st);
    // caretRect gives window coordinates; the menu gets them relative to the element.
    return Rect{r[0] - st->x, r[1] - st->y, r[2], r[3]};
  };
  e.hooks.selection = [&e](node* n, int64_t* a, int64_t* b) {
    editor* ed = editorOf(n->st);
    if (ed == nullptr || !e.textSelectionVisible(n->st)) return false;
    // a and b are written only when the hook returns true.
    std::tie(*a, *b) = ed->selection();
    return true;
  };
}

}  // namespace kivo::ui
