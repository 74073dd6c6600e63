/*
 * Tests the desktop controller's event queue, startup from saved state, draft saving and progress
 * reporting. Worker threads hand steps to the controller with post, and the steps run on the test
 * thread when it calls Until or drain. State changed by a step can therefore be read without a
 * lock, but only after one of those calls. The startup and save tests go through storage on disk,
 * so what they read back has survived a real write.
 */
#include "internal/app/desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

using testing::Controller;

// The queue holds 256 steps, so the producer's 257th post waits and the counter stops at 256. The
// vector needs no lock because steps run on this thread, while the counter is atomic because both
// threads use it.
TEST(EventQueue, StepsRunInPostingOrderAndAFullQueueWaitsForTheMainThread) {
  Controller c;
  std::vector<int> ran;
  std::atomic<int> posted{0};
  std::jthread producer([&] {
    for (int i = 0; i < 300; ++i) {
      // The index is captured by value, so each step records its own number however late it runs.
      c->post([&ran, i] { ran.push_back(i); });
      posted.store(i + 1);
    }
  });
  // The producer fills the queue and then waits for the main thread; nothing is lost.
  while (posted.load() < 256) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Gives a post that wrongly failed to wait time to raise the counter to 257; checking at once
  // could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(posted.load(), 256);
  // Until runs queued steps here, which frees slots and lets the producer post the remaining 44.
  ASSERT_TRUE(c.Until([&] { return ran.size() == 300; }));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(ran[i], i);
  c->drain();  // an empty queue: nothing happens
  EXPECT_EQ(ran.size(), 300u);
}

// One step more than the queue holds is posted and nothing is drained, so only shutdown can let
// the producer go on.
TEST(EventQueue, ShutdownReleasesAPosterBlockedOnAFullQueue) {
  Controller c;
  std::atomic<bool> finished{false};
  std::jthread producer([&] {
    for (size_t i = 0; i < kEventQueueSize + 1; ++i) c->post([] {});
    finished.store(true);
  });
  while (c->events->Size() < kEventQueueSize) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A full queue does not yet show that the last post is waiting, so the producer gets time to
  // reach it before the flag is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(finished.load());
  c->shutdown();
  // Joining first makes the flag final; if shutdown did not release the waiting post, the test
  // would hang here.
  producer.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(c->events->Size(), kEventQueueSize);  // the 257th step was dropped
  // This post runs on the test thread with the queue still full, so it must return without waiting
  // and without adding its step.
  c->post([] { FAIL() << "posted after shutdown"; });
  EXPECT_EQ(c->events->Size(), kEventQueueSize);
}

// Saves a prepared state, then builds a desktop on the same directory. The saved selection matches
// no known model, so it falls back to the first one in the list.
TEST(NewDesktop, RepairsTheSelectionReadsLocalLimitsAndRestoresTheDraft) {
  testing_support::TempDir dir;
  domain::Model cat;
  cat.ID = "first";
  domain::Model other;
  other.ID = "second";
  storage::Store store{dir.Path()};
  domain::SavedState saved = *store.Load();
  saved.Settings.SelectedModel = "retired-model";
  std::string gguf = dir.Join("mine.gguf");
  // The file is built with a context limit of 16384, which must turn up as MaxContext. The second
  // local model points at a path that is never created, so its limit stays 0.
  ASSERT_TRUE(base::os::WriteFileAtomic(gguf, testing::ggufBytes(16384)).Ok());
  domain::Model readable;
  readable.ID = "local-000000000000000000000001";
  readable.LocalPath = gguf;
  domain::Model missing;
  missing.ID = "local-000000000000000000000002";
  missing.LocalPath = dir.Join("gone.gguf");
  saved.Settings.LocalModels = {readable, missing};
  domain::Conversation chat = domain::NewConversation("first");
  saved.Chats.push_back(chat);
  saved.Settings.ActiveChat = chat.ID;
  domain::Attachment image;
  image.ID = "abc";
  image.Data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
  saved.Drafts[chat.ID] = domain::Draft{"half a thought", {image}};
  ASSERT_TRUE(store.Save(saved).Ok());

  auto d = *newDesktop(dir.Path(), std::vector<domain::Model>{cat, other});
  EXPECT_EQ(d->state.Settings.SelectedModel, "first");
  EXPECT_EQ(d->state.Settings.LocalModels[0].MaxContext, 16384);
  EXPECT_EQ(d->state.Settings.LocalModels[1].MaxContext, 0);
  EXPECT_EQ(d->draft, "half a thought");
  ASSERT_EQ(d->images.size(), 1u);
  EXPECT_TRUE(d->focusComposer);
  EXPECT_EQ(d->editingMessage, -1);
  EXPECT_EQ(d->status, "Choose a downloaded model or download one in Models to start chatting.");
  EXPECT_EQ(d->contextChoice, "8192");

  // An existing selection stays.
  d->state.Settings.SelectedModel = "second";
  d->save();
  // The first desktop is released before the second opens the same directory, so the selection can
  // only come from disk.
  d.reset();
  d = *newDesktop(dir.Path(), std::vector<domain::Model>{cat, other});
  EXPECT_EQ(d->state.Settings.SelectedModel, "second");
}

