// Form layout: the labels of one form share the width of the widest, a field's hint text goes
// under it and into its control's accessible description, and the children of a row can be
// moved so that their first text baselines line up (controls without text are centred on the
// text's middle). The layout engine calls these hooks while it lays out such nodes.
#pragma once

#include <utility>
#include <vector>

#include "kivo/internal/text/layout.h"
#include "kivo/ui/style/color.h"

namespace kivo::ui {

struct node;
struct engine;

// One form of one build.
struct formBuild {
  std::vector<node*> labels;  // the label elements of the form's fields
  bool aligned = false;       // the labels were aligned in this build

  // Every label takes the largest max-content width among them (once per build).
  void alignLabels();
};

// The parts of one field.
struct fieldParts {
  node* label = nullptr;
  node* content = nullptr;  // the column holding the control and the hint texts
  node* control = nullptr;  // may be absent
};

// A muted hint under a field's control: the node that should describe it (the control when
// there is one, else the field); a node that is not a field is returned unchanged.
node* fieldText(node* n, const std::string& text, const Color& color);

void alignBaselines(node* row);
const text::Line* firstLine(node* n);
// (found, offset of the first baseline from the node's top).
std::pair<bool, float> firstBaseline(node* n);
struct controlBox {
  bool found = false;
  float top = 0, height = 0;
};
controlBox firstControl(node* n);

// Installs the form and baseline steps into the engine's layout.
void installFormLayout(engine& e);

}  // namespace kivo::ui
