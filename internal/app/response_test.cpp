// The reply merge, the completion of a main-engine reply, and the streaming driver's
// compaction before and after a reply.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

using testing::AddChat;
using testing::Controller;

domain::WebSource Source(const std::string& url, bool read) {
  domain::WebSource s;
  s.URL = url;
  s.Title = url;
  s.Read = read;
  return s;
}

TEST(ApplyChatDelta, SourcesAreCappedAndAReadCopyWins) {
  domain::Message m;
  inference::Delta first;
  for (int i = 0; i < 25; ++i) first.Sources.push_back(Source("https://s/" + std::to_string(i), false));
  applyChatDelta(m, first);
  ASSERT_EQ(m.Sources.size(), 20u);
  EXPECT_EQ(m.Sources.back().URL, "https://s/19");
  inference::Delta read;
  read.Sources = {Source("https://s/3", true)};
  applyChatDelta(m, read);
  EXPECT_TRUE(m.Sources[3].Read);
  inference::Delta unread;
  unread.Sources = {Source("https://s/3", false)};
  applyChatDelta(m, unread);
  EXPECT_TRUE(m.Sources[3].Read);
}

TEST(ApplyChatDelta, ReasoningAroundAToolCallMakesTwoSegments) {
  domain::Message m;
  inference::Delta think;
  think.Reasoning = "first";
  applyChatDelta(m, think);
  inference::Delta tool;
  tool.ToolActivity = domain::ToolActivity{"web-1-0", "web_search", "", "running", "", {}};
  applyChatDelta(m, tool);
  think.Reasoning = "second";
  applyChatDelta(m, think);
  inference::Delta done;
  done.ReasoningDone = true;
  done.ReasoningSeconds = 2.5;
  applyChatDelta(m, done);
  done.ReasoningSeconds = 9;
  applyChatDelta(m, done);  // nothing open any more
  ASSERT_EQ(m.Thoughts.size(), 2u);
  EXPECT_EQ(m.Thoughts[0], (domain::ThinkingSegment{"first", 0, 0, true}));
  EXPECT_EQ(m.Thoughts[1], (domain::ThinkingSegment{"second", 1, 2.5, true}));

  inference::Delta content;
  content.Content = "old";
  applyChatDelta(m, content);
  inference::Delta reset;
  reset.ResetContent = true;
  reset.Content = "new";
  applyChatDelta(m, reset);
  EXPECT_EQ(m.Content, "new");
}

TEST(ReplyDelta, LiveFiguresAreEstimatedUntilTheServerCounts) {
  Controller c;
  domain::Conversation& chat = AddChat(*c, {"q", ""}, "m");
  const std::string id = chat.ID;
  c->liveContextInput = 100;
  inference::Delta d;
  d.Content = "abcdefg";  // 7 code points: 3 tokens rounded up
  c->applyReplyDelta(id, 1, d);
  EXPECT_EQ(c->liveContextTokens, 103);
  EXPECT_FALSE(c->liveContextExact);
  inference::Delta stats;
  stats.Stats = domain::ResponseStats{"cpu", 120, 5, 0, 0, 0, 0};
  c->applyReplyDelta(id, 1, stats);
  EXPECT_EQ(c->liveContextInput, 120);
  EXPECT_EQ(c->liveContextTokens, 125);
  EXPECT_TRUE(c->liveContextExact);
  c->applyReplyDelta(id, 1, d);  // measured: no more estimates
  EXPECT_EQ(c->liveContextTokens, 125);
  EXPECT_EQ(c->chatByID(id)->Messages[1].Content, "abcdefgabcdefg");
  c->applyReplyDelta("gone", 1, d);  // only counted
  EXPECT_EQ(c->chunks, 4);
}

