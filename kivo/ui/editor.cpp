// Edits and the edit-event queue of the editor.
#include "kivo/ui/editor.h"

#include <algorithm>

#include "base/utf8.h"

namespace kivo::ui {

namespace {

int64_t runes(std::string_view s) { return static_cast<int64_t>(base::utf8::RuneCount(s)); }

// "\r\n" becomes "\n"; a lone "\r" stays.
std::string normalizeBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

editor::editor() = default;
editor::~editor() = default;

Time editor::now() const { return clock ? clock() : std::chrono::steady_clock::now(); }

void editor::revealCaret() {
  if (area) area->reveal = true;
}

void editor::edit(int64_t a, int64_t b, std::string_view text) {
  replaced r = buf.replace(a, b, text);
  if (area) area->edited(*this, r);
  hasDesired = false;
}

void editor::editBytes(int64_t from, int64_t to, std::string_view text) {
  auto [a, start] = buf.runeOfByte(from);
  auto [b, end] = buf.runeOfByte(to);
  if (end < to) end = buf.byteOf(++b);
  if (start == from && end == to) {
    edit(a, b, text);
    return;
  }
  std::string whole = buf.bytes(start, from);
  whole.append(text);
  whole += buf.bytes(to, end);
  edit(a, b, whole);
}

void editor::replace(int64_t a, int64_t b, std::string_view text) {
  const int64_t from = buf.byteOf(a);
  replaceAt(from, b == a ? from : buf.byteOf(b), text, a, b);
}

void editor::replaceBytes(int64_t from, int64_t to, std::string_view text) { replaceAt(from, to, text, -1, -1); }

void editor::replaceAt(int64_t from, int64_t to, std::string_view text, int64_t a, int64_t b) {
  std::string t(text);
  if (!multiline) std::replace_if(t.begin(), t.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  if (!undo.empty()) {
    undoStep& step = undo.back();
    std::string removed = buf.bytes(from, to);
    if (!step.changes.empty() && removed.empty() && !step.changes.back().app &&
        from == step.changes.back().at + static_cast<int64_t>(step.changes.back().inserted.size())) {
      // Consecutive typing grows one change.
      step.changes.back().inserted += t;
    } else {
      step.changes.push_back(change{from, std::move(removed), t, false});
    }
  }
  const int64_t count = buf.n;
  if (a >= 0) {
    edit(a, b, t);
  } else {
    editBytes(from, to, t);
  }
  // An edit can only join bytes around it into fewer code points, never part any: while the
  // count says nothing was joined, the text's code points end where its bytes do.
  const int64_t k = runes(t);
  if (a >= 0 && buf.n == count - (b - a) + k) {
    caret = anchor = a + k;
  } else {
    const int64_t end = from + static_cast<int64_t>(t.size());
    auto [holder, start] = buf.runeOfByte(end);
    caret = anchor = start < end ? holder + 1 : holder;
  }
  caretAffinity = anchorAffinity = text::Downstream;
  visualSelection = false;
  selected.clear();
  if (!undo.empty()) {
    undoStep& step = undo.back();
    step.caretAfter = caret;
    step.anchorAfter = anchor;
    step.selectionAfter = sel();
  }
}

void editor::insert(std::string_view text) {
  if (readOnly) return;
  std::string t = normalizeBreaks(text);
  auto [lo, hi] = selection();
  // Nothing to replace and nothing to insert: no undo step, so that an empty commit (an
  // input method that cancels with an empty text) neither adds a step that undoes nothing
  // nor empties the redo list.
  if (t.empty() && lo == hi) return;
  bool typing = lo == hi && runes(t) == 1;
  record(typing);
  std::vector<text::Range> ranges = selectedRanges();
  if (!ranges.empty()) {
    // Taken as bytes first: replacing a range can join broken bytes before it with what comes
    // in, and so move the code points of the ranges before it.
    for (text::Range& r : ranges) r = {buf.byteOf(r.Start), buf.byteOf(r.End)};
    for (size_t i = ranges.size(); i-- > 0;) {
      replaceBytes(ranges[i].Start, ranges[i].End, i == 0 ? std::string_view(t) : std::string_view());
    }
  } else {
    replace(caret, caret, t);
  }
  hasDesired = false;
}

void editor::deleteRange(int64_t a, int64_t b) {
  if (a == b || readOnly) return;
  record(false);
  replace(std::min(a, b), std::max(a, b), "");
  hasDesired = false;
}

void editor::commitCompose() {
  if (!compose.empty()) {
    std::string text = std::move(compose);
    compose.clear();
    // No record: the text joins the step opened when the composition began.
    replace(caret, caret, text);
    if (publish) publish();
  }
  composeCaret = 0;
  composeSelected = {};
  compositionActive = false;
}

void editor::process(editHost& host) {
  std::vector<editEvent> events;
  events.swap(queue);
  for (editEvent& ev : events) {
    if (ev.replace) {
      anchor = std::clamp<int64_t>(ev.from, 0, buf.n);
      caret = std::clamp<int64_t>(ev.to, 0, buf.n);
      // The event names a logical selection; a visual one left from before would
      // otherwise decide what the event replaces.
      visualSelection = false;
      selected.clear();
    }
    switch (ev.kind) {
      case editKey:
        commitCompose();
        key(host, ev.key, ev.mods);
        break;
      case editText:
        compose.clear();
        insert(ev.text);
        break;
      case editCompose: {
        if (readOnly) break;
        revealCaret();
        compose = ev.text;
        composeCaret = std::clamp<int64_t>(ev.caret, 0, runes(compose));
        auto [lo, hi] = selection();
        if (!compose.empty() && lo != hi) deleteRange(lo, hi);
        break;
      }
      case editCommand:
        commitCompose();
        command(host, ev.text);
        break;
    }
  }
  if (queue.empty()) {
    events.clear();
    queue.swap(events);  // keeps the list's room for the next frame
  }
  float x = 0, y = 0;
  if (dragging && host.pointer(x, y)) drag(x, y);
}

std::string editor::displayText() const {
  std::string t = buf.string();
  if (!compose.empty()) t.insert(static_cast<size_t>(buf.byteOf(caret)), compose);
  if (!password) return t;
  std::string bullets;
  size_t k = base::utf8::RuneCount(t);
  bullets.reserve(k * 3);
  for (size_t i = 0; i < k; ++i) bullets += "\u2022";
  return bullets;
}

}  // namespace kivo::ui
