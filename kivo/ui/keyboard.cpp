// Keyboard and text input: the fixed order in which a key press is offered (the focused
// element's handler, type-ahead, focus groups, Tab, menu buttons, activation, scrolling, and
// finally the shortcut registry), the claim test that lets shortcuts win over built-in key
// actions, key ups, committed text, composition and edit commands for custom handlers, and
// the text-input state handed to the platform.
#include <algorithm>
#include <cctype>

#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {

constexpr Modifiers kCtrlAltSuper = ModCtrl | ModAlt | ModSuper;

}  // namespace

std::vector<uint64_t> engine::focusChainIDs() const {
  std::vector<uint64_t> out;
  for (uint64_t id = focused; id != 0 && out.size() < 4096;) {
    state* st = stateOf(id);
    if (st == nullptr) break;
    out.push_back(id);
    id = st->parent;
  }
  return out;
}

bool engine::claimedBy(Modifiers m, Key k, bool windowWide) const {
  std::vector<uint64_t> chainIDs;
  bool built = false;
  for (const shortcutReg& r : regs) {
    if (r.overlay || r.mods != m || r.key != k) continue;
    if (r.id == 0) {
      if (windowWide) return true;
      continue;
    }
    if (!built) {
      chainIDs = focusChainIDs();
      built = true;
    }
    if (std::find(chainIDs.begin(), chainIDs.end(), r.id) != chainIDs.end()) return true;
  }
  return false;
}

bool engine::keyDown(Modifiers m, Key k, Key physical, bool repeat) {
  if (k == KeyNone && physical != KeyNone && (m & kCtrlAltSuper) != 0) {
    k = physical;
    byPosition[physical] = true;
  } else if (!repeat) {
    byPosition.erase(physical);
  }
  if (k == KeyEscape && m == 0 && dragCancel()) return true;
  state* f = focused != 0 ? stateOf(focused) : nullptr;

  // The focused element's own handler.
  if (f != nullptr && f->input) {
    focusRead = true;
    if (windowFocused && !claimedBy(m, k, true)) {
      InputEvent ev;
      ev.Kind = InputKeyDown;
      ev.Key = k;
      ev.PhysicalKey = physical;
      ev.Mods = m;
      ev.Repeat = repeat;
      if (deliver(f, ev)) {
        blinkStart = now();
        return true;
      }
    }
  }

  // A text field's key hook; the context-menu key; then the keys a text field's editor takes
  // before shortcuts see them.
  if (f != nullptr && textHookKey(f, m, k)) return true;
  if (((k == KeyMenu && m == 0) || (k == KeyF10 && m == ModShift)) && !claimedBy(m, k, true) && menuKey()) return false;
  if (f != nullptr && textEditKey(f, m, k)) return false;

  // Type-ahead in a list that navigates by row labels.
  if (f != nullptr && (f->flags & flagTypeAhead) != 0 && !claimedBy(m, k, true)) {
    Time t = now();
    if (t - f->typedAt > std::chrono::seconds(1)) f->typed.clear();
    if (m == 0 || m == ModShift) {
      char ch = 0;
      if (k >= KeyA && k <= KeyZ) ch = static_cast<char>('a' + (k - KeyA));
      if (k >= Key0 && k <= Key9) ch = static_cast<char>('0' + (k - Key0));
      if (k == KeySpace && !f->typed.empty()) ch = ' ';
      if (ch != 0) {
        f->typed.push_back(ch);
        f->typedAt = t;
        f->typing = true;
        noteChanged(f);
        requestFrame();
        return false;
      }
    }
  }

  // Focus groups, unless an element-scoped shortcut of the focus chain owns the key.
  if (!claimedBy(m, k, false) && groupKey(m, k)) return false;

  // Tab.
  if (k == KeyTab && (m == 0 || m == ModShift) && !claimedBy(m, k, true)) {
    moveFocus(m == ModShift);
    requestFrame();
    return false;
  }

  // Menus: Enter, Space, Down and Alt+Down open a focused menu button.
  if (f != nullptr && (f->flags & flagOpensMenu) != 0 && (f->flags & flagDisabled) == 0 &&
      (((k == KeyEnter || k == KeySpace || k == KeyDown) && m == 0) || (k == KeyDown && m == ModAlt)) &&
      !claimedBy(m, k, true)) {
    focusVisible = true;
    openMenuButton(f);
    return false;
  }

  // Keyboard activation.
  if ((k == KeyEnter || k == KeySpace) && m == 0 && f != nullptr && (f->flags & flagPress) != 0 &&
      (f->flags & flagDisabled) == 0) {
    bool windowCounts = k == KeyEnter && (f->flags & flagToggle) != 0;
    if (!claimedBy(m, k, windowCounts)) {
      f->clicks++;
      f->clickMods = 0;
      holdInput(f);
      focusVisible = true;
      requestFrame();
      return false;
    }
  }

  // Scrolling.
  if (!claimedBy(m, k, true) && scrollKey(m, k)) return false;

  keys.push_back(keyEvent{m, k});
  requestFrame();
  return false;
}

