// Build scopes, value inputs and after-input actions: registration, delivery when a scope has
// closed, and the value-input functions of toggles and text fields.
#include "kivo/ui/value_input.h"

#include "kivo/ui/editor.h"
#include "kivo/ui/editor_input.h"
#include "kivo/ui/list.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

// Queues the value inputs and actions of controls on the engine and runs them as build scopes
// close. Registration appends an entry stamped with the current build depth; endBuild lowers that
// depth and hands over to finalizeInputs, which walks both lists with cursors and parks the
// indexes of entries that are not due yet. The functions at the end are such value inputs: they
// read the element state, write through the bound pointer and note a change or submit.
inputAction::inputAction(node* at, std::function<void()> f) : n(at), fn(std::move(f)) {
  // A null node or one without an engine leaves the depth at 0, which finalizeInputs treats as due
  // at once.
  if (engine* e = at != nullptr ? at->rt() : nullptr) building = e->building;
}

// ==== Registration ====

void onValueInput(node* n, std::function<void(node*)> fn) {
  engine* e = n->rt();
  // A second registration replaces the function but adds no entry, so the node is delivered once
  // and runs the latest function.
  if (!n->rare().valueInput && e != nullptr) e->inputs.push_back(valueInput{n, e->building});
  n->rareMut().valueInput = std::move(fn);
}

void afterInput(node* n, std::function<void()> fn) {
  engine* e = n->rt();
  if (e == nullptr || !fn) return;
  e->afterInputs.emplace_back(n, std::move(fn), e->building);
}

// ==== Delivery ====

void engine::endBuild() {
  // The depth drops before the check, since an entry is due when building < its depth. With an
  // outer control at depth 1 and a child at depth 2, closing the child gives 1: the child is
  // delivered and the outer one is parked until the depth reaches 0.
  if (building > 0) building--;
  if (inputAt < inputs.size() || afterInputAt < afterInputs.size() || !waitingInputs.empty() ||
      !waitingActions.empty()) {
    finalizeInputs(false);
  }
}

// The waiting lists hold indexes into inputs and afterInputs, so all the lists and both cursors
// must be reset together.
void engine::resetInputs() {
  inputs.clear();
  inputAt = 0;
  waitingInputs.clear();
  afterInputs.clear();
  afterInputAt = 0;
  waitingActions.clear();
}

namespace {

void deliverInput(engine& e, node* n) {
  if (!n->rare().valueInput) return;
  if (n->st != nullptr && n->st->pendingSubmit) {
    // The flag is cleared even when the node is dead or disabled, so that submit is dropped and
    // does not surface later.
    n->st->pendingSubmit = false;
    if (liveNode(n) && !disabledNode(n)) e.noteSubmitted(n->st, n->st->submitMods);
  }
  // Runs a copy, because the function may register another one on the same node while it is
  // running.
  auto fn = n->rare().valueInput;
  fn(n);
}

void runAction(engine& e, const inputAction& a) {
  if (a.n == nullptr || !e.live(a.n)) return;
  auto fn = a.fn;
  if (fn) fn();
}

}  // namespace

void engine::finalizeInputs(bool forced) {
  // A delivered function can build controls and come back here through endBuild. The inner call
  // returns, and the running loops pick up what was appended.
  if (applyingInputs) return;
  applyingInputs = true;
  struct clear {
    bool& flag;
    ~clear() { flag = false; }
  } guard{applyingInputs};
  auto due = [&](int32_t depth) { return forced || depth == 0 || building < depth; };

  // Entries appended while delivering are included: the bounds are read on every step.
  for (; inputAt < inputs.size(); inputAt++) {
    if (due(inputs[inputAt].building))
      deliverInput(*this, inputs[inputAt].n);
    else
      waitingInputs.push_back(inputAt);
  }
  for (size_t i = 0; i < waitingInputs.size();) {
    size_t at = waitingInputs[i];
    if (!due(inputs[at].building)) {
      i++;
      continue;
    }
    // The index leaves the waiting list before delivery, so an entry runs once. i stays put
    // because the next index slides into its place.
    waitingInputs.erase(waitingInputs.begin() + static_cast<std::ptrdiff_t>(i));
    deliverInput(*this, inputs[at].n);
  }
  // Actions start only after the value inputs that are due, so they see the values already
  // written.
  for (; afterInputAt < afterInputs.size(); afterInputAt++) {
    if (due(afterInputs[afterInputAt].building)) {
      inputAction a = afterInputs[afterInputAt];  // the list may grow while it runs
      runAction(*this, a);
    } else {
      waitingActions.push_back(afterInputAt);
    }
  }
  for (size_t i = 0; i < waitingActions.size();) {
    size_t at = waitingActions[i];
    if (!due(afterInputs[at].building)) {
      i++;
      continue;
    }
    waitingActions.erase(waitingActions.begin() + static_cast<std::ptrdiff_t>(i));
    inputAction a = afterInputs[at];
    runAction(*this, a);
  }
  if (!notices.empty()) consumed = true;
}

