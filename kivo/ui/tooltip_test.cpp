// Tooltips on a test clock, and toolbar overflow through layout.
#include <gtest/gtest.h>

#include <chrono>

#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/toolbar.h"
#include "kivo/ui/tooltip.h"
#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

// Two tipped buttons side by side below a plain focusable box; the clock moves by hand.
struct tipWindow {
  // Checks tooltips through a headless window on a hand-moved clock, and toolbar folding both
  // through a real view and by calling layoutToolbar directly. In tipWindow, hover moves the
  // pointer to the centre of a labelled button and advance moves time and runs one frame. The view
  // reads the fields on each build, so a test that changes disableB, tipB or a toolbar's width
  // must settle before looking at the result.
  Time now = std::chrono::steady_clock::now();
  bool disableB = false;
  std::string tipB = "Tip B";
  Tester t;

  tipWindow()
      : t(
            [this](const Context& c) {
              Box(c).Size(40, 20).Label("plain").Focusable();
              Row(c).Children([&] {
                ButtonBase(c).Size(60, 30).Label("A").Tooltip("Tip A");
                ButtonBase(c).Size(60, 30).Label("B").Margin({0, 0, 0, 20}).Disabled(disableB).Tooltip(tipB);
              });
            },
            300, 200) {
    t.rt().clock = [this] { return now; };
  }
  void advance(int ms) {
    now += std::chrono::milliseconds(ms);
    t.Frame();
  }
  void hover(const char* label) {
    auto r = t.Find(label);
    ASSERT_TRUE(r.has_value());
    t.Move(r->X + r->W / 2, r->Y + r->H / 2);
  }
};

TEST(Tooltips, RestingShowsAfterTheDelayAboveTheElement) {
  tipWindow w;
  w.hover("A");
  EXPECT_FALSE(w.t.HasText("Tip A"));
  // One millisecond short of the 600 ms delay; the next step reaches it exactly.
  w.advance(599);
  EXPECT_FALSE(w.t.HasText("Tip A"));
  w.advance(1);
  ASSERT_TRUE(w.t.HasText("Tip A"));
  // The bubble sits above the element, centred, with a 6-pixel gap (1.5 spacing units); with
  // no room above it flips below.
  Rect a = *w.t.Find("A");
  // The stock bubble carries the tooltip role, which tells it apart from other overlay children.
  node* bubble = nullptr;
  for (node* n = w.t.rt().c.overlay->first; n != nullptr; n = n->next)
    if (n->role == RoleTooltip) bubble = n;
  ASSERT_NE(bubble, nullptr);
  EXPECT_NEAR(bubble->x + bubble->w / 2, a.X + a.W / 2, 0.5);
  EXPECT_GE(bubble->y, a.Y + a.H);  // the row is at the top: below it
  // Warm: moving on to another tipped element shows its tip at once.
  w.hover("B");
  EXPECT_TRUE(w.t.HasText("Tip B"));
  EXPECT_FALSE(w.t.HasText("Tip A"));
  // The tip gives its element an accessible description.
  for (const accessNode& n : w.t.Access().Nodes)
    if (n.Label == "A") {
      EXPECT_EQ(n.Description, "Tip A");
    }
}

TEST(Tooltips, PressingOrEscapeDismissesUntilThePointerLeaves) {
  tipWindow w;
  w.hover("A");
  w.advance(600);
  ASSERT_TRUE(w.t.HasText("Tip A"));
  Rect a = *w.t.Find("A");
  w.t.Click(a.X + 5, a.Y + 5);
  EXPECT_FALSE(w.t.HasText("Tip A"));
  // Resting longer does not bring the tip back, as A is still the hovered element and so stays
  // dismissed.
  w.advance(2000);
  EXPECT_FALSE(w.t.HasText("Tip A"));
  // With neither pointer nor focus on A, the dismissal is dropped.
  w.t.Move(250, 190);
  w.advance(10);
  w.hover("A");
  // The full delay is needed again: the tip was last up at 600 ms and this hover begins at 2610
  // ms, too late to count as warm.
  w.advance(600);
  EXPECT_TRUE(w.t.HasText("Tip A"));
  w.t.Key(0, KeyEscape);
  EXPECT_FALSE(w.t.HasText("Tip A"));
}

TEST(Tooltips, KeyboardFocusShowsAtOnceAndANewerHoverWins) {
  tipWindow w;
  w.t.Key(0, KeyTab);  // plain
  w.t.Key(0, KeyTab);  // A
  // No time has passed: keyboard focus needs no delay.
  EXPECT_TRUE(w.t.HasText("Tip A"));
  w.advance(100);
  // This hover starts 100 ms after the focus, so it is the newer candidate, and the tip of A still
  // being up makes it warm.
  w.hover("B");
  EXPECT_TRUE(w.t.HasText("Tip B"));
  EXPECT_FALSE(w.t.HasText("Tip A"));
}

