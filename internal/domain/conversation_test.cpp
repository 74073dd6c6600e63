/*
 * Pins down how chat records behave: the form of new IDs, how reasoning is cut into segments
 * around tool calls, and the JSON written and read back. Expected JSON is mostly compared as whole
 * strings, so a renamed key, a changed order or a different omission rule fails here. FullMessage
 * supplies a message with every field filled, used once for its exact text and once inside a chat
 * that is encoded and decoded again.
 */
#include "internal/domain/conversation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace murlo::domain {
namespace {

namespace json = base::json;

// Uses EXPECT because the ASSERT macros need a function that returns void. On failure it yields an
// empty string, so the caller's comparison fails as well instead of reading a missing result.
template <class T>
std::string Encode(const T& v) {
  auto out = json::Marshal(v);
  EXPECT_TRUE(out.Ok()) << out.Err().Text();
  return out.Ok() ? *out : "";
}

// Only ID and state vary between the calls, since replacement goes by ID and the state shows which
// record won.
ToolActivity Activity(std::string id, std::string state) {
  ToolActivity a;
  a.ID = std::move(id);
  a.Name = "web_search";
  a.State = std::move(state);
  return a;
}

// ---------------------------------------------------------------------------------------------
// Constructors

TEST(Conversation, NewConversationAndProjectDrawDistinctHexIDs) {
  // Taken before the chat is made, so Updated may equal it but not precede it; a clock that did
  // not tick in between still passes.
  base::Time before = base::Time::Now();
  Conversation a = NewConversation("gemma4-e4b");
  Conversation b = NewConversation("gemma4-e4b");
  Project p = NewProject("Work");
  for (const std::string& id : {a.ID, b.ID, p.ID}) {
    EXPECT_EQ(id.size(), 24u) << id;
    // npos means no character lies outside the set, so uppercase digits would fail too.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  // Both chats were given the same model, so the difference must come from the draw itself.
  EXPECT_NE(a.ID, b.ID);
  EXPECT_NE(a.ID, p.ID);

  EXPECT_EQ(a.Title, "New conversation");
  EXPECT_EQ(a.ModelID, "gemma4-e4b");
  EXPECT_FALSE(a.Updated.Before(before));
  // Everything else is empty.
  Conversation rest = a;
  // Clearing the fields checked above and comparing the rest with a default chat also catches a
  // field added later that NewConversation sets unexpectedly.
  rest.ID.clear();
  rest.Title.clear();
  rest.ModelID.clear();
  rest.Updated = base::Time();
  EXPECT_EQ(rest, Conversation{});

  EXPECT_EQ(p.Name, "Work");
  EXPECT_FALSE(p.Collapsed);
}

// ---------------------------------------------------------------------------------------------
// Reasoning and tool activity

TEST(Message, ReasoningAcrossToolCallsOpensSegmentsAfterTheCallsBeforeThem) {
  Message m;
  m.AppendReasoning("");  // nothing at all, not even an empty segment
  EXPECT_TRUE(m.Thoughts.empty());
  // Nothing closes the segment between these two pieces, so they must end up in one.
  m.AppendReasoning("Let me ");
  m.AppendReasoning("search.");
  m.RecordToolActivity(Activity("web-1-0", "running"));
  m.RecordToolActivity(Activity("web-1-1", "running"));
  // Repeats the first ID, so the list stays at two entries and the next segment gets offset 2, not
  // 3.
  m.RecordToolActivity(Activity("web-1-0", "completed"));
  m.AppendReasoning("Found it.");
  m.CompleteThinking(2.5);
  m.CompleteThinking(9);  // a closed segment keeps its first duration

  EXPECT_EQ(m.Reasoning, "Let me search.Found it.");
  // ASSERT stops the test before the lines below index a list that is too short.
  ASSERT_EQ(m.Thoughts.size(), 2u);
  // The values are text, offset, duration and closed. This segment was closed by the first tool
  // activity, hence a duration of 0.
  EXPECT_EQ(m.Thoughts[0], (ThinkingSegment{"Let me search.", 0, 0, true}));
  EXPECT_EQ(m.Thoughts[1], (ThinkingSegment{"Found it.", 2, 2.5, true}));
  ASSERT_EQ(m.ToolActivities.size(), 2u);
  EXPECT_EQ(m.ToolActivities[0].ID, "web-1-0");
  EXPECT_EQ(m.ToolActivities[0].State, "completed");  // replaced in place
  EXPECT_EQ(m.ToolActivities[1].ID, "web-1-1");
}

TEST(Message, CompleteThinkingWithoutAnOpenSegmentChangesNothing) {
  Message none;
  none.CompleteThinking(1);
  EXPECT_EQ(none, Message{});

  Message closed;
  closed.AppendReasoning("a");
  closed.CompleteThinking(1);
  // A copy of the whole message shows that no field moves, not just the duration.
  Message before = closed;
  closed.CompleteThinking(3);
  EXPECT_EQ(closed, before);
}

// ---------------------------------------------------------------------------------------------
// JSON forms

TEST(ConversationJSON, EmptyRecordsKeepOnlyTheirNeverOmittedKeys) {
  // An empty messages list is written as null because its field has no omission flag, while the
  // empty lists of a Message below leave no key at all.
  EXPECT_EQ(Encode(Conversation{}),
            R"({"id":"","title":"","model_id":"","updated":"0001-01-01T00:00:00Z","messages":null})");
  EXPECT_EQ(Encode(Message{}), R"({"role":"","content":""})");
  EXPECT_EQ(Encode(Project{}), R"({"id":"","name":""})");
  EXPECT_EQ(Encode(ContextCheckpoint{}), R"({"summary":"","covered":0})");
  EXPECT_EQ(Encode(ResponseStats{}), R"({"input_tokens":0,"output_tokens":0})");
  EXPECT_EQ(Encode(Attachment{}), R"({"id":"","name":"","mime":"","Width":0,"Height":0})");
}

// Each field that JSON may omit gets a value that is not empty, so no key of the message can drop
// out of the expected text unnoticed.
Message FullMessage() {
  Message m;
  m.Error = MessageError{"Response failed", "boom"};
  m.Thoughts = {{"think", 0, 1.5, true}};
  WebSource src{"Page", "https://a.example/?q=1&x=<y>", "an extract", true, "2024-01-02"};
  ToolActivity tool = Activity("web-1-0", "failed");
  tool.Before = "Let me look.";
  tool.Error = "timeout";
  tool.Sources = {src};
  m.ToolActivities = {tool};
  // Leaves the optional parts empty, so this source must shrink to its title and url.
  m.Sources = {{"Other", "https://b.example/", "", false, ""}};
  m.Images = {{"ab12", "cat.png", "image/png", 640, 480,
               std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3})}};
  m.Role = "assistant";
  m.Content = "Hi";
  m.Reasoning = "think";
  m.Stats = ResponseStats{"vulkan", 10, 20, 4, 12.5, 0.25, 1.6};
  // 120000000 nanoseconds and an offset of 7200 seconds must come out as ".12" and "+02:00", with
  // trailing zeros dropped.
  m.CreatedAt = base::Time::Date(2024, 5, 6, 7, 8, 9, 120000000, 7200);
  m.DurationSeconds = 2;
  m.Unhelpful = true;
  m.Compaction = CompactionStats{1000, 200, true};
  return m;
}

