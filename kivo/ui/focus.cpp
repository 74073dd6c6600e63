// Focus: setting it (by code, on first appearance, for assistive technology), the Tab order
// walk, focus groups navigated with arrow keys, and focus bindings.
#include <algorithm>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

// Moves the keyboard focus of a window and keeps the state that hangs on it in step. Code, Tab and
// arrow keys all end in setFocus, which changes the focused id and restarts the caret blink. Tab
// walks focusOrder and asks tabStop which member stands for a group; groupKey then moves inside
// the group and records the member in groupLast, which tabStop reads. noteGroups rebuilds the
// membership these look up, so it needs a filled focusOrder. applyFocusBindings works both ways
// between program values and the focus, and sets consumed when it moves the focus or writes a
// value back.
void engine::setFocus(uint64_t id) {
  if (focused == id) return;
  // What the element edited while it held the focus is for the next selection sync to clear.
  if (focused != 0) textsTouched.push_back(focused);
  focused = id;
  blinkStart = now();
}

// Also makes the element focusable; without an engine only the flag is set.
node* node::Focus() {
  flags |= flagFocusable;
  if (engine* e = rt(); e != nullptr) e->setFocus(id);
  return this;
}

node* node::AutoFocus() {
  engine* e = rt();
  // Only the frame in which the state was born takes the focus, so later frames leave it where the
  // user moved it.
  if (e != nullptr && st != nullptr && st->born == e->frame) Focus();
  return this;
}

void engine::focusOn(state* st) {
  if (st == nullptr || (st->flags & (flagFocusable | flagEditable)) == 0) return;
  setFocus(st->id);
  focusVisible = true;
  revealID(st->id);
}

bool engine::tabStop(uint64_t id) const {
  auto m = memberOf.find(id);
  if (m == memberOf.end()) return true;
  uint64_t g = m->second;
  // The member focused last keeps the stop, but only while it still belongs to this group.
  // Otherwise the checked member has it, then the group's first in focus order.
  if (auto last = groupLast.find(g); last != groupLast.end()) {
    auto lm = memberOf.find(last->second);
    if (lm != memberOf.end() && lm->second == g) return id == last->second;
  }
  if (auto gi = groups.find(g); gi != groups.end() && gi->second.checked != 0) return id == gi->second.checked;
  for (size_t i = 0; i < focusOrder.size(); i++) {
    if (focusScopes[i].group == g) return focusOrder[i] == id;
  }
  return false;
}

void engine::moveFocus(bool backward) {
  std::vector<uint64_t> order;
  for (size_t i = 0; i < focusOrder.size(); i++) {
    // An open modal keeps Tab inside itself.
    if (modal == 0 || focusScopes[i].modal == modal) order.push_back(focusOrder[i]);
  }
  size_t n = order.size();
  if (n == 0) return;
  auto at = std::find(order.begin(), order.end(), focused);
  bool known = focused != 0 && at != order.end();
  size_t j = known ? static_cast<size_t>(at - order.begin()) : 0;
  uint64_t g = 0;
  if (auto m = memberOf.find(focused); m != memberOf.end()) g = m->second;
  // k runs up to n, so the last candidate is the focused element itself. With n = 4 and j = 0,
  // backward tries 3, 2, 1, 0.
  for (size_t k = 1; k <= n; k++) {
    size_t pos;
    if (known)
      pos = backward ? (j + n - k % n) % n : (j + k) % n;
    else
      pos = backward ? n - k : k - 1;
    uint64_t cand = order[pos];
    if (!tabStop(cand)) continue;
    // Tab leaves a group instead of stepping to another member; the arrow keys do that.
    if (g != 0 && cand != focused) {
      auto m = memberOf.find(cand);
      if (m != memberOf.end() && m->second == g) continue;
    }
    setFocus(cand);
    focusVisible = true;
    // Repeated because setFocus returns early when the walk came back to the same element.
    blinkStart = now();
    selectAllOnTab(cand);
    revealID(cand);
    if (state* st = stateOf(cand); st != nullptr && st->webView && host != nullptr) {
      host->tabIntoWebView(st->webView, backward);
    }
    return;
  }
}

