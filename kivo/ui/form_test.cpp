// Form layout hooks over hand-made nodes, and the description modifier through the tester.
#include <gtest/gtest.h>

#include "kivo/ui/api.h"
#include "kivo/ui/form.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

// Checks the form layout hooks and the description modifier. Most cases place nodes by hand
// through the fixture and call the hooks directly, so the expected numbers follow from the offsets
// given. The description case runs a view through the tester and reads the accessibility tree.
// textLine supplies text nodes with set metrics, which keeps the results independent of fonts.
TEST(Form, LabelsTakeTheWidestWidthOncePerBuild) {
  testing::fixture f;
  node* root = f.box(nullptr, 0, 0, 300, 100);
  formBuild form;
  for (float w : {40.0f, 72.0f, 55.0f}) {
    node* l = f.box(root, 0, 0, 0, 0);
    l->width = length{w, lengthPx};
    form.labels.push_back(l);
  }
  form.alignLabels();
  for (node* l : form.labels) EXPECT_EQ(l->width, (length{72, lengthPx}));
  // A second measurement in the same build keeps what the first decided.
  form.labels[0]->width = length{90, lengthPx};
  // Were the labels measured again, the 90 would win and the others would leave 72.
  form.alignLabels();
  EXPECT_EQ(form.labels[1]->width, (length{72, lengthPx}));
}

TEST(Form, DescriptionJoinsTextsAndHintsGoUnderTheField) {
  Tester t(
      [&](const Context& c) {
        // The empty text adds nothing, not even a line break.
        Box(c).Label("plain").Description("").Description("First").Description("Second");
        Element field = Column(c).Label("field");
        Element content = Column(c);
        Element control = Box(c).Label("control").Focusable();
        // The node keeps only a pointer to the parts, so they are held in the field's local state
        // and outlive this callback.
        fieldParts* parts = Local(field, anyKey("parts"), [] { return fieldParts{}; });
        parts->content = content.resolve();
        parts->control = control.resolve();
        field.resolve()->field = parts;
        field.Description("Hint");
      },
      200, 200);
  const accessTree& tree = t.Access();
  for (const accessNode& n : tree.Nodes) {
    if (n.Label == "plain") {
      EXPECT_EQ(n.Description, "First\nSecond");
    }
    if (n.Label == "control") {
      EXPECT_EQ(n.Description, "Hint");
    }
    // With a control present, the hint describes the control and the field itself stays without a
    // description.
    if (n.Label == "field") {
      EXPECT_EQ(n.Description, "");
    }
  }
  EXPECT_TRUE(t.HasText("Hint"));  // the visible hint text
}

// A text node with one laid-out line of the given metrics.
node* textLine(testing::fixture& f, node* parent, float baseline, float ascent, float descent) {
  node* n = f.box(parent, 0, 0, 50, 16);
  n->kind = kindText;
  auto l = std::make_shared<text::Layout>();
  text::Line line;
  line.Baseline = baseline;
  line.Ascent = ascent;
  line.Descent = descent;
  l->Lines.push_back(line);
  n->tl = l;
  return n;
}

TEST(Form, BaselinesLineUpAndControlsCentreOnTheText) {
  testing::fixture f;
  node* row = f.box(nullptr, 0, 0, 200, 40);
  node* txt = textLine(f, row, 12, 10, 4);
  node* check = f.box(row, 60, 0, 20, 20);
  check->flags |= flagPress;
  alignBaselines(row);
  EXPECT_EQ(check->y, 0);  // baseline 0 + 10 + m (3) = 13 is the lowest
  // The text's own baseline is 12, so it moves down by 13 - 12.
  EXPECT_EQ(txt->y, 1);

  // A row without any text line stays as laid out.
  node* plain = f.box(nullptr, 0, 0, 200, 40);
  node* a = f.box(plain, 0, 5, 20, 20);
  a->flags |= flagPress;
  node* b = f.box(plain, 30, 9, 20, 10);
  alignBaselines(plain);
  EXPECT_EQ(a->y, 5);
  EXPECT_EQ(b->y, 9);
}

TEST(Form, FirstBaselineAndControlLookThroughNesting) {
  testing::fixture f;
  node* outer = f.box(nullptr, 0, 0, 100, 100);
  node* inner = f.box(outer, 0, 7, 100, 50);
  // The padding must not show up in the result, because the text's y is already measured from the
  // top of the inner box.
  inner->Padding({3});
  node* txt = textLine(f, inner, 12, 10, 4);
  txt->y = 2;
  auto [ok, b] = firstBaseline(outer);
  ASSERT_TRUE(ok);
  EXPECT_EQ(b, 7 + 2 + 12);
  txt->flags |= flagHidden;
  EXPECT_FALSE(firstBaseline(outer).first);
  // At y 4 in a box at y 7 its top is 11 from the outer box; the hidden text before it is skipped.
  node* btn = f.box(inner, 0, 4, 30, 18);
  btn->flags |= flagFocusable;
  controlBox cb = firstControl(outer);
  ASSERT_TRUE(cb.found);
  EXPECT_EQ(cb.top, 11);
  EXPECT_EQ(cb.height, 18);
}

}  // namespace
}  // namespace kivo::ui
