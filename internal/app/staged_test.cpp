// Staged messages: queues, readiness, the choice of the next message, steer, edit, delete.
#include <gtest/gtest.h>

#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

using testing::AddChat;
using testing::Controller;

// Makes a queued message with a chosen creation time in Unix seconds, so that the tests decide
// which head is oldest. The request names the CPU backend, as the test controller does, and an
// 8192-token context without search.
domain::StagedMessage Staged(const std::string& id, const std::string& text, int64_t at, const std::string& model) {
  domain::StagedMessage m;
  m.ID = id;
  m.Text = text;
  m.CreatedAt = base::Time::Unix(at);
  m.Request = domain::StagedRequest{model, "cpu", "", 8192, -1, false, ""};
  return m;
}

// A controller whose main engine is busy with a set-up that no reply waits for, so that a
// started message becomes the pending reply without any engine work.
struct StagedTest : ::testing::Test {
  StagedTest() {
    model = c.AddLocal("theta");
    c->state.Settings.SelectedModel = model.ID;
    // Each chat starts with two messages, a user's and an assistant's; the size checks and the
    // index 2 in the tests count from there.
    for (const char* t : {"A", "B", "C"}) ids[t] = AddChat(*c, {t, "reply"}, model.ID).ID;
    // startNextStaged lets a set-up pass, whereas prioritizeStaged starts nothing unless the
    // controller is idle.
    c->busy = "setup";
  }
  Controller c;
  domain::Model model;
  std::map<std::string, std::string> ids;
};

// C has the oldest head, at 5, but is not ready. That leaves B at 10 against A at 30, so B wins
// unless A is preferred.
TEST_F(StagedTest, TheOldestReadyHeadStartsUnlessThePreferredChatCan) {
  c->state.Staged[ids["A"]] = {Staged("a1", "from A", 30, model.ID)};
  c->state.Staged[ids["B"]] = {Staged("b1", "from B", 10, model.ID), Staged("b2", "B again", 40, model.ID)};
  c->state.Staged[ids["C"]] = {Staged("c1", "from C", 5, model.ID)};
  c->stagedReady = {{ids["A"], true}, {ids["B"], true}};  // C's queue is paused

  EXPECT_EQ(c->nextStaged(""), (std::pair<std::string, int64_t>{ids["B"], 0}));
  EXPECT_EQ(c->nextStaged(ids["A"]), (std::pair<std::string, int64_t>{ids["A"], 0}));
  // A preferred chat that is paused is passed over, and the choice falls back to the oldest ready
  // head.
  EXPECT_EQ(c->nextStaged(ids["C"]), (std::pair<std::string, int64_t>{ids["B"], 0}));

  ASSERT_TRUE(c->startNextStaged(""));
  domain::Conversation* b = c->chatByID(ids["B"]);
  // The two first messages, the staged text at index 2, and one more after it.
  ASSERT_EQ(b->Messages.size(), 4u);
  EXPECT_EQ(b->Messages[2].Content, "from B");
  ASSERT_TRUE(c->pendingReply);
  EXPECT_EQ(c->pendingReply->Chat.ID, ids["B"]);
  EXPECT_EQ(c->pendingReply->Config.MaxTokens, -1);
  EXPECT_EQ(c->state.Staged[ids["B"]].size(), 1u);
  EXPECT_EQ(c->state.Staged[ids["B"]][0].ID, "b2");
}

// The queue is read back from disk but its readiness is not, so after a restart nothing starts by
// itself.
TEST_F(StagedTest, LoadedQueuesWaitForTheUser) {
  c->state.Staged[ids["A"]] = {Staged("a1", "from A", 30, model.ID)};
  c->save();
  auto reloaded = *newDesktop(c.Dir(), std::vector<domain::Model>{});
  EXPECT_TRUE(reloaded->stagedReady.empty());
  EXPECT_EQ(reloaded->nextStaged(""), (std::pair<std::string, int64_t>{"", -1}));
  EXPECT_EQ(reloaded->state.Staged[ids["A"]].size(), 1u);
}

// Covers both refusals of startNextStaged: a model ID the controller does not have, and images for
// a model that was added without a projector.
TEST_F(StagedTest, AnUnavailableModelPausesEveryQueueAndKeepsTheMessage) {
  domain::StagedMessage lost = Staged("a1", "from A", 30, "gone-model");
  domain::StagedMessage with_image = Staged("b1", "look", 10, model.ID);
  domain::Attachment image;
  image.ID = "pic";
  with_image.Images = {image};
  struct Case {
    const char* name;
    domain::StagedMessage message;
  } cases[] = {{"model not on disk", lost}, {"images without a projector", with_image}};
  for (const Case& k : cases) {
    c->state.Staged.clear();
    c->state.Staged[ids["A"]] = {k.message};
    // B is marked ready as well, to show that the refusal clears the flags of all chats and not
    // only of the one that failed.
    c->stagedReady = {{ids["A"], true}, {ids["B"], true}};
    c->failure.clear();
    EXPECT_FALSE(c->startNextStaged("")) << k.name;
    EXPECT_EQ(c->failure,
              "The staged message's model is unavailable. Restore it in Models or edit the staged message.")
        << k.name;
    EXPECT_TRUE(c->stagedReady.empty()) << k.name;
    EXPECT_EQ(c->state.Staged[ids["A"]].size(), 1u) << k.name;
  }
}

