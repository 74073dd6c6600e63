// Form layout hooks and the description modifier.
#include "kivo/ui/form.h"

#include <algorithm>

#include "kivo/ui/editor.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/textarea.h"

namespace kivo::ui {

namespace {

// Measures and shifts nodes for form layout and attaches hint texts to fields. installFormLayout
// puts label and baseline alignment into the layout's widget hooks. Baseline alignment takes the
// row's text metrics from firstLine, then a baseline for a child from firstBaseline or, where
// there is no text, a box from firstControl. These searches go through children in order and pass
// over hidden and out-of-flow ones. Description goes through fieldText, which builds the visible
// hint and names the node to describe.
bool hidden(const node* n) { return (n->flags & flagHidden) != 0; }

}  // namespace

void formBuild::alignLabels() {
  // The first answer stands for the whole build, because the widths are overwritten below.
  if (aligned) return;
  aligned = true;
  float w = 0;
  for (node* l : labels) w = std::max(w, intrinsic(l, true));
  for (node* l : labels) l->width = length{w, lengthPx};
}

node* fieldText(node* n, const std::string& text, const Color& color) {
  if (n->field == nullptr) return n;
  fieldParts& f = *n->field;
  // Without a content column no visible hint is made, but the control is still returned for its
  // description.
  if (f.content != nullptr && f.content->c != nullptr) {
    context* c = f.content->c;
    float size = c->theme.FontSize - 1;
    c->children(f.content, [&] {
      node* t = c->newElement(kindText);
      t->text = text;
      t->ts.color = color;
      t->ts.size = size;
      t->ts.set |= textSetColor | textSetSize;
    });
  }
  return f.control != nullptr ? f.control : n;
}

node* node::Description(const std::string& text) {
  if (text.empty()) return this;
  Color muted = c != nullptr ? c->theme.TextMuted : Color{};
  node* target = fieldText(this, text, muted);
  // Repeated calls add lines instead of replacing the text.
  if (target->description.empty())
    target->description = text;
  else
    target->description += "\n" + text;
  return this;
}

// Depth-first search. A text or input without a laid-out line gives null, and the caller's loop
// goes on with the next sibling.
const text::Line* firstLine(node* n) {
  if (hidden(n)) return nullptr;
  if (n->kind == kindText) {
    if (n->tl && !n->tl->Lines.empty()) return &n->tl->Lines.front();
    return nullptr;
  }
  if (n->kind == kindInput) {
    editor* ed = n->st != nullptr ? n->st->editor.get() : nullptr;
    if (ed == nullptr) return nullptr;
    // A text area has a layout per paragraph; while the first paragraph has none, the area's own
    // line stands in.
    if (ed->area && ed->area->version != 0) {
      const auto& paras = ed->buf.paras;
      if (!paras.empty() && paras.front().layout && !paras.front().layout->Lines.empty())
        return &paras.front().layout->Lines.front();
      return &ed->area->line;
    }
    if (ed->layout && !ed->layout->Lines.empty()) return &ed->layout->Lines.front();
    return nullptr;
  }
  for (node* ch = n->first; ch != nullptr; ch = ch->next) {
    if (outOfFlow(ch)) continue;
    if (const text::Line* l = firstLine(ch)) return l;
  }
  return nullptr;
}

std::pair<bool, float> firstBaseline(node* n) {
  if (hidden(n)) return {false, 0};
  memoRelativeBelow(n);  // the children's positions are read relative to n
  if (n->kind == kindText) {
    if (n->tl && !n->tl->Lines.empty()) return {true, n->border[0] + n->pad[0] + n->tl->Lines.front().Baseline};
    return {false, 0};
  }
  if (n->kind == kindInput) {
    editor* ed = n->st != nullptr ? n->st->editor.get() : nullptr;
    const text::Line* l = firstLine(n);
    if (ed == nullptr || l == nullptr) return {false, 0};
    return {true, ed->originY + l->Baseline};
  }
  for (node* ch = n->first; ch != nullptr; ch = ch->next) {
    if (hidden(ch) || outOfFlow(ch)) continue;
    auto [ok, b] = firstBaseline(ch);
    // Adding y makes the offset relative to n: a baseline of 12 in a child at y 7 gives 19.
    if (ok) return {true, b + ch->y};
  }
  return {false, 0};
}

controlBox firstControl(node* n) {
  constexpr uint32_t kControl = flagPress | flagFocusable | flagEditable;
  // A node that takes input or has no children is the control itself. With zero height it counts
  // as not found, and the search moves on.
  if ((n->flags & kControl) != 0 || n->takesText || n->first == nullptr) return {n->h > 0, 0, n->h};
  memoRelativeBelow(n);  // the children's positions are read relative to n
  for (node* ch = n->first; ch != nullptr; ch = ch->next) {
    if (hidden(ch) || outOfFlow(ch)) continue;
    controlBox b = firstControl(ch);
    if (b.found) return {true, b.top + ch->y, b.height};
  }
  return {};
}

void alignBaselines(node* row) {
  float ascent = 0, descent = 0;
  bool any = false;
  for (node* ch = row->first; ch != nullptr && !any; ch = ch->next) {
    if (outOfFlow(ch)) continue;
    if (const text::Line* l = firstLine(ch); l != nullptr && l->Ascent != 0) {
      ascent = l->Ascent;
      descent = l->Descent;
      any = true;
    }
  }
  if (!any) return;
  // How far the text's middle lies above its baseline: ascent 10 and descent 4 give 3.
  float m = 0.5f * (ascent - descent);
  struct part {
    node* n;
    float b;
  };
  std::vector<part> parts;
  float B = 0;
  for (node* ch = row->first; ch != nullptr; ch = ch->next) {
    if (outOfFlow(ch)) continue;
    float b;
    if (auto [ok, fb] = firstBaseline(ch); ok) {
      b = fb;
    } else if (controlBox cb = firstControl(ch); cb.found) {
      // The assumed baseline lies m below the control's middle, so lining it up with the text's
      // baseline puts the two middles at the same height.
      b = cb.top + cb.height / 2 + m;
    } else {
      continue;
    }
    parts.push_back({ch, b});
    // The lowest baseline wins, so the children move down or stay, never up.
    B = std::max(B, ch->y + b);
  }
  for (const part& p : parts) p.n->y = B - p.b;
}

Element Element::Description(const std::string& text) const {
  node* n = resolve();
  if (n == nullptr) return Element();
  n->Description(text);
  return handleOf(n);
}

void installFormLayout(engine& e) {
  e.lay.widgets.alignLabels = [](node* n) {
    if (n->form != nullptr) n->form->alignLabels();
  };
  e.lay.widgets.alignBaselines = alignBaselines;
}

}  // namespace kivo::ui