// Counted piece by piece, a growing text has the code points of the whole at every step,
// wherever the pieces split its sequences (valid, cut short or invalid).
TEST(ReplyDelta, RunesOfAGrowingTextAreCountedOnceAndExactly) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xE2\x82z\xC3";
  for (size_t piece = 1; piece <= 4; piece++) {
    runeTally tally;
    std::string grown;
    for (size_t i = 0; i < text.size(); i += piece) {
      grown += text.substr(i, piece);
      EXPECT_EQ(tally.count(grown), base::utf8::RuneCount(grown)) << "pieces of " << piece << ", " << grown.size();
    }
    EXPECT_EQ(tally.count("xy"), 2u) << "a shorter text is counted afresh";
  }
}

TEST(ReplyDelta, ARestartedReplyIsCountedAfresh) {
  Controller c;
  domain::Conversation& chat = AddChat(*c, {"q", ""}, "m");
  const std::string id = chat.ID;
  inference::Delta d;
  d.Content = "abcdefghi";  // 9 code points: 3 tokens
  c->applyReplyDelta(id, 1, d);
  EXPECT_EQ(c->liveContextTokens, 3);
  inference::Delta reset;
  reset.ResetContent = true;
  reset.Content = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
  c->applyReplyDelta(id, 1, reset);  // 7 code points in more bytes than before: 3 tokens
  EXPECT_EQ(c->liveContextTokens, 3);
}

TEST(Completion, StatusesErrorRecordsAndUnreadMarks) {
  const base::Error failed("server went away");
  struct Case {
    const char* name;
    std::optional<base::Error> reply, compaction;
    bool active, models_open;
    std::string status_prefix;
    std::optional<domain::MessageError> error;
    bool unread;
  } cases[] = {
      {"stopped", base::Canceled, std::nullopt, true, false, "Stopped · partial response saved", std::nullopt, false},
      {"failed", failed, std::nullopt, false, false, "Generation failed · partial response saved",
       domain::MessageError{"Response failed", "server went away"}, false},
      {"complete in another chat", std::nullopt, std::nullopt, false, false, "Response complete · ", std::nullopt, true},
      {"complete behind the models page", std::nullopt, std::nullopt, true, true, "Response complete · ", std::nullopt,
       true},
      {"complete and seen", std::nullopt, std::nullopt, true, false, "Response complete · ", std::nullopt, false},
      {"compaction stopped", std::nullopt, base::Canceled, true, false, "Response saved · compaction stopped",
       std::nullopt, false},
      {"compaction failed", std::nullopt, failed, true, false, "Response complete · ",
       domain::MessageError{"Context compaction failed · response saved", "server went away"}, false},
  };
  Controller c;
  for (const Case& k : cases) {
    domain::Conversation& chat = AddChat(*c, {"q", "partial"}, "m");
    const std::string id = chat.ID;
    c->state.Settings.ActiveChat = k.active ? id : "";
    c->modelsOpen = k.models_open;
    c->busy = "chat";
    c->generatingChat = id;
    c->cancel = [] {};
    c->started = base::Time::Now();
    c->completeResponse(id, 1, k.reply, k.compaction, chatcontext::Config{"", 8192, -1}, {});
    const domain::Message& m = c->chatByID(id)->Messages[1];
    EXPECT_TRUE(c->status.starts_with(k.status_prefix)) << k.name << ": " << c->status;
    EXPECT_EQ(m.Error, k.error) << k.name;
    EXPECT_EQ(c->chatByID(id)->Unread, k.unread) << k.name;
    EXPECT_EQ(m.Content, "partial") << k.name;
    EXPECT_EQ(c->busy, "") << k.name;
    EXPECT_EQ(c->generatingChat, "") << k.name;
    EXPECT_FALSE(c->cancel) << k.name;
    EXPECT_TRUE(c->focusComposer) << k.name;
  }
  // A completion for a chat that was deleted still ends the busy state.
  c->busy = "chat";
  c->generatingChat = "deleted";
  c->completeResponse("deleted", 1, failed, std::nullopt, chatcontext::Config{}, {});
  EXPECT_EQ(c->busy, "");
  EXPECT_EQ(c->status, "Generation failed · partial response saved");
}

