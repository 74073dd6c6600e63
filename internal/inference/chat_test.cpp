/*
 * Checks the chat code at three levels: message and body encoding compared as exact JSON text, the
 * stream reader fed from strings, and Engine::ChatStream run against a scripted fake server.
 * Describe turns each delta into one line, so the stream tests compare whole sequences of deltas,
 * order included. ReadStream plays the connection for the reader tests, while the engine tests
 * start a FakeScenario first and then collect deltas through the callback. Failures are compared
 * by their full message, so a change of wording in the code has to be made here too.
 */
#include "internal/inference/chat.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/inference/engine.h"
#include "internal/inference/fake_server_test.h"
#include "internal/inference/sse.h"
#include "testing/growing_limit.h"

namespace murlo::inference {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::FakeScenario;
using testing::StartFake;

domain::Message Text(const char* role, std::string content) {
  domain::Message m;
  m.Role = role;
  m.Content = std::move(content);
  return m;
}

// An empty byte list leaves Data unset, which makes the attachment count as missing:
// encodeMessages sees size 0.
domain::Attachment Image(const char* name, std::vector<uint8_t> bytes, const char* mime = "image/png") {
  domain::Attachment a;
  a.Name = name;
  a.MIME = mime;
  if (!bytes.empty()) a.Data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return a;
}

// ---------------------------------------------------------------------------------------------
// Messages and request bodies

TEST(EncodeMessages, TextImagesAndMissingBytes) {
  // Covers text after images, images alone, and no image at all. The byte counts differ on purpose
  // to reach each base64 padding: four bytes or one end in "==", two end in "=", three need none.
  domain::Message with_text = Text("user", "What is this?");
  with_text.Images = {Image("a.png", {'a', 'b', 'c', 'd'}), Image("b.jpg", {0xff, 0xd8}, "image/jpeg")};
  domain::Message images_only = Text("user", "");
  images_only.Images = {Image("a.png", {1}), Image("b.png", {2, 3, 4})};
  // Empty text and some reasoning: content must still appear as "", next to reasoning_content.
  domain::Message reply = Text("assistant", "");
  reply.Reasoning = "thought";

  auto encoded = encodeMessages({with_text, images_only, reply});
  ASSERT_TRUE(encoded.Ok());
  std::vector<std::string> bodies;
  // Marshalling goes through requestMessage's field table, so key order and omitted fields are
  // checked along with the content.
  for (const auto& m : *encoded) bodies.push_back(*base::json::Marshal(m));
  EXPECT_THAT(bodies,
              ElementsAre(R"({"role":"user","content":[{"image_url":{"url":"data:image/png;base64,YWJjZA=="},"type":"image_url"},)"
                          R"({"image_url":{"url":"data:image/jpeg;base64,/9g="},"type":"image_url"},{"text":"What is this?","type":"text"}]})",
                          R"({"role":"user","content":[{"image_url":{"url":"data:image/png;base64,AQ=="},"type":"image_url"},)"
                          R"({"image_url":{"url":"data:image/png;base64,AgME"},"type":"image_url"}]})",
                          R"({"role":"assistant","content":"","reasoning_content":"thought"})"));

  // The text does not save the message: an image without bytes fails the call, and the error names
  // the image.
  domain::Message broken = Text("user", "x");
  broken.Images = {Image("lost.png", {})};
  auto failed = encodeMessages({broken});
  ASSERT_FALSE(failed.Ok());
  EXPECT_EQ(failed.Err().Text(), "image lost.png is missing");
}

// Compares bodies as whole strings, so a moved, added or dropped key fails the test. The table
// covers a model without a preset and both preset families with thinking on and off; the second
// half covers tools and tool messages.
TEST(ChatRequestBody, KeyOrderPresetsAndTools) {
  std::vector<requestMessage> messages = *encodeMessages({Text("user", "Hi <b> & co")});
  // Head and tail are the same in every case; only the sampling keys between them and the thinking
  // flag after them vary.
  const std::string head = R"({"model":"local-model","messages":[{"role":"user","content":"Hi \u003cb\u003e \u0026 co"}],"stream":true,)";
  const std::string tail = R"("stream_options":{"include_usage":true},"timings_per_token":true,"return_progress":true,)";
  struct Case {
    const char* model;
    bool thinking_off;
    double temperature;
    std::string sampling;  // from max_tokens to the stream options
    // Pasted into the expected body as a JSON literal, so it is "false" exactly where thinking_off
    // is true.
    const char* thinking;
  } cases[] = {
      {"qwen3-8b", false, 0.7, R"("max_tokens":-1,"temperature":0.7,)", "true"},
      {"gemma4-e4b", false, 0.7, R"("max_tokens":-1,"temperature":1,"top_p":0.95,"top_k":64,"min_p":0,)", "true"},
      {"gemma4-e4b", true, 0.2, R"("max_tokens":-1,"temperature":0.2,)", "false"},
      {"bonsai2-8b", false, 0.7,
       R"("max_tokens":-1,"temperature":1,"top_p":0.95,"top_k":20,"min_p":0,"presence_penalty":1,"repeat_penalty":1,)", "true"},
      {"bonsai2-8b", true, 0.2,
       R"("max_tokens":-1,"temperature":0.7,"top_p":0.8,"top_k":20,"min_p":0,"presence_penalty":1.5,"repeat_penalty":1,)",
       "false"},
  };
  for (const Case& c : cases) {
    // Filled by position: token limit, temperature, thinking off, model id. Reordering the fields
    // of chatRequestOptions would change what is tested here.
    chatRequestOptions o{-1, c.temperature, c.thinking_off, c.model};
    auto body = chatRequestBody(messages, o, {});
    ASSERT_TRUE(body.Ok());
    EXPECT_EQ(*body, head + c.sampling + tail + R"("chat_template_kwargs":{"enable_thinking":)" + c.thinking +
                         R"(},"parallel_tool_calls":false})")
        << c.model << " thinking off " << c.thinking_off;
  }

  // The schema is parsed with type before properties, yet the expected body has properties first:
  // object keys do not keep the order of the source.
  base::json::Value schema = *base::json::Value::Parse(R"({"type":"object","properties":{"q":{"type":"string"}}})");
  requestMessage call;
  call.Role = "assistant";
  call.Content = "";
  // The arguments are JSON text, not a JSON object, so their quotes come out escaped inside a
  // string in the expected body.
  call.ToolCalls = {{"call_1", "function", {"web_search", R"({"q":"x"})"}}};
  requestMessage answer;
  answer.Role = "tool";
  answer.Content = "result";
  answer.ToolCallID = "call_1";
  // Set only to show that it leaves no trace in the expected body.
  answer.Evidence = true;
  // A token limit of 0 must be written as 0 rather than left out, and the model "m" matches no
  // preset, so 0.7 stays the only sampling value.
  auto body = chatRequestBody({call, answer}, {0, 0.7, false, "m"}, {DefineTool("web_search", "Search the web", schema)});
  ASSERT_TRUE(body.Ok());
  EXPECT_EQ(*body,
            R"({"model":"local-model","messages":[{"role":"assistant","content":"","tool_calls":[{"id":"call_1","type":"function",)"
            R"("function":{"name":"web_search","arguments":"{\"q\":\"x\"}"}}]},{"role":"tool","content":"result","tool_call_id":"call_1"}],)"
            R"("stream":true,"max_tokens":0,"temperature":0.7,"stream_options":{"include_usage":true},"timings_per_token":true,)"
            R"("return_progress":true,"chat_template_kwargs":{"enable_thinking":true},"tools":[{"type":"function","function":)"
            R"({"name":"web_search","description":"Search the web","parameters":{"properties":{"q":{"type":"string"}},"type":"object"}}}],)"
            R"("tool_choice":"auto","parallel_tool_calls":false})");
}

