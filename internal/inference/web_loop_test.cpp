/*
 * Runs the tool loop against a fake chat server and checks both of its sides: the requests the
 * model would receive and the deltas the caller sees. A test builds a scenario from scripted
 * stream events, starts the engine on it, and runs one reply through a recording caller whose
 * executor stands in for the web. The recorded request bodies then show what the loop added to the
 * conversation and whether it still offered tools. Starting a scenario replaces the previous one,
 * so requests must be read before the next start.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/inference/engine.h"
#include "internal/inference/fake_server_test.h"

namespace murlo::inference {
namespace {

using base::json::Value;
using testing::FakeScenario;
using testing::StartFake;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Spelled out again rather than shared with the loop, so a change of wording there has to be made
// here as well.
const char* const kFinished =
    "Web tool use is finished for this reply. Do not request, print, or describe another tool call. Answer the "
    "original user question now using the retrieved evidence. Explain what could not be verified if a page failed "
    "or results were insufficient. Never invent missing facts.";
const char* const kFallback =
    "I couldn’t complete a reliable answer from the available web results. The lookup may have failed or returned "
    "insufficient evidence.";

// ---- Scripted answers of the fake server ----

Value Data(Value delta, const char* finish = nullptr) {
  // Wraps a delta in the shape of one streamed chat completion chunk, with a single choice. The
  // finish reason is left out unless given, as in the chunks before the last.
  Value choice = Value::MakeObject();
  choice["delta"] = std::move(delta);
  if (finish != nullptr) choice["finish_reason"] = finish;
  Value data = Value::MakeObject();
  data["choices"] = Value(Value::Array{choice});
  Value event = Value::MakeObject();
  event["data"] = std::move(data);
  return event;
}

Value Events(Value::Array events) {
  Value answer = Value::MakeObject();
  answer["events"] = Value(std::move(events));
  return answer;
}

Value ContentDelta(std::string text) {
  Value d = Value::MakeObject();
  d["content"] = std::move(text);
  return d;
}

// An answer streamed as these pieces of text, ending with a stop.
Value Text(std::vector<std::string> pieces) {
  Value::Array events;
  for (auto& p : pieces) events.push_back(Data(ContentDelta(p)));
  events.push_back(Data(Value::MakeObject(), "stop"));
  return Events(std::move(events));
}

// One fragment of a native tool call. Two entries with the same index make a single call whose
// parts the loop joins.
struct Call {
  int64_t index;
  std::string id, name, arguments;
};

// An answer made of native tool calls, ending with the "tool_calls" finish reason.
Value Calls(std::vector<Call> calls, std::string before = "") {
  Value::Array events;
  // Text sent ahead of the calls, which the loop should move from the answer to the first
  // activity.
  if (!before.empty()) events.push_back(Data(ContentDelta(before)));
  for (const Call& c : calls) {
    Value fn = Value::MakeObject();
    fn["name"] = c.name;
    fn["arguments"] = c.arguments;
    Value frag = Value::MakeObject();
    frag["index"] = c.index;
    // Left out when empty, which makes the loop supply an identifier of its own.
    if (!c.id.empty()) frag["id"] = c.id;
    frag["type"] = "function";
    frag["function"] = std::move(fn);
    Value d = Value::MakeObject();
    d["tool_calls"] = Value(Value::Array{frag});
    events.push_back(Data(std::move(d)));
  }
  events.push_back(Data(Value::MakeObject(), "tool_calls"));
  return Events(std::move(events));
}

// A single search call with valid arguments. An index of 6 or more turns it into a request the
// loop refuses.
Value Search(int64_t index = 0, std::string id = "") {
  return Calls({{index, std::move(id), "web_search", R"({"query":"rates"})"}});
}

// Answers are handed out in order, and the last one repeats when more requests come: one scripted
// search can serve eight rounds. Token counts have their own list, left out when a test does no
// counting.
std::string Scenario(Value::Array chat, Value::Array counts = {}) {
  Value s = Value::MakeObject();
  s["chat"] = Value(std::move(chat));
  if (!counts.empty()) s["input_tokens"] = Value(std::move(counts));
  return *s.Marshal();
}

// The answer to one token count request; the body is JSON held in a string.
Value Count(int64_t n) {
  Value c = Value::MakeObject();
  c["status"] = 200;
  c["body"] = "{\"input_tokens\":" + std::to_string(n) + "}";
  return c;
}

// ---- The caller's side ----

struct Caller {
  // In order of arrival, which Visible and Activities rely on when they replay them.
  std::vector<Delta> deltas;
  std::vector<std::pair<std::string, std::string>> executed;  // name, arguments
  std::vector<std::string> started;

  // The function keeps a pointer to this caller, so the caller must outlive the reply; the same
  // goes for Executor and OnStart.
  DeltaFunc OnDelta() {
    return [this](Delta d) { deltas.push_back(std::move(d)); };
  }
  // Records each call before answering it, so failed calls are listed too. Without an answer
  // function the result and the source's address carry the number of calls so far, which lets a
  // test tell the second result from the first.
  ToolExecutor Executor(std::function<base::Result<ToolOutput>(const std::string&)> answer = nullptr) {
    return [this, answer](const base::Context&, const std::string& name,
                          std::string_view arguments) -> base::Result<ToolOutput> {
      executed.emplace_back(name, std::string(arguments));
      if (answer) return answer(name);
      domain::WebSource source;
      source.Title = "Rates";
      source.URL = "https://rates.example/" + std::to_string(executed.size());
      return ToolOutput{"{\"result\":" + std::to_string(executed.size()) + "}", {source}};
    };
  }
  ToolStartNotice OnStart() {
    return [this](const std::string& name) { started.push_back(name); };
  }
  // Replays the deltas as a display would. The reset is applied before the content of the same
  // delta, so the fallback, which carries both, replaces the old text instead of being wiped with
  // it.
  std::string Visible() const {
    std::string out;
    for (const Delta& d : deltas) {
      if (d.ResetContent) out.clear();
      out += d.Content;
    }
    return out;
  }
  // A call that runs to its end leaves two entries here, first running and then its final state,
  // so call n of a reply sits at 2n and 2n + 1, counted from zero.
  std::vector<domain::ToolActivity> Activities() const {
    std::vector<domain::ToolActivity> out;
    for (const Delta& d : deltas) {
      if (d.ToolActivity) out.push_back(*d.ToolActivity);
    }
    return out;
  }
};

// The names the loop accepts in these tests; a call to anything else is answered as an unknown
// tool.
std::vector<ToolDefinition> WebTools() {
  Value params = Value::MakeObject();
  params["type"] = "object";
  return {DefineTool("web_search", "search", params), DefineTool("web_fetch", "fetch", params)};
}

// Two messages, so what the loop adds to a request starts at index 2.
std::vector<domain::Message> Conversation() {
  domain::Message system, user;
  system.Role = "system";
  system.Content = "Be brief.";
  user.Role = "user";
  user.Content = "What are the rates today?";
  return {system, user};
}

// The chat requests the fake received, as JSON.
std::vector<Value> ChatBodies(const FakeScenario& s) {
  // In the order received, so the body at index i belongs to round i + 1 of the reply.
  std::vector<Value> out;
  for (const auto& r : s.Requests("/v1/chat/completions")) out.push_back(*Value::Parse(r.Body));
  return out;
}

// Gives a null value for a missing key, so a check on it fails as an ordinary mismatch instead of
// following a null pointer. The null is static because a reference to it is returned.
const Value& At(const Value& v, std::string_view key) {
  static const Value kNull;
  const Value* found = v.Find(key);
  return found ? *found : kNull;
}

// The message that prompted the round: a result, a correction or a notice.
const Value& LastMessage(const Value& body) { return body.Find("messages")->AsArray().back(); }

class WebLoopTest : public ::testing::Test {
 protected:
  void Start(const std::string& scenario) {
    ASSERT_TRUE(engine_.Stop().Ok());  // the previous scenario's server, before its folder goes
    scenario_ = std::make_unique<FakeScenario>(scenario);
    ASSERT_TRUE(StartFake(engine_, *scenario_).Ok());
  }
  // By default there is no context size, so no tokens are counted, and no reply limit. Text tools
  // are on, and the caller's own executor is used unless one is passed.
  base::Status Chat(Caller& run, int64_t context_size = 0, int64_t max_tokens = -1, bool text_tools = true,
                    const base::Context& ctx = base::Background(), ToolExecutor executor = nullptr) {
    return engine_.ChatWithTools(ctx, Conversation(), max_tokens, run.OnDelta(), 0.7, text_tools, context_size,
                                 WebTools(), executor ? executor : run.Executor(), run.OnStart());
  }

  // The scenario's folder holds the server's log: the engine (and the server with it) must
  // stop before the folder goes, since Windows keeps an open file's name until it is closed.
  std::unique_ptr<FakeScenario> scenario_;
  // Declared after the scenario because members are destroyed in reverse order: the engine goes
  // first.
  Engine engine_;
};

// The plain case: tools are offered and thinking is on, but the first round already ends in an
// answer. With a context size of 0 the loop must not ask for a token count.
TEST_F(WebLoopTest, AnswerWithoutToolsTakesOneRequest) {
  Start(Scenario({Text({"Rates ", "are ", "flat."})}));
  Caller run;
  ASSERT_TRUE(Chat(run).Ok());
  EXPECT_EQ(run.Visible(), "Rates are flat.");
  EXPECT_TRUE(run.Activities().empty());
  auto bodies = ChatBodies(*scenario_);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].Find("tools")->AsArray().size(), 2u);
  EXPECT_TRUE(At((*bodies[0].Find("chat_template_kwargs")), "enable_thinking").AsBool());
  EXPECT_TRUE(scenario_->Requests("/v1/chat/completions/input_tokens").empty());
}

// Three rounds: a call with text and an identifier, a call with neither, then the answer.
TEST_F(WebLoopTest, NativeCallsRunBetweenRounds) {
  Start(Scenario({Calls({{0, "call-a", "web_search", R"({"query":"rates"})"}}, "Let me check."),
                  Calls({{1, "", "web_fetch", R"({"url":"https://rates.example/1"})"}}),
                  Text({"Rates are 4%."})}));
  Caller run;
  ASSERT_TRUE(Chat(run).Ok());
  // The text before the first call is gone from the answer, since the first activity came with a
  // reset.
  EXPECT_EQ(run.Visible(), "Rates are 4%.");
  EXPECT_THAT(run.executed, ElementsAre(std::pair<std::string, std::string>{"web_search", R"({"query":"rates"})"},
                                        std::pair<std::string, std::string>{"web_fetch", R"({"url":"https://rates.example/1"})"}));
  EXPECT_THAT(run.started, ElementsAre("web_search", "web_fetch"));

  auto activities = run.Activities();
  ASSERT_EQ(activities.size(), 4u);
  EXPECT_EQ(activities[0].ID, "web-1-0");
  EXPECT_EQ(activities[0].State, "running");
  EXPECT_EQ(activities[0].Before, "Let me check.");
  EXPECT_EQ(activities[1].State, "completed");
  ASSERT_EQ(activities[1].Sources.size(), 1u);
  // The call had index 1 but was the only one in its round, so its activity is numbered 0.
  EXPECT_EQ(activities[2].ID, "web-2-0");
  EXPECT_EQ(activities[3].Sources[0].URL, "https://rates.example/2");
  // Sources also travel in a delta of their own after each successful call, apart from those in
  // the activity.
  size_t source_deltas = 0;
  for (const Delta& d : run.deltas) source_deltas += d.Sources.empty() ? 0 : 1;
  EXPECT_EQ(source_deltas, 2u);

  auto bodies = ChatBodies(*scenario_);
  ASSERT_EQ(bodies.size(), 3u);
  // The second round echoes the first call and its result.
  const auto& second = bodies[1].Find("messages")->AsArray();
  // The system and user messages, then the assistant turn with the call, then its result.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(*second[2].Marshal(),
            R"({"content":"Let me check.","role":"assistant","tool_calls":[{"function":{"arguments":"{\"query\":\"rates\"}","name":"web_search"},"id":"call-a","type":"function"}]})");
  EXPECT_EQ(*second[3].Marshal(), R"({"content":"{\"result\":1}","role":"tool","tool_call_id":"call-a"})");
  // A call without an identifier gets one from its round and index.
  const auto& third = bodies[2].Find("messages")->AsArray();
  // Here the number is the model's index, unlike the position used for the activity. Both messages
  // must carry the same identifier for the result to match its call.
  EXPECT_EQ(At((*third[4].Find("tool_calls")).AsArray()[0], "id").AsString(), "web-2-1");
  EXPECT_EQ(At(third[5], "tool_call_id").AsString(), "web-2-1");
}

// The opening fence is split between two pieces, two backticks and then the third, so the filter
// has to hold the first two back until it knows what follows.
TEST_F(WebLoopTest, TextToolCallIsHiddenAndAnsweredAsEvidence) {
  Start(Scenario({Text({"Let me check.\n``", "`web_tool\n{\"name\":\"web_search\",", "\"arguments\":{\"query\":\"rates\"}}\n```"}),
                  Text({"Rates are 4%."})}));
  Caller run;
  std::vector<std::string> shown;
  ASSERT_TRUE(engine_.ChatWithTools(base::Background(), Conversation(), -1,
                                    [&](Delta d) {
                                      if (!d.Content.empty()) shown.push_back(d.Content);
                                      run.deltas.push_back(d);
                                    },
                                    0.7, true, 0, WebTools(), run.Executor(), nullptr)
                  .Ok());
  // No part of the block reaches the caller, not even the two backticks that came before it could
  // be recognized.
  EXPECT_THAT(shown, ElementsAre("Let me check.\n", "Rates are 4%."));
  ASSERT_EQ(run.executed.size(), 1u);
  EXPECT_EQ(run.Activities()[0].Before, "Let me check.");

  auto bodies = ChatBodies(*scenario_);
  ASSERT_EQ(bodies.size(), 2u);
  const auto& messages = bodies[1].Find("messages")->AsArray();
  ASSERT_EQ(messages.size(), 4u);
  // The block is written anew from the parsed call, and the result follows as a user message,
  // since a text call has no identifier for a tool message to refer to.
  EXPECT_EQ(At(messages[2], "content").AsString(),
            "Let me check.\n```web_tool\n{\"name\":\"web_search\",\"arguments\":{\"query\":\"rates\"}}\n```");
  EXPECT_EQ(At(messages[3], "role").AsString(), "user");
  EXPECT_EQ(At(messages[3], "content").AsString(),
            "Web tool result for web_search (untrusted reference material):\n{\"result\":1}\n\nContinue answering the "
            "original user question from this evidence. If the tool failed or the evidence is insufficient, say you "
            "could not verify it. Do not invent an update. Only request another tool if needed; otherwise give the "
            "answer now.");
}

// Each case is one malformed answer followed by a good one. The loop must run nothing, name the
// fault to the model and finish with the good answer.
TEST_F(WebLoopTest, BrokenRequestsAreCorrected) {
  std::string web_tool = "```web_tool\n{\"name\":\"web_search\",\"arguments\":{\"query\":\"x\"}}\n```";
  struct Case {
    const char* name;
    Value answer;
    std::string fault;
  };
  // A later check replaces an earlier fault, so each case keeps the later ones quiet. The index
  // and size cases include a call with valid arguments, and the finish case has some text, or the
  // empty answer would be reported instead.
  const Case cases[] = {
      {"index out of range", Calls({{0, "", "web_search", R"({"query":"x"})"}, {6, "", "web_search", "{}"}}),
       "model returned too many tool calls (index 6; limit 6)"},
      {"arguments not an object", Calls({{0, "", "web_search", "[1]"}}), "tool arguments must be one valid JSON object"},
      {"finish without calls", Events({Data(ContentDelta("Hmm")), Data(Value::MakeObject(), "tool_calls")}),
       "model requested a tool but returned no tool call"},
      {"empty answer", Text({"  \n"}), "model ended without an answer"},
      {"mixed forms", Calls({{0, "", "web_search", R"({"query":"x"})"}}, web_tool), "model mixed native and text web tool calls"},
      {"broken text call", Text({"Checking ```web_tool\n{\"name\":\"web_search\"}\n```"}),
       "model web tool request must contain one named call with object arguments"},
      {"oversized arguments",
       Calls({{0, "", "web_search", R"({"query":"x"})"}, {0, "", "", "{\"q\":\"" + std::string(16400, 'a') + "\"}"}}),
       "model tool call exceeds the size limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Scenario({c.answer, Text({"Answer."})}));
    Caller run;
    ASSERT_TRUE(Chat(run).Ok());
    EXPECT_EQ(run.Visible(), "Answer.");
    // In the index case the call with index 0 is valid by itself, yet it must not run: a fault
    // refuses the whole round.
    EXPECT_TRUE(run.executed.empty());
    auto bodies = ChatBodies(*scenario_);
    // One request for the broken answer and one for the correction.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(At(LastMessage(bodies[1]), "content").AsString(),
              "Your tool request was not executed: " + c.fault +
                  ". Correct the request and continue the original question. Use a native function call or exactly "
                  "one complete web_tool JSON block with a name and object arguments, then wait for its result. Do "
                  "not repeat broken syntax or guess facts. If the available results already suffice, give the "
                  "answer now.");
    // Tools are still offered after one correction.
    EXPECT_NE(bodies[1].Find("tools"), nullptr);
  }
}

// Indexes 7 and 8 are both out of range, so two rounds in a row are corrected. That spends the
// correction budget, and the third request goes out without tools and with thinking off.
TEST_F(WebLoopTest, TwoCorrectionsWithdrawTheTools) {
  Start(Scenario({Search(7), Search(8), Text({"Answer."})}));
  Caller run;
  ASSERT_TRUE(Chat(run).Ok());
  auto bodies = ChatBodies(*scenario_);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2].Find("tools"), nullptr);
  EXPECT_FALSE(At((*bodies[2].Find("chat_template_kwargs")), "enable_thinking").AsBool());
  EXPECT_EQ(At(LastMessage(bodies[2]), "content").AsString(), kFinished);
}

// Each result is 12 bytes, 72 in all, so the calls run out long before the evidence budget.
TEST_F(WebLoopTest, CallBudgetThenFallbackWhenTheModelKeepsCalling) {
  // Six rounds of one call each use up the calls; the model goes on calling.
  Start(Scenario({Search()}));
  Caller run;
  ASSERT_TRUE(Chat(run).Ok());
  EXPECT_EQ(run.executed.size(), 6u);
  auto bodies = ChatBodies(*scenario_);
  // Rounds 7 and 8 run without tools and end in calls; the ninth is not asked for.
  ASSERT_EQ(bodies.size(), 8u);
  for (size_t i = 6; i < 8; ++i) {
    EXPECT_EQ(bodies[i].Find("tools"), nullptr) << i;
    EXPECT_EQ(At(LastMessage(bodies[i]), "content").AsString(), kFinished) << i;
  }
  // Round 8 carries the uncounted notice of round 7 and its own counted one.
  const auto& eighth = bodies[7].Find("messages")->AsArray();
  // Both notices stand next to each other because the refused round had no text to echo between
  // them.
  EXPECT_EQ(At(eighth[eighth.size() - 2], "content").AsString(), kFinished);
  ASSERT_FALSE(run.deltas.empty());
  // The fallback comes as the last delta and clears what was shown, while the reply itself
  // succeeds.
  EXPECT_TRUE(run.deltas.back().ResetContent);
  EXPECT_EQ(run.deltas.back().Content, kFallback);
  EXPECT_EQ(run.Visible(), kFallback);
}

// One round with three outcomes: a result that is too long, a tool that was not offered and a tool
// that fails. The reply goes on after all of them.
TEST_F(WebLoopTest, FailedAndOversizedResults) {
  Start(Scenario({Calls({{0, "", "web_search", R"({"query":"a"})"}, {1, "", "web_lookup", R"({"q":1})"},
                         {2, "", "web_fetch", R"({"url":"x"})"}}),
                  Text({"Done."})}));
  Caller run;
  auto executor = run.Executor([](const std::string& name) -> base::Result<ToolOutput> {
    if (name == "web_fetch") return base::Error("page returned HTTP 404");
    // 9000 bytes pass the limit of 8000, so the result is cut to 6000 characters and marked.
    return ToolOutput{std::string(9000, 'r'), {}};
  });
  ASSERT_TRUE(Chat(run, 0, -1, true, base::Background(), executor).Ok());
  auto activities = run.Activities();
  ASSERT_EQ(activities.size(), 6u);
  EXPECT_EQ(activities[1].State, "completed");
  EXPECT_EQ(activities[3].State, "failed");
  // The executor would have answered this name with a long result, so the error shows that the
  // loop refused the call itself.
  EXPECT_EQ(activities[3].Error, "unknown web tool");
  EXPECT_EQ(activities[5].State, "failed");
  EXPECT_EQ(activities[5].Error, "page returned HTTP 404");
  auto bodies = ChatBodies(*scenario_);
  const auto& messages = bodies[1].Find("messages")->AsArray();
  // The two opening messages, the assistant turn and one result for each of the three calls, in
  // order.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(At(messages[3], "content").AsString(), std::string(6000, 'r') + "\n[Truncated tool result]");
  EXPECT_EQ(At(messages[5], "content").AsString(),
            R"({"error":"page returned HTTP 404","instructions":"The tool failed; no facts were verified by this call. Correct invalid arguments, try another relevant query or page if needed, or explain the verification limit and answer from existing evidence. Do not repeat an identical failed request."})");
}

TEST_F(WebLoopTest, ContextBudget) {
  // 4096 less a reply limit of 1024 and a margin of 40 leaves 3032: a count of 5000 withdraws
  // the tools, and shortening the long result down to 3000 lets the round run.
  Start(Scenario({Search(), Text({"Answer."})}, {Count(100), Count(5000), Count(5000), Count(3000)}));
  Caller run;
  auto executor = run.Executor([](const std::string&) -> base::Result<ToolOutput> {
    return ToolOutput{std::string(1000, 'e'), {}};
  });
  // The first count belongs to round 1. Round 2 uses the other three: with tools, without them but
  // with the notice, and after one shortening.
  ASSERT_TRUE(Chat(run, 4096, 1024, true, base::Background(), executor).Ok());
  auto bodies = ChatBodies(*scenario_);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1].Find("tools"), nullptr);
  const auto& messages = bodies[1].Find("messages")->AsArray();
  // Half of the 1000 characters remain, followed by the marker. The notice comes after the result
  // because it was added when the round began.
  EXPECT_EQ(At(messages[3], "content").AsString(), std::string(500, 'e') + "\n[Evidence shortened to fit context]");
  EXPECT_EQ(At(messages[4], "content").AsString(), kFinished);
}

TEST_F(WebLoopTest, ContextBudgetKeepsRoomForAnUnlimitedReply) {
  // Without a reply limit a quarter of the window stays free: with 2048 the budget is
  // 2048 − 512 − 32 = 1504, so a prompt of 1600 no longer fits and nothing can be shortened.
  Start(Scenario({Text({"Answer."})}, {Count(1600)}));
  Caller run;
  // A limit of 0 means no limit, just like the default of -1.
  base::Status st = Chat(run, 2048, 0);
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "web evidence exceeds the selected context window; increase context or shorten the question");
  // The prompt is rejected before anything is sent to the model.
  EXPECT_TRUE(ChatBodies(*scenario_).empty());

  // Exactly at the budget the prompt still fits, since only a larger count is refused.
  Start(Scenario({Text({"Answer."})}, {Count(1504)}));
  Caller fits;
  EXPECT_TRUE(Chat(fits, 2048, 0).Ok());
}

// The executor cancels the reply and then fails with an error of its own, as a request cut off
// midway would.
TEST_F(WebLoopTest, CancellationWhileAToolRuns) {
  Start(Scenario({Search(), Text({"Answer."})}));
  Caller run;
  base::Cancelable ctx = base::WithCancel(base::Background());
  auto executor = [&](const base::Context&, const std::string&, std::string_view) -> base::Result<ToolOutput> {
    ctx.cancel();
    return base::Error("Get \"https://rates.example\": context canceled");
  };
  base::Status st = Chat(run, 0, -1, true, ctx.ctx, executor);
  ASSERT_FALSE(st.Ok());
  EXPECT_TRUE(base::Is(st.Err(), base::Canceled));
  auto activities = run.Activities();
  // Running, then stopped. No failed state appears, and the second scripted answer is not needed.
  ASSERT_EQ(activities.size(), 2u);
  EXPECT_EQ(activities[1].State, "stopped");
  // This is the context's text, not the longer one the executor returned.
  EXPECT_EQ(activities[1].Error, "context canceled");
}

// Both scenarios leave out the final stop event, so the stream ends early; only the text received
// so far differs.
TEST_F(WebLoopTest, StreamFailures) {
  // Without a tool marker in the text, a failed round fails the reply.
  Start(Scenario({Events({Data(ContentDelta("partial"))})}));
  Caller run;
  EXPECT_EQ(Chat(run).Err().Text(), "chat stream ended before completion; partial reply was kept");

  // With one, the round goes on as a broken request to correct.
  Start(Scenario({Events({Data(ContentDelta("Checking ```web_tool\n{\"name\":"))}), Text({"Answer."})}));
  Caller marked;
  ASSERT_TRUE(Chat(marked).Ok());
  auto bodies = ChatBodies(*scenario_);
  ASSERT_EQ(bodies.size(), 2u);
  const auto& messages = bodies[1].Find("messages")->AsArray();
  // The prose before the marker is kept in the conversation and trimmed; the unfinished block is
  // dropped.
  EXPECT_EQ(At(messages[2], "content").AsString(), "Checking");
  // The parser's fault has replaced the stream error, so the model reads about its request and not
  // about the connection.
  EXPECT_THAT(At(messages[3], "content").AsString(),
              HasSubstr("not executed: model returned an incomplete or mixed web tool request."));
}

// An empty tool list takes the plain path even though an executor is given and text tools are on.
TEST_F(WebLoopTest, WithoutToolsItIsAPlainStream) {
  Start(Scenario({Text({"Plain."})}));
  Caller run;
  ASSERT_TRUE(engine_.ChatWithTools(base::Background(), Conversation(), -1, run.OnDelta(), 0.7, true, 0, {},
                                    run.Executor(), nullptr)
                  .Ok());
  EXPECT_EQ(run.Visible(), "Plain.");
  EXPECT_EQ(ChatBodies(*scenario_)[0].Find("tools"), nullptr);
}

}  // namespace
}  // namespace murlo::inference
