// The number input driven through the headless tester: the buttons and keys step, clamp and
// round the caller's number, and the field keeps typed text until the focus leaves it.
#include "kivo/ui/number.h"

#include <gtest/gtest.h>

#include "kivo/ui/textinput_fixture_test.h"

namespace kivo::ui {
namespace {

using fixture::window;

TEST(NumberInput, StepDecimalsAndFormatting) {
  struct {
    double step;
    int decimals;
  } steps[] = {{0.1, 1}, {0.25, 2}, {1, 0}, {0, 0}, {0.001, 3}, {2.5, 1}};
  for (const auto& c : steps) EXPECT_EQ(stepDecimals(c.step), c.decimals) << c.step;
  EXPECT_EQ(formatDecimals(10, 1), "10.0");
  EXPECT_EQ(formatDecimals(3.14159, 2), "3.14");
  EXPECT_EQ(formatDecimals(7, 0), "7");
}

// A number input labelled "n" beside a text field "other" that can take the focus away.
struct numberWindow {
  double v;
  double min, max, step;
  int changes = 0;
  std::string other;
  std::string* shown = nullptr;  // the field's text, the row's "text" local
  struct {
    std::string widget;
    bool hasRange = false;
    std::array<double, 3> accRange{};
    double accStep = 0;
  } field;  // the field as last built
  std::string rowWidget;
  uint64_t fieldID = 0;
  window w;

  numberWindow(double value, double lo, double hi, double st)
      : v(value), min(lo), max(hi), step(st), w([this](const Context& c) {
          Column(c).Children([&] {
            Element row = NumberInput(c, &v, min, max, step).Label("n");
            if (row.Changed()) changes++;
            shown = Local(row, anyKey("text"), [] { return std::string(); });
            if (node* r = row.resolve(); r != nullptr && r->first != nullptr) {
              field.widget = r->first->widget;
              field.hasRange = r->first->rare().hasRange;
              field.accRange = r->first->rare().accRange;
              field.accStep = r->first->rare().accStep;
              rowWidget = r->widget;
              fieldID = r->first->id;
            }
            TextInput(c, &other).Label("other");
          });
        }) {}

