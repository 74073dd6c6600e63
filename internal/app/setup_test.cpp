// Model set-up, supersession, failures, stop, unload, idle unload and import.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>

#include "base/strings.h"
#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

using testing::AddChat;
using testing::Controller;
using testing::Environment;

// A catalogue model whose file the host sends slowly, so that a set-up is still downloading.
domain::Model SlowModel(const std::string& id) {
  // The fault is tied to this file's path and stays until ClearFault is called for it. The 20 ms
  // delay goes with each chunk of 100, which gives a test time to act during the download.
  Environment& env = Environment::Get();
  domain::Model m = env.Publish(id, false, 6000);
  testing_support::FileHost::Fault slow;
  slow.chunk = 100;
  slow.chunk_delay = std::chrono::milliseconds(20);
  env.host.SetFault(env.PathOf(m.URL(env.host.URL())), slow);
  return m;
}

// The model is local and breaks through its exit_status of 3, so the set-up ends with a real error
// and not with a stop. That is the branch which fills failure and writes the error into the reply.
TEST(ModelSetup, AFailedLoadMarksTheWaitingReply) {
  Controller c;
  domain::Model broken = c.AddLocal("broken", R"({"exit_status":3})");
  c->state.Settings.SelectedModel = broken.ID;
  // No chat is steered and no other reply runs, so the failure must clear this mark too, although
  // it belongs to another chat.
  c->stagedReady = {{"some-chat", true}};
  c->draft = "hello";
  c->send();
  const std::string id = c->activeChatID();
  // One posted function clears busy and sets the failure fields, so all of them can be checked
  // once busy is empty.
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  EXPECT_TRUE(c->modelFailure);
  EXPECT_FALSE(c->ready);
  EXPECT_EQ(c->status, "Could not load model. You can retry or select CPU mode.");
  EXPECT_FALSE(c->failure.empty());
  EXPECT_FALSE(c->pendingReply);
  EXPECT_EQ(c->generatingChat, "");
  EXPECT_EQ(c->chatActivity.LoadingModel, "");
  EXPECT_TRUE(c->stagedReady.empty());
  // Message 0 is the user's "hello" and message 1 the reply that was waiting for the model.
  const domain::Message& reply = c->chatByID(id)->Messages[1];
  ASSERT_TRUE(reply.Error.has_value());
  EXPECT_EQ(reply.Error->Title, "Could not load model");
  EXPECT_EQ(reply.Error->Detail, c->failure + "\nCheck Models and retry the response.");
  // A fresh store reads the file again, which shows that the error was saved and not just set in
  // memory.
  EXPECT_TRUE(storage::Store{c.Dir()}.Load()->Chats.at(0).Messages.at(1).Error.has_value());
  // The failure belongs to the model: the composer does not show it.
  EXPECT_EQ(c->tick(base::Time::Now()).values.Failure, "");
}

TEST(ModelSetup, StoppingKeepsThePartialDownloadAndTheNextSetUpResumesIt) {
  Environment& env = Environment::Get();
  domain::Model slow = SlowModel("slow-stop");
  Controller c({slow});
  c->state.Settings.SelectedModel = slow.ID;
  c->loadModel();
  EXPECT_EQ(c->busy, "setup");
  EXPECT_EQ(c->status, "Preparing Model slow-stop");
  // Waits for a download status, so that the stop below lands in the middle of the transfer.
  ASSERT_TRUE(c.Until([&] { return c->status.starts_with("Model slow-stop · Downloading · "); }));
  c->stop();
  EXPECT_EQ(c->status, "Stopping…");
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  EXPECT_EQ(c->status, "Setup stopped. Downloads will resume next time.");
  // A stop also counts as a model failure. Only the status text tells it apart from a real error.
  EXPECT_TRUE(c->modelFailure);
  EXPECT_TRUE(base::os::Stat(slow.Path(c.Dir()) + ".part").Ok());

  // Without the delay the second set-up can finish quickly.
  env.host.ClearFault(env.PathOf(slow.URL(env.host.URL())));
  c->loadModel();
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  EXPECT_TRUE(c->ready) << c->failure;
  EXPECT_EQ(c->status, "Ready · Model slow-stop · 8K context · CPU");
  // A request with a Range header shows that the second set-up continued the partial file. A ready
  // model alone would not, as a full new download ends the same way.
  bool ranged = false;
  for (const auto& seen : env.host.Requests()) {
    if (seen.path == env.PathOf(slow.URL(env.host.URL())) && seen.headers.count("range")) ranged = true;
  }
  EXPECT_TRUE(ranged);
}

