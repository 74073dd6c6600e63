// The select base: a button that opens a popup list of string choices, with the keyboard
// highlight, the pointer highlight that waits for the pointer to move, and the choice that
// reports a change on the trigger.
#include "kivo/ui/api.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

node* coreButtonBase(context& b);
node* corePopover(context& b, node* anchor, bool* open, bool backdrop, const std::function<void(node*)>& content);

namespace {

// Shared through a shared_ptr by the engine's part list and the queued input callbacks, so it
// lives as long as the last of them. The pointers from open to shows, apart from next, lead to
// Local values of the trigger and so carry over from pass to pass; next is filled anew by the
// items.
struct selectParts {
  node* Trigger = nullptr;
  context* c = nullptr;
  std::string* selected = nullptr;
  bool* open = nullptr;
  int64_t* highlight = nullptr;
  std::vector<std::string>* values = nullptr;
  std::vector<std::string> next;
  std::pair<float, float>* pointer = nullptr;
  std::string* shown = nullptr;
  bool* shows = nullptr;

  // Choosing the value that is already selected closes the popup without reporting a change.
  void choose(const std::string& value) {
    if (*selected != value) {
      *selected = value;
      Trigger->st->changed = true;
      c->rt->noteChanged(Trigger->st);
    }
    *open = false;
  }
};

// The parts of the current pass behind a handle, or none; a part of another kind stops the
// program.
std::shared_ptr<selectParts> partsOf(const SelectParts& sp) {
  node* t = sp.Trigger.resolve();
  if (t == nullptr) return nullptr;
  engine& e = *t->rt();
  // A handle holds only an index into the engine's list of parts, so one past the end is treated
  // as no part.
  if (sp.part >= e.parts.size()) return nullptr;
  auto* p = std::any_cast<std::shared_ptr<selectParts>>(&e.parts[sp.part]);
  if (p == nullptr) base::Fatal("ui: SelectParts refers to a part of another widget");
  return *p;
}

template <class T>
T* local(node* n, const char* key, T init) {
  return Local(handleOf(n), anyKey(key), [&] { return init; });
}

}  // namespace

SelectParts SelectBase(const Context& ctx, std::string* selected) {
  context* c = ctx.resolve();
  if (c == nullptr || selected == nullptr) return SelectParts{};
  engine& e = *c->rt;
  // Raised only after the early return above, so that every path that raises it also reaches
  // endBuild.
  e.building++;
  node* t = coreButtonBase(*c);
  auto p = std::make_shared<selectParts>();
  p->Trigger = t;
  p->c = c;
  p->selected = selected;
  p->open = local(t, "open", false);
  // -1 means no highlight yet; the first item equal to the selection then takes it.
  p->highlight = local(t, "highlight", int64_t{-1});
  p->values = local(t, "values", std::vector<std::string>{});
  p->pointer = local(t, "pointer", std::pair<float, float>{0, 0});
  p->shown = local(t, "shown", std::string());
  p->shows = local(t, "shows", false);
  t->widget = "Select";
  t->role = RoleComboBox;
  t->rareMut().accValue = *selected;
  t->expanded = *p->open;
  SelectParts out;
  out.Trigger = handleOf(t);
  out.part = static_cast<uint32_t>(e.parts.size());
  e.parts.emplace_back(p);
  e.afterInputs.emplace_back(t, [p, t, &e] {
    // Opening records where the pointer is. An item that appears under a resting pointer therefore
    // does not take the highlight until the pointer moves.
    if (t->Clicked()) {
      *p->open = !*p->open;
      *p->highlight = -1;
      *p->shows = false;
      *p->pointer = {e.pointerX, e.pointerY};
      e.consumed = true;
    }
    // The count comes from the last list Popup completed. With an open popup and an empty list
    // neither branch below runs, so the keys do nothing.
    int64_t n = static_cast<int64_t>(p->values->size());
    if (*p->open && n > 0) {
      int64_t& h = *p->highlight;
      // The highlight stops at the ends and does not wrap. From -1 both arrows lead to 0, and an
      // index left over from a longer list is pulled back: with n = 3, Up from 5 gives 2.
      if (t->Shortcut(0, KeyDown)) h = std::max<int64_t>(std::min(h + 1, n - 1), 0);
      if (t->Shortcut(0, KeyUp)) h = std::max<int64_t>(std::min(h - 1, n - 1), 0);
      if (t->Shortcut(0, KeyHome)) h = 0;
      if (t->Shortcut(0, KeyEnd)) h = n - 1;
      // Both keys are asked for before the test, since || would skip the second once the first
      // matched.
      bool enter = t->Shortcut(0, KeyEnter);
      bool space = t->Shortcut(0, KeySpace);
      if ((enter || space) && h >= 0 && h < n) p->choose((*p->values)[static_cast<size_t>(h)]);
    } else if (!*p->open) {
      if (t->Shortcut(0, KeyDown) || t->Shortcut(0, KeyUp)) {
        *p->open = true;
        *p->highlight = -1;
      }
    }
    t->expanded = *p->open;
  });
  e.endBuild();
  return out;
}

Element SelectParts::Item(const std::string& value) const {
  auto p = partsOf(*this);
  if (!p) return Element();
  engine& e = *p->c->rt;
  e.building++;
  p->next.push_back(value);
  int64_t i = static_cast<int64_t>(p->next.size()) - 1;
  node* n = p->c->newElement(kindBox);
  n->row = true;
  if (n->align == alignUnset) n->align = AlignCenter;
  n->flags |= flagPress | flagTracksHover;
  int64_t& h = *p->highlight;
  // Of several items with the selected value the first wins, because h is no longer -1 for the
  // later ones.
  if (h == -1 && value == *p->selected) h = i;
  // Hovering is not enough: the pointer must have left its recorded place. Otherwise a list that
  // scrolls under a still pointer would undo the highlight set by the keys.
  if (n->Hovered() && std::pair<float, float>{e.pointerX, e.pointerY} != *p->pointer) {
    *p->pointer = {e.pointerX, e.pointerY};
    if (h != i) {
      h = i;
      e.consumed = true;
    }
  }
  n->highlighted = i == h;
  // Asks for a reveal only when the highlighted value changes, so that the list is not pulled back
  // in later passes while the user scrolls it. shows tells whether shown holds a value yet.
  if (n->highlighted && (value != *p->shown || !*p->shows)) {
    *p->shown = value;
    *p->shows = true;
    p->c->reveal.push_back(n);
  }
  n->checked = value == *p->selected ? 2 : 1;
  e.afterInputs.emplace_back(n, [p, n, value, &e] {
    if (!n->Clicked()) return;
    p->choose(value);
    e.consumed = true;
  });
  e.endBuild();
  return handleOf(n);
}

Element SelectParts::Popup(const std::function<void(Element)>& content) const {
  auto p = partsOf(*this);
  if (!p) return Element();
  engine& e = *p->c->rt;
  e.building++;
  node* t = p->Trigger;
  node* pop = corePopover(*p->c, t, p->open, true, [&](node* popover) {
    // Item appends to next while content runs. values is replaced only once the list is complete,
    // as the key handling indexes into it.
    p->next.clear();
    if (t->st != nullptr) popover->minW = length{t->st->w, lengthPx};
    if (content) content(handleOf(popover));
    *p->values = p->next;
  });
  e.endBuild();
  return handleOf(pop);
}

bool SelectParts::Open() const {
  auto p = partsOf(*this);
  return p && *p->open;
}

}  // namespace kivo::ui