bool engine::groupKey(Modifiers m, Key k) {
  if (m != 0 || focused == 0) return false;
  auto mo = memberOf.find(focused);
  if (mo == memberOf.end()) return false;
  uint64_t g = mo->second;
  auto gi = groups.find(g);
  if (gi == groups.end()) return false;
  const groupInfo& info = gi->second;
  std::vector<uint64_t> members;
  for (size_t i = 0; i < focusOrder.size(); i++) {
    if (focusScopes[i].group == g) members.push_back(focusOrder[i]);
  }
  size_t count = members.size();
  if (count == 0) return false;
  size_t b = static_cast<size_t>(std::find(members.begin(), members.end(), focused) - members.begin());
  // The index equals count when the focused element is not in the current order; the key is then
  // left unhandled.
  if (b >= count) return false;
  Key nextKey = info.rtl ? KeyLeft : KeyRight, prevKey = info.rtl ? KeyRight : KeyLeft;
  size_t to;
  if (((info.orient & 1) != 0 && k == nextKey) || ((info.orient & 2) != 0 && k == KeyDown)) {
    to = (b + 1) % count;
  } else if (((info.orient & 1) != 0 && k == prevKey) || ((info.orient & 2) != 0 && k == KeyUp)) {
    // Adding count first keeps the unsigned value from wrapping below zero: b = 0 of 3 gives 2.
    to = (b + count - 1) % count;
  } else if (k == KeyHome) {
    to = 0;
  } else if (k == KeyEnd) {
    to = count - 1;
  } else {
    return false;
  }
  uint64_t id = members[to];
  setFocus(id);
  focusVisible = true;
  blinkStart = now();
  groupLast[g] = id;
  // In a group that selects, arriving counts as a click without modifiers, so the choice follows
  // the arrow keys.
  if (state* st = stateOf(id); info.selects && st != nullptr && (st->flags & flagPress) != 0) {
    st->clicks++;
    st->clickMods = 0;
    holdInput(st);
  }
  revealID(id);
  requestFrame();
  return true;
}

void engine::noteGroups() {
  memberOf.clear();
  // Every focus scope of a group was opened by an element noted in groups: with none, a long
  // focus order (a table of links) is not walked.
  if (groups.empty()) {
    groupLast.clear();
    return;
  }
  for (size_t i = 0; i < focusOrder.size(); i++) {
    if (focusScopes[i].group != 0) memberOf[focusOrder[i]] = focusScopes[i].group;
  }
  // Groups that are gone lose their remembered member, so old ids do not pile up.
  for (auto it = groupLast.begin(); it != groupLast.end();) {
    if (groups.count(it->first) == 0)
      it = groupLast.erase(it);
    else
      ++it;
  }
  // Focus that came by other ways than groupKey is remembered too.
  if (auto m = memberOf.find(focused); m != memberOf.end()) groupLast[m->second] = focused;
}

// ==== Focus bindings ====

void engine::applyFocusBindings() {
  for (auto& field : focusFields) {
    focusField& f = field.second;
    anyKey v = f.get();
    // A value other than the last one seen was set by the program, so it overrides where the focus
    // is now.
    if (!(v == f.last)) {
      f.wanted = v;
      f.last = v;
      f.pending = !(v == f.zero);
      if (v == f.zero) {
        // The zero value takes the focus away only if it lies in or under a member of this
        // binding. The nearest such ancestor decides.
        for (uint64_t id = focused; id != 0;) {
          auto m = std::find_if(f.committed.begin(), f.committed.end(), [&](const focusMember& fm) { return fm.id == id; });
          if (m != f.committed.end()) {
            if (!(m->value == f.zero)) {
              textsTouched.push_back(focused);
              focused = 0;
              consumed = true;
            }
            break;
          }
          state* st = stateOf(id);
          if (st == nullptr) break;
          id = st->parent;
        }
      }
    }
    if (f.pending) {
      for (auto& m : f.members) {
        if (!(m.value == f.wanted)) continue;
        node* n = m.element.peek();
        // A member that is not live leaves pending set, so a later call tries again.
        if (n != nullptr && live(n)) {
          if (focused != n->id) {
            n->Focus();
            consumed = true;
          }
          f.pending = false;
        }
        break;
      }
    }
    if (f.pending) continue;
    anyKey held = f.zero;
    for (uint64_t id = focused; id != 0;) {
      auto m = std::find_if(f.members.begin(), f.members.end(), [&](const focusMember& fm) { return fm.id == id; });
      if (m != f.members.end()) {
        held = m->value;
        break;
      }
      state* st = stateOf(id);
      if (st == nullptr) break;
      id = st->parent;
    }
    // The wanted element is not built yet: keep the program's value and wait, instead of writing
    // zero over it.
    if (held == f.zero && !(f.wanted == f.zero)) {
      bool built = std::any_of(f.members.begin(), f.members.end(), [&](const focusMember& fm) { return fm.value == f.wanted; });
      if (!built) {
        f.pending = true;
        continue;
      }
    }
    if (held == f.last) continue;
    f.set(held);
    // Recording the written value keeps the next call from taking it for a change by the program.
    f.last = f.wanted = held;
    consumed = true;
  }
}

}  // namespace kivo::ui