TEST(ConversationJSON, FullMessageWritesEveryKeyInOrderWithoutImageBytes) {
  EXPECT_EQ(
      Encode(FullMessage()),
      R"({"error":{"title":"Response failed","detail":"boom"},)"
      R"("thoughts":[{"text":"think","tool_offset":0,"duration_seconds":1.5,"closed":true}],)"
      R"("tool_activities":[{"id":"web-1-0","name":"web_search","before":"Let me look.","state":"failed","error":"timeout",)"
      R"("sources":[{"title":"Page","url":"https://a.example/?q=1\u0026x=\u003cy\u003e","excerpt":"an extract","read":true,"published":"2024-01-02"}]}],)"
      R"("sources":[{"title":"Other","url":"https://b.example/"}],)"
      R"("images":[{"id":"ab12","name":"cat.png","mime":"image/png","Width":640,"Height":480}],)"
      R"("role":"assistant","content":"Hi","reasoning":"think",)"
      R"("stats":{"backend":"vulkan","input_tokens":10,"output_tokens":20,"cached_tokens":4,"tokens_per_second":12.5,"prompt_seconds":0.25,"generation_seconds":1.6},)"
      R"("created_at":"2024-05-06T07:08:09.12+02:00","duration_seconds":2,"unhelpful":true,)"
      R"("compaction":{"before_tokens":1000,"after_tokens":200,"after_response":true}})");
}

