// The number input: the row, its field and buttons, and the after-input actions that parse the
// typed text, step the number and rewrite the field's text.
#include "kivo/ui/number.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/strconv.h"
#include "base/strings.h"
#include "kivo/ui/keys.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/textinput.h"
#include "kivo/ui/value_input.h"
#include "kivo/ui/widgets.h"

namespace kivo::ui {

int stepDecimals(double step) {
  std::string s = base::strconv::FormatFloat(step, 'f', -1, 64);
  size_t dot = s.find('.');
  return dot == std::string::npos ? 0 : static_cast<int>(s.size() - dot - 1);
}

std::string formatDecimals(double x, int d) { return base::strconv::FormatFloat(x, 'f', d, 64); }

namespace {

// What the actions of one build share: the caller's number, its bounds and the field's text.
struct numberBinding {
  double* value;
  double min, max, step;
  int decimals;
  node* row;
  std::string* text;

  // Rounds and clamps x and stores it when it differs from the caller's number. Rounding
  // comes first: a rounded number may lie past a bound that is not a multiple of the step
  // (min 0.04, step 0.1 rounds 0.05 to 0.1 or 0.0), and the bound must hold.
  void set(double x) const {
    double scale = std::pow(10.0, decimals);
    double y = x;
    if (std::isfinite(x * scale)) y = std::round(x * scale) / scale;
    y = std::max(min, std::min(max, y));
    if (y == *value) return;
    *value = y;
    if (engine* e = row->rt()) {
      e->noteChanged(row->st);
      e->consumed = true;
    }
  }

  // The field shows the formatted number. The field was built before this runs, so a rewrite
  // asks for another build pass in which the field takes the new text.
  void show() const {
    std::string s = formatDecimals(*value, decimals);
    if (s == *text) return;
    *text = std::move(s);
    if (engine* e = row->rt()) e->consumed = true;
  }
};

node* stepButton(context& b, const char* glyph, const char* label, float s, bool disabled) {
  node* n = button(b, glyph, false);
  n->Padding({s, 2 * s});
  n->label = label;
  n->ts.color = b.theme.Text;
  n->ts.set |= textSetColor;
  if (disabled) n->flags |= flagDisabled;
  return n;
}

}  // namespace

node* coreNumberInput(context& c, double* value, double min, double max, double step) {
  float s = c.theme.Space(1);
  node* row = c.newElement(kindBox);
  row->row = true;
  row->align = AlignCenter;
  row->gapX = row->gapY = s;
  row->shrink = 0;
  row->widget = "NumberInput";

  double v = value != nullptr ? *value : 0;
  // A bound with more places than the step is shown with them, or the field would show a
  // number outside the range when the value stops at that bound.
  int d = stepDecimals(step);
  for (double bound : {min, max}) {
    if (std::isfinite(bound)) d = std::max(d, stepDecimals(bound));
  }
  std::string* text = Local(handleOf(row), anyKey("text"), [&] { return formatDecimals(v, d); });

  node* field = nullptr;
  node* down = nullptr;
  node* up = nullptr;
  c.children(row, [&] {
    field = textInput(c, text, false);
    field->width = length{20 * s, lengthPx};
    field->widget = "NumberInput";
    field->rareMut().hasRange = true;
    field->rareMut().accRange = {min, max, v};
    field->rareMut().accStep = step;
    down = stepButton(c, "\u2212", "Decrease", s, min >= v);
    up = stepButton(c, "+", "Increase", s, max <= v);
  });
  if (value == nullptr || text == nullptr) return row;

  auto bound = std::make_shared<numberBinding>(numberBinding{value, min, max, step, d, row, text});
  afterInput(field, [bound, field] {
    const numberBinding& nb = *bound;
    if (field->Changed()) {
      auto w = base::strconv::ParseFloat(base::strings::TrimSpace(*nb.text), 64);
      if (w.Ok() && nb.min <= *w && *w <= nb.max) nb.set(*w);
    }
    if (field->Shortcut(0, KeyUp)) {
      nb.set(*nb.value + nb.step);
      nb.show();
    }
    if (field->Shortcut(0, KeyDown)) {
      nb.set(*nb.value - nb.step);
      nb.show();
    }
    engine* e = field->rt();
    if (e == nullptr) return;
    e->focusRead = true;
    if (e->focused != field->id || !e->windowFocused) nb.show();
  });
  for (auto [btn, delta] : {std::pair{down, -step}, std::pair{up, step}}) {
    afterInput(btn, [bound, btn = btn, delta = delta] {
      if (!btn->Clicked()) return;
      bound->set(*bound->value + delta);
      bound->show();
    });
  }
  return row;
}

Element NumberInput(const Context& c, double* value, double min, double max, double step) {
  return construct(c, [&](context& b) { return coreNumberInput(b, value, min, max, step); });
}

}  // namespace kivo::ui
