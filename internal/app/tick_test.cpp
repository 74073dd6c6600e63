// The per-frame values.
#include <gtest/gtest.h>

#include "base/os/files.h"
#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

using testing::AddChat;
using testing::Controller;

// The frame times are handed to tick, so the test crosses the 300 ms pause without waiting for it.
TEST(Tick, TheDraftIsSavedOnceAfterAPause) {
  Controller c;
  domain::Conversation& chat = AddChat(*c, {"q", "a"}, "m");
  c->state.Settings.ActiveChat = chat.ID;
  c->draft = "typed";
  base::Time t0 = base::Time::Now();
  c->draftChangedAt = t0;
  tickResult early = c->tick(t0.Add(std::chrono::milliseconds(100)));
  ASSERT_TRUE(early.after.has_value());
  // 300 ms of pause less the 100 ms gone leaves 200 ms. A busy controller would ask for 100 ms and
  // win, since the shortest wish is kept.
  EXPECT_EQ(*early.after, std::chrono::milliseconds(200));
  // A separate Store loads the test's directory, so this checks what was saved and not what the
  // controller holds in memory.
  EXPECT_EQ(storage::Store{c.Dir()}.Load()->Drafts.count(chat.ID), 0u);
  // Exactly 300 ms is enough, because tick keeps waiting only while the time gone is less than the
  // pause.
  c->tick(t0.Add(std::chrono::milliseconds(300)));
  EXPECT_TRUE(c->draftChangedAt.IsZero());
  EXPECT_EQ(storage::Store{c.Dir()}.Load()->Drafts[chat.ID].Text, "typed");
  EXPECT_FALSE(c->tick(base::Time::Now()).after.has_value());  // idle, nothing loaded
}

TEST(Tick, SendabilityImagesAndFocus) {
  Controller c;
  domain::Model text_only = c.AddLocal("text-only");
  domain::Model vision = c.AddLocal("vision", "{}", 32768, true);
  c->state.Settings.SelectedModel = text_only.ID;
  domain::Conversation& chat = AddChat(*c, {"q", "a"}, text_only.ID);
  c->state.Settings.ActiveChat = chat.ID;

  // tick copies the focus request into the frame and then clears it, so the next frame must report
  // false.
  frameValues v = c->tick(base::Time::Now()).values;
  EXPECT_TRUE(v.FocusInput);  // the request made at start-up, handed on once
  EXPECT_FALSE(v.CanSend);    // nothing typed
  EXPECT_FALSE(c->tick(base::Time::Now()).values.FocusInput);

  c->draft = "hello";
  EXPECT_TRUE(c->tick(base::Time::Now()).values.CanSend);
  domain::Attachment image;
  image.ID = "pic";
  // An image in the composer makes imageContext true before any chat message is looked at, and the
  // selected model reads text only.
  c->images = {image};
  v = c->tick(base::Time::Now()).values;
  EXPECT_FALSE(v.CanSend);
  EXPECT_EQ(v.Failure, "This chat contains images. Choose a model marked Text + images.");
  // The image warning lives only in the frame's values and not in the controller's failure, so
  // choosing another model is enough to make it go.
  c->state.Settings.SelectedModel = vision.ID;
  v = c->tick(base::Time::Now()).values;
  EXPECT_TRUE(v.CanSend);
  EXPECT_EQ(v.Failure, "");
  // Archiving wins over everything else: the draft, the image and the vision model still fit, yet
  // nothing can be sent.
  c->chatByID(chat.ID)->Archived = true;
  EXPECT_FALSE(c->tick(base::Time::Now()).values.CanSend);
}

