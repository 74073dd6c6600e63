// What a focused field does with keys, edit commands and the pointer: which keys it takes
// before shortcuts see them, the action of each key and command, and selection by press,
// double and triple click and drag.
#include <algorithm>
#include <cmath>

#include "kivo/ui/editor.h"

namespace kivo::ui {

// ---- Keys ----

bool editor::wants(Modifiers mods, ui::Key k) const {
  // Shift is dropped so that a shifted key is claimed like the plain one. The read-only branch
  // looks at mods itself, because there Shift is what turns a movement key into a selection key.
  Modifiers m = mods & static_cast<Modifiers>(~ModShift);
  if (readOnly) {
    switch (k) {
      case KeyHome:
      case KeyEnd:
      case KeyLeft:
      case KeyRight:
      case KeyUp:
      case KeyDown:
        return (mods & ModShift) != 0;
      case KeyA:
      case KeyC:
        return mods == ModCtrl;
      default:
        return false;
    }
  }
  // Function keys must be refused here, since the default case below would claim them when no
  // modifier is held.
  if (k >= KeyF1 && k <= KeyF12) return false;
  switch (k) {
    case KeyEnter:
      return m == 0;
    case KeyEscape:
    case KeyTab:
    case KeyBack:
    case KeyForward:
      return false;
    case KeyBackspace:
      // In an empty field with leaveEmptyBackspace set, Backspace is left to others unless Ctrl,
      // Alt or Super is held.
      if (buf.n == 0 && leaveEmptyBackspace) return m != 0;
      return true;
    case KeyDelete:
    case KeyHome:
    case KeyEnd:
      return true;
    case KeyPageUp:
    case KeyPageDown:
    case KeyUp:
    case KeyDown:
      // A single-line field leaves these keys to its surroundings, even with Shift, as m no longer
      // holds that bit.
      return multiline || m != 0;
    case KeyLeft:
    case KeyRight:
      return m != ModAlt;
    case KeyA:
    case KeyC:
    case KeyV:
    case KeyX:
    case KeyY:
    case KeyZ:
      // Plain letters are claimed as typing and Ctrl chords as edit commands; other combinations,
      // such as Ctrl+Alt, stay free for shortcuts.
      return m == 0 || m == ModCtrl;
    default:
      return m == 0;
  }
}

void editor::key(editHost& host, ui::Key k, Modifiers mods) {
  bool S = (mods & ModShift) != 0;
  Modifiers m = mods & static_cast<Modifiers>(~ModShift);
  bool W = m == ModCtrl;
  auto [lo, hi] = selection();
  bool hasSelection = lo != hi;
  switch (k) {
    case KeyEnter:
      if (multiline) {
        insert("\n");
      } else {
        host.submit(mods);
        host.consume();
      }
      break;
    case KeyBackspace:
      hasDesired = false;
      if (hasSelection) {
        insert("");
      } else if (W) {
        deleteRange(buf.prevWord(caret), caret);
      } else if (caret > 0 && !readOnly) {
        // The step must be recorded before the text changes, because record stores the caret,
        // anchor and selection that undo returns to.
        record(true);  // one grapheme joins a typing step
        replace(graphemes.prev(buf, caret), caret, "");
      }
      break;
    case KeyDelete:
      if (hasSelection) {
        insert("");
      } else if (W) {
        deleteRange(caret, buf.nextWord(caret));
      } else if (caret < buf.n) {
        deleteRange(caret, graphemes.next(buf, caret));
      }
      break;
    case KeyHome:
    case KeyEnd: {
      bool home = k == KeyHome;
      // Without Ctrl a multi-line field stops at the edges of the caret's line; otherwise the key
      // goes to an end of the whole text.
      if (multiline && !W) {
        auto [a, b] = lineEdges(caret);
        move(std::clamp<int64_t>(home ? a : b, 0, buf.n), S);
      } else {
        move(home ? 0 : buf.n, S);
      }
      break;
    }
    case KeyPageUp:
    case KeyPageDown: {
      // A page keeps one line in view: height 100 with lines of 20 gives 5 pages and a move of 4
      // lines. The divisor is at least 1 to avoid dividing by zero, and the value is checked and
      // clamped before the cast, which is undefined for NaN or values too large for the integer.
      double per = static_cast<double>(host.height()) / std::max(lineHeight(), 1.0f);
      int64_t pages = std::isfinite(per) ? static_cast<int64_t>(std::clamp(per, 0.0, 1e9)) : 0;
      int64_t n = std::max<int64_t>(1, pages - 1);
      vertical(k == KeyPageUp ? -n : n, S);
      break;
    }
    case KeyLeft:
    case KeyRight: {
      hasDesired = false;
      int dir = k == KeyLeft ? -1 : 1;
      if (W) {
        // Arrows follow the screen: in a right-to-left paragraph Left goes to the next word in
        // text order and Right to the previous one.
        bool forward = (k == KeyRight) != caretParagraphRTL();
        move(std::clamp<int64_t>(forward ? buf.nextWord(caret) : buf.prevWord(caret), 0, buf.n), S);
      } else if (hasSelection && !S) {
        // An arrow without Shift only collapses the selection to its edge on that side; it does
        // not also step past it.
        text::CaretPosition c = collapseVisual(dir);
        movePosition(c.Index, c.Affinity, false);
      } else {
        text::CaretPosition c = visualNext(dir);
        movePosition(c.Index, c.Affinity, S);
      }
      break;
    }
    case KeyUp:
    case KeyDown:
      if (multiline) {
        vertical(k == KeyUp ? -1 : 1, S);
      } else {
        move(k == KeyUp ? 0 : buf.n, S);
      }
      break;
    case KeyA:
      if (W) selectAll();
      break;
    case KeyC:
      if (W) command(host, "copy");
      break;
    case KeyV:
      if (W) command(host, "paste");
      break;
    case KeyX:
      if (W) command(host, "cut");
      break;
    case KeyZ:
      if (W) command(host, S ? "redo" : "undo");
      break;
    case KeyY:
      if (W) command(host, "redo");
      break;
    default:
      break;
  }
}

void editor::command(editHost& host, std::string_view name) {
  // A read-only field accepts only the commands that leave its text alone; names not handled below
  // do nothing.
  if (readOnly && name != "copy" && name != "selectAll") return;
  auto [lo, hi] = selection();
  bool hasSelection = lo != hi;
  if (name == "cut" || name == "copy") {
    // A password field puts nothing on the clipboard, and cut then leaves the text in place too.
    if (!hasSelection || password) return;
    host.writeClipboard(selectedText());
    if (name == "cut") insert("");
  } else if (name == "paste" || name == "pasteAndMatchStyle") {
    std::string text = host.readClipboard();
    if (onPaste) {
      // The event is consumed before the hook runs, whatever it answers. True means the hook dealt
      // with the paste; false lets the normal insertion follow. The hook also sees an empty
      // clipboard.
      host.consume();
      if (onPaste(text)) return;
    }
    if (!text.empty()) insert(text);
  } else if (name == "delete") {
    if (hasSelection) insert("");
  } else if (name == "selectAll") {
    selectAll();
  } else if (name == "undo") {
    takeBack(false);
  } else if (name == "redo") {
    takeBack(true);
  }
}

bool editor::textKey(Modifiers mods, ui::Key k) {
  if (!onTextKey) return false;
  // The new number and the keying flag tie the TextKey to this one call. The guard clears the flag
  // on every way out, exceptions included, so a handler's saved copy turns invalid afterwards.
  ++keySeq;
  keying = true;
  struct clear {
    bool& flag;
    ~clear() { flag = false; }
  } guard{keying};
  return onTextKey(TextKey{k, mods, this, keySeq});
}

// The flag rejects a copy used between keys, the number one used during a later key.
bool TextKey::valid() const { return ed && ed->keying && ed->keySeq == seq; }

std::string TextKey::Text() const { return ed ? ed->String() : std::string(); }

void TextKey::SetText(std::string_view text) const {
  if (!valid() || ed->readOnly) return;
  // Passing false starts a separate undo step, so the replacement does not merge with typing
  // before it.
  ed->record(false);
  ed->replace(0, ed->buf.n, text);
}

// ---- Vertical moves ----

void editor::vertical(int64_t lines, bool extend) {
  float x = 0, h = 0;
  double y = 0, limit = 0;
  if (area) {
    areaCaret c = area->caretAt(*this, caret, 0);
    x = c.x;
    y = c.y;
    h = c.h;
    limit = area->total();
  } else if (layout) {
    auto [cx, cy, ch] = layout->CaretAt(toDisplay(caret), caretAffinity);
    x = cx;
    y = cy;
    h = ch;
    limit = layout->Height;
  } else {
    return;
  }
  // The x of the first vertical move is kept for those that follow, so passing through a short
  // line does not lose the column.
  if (!hasDesired) {
    desiredX = x;
    hasDesired = true;
  }
  // Aims at the middle of the target line: from y 20 with height 20, one line down gives 20 + 10 +
  // 20 = 50, inside the line from 40 to 60. A target above the text goes to its start, one below
  // it to its end.
  double target = y + 0.5 * h + static_cast<double>(lines) * h;
  if (target < 0) {
    move(0, extend);
  } else if (target > limit) {
    move(buf.n, extend);
  } else if (area) {
    text::CaretPosition c = area->hitPosition(*this, desiredX, target);
    movePosition(c.Index, c.Affinity, extend);
  } else {
    text::CaretPosition c = layout->PositionAt(desiredX, static_cast<float>(target));
    // The single-line layout is built from the display text, so its index has to be mapped back to
    // the buffer.
    movePosition(fromDisplay(c.Index), c.Affinity, extend);
  }
}

// ---- Pointer ----

void editor::press(int clicks, int button, float x, float y) {
  if (button != 0) return;
  bool laidOut = area ? area->version != 0 : layout != nullptr;
  if (!laidOut) return;
  // The composition is committed before the hit test, so the index found belongs to the text as it
  // then stands.
  commitCompose();
  text::CaretPosition c = hitPosition(x, y);
  dragging = true;
  hasDesired = false;
  dragUnit = std::clamp(clicks, 1, 3);
  if (dragUnit == 1) {
    movePosition(c.Index, c.Affinity, (pressMods & ModShift) != 0);
  } else {
    visualSelection = false;
    selected.clear();
    if (dragUnit == 2) {
      auto [ws, we] = buf.wordAt(c.Index);
      anchor = ws;
      caret = we;
    } else if (multiline) {
      auto [ls, le] = lineEdges(c.Index);
      anchor = ls;
      caret = le;
    } else {
      selectAll();
    }
    caretAffinity = anchorAffinity = text::Downstream;
    // Typing after this selection must begin a new undo step.
    coalesce = false;
  }
  // Remembers the pressed word so that drag can extend from either of its ends.
  dragStart = {anchor, caret};
  revealCaret();
}

void editor::drag(float x, float y) {
  text::CaretPosition c = hitPosition(x, y);
  if (dragUnit == 2) {
    auto [ws, we] = buf.wordAt(c.Index);
    // The first word stays selected whichever way the pointer goes. With 6 to 11 pressed, dragging
    // back into a word at 0 to 5 puts the anchor at 11 and the caret at 0; dragging on into 12 to
    // 17 puts them at 6 and 17.
    if (c.Index < dragStart[0]) {
      anchor = dragStart[1];
      caret = ws;
    } else {
      anchor = dragStart[0];
      caret = std::max(we, dragStart[1]);
    }
    visualSelection = false;
    selected.clear();
  } else if (dragUnit != 3) {
    // A drag after a triple click matches neither branch and leaves the selection as pressed.
    movePosition(c.Index, c.Affinity, true);
  }
  revealCaret();
}

}  // namespace kivo::ui
