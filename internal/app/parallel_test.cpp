// Side engines: a second reply beside the main one, promotion, waiting for memory, the CPU
// fallback and the notices.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

using testing::Controller;

// A scripted reply that sends "partial" and then stays open, so the chat is still generating until
// the test stops it.
const std::string kHang = R"({"events":[{"data":{"choices":[{"index":0,"delta":{"content":"partial"}}]}}],"hang":true})";

// Pretends the main engine generates another chat, so that a send goes to a side engine.
void mainBusyElsewhere(desktop& d) {
  // Sets the fields only; no engine is working. Nothing will clear them, so a test that wants the
  // main engine idle has to do it itself.
  d.busy = "chat";
  d.generatingChat = "elsewhere";
}

// Covers both slots in use: the first chat hangs on the main engine, the second runs on a side
// engine, and the third has to wait as a staged message until the second ends.
TEST(ParallelChats, ASecondChatGetsASideEngineAndAThirdIsStaged) {
  Controller c;
  domain::Model slow = c.AddLocal("slow", R"({"chat":[{"generate":{}},)" + kHang + "]}");
  domain::Model quick = c.AddLocal("quick", R"({"chat":[{"generate":{}},{"generate":{"content":3}}]})");
  c->state.Settings.SelectedModel = slow.ID;
  c->draft = "a";
  c->send();
  const std::string a = c->activeChatID();
  // Waits for the first text, so that the main engine is certainly generating when the second chat
  // is sent.
  ASSERT_TRUE(c.Until([&] { return c->chatByID(a)->Messages[1].Content == "partial"; }));

  c->newChat();
  const std::string b = c->activeChatID();
  c->chooseChatModel(quick.ID);  // stored; the main engine keeps generating
  EXPECT_EQ(c->busy, "chat");
  c->draft = "b";
  c->send();
  std::shared_ptr<parallelChat> side = c->parallelFor(b);
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->progress.status, "Loading model…");
  EXPECT_EQ(side->progress.activity.LoadingModel, "quick");
  EXPECT_EQ(c->concurrentCount(), 2);
  // The frame shows the active chat's own engine: the values are those of the side reply, though
  // the main engine is busy as well.
  frameValues shown = c->tick(base::Time::Now()).values;
  EXPECT_EQ(shown.Busy, "chat");
  EXPECT_EQ(shown.GeneratingChat, b);
  EXPECT_EQ(shown.Status, "Loading model…");
  EXPECT_TRUE(shown.CanStop);

  c->newChat();
  const std::string third = c->activeChatID();
  c->draft = "c";
  c->send();
  // Nothing has been drained since the second send, so both slots are still taken and the message
  // is staged with the model chosen earlier.
  ASSERT_EQ(c->state.Staged[third].size(), 1u);
  EXPECT_EQ(c->state.Staged[third][0].Request.ModelID, quick.ID);
  EXPECT_EQ(c->tick(base::Time::Now()).values.Busy, "capacity");

  ASSERT_TRUE(c.Until([&] { return side->done; }));
  EXPECT_EQ(side->progress.status, "Response complete");
  EXPECT_EQ(c->chatByID(b)->Messages[1].Content, "Tok0 tok1 tok2");
  EXPECT_TRUE(c->chatByID(b)->Unread);  // finished while another chat was shown
  EXPECT_EQ(c->engine->Info().ModelID, slow.ID);  // the main engine is still busy: no promotion

  // The freed slot starts the staged message, on a side engine again.
  ASSERT_TRUE(c.Until([&] {
    // count comes first because operator[] would insert an empty record for a chat that has none
    // yet.
    std::shared_ptr<parallelChat> next = c->parallelChats.count(third) ? c->parallelChats[third] : nullptr;
    return next && next->done;
  }));
  EXPECT_EQ(c->state.Staged.count(third), 0u);
  EXPECT_EQ(c->chatByID(third)->Messages.size(), 2u);
  EXPECT_EQ(c->chatByID(third)->Messages[1].Content, "Tok0 tok1 tok2");

  // Stop acts on the chat being shown, so the hanging one is selected first.
  c->selectChat(a);
  c->stopCurrentChat();
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  EXPECT_EQ(c->status, "Stopped · partial response saved");
}