  state* row() { return w.stateOf("n"); }
  std::string text() { return shown != nullptr ? *shown : "?"; }
  // What the field's editor holds, which is what it shows.
  std::string showing() {
    editor* ed = editorOf(w.rt().stateOf(fieldID));
    return ed != nullptr ? ed->String() : "?";
  }
  void focusField() {
    state* r = row();
    w.t->Click(r->x + 5, r->y + r->h / 2);
  }
  bool disabled(const std::string& label) {
    state* st = w.stateOf(label);
    return st != nullptr && (st->flags & flagDisabled) != 0;
  }
};

TEST(NumberInput, ButtonsStepClampAndDisableAtTheBounds) {
  numberWindow n(9.8, 0, 10, 0.5);
  EXPECT_EQ(n.text(), "9.8");
  EXPECT_FALSE(n.disabled("Increase"));
  ASSERT_TRUE(n.w.t->Click("Increase"));
  EXPECT_EQ(n.v, 10);  // clamped
  EXPECT_EQ(n.changes, 1);
  EXPECT_EQ(n.text(), "10.0");
  EXPECT_TRUE(n.disabled("Increase"));
  n.w.t->Click("Increase");  // a disabled button never clicks
  EXPECT_EQ(n.changes, 1);
  n.w.t->Click("Decrease");
  EXPECT_EQ(n.v, 9.5);
  EXPECT_EQ(n.text(), "9.5");
}

// Rounding to the step can land past a bound that is not on the step's grid; the number
// still never leaves the range, and the field shows the bound as it is.
TEST(NumberInput, RoundingNeverLeavesTheRange) {
  numberWindow n(0.05, 0.04, 0.06, 0.1);
  ASSERT_TRUE(n.w.t->Click("Decrease"));
  EXPECT_EQ(n.v, 0.04);
  EXPECT_EQ(n.text(), "0.04");
  ASSERT_TRUE(n.w.t->Click("Increase"));
  EXPECT_EQ(n.v, 0.06);
  EXPECT_EQ(n.text(), "0.06");
  n.focusField();
  n.w.t->Key(ModCtrl, KeyA);
  n.w.t->Type("0.041");
  n.w.focus("other");
  EXPECT_EQ(n.v, 0.04);
  EXPECT_EQ(n.text(), "0.04");
}

TEST(NumberInput, TypedTextIsKeptUntilTheFocusLeaves) {
  numberWindow n(1, 0, 10, 0.01);
  n.focusField();
  n.w.t->Key(ModCtrl, KeyA);
  n.w.t->Type("3.14159");
  EXPECT_EQ(n.v, 3.14);  // rounded to the step's places
  EXPECT_EQ(n.text(), "3.14159");
  n.w.focus("other");
  EXPECT_EQ(n.text(), "3.14");
  EXPECT_EQ(n.showing(), "3.14");  // in the same frame
  EXPECT_EQ(n.w.ed("other").String(), "");

  // Text that does not parse, or lies outside the range, changes nothing.
  for (const char* typed : {"abc", "42", " "}) {
    n.focusField();
    n.w.t->Key(ModCtrl, KeyA);
    n.w.t->Type(typed);
    EXPECT_EQ(n.v, 3.14) << typed;
    EXPECT_EQ(n.text(), typed);
    n.w.focus("other");
    EXPECT_EQ(n.text(), "3.14") << typed;
  }
}

TEST(NumberInput, ArrowKeysStepAndRewriteTheTextAtOnce) {
  numberWindow n(2, 0, 10, 0.5);
  n.focusField();
  n.w.t->Key(ModCtrl, KeyA);
  n.w.t->Type("2.04");
  EXPECT_EQ(n.v, 2);  // 2.04 rounds to 2.0, the same number
  EXPECT_EQ(n.changes, 0);
  n.w.t->Key(0, KeyUp);
  EXPECT_EQ(n.v, 2.5);
  EXPECT_EQ(n.text(), "2.5");
  EXPECT_EQ(n.showing(), "2.5");
  n.w.t->Key(0, KeyDown);
  n.w.t->Key(0, KeyDown);
  EXPECT_EQ(n.v, 1.5);
  EXPECT_EQ(n.text(), "1.5");
}

TEST(NumberInput, ACallersValueOutsideTheRangeStaysUntilTheControlChangesIt) {
  numberWindow n(-3, 0, 10, 1);
  EXPECT_TRUE(n.disabled("Decrease"));
  EXPECT_EQ(n.v, -3);
  EXPECT_EQ(n.text(), "-3");
  n.v = 0;  // a value changed elsewhere shows while the field is not focused
  n.w.t->settle();
  EXPECT_EQ(n.text(), "0");
  EXPECT_TRUE(n.disabled("Decrease"));
  n.w.t->Click("Increase");
  EXPECT_EQ(n.v, 1);
  EXPECT_FALSE(n.disabled("Decrease"));
}

TEST(NumberInput, AZeroStepNeverChangesTheValue) {
  numberWindow n(4, 0, 10, 0);
  EXPECT_EQ(n.text(), "4");
  n.w.t->Click("Increase");
  n.w.t->Click("Decrease");
  EXPECT_EQ(n.v, 4);
  EXPECT_EQ(n.changes, 0);
}

TEST(NumberInput, TheFieldExposesItsRangeAndTheButtonsTheirLabels) {
  numberWindow n(9.8, 0, 10, 0.5);
  EXPECT_TRUE(n.w.t->HasText("\u2212"));
  EXPECT_TRUE(n.w.t->HasText("+"));
  EXPECT_EQ(n.rowWidget, "NumberInput");
  EXPECT_EQ(n.field.widget, "NumberInput");
  EXPECT_TRUE(n.field.hasRange);
  EXPECT_EQ(n.field.accRange, (std::array<double, 3>{0, 10, 9.8}));
  EXPECT_EQ(n.field.accStep, 0.5);
}

}  // namespace
}  // namespace kivo::ui