void engine::keyUp(Modifiers m, Key k, Key physical) {
  if (k == KeyNone) {
    auto it = byPosition.find(physical);
    if (it != byPosition.end() && it->second) k = physical;
  }
  byPosition.erase(physical);
  state* f = focused != 0 ? stateOf(focused) : nullptr;
  if (f != nullptr && f->input) {
    focusRead = true;
    if (!windowFocused) return;
    InputEvent ev;
    ev.Kind = InputKeyUp;
    ev.Key = k;
    ev.PhysicalKey = physical;
    ev.Mods = m;
    deliver(f, ev);
  }
}

bool engine::scrollKey(Modifiers m, Key k) {
  float dx = 0, dy = 0;
  int page = 0;
  if (m == 0 && k == KeyDown) {
    dy = 40;
  } else if (m == 0 && k == KeyUp) {
    dy = -40;
  } else if (m == 0 && k == KeyRight) {
    dx = 40;
  } else if (m == 0 && k == KeyLeft) {
    dx = -40;
  } else if (m == 0 && (k == KeyPageDown || k == KeySpace)) {
    page = 1;
  } else if ((m == 0 && k == KeyPageUp) || (m == ModShift && k == KeySpace)) {
    page = -1;
  } else if ((m == 0 || m == ModPrimary) && k == KeyHome) {
    dy = -1000000000;
  } else if ((m == 0 || m == ModPrimary) && k == KeyEnd) {
    dy = 1000000000;
  } else {
    return false;
  }
  std::vector<uint64_t> candidates = focusChainIDs();
  bool any = std::any_of(candidates.begin(), candidates.end(), [&](uint64_t id) {
    state* st = stateOf(id);
    return st != nullptr && (st->flags & flagsScroll) != 0;
  });
  if (!any && pointerIn) {
    hitChain(pointerX, pointerY, chain);
    candidates = chain;
  }
  for (uint64_t id : candidates) {
    state* st = stateOf(id);
    if (st == nullptr || (st->flags & flagsScroll) == 0) continue;
    float sy = dy;
    if (page != 0) sy = static_cast<float>(page) * std::max(st->h - 40, st->h * 0.5f);
    if (scrollBy(st, dx, sy)) {
      requestFrame();
      return true;
    }
  }
  return false;
}

void engine::editEvent(const surfaceEvent& e) {
  state* f = focused != 0 ? stateOf(focused) : nullptr;
  if (f == nullptr) return;
  if (textFieldEdit(f, e)) return;
  if (!f->input) return;
  focusRead = true;
  if (!windowFocused) return;
  InputEvent ev;
  ev.Kind = e.Kind == evText ? InputText : e.Kind == evComposition ? InputComposition : InputCommand;
  ev.Text = e.Text;
  ev.Caret = e.Caret;
  ev.Mods = e.Mods;
  bool handled = deliver(f, ev);
  if (!handled && ev.Kind == InputCommand && e.Text == "pasteAndMatchStyle") {
    ev.Text = "paste";
    handled = deliver(f, ev);
  }
  if (handled) blinkStart = now();
}

void engine::updateTextInput() {
  textInputState next;
  state* f = focused != 0 ? stateOf(focused) : nullptr;
  if (f != nullptr && clientTextInput(f, next)) {
    // A text field: the platform talks to its client through the adapter.
  } else if (f != nullptr && !hasEditor(f) && f->input && f->takesText && windowFocused) {
    next.Active = true;
    next.NoInputMethod = f->noIME;
    Rect r = transformRect(f->world, Rect{f->caret.X + f->x, f->caret.Y + f->y, f->caret.W, f->caret.H});
    next.Caret = {r.X, r.Y, r.W, r.H};
  }
  if (next == ime) return;
  if (ime.Client && ime.Client != next.Client) releaseClient(ime.Client);
  ime = next;
  if (host != nullptr) host->setTextInput(ime);
}

}  // namespace kivo::ui