// ---------------------------------------------------------------------------------------------
// The stream reader, fed from text

// A delta as one line: the fields it sets, in a fixed order.
std::string Describe(const Delta& d) {
  // Only fields that are set add a part, so a delta that says nothing gives "". The order here is
  // fixed and not that of the struct: a delta with content that also ends the reasoning reads "C:b
  // RD".
  std::vector<std::string> parts;
  if (d.Progress) {
    parts.push_back(fmt::format("P:{}", d.Progress->Phase));
    // The counts are shown for this phase alone; "P:processing 33/4/10" means 33 in total, 4
    // cached and 10 processed.
    if (d.Progress->Phase == "processing") {
      parts.back() += fmt::format(" {}/{}/{}", d.Progress->Total, d.Progress->Cached, d.Progress->Processed);
    }
  }
  if (!d.Reasoning.empty()) parts.push_back("R:" + d.Reasoning);
  if (!d.Content.empty()) parts.push_back("C:" + d.Content);
  for (const auto& t : d.ToolCalls) {
    parts.push_back(fmt::format("T:{}:{}:{}:{}", t.Index, t.ID, t.Function.Name, t.Function.Arguments));
  }
  if (d.ReasoningDone) parts.push_back("RD");
  if (d.Stats) {
    // The backend comes last, so figures straight from the reader, which leaves it empty, end in a
    // space. The expected strings in the reader test rely on that.
    parts.push_back(fmt::format("S:{}/{}/{} {}tps {}s {}s {}", d.Stats->InputTokens, d.Stats->OutputTokens,
                                d.Stats->CachedTokens, d.Stats->TokensPerSecond, d.Stats->PromptSeconds,
                                d.Stats->GenerationSeconds, d.Stats->Backend));
  }
  if (!d.FinishReason.empty()) parts.push_back("F:" + d.FinishReason);
  std::string out;
  // The separator goes in only once something has been written, so the line has no leading space.
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// The outcome of one run of the reader. Deltas are kept on failure too, since a broken stream
// still hands out what came before the break.
struct Read {
  std::string err;  // "" for success
  std::vector<std::string> deltas;
};

// Reads `stream` handed over `chunk` bytes at a time.
Read ReadStream(const std::string& stream, size_t chunk) {
  size_t pos = 0;
  ReadFunc read = [&](char* buf, size_t size) -> base::Result<size_t> {
    // The smallest of the reader's buffer, the chunk and what is left, so the copy can overrun
    // neither side.
    size_t n = std::min({size, chunk, stream.size() - pos});
    std::copy_n(stream.data() + pos, n, buf);
    pos += n;
    return n;
  };
  Read r;
  base::Status st = readChatSSE(read, [&](Delta d) { r.deltas.push_back(Describe(d)); });
  if (!st.Ok()) r.err = st.Err().Text();
  return r;
}

// One server-sent event: a data line and the blank line that ends it.
std::string Ev(const std::string& json) { return "data: " + json + "\n\n"; }
// The text is pasted into the JSON unescaped, so it must hold no quotes or backslashes. The same
// goes for Reasoning.
std::string Content(const std::string& text) {
  return Ev(R"({"choices":[{"finish_reason":null,"index":0,"delta":{"content":")" + text + R"("}}]})");
}
std::string Reasoning(const std::string& text) {
  return Ev(R"({"choices":[{"finish_reason":null,"index":0,"delta":{"reasoning_content":")" + text + R"("}}]})");
}
// The end marker of the stream. A stream passes as complete with this or with a finish reason;
// with neither, the reader returns kIncomplete.
const std::string kDone = "data: [DONE]\n\n";
const std::string kFinish = Ev(R"({"choices":[{"finish_reason":"stop","index":0,"delta":{}}]})");
const std::string kIncomplete = "chat stream ended before completion; partial reply was kept";

// Each case gives a stream, the expected error ("" for success) and the expected deltas. In
// "timings then usage" the input is 4 cached + 29 prompt = 33 tokens until the usage arrives;
// after that the usage's 16 and 3 win over the timings' 15 and 4. The rate counts intervals, not
// tokens: (15 - 1) / 0.5 s = 28, not the 30 the server states.
TEST(ReadChatSSE, EventsFramingAndEndings) {
  struct Case {
    const char* name;
    // Raw bytes as they would arrive. "no space after data" cuts the six characters of "data: "
    // off a ready event and puts back "data:" alone; "line too long" puts kMaxChatLine characters
    // after a short start, which takes the line just past the limit.
    std::string stream;
    std::string err;
    // The phase "generating" is expected once, on the first delta with output, and "RD" once for
    // each stretch of reasoning, also when the stream ends or fails in the middle of it.
    std::vector<std::string> deltas;
  } cases[] = {
      {"done", Content("Hi") + kDone, "", {"P:generating C:Hi"}},
      {"no done, no finish", Content("Hi"), kIncomplete, {"P:generating C:Hi"}},
      {"finish without done", Content("Hi") + kFinish, "", {"P:generating C:Hi", "F:stop"}},
      {"nothing after done is read", kDone + "data: {broken\n\n", "", {}},
      {"no space after data", "data:" + Content("Hi").substr(6) + kDone, "", {"P:generating C:Hi"}},
      {"two spaces keep one", "data:  [DONE]\n\n", "invalid chat stream: invalid character 'D' looking for beginning of value", {}},
      {"data lines joined", "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"x\"}}]}\n\n" + kDone, "", {"P:generating C:x"}},
      {"comments and fields ignored", ": ping\nevent: message\nid: 7\n" + Content("a") + ":\n\n" + kDone, "", {"P:generating C:a"}},
      {"CRLF", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n", "", {"P:generating C:a"}},
      {"last event without blank line", Content("a") + "data: [DONE]", "", {"P:generating C:a"}},
      {"role-only chunks say nothing",
       Ev(R"({"choices":[{"finish_reason":null,"index":0,"delta":{"role":"assistant","content":null}}]})") + kDone, "", {}},
      {"reasoning only", Reasoning("a") + Reasoning("b") + kDone, "", {"P:generating R:a", "R:b", "RD"}},
      {"content ends reasoning", Reasoning("a") + Content("b") + Content("c") + kDone, "",
       {"P:generating R:a", "C:b RD", "C:c"}},
      {"reasoning restarts the clock", Reasoning("a") + Content("b") + Reasoning("c") + kFinish, "",
       {"P:generating R:a", "C:b RD", "R:c", "RD F:stop"}},
      {"progress then first content",
       Ev(R"({"choices":[],"prompt_progress":{"total":33,"cache":4,"processed":10,"time_ms":0}})") +
           Ev(R"({"choices":[{"delta":{"content":"x"}}],"prompt_progress":{"total":33,"cache":4,"processed":33}})") + kDone,
       "", {"P:processing 33/4/10", "P:generating C:x"}},
      {"timings then usage",
       Ev(R"({"choices":[],"timings":{"cache_n":4,"prompt_n":29,"prompt_ms":120,"predicted_n":0,"predicted_ms":0,"predicted_per_second":null}})") +
           Ev(R"({"choices":[],"usage":{"completion_tokens":16,"prompt_tokens":33,"total_tokens":49,"prompt_tokens_details":{"cached_tokens":3}},)"
              R"("timings":{"cache_n":4,"prompt_n":29,"prompt_ms":120,"predicted_n":15,"predicted_ms":500,"predicted_per_second":30}})") +
           kDone,
       "", {"S:33/0/4 0tps 0.12s 0s ", "P:generating S:33/16/3 28tps 0.12s 0.5s "}},
      {"tool call fragments",
       Ev(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"web_search","arguments":""}}]}}]})") +
           Ev(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"q\":1}"}}]}}]})") +
           Ev(R"({"choices":[{"finish_reason":"tool_calls","delta":{}}]})") + kDone,
       "", {"P:generating T:0:call_1:web_search:", "T:0:::{\"q\":1}", "F:tool_calls"}},
      {"keys match without case", Ev(R"({"Choices":[{"Delta":{"Content":"x"}}]})") + kDone, "", {"P:generating C:x"}},
      {"invalid json", Content("a") + "data: {x\n\n", "invalid chat stream: invalid character 'x' looking for beginning of object key string",
       {"P:generating C:a"}},
      {"error event", Reasoning("a") + Ev(R"({"error":{"code":500,"message":"The model produced output that does not match the expected peg-native format","type":"server_error"}})"),
       "The model produced output that does not match the expected peg-native format", {"P:generating R:a", "RD"}},
      {"line too long", "data: \"" + std::string(kMaxChatLine, 'x'), "line too long (limit 2097152 bytes)", {}},
  };
  for (const Case& c : cases) {
    // One and seven bytes at a time split lines, keys and line ends across reads; the last size
    // hands over a short stream in one piece. The result must not depend on the split.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      // The over-long line has more than two million characters, so it runs only with the large
      // chunk; byte by byte it would take as many reads.
      if (chunk < 64 && c.stream.size() > 100000) continue;
      Read r = ReadStream(c.stream, chunk);
      EXPECT_EQ(r.err, c.err) << c.name << " in chunks of " << chunk;
      EXPECT_THAT(r.deltas, ElementsAreArray(c.deltas)) << c.name << " in chunks of " << chunk;
    }
  }
}

