/*
 * Creates chats and projects, splits a reply's reasoning around its tool calls, and fixes how
 * these records look as JSON. A streamed reply passes through AppendReasoning, RecordToolActivity
 * and CompleteThinking, which meet in one piece of state: whether the last entry of Thoughts is
 * still open. Text joins that entry while it is open; finishing the thinking or recording a tool
 * activity closes it, so later text begins another. The field tables are built on first use and
 * handed out by reference, and the order of their Field calls is the order of the written keys.
 */
#include "internal/domain/conversation.h"

#include <algorithm>

#include "base/random.h"

namespace murlo::domain {

namespace json = base::json;
using json::kOmitEmpty;
using json::kOmitZero;

// ---------------------------------------------------------------------------------------------
// Constructors

namespace {

// 12 secure random bytes as 24 lowercase hex digits: chats and projects share the form.
std::string NewID() { return base::RandomHex(12); }

}  // namespace

// Fields not set here keep their defaults, so the chat starts in no project, neither pinned nor
// archived, with no messages and no checkpoint.
Conversation NewConversation(std::string model_id) {
  Conversation c;
  // The ID is drawn without looking at existing chats; that two never meet rests on the 96 random
  // bits alone.
  c.ID = NewID();
  c.Title = "New conversation";
  c.ModelID = std::move(model_id);
  c.Updated = base::Time::Now();
  return c;
}

Project NewProject(std::string name) {
  Project p;
  p.ID = NewID();
  p.Name = std::move(name);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Reasoning and tool activity

void Message::AppendReasoning(std::string_view text) {
  // Leaving before anything is touched keeps an empty piece from opening a blank segment.
  if (text.empty()) return;
  // Pieces are joined with no separator, even across segments: "Let me search." and "Found it."
  // become "Let me search.Found it.". As long as both are written only here, Reasoning equals the
  // segment texts put end to end.
  Reasoning.append(text);
  // The empty test must come first, because back() on an empty vector is undefined.
  if (Thoughts.empty() || Thoughts.back().Closed) {
    ThinkingSegment segment;
    // The offset counts entries, not updates: two activities of which one was later replaced still
    // give 2, which places this segment after index 1.
    segment.ToolOffset = static_cast<int64_t>(ToolActivities.size());
    Thoughts.push_back(std::move(segment));
  }
  Thoughts.back().Text.append(text);
}

// The duration is supplied by the caller; nothing is timed here.
void Message::CompleteThinking(double seconds) {
  // The first close wins: after 2.5, a second call with 9 leaves 2.5. This also lets
  // RecordToolActivity call in without checking whether any reasoning is open.
  if (Thoughts.empty() || Thoughts.back().Closed) return;
  Thoughts.back().Closed = true;
  Thoughts.back().DurationSeconds = seconds;
}

void Message::RecordToolActivity(const ToolActivity& activity) {
  // Zero stands for a duration not given. A caller that knows the real one must call
  // CompleteThinking before recording the activity, since the closed segment no longer accepts it.
  // An update to an existing activity closes open reasoning just as a new one does.
  CompleteThinking(0);
  // Matching is by ID alone, and the entry found is overwritten where it stands. Positions must
  // not shift, because the ToolOffset of earlier segments counts on them.
  auto it = std::find_if(ToolActivities.begin(), ToolActivities.end(),
                         [&](const ToolActivity& a) { return a.ID == activity.ID; });
  // The whole record is replaced and nothing is merged, so an update has to carry Before and
  // Sources again or they are lost.
  if (it != ToolActivities.end()) {
    *it = activity;
  } else {
    // Growing the list is what raises the ToolOffset of the next segment.
    ToolActivities.push_back(activity);
  }
}

// ---------------------------------------------------------------------------------------------
// Field tables

const json::Table<ThinkingSegment>& ThinkingSegment::JSONFields() {
  // A function-local static is built once, on the first call, even if threads race for it.
  // tool_offset has no omission flag, so the 0 of reasoning that precedes the first tool call is
  // still written.
  static const auto table = json::Table<ThinkingSegment>("domain.ThinkingSegment")
                                .Field("text", &ThinkingSegment::Text)
                                .Field("tool_offset", &ThinkingSegment::ToolOffset)
                                .Field("duration_seconds", &ThinkingSegment::DurationSeconds, kOmitEmpty)
                                .Field("closed", &ThinkingSegment::Closed, kOmitEmpty);
  return table;
}

const json::Table<WebSource>& WebSource::JSONFields() {
  static const auto table = json::Table<WebSource>("domain.WebSource")
                                .Field("title", &WebSource::Title)
                                .Field("url", &WebSource::URL)
                                .Field("excerpt", &WebSource::Excerpt, kOmitEmpty)
                                .Field("read", &WebSource::Read, kOmitEmpty)
                                .Field("published", &WebSource::Published, kOmitEmpty);
  return table;
}

const json::Table<ToolActivity>& ToolActivity::JSONFields() {
  // The state is written even when empty, while before, error and sources appear only when they
  // hold something.
  static const auto table = json::Table<ToolActivity>("domain.ToolActivity")
                                .Field("id", &ToolActivity::ID)
                                .Field("name", &ToolActivity::Name)
                                .Field("before", &ToolActivity::Before, kOmitEmpty)
                                .Field("state", &ToolActivity::State)
                                .Field("error", &ToolActivity::Error, kOmitEmpty)
                                .Field("sources", &ToolActivity::Sources, kOmitEmpty);
  return table;
}

const json::Table<MessageError>& MessageError::JSONFields() {
  static const auto table = json::Table<MessageError>("domain.MessageError")
                                .Field("title", &MessageError::Title)
                                .Field("detail", &MessageError::Detail);
  return table;
}

const json::Table<ResponseStats>& ResponseStats::JSONFields() {
  // A zero in an omitted figure leaves no key, so zero cached tokens and a count never filled in
  // look the same in JSON. The input and output counts are written even at zero.
  static const auto table =
      json::Table<ResponseStats>("domain.ResponseStats")
          .Field("backend", &ResponseStats::Backend, kOmitEmpty)
          .Field("input_tokens", &ResponseStats::InputTokens)
          .Field("output_tokens", &ResponseStats::OutputTokens)
          .Field("cached_tokens", &ResponseStats::CachedTokens, kOmitEmpty)
          .Field("tokens_per_second", &ResponseStats::TokensPerSecond, kOmitEmpty)
          .Field("prompt_seconds", &ResponseStats::PromptSeconds, kOmitEmpty)
          .Field("generation_seconds", &ResponseStats::GenerationSeconds, kOmitEmpty);
  return table;
}

const json::Table<CompactionStats>& CompactionStats::JSONFields() {
  static const auto table = json::Table<CompactionStats>("domain.CompactionStats")
                                .Field("before_tokens", &CompactionStats::BeforeTokens)
                                .Field("after_tokens", &CompactionStats::AfterTokens)
                                .Field("after_response", &CompactionStats::AfterResponse, kOmitEmpty);
  return table;
}

const json::Table<ContextCheckpoint>& ContextCheckpoint::JSONFields() {
  static const auto table = json::Table<ContextCheckpoint>("domain.ContextCheckpoint")
                                .Field("summary", &ContextCheckpoint::Summary)
                                .Field("covered", &ContextCheckpoint::Covered);
  return table;
}

const json::Table<Message>& Message::JSONFields() {
  // Role and content are the only keys of a default message. created_at is dropped when unset,
  // where it would otherwise be written as year 1, as a chat's updated is. The durations must be
  // finite: a NaN makes encoding the message fail.
  static const auto table = json::Table<Message>("domain.Message")
                                .Field("error", &Message::Error, kOmitEmpty)
                                .Field("thoughts", &Message::Thoughts, kOmitEmpty)
                                .Field("tool_activities", &Message::ToolActivities, kOmitEmpty)
                                .Field("sources", &Message::Sources, kOmitEmpty)
                                .Field("images", &Message::Images, kOmitEmpty)
                                .Field("role", &Message::Role)
                                .Field("content", &Message::Content)
                                .Field("reasoning", &Message::Reasoning, kOmitEmpty)
                                .Field("stats", &Message::Stats, kOmitEmpty)
                                .Field("created_at", &Message::CreatedAt, kOmitZero)
                                .Field("duration_seconds", &Message::DurationSeconds, kOmitEmpty)
                                .Field("unhelpful", &Message::Unhelpful, kOmitEmpty)
                                .Field("compaction", &Message::Compaction, kOmitEmpty);
  return table;
}

const json::Table<Conversation>& Conversation::JSONFields() {
  // Decoding leaves fields without a key as they were, and false flags are omitted here. Decode
  // into a fresh Conversation, or an old true in pinned or archived survives. messages has no
  // omission flag, so an empty chat writes it as null.
  static const auto table = json::Table<Conversation>("domain.Conversation")
                                .Field("search_disabled", &Conversation::SearchDisabled, kOmitEmpty)
                                .Field("id", &Conversation::ID)
                                .Field("title", &Conversation::Title)
                                .Field("model_id", &Conversation::ModelID)
                                .Field("project_id", &Conversation::ProjectID, kOmitEmpty)
                                .Field("pinned", &Conversation::Pinned, kOmitEmpty)
                                .Field("archived", &Conversation::Archived, kOmitEmpty)
                                .Field("unread", &Conversation::Unread, kOmitEmpty)
                                .Field("updated", &Conversation::Updated)
                                .Field("messages", &Conversation::Messages)
                                .Field("context", &Conversation::Context, kOmitEmpty);
  return table;
}

const json::Table<Project>& Project::JSONFields() {
  static const auto table = json::Table<Project>("domain.Project")
                                .Field("id", &Project::ID)
                                .Field("name", &Project::Name)
                                .Field("collapsed", &Project::Collapsed, kOmitEmpty);
  return table;
}

}  // namespace murlo::domain
