// The undo history: steps that group the changes of one user action, consecutive typing
// joined into one step while the pauses stay under a second, at most kUndoLimit steps; and
// text set by the program, which is folded into the user's last step.
#include <algorithm>

#include "kivo/ui/editor.h"

namespace kivo::ui {

std::string undoStep::before(std::string_view after) const {
  if (!changes.empty() && changes.front().app) return changes.front().removed;
  std::string t(after);
  for (size_t i = changes.size(); i-- > 0;) {
    const change& c = changes[i];
    size_t at = std::min(static_cast<size_t>(std::max<int64_t>(c.at, 0)), t.size());
    t.replace(at, std::min(c.inserted.size(), t.size() - at), c.removed);
  }
  return t;
}

void editor::record(bool typing) {
  Time t = now();
  bool joins = typing && coalesce && t - lastEdit < kTypingPause && !undo.empty();
  if (!joins) {
    undoStep step;
    step.caret = caret;
    step.anchor = anchor;
    step.selectionBefore = sel();
    undo.push_back(std::move(step));
    if (undo.size() > kUndoLimit) undo.erase(undo.begin());
    redo.clear();
    coalesce = typing;
  }
  // Also when joining: a steady run of typing stays one step however long it lasts.
  lastEdit = t;
}

void editor::takeBack(bool forward) {
  std::vector<undoStep>& from = forward ? redo : undo;
  std::vector<undoStep>& to = forward ? undo : redo;
  if (from.empty()) return;
  undoStep step = std::move(from.back());
  from.pop_back();
  if (!forward) {
    for (size_t i = step.changes.size(); i-- > 0;) {
      const change& c = step.changes[i];
      editBytes(c.at, c.at + static_cast<int64_t>(c.inserted.size()), c.removed);
    }
    sel() = step.selectionBefore;
  } else {
    for (const change& c : step.changes) editBytes(c.at, c.at + static_cast<int64_t>(c.removed.size()), c.inserted);
    sel() = step.selectionAfter;
  }
  to.push_back(std::move(step));
  coalesce = false;
  revealCaret();
}

// After the program set the text: no selection of the old text stands, and the caret and
// anchor stay within the new one.
void editor::keepWithinText() {
  visualSelection = false;
  selected.clear();
  caret = std::clamp<int64_t>(caret, 0, buf.n);
  anchor = std::clamp<int64_t>(anchor, 0, buf.n);
  hasDesired = false;
}

void editor::appendText(std::string_view tail) {
  if (!undo.empty() || buf.indexed) {
    setText(buf.string() + std::string(tail));
    return;
  }
  compositionActive = false;
  redo.clear();
  buf.append(tail);
  keepWithinText();
}

void editor::setTextFrom(size_t same, std::string_view text) {
  if (!undo.empty() || buf.indexed || same > text.size()) {
    setText(text);
    return;
  }
  const size_t at = buf.cutBack(same);
  appendText(text.substr(at));
}

void editor::setText(std::string_view text) {
  compositionActive = false;
  if (!undo.empty()) {
    // The program's change joins the user's last step: undoing it returns to the text
    // before that step, redoing it gives the program's text.
    undoStep& step = undo.back();
    std::string before = step.before(String());
    step.changes.clear();
    step.changes.push_back(change{0, std::move(before), std::string(text), true});
  }
  redo.clear();
  buf.set(text);
  keepWithinText();
  if (!undo.empty()) {
    undoStep& step = undo.back();
    step.caretAfter = caret;
    step.anchorAfter = anchor;
    step.selectionAfter = sel();
  }
}

}  // namespace kivo::ui
