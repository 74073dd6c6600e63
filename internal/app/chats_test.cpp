// The chat list, projects, stop and the small panel operations.
#include <gtest/gtest.h>

#include <limits>

#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

using testing::AddChat;
using testing::Controller;

// Returns titles, not IDs, so that expected orders can be written as plain letters.
std::vector<std::string> Order(desktop& d) {
  std::vector<std::string> ids;
  for (const domain::Conversation& c : d.state.Chats) ids.push_back(c.Title);
  return ids;
}

TEST(SelectChat, FollowsTheChatsModelAndProjectAndDropsAnAbandonedEmptyChat) {
  Controller c;
  domain::Project p = domain::NewProject("Work");
  c->state.Projects.push_back(p);
  domain::Conversation& old = AddChat(*c, {"hi", "hello"}, "model-a");
  old.ProjectID = p.ID;
  old.Unread = true;
  // Copied before newChat changes the chat list, which may invalidate the reference.
  const std::string old_id = old.ID;
  c->newChat();
  const std::string empty_id = c->activeChatID();
  // Blanks alone do not count as a draft, so leaving this chat discards it.
  c->draft = "   ";
  c->selectChat(old_id);
  EXPECT_EQ(c->chatByID(empty_id), nullptr);
  EXPECT_EQ(c->state.Settings.ActiveChat, old_id);
  EXPECT_EQ(c->state.Settings.SelectedModel, "model-a");
  EXPECT_EQ(c->state.Settings.SelectedProject, p.ID);
  EXPECT_FALSE(c->chatByID(old_id)->Unread);
  // The largest float is the marker for "the end", which syncChatView turns into a request to the
  // list instead of an offset.
  EXPECT_EQ(c->chatScrollY, std::numeric_limits<float>::max());
  EXPECT_TRUE(c->chatFollowEnd);

  // The composer travels with its chat as a draft.
  c->draft = "unsent";
  // Starting a chat files "unsent" under the old one and empties the composer; selecting the old
  // chat again brings the text back.
  c->newChat();
  const std::string fresh = c->activeChatID();
  EXPECT_EQ(c->draft, "");
  c->selectChat(fresh);  // the active empty chat is kept
  EXPECT_NE(c->chatByID(fresh), nullptr);
  c->selectChat(old_id);
  EXPECT_EQ(c->draft, "unsent");
  EXPECT_EQ(c->chatByID(fresh), nullptr);

  // A chat with a draft or a staged message is not dropped.
  c->newChat();
  const std::string drafted = c->activeChatID();
  // Real text in the draft is enough to keep a chat that has no messages.
  c->draft = "something";
  c->selectChat(old_id);
  EXPECT_NE(c->chatByID(drafted), nullptr);
}

TEST(ReorderChats, RearrangesTheNamedChatsOverTheirOwnPositions) {
  Controller c;
  // AddChat puts each chat at the front, so adding e first and a last gives the order a, b, c, d,
  // e.
  for (const char* t : {"e", "d", "c", "b", "a"}) AddChat(*c, {t}, "m");
  auto id = [&](const std::string& title) {
    for (const domain::Conversation& x : c->state.Chats) {
      if (x.Title == title) return x.ID;
    }
    return std::string();
  };
  // Chats d and b hold slots 3 and 1; the request fills slot 1 with d and slot 3 with b, while a,
  // c and e stay put.
  c->reorderChats({id("d"), id("b")});
  EXPECT_EQ(Order(*c), (std::vector<std::string>{"a", "d", "c", "b", "e"}));

  // An unsaved change serves as a marker: if a refused reorder still called save, this prompt
  // would turn up in the stored state read below.
  c->state.Settings.SystemPrompt = "not saved yet";
  // Both requests begin with a valid ID, so the refusal comes after one chat has already been
  // collected and must still leave the order alone.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{id("a"), id("a")},
                                              std::vector<std::string>{id("a"), "no-such-chat"}}) {
    c->reorderChats(bad);
    EXPECT_EQ(Order(*c), (std::vector<std::string>{"a", "d", "c", "b", "e"}));
  }
  EXPECT_NE(storage::Store{c.Dir()}.Load()->Settings.SystemPrompt, "not saved yet");
  // Unlike "chat" and "setup", this busy value blocks reordering altogether.
  c->busy = "benchmark";
  c->reorderChats({id("e"), id("a")});
  EXPECT_EQ(Order(*c)[0], "a");
}