// Pads a user message with words until the conversation counts about `target` tokens on the
// loaded engine.
void padTo(desktop& d, domain::Conversation& chat, size_t index, int64_t target) {
  for (int i = 0; i < 10; ++i) {
    std::string prompt = chatSystemPrompt(d.state.Settings.SystemPrompt, false, base::Time::Now());
    int64_t count = *d.engine->CountChatTokens(base::Background(), chatcontext::Messages(prompt, chat));
    if (count >= target) return;
    for (int64_t w = count; w < target; ++w) chat.Messages[index].Content += " word";
  }
}

// Loads the model with a window of `context` tokens and no system prompt of the user's.
void loadWithWindow(Controller& c, const domain::Model& m, int64_t context) {
  c->state.Settings.SelectedModel = m.ID;
  c->state.Settings.ContextSize = context;
  c->state.Settings.SystemPrompt = "";
  c->normalizeContext();
  c->loadModel();
  ASSERT_TRUE(c.Until([&] { return c->ready && c->busy.empty(); }));
}

TEST(StreamingDriver, CompactsBeforeOrAfterTheReplyAsTheWindowFills) {
  Controller c;
  domain::Model m = c.AddLocal("zeta", R"({"chat":[{"generate":{"content":40}}]})");
  ASSERT_NO_FATAL_FAILURE(loadWithWindow(c, m, 512));

  // The window of 512 starts compacting at 352 tokens; a reply adds about 44.
  struct Case {
    const char* name;
    int64_t target;
    bool after;
  } cases[] = {{"before the reply", 380, false}, {"after the reply", 325, true}};
  for (const Case& k : cases) {
    domain::Conversation& chat = AddChat(*c, {"first question", "first answer", "next"}, m.ID);
    const std::string id = chat.ID;
    padTo(*c, chat, 0, k.target - 40);
    padTo(*c, chat, 1, k.target);
    c->state.Settings.ActiveChat = id;
    c->draft = "tell me";
    c->send();
    ASSERT_TRUE(c.Until([&] { return c->busy.empty(); })) << k.name;
    domain::Conversation* done = c->chatByID(id);
    const domain::Message& reply = done->Messages.back();
    EXPECT_FALSE(reply.Error.has_value()) << k.name << ": " << (reply.Error ? reply.Error->Detail : "");
    ASSERT_TRUE(reply.Compaction.has_value()) << k.name;
    EXPECT_EQ(reply.Compaction->AfterResponse, k.after) << k.name;
    EXPECT_GT(reply.Compaction->BeforeTokens, reply.Compaction->AfterTokens) << k.name;
    ASSERT_TRUE(done->Context.has_value()) << k.name;
    EXPECT_GT(done->Context->Covered, 0) << k.name;
    EXPECT_EQ(reply.Content.substr(0, 4), "Tok0") << k.name;
    if (k.after) {
      EXPECT_TRUE(c->contextHistory.exact) << k.name;
    }
    EXPECT_EQ(storage::Store{c.Dir()}.Load()->Chats.at(0).Context, done->Context) << k.name;
  }

  // A short conversation does not compact and keeps no checkpoint.
  domain::Conversation& small = AddChat(*c, {}, m.ID);
  c->state.Settings.ActiveChat = small.ID;
  c->draft = "hi";
  c->send();
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  EXPECT_FALSE(c->active()->Context.has_value());
  EXPECT_FALSE(c->active()->Messages.back().Compaction.has_value());
}