// Follows one controller through three choices, an idle unload and a reload. The steps build on
// each other, so their order matters.
TEST(ModelSetup, ChoicesDuringASetUpLeaveOneSetUpForTheLastThenIdleUnloadAndChoiceReload) {
  domain::Model first = SlowModel("slow-first");
  domain::Model second = SlowModel("slow-second");
  Controller c({first, second});
  domain::Model last = c.AddLocal("last");
  c->state.Settings.IdleUnloadMinutes = 1;
  c->chooseChatModel(first.ID);  // not downloaded: only selected
  EXPECT_EQ(c->busy, "");
  c->loadModel();
  EXPECT_EQ(c->busy, "setup");
  EXPECT_EQ(c->setupModel, first.ID);
  // During a set-up a choice only marks it as superseded and changes the status. The running
  // set-up keeps its place until its result is posted, and then the last choice is loaded.
  c->chooseChatModel(second.ID);
  EXPECT_TRUE(c->setupSuperseded);
  EXPECT_EQ(c->status, "Switching to Model slow-second…");
  c->chooseChatModel(last.ID);
  EXPECT_EQ(c->status, "Switching to last…");
  // A second set-up is never started beside the first.
  c->prepareRequestedModel(true, "cpu", 8192, second);
  EXPECT_EQ(c->setupModel, first.ID);
  // busy is also empty after a failed set-up, so ready is needed to know that the last model was
  // loaded.
  ASSERT_TRUE(c.Until([&] { return c->busy.empty() && c->ready; }));
  EXPECT_EQ(c->loadedModel, last.ID);
  EXPECT_EQ(c->engine->Info().ModelID, last.ID);
  EXPECT_FALSE(c->modelFailure);

  // Choosing the loaded model again does not restart it.
  int64_t pid = c->engine->Info().PID;
  c->chooseChatModel(last.ID);
  EXPECT_EQ(c->busy, "");
  EXPECT_EQ(c->engine->Info().PID, pid);

  // An idle engine is unloaded after the configured minute, not before.
  base::Time t0 = base::Time::Now();
  // The first check starts the period. With one minute configured, 59 seconds is too early and 61
  // seconds is enough.
  c->checkIdleUnload(t0);
  c->checkIdleUnload(t0.Add(std::chrono::seconds(59)));
  EXPECT_EQ(c->busy, "");
  c->checkIdleUnload(t0.Add(std::chrono::seconds(61)));
  EXPECT_EQ(c->busy, "unload");
  EXPECT_EQ(c->status, "Unloading model…");
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  EXPECT_EQ(c->status, "Model unloaded. Its download is kept on disk.");
  EXPECT_EQ(c->engine->Info().PID, 0);
  EXPECT_EQ(c->unloadedModel, last.ID);
  EXPECT_EQ(c->loadedModel, "");
  EXPECT_FALSE(c->ready);
  c->tick(base::Time::Now());
  EXPECT_EQ(c->memory, domain::MemoryInfo{});

  // Switching chats does not bring the unloaded model back; choosing it does.
  domain::Conversation& other = AddChat(*c, {"q", "a"}, last.ID);
  c->selectChat(other.ID);
  EXPECT_EQ(c->busy, "");
  c->chooseChatModel(last.ID);
  EXPECT_EQ(c->busy, "setup");
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  EXPECT_TRUE(c->ready);
}

// pid and start are carried from call to call, so each check depends on the ones before it.
TEST(IdleTimer, Rules) {
  domain::EngineInfo ready;
  ready.Ready = true;
  ready.PID = 10;
  base::Time t0 = base::Time::Unix(1000);
  int64_t pid = 0;
  base::Time start;
  EXPECT_FALSE(advanceIdleTimer(t0, false, 1, pid, start, ready));
  EXPECT_EQ(pid, 10);
  EXPECT_EQ(start, t0);
  // Exactly 60 seconds after the start already counts as idle for one minute.
  EXPECT_TRUE(advanceIdleTimer(t0.Add(std::chrono::seconds(60)), false, 1, pid, start, ready));
  EXPECT_FALSE(advanceIdleTimer(t0.Add(std::chrono::hours(5)), false, 0, pid, start, ready));  // never
  // In use: the period starts again.
  EXPECT_FALSE(advanceIdleTimer(t0.Add(std::chrono::seconds(90)), true, 1, pid, start, ready));
  EXPECT_EQ(start, t0.Add(std::chrono::seconds(90)));
  // A clock set back restarts the period instead of unloading.
  EXPECT_FALSE(advanceIdleTimer(t0, false, 1, pid, start, ready));
  EXPECT_EQ(start, t0);
  // A new process restarts it.
  domain::EngineInfo restarted = ready;
  restarted.PID = 11;
  // Ten minutes after t0 is far beyond the limit, so only the change from process 10 to 11 can
  // make this false.
  EXPECT_FALSE(advanceIdleTimer(t0.Add(std::chrono::minutes(10)), false, 1, pid, start, restarted));
  EXPECT_EQ(pid, 11);
  // No engine: forgotten.
  EXPECT_FALSE(advanceIdleTimer(t0, false, 1, pid, start, domain::EngineInfo{}));
  EXPECT_EQ(pid, 0);
  EXPECT_TRUE(start.IsZero());
}