// ==== Value-input functions ====

void toggleInput(node* n) {
  state* st = n->st;
  if (st == nullptr) return;
  // The pointer form of any_cast gives null for an empty binding or another type instead of
  // throwing.
  bool** bound = std::any_cast<bool*>(&st->valueBinding);
  if (bound == nullptr || *bound == nullptr || !n->Clicked()) return;
  **bound = !**bound;
  n->checked = **bound ? 2 : 1;
  if (engine* e = n->rt()) e->noteChanged(st);
}

void listRowValueInput(node* n) {
  state* st = n->st;
  if (st == nullptr) return;
  const listRowInput* b = std::any_cast<listRowInput>(&st->valueBinding);
  if (b == nullptr || b->f == nullptr) return;
  listFrame& f = *b->f;
  node* owner = f.owner;
  // Both the row and the list's owner must be live and enabled, as a row click also changes the
  // owner's focus.
  if (owner == nullptr || !liveNode(n) || disabledNode(n) || !liveNode(owner) || disabledNode(owner)) return;
  int64_t row = b->i;
  if (n->Clicked()) {
    f.click(row, st->clickMods);
    owner->Focus();
  }
  // Tested separately from the click, so a row that reports both is chosen first and then submits
  // the owner.
  if (n->DoubleClicked()) {
    if (engine* e = n->rt()) e->noteSubmitted(owner->st, 0);
  }
}

void listInput(node* n) {
  listFrame* f = n->rowsOf;
  if (f == nullptr || f->s == nullptr || !liveNode(n) || disabledNode(n)) return;
  if (!f->s->hasCursor()) return;
  // Characters typed for type-ahead arrive in the pass that follows them.
  std::string typed = n->st->typing ? n->st->typed : std::string();
  f->navigate([n](uint8_t m, uint16_t k) { return n->Shortcut(m, k); }, typed);
}

namespace {

void dropComposition(editor& ed) {
  ed.compose.clear();
  ed.composeCaret = 0;
  ed.composeSelected = {};
}

// The caller's value wins: the editor takes it (an unchanged text keeps the history).
void takeValue(editor& ed, const std::string& value) {
  if (ed.String() != value) ed.setText(value);
  dropComposition(ed);
}

void applyString(node* n) {
  state* st = n->st;
  editor* ed = editorOf(st);
  if (ed == nullptr || ed->value == nullptr) return;
  std::string& value = *ed->value;
  engine* e = n->rt();
  bool live = liveNode(n);
  bool enabled = !disabledNode(n);

  // nativeValue is the bound string to compare against. If it was "ab" and value is still "ab"
  // while the editor holds "abc", value becomes "abc" and a change is noted; if the caller has
  // since set "x", the editor takes "x".
  if (ed->nativeDirty) {
    std::string before = std::move(ed->nativeValue);
    ed->nativeValue.clear();
    ed->nativeDirty = false;
    if (value != before) {
      takeValue(*ed, value);
    } else if (!live || !enabled || ed->readOnly) {
      takeValue(*ed, value);  // the platform's edit is undone
    } else if (ed->String() != value) {
      value = ed->String();
      e->noteChanged(st);
    }
  }

  if (!live || !enabled) {
    // Edits queued for a dead or disabled field are discarded, so they cannot apply once it is
    // enabled again.
    ed->queue.clear();
    dropComposition(*ed);
    return;
  }
  bool focused = e->focused == n->id;
  // A field that has lost focus still handles the edits left in its queue.
  if (focused || !ed->queue.empty()) {
    uint64_t version = ed->buf.version;
    processField(*e, st, *ed);
    // Both tests are needed: edits that cancel out raise the version but leave the text equal, and
    // then no change is noted.
    if (ed->buf.version != version && ed->String() != value) {
      value = ed->String();
      e->noteChanged(st);
    }
  }
  if (!focused) dropComposition(*ed);
}

}  // namespace

void stringInput(node* n) {
  editor* ed = editorOf(n->st);
  if (ed == nullptr) return;
  // Edits that arrived since the last frame are applied under the options that were shown
  // when they were typed: this build's modifiers have not run yet.
  editorOptions live{ed->readOnly, ed->password, std::move(ed->onPaste), std::move(ed->onTextKey)};
  ed->readOnly = ed->shown.readOnly;
  ed->password = ed->shown.password;
  ed->onPaste = ed->shown.onPaste;
  ed->onTextKey = ed->shown.onTextKey;
  applyString(n);
  // The editor is fetched again after applyString; if the state no longer has one, the saved
  // options are dropped.
  ed = editorOf(n->st);
  if (ed == nullptr) return;
  ed->readOnly = live.readOnly;
  ed->password = live.password;
  ed->onPaste = std::move(live.onPaste);
  ed->onTextKey = std::move(live.onTextKey);
}

}  // namespace kivo::ui