// The side engine runs the model, backend and context the settings ask for, and the main engine is
// idle when the reply ends, so it is promoted.
TEST(ParallelChats, ASideEngineServingTheSelectionBecomesTheMainEngine) {
  Controller c;
  domain::Model m = c.AddLocal("promoted", R"({"chat":[{"generate":{"content":2}}]})");
  c->state.Settings.SelectedModel = m.ID;
  mainBusyElsewhere(*c);
  c->newChat();
  const std::string id = c->activeChatID();
  c->draft = "hi";
  c->send();
  std::shared_ptr<parallelChat> side = c->parallelFor(id);
  ASSERT_NE(side, nullptr);
  // Kept here because promotion empties the record's own pointer.
  std::shared_ptr<inference::Engine> side_engine = side->engine;
  // Holding the former engine also keeps its address from being reused, which makes the last
  // comparison meaningful.
  std::shared_ptr<inference::Engine> former = c->engine;
  // The main engine's work ends before the side reply does.
  c->busy.clear();
  c->generatingChat.clear();
  ASSERT_TRUE(c.Until([&] { return side->done; }));
  EXPECT_EQ(c->engine, side_engine);
  EXPECT_TRUE(c->ready);
  EXPECT_EQ(c->loadedModel, m.ID);
  EXPECT_EQ(c->loadedBackend, "cpu");
  EXPECT_EQ(c->loadedContext, 8192);
  EXPECT_TRUE(c->engine->Info().Ready);
  // The chat was on screen when its reply ended.
  EXPECT_FALSE(c->chatByID(id)->Unread);
  // The next message in the chat goes to the promoted engine without a set-up.
  c->draft = "again";
  c->send();
  // "chat" straight after the send, and not "setup", shows that no model had to be loaded.
  EXPECT_EQ(c->busy, "chat");
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  // Index 3 is the second reply: message, reply, message, reply.
  EXPECT_EQ(c->chatByID(id)->Messages[3].Content, "Tok0 tok1");
  EXPECT_NE(former, c->engine);
}

// Waiting chats take up no slot, so three can wait at once. They are then answered one after the
// other by the main engine, oldest first.
TEST(ParallelChats, WithoutMemoryChatsWaitAndResumeOnTheMainEngineInOrder) {
  Controller c;
  domain::Model huge = c.AddLocal("huge", R"({"chat":[{"generate":{"content":1}}]})");
  // Larger than the memory of the machine, so the check before a CPU start refuses it.
  for (domain::Model& m : c->state.Settings.LocalModels) m.Size = int64_t{1} << 45;  // 32 TiB
  c->state.Settings.SelectedModel = huge.ID;
  mainBusyElsewhere(*c);
  std::vector<std::string> chats;
  for (const char* text : {"one", "two", "three"}) {
    c->newChat();
    chats.push_back(c->activeChatID());
    c->draft = text;
    c->send();
    std::shared_ptr<parallelChat> side = c->parallelFor(chats.back());
    ASSERT_NE(side, nullptr) << text;
    // Waiting here before the next send frees the slot; otherwise the next message would be staged
    // and get no side engine.
    ASSERT_TRUE(c.Until([&] { return side->waiting; })) << text;
    EXPECT_EQ(side->progress.status, "Waiting for available memory");
    EXPECT_EQ(side->progress.activity.Waiting, "Waiting for available memory");
  }
  // Waiting chats do not count as running, yet the summaries still list them.
  EXPECT_EQ(c->parallelCount(), 0);
  EXPECT_EQ(c->parallelWorkerSummaries().size(), 3u);
  EXPECT_TRUE(base::strings::Contains(c->parallelWorkerSummaries()[0], "\nWaiting for memory"));

  // Stop on a waiting chat ends it without an engine.
  c->stopCurrentChat();
  // The last chat opened is the one shown, so it is the one stopped. Being done, it is passed over
  // when chats resume.
  EXPECT_TRUE(c->parallelChats[chats[2]]->done);
  EXPECT_EQ(c->parallelChats[chats[2]]->progress.status, "Stopped before generation");

  // Nothing resumes while the main engine is busy.
  EXPECT_FALSE(c->resumeWaitingChat());
  c->busy.clear();
  c->generatingChat.clear();
  // One tick with the main engine idle is enough to resume the oldest chat. Its model is not
  // loaded there yet, hence "setup".
  c->tick(base::Time::Now());
  EXPECT_EQ(c->generatingChat, chats[0]);
  EXPECT_EQ(c->busy, "setup");
  EXPECT_EQ(c->chatActivity.LoadingModel, "huge");
  // The second chat follows without further help once the first has ended.
  ASSERT_TRUE(c.Until([&] { return c->generatingChat == chats[1]; }));
  EXPECT_EQ(c->chatByID(chats[0])->Messages[1].Content, "Tok0");
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  EXPECT_EQ(c->chatByID(chats[1])->Messages[1].Content, "Tok0");
  // The stopped chat was never generated, so its reply stays empty.
  EXPECT_EQ(c->chatByID(chats[2])->Messages[1].Content, "");
}