TEST(Tooltips, DisabledElementsAndEmptyTextsShowNothing) {
  // The first round has a tip text on a disabled button, the second an enabled button with no
  // text.
  for (bool disabled : {true, false}) {
    tipWindow w;
    w.disableB = disabled;
    w.tipB = disabled ? "Tip B" : "";
    w.t.settle();
    w.hover("B");
    w.advance(1000);
    EXPECT_FALSE(w.t.HasText("Tip B"));
    for (const accessNode& n : w.t.Access().Nodes)
      if (n.Label == "B") {
        // Being disabled suppresses the bubble but not the accessible description.
        EXPECT_EQ(n.Description, disabled ? "Tip B" : "");
      }
    // Stronger than a missing text: no overlay was created at all.
    EXPECT_EQ(w.t.rt().c.overlay, nullptr);
  }
}

// A toolbar of three 30-pixel buttons and a 20-pixel overflow button, 4 pixels apart.
struct toolbarWindow {
  // Exactly what the three buttons need, 3 × 30 + 2 × 4, so the overflow button does not count
  // against them while all fit.
  float width = 98;
  std::vector<toolbarItem> overflow;
  Tester t;
  toolbarWindow()
      : t(
            [this](const Context& c) {
              Row(c).Width(width).Gap(4).Children([&] {
                for (const char* l : {"Cut", "Copy", "Paste"}) ButtonBase(c).Size(30, 20).Label(l);
                // Must come last, since layout takes the last in-flow child as the overflow
                // button.
                ButtonBase(c).Size(20, 20).Label("More");
              }).resolve()->overflow = &overflow;
            },
            300, 100) {}
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const toolbarItem& i : overflow) out.push_back(i.label);
    return out;
  }
};

TEST(Toolbar, ItemsThatDoNotFitMoveToTheOverflowList) {
  toolbarWindow w;
  EXPECT_TRUE(w.overflow.empty());
  EXPECT_FALSE(w.t.HasText("More"));  // everything fits: no overflow button
  EXPECT_TRUE(w.t.HasText("Paste"));
  w.width = 80;  // room beside the button: 80 - 24 = 56
  w.t.settle();
  // "Cut" uses 30 of the 56 pixels; "Copy" would bring the run to 30 + 4 + 30 = 64, so it and
  // everything after it fold.
  EXPECT_EQ(w.labels(), (std::vector<std::string>{"Copy", "Paste"}));
  EXPECT_TRUE(w.t.HasText("More"));
  EXPECT_TRUE(w.t.HasText("Cut"));
  EXPECT_FALSE(w.t.HasText("Paste"));
}

TEST(Toolbar, EntriesOfGroupsStartAGroup) {
  testing::fixture f;
  node* bar = f.box(nullptr, 0, 0, 100, 20);
  node* single = f.box(bar, 0, 0, 0, 0);
  single->flags |= flagPress | flagToggle;
  single->checked = 2;
  single->label = "Bold";
  // Has no press or menu flag of its own, so its three children are listed instead.
  node* group = f.box(bar, 0, 0, 0, 0);
  for (const char* l : {"Left", "Centre", "Right"}) {
    node* b = f.box(group, 0, 0, 0, 0);
    b->flags |= flagPress;
    b->label = l;
  }
  node* after = f.box(bar, 0, 0, 0, 0);
  after->flags |= flagOpensMenu;
  after->flags |= flagDisabled;
  after->label = "More styles";
  node* button = f.box(bar, 0, 0, 0, 0);
  for (node* n : {single, group, after, button}) n->width = length{30, lengthPx};
  std::vector<toolbarItem> list;
  bar->overflow = &list;
  // The 30-pixel button alone exceeds the 10 pixels, so the room is negative and every item folds.
  layoutToolbar(bar, 10);
  // Asserted, not just expected, because the loop below indexes want by the list's size.
  ASSERT_EQ(list.size(), 5u);
  struct {
    const char* label;
    bool group, toggle, checked, menu, disabled;
  } want[] = {
      {"Bold", false, true, true, false, false},       {"Left", true, false, false, false, false},
      {"Centre", false, false, false, false, false},   {"Right", false, false, false, false, false},
      {"More styles", true, false, false, true, true},
  };
  for (size_t i = 0; i < list.size(); i++) {
    SCOPED_TRACE(want[i].label);
    EXPECT_EQ(list[i].label, want[i].label);
    EXPECT_EQ(list[i].startsGroup, want[i].group);
    EXPECT_EQ(list[i].toggle, want[i].toggle);
    EXPECT_EQ(list[i].checked, want[i].checked);
    EXPECT_EQ(list[i].menu, want[i].menu);
    EXPECT_EQ(list[i].disabled, want[i].disabled);
  }
  EXPECT_TRUE(single->collapsed);
  // The button stays as long as at least one item is folded.
  EXPECT_FALSE(button->collapsed);
  // A wider bar restores them all and folds the button away.
  layoutToolbar(bar, 200);
  // Three 30-pixel items fit easily in 200, so the second layout leaves the list cleared.
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(single->collapsed);
  EXPECT_NE(single->flags & flagHidden, flagHidden);
  EXPECT_TRUE(button->collapsed);
}

}  // namespace
}  // namespace kivo::ui