TEST(ToggleArchive, RefusesGeneratingChatsAndClearsTheActiveOne) {
  Controller c;
  // Only the IDs are kept, because adding further chats can invalidate references to earlier ones.
  const std::string main_id = AddChat(*c, {"a"}, "m").ID;
  const std::string side_id = AddChat(*c, {"b"}, "m").ID;
  const std::string idle_id = AddChat(*c, {"c"}, "m").ID;
  c->busy = "chat";
  // One chat runs as the main generation and the other as a parallel one; archiving has to refuse
  // both.
  c->generatingChat = main_id;
  c->parallelChats[side_id] = std::make_shared<parallelChat>();
  c->toggleArchive(main_id);
  c->toggleArchive(side_id);
  EXPECT_FALSE(c->chatByID(main_id)->Archived);
  EXPECT_FALSE(c->chatByID(side_id)->Archived);

  c->state.Settings.ActiveChat = idle_id;
  c->draft = "kept";
  // Busy is still "chat" here, so an idle chat can be archived while others generate.
  c->toggleArchive(idle_id);
  EXPECT_TRUE(c->chatByID(idle_id)->Archived);
  EXPECT_EQ(c->state.Settings.ActiveChat, "");
  EXPECT_EQ(c->draft, "");
  // The composer was emptied, but its text was first stored as the archived chat's draft.
  EXPECT_EQ(c->state.Drafts[idle_id].Text, "kept");
  c->state.Settings.ActiveChat = main_id;
  c->toggleArchive(idle_id);  // restoring does not make it active
  EXPECT_FALSE(c->chatByID(idle_id)->Archived);
  EXPECT_EQ(c->state.Settings.ActiveChat, main_id);
}

TEST(Projects, MoveCreateRenameAndCollapse) {
  Controller c;
  domain::Project folded = domain::NewProject("Folded");
  folded.Collapsed = true;
  c->state.Projects.push_back(folded);
  c->projectsOpen = false;
  domain::Conversation& chat = AddChat(*c, {"x"}, "m");
  const std::string id = chat.ID;
  c->state.Settings.ActiveChat = id;

  // An unknown project refuses the move, whereas the empty ID further down is valid and takes the
  // chat out of its project.
  c->moveChat(id, "no-such-project");
  EXPECT_EQ(c->chatByID(id)->ProjectID, "");
  c->moveChat(id, folded.ID);
  EXPECT_EQ(c->chatByID(id)->ProjectID, folded.ID);
  EXPECT_EQ(c->state.Settings.SelectedProject, folded.ID);
  EXPECT_FALSE(c->project(folded.ID)->Collapsed);
  EXPECT_TRUE(c->projectsOpen);
  c->moveChat(id, "");
  EXPECT_EQ(c->chatByID(id)->ProjectID, "");

  c->projectName = "   ";
  c->projectEditorOpen = true;
  c->saveProject();
  EXPECT_EQ(c->state.Projects.size(), 1u);
  c->projectName = " Research ";
  // The name is valid now, so the busy state is what stops the save; the same name goes through
  // once it is cleared.
  c->busy = "setup";
  c->saveProject();
  EXPECT_EQ(c->state.Projects.size(), 1u);
  c->busy.clear();
  c->saveProject();
  ASSERT_EQ(c->state.Projects.size(), 2u);
  // This reference stays valid because the rename below changes the project in place and nothing
  // more is appended.
  const domain::Project& made = c->state.Projects.back();
  // The blanks around the typed name are trimmed before the project is created.
  EXPECT_EQ(made.Name, "Research");
  EXPECT_EQ(c->state.Settings.SelectedProject, made.ID);
  EXPECT_EQ(c->active()->ProjectID, made.ID);
  EXPECT_TRUE(c->active()->Messages.empty());
  EXPECT_FALSE(c->projectEditorOpen);

  c->editProject(made.ID);
  EXPECT_EQ(c->projectName, "Research");
  c->projectName = "Renamed";
  c->saveProject();
  EXPECT_EQ(c->state.Projects.back().Name, "Renamed");
  // Read back from disk to show that the rename was saved and not just held in memory.
  EXPECT_EQ(storage::Store{c.Dir()}.Load()->Projects.back().Name, "Renamed");

  c->toggleProject(folded.ID);
  EXPECT_TRUE(c->project(folded.ID)->Collapsed);
  // Folding and editing refuse every busy value, "chat" included, so the folded flag and
  // editingProject keep what they had.
  c->busy = "chat";
  c->editProject(folded.ID);
  c->toggleProject(folded.ID);
  EXPECT_TRUE(c->project(folded.ID)->Collapsed);
  EXPECT_EQ(c->editingProject, made.ID);
}

