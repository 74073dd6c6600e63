// Menus through the headless tester: what pops up where, and how a pick comes back (a choice
// in the next build, or an edit command queued on the field).
#include <gtest/gtest.h>

#include "kivo/internal/platform/platform.h"
#include "kivo/ui/api.h"
#include "kivo/ui/editor_fixture_test.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/menu.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

// Drives menus from input to result: each test builds a small view in a headless Tester, presses,
// clicks or types, and then reads the popup the test host recorded. A pick is simulated by calling
// the host's stored popupChosen callback with an item ID, counted from 1 with separators included.
// Builder items react only in a later build, so settle comes between a pick and its check. Tests
// of the edit menu keep the editor in a field outside the view, where they can set the selection
// beforehand and inspect the queue afterwards.
const platform::Menu* popped(Tester& t) { return static_cast<const platform::Menu*>(t.host().popup.get()); }

// "label" or "-" for a separator, with "(off)" after a disabled item.
std::vector<std::string> items(const platform::Menu* m) {
  std::vector<std::string> out;
  if (m == nullptr) return out;
  for (const auto& it : m->Items) {
    if (it->Type == platform::MenuItemSeparator) {
      out.push_back("-");
      continue;
    }
    out.push_back(it->Label + (it->Enabled ? "" : " (off)"));
  }
  return out;
}

using strings = std::vector<std::string>;

TEST(Menus, ContextMenuPicksComeBackOnceInTheNextBuild) {
  int renamed = 0, removed = 0, builds = 0;
  Tester t(
      [&](const Context& c) {
        Box(c).Size(100, 40).Label("card").ContextMenu([&](Menu& m) {
          builds++;
          if (m.Item("Rename").Chosen()) renamed++;
          m.Separator();
          if (m.Item("Delete").Disabled(true).Chosen()) removed++;
        });
      },
      200, 200);
  t.Press(30, 20, 1);
  EXPECT_EQ(t.host().popups, 0);  // shown at the release
  t.Release(30, 20, 1);
  ASSERT_EQ(t.host().popups, 1);
  EXPECT_EQ(items(popped(t)), (strings{"Rename", "-", "Delete (off)"}));
  EXPECT_EQ(t.host().popupX, 30);
  EXPECT_EQ(t.host().popupY, 20);
  // Only the collect run has happened so far; the choice run needs a pick.
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(t.rt().menu.pending, nullptr);

  // The callback owns the menu it was made for, so this copy can be called again after the first
  // pick.
  auto pick = t.host().popupChosen;
  pick(1);
  t.settle();
  EXPECT_EQ(renamed, 1);
  t.Frame();
  EXPECT_EQ(renamed, 1);  // once
  // A disabled item and IDs outside the menu report nothing, even when the platform says so.
  pick(3);
  t.settle();
  pick(0);
  pick(9);
  t.settle();
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(renamed, 1);
}

TEST(Menus, EmptyBuildersShowNothing) {
  Tester t(
      [&](const Context& c) { Box(c).Size(100, 40).ContextMenu([](Menu&) {}); },
      200, 200);
  t.Click(30, 20, 1);
  EXPECT_EQ(t.host().popups, 0);
  EXPECT_EQ(t.rt().menu.pending, nullptr);
  // The request is used up although there was nothing to show, so no menu can appear late.
  EXPECT_EQ(t.rt().menu.asked, 0u);
}

