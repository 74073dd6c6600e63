// The collapsible section. The header is a toggle bound to the caller's bool; the panel is
// built while the section is open or still closing, its height clipped to the eased openness
// times the height the inner box had at the last layout.
#include "kivo/ui/collapsible.h"

#include <chrono>

#include "kivo/ui/runtime.h"
#include "kivo/ui/value_input.h"
#include "kivo/ui/widgets.h"

namespace kivo::ui {

collapsibleParts coreCollapsibleBase(context& b, bool* open) {
  node* n = b.newElement(kindBox);
  n->row = true;
  if (n->align == alignUnset) n->align = AlignCenter;
  n->shrink = 0;
  n->flags |= flagPress | flagFocusable | flagTracksHover;
  n->widget = "Collapsible";
  n->role = RoleDisclosure;
  n->expanded = open != nullptr && *open;
  n->st->valueBinding = open;
  onValueInput(n, toggleInput);
  Animation a;
  a.Duration = std::chrono::milliseconds(200);
  a.Ease = EaseOut;
  float progress = n->AnimateTo(anyKey("open"), a, n->expanded ? 1.0f : 0.0f);
  return collapsibleParts{n, &b, open, progress};
}

node* collapsibleParts::Panel(const std::function<void()>& content) const {
  if (c == nullptr) return nullptr;
  bool isOpen = open != nullptr && *open;
  if (!isOpen && progress == 0) return nullptr;
  node* outer = c->newElement(kindBox);
  outer->shrink = 0;
  node* inner = nullptr;
  c->children(outer, [&] {
    inner = c->newElement(kindBox);
    inner->shrink = 0;
    c->children(inner, content);
  });
  if (progress < 1) {
    outer->flags |= flagClipY;
    outer->height = length{progress * inner->Bounds().H, lengthPx};
  }
  return inner;
}

Element CollapsibleParts::Panel(const std::function<void()>& content) const {
  if (parts.c == nullptr) return Element();
  Context ctx = makeContext(parts.c);
  return constructWith(ctx, [&](context&) { return parts.Panel(content); });
}

CollapsibleParts CollapsibleBase(const Context& c, bool* open) {
  CollapsibleParts out;
  out.Trigger = constructWith(c, [&](context& b) {
    out.parts = coreCollapsibleBase(b, open);
    return out.parts.Trigger;
  });
  return out;
}

}  // namespace kivo::ui
