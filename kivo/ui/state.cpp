// Element states: lookup and recycling, the end-of-pass and end-of-frame clean-ups, change and
// submit notices, Local values and the drag track of presses.
#include <algorithm>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {
// The most states kept for reuse; release lets any beyond this be destroyed.
constexpr size_t kFreeStates = 256;
}

// Finds or makes the state for an id and marks it as seen in this frame and pass. The second
// result is true when the id had already been looked up in this pass.
std::pair<state*, bool> engine::lookStateSeen(uint64_t id) {
  bool seenThisPass = false;
  auto it = states.find(id);
  state* st;
  if (it != states.end()) {
    st = it->second.get();
    seenThisPass = stateSeen(st);
    // Counts a state once per pass, however often it is looked up. prune relies on this when it
    // compares the count with the size of the map.
    if (!seenThisPass) seenStates++;
  } else {
    std::unique_ptr<state> fresh;
    if (!free.empty()) {
      fresh = std::move(free.back());
      free.pop_back();
    } else {
      fresh = std::make_unique<state>();
    }
    fresh->id = id;
    fresh->born = frame;
    st = fresh.get();
    states.emplace(id, std::move(fresh));
    seenStates++;
  }
  st->rt = this;
  // The previous marks are saved before they are overwritten, so that the caller can still tell
  // when the state was last seen.
  st->lookedSeen = st->seen;
  st->lookedPass = st->pass;
  st->lookedKeeper = st->keeper;
  st->lookedKeeperBuilt = st->keeperBuilt;
  st->seen = frame;
  st->pass = pass;
  st->keeper = nullptr;
  return {st, seenThisPass};
}

state* engine::lookState(uint64_t id) { return lookStateSeen(id).first; }

// Lists a state whose input must be cleared by endPass. The flag keeps it from being listed twice.
void engine::holdInput(state* st) {
  if (st->inputHeld) return;
  st->inputHeld = true;
  heldInputs.push_back(st);
}

state* engine::stateOf(uint64_t id) const {
  auto it = states.find(id);
  return it != states.end() ? it->second.get() : nullptr;
}

void engine::release(std::unique_ptr<state> st) {
  if (!st) return;
  // Past the limit the state is destroyed on return. Otherwise it is reset first, so that its next
  // user finds nothing of the old element.
  if (free.size() >= kFreeStates) return;
  *st = state{};
  free.push_back(std::move(st));
}

void engine::endPass() {
  size_t waiting = 0;
  // Clears input that a seen element had the chance to read; states not seen in this pass keep
  // theirs. Those are moved to the front in place: of three held states with only the second seen,
  // the first and third remain and waiting is 2.
  for (state* st : heldInputs) {
    if (!stateSeen(st)) {
      heldInputs[waiting++] = st;
      continue;
    }
    st->inputHeld = false;
    st->clicks = st->rightClicks = st->doubleClicks = 0;
    st->pressPending = false;
    st->dragX = st->dragY = 0;
    st->released = false;
    st->dropped.clear();
    st->hasDropped = false;
    st->droppedValue.reset();
    st->dataDropped.reset();
  }
  heldInputs.resize(waiting);
  // Must follow the clearing above, which would otherwise wipe these clicks at once. Each is held
  // in turn, so a later endPass removes it; ids without a state are dropped.
  for (uint64_t id : clickLater) {
    if (state* st = stateOf(id)) {
      st->clicks++;
      st->clickMods = 0;
      holdInput(st);
    }
  }
  clickLater.clear();
  menu.chosen = 0;
  delivered.clear();
  downs.clear();
  for (node* n : c.reveal) {
    if (std::find(revealIDs.begin(), revealIDs.end(), n->id) == revealIDs.end()) revealIDs.push_back(n->id);
  }
}

namespace {

// Whether the state, or a page it belongs to, is in the kept set.
bool spared(const engine& e, const state* st) {
  if (e.kept.empty()) return false;
  // Follows the page links upwards. The limit of 64 steps ends the walk even if the links form a
  // loop.
  for (int i = 0; i < 64 && st != nullptr; i++) {
    if (e.kept.count(st->id) != 0) return true;
    if (st->page == 0) return false;
    st = e.stateOf(st->page);
  }
  return false;
}

}  // namespace

