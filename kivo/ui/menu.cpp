// Menus: the two runs of a builder (collect, choice), requests from presses, the menu keys and
// menu buttons, the standard edit menu of text fields, popping the menu up after the frame and
// delivering the user's pick. Items are matched between the two runs by position and label.
#include "kivo/ui/menu.h"

#include <algorithm>

#include "kivo/internal/l10n/builtin.h"
#include "kivo/internal/platform/platform.h"
#include "kivo/ui/editor.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/textarea.h"

namespace kivo::ui {

namespace {

// Carries a menu from request to result in steps spread over frames, with the engine's menu record
// as the shared state. askMenu notes an element ID and a point; in the next build buildMenu claims
// the request if the element has a builder, and resolveMenu, which has to come after the builders,
// gives an unclaimed one the edit menu. showMenu passes the pending menu to the host, whose
// callback ends in menuChosen. From there a pick goes to a field as a command, or is stored for
// the choice run of buildMenu. Elements are kept by ID and looked up again at every step, as they
// may vanish in between.
bool takesText(const state* st) { return (st->flags & flagEditable) != 0 || st->takesText; }

bool selectable(const state* st) { return (st->flags & flagSelectable) != 0; }

// The text field or selectable text the owner's menu is about: its editing record.
editor* fieldEditor(const state* st) {
  // A field that takes text but has no editing record yet also gives null, so callers test only
  // the result.
  if (st == nullptr || !(takesText(st) || selectable(st))) return nullptr;
  return st->editor.get();
}

std::shared_ptr<platform::MenuItem> platformItem(int id, const std::string& label, int64_t type, bool on) {
  auto it = std::make_shared<platform::MenuItem>();
  it->ID = id;
  it->Type = type;
  it->Label = label;
  it->Enabled = on;
  it->Visible = true;
  return it;
}

}  // namespace

// ==== Builder side ====

int Menu::add() { return ++run->seq; }

// The ID advances in both runs, while labels and commands grow only when collecting, by one entry
// per ID, so that entry ID - 1 belongs to the item. The returned item points at the run on
// buildMenu's stack and must not outlive the builder call.
MenuItem Menu::Item(const std::string& label) {
  MenuItem m;
  m.id = add();
  m.label = label;
  m.run = run;
  if (run->collect && menu != nullptr) {
    m.item = platformItem(m.id, label, platform::MenuItemNormal, true);
    menu->Items.push_back(m.item);
    run->labels.push_back(label);
    run->commands.emplace_back();
  }
  return m;
}

// A separator uses up an ID and a slot in both lists; without them the items after it would be
// looked up one place off.
void Menu::Separator() {
  int id = add();
  if (run->collect && menu != nullptr) {
    menu->Items.push_back(platformItem(id, "", platform::MenuItemSeparator, true));
    run->labels.emplace_back();
    run->commands.emplace_back();
  }
}

// The choice run walks the same list just to advance the IDs. An editable field takes 8, so after
// EditItems and a separator the next item is 10 in both runs.
void Menu::EditItems() {
  if (text == nullptr || rt == nullptr || text->editor == nullptr) return;
  for (const editItem& e : rt->editCommands(text)) {
    if (e.name.empty()) {
      Separator();
      continue;
    }
    int id = add();
    if (run->collect && menu != nullptr) {
      menu->Items.push_back(platformItem(id, e.label, platform::MenuItemNormal, e.on));
      run->labels.push_back(e.label);
      run->commands.push_back(e.name);
    }
  }
}

// Has to come before Chosen() in the chain, which reads the flag. When collecting, the platform
// item is already in the menu and is changed through the shared pointer.
MenuItem& MenuItem::Disabled(bool d) {
  disabled = d;
  if (item) item->Enabled = !d;
  return *this;
}

// Both ID and label must match. If the builder now puts another item first, ID 1 carries a
// different label and the pick is dropped instead of triggering the wrong action.
bool MenuItem::Chosen() {
  if (run == nullptr || run->collect || disabled) return false;
  if (id != run->choice || label != run->label) return false;
  run->chosen = true;
  return true;
}

// ==== Element side ====

void buildMenu(node* n, bool button, const std::function<void(Menu&)>& builder) {
  engine* e = n->rt();
  if (e == nullptr) return;
  menuState& ms = e->menu;
  // The button flag is compared too, because one element can have both a button menu and a context
  // menu under the same ID.
  if (ms.asked == n->id && ms.button == button) {
    // Cleared before the early returns, so a request refused here, or one whose builder adds
    // nothing, does not fall through to the edit menu in resolveMenu.
    ms.asked = 0;
    if (n->st == nullptr || e->closed || disabledUp(n) || (n->st->flags & flagDisabled) != 0) return;
    menuRun run;
    run.collect = true;
    auto pm = std::make_shared<platform::Menu>();
    Menu m;
    m.run = &run;
    m.menu = pm.get();
    m.rt = e;
    m.text = ms.text != 0 ? e->stateOf(ms.text) : nullptr;
    if (builder) builder(m);
    // An empty list tells menuChosen that no item has a command; otherwise it stays parallel to
    // the labels.
    if (std::all_of(run.commands.begin(), run.commands.end(), [](const std::string& c) { return c.empty(); }))
      run.commands.clear();
    if (pm->Items.empty()) return;
    pm->RightToLeft = n->st->rtl;
    auto shown = std::make_shared<shownMenu>();
    shown->id = n->id;
    shown->button = button;
    shown->menu = pm;
    shown->labels = std::move(run.labels);
    shown->commands = std::move(run.commands);
    shown->x = ms.x;
    shown->y = ms.y;
    shown->text = ms.text;
    ms.pending = std::move(shown);
    return;
  }
  if (ms.chosen == n->id && ms.chosenButton == button) {
    // Cleared before the builder runs, so a pick is reported in one build only.
    ms.chosen = 0;
    menuRun run;
    run.choice = ms.choice;
    run.label = ms.label;
    Menu m;
    m.run = &run;
    m.rt = e;
    m.text = ms.chosenText != 0 ? e->stateOf(ms.chosenText) : nullptr;
    if (builder) builder(m);
    if (run.chosen) e->consumed = true;
  }
}

node* menuButton(node* n, const std::function<void(Menu&)>& builder) {
  n->flags |= flagPress | flagFocusable | flagOpensMenu;
  // Only a missing role or the plain button role is replaced; another role set earlier stays.
  if (n->role == 0 || n->role == RoleButton) n->role = RoleMenuButton;
  buildMenu(n, true, builder);
  return n;
}

Element Element::Menu(const std::function<void(ui::Menu&)>& builder) const {
  node* n = resolve();
  if (n == nullptr) return Element();
  menuButton(n, builder);
  return handleOf(n);
}

Element Element::ContextMenu(const std::function<void(ui::Menu&)>& builder) const {
  node* n = resolve();
  if (n == nullptr) return Element();
  n->flags |= flagContextMenu;
  buildMenu(n, false, builder);
  return handleOf(n);
}

// ==== Engine side ====

void engine::askMenu(state* st, bool button, float x, float y) {
  menu.asked = st->id;
  menu.x = x;
  menu.y = y;
  menu.button = button;
  menu.text = 0;
  if (pressed != nullptr) {
    pressed->pressed = false;
    pressed = nullptr;
  }
  requestFrame();
}

// The first match in the given order wins. Missing and disabled elements are passed over, but a
// not-selectable one ends the search with no owner.
state* engine::menuOwner(const std::vector<uint64_t>& ids) const {
  for (uint64_t id : ids) {
    state* st = stateOf(id);
    if (st == nullptr || (st->flags & flagDisabled) != 0) continue;
    if ((st->flags & flagNotSelectable) != 0) return nullptr;
    if ((st->flags & flagContextMenu) != 0 || selectable(st) || takesText(st)) return st;
  }
  return nullptr;
}

// A field's own context menu comes first; otherwise an enabled text scope with a context menu
// takes over. The field itself is still remembered separately as the menu's text.
state* engine::menuScope(state* owner) const {
  if ((owner->flags & flagContextMenu) != 0 || owner->textScope == 0) return owner;
  state* scope = stateOf(owner->textScope);
  if (scope != nullptr && (scope->flags & flagContextMenu) != 0 && (scope->flags & flagDisabled) == 0) return scope;
  return owner;
}

bool engine::menuPress(const std::vector<uint64_t>& ids, float x, float y) {
  state* owner = menuOwner(ids);
  if (owner == nullptr) return false;
  // Selectable text without an editing record is swapped for the element the text selection finds
  // under the point, if there is one.
  if (selectable(owner) && owner->editor == nullptr && textMenu.selectionAt) {
    if (state* st = stateOf(textMenu.selectionAt(x, y))) owner = st;
  }
  bool handled = textMenu.selectionMenu && textMenu.selectionMenu(owner, x, y);
  editor* ed = fieldEditor(owner);
  // Skipped when the text selection handled the press, which leaves focus and caret as they are.
  if (!handled && ed != nullptr) {
    setFocus(owner->id);
    focusVisible = false;
    blinkStart = now();
    if (ed->layout || (ed->area && ed->area->version != 0)) {
      auto [lx, ly] = owner->local(x, y);
      int64_t pos = ed->hitPosition(lx, ly).Index;
      auto [a, b] = ed->selection();
      // Both ends count as inside: with 2..7 selected, a press at 7 keeps the selection and one at
      // 9 collapses it to 9.
      if (a == b || pos < a || pos > b) {
        ed->commitCompose();
        // Clamped after the composition is committed, so the limit is the length the buffer has
        // then.
        pos = std::clamp<int64_t>(pos, 0, ed->buf.n);
        ed->caret = ed->anchor = pos;
        ed->caretAffinity = ed->anchorAffinity = text::Downstream;
        ed->visualSelection = false;
        ed->selected.clear();
        ed->coalesce = false;
        if (ed->area) ed->area->reveal = true;
      }
    }
  }
  // Taken before menuScope may replace the owner, since the edit commands are meant for the field
  // and not its scope.
  uint64_t field = 0;
  if (owner->editor != nullptr) field = owner->id;
  owner = menuScope(owner);
  menu.release = owner->id;
  menu.releaseText = field;
  requestFrame();
  return true;
}

// Opens the menu at the pointer's position now, not at the press. The release counts as handled
// even when the element has gone since.
bool engine::menuRelease() {
  if (menu.release == 0) return false;
  uint64_t owner = menu.release, field = menu.releaseText;
  menu.release = menu.releaseText = 0;
  if (state* st = stateOf(owner)) {
    askMenu(st, false, pointerX, pointerY);
    menu.text = field;
  }
  return true;
}

bool engine::menuKey() {
  state* owner = menuOwner(focusChainIDs());
  if (owner == nullptr) return false;
  float x = owner->rtl ? owner->vx + owner->vw : owner->vx;
  // At most 32 below the top: an element 60 high opens at 32, one 20 high at its bottom edge.
  float y = owner->vy + std::min(owner->vh, 32.0f);
  uint64_t field = 0;
  if (fieldEditor(owner) != nullptr) {
    // The caret box is in field coordinates, so it is shifted by the field's origin and then taken
    // through its world transform; the menu opens at its lower left corner.
    Rect r = textMenu.caretRect ? textMenu.caretRect(owner) : Rect{};
    Rect w = transformRect(owner->world, Rect{r.X + owner->x, r.Y + owner->y, r.W, r.H});
    x = w.X;
    y = w.Y + w.H;
    field = owner->id;
    owner = menuScope(owner);
  }
  askMenu(owner, false, x, y);
  menu.text = field;
  return true;
}

void engine::openMenuButton(state* st) {
  float x = st->rtl ? st->vx + st->vw : st->vx;
  askMenu(st, true, x, st->vy + st->vh);
}

// The request is dropped whether or not a menu results, so it cannot linger into a later frame.
void engine::resolveMenu() {
  if (menu.asked == 0) return;
  uint64_t id = menu.asked;
  menu.asked = 0;
  state* st = stateOf(id);
  if (st == nullptr || !stateSeen(st, false) || st->editor == nullptr || menu.button) return;
  editMenu(st);
}

std::vector<editItem> engine::editCommands(state* st) {
  std::vector<editItem> out;
  editor* ed = st->editor.get();
  if (ed == nullptr) return out;
  int64_t a, b;
  // A visual selection is a list of ranges; its outer ends serve here, and without ranges the
  // caret counts as an empty selection.
  if (ed->visualSelection) {
    if (ed->selected.empty()) {
      a = b = ed->caret;
    } else {
      a = ed->selected.front().Start;
      b = ed->selected.back().End;
    }
  } else {
    a = std::min(ed->caret, ed->anchor);
    b = std::max(ed->caret, ed->anchor);
  }
  bool sel = a != b;
  if (textMenu.scopeSelection) {
    int scoped = textMenu.scopeSelection(st);
    // A negative answer keeps the field's own result; 0 or 1 replaces it, so a selection elsewhere
    // in the scope can enable Copy.
    if (scoped >= 0) sel = scoped == 1;
  }
  const i18n::Catalog& cat = l10n::Builtin();
  // One string is both the catalog key of the label and the command name sent to the field.
  auto entry = [&](const char* name, bool on) { out.push_back(editItem{cat.Format(lang, name), name, on}); };
  auto separator = [&] { out.push_back(editItem{}); };
  bool any = ed->buf.n > 0;
  if (!ed->readOnly) {
    entry("undo", !ed->undo.empty());
    separator();
    // Passwords cannot be cut or copied, though Paste and Delete stay available.
    entry("cut", sel && !ed->password);
    entry("copy", sel && !ed->password);
    entry("paste", true);
    entry("delete", sel);
    separator();
    entry("selectAll", any);
  } else {
    entry("copy", sel && !ed->password);
    separator();
    entry("selectAll", any);
  }
  return out;
}

void engine::editMenu(state* st) {
  auto pm = std::make_shared<platform::Menu>();
  auto shown = std::make_shared<shownMenu>();
  int id = 0;
  for (const editItem& e : editCommands(st)) {
    // Separators are counted as well, which keeps ID - 1 a valid index into both lists.
    ++id;
    pm->Items.push_back(platformItem(id, e.label, e.name.empty() ? platform::MenuItemSeparator : platform::MenuItemNormal,
                                     e.name.empty() || e.on));
    shown->labels.push_back(e.label);
    shown->commands.push_back(e.name);
  }
  pm->RightToLeft = st->rtl;
  shown->id = st->id;
  shown->menu = pm;
  shown->x = menu.x;
  shown->y = menu.y;
  shown->text = menu.text;
  menu.pending = std::move(shown);
}

void engine::showMenu() {
  if (!menu.pending) return;
  // Taken out before the host check, so without a host the menu is dropped rather than kept for
  // later.
  std::shared_ptr<shownMenu> shown = std::move(menu.pending);
  menu.pending.reset();
  if (host == nullptr) return;
  std::weak_ptr<engineRef> weak = owner;
  popupMenuRec rec;
  rec.menu = shown->menu;
  // The pick may arrive after the engine is gone, hence the weak reference. The callback shares
  // ownership of the shown menu, so its labels stay valid even if another menu becomes pending.
  host->popupMenu(rec, shown->x, shown->y, [weak, shown](int id) {
    auto ref = weak.lock();
    if (!ref || ref->rt == nullptr) return;
    ref->rt->menuChosen(*shown, id);
  });
}

void engine::menuChosen(const shownMenu& shown, int id) {
  if (id <= 0 || id > static_cast<int>(shown.labels.size())) return;
  size_t i = static_cast<size_t>(id - 1);
  if (!shown.commands.empty() && !shown.commands[i].empty()) {
    const std::string& name = shown.commands[i];
    state* target = stateOf(shown.text != 0 ? shown.text : shown.id);
    if (target != nullptr && target->editor != nullptr) {
      // The text selection is asked first, then the element's input handler; only a command
      // neither of them handled is queued on the editor.
      bool done = textMenu.selectionCommand && textMenu.selectionCommand(target, name);
      if (!done && target->input) {
        InputEvent ev;
        ev.Kind = InputCommand;
        ev.Text = name;
        done = deliver(target, ev);
      }
      if (!done) {
        ui::editEvent ev;
        ev.kind = editCommand;
        ev.text = name;
        target->editor->queue.push_back(std::move(ev));
        editsQueued++;
      }
      blinkStart = now();
    }
  } else {
    // Only stored here: the builder sees it in the build that the frame request below brings
    // about.
    menu.chosen = shown.id;
    menu.chosenButton = shown.button;
    menu.choice = id;
    menu.label = shown.labels[i];
    menu.chosenText = shown.text;
  }
  requestFrame();
}

}  // namespace kivo::ui
