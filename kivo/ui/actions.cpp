// Callbacks registered during a pass (clicks, changes, submits, shortcuts), the shortcut
// registry with its routing of queued key presses, and raw input delivered to an element's
// own handler.
#include <algorithm>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {

}  // namespace

// The common gate for callbacks: the node must still belong to a context and have state, the
// engine must be open, and neither the element nor an ancestor may be disabled.
bool engine::live(node* n) const {
  if (n == nullptr || n->c == nullptr || n->st == nullptr || closed) return false;
  if (disabledUp(n)) return false;
  return (n->st->flags & flagDisabled) == 0;
}

// A handle can be bound in several windows, so the first open binding whose window runs on this
// engine is used. A plain element reference counts only if it comes from this engine's arena.
node* engine::actionNode(const action& a) const {
  if (a.handle) {
    for (auto& b : a.handle->bindings) {
      if (b->closed || b->window.ptr() == nullptr || b->window.ptr()->rt != this) continue;
      return b->element.peek();
    }
    return nullptr;
  }
  if (a.element.owner() != arena) return nullptr;
  return a.element.resolve();
}

// Works in three passes, so what is due is settled before any callback runs. With two change
// callbacks on one field, both are marked ready, then the change is marked delivered, then both
// run. Marking it delivered inside the first loop would starve the second.
void engine::runNoticeActions() {
  for (action& a : actions) {
    if (closing) return;
    a.ready = false;
    if (a.kind != actChange && a.kind != actSubmit) continue;
    node* n = actionNode(a);
    if (!live(n)) continue;
    state* st = n->st;
    a.ready = (a.kind == actChange && st->changed && !st->changeDelivered) ||
              (a.kind == actSubmit && st->submitted && !st->submitDelivered);
  }
  for (action& a : actions) {
    if (!a.ready) continue;
    state* st = actionNode(a)->st;
    if (a.kind == actChange)
      st->changeDelivered = true;
    else
      st->submitDelivered = true;
  }
  // Callbacks may register more actions; walk by index.
  for (size_t i = 0; i < actions.size(); i++) {
    if (closing) return;
    if (!actions[i].ready) continue;
    consumed = true;
    // Copied because a registration made by the callback can reallocate the vector and destroy the
    // function while it runs.
    auto fn = actions[i].fn;
    fn();
  }
}

// Handles clicks and shortcuts. The size is read again on each turn, so actions that a callback
// adds are also run in this pass. Testing a shortcut also registers it, even when it does not
// fire.
void engine::runActions() {
  for (size_t i = 0; i < actions.size(); i++) {
    if (closing) return;
    action a = actions[i];
    if (a.kind == actChange || a.kind == actSubmit) continue;
    bool fire = false;
    if (a.kind == actRootShortcut) {
      fire = c.Shortcut(a.mods, a.key);
    } else {
      node* n = actionNode(a);
      if (!live(n)) continue;
      fire = a.kind == actClick ? n->Clicked() : n->Shortcut(a.mods, a.key);
    }
    if (!fire) continue;
    consumed = true;
    a.fn();
  }
}

// ==== Shortcuts ====

bool engine::claim(uint64_t id, Modifiers m, Key k) {
  // Removes the press it matches, so one press fires one claim. Two queued presses of the same key
  // can satisfy two claims.
  for (auto it = delivered.begin(); it != delivered.end(); ++it) {
    if (it->id == id && it->mods == m && it->key == k) {
      delivered.erase(it);
      consumed = true;
      return true;
    }
  }
  return false;
}

bool context::Shortcut(Modifiers m, Key k) {
  engine& e = *rt;
  if (e.modal != 0) {
    bool inside = false;
    // Follows the popover link before the parent, so content reached through a popover can still
    // count as inside the modal element.
    for (node* n = parent; n != nullptr; n = n->popover != nullptr ? n->popover : n->parent) {
      if (n->id == e.modal) {
        inside = true;
        break;
      }
    }
    if (!inside) return false;
  }
  if (inert) return false;
  // Registered under id 0, which routeKeys tries last. New entries go to nextRegs while routing
  // reads regs.
  e.nextRegs.push_back(shortcutReg{0, m, k, false, 0});
  return e.claim(0, m, k);
}

bool node::Shortcut(Modifiers m, Key k) {
  engine* e = rt();
  if (e == nullptr || st == nullptr || e->closed) return false;
  // Returning before the registration keeps a disabled element from taking presses that an
  // ancestor could use.
  if (disabledUp(this) || (st->flags & flagDisabled) != 0) return false;
  e->nextRegs.push_back(shortcutReg{id, m, k, false, 0});
  return e->claim(id, m, k);
}

bool node::OverlayShortcut(Modifiers m, Key k) {
  engine* e = rt();
  if (e == nullptr || st == nullptr || e->closed || c->inert) return false;
  // The serial lets routeKeys choose between overlays that want the same key.
  e->nextRegs.push_back(shortcutReg{id, m, k, true, serial});
  return e->claim(id, m, k);
}

// Offers each press to the focused element and its ancestors from the inside out, then to
// overlays, then to root shortcuts. The winner's id goes into delivered, where claim finds it.
// Presses nobody wants are dropped.
void engine::routeKeys() {
  if (keys.empty()) return;
  std::vector<uint64_t> focusChain;
  // The limit ends the walk even if the parent links form a loop.
  for (uint64_t id = focused; id != 0 && focusChain.size() < 4096;) {
    state* st = stateOf(id);
    if (st == nullptr) break;
    focusChain.push_back(id);
    id = st->parent;
  }
  for (const keyEvent& k : keys) {
    bool received = false;
    uint64_t to = 0;
    for (uint64_t id : focusChain) {
      for (const shortcutReg& r : regs) {
        if (!r.overlay && r.id == id && r.mods == k.mods && r.key == k.key) {
          received = true;
          to = id;
          break;
        }
      }
      if (received) break;
    }
    if (!received) {
      const shortcutReg* best = nullptr;
      for (const shortcutReg& r : regs) {
        // The highest serial wins, and on a tie the later registration does.
        if (r.overlay && r.mods == k.mods && r.key == k.key && (best == nullptr || r.serial >= best->serial)) best = &r;
      }
      if (best != nullptr) {
        received = true;
        to = best->id;
      }
    }
    if (!received) {
      for (const shortcutReg& r : regs) {
        if (r.id == 0 && !r.overlay && r.mods == k.mods && r.key == k.key) {
          received = true;
          to = 0;
          break;
        }
      }
    }
    if (received) {
      delivered.push_back(shortcutReg{to, k.mods, k.key, false, 0});
    } else if (k.key == KeyEscape && k.mods == 0 && host != nullptr) {
      // Only a plain Escape that no shortcut took reaches the host.
      host->escape();
    }
  }
  keys.clear();
}

// ==== Raw input ====

bool engine::deliver(state* st, InputEvent ev) {
  // Returns true only if the handler accepts the event, and only then asks for a frame.
  if (st == nullptr || !st->input) return false;
  auto [lx, ly] = st->local(pointerX, pointerY);
  ev.X = lx;
  ev.Y = ly;
  if (ev.Kind == InputWheel) {
    // A wheel movement is a direction, not a point, so it needs its own conversion into the
    // element's coordinates.
    auto [dx, dy] = st->vector(pointerX, pointerY, ev.DX, ev.DY);
    ev.DX = dx;
    ev.DY = dy;
  }
  auto handler = st->input;
  if (!handler(ev)) return false;
  requestFrame();
  return true;
}

}  // namespace kivo::ui