// Drops the states not seen in this pass, except those under a kept page. Ids are gathered first
// because erasing would invalidate the iterator of the walk.
void engine::prune() {
  bool pressedGone = false;
  std::vector<uint64_t> gone;
  // While every state was seen in this pass, none is gone.
  if (seenStates != states.size()) {
    for (auto& [id, stp] : states) {
      state* st = stp.get();
      if (stateSeen(st)) continue;
      if (st == pressed) {
        pressed = nullptr;
        pressedGone = true;
      }
      if (spared(*this, st)) {
        // Not seen: the kept subtree around it may go in this prune.
        st->keeper = nullptr;
        continue;
      }
      gone.push_back(id);
    }
  }
  if (drag && drag->native && host != nullptr) {
    state* src = stateOf(drag->src);
    if (src == nullptr || !stateSeen(src, false)) host->cancelDataDrag();
  }
  // Adapters are released in a loop of their own, while all the states that are going are still in
  // the map.
  for (uint64_t id : gone) {
    if (state* st = stateOf(id)) releaseAdapter(st);
  }
  for (uint64_t id : gone) {
    auto it = states.find(id);
    std::unique_ptr<state> st = std::move(it->second);
    states.erase(it);
    // Each raw pointer to the state has to go before release, which may hand the same object to
    // another id later. A new list of state pointers needs a line here too.
    if (scrollDrag.st == st.get()) scrollDrag.st = nullptr;
    std::erase(notices, st.get());
    if (st->inputHeld) std::erase(heldInputs, st.get());
    std::erase(typedInputs, st.get());
    release(std::move(st));
  }
  // The pressed element is gone, so what lies under the pointer is worked out afresh.
  if (pressedGone) {
    if (pointerIn) {
      hitChain(pointerX, pointerY, chain);
      hover = chain;
    } else {
      hover.clear();
    }
  }
  // Maps an opened element to the one that opened it. If the focus vanished along with the opened
  // element, it returns to the opener, provided that one still exists. This runs after the
  // erasing, since a missing state is the sign of a closed element.
  for (auto it = openers.begin(); it != openers.end();) {
    if (stateOf(it->first) != nullptr) {
      ++it;
      continue;
    }
    if (focused != 0 && stateOf(focused) == nullptr && stateOf(it->second) != nullptr) focused = it->second;
    it = openers.erase(it);
  }
  // A spared state is still in the map, yet it loses the focus when it was not seen in this pass.
  if (focused != 0) {
    state* f = stateOf(focused);
    if (f == nullptr || !stateSeen(f)) focused = 0;
  }
}

// ==== Notices ====

namespace {

void queue(engine& e, state* st) {
  if (st->noticeQueued) return;
  st->noticeQueued = true;
  e.notices.push_back(st);
}

}  // namespace

void engine::noteChanged(state* st) {
  if (st == nullptr) return;
  st->changed = true;
  // Reset on every change, so that a state still in the queue has its newer change delivered as
  // well.
  st->changeDelivered = false;
  queue(*this, st);
}

void engine::noteSubmitted(state* st, Modifiers m) {
  if (st == nullptr) return;
  st->submitMods = m;
  // Outside a frame the submit is only marked as pending, with its modifiers kept, and no notice
  // is queued.
  if (!inFrame) {
    st->pendingSubmit = true;
    return;
  }
  st->submitted = true;
  st->submitDelivered = false;
  queue(*this, st);
}

// ==== Local ====

void* localSlot(const Element& e, const anyKey& key, const std::type_info& type,
                const std::function<std::shared_ptr<void>()>& make) {
  node* n = e.resolve();
  if (n == nullptr || n->st == nullptr) return nullptr;
  state* st = n->st;
  if (!st->locals) st->locals = std::make_unique<std::unordered_map<anyKey, localValue, anyKeyHash>>();
  localValue& slot = (*st->locals)[key];
  // A new slot has no type, so make runs. It also runs when the key is reused with another type,
  // which replaces the old value; the pointer returned thus has the type asked for. Types are
  // compared by value, as equal types need not share one type_info object.
  if (slot.type == nullptr || *slot.type != type) {
    slot.v = make();
    slot.type = &type;
  }
  return slot.v.get();
}

// ==== Drag track ====

void dragTrack::move(Time now, float lx, float ly, float dwx, float dwy) {
  // A report without movement adds no sample, so the newest one grows old while the pointer rests
  // and velocities comes to give zero.
  if (dwx == 0 && dwy == 0) return;
  x += lx;
  y += ly;
  wx += dwx;
  wy += dwy;
  // Set once the summed wx, wy movement reaches 4 units, and kept if the pointer comes back: (2,
  // 3) gives 13 and is not far, (3, 3) gives 18 and is.
  if (wx * wx + wy * wy >= 16) far = true;
  last = (last + 1) % 8;
  samples[static_cast<size_t>(last)] = dragSample{now, x, y, wx, wy};
  n = std::min(n + 1, 8);
}

std::array<float, 4> dragTrack::velocities(Time now) const {
  // A speed needs two samples, and a newest one older than 50 ms means that the pointer had
  // stopped.
  if (n <= 1) return {};
  const dragSample& newest = samples[static_cast<size_t>(last)];
  if (now - newest.at > std::chrono::milliseconds(50)) return {};
  const dragSample* old = &newest;
  for (int i = 1; i < n; i++) {
    // Walks back through the ring of 8 to the oldest sample within 100 ms of the newest. Adding 8
    // keeps the index from going negative: last = 1 and i = 3 give 6.
    const dragSample& s = samples[static_cast<size_t>((last - i + 8) % 8)];
    if (newest.at - s.at > std::chrono::milliseconds(100)) break;
    old = &s;
  }
  double dt = std::chrono::duration<double>(newest.at - old->at).count();
  // Samples with the same time would divide by zero. Otherwise the result is per second: 30 units
  // in 60 ms give 500.
  if (dt <= 0) return {};
  return {static_cast<float>((newest.x - old->x) / dt), static_cast<float>((newest.y - old->y) / dt),
          static_cast<float>((newest.wx - old->wx) / dt), static_cast<float>((newest.wy - old->wy) / dt)};
}

}  // namespace kivo::ui