// The clock must start at the first reasoning delta and stop at the first content, so a pause
// between the two has to show in ReasoningSeconds.
TEST(ReadChatSSE, ReasoningSecondsRunFromTheFirstReasoning) {
  std::string part1 = Reasoning("a") + Reasoning("b");
  std::string stream = part1 + Content("c") + kDone;
  size_t pos = 0;
  ReadFunc read = [&](char* buf, size_t size) -> base::Result<size_t> {
    // True once: after all the reasoning has been handed over and before the first byte of the
    // content. The sleep therefore falls inside the measured time.
    if (pos == part1.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A read never crosses from the first part into the second; otherwise pos could jump past the
    // point where the sleep is due.
    size_t n = std::min(size, (pos < part1.size() ? part1.size() : stream.size()) - pos);
    std::copy_n(stream.data() + pos, n, buf);
    pos += n;
    return n;
  };
  std::vector<Delta> deltas;
  ASSERT_TRUE(readChatSSE(read, [&](Delta d) { deltas.push_back(d); }).Ok());
  // Two for the reasoning and one for the content; the last also carries ReasoningDone.
  ASSERT_EQ(deltas.size(), 3u);
  EXPECT_TRUE(deltas[2].ReasoningDone);
  // Only a lower bound: sleep_for waits at least the time asked, while a busy machine may take
  // longer.
  EXPECT_GE(deltas[2].ReasoningSeconds, 0.05);
}

// ---------------------------------------------------------------------------------------------
// Against the fake server

TEST(ChatStream, StreamsTheRealServersEventsIntoDeltas) {
  // Two reasoning and three content tokens, five in all: they are Tok0 to tok4 in the expected
  // lines, and the output count runs from 1 to 5.
  FakeScenario s(R"({"chat": [{"generate": {"reasoning": 2, "content": 3}}]})");
  Engine e;
  ASSERT_TRUE(StartFake(e, s, "qwen3-8b").Ok());
  std::vector<domain::Message> messages = {Text("system", "Be brief."), Text("user", "Hello there friend")};
  // The progress events carry no figures (the first one of the second request has the
  // previous request's, as a reused slot does); the first token's rate (about a million
  // tokens a second from its 0.001 ms) is not shown; the phase never goes back. The server
  // paces its tokens 0.45 ms apart, so the rate is that pace from the second token on (its
  // own figure, n tokens over n - 1 intervals, starts at twice that).
  const std::vector<std::string> want = {
      "P:request", "P:waiting", "P:processing 21/0/0", "P:processing 21/0/21",
      "P:generating R:Tok0 S:21/1/0 0tps 0.021s 1e-06s cpu",
      "R: tok1 S:21/2/0 2222.222222222222tps 0.021s 0.00045s cpu",
      "C:Tok2 RD S:21/3/0 2222.222222222222tps 0.021s 0.0009s cpu",
      "C: tok3 S:21/4/0 2222.222222222222tps 0.021s 0.00135s cpu",
      "C: tok4 S:21/5/0 2222.222222222222tps 0.021s 0.0018s cpu", "F:stop",
      "S:21/5/0 2222.222222222222tps 0.021s 0.0018s cpu"};
  // The same request twice on one engine must give the same lines, although the server's second
  // run starts from a slot that was used before.
  for (const char* request : {"fresh slot", "reused slot"}) {
    SCOPED_TRACE(request);
    std::vector<std::string> described;
    ASSERT_TRUE(e.ChatStream(base::Background(), messages, -1, [&](Delta d) { described.push_back(Describe(d)); }, 0.7)
                    .Ok());
    // The rate can be traced by hand: at the third token 0.0009 s have passed over two intervals,
    // and 2 / 0.0009 is 2222.2 tokens a second. The backend "cpu" at the end is what chatRound
    // stamps on the figures.
    EXPECT_THAT(described, ElementsAreArray(want));
  }

  std::vector<testing::Recorded> sent = s.Requests("/v1/chat/completions");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Authorization, "Bearer " + s.Key());
  // The body on the wire must equal the one built directly with the model id the engine was
  // started with, which shows that chatRound passes the running model on.
  EXPECT_EQ(sent[0].Body, *chatRequestBody(*encodeMessages(messages), {-1, 0.7, false, "qwen3-8b"}, {}));
}