TEST(Tick, FramesKeepWhetherModelFilesAreOnDiskUntilTheyAgeOrAnEventChangesThem) {
  Controller c;
  domain::Model m = c.AddLocal("on-disk");
  c->state.Settings.SelectedModel = m.ID;
  c->draft = "hello";
  // Reads the answer the model list shows, a second view beside CanSend. A model absent from the
  // list fails the test instead of passing for one that is not downloaded.
  auto picked = [&] {
    for (const components::ModelItem& item : c->modelItems(false))
      if (item.Model.ID == m.ID) return item.Downloaded;
    ADD_FAILURE() << "the model is not listed";
    return false;
  };
  base::Time t0 = base::Time::Now();
  EXPECT_TRUE(c->tick(t0).values.CanSend);
  EXPECT_TRUE(picked());
  // The check has to end before the file is removed, or it could already find the file gone and
  // spoil the next expectations.
  ASSERT_TRUE(c.Until([&] { return !c->modelFilesPolling; }));  // the check the first frame started

  // Removed outside the program: the frames of the next seconds read no file and keep the
  // answer; the first frame after the answers aged has them checked again in the background.
  std::string bytes = base::os::ReadFile(m.LocalPath).ValueOr("");
  ASSERT_TRUE(base::os::Remove(m.LocalPath).Ok());
  EXPECT_TRUE(c->tick(t0.Add(std::chrono::seconds(1))).values.CanSend);
  // This frame starts the new check but still shows the old answer, because the check runs in the
  // background.
  EXPECT_TRUE(c->tick(t0.Add(std::chrono::seconds(2))).values.CanSend);
  EXPECT_TRUE(c->modelFilesPolling);
  ASSERT_TRUE(c.Until([&] { return !c->modelFilesPolling; }));
  // The time is the same two seconds as before, so the changed answer comes from the finished
  // check and not from more ageing.
  EXPECT_FALSE(c->tick(t0.Add(std::chrono::seconds(2))).values.CanSend);
  EXPECT_FALSE(picked());
  EXPECT_FALSE(c->modelDownloaded(m));  // operations such as send always read the files

  // Put back: opening the models page notices it without waiting.
  ASSERT_TRUE(base::os::WriteFileAtomic(m.LocalPath, bytes).Ok());
  // Only one second after the last check the stored answer still says missing, although the file
  // is back.
  EXPECT_FALSE(c->tick(t0.Add(std::chrono::seconds(3))).values.CanSend);
  c->openModels();
  EXPECT_TRUE(picked());
  EXPECT_TRUE(c->tick(t0.Add(std::chrono::seconds(3))).values.CanSend);
}

TEST(Tick, TheMainEnginesWorkBelongsToItsOwnChat) {
  Controller c;
  const std::string a_id = AddChat(*c, {"a"}, "m").ID;
  const std::string b_id = AddChat(*c, {"b"}, "m").ID;
  c->busy = "chat";
  c->generatingChat = a_id;
  // CanStop only asks whether cancel is set, so a callable that does nothing will do.
  c->cancel = [] {};
  c->state.Settings.ActiveChat = a_id;
  tickResult own = c->tick(base::Time::Now());
  EXPECT_EQ(own.values.Busy, "chat");
  EXPECT_TRUE(own.values.CanStop);
  EXPECT_EQ(own.after, std::optional<base::Duration>(std::chrono::milliseconds(100)));

  // Only the shown chat changes. The controller stays busy, but tick blanks Busy and CanStop for a
  // chat that does not own the reply.
  c->state.Settings.ActiveChat = b_id;
  frameValues other = c->tick(base::Time::Now()).values;
  EXPECT_EQ(other.Busy, "");
  EXPECT_FALSE(other.CanStop);
  EXPECT_EQ(other.GeneratingChat, a_id);

  // A side chat also generating: the shown chat can start nothing.
  c->parallelChats["third"] = std::make_shared<parallelChat>();
  // The main reply and the unfinished side reply make two, so the blanked Busy turns into
  // "capacity".
  EXPECT_EQ(c->tick(base::Time::Now()).values.Busy, "capacity");

  // A finished side chat shows its own outcome.
  auto done = std::make_shared<parallelChat>();
  done->done = true;
  done->failure = "it broke";
  done->progress.status = "Generation failed · partial response saved";
  // The side entry belongs to the shown chat, so its failure and status replace those of the main
  // engine.
  c->parallelChats[b_id] = done;
  frameValues finished = c->tick(base::Time::Now()).values;
  EXPECT_EQ(finished.Failure, "it broke");
  EXPECT_EQ(finished.Status, "Generation failed · partial response saved");
  EXPECT_FALSE(finished.CanStop);
}

TEST(Tick, AnEngineThatEndedWhileIdleIsReportedOnce) {
  Controller c;
  c->ready = true;  // but no server runs
  frameValues v = c->tick(base::Time::Now()).values;
  // Clearing ready is what limits the report to one frame: the check in tick runs only while ready
  // is set.
  EXPECT_FALSE(c->ready);
  EXPECT_FALSE(v.Ready);
  EXPECT_EQ(v.Status, "The model worker stopped. Select this model again to reconnect.");
}

}  // namespace
}  // namespace murlo::app
