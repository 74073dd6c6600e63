/*
 * Runs the engine against a fake server and checks token counts, summaries and the warm-up from
 * two sides: the value or error that the caller gets, and the request bodies that the fake
 * recorded. A FakeScenario can carry the fake's answers as JSON, StartFake connects an engine to
 * it, and Requests lists what arrived on a path. Answers are used up in turn, so the calls must
 * follow the order of the scenario's list. An engine that was never started serves for the case
 * with no loaded model.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/inference/engine.h"
#include "internal/inference/fake_server_test.h"

namespace murlo::inference {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeScenario;
using testing::StartFake;

domain::Message Said(const char* role, std::string content) {
  domain::Message m;
  m.Role = role;
  m.Content = std::move(content);
  return m;
}

ToolDefinition SearchTool() {
  return DefineTool("web_search", "Search", *base::json::Value::Parse(R"({"type":"object"})"));
}

TEST(CountTokens, RequestBodiesAndTheServersCount) {
  FakeScenario s;
  Engine e;
  ASSERT_TRUE(StartFake(e, s).Ok());
  auto plain = e.CountChatTokens(base::Background(), {Said("user", "one two three")});
  ASSERT_TRUE(plain.Ok());
  // One message and three words give 8 + 4 + 3 = 15.
  EXPECT_EQ(*plain, 15);  // the fake's template: 8 + 4 per message + one per word
  auto encoded = *encodeMessages({Said("user", "x")});
  ASSERT_TRUE(e.countRequestTokens(base::Background(), encoded, {SearchTool()}).Ok());

  auto sent = s.Requests("/v1/chat/completions/input_tokens");
  ASSERT_EQ(sent.size(), 2u);
  // The exact text is compared, which fixes the field order and also that tool_choice and tools
  // are absent when no tools are given.
  EXPECT_EQ(sent[0].Body,
            R"({"chat_template_kwargs":{"enable_thinking":true},"messages":[{"role":"user","content":"one two three"}],"model":"local-model"})");
  EXPECT_EQ(sent[1].Body,
            R"({"chat_template_kwargs":{"enable_thinking":true},"messages":[{"role":"user","content":"x"}],"model":"local-model",)"
            R"("tool_choice":"auto","tools":[{"type":"function","function":{"name":"web_search","description":"Search","parameters":{"type":"object"}}}]})");
  EXPECT_EQ(sent[0].Authorization, "Bearer " + s.Key());
}

// A count of 0 is a valid answer; a negative or missing one is not, and a status other than 200 is
// reported with the server's body in the text.
TEST(CountTokens, AnswersWithoutAUsableCount) {
  struct Case {
    const char* answer;
    const char* want;  // count or error text
  } cases[] = {
      {R"({"status": 200, "body": "{\"input_tokens\":0,\"object\":\"response.input_tokens\"}"})", "0"},
      {R"({"status": 200, "body": "{\"input_tokens\":-1}"})", "worker returned an invalid context count"},
      {R"({"status": 200, "body": "{}"})", "worker returned an invalid context count"},
      {R"({"status": 200, "body": "{\"input_tokens\":"})", "unexpected end of JSON input"},
      {R"({"status": 400, "body": "{\"error\":{\"message\":\"'messages' is required\"}}"})",
       R"(context count HTTP 400: {"error":{"message":"'messages' is required"}})"},
  };
  // The fake gives its answers in turn.
  std::string answers;
  for (const Case& c : cases) answers += (answers.empty() ? "" : ",") + std::string(c.answer);
  FakeScenario s(R"({"input_tokens": [)" + answers + "]}");
  Engine e;
  ASSERT_TRUE(StartFake(e, s).Ok());
  for (const Case& c : cases) {
    auto count = e.CountChatTokens(base::Background(), {Said("user", "hi")});
    // Count and error text share one column, so a success where an error is expected also shows up
    // as a mismatch.
    EXPECT_EQ(count.Ok() ? std::to_string(*count) : count.Err().Text(), c.want) << c.answer;
  }
  Engine idle;
  auto count = idle.CountChatTokens(base::Background(), {Said("user", "hi")});
  ASSERT_FALSE(count.Ok());
  EXPECT_EQ(count.Err().Text(), "load a model before counting context");
}

TEST(Summarize, ContentTrimmedAndEmptySummaries) {
  // Two replies, used by the two Summarize calls below. The first splits its content over two
  // events with white space at both ends, including a no-break space; the second has reasoning and
  // nothing but white space as content.
  FakeScenario s(R"({"chat": [
      {"events": [{"data": {"choices":[{"delta":{"reasoning_content":"thinking"}}]}},
                  {"data": {"choices":[{"delta":{"content":"\n  The user asked"}}]}},
                  {"data": {"choices":[{"delta":{"content":" about trees.\u00a0\n"}}]}}, {"raw": "data: [DONE]\n\n"}]},
      {"events": [{"data": {"choices":[{"delta":{"reasoning_content":"only thoughts"}}]}},
                  {"data": {"choices":[{"delta":{"content":" \n\t"}}]}}, {"raw": "data: [DONE]\n\n"}]}]})");
  Engine e;
  ASSERT_TRUE(StartFake(e, s, "bonsai2-8b").Ok());
  std::vector<domain::Message> messages = {Said("system", "Summarise."), Said("user", "Trees?")};
  auto summary = e.Summarize(base::Background(), messages, 512);
  ASSERT_TRUE(summary.Ok()) << summary.Err().Text();
  EXPECT_EQ(*summary, "The user asked about trees.");
  auto empty = e.Summarize(base::Background(), messages, 512);
  ASSERT_FALSE(empty.Ok());
  EXPECT_EQ(empty.Err().Text(), "the model did not produce a conversation summary");

  // Thinking off at a low temperature, which the bonsai family replaces with its own.
  auto sent = s.Requests("/v1/chat/completions");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[0].Body, HasSubstr(R"("max_tokens":512,"temperature":0.7,"top_p":0.8,)"));
  EXPECT_THAT(sent[0].Body, HasSubstr(R"("chat_template_kwargs":{"enable_thinking":false})"));
}

TEST(WarmChat, LeavesOutWhatDoesNotFitTheContext) {
  struct Case {
    // What the fake reports for prompt and tools; the limit is 2048 - 32 = 2016, so 2016 just fits
    // and 2020 does not.
    int64_t counted;
    bool reduced;
  } cases[] = {{2016, false}, {2020, true}};
  for (const Case& c : cases) {
    // 8192 asked for, but the model was trained for 2048: the server allows 2048 a slot.
    FakeScenario s(R"({"n_ctx_train": 2048, "input_tokens": [{"status": 200, "body": "{\"input_tokens\":)" +
                   std::to_string(c.counted) + R"(}"}]})");
    Engine e;
    ASSERT_TRUE(StartFake(e, s, "m", 8192).Ok());
    ASSERT_TRUE(e.WarmChat(base::Background(), "You are helpful.", {SearchTool()}).Ok());
    auto sent = s.Requests("/v1/chat/completions");
    // One chat request in either case: the count comes first, and what to leave out is decided
    // before anything goes to the chat path.
    ASSERT_EQ(sent.size(), 1u);
    const std::string& body = sent[0].Body;
    EXPECT_THAT(body, HasSubstr(R"("max_tokens":1,"temperature":0.7,)"));
    EXPECT_THAT(body, HasSubstr(R"("enable_thinking":true)"));
    if (c.reduced) {
      // Matching from the opening bracket proves that the user message is the first entry, with
      // the system prompt gone.
      EXPECT_THAT(body, HasSubstr(R"("messages":[{"role":"user","content":"hi"}],)"));
      EXPECT_THAT(body, Not(HasSubstr("tools")));
    } else {
      EXPECT_THAT(body, HasSubstr(R"("messages":[{"role":"system","content":"You are helpful."},{"role":"user","content":"hi"}],)"));
      EXPECT_THAT(body, HasSubstr(R"("tools":[{"type":"function")"));
    }
  }

  Engine idle;
  base::Status st = idle.WarmChat(base::Background(), "x", {});
  ASSERT_FALSE(st.Ok());
  // The text after the prefix comes from the token count, which is the first step to need a model.
  EXPECT_EQ(st.Err().Text(), "preparing model for chat: load a model before counting context");
}

}  // namespace
}  // namespace murlo::inference