// Each way a request can fail, with its exact message: a bad status, an error event in the stream,
// and a stream that ends too early. The last part asks an engine that was never started.
TEST(ChatStream, Failures) {
  // Longer than the 4096 bytes chatRound reads of an error body, so the expected message holds
  // only the first 4096.
  std::string big(10000, 'e');
  struct Case {
    const char* name;
    std::string answer;
    std::string err;
  } cases[] = {
      {"status", R"({"status": 503, "body": ")" + big + R"("})", "chat HTTP 503: " + big.substr(0, 4096)},
      {"error event",
       R"({"events": [{"data": {"choices":[{"delta":{"content":"par"}}]}},)"
       R"({"data": {"error":{"code":500,"message":"The model produced output that does not match the expected peg-native format","type":"server_error"}}}]})",
       "The model produced output that does not match the expected peg-native format"},
      {"cut short", R"({"events": [{"data": {"choices":[{"delta":{"content":"par"}}]}}]})", kIncomplete},
      {"context too long", R"({"status": 400, "body": "{\"error\":{\"code\":400}}"})",
       R"(chat HTTP 400: {"error":{"code":400}})"},
  };
  // The fake gives its answers in turn.
  std::string answers;
  // Joined in table order, and the loop below asks in the same order, so each case meets its own
  // answer.
  for (const Case& c : cases) answers += (answers.empty() ? "" : ",") + c.answer;
  FakeScenario s(R"({"chat": [)" + answers + "]}");
  Engine e;
  ASSERT_TRUE(StartFake(e, s).Ok());
  for (const Case& c : cases) {
    // The null callback also checks that chatRound and the reader manage without a receiver.
    base::Status st = e.ChatStream(base::Background(), {Text("user", "hi")}, -1, nullptr, 0.7);
    ASSERT_FALSE(st.Ok()) << c.name;
    EXPECT_EQ(st.Err().Text(), c.err) << c.name;
  }

  Engine idle;
  base::Status st = idle.ChatStream(base::Background(), {Text("user", "hi")}, -1, nullptr, 0.7);
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "load a model before sending a message");
}