TEST(Menus, MenuButtonsOpenBelowTheirStartEdge) {
  // The button is 80 wide inside a padding of 20, so it spans 20 to 100 in a window of 120. Its
  // start edge is 20 from left to right and 100 from right to left; its bottom is 10 + 30 = 40
  // either way.
  struct {
    const char* name;
    bool rtl;
    Key key;
    Modifiers mods;
    float x;
  } cases[] = {
      {"click", false, KeyNone, 0, 20},
      {"enter", false, KeyEnter, 0, 20},
      {"space", false, KeySpace, 0, 20},
      {"down", false, KeyDown, 0, 20},
      {"alt down", false, KeyDown, ModAlt, 20},
      {"right to left", true, KeyNone, 0, 100},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    int chosen = 0;
    Tester t(
        [&](const Context& c) {
          Row(c).Direction(tc.rtl ? 1 : 0).Padding({10, 20}).Children([&] {
            ButtonBase(c).Size(80, 30).Label("More").Menu([&](Menu& m) {
              if (m.Item("Export").Chosen()) chosen++;
            });
          });
        },
        120, 100);
    const accessNode* a = nullptr;
    for (const accessNode& n : t.Access().Nodes)
      if (n.Label == "More") a = &n;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Role, RoleMenuButton - 2);
    if (tc.key == KeyNone) {
      t.Click(60, 25);
    } else {
      t.Click(60, 25);  // focus it; this opens the menu once
      // Reset so that the count below covers only the popup opened by the key.
      t.host().popups = 0;
      t.Key(tc.mods, tc.key);
    }
    ASSERT_EQ(t.host().popups, 1);
    EXPECT_EQ(t.host().popupX, tc.x);
    EXPECT_EQ(t.host().popupY, 40);
    EXPECT_EQ(popped(t)->RightToLeft, tc.rtl);
    t.host().popupChosen(1);
    t.settle();
    EXPECT_EQ(chosen, 1);
  }
}

TEST(Menus, MenuKeyOpensAtTheFocusedElement) {
  // The element starts at y 10 and the menu opens at most 32 below its top: 10 + 32 = 42 for the
  // tall one, 10 + 20 = 30 for the short one. The x of 15 is the left margin.
  struct {
    const char* name;
    float height;
    float y;
  } cases[] = {{"tall", 60, 42}, {"short", 20, 30}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Tester t(
        [&](const Context& c) {
          Box(c).Height(10);
          ButtonBase(c).Size(50, tc.height).Margin({0, 0, 0, 15}).Label("item").ContextMenu([](Menu& m) { m.Item("Open"); });
        },
        200, 200);
    ASSERT_TRUE(t.Click("item"));
    t.Key(ModShift, KeyF10);
    ASSERT_EQ(t.host().popups, 1);
    EXPECT_EQ(t.host().popupX, 15);
    EXPECT_EQ(t.host().popupY, tc.y);
    // Opening a menu leaves the focus alone, so the second key finds the same element and the
    // count goes to 2.
    t.Key(0, KeyMenu);
    EXPECT_EQ(t.host().popups, 2);
  }
}

// A text field stand-in: an editable box carrying an editing record laid out in the mono text
// system (10 pixels per character), so that the menus see a real editor.
struct field {
  // Declared before ed, so it is destroyed after the field's own reference to the editor that was
  // laid out with it.
  fixture::textSystem sys;
  std::shared_ptr<editor> ed;
  uint8_t extra = 0;  // 1 read-only, 2 password

  explicit field(std::string_view text) {
    std::unique_ptr<editor> e = fixture::singleLine(*sys.sys, text);
    ed = std::shared_ptr<editor>(std::move(e));
  }
  // Runs in every build and sets the flag and the editor again each time. Both must be in place
  // before ContextMenu, whose builder may run at once and read the editor in EditItems.
  void build(const Context& c, std::function<void(Menu&)> menu = nullptr) {
    Element e = Box(c).Size(200, 20).Label("field").Focusable();
    node* n = e.resolve();
    n->flags |= flagEditable;
    n->st->editor = ed;
    ed->readOnly = extra == 1;
    ed->password = extra == 2;
    if (menu) e.ContextMenu(menu);
  }
};