// A server that caps its slot at the model's training context allows less than was asked
// for: the reply is fitted to what it allows, compacting where the window asked for would not.
TEST(StreamingDriver, FitsTheReplyToTheContextTheServerAllows) {
  Controller c;
  domain::Model m = c.AddLocal("capped", R"({"n_ctx_train":512,"chat":[{"generate":{"content":40}}]})");
  ASSERT_NO_FATAL_FAILURE(loadWithWindow(c, m, 2048));
  EXPECT_EQ(c->loadedContext, 2048);

  domain::Conversation& chat = AddChat(*c, {"first question", "first answer", "next"}, m.ID);
  const std::string id = chat.ID;
  padTo(*c, chat, 0, 340);
  padTo(*c, chat, 1, 380);
  c->state.Settings.ActiveChat = id;
  c->draft = "tell me";
  c->send();
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  const domain::Message& reply = c->chatByID(id)->Messages.back();
  EXPECT_FALSE(reply.Error.has_value()) << (reply.Error ? reply.Error->Detail : "");
  ASSERT_TRUE(reply.Compaction.has_value());
  EXPECT_FALSE(reply.Compaction->AfterResponse);
}

// A reply that fills the window of a model at its largest context leaves the chat able to go
// on: the compaction right after it summarises the whole chat (the reply in pieces) instead of
// failing, the meter shows room for the next turn, and every stored message stays as it was.
TEST(StreamingDriver, ASendAfterAReplyThatFillsTheWindowGoesOn) {
  Controller c;
  // The first answer warms the model up; then one long reply, then short replies and summaries.
  domain::Model m = c.AddLocal(
      "short-window",
      R"({"n_ctx_train":2048,"chat":[{"generate":{}},{"generate":{"content":1782}},{"generate":{"content":4}}]})",
      2048);
  ASSERT_NO_FATAL_FAILURE(loadWithWindow(c, m, 2048));
  ASSERT_EQ(c->loadedContext, 2048);

  const std::string id = AddChat(*c, {}, m.ID).ID;
  c->state.Settings.ActiveChat = id;
  c->draft = "write a long story";
  c->send();
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  const std::string story = c->chatByID(id)->Messages.at(1).Content;
  ASSERT_TRUE(story.ends_with(" tok1781")) << story.substr(0, 40);
  {
    const domain::Conversation* chat = c->chatByID(id);
    const domain::Message& reply = chat->Messages.at(1);
    EXPECT_FALSE(reply.Error.has_value()) << reply.Error->Title << ": " << reply.Error->Detail;
    ASSERT_TRUE(reply.Compaction.has_value());
    EXPECT_TRUE(reply.Compaction->AfterResponse);
    EXPECT_LT(reply.Compaction->AfterTokens, reply.Compaction->BeforeTokens);
    ASSERT_TRUE(chat->Context.has_value());
    EXPECT_EQ(chat->Context->Covered, 2);
    // The window of 2048 leaves 1504 for the input once the reply's share is set aside.
    EXPECT_LT(c->contextMeter(false).Tokens, 1504);
  }

  for (const char* next : {"thanks", "and one more thing"}) {
    c->draft = next;
    c->send();
    ASSERT_TRUE(c.Until([&] { return c->busy.empty(); })) << next;
    const domain::Conversation* chat = c->chatByID(id);
    const domain::Message& reply = chat->Messages.back();
    EXPECT_FALSE(reply.Error.has_value()) << next << ": " << (reply.Error ? reply.Error->Detail : "");
    EXPECT_EQ(reply.Content, "Tok0 tok1 tok2 tok3") << next;
    ASSERT_TRUE(chat->Context.has_value()) << next;
    EXPECT_GE(chat->Context->Covered, 2) << next;
  }
  const domain::Conversation* chat = c->chatByID(id);
  ASSERT_EQ(chat->Messages.size(), 6u);
  EXPECT_EQ(chat->Messages[0].Content, "write a long story");
  EXPECT_EQ(chat->Messages[1].Content, story);
  EXPECT_EQ(storage::Store{c.Dir()}.Load()->Chats.at(0).Messages.at(1).Content, story);
}

}  // namespace
}  // namespace murlo::app