TEST(IdleTimer, DeadlineOnlyWhileTheTimerRuns) {
  const base::Time t0 = base::Time::Unix(1000);
  struct {
    int64_t minutes, pid;
    base::Time start;
    std::optional<base::Time> want;
  } cases[] = {
      {5, 10, t0, t0.Add(std::chrono::minutes(5))},
      {0, 10, t0, std::nullopt},   // unloading switched off
      {-1, 10, t0, std::nullopt},
      {5, 0, t0, std::nullopt},    // no engine
      {5, 10, {}, std::nullopt},   // no period started
  };
  // In the first case five minutes are 300 seconds, so the deadline is 1000 + 300 = 1300 in Unix
  // time. The other cases each break one condition and give no deadline.
  for (const auto& c : cases) EXPECT_EQ(idleDeadline(c.minutes, c.pid, c.start), c.want) << c.minutes << " " << c.pid;
}

// A hidden window draws no frame, so the heartbeat alone applies what was posted; it is woken
// by the post itself rather than by a periodic tick.
TEST(IdleTimer, HeartbeatAppliesPostedResultsWithoutFrames) {
  Controller c;
  std::mutex mu;
  c->startIdleMonitor([&](const step& s) {
    std::lock_guard<std::mutex> lock(mu);  // stands in for the main thread
    s();
  });
  // Repeated so that a wake-up which works only once is noticed. A missed one shows as a test that
  // hangs in wait().
  for (int i = 0; i < 3; i++) {
    std::promise<void> applied;
    {
      // The lock must be released before the wait below, because the monitor needs it to run the
      // posted step.
      std::lock_guard<std::mutex> lock(mu);
      c->post([&] { applied.set_value(); });
    }
    applied.get_future().wait();
  }
}

TEST(ImportModel, ValidatesAndImportsAFileOnce) {
  Controller c;
  std::string not_gguf = c.Join("notes.txt");
  ASSERT_TRUE(base::os::WriteFileAtomic(not_gguf, "hello").Ok());
  c->importModelPath(not_gguf);
  EXPECT_TRUE(base::strings::Contains(c->failure, "is not a GGUF model")) << c->failure;
  EXPECT_TRUE(c->state.Settings.LocalModels.empty());

  std::string truncated = c.Join("cut.gguf");
  // The first 30 bytes are enough to pass as GGUF, but the metadata is cut off. The file therefore
  // fails at the later check, as the "Read model metadata: " prefix shows.
  ASSERT_TRUE(base::os::WriteFileAtomic(truncated, testing::ggufBytes().substr(0, 30)).Ok());
  c->importModelPath(truncated);
  EXPECT_TRUE(c->failure.starts_with("Read model metadata: ")) << c->failure;
  EXPECT_TRUE(c->state.Settings.LocalModels.empty());

  std::string good = c.Join("My Model.gguf");
  ASSERT_TRUE(base::os::WriteFileAtomic(good, testing::ggufBytes(16384)).Ok());
  c->busy = "benchmark";  // keeps the import from loading the model
  c->importModelPath(good);
  // The busy check comes first, so a valid file is not even added to the list.
  EXPECT_TRUE(c->state.Settings.LocalModels.empty());
  c->busy.clear();
  c->state.Settings.ContextSize = 4096;
  c->importModelPath(good);
  ASSERT_EQ(c->state.Settings.LocalModels.size(), 1u);
  const domain::Model m = c->state.Settings.LocalModels[0];
  EXPECT_TRUE(m.ID.starts_with("local-"));
  // The prefix "local-" has 6 characters and the conversation ID the other 24.
  EXPECT_EQ(m.ID.size(), 30u);
  EXPECT_EQ(m.Name, "My Model.gguf");
  EXPECT_EQ(m.LocalPath, good);
  EXPECT_EQ(m.MaxContext, 16384);
  EXPECT_TRUE(m.Description.starts_with("Local GGUF · "));
  EXPECT_EQ(c->state.Settings.SelectedModel, m.ID);
  EXPECT_EQ(c->busy, "setup");
  // The import began a set-up, and a second import would be ignored while it is busy.
  c->stop();
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  c->importModelPath(good);
  EXPECT_EQ(c->state.Settings.LocalModels.size(), 1u);
}

}  // namespace
}  // namespace murlo::app
