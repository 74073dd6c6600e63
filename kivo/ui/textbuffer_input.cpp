// The editor's side of a shared TextBuffer: a bound field reads the rope of the snapshot it
// last loaded, builds new ropes as it edits, and hands them back with a compare-and-set on
// that snapshot. When another writer changed the document in between, the field takes the
// document's text and drops its own history, which refers to a text that no longer exists.
#include <algorithm>

#include "kivo/ui/editor.h"

namespace kivo::ui {

void editor::bindBuffer(std::shared_ptr<TextBuffer> doc) {
  document = std::move(doc);
  if (document) loadBuffer(document->Snapshot());
}

void editor::loadBuffer(const TextSnapshot& snapshot) {
  undo.clear();
  redo.clear();
  queue.clear();
  compose.clear();
  compositionActive = false;
  composeCaret = 0;
  composeSelected = {};
  buf.setSnapshot(snapshot);
  published = snapshot;
  caret = std::clamp<int64_t>(caret, 0, buf.n);
  anchor = std::clamp<int64_t>(anchor, 0, buf.n);
  visualSelection = false;
  selected.clear();
  coalesce = false;
  revealCaret();
}

void editor::syncBuffer() {
  if (!document) return;
  TextSnapshot s = document->Snapshot();
  if (s.root != published.root || s.version != published.version) loadBuffer(s);
}

void editor::publishBuffer() {
  if (!document || !buf.indexed || buf.root == published.root) return;
  if (!bufferDirty) nativeBufferBefore = published;
  TextBuffer::restored r = document->compareRestore(published, buf.root);
  if (r.ok) {
    published = TextSnapshot(r.root, r.version);
    bufferDirty = true;
  } else {
    loadBuffer(TextSnapshot(r.root, r.version));
  }
}

}  // namespace kivo::ui
