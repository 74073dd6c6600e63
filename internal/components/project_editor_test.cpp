/*
 * Drives the project editor through a headless tester with simulated clicks, keys and typing, then
 * checks the caller's variables and what is on screen. A small view owns the state that the dialog
 * edits, so each test can set it up beforehand and inspect it afterwards. The last test compares a
 * rendered picture with a stored one.
 */
#include "internal/components/project_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "testing/golden/golden.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// Plays the dialog's owner. The dialog receives pointers to these fields and the save callback
// holds this, so a view must outlive its tester; the tests therefore declare it first.
struct editorView {
  ui::Theme theme = Theme();
  bool open = true;
  std::string name;
  bool editing = false, busy = false;
  int saves = 0;

  void build(const ui::Context& c) {
    WindowFrame(c, theme, false, false, [&] { ui::Text(c, "Behind the dialog"); });
    // The values are matched by position with the fields of ProjectEditorProps, so their order
    // must follow that struct.
    ProjectEditor(c, ProjectEditorProps{&open, &name, editing, busy, [this] { saves++; }});
  }
};

TEST(ProjectEditor, TitlesAndButtonFollowTheMode) {
  struct {
    bool editing;
    const char *title, *button;
  } cases[] = {{false, "New project", "Create project"}, {true, "Rename project", "Save project"}};
  for (const auto& tc : cases) {
    editorView v;
    v.editing = tc.editing;
    v.name = "Garden";
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
    EXPECT_TRUE(t.HasText(tc.title));
    EXPECT_EQ(t.Focused(), "Project name");
    ASSERT_TRUE(t.Click(tc.button));
    EXPECT_EQ(v.saves, 1);
  }
}

TEST(ProjectEditor, SavingWaitsForANameAndEnterSavesLikeTheButton) {
  editorView v;
  v.name = "   ";
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
  EXPECT_EQ(t.Disabled("Create project"), true);
  // Neither route may save: the button is disabled and Enter has no handler while the name is only
  // spaces.
  t.Click("Create project");
  t.Key(0, ui::KeyEnter);
  EXPECT_EQ(v.saves, 0);
  t.Type("G");
  // The leading spaces remain, as trimming serves only to judge whether the name is blank.
  EXPECT_EQ(v.name, "   G");
  EXPECT_EQ(t.Disabled("Create project"), false);
  t.Key(0, ui::KeyEnter);
  EXPECT_EQ(v.saves, 1);
}

TEST(ProjectEditor, WhileBusyOnlyCancelWorks) {
  editorView v;
  v.name = "Garden";
  v.busy = true;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
  EXPECT_EQ(t.Disabled("Project name"), true);
  EXPECT_EQ(t.Disabled("Create project"), true);
  t.Click("Create project");
  EXPECT_EQ(v.saves, 0);
  ASSERT_TRUE(t.Click("Cancel"));
  EXPECT_FALSE(v.open);
  EXPECT_FALSE(t.HasText("New project"));
}

TEST(ProjectEditor, EscapeOrAClickOutsideClosesWithoutSaving) {
  // Each way of closing gets a fresh view and tester, since the first one leaves its dialog
  // closed.
  for (bool escape : {true, false}) {
    editorView v;
    v.name = "Garden";
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 400);
    if (escape)
      t.Key(0, ui::KeyEscape);
    else
      t.Click(5, 395);
    EXPECT_FALSE(v.open) << escape;
    EXPECT_EQ(v.saves, 0);
    EXPECT_EQ(v.name, "Garden");  // the text stays with its owner
  }
}

TEST(ProjectEditorGolden, NewProject) {
  editorView v;
  v.name = "Garden plans";
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 520, 300);
  // A constant clock keeps the picture independent of when the test runs. The new frame is
  // requested and settled before the image is taken, so that it is drawn with this clock.
  t.rt().clock = [] { return ui::Time{} + std::chrono::hours(1); };
  t.rt().requestFrame();
  t.settle();
  ui::RGBAImage img = t.Image();
  testing_golden::ExpectGoldenNear(
      testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/project_editor.png"), TEST_BINARY_DIR,
      static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix, 8, 0.005);
}

}  // namespace
}  // namespace murlo::components