TEST(Menus, TextFieldsGetTheEditMenu) {
  // At 10 pixels per character x 25 falls within 0..5, so the press keeps that selection and Cut,
  // Copy and Delete follow from it. In the first case anchor and caret are equal; the press may
  // move the caret, but the selection stays empty.
  struct {
    const char* name;
    uint8_t extra;
    int64_t anchor, caret;
    bool edited;
    strings want;
  } cases[] = {
      {"new field, nothing selected", 0, 5, 5, false,
       {"Undo (off)", "-", "Cut (off)", "Copy (off)", "Paste", "Delete (off)", "-", "Select All"}},
      {"selection after an edit", 0, 0, 5, true, {"Undo", "-", "Cut", "Copy", "Paste", "Delete", "-", "Select All"}},
      {"password", 2, 0, 5, false,
       {"Undo (off)", "-", "Cut (off)", "Copy (off)", "Paste", "Delete", "-", "Select All"}},
      {"read-only", 1, 0, 5, false, {"Copy", "-", "Select All"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    field f("hello world");
    f.extra = tc.extra;
    // Recording a state before the change is what gives Undo something to go back to. The text is
    // 11 long, so the insertion is at its end and leaves 0..5 untouched.
    if (tc.edited) {
      f.ed->record(false);
      f.ed->replace(11, 11, "!");
    }
    f.ed->anchor = tc.anchor;
    f.ed->caret = tc.caret;
    Tester t([&](const Context& c) { f.build(c); }, 300, 100);
    t.Click(25, 10, 1);  // inside the selection (or at the caret)
    ASSERT_EQ(t.host().popups, 1);
    EXPECT_EQ(items(popped(t)), tc.want);
  }
}

TEST(Menus, SecondaryPressKeepsAnEnclosingSelectionAndMovesTheCaretOtherwise) {
  field f("hello world");
  Tester t([&](const Context& c) { f.build(c); }, 300, 100);
  f.ed->anchor = 2;
  f.ed->caret = 7;
  t.Click(45, 10, 1);  // position 4, inside 2..7
  EXPECT_EQ(f.ed->anchor, 2);
  EXPECT_EQ(f.ed->caret, 7);
  // The secondary press alone focuses the field; no primary click came before it.
  EXPECT_EQ(t.Focused(), "field");
  t.Click(92, 10, 1);  // position 9, outside
  EXPECT_EQ(f.ed->anchor, 9);
  EXPECT_EQ(f.ed->caret, 9);
  // Focus gained through a menu press is not marked as visible focus.
  EXPECT_FALSE(t.rt().focusVisible);
}

TEST(Menus, EditEntriesGoStraightToTheFieldAndOwnItemsTakeAChoicePass) {
  field f("hello world");
  int own = 0;
  Tester t(
      [&](const Context& c) {
        f.build(c, [&](Menu& m) {
          m.EditItems();
          m.Separator();
          if (m.Item("Translate").Chosen()) own++;
        });
      },
      300, 100);
  t.Click(25, 10, 1);
  ASSERT_EQ(t.host().popups, 1);
  EXPECT_EQ(items(popped(t)).back(), "Translate");
  auto pick = t.host().popupChosen;
  // The edit list takes IDs 1 to 8 with its two separators, the added separator is 9 and Translate
  // is 10.
  pick(8);  // "Select All"
  // Checked before settle: the command is queued inside the callback itself, without waiting for a
  // build.
  ASSERT_EQ(f.ed->queue.size(), 1u);
  EXPECT_EQ(f.ed->queue[0].kind, editCommand);
  EXPECT_EQ(f.ed->queue[0].text, "selectAll");
  t.settle();
  // Picking an edit entry stores no choice, so the builder's own item stays silent.
  EXPECT_EQ(own, 0);
  pick(10);
  t.settle();
  EXPECT_EQ(own, 1);
  // Translate has an empty command, so its pick goes to the builder and adds nothing to the queue.
  EXPECT_EQ(f.ed->queue.size(), 1u);
}

}  // namespace
}  // namespace kivo::ui