TEST(ConversationJSON, ConversationRoundTripsWithTimesAndOffsets) {
  Conversation c;
  c.SearchDisabled = true;
  c.ID = "0123456789abcdef01234567";
  c.Title = "Trip";
  c.ModelID = "gemma4-e4b";
  c.ProjectID = "p1";
  c.Pinned = c.Archived = c.Unread = true;
  // Six nanoseconds need all nine decimals, and the negative offset must survive instead of being
  // turned into UTC.
  c.Updated = base::Time::Date(2025, 1, 2, 3, 4, 5, 6, -5 * 3600);
  Message m = FullMessage();
  m.Images[0].Data = nullptr;  // bytes never travel in JSON
  // The empty second message checks that omitted keys come back as defaults.
  c.Messages = {m, Message{}};
  c.Context = ContextCheckpoint{"earlier talk", 1};

  std::string text = Encode(c);
  EXPECT_NE(text.find(R"("updated":"2025-01-02T03:04:05.000000006-05:00")"), std::string::npos);
  Conversation back;
  ASSERT_TRUE(json::Unmarshal(text, back).Ok());
  EXPECT_EQ(back, c);
}

TEST(ConversationJSON, DecodingFillsTheExistingRecord) {
  Conversation c;
  // Filling the record beforehand makes a field left alone distinguishable from one reset to
  // empty.
  c.Title = "kept";
  c.ProjectID = "kept too";
  c.Messages = {Message{}};
  c.Context = ContextCheckpoint{"s", 2};
  // Keys match without regard to case; null clears lists and references only.
  ASSERT_TRUE(json::Unmarshal(R"({"ID":"abc","Model_Id":"m","project_id":null,"messages":null,)"
                              R"("context":null,"unknown":[1,2]})",
                              c)
                  .Ok());
  EXPECT_EQ(c.ID, "abc");
  EXPECT_EQ(c.ModelID, "m");
  // The title had no key and project_id was null; both leave the string as it was.
  EXPECT_EQ(c.Title, "kept");
  EXPECT_EQ(c.ProjectID, "kept too");
  EXPECT_TRUE(c.Messages.empty());
  EXPECT_FALSE(c.Context.has_value());
}

TEST(ConversationJSON, BadInputFailsAndChangesNothing) {
  Message m;
  // JSON has no notation for NaN or infinity, so encoding has to report an error.
  m.DurationSeconds = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(json::Marshal(m).Ok());
  // Cleared so that the next failure can only come from the infinity nested inside Stats.
  m.DurationSeconds = 0;
  m.Stats = ResponseStats{};
  m.Stats->TokensPerSecond = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(json::Marshal(m).Ok());

  Conversation c;
  c.Title = "before";
  // The title pair is complete before the text breaks off, so an unchanged Title shows that
  // nothing from a cut-off document is applied.
  auto status = json::Unmarshal(R"({"title":"after","messages":[)", c);
  ASSERT_FALSE(status.Ok());
  EXPECT_EQ(status.Err().Text(), "unexpected end of JSON input");
  EXPECT_EQ(c.Title, "before");
}

}  // namespace
}  // namespace murlo::domain