// The main engine answers C and a side engine answers B, which fills both slots. A has no reply to
// cancel, so the steer goes straight to startNextStaged and is turned away there with its mark
// intact.
TEST_F(StagedTest, ASteerWaitsForAFreeSlotEvenInAPausedQueue) {
  c->state.Staged[ids["A"]] = {Staged("a1", "first", 10, model.ID), Staged("a2", "steered", 20, model.ID)};
  c->busy = "chat";
  c->generatingChat = ids["C"];
  c->parallelChats[ids["B"]] = std::make_shared<parallelChat>();  // two replies run
  c->steerStaged("a2");
  EXPECT_EQ(c->steerID, "a2");
  EXPECT_EQ(c->chatByID(ids["A"])->Messages.size(), 2u);

  // When a slot frees up the steered message starts, although its queue was never ready.
  c->parallelChats.clear();
  c->busy = "setup";
  c->generatingChat.clear();
  // C's reply is the one that ends, yet the steer mark sends the free slot to A.
  EXPECT_TRUE(c->finishStaged(ids["C"], std::nullopt, std::nullopt));
  EXPECT_EQ(c->chatByID(ids["A"])->Messages[2].Content, "steered");
  EXPECT_EQ(c->steerID, "");
  // The steered message was taken from position 1, so the one ahead of it is still queued.
  ASSERT_EQ(c->state.Staged[ids["A"]].size(), 1u);
  EXPECT_EQ(c->state.Staged[ids["A"]][0].ID, "a1");
}

// Follows one queue through its changes: a1 a2 a3 loses a2, becomes a3 a1, then gives a1 to the
// composer and finally loses a3.
TEST_F(StagedTest, DeleteEditAndSendNext) {
  c->state.Settings.ActiveChat = ids["A"];
  c->state.Staged[ids["A"]] = {Staged("a1", "one", 10, model.ID), Staged("a2", "two", 20, model.ID),
                               Staged("a3", "three", 30, model.ID)};
  c->steerChat = ids["A"];
  c->steerID = "a2";
  c->removeStaged("a2");
  EXPECT_EQ(c->steerID, "");
  EXPECT_EQ(c->steerChat, "");
  ASSERT_EQ(c->state.Staged[ids["A"]].size(), 2u);

  c->prioritizeStaged("a3");
  EXPECT_EQ(c->state.Staged[ids["A"]][0].ID, "a3");
  EXPECT_EQ(c->state.Staged[ids["A"]][1].ID, "a1");
  EXPECT_TRUE(c->stagedReady[ids["A"]]);
  EXPECT_EQ(c->chatByID(ids["A"])->Messages.size(), 2u);  // busy: nothing starts

  // A lone space blocks the edit just as real text does, so nothing in the composer gets
  // overwritten.
  for (const char* composer : {" ", "text"}) {
    c->draft = composer;
    c->editStaged("a1");
    EXPECT_EQ(c->state.Staged[ids["A"]].size(), 2u) << composer;
  }
  c->draft.clear();
  c->state.Settings.ActiveChat = ids["B"];
  c->editStaged("a1");  // not the active chat's
  EXPECT_EQ(c->state.Staged[ids["A"]].size(), 2u);
  c->state.Settings.ActiveChat = ids["A"];
  c->editStaged("a1");
  EXPECT_EQ(c->draft, "one");
  ASSERT_EQ(c->state.Staged[ids["A"]].size(), 1u);

  // The edit put its text into the draft, so it is emptied again here.
  c->draft.clear();
  c->removeStaged("a3");
  // Uses count because the map's index operator would itself create the entry that should be gone.
  EXPECT_EQ(c->state.Staged.count(ids["A"]), 0u);
  EXPECT_EQ(c->stagedReady.count(ids["A"]), 0u);
  // Loading from the folder again shows that the removal was saved, not merely made in memory.
  EXPECT_TRUE(storage::Store{c.Dir()}.Load()->Staged.empty());
}

TEST_F(StagedTest, StagingOpensAChatButNeverIntoAnArchivedOne) {
  c->state.Settings.ActiveChat.clear();
  c->busy = "chat";
  c->generatingChat = ids["A"];
  c->draft = " new idea ";
  // With no active chat, staging opens one, and the text is stored without its outer spaces.
  c->stageDraft();
  domain::Conversation* opened = c->active();
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(c->state.Staged[opened->ID].size(), 1u);
  EXPECT_EQ(c->state.Staged[opened->ID][0].Text, "new idea");
  EXPECT_EQ(c->state.Staged[opened->ID][0].ID.size(), 26u);
  EXPECT_TRUE(c->stagedReady[opened->ID]);
  EXPECT_EQ(c->draft, "");

  c->chatByID(ids["B"])->Archived = true;
  c->state.Settings.ActiveChat = ids["B"];
  c->draft = "kept";
  // The archived chat refuses the message before the draft is touched.
  c->stageDraft();
  EXPECT_EQ(c->state.Staged.count(ids["B"]), 0u);
  EXPECT_EQ(c->draft, "kept");
}

}  // namespace
}  // namespace murlo::app
