// The controller's chat-list and project operations driven through the real sidebar and
// project editor, as the window builds them from the controller's props.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"
#include "internal/components/project_editor.h"
#include "internal/components/sidebar.h"
#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace murlo::app {
namespace {

namespace ui = kivo::ui;
using testing::AddChat;
using testing::Controller;

// The frame time of the windows below: tests move it on so that rows finish their glides.
ui::Time frameTime = ui::Time{} + std::chrono::hours(1);

// Lets every row glide to its place.
void glide(ui::Tester& t) {
  frameTime += std::chrono::seconds(1);
  t.rt().requestFrame();
  t.settle();
}

// The sidebar and the project editor of controller d in a window of their own.
std::unique_ptr<ui::Tester> sidebarWindow(desktop& d, int height = 600) {
  auto t = std::make_unique<ui::Tester>(
      [&d](const ui::Context& c) {
        ui::Theme theme = components::Theme();
        components::WindowFrame(c, theme, false, false, [&] {
          ui::Row(c).Fill().Children([&] { components::Sidebar(c, theme, d.sidebarProps()); });
        });
        components::ProjectEditor(c, d.projectEditorProps());
      },
      400, height);
  t->rt().clock = [] { return frameTime; };
  glide(*t);
  return t;
}

std::vector<std::string> titles(const desktop& d) {
  std::vector<std::string> out;
  for (const domain::Conversation& c : d.state.Chats) out.push_back(c.Title);
  return out;
}

// Opens the options menu of the chat titled `title` with a right-click.
void chatMenu(ui::Tester& t, const std::string& title) {
  glide(t);
  auto r = t.Find(title);
  ASSERT_TRUE(r) << title;
  t.Click(r->X + 20, r->Y + 10, 1);
  ASSERT_TRUE(t.HasText("Chat options for " + title));
}

TEST(SidebarProps, SelectingPinningArchivingAndReorderingChangeTheSavedState) {
  Controller c;
  AddChat(*c, {"Third"}, "m");
  AddChat(*c, {"Second"}, "m");
  AddChat(*c, {"First"}, "m");
  auto t = sidebarWindow(*c);

  ASSERT_TRUE(t->Click("Second"));
  EXPECT_EQ(c->chatByID(c->state.Settings.ActiveChat)->Title, "Second");

  // Alt+Down on the focused row moves it below the next one.
  ASSERT_EQ(t->Focused(), "Second");
  t->Key(ui::ModAlt, ui::KeyDown);
  EXPECT_EQ(titles(*c), (std::vector<std::string>{"First", "Third", "Second"}));

  EXPECT_EQ(t->Focused(), "Second");  // the moved chat keeps the focus

  // A drag of the first row two places down puts it last.
  glide(*t);
  auto first = *t->Find("First");
  t->Press(first.X + 30, first.Y + 10);
  t->Move(first.X + 30, first.Y + 40);
  t->Move(first.X + 30, first.Y + 70);
  t->Release(first.X + 30, first.Y + 70);
  EXPECT_EQ(titles(*c), (std::vector<std::string>{"Third", "Second", "First"}));
  EXPECT_EQ(c->chatByID(c->state.Settings.ActiveChat)->Title, "Second");  // a drop selects nothing
  glide(*t);  // the rows reach their new places before the next press
  t->Press(first.X + 30, first.Y + 70);
  t->Move(first.X + 30, first.Y + 10);
  t->Release(first.X + 30, first.Y + 10);
  EXPECT_EQ(titles(*c), (std::vector<std::string>{"First", "Third", "Second"}));

  chatMenu(*t, "Third");
  ASSERT_TRUE(t->Click("Pin chat"));
  EXPECT_TRUE(c->state.Chats[1].Pinned);
  EXPECT_TRUE(t->HasText("Pinned"));

  chatMenu(*t, "First");
  ASSERT_TRUE(t->Click("Archive chat"));
  EXPECT_TRUE(c->state.Chats[0].Archived);
  EXPECT_FALSE(t->HasText("First"));

  // The list's menu switches to the archive, where the chat can be restored.
  auto list = *t->Find("Sidebar chats");
  t->Click(list.X + 40, list.Y + list.H - 10, 1);
  ASSERT_TRUE(t->Click("Show archived chats"));
  EXPECT_TRUE(c->showArchived);
  chatMenu(*t, "First");
  ASSERT_TRUE(t->Click("Restore chat"));
  EXPECT_FALSE(c->state.Chats[0].Archived);

  // What the sidebar did was saved.
  base::Result<domain::SavedState> saved = c->store.Load();
  ASSERT_TRUE(saved.Ok());
  EXPECT_TRUE(saved->Chats[1].Pinned);
  EXPECT_EQ(saved->Chats[2].Title, "Second");
}

TEST(SidebarProps, ProjectsAreCreatedRenamedAndFilledThroughTheEditorAndTheChatMenu) {
  Controller c;
  AddChat(*c, {"Loose chat"}, "m");
  auto t = sidebarWindow(*c);

  ASSERT_TRUE(t->Click("New project"));
  EXPECT_TRUE(c->projectEditorOpen);
  ASSERT_TRUE(t->HasText("New project"));
  EXPECT_EQ(t->Focused(), "Project name");
  t->Type("  Garden ");
  ASSERT_TRUE(t->Click("Create project"));
  ASSERT_EQ(c->state.Projects.size(), 1u);
  const std::string pid = c->state.Projects[0].ID;
  EXPECT_EQ(c->state.Projects[0].Name, "Garden");
  EXPECT_FALSE(c->projectEditorOpen);
  // The new project starts with an active empty chat in it.
  EXPECT_EQ(c->active()->ProjectID, pid);
  EXPECT_TRUE(t->HasText("Garden"));

  chatMenu(*t, "Loose chat");
  ASSERT_TRUE(t->Click("Move to Garden"));
  EXPECT_EQ(c->state.Chats.back().ProjectID, pid);

  auto row = *t->Find("Garden");
  t->Move(row.X + 20, row.Y + 10);
  ASSERT_TRUE(t->Click("Rename Garden"));
  ASSERT_TRUE(t->HasText("Rename project"));
  EXPECT_EQ(c->projectName, "Garden");
  t->Type(" plans");
  ASSERT_TRUE(t->Click("Save project"));
  EXPECT_EQ(c->state.Projects[0].Name, "Garden plans");
  EXPECT_FALSE(t->HasText("Rename project"));

  // A click on the project folds it and hides its chats.
  ASSERT_TRUE(t->Click("Garden plans"));
  EXPECT_TRUE(c->state.Projects[0].Collapsed);
  EXPECT_FALSE(t->HasText("Loose chat"));
}

TEST(SidebarProps, ResizingStoresTheWidthAndSavesAtTheEnd) {
  Controller c;
  auto t = sidebarWindow(*c);
  auto h = *t->Find("Resize sidebar");
  t->Press(h.X + 3, 100);
  t->Move(h.X + 33, 100);
  EXPECT_EQ(c->state.Settings.SidebarWidth, 278);
  EXPECT_EQ(c->store.Load()->Settings.SidebarWidth, 0);
  t->Release(h.X + 33, 100);
  EXPECT_EQ(c->store.Load()->Settings.SidebarWidth, 278);
}

TEST(SidebarProps, HardStatesRenderWithoutChangingTheSavedState) {
  Controller c;
  std::vector<domain::Conversation> many;
  for (int i = 0; i < 10000; i++) {
    domain::Conversation chat = domain::NewConversation("m");
    chat.Title = "Chat " + std::to_string(i);
    chat.Messages.resize(20);
    many.push_back(std::move(chat));
  }
  c->state.Chats = std::move(many);
  c->state.Chats[5].Title = std::string(3000, 'W');
  c->state.Chats[6].ProjectID = "deleted-project";
  c->state.Settings.SelectedProject = "deleted-project";
  c->state.Settings.ActiveChat = "no-such-chat";
  c->editingProject = "deleted-project";
  c->projectEditorOpen = true;
  const domain::SavedState before = c->state;
  auto t = sidebarWindow(*c);
  EXPECT_TRUE(t->HasText("Chat 0"));
  EXPECT_TRUE(t->HasText("Rename project"));
  t->rt().requestFrame();
  t->settle();
  EXPECT_TRUE(c->state == before);
}

}  // namespace
}  // namespace murlo::app