// The GPU start fails here, and the same reply then runs on the CPU. The script hangs so that the
// notices can be read while the engine is at work.
TEST(ParallelChats, AFailedGPUStartFallsBackToTheCPU) {
  Controller c;
  domain::Model m = c.AddLocal("gpu", R"({"chat":[{"generate":{}},)" + kHang + "]}");
  c->state.Settings.SelectedModel = m.ID;
  c->state.Settings.Backend = "vulkan";
  mainBusyElsewhere(*c);
  c->newChat();
  const std::string id = c->activeChatID();
  c->draft = "hi";
  c->send();
  std::shared_ptr<parallelChat> side = c->parallelFor(id);
  ASSERT_NE(side, nullptr);
  // No event has been drained yet, so the record still names the backend asked for.
  EXPECT_EQ(side->backend, "vulkan");
  // The change of backend is posted before the first text, so once the text is there the record
  // names the CPU.
  ASSERT_TRUE(c.Until([&] { return c->chatByID(id)->Messages[1].Content == "partial"; }));
  EXPECT_EQ(side->backend, "cpu");
  EXPECT_EQ(side->progress.status, "Generating…");
  EXPECT_EQ(c->parallelSpilloverNotice(), "gpu on CPU\nGPU load failed; using CPU\nReplies may be much slower");
  ASSERT_EQ(c->parallelWorkerSummaries().size(), 1u);
  // Only the end is compared, as the line begins with the chat's title.
  EXPECT_TRUE(c->parallelWorkerSummaries()[0].ends_with(" · gpu · CPU")) << c->parallelWorkerSummaries()[0];
  c->stopCurrentChat();
  // Stop only signals the task; the final status comes with the completion.
  EXPECT_EQ(side->progress.status, "Stopping…");
  ASSERT_TRUE(c.Until([&] { return side->done; }));
  EXPECT_EQ(side->progress.status, "Stopped · partial response saved");
  EXPECT_EQ(c->chatByID(id)->Messages[1].Content, "partial");
  // A reply the user stopped keeps its text and carries no error.
  EXPECT_FALSE(c->chatByID(id)->Messages[1].Error.has_value());
}

// Starts from a case that gives a notice, 40 - 30 = 10 layers, then changes one condition at a
// time: all layers on the GPU, a CPU engine, and a reading from another process each give none.
TEST(Notices, LayersOnTheCPU) {
  domain::EngineInfo info;
  info.Ready = true;
  info.Backend = "vulkan";
  info.PID = 7;
  domain::MemoryInfo m;
  m.PID = 7;
  m.OffloadKnown = true;
  m.TotalLayers = 40;
  m.GPULayers = 30;
  EXPECT_EQ(gpuSpilloverText(info, m), "10 layers on CPU\nReplies may be much slower");
  m.GPULayers = 40;
  EXPECT_EQ(gpuSpilloverText(info, m), "");
  m.GPULayers = 30;
  info.Backend = "cpu";
  EXPECT_EQ(gpuSpilloverText(info, m), "");
  info.Backend = "vulkan";
  m.PID = 8;
  EXPECT_EQ(gpuSpilloverText(info, m), "");
}

}  // namespace
}  // namespace murlo::app