// A caller's cancel or deadline must come back as the context's own error, not as the read error
// it causes in the connection.
TEST(ChatStream, CancellationReturnsTheContextsError) {
  // After one reasoning event the fake keeps the connection open, so nothing but the context can
  // end the call.
  FakeScenario s(R"({"chat": [{"events": [{"data": {"choices":[{"delta":{"reasoning_content":"hm"}}]}}], "hang": true}]})");
  Engine e;
  ASSERT_TRUE(StartFake(e, s).Ok());
  // What arrived stands, and the reasoning that was cut off is closed.
  const std::vector<std::string> kSeen = {"P:request", "P:waiting", "P:generating R:hm", "RD"};

  base::Cancelable cancelled = base::WithCancel(base::Background());
  std::vector<std::string> seen;
  base::Status st = e.ChatStream(cancelled.ctx, {Text("user", "hi")}, -1, [&](Delta d) {
    seen.push_back(Describe(d));
    // Cancels from inside the callback, while ChatStream is still running. The closing "RD" has to
    // arrive even after that.
    if (!d.Reasoning.empty()) cancelled.cancel();
  }, 0.7);
  ASSERT_FALSE(st.Ok());
  EXPECT_TRUE(base::Is(st.Err(), base::Canceled)) << st.Err().Text();
  EXPECT_EQ(st.Err().Text(), "context canceled");
  EXPECT_EQ(seen, kSeen);

  // A deadline that comes while the stream hangs after the reasoning.
  testing_support::WithGrowingLimit([&](std::chrono::milliseconds limit) {
    // A fresh context for every attempt, as each has its own limit; the list of deltas starts
    // empty for the same reason.
    base::Cancelable timed = base::WithTimeout(base::Background(), limit);
    std::vector<std::string> seen;
    base::Status st = e.ChatStream(timed.ctx, {Text("user", "hi")}, -1, [&](Delta d) {
      seen.push_back(Describe(d));
    }, 0.7);
    // The deadline may strike before the reasoning has arrived. Such a run proves nothing, so it
    // returns false ahead of the expectations instead of failing them.
    if (std::find(seen.begin(), seen.end(), kSeen[2]) == seen.end()) return false;
    EXPECT_FALSE(st.Ok());
    EXPECT_TRUE(base::Is(st.Err(), base::DeadlineExceeded)) << st.Err().Text();
    EXPECT_EQ(st.Err().Text(), "context deadline exceeded");
    EXPECT_EQ(seen, kSeen);
    return true;
  });
}