TEST(Save, KeepsTheComposerAsTheActiveChatsDraft) {
  Controller c;
  domain::Conversation& chat = testing::AddChat(*c, {"hello"}, "m");
  const std::string id = chat.ID;
  c->state.Settings.ActiveChat = id;
  domain::Attachment image;
  image.ID = "img";

  struct Case {
    const char* name;
    std::string text;
    std::vector<domain::Attachment> images;
    int64_t editing;
    bool stored;
  } cases[] = {
      {"text", "draft", {}, -1, true},
      {"images only", "", {image}, -1, true},
      {"empty composer removes", "", {}, -1, false},
  };
  // The cases share one controller and their order matters: the empty composer has to remove the
  // draft that the images-only case stored.
  for (const Case& k : cases) {
    c->draft = k.text;
    c->images = k.images;
    c->editingMessage = k.editing;
    c->save();
    ASSERT_EQ(c->state.Drafts.count(id) == 1, k.stored) << k.name;
    if (k.stored) {
      EXPECT_EQ(c->state.Drafts[id].Text, k.text) << k.name;
    }
  }
  // While a message is edited the stored drafts are left alone.
  c->draft = "keep";
  // The last case left editingMessage at -1, so this save does store "keep".
  c->save();
  // Index 0 is a valid message, so it counts as editing. Without that state the empty composer
  // would remove the draft, as in the third case above.
  c->editingMessage = 0;
  c->draft = "";
  c->save();
  EXPECT_EQ(c->state.Drafts[id].Text, "keep");
  // The stored draft is a copy: later composer changes do not reach it.
  c->editingMessage = -1;
  c->images = {image};
  c->draft = "x";
  c->save();
  // The composer now holds two images while the stored draft must still hold one.
  c->images.push_back(image);
  EXPECT_EQ(c->state.Drafts[id].Images.size(), 1u);
}

TEST(Save, AFailedWriteIsShownAndTheNextSaveTriesAgain) {
  Controller c;
  std::string db = c.Join("murlo.sqlite3");
  ASSERT_TRUE(base::os::Rename(db, db + ".away").Ok());
  // A directory in place of the database file makes the write fail, while the real database waits
  // under another name.
  ASSERT_TRUE(base::os::MkdirAll(db, 0700).Ok());
  c->state.Settings.SystemPrompt = "changed";
  c->save();
  EXPECT_TRUE(c->failure.starts_with("Could not save: ")) << c->failure;
  ASSERT_TRUE(base::os::RemoveAll(db).Ok());
  ASSERT_TRUE(base::os::Rename(db + ".away", db).Ok());
  c->failure.clear();
  // The state has not changed since the failed save, so this one writes the prompt only if the
  // failure was not remembered as a completed save.
  c->save();
  EXPECT_EQ(c->failure, "");
  // A fresh Store reads the disk, so the check does not depend on the controller's own copy.
  EXPECT_EQ(storage::Store{c.Dir()}.Load()->Settings.SystemPrompt, "changed");
}

TEST(Report, ShowsProgressUnlessTheSetupWasSuperseded) {
  Controller c;
  download::ProgressFunc f = c->report("Engine");
  // The report is made off the main thread and only posts a step, so status changes at the drain.
  // A single step cannot fill the queue, so joining before draining does not block.
  std::jthread t([&] { f(download::Progress{"Downloading", 5, 10, "engine.zip"}); });
  t.join();
  c->drain();
  EXPECT_EQ(c->status, "Engine · Downloading · engine.zip");
  EXPECT_EQ(c->progress, (download::Progress{"Downloading", 5, 10, "engine.zip"}));
  // Once the flag is set, a report from the older setup must leave the status line as it was.
  c->setupSuperseded = true;
  std::jthread late([&] { f(download::Progress{"Verifying", 10, 10, "engine.zip"}); });
  late.join();
  c->drain();
  EXPECT_EQ(c->status, "Engine · Downloading · engine.zip");
}

// Status and console lines say which file a download is about and when it resumed.
TEST(Report, DownloadLinesNameTheFileAndTheResume) {
  struct Case {
    download::Progress p;
    const char* status;
  };
  const Case cases[] = {
      {{"Installing engine", 0, 0}, "L · Installing engine"},
      {{"Downloading", 5, 10, "q.gguf"}, "L · Downloading · q.gguf"},
      {{"Ready", 10, 10, "q.gguf", 4000000}, "L · Ready · q.gguf (resumed at 4.0 MB)"},
  };
  // Sizes are decimal, so 4000000 bytes reads as 4.0 MB. The resume note appears only when a
  // resume offset is given.
  for (const Case& c : cases) EXPECT_EQ(downloadStatus("L", c.p), c.status);

  std::string console;
  // The printer remembers the file between calls: a name is printed when it changes, not for each
  // report.
  download::ProgressFunc print = consoleProgress([&](std::string_view t) { console += t; });
  const download::Progress reports[] = {
      {"Downloading", 1000000, 2000000, "engine.zip"},
      {"Downloading", 2000000, 2000000, "engine.zip"},
      {"Verifying", 2000000, 2000000, "engine.zip"},
      {"Installing engine", 0, 0},
      {"Downloading", 5000000, 9000000, "q.gguf", 4000000},
      {"Ready", 9000000, 9000000, "q.gguf", 4000000},
      {"Downloading", 1000000, 0, "mmproj.gguf"},
  };
  // The last report has 1000000 bytes done but a total of 0, so only its label is printed, without
  // sizes.
  for (const download::Progress& p : reports) print(p);
  EXPECT_EQ(console,
            "engine.zip\n"
            "Downloading: 1.0 MB / 2.0 MB\n"
            "Downloading: 2.0 MB / 2.0 MB\n"
            "Verifying: 2.0 MB / 2.0 MB\n"
            "Installing engine\n"
            "q.gguf (resumed at 4.0 MB)\n"
            "Downloading: 5.0 MB / 9.0 MB\n"
            "Ready: 9.0 MB / 9.0 MB\n"
            "mmproj.gguf\n"
            "Downloading\n");
}

}  // namespace
}  // namespace murlo::app