TEST(Stop, PausesEveryQueueEvenWithNothingRunning) {
  Controller c;
  c->stagedReady = {{"a", true}, {"b", true}};
  c->steerChat = "a";
  c->steerID = "x";
  c->stop();
  EXPECT_TRUE(c->stagedReady.empty());
  EXPECT_EQ(c->steerID, "");
  // Without a cancel function stop returns before it writes a status, so the text from startup
  // remains.
  EXPECT_EQ(c->status, "Choose a downloaded model or download one in Models to start chatting.");

  bool cancelled = false;
  c->cancel = [&] { cancelled = true; };
  // The test's own progress text is written only when a capacity test is running at the time of
  // the stop.
  c->capacityRunning = true;
  c->stop();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(c->status, "Stopping…");
  EXPECT_EQ(c->capacityProgress.Stage, "Stopping test");
  EXPECT_EQ(c->capacityProgress.Detail,
            "Cancelling requests and releasing test workers. Completed results are kept.");
}

TEST(ModelDownloaded, CompleteFilesOnly) {
  Controller c;
  domain::Model cat;
  cat.ID = "cat";
  cat.Filename = "cat.gguf";
  cat.Size = 10;
  std::string path = cat.Path(c.Dir());
  ASSERT_TRUE(base::os::MkdirAll(base::filepath::Dir(path), 0700).Ok());
  // One byte short of the expected 10, as a partial download would be.
  ASSERT_TRUE(base::os::WriteFileAtomic(path, std::string(9, 'x')).Ok());
  EXPECT_FALSE(c->modelDownloaded(cat));
  ASSERT_TRUE(base::os::WriteFileAtomic(path, std::string(10, 'x')).Ok());
  // modelDownloaded reads the disk on each call and bypasses the remembered answers, so the
  // completed file counts without forgetModelFiles.
  EXPECT_TRUE(c->modelDownloaded(cat));
  // With a projector both files must match; the model file alone is no longer enough until the 3
  // bytes of "abc" are written.
  cat.Projector = domain::ModelFile{"proj.gguf", "", 3};
  EXPECT_FALSE(c->modelDownloaded(cat));
  ASSERT_TRUE(base::os::WriteFileAtomic(cat.ProjectorPath(c.Dir()), "abc").Ok());
  EXPECT_TRUE(c->modelDownloaded(cat));

  domain::Model local = c.AddLocal("any-size");
  // A wrong size on purpose: for a model with its own LocalPath the size is not compared.
  local.Size = 123456789;
  EXPECT_TRUE(c->modelDownloaded(local));
  // The path exists but is not a regular file, so it is refused.
  local.LocalPath = c.Dir();  // a folder
  EXPECT_FALSE(c->modelDownloaded(local));
  EXPECT_FALSE(c->modelDownloaded(domain::Model{}));
}

TEST(Panels, ModelsPageTabsAndArchivedView) {
  Controller c;
  c->modelMenuOpen = true;
  c->settingsOpen = true;
  c->openModels();
  EXPECT_EQ(c->modelsTab, "Library");
  EXPECT_TRUE(c->modelsOpen);
  EXPECT_FALSE(c->settingsOpen);
  EXPECT_FALSE(c->modelMenuOpen);
  c->openModelMemory();
  EXPECT_EQ(c->modelsTab, "Memory usage");
  // Opening the page again keeps the tab last shown; "Library" is chosen only when none has been
  // set.
  c->openModels();
  EXPECT_EQ(c->modelsTab, "Memory usage");
  c->chatsOpen = false;
  // Switching the archived view also unfolds the chat list, which was closed just above.
  c->toggleArchivedView();
  EXPECT_TRUE(c->showArchived);
  EXPECT_TRUE(c->chatsOpen);
}

}  // namespace
}  // namespace murlo::app