// A stream that the engine's Stop cuts short reads as stopped (a cancellation), not as the
// bare read error of the connection.
TEST(ChatStream, StoppingTheEngineReadsAsStopped) {
  // The hang leaves Stop as the only thing that can end this stream.
  FakeScenario s(R"({"chat": [{"events": [{"data": {"choices":[{"delta":{"content":"par"}}]}}], "hang": true}]})");
  Engine e;
  ASSERT_TRUE(StartFake(e, s).Ok());
  std::vector<std::string> seen;
  base::Status st = e.ChatStream(base::Background(), {Text("user", "hi")}, -1, [&](Delta d) {
    seen.push_back(Describe(d));
    if (!d.Content.empty()) {
      // Stop is called on the streaming task itself, in the middle of a delta, so it must be able
      // to return while ChatStream is still reading.
      ASSERT_TRUE(e.Stop().Ok());
    }
  }, 0.7);
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "engine stopped before the reply finished; partial reply was kept");
  // The background context is never cancelled, so this cancellation can only come from the
  // stopped-engine branch of chatRound. Callers can thus treat a stop like a cancel and still tell
  // them apart by the text.
  EXPECT_TRUE(base::Is(st.Err(), base::Canceled));
  // No "RD" at the end, in contrast to the cancelled stream above: there was no reasoning to
  // close.
  EXPECT_THAT(seen, ElementsAre("P:request", "P:waiting", "P:generating C:par"));
}

}  // namespace
}  // namespace murlo::inference
