// The records of a chat and of everything shown inside it: conversations, messages and their
// parts, the compaction checkpoint, projects and drafts. They are plain values; the controller
// owns them on the main thread and background tasks work on copies. Their JSON forms are the
// stored ones (JSON columns of the database and the legacy state file), so the field tables
// below fix key names, key order and omission rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "internal/domain/attachment.h"

namespace murlo::domain {

// One stretch of reasoning, between tool calls.
struct ThinkingSegment {
  std::string Text;
  // How many of the message's tool activities came before this stretch.
  int64_t ToolOffset = 0;
  double DurationSeconds = 0;
  bool Closed = false;

  bool operator==(const ThinkingSegment&) const = default;
  static const base::json::Table<ThinkingSegment>& JSONFields();
};

// A web page used as a source; sources are told apart by URL.
struct WebSource {
  std::string Title;
  std::string URL;
  std::string Excerpt;
  bool Read = false;  // fetched and read, not only listed by a search
  std::string Published;

  bool operator==(const WebSource&) const = default;
  static const base::json::Table<WebSource>& JSONFields();
};

// One web tool call shown inside a reply. A call moves from "running" to "completed",
// "failed" or "stopped" by being replaced under the same ID.
struct ToolActivity {
  std::string ID;  // "web-<round>-<index>"
  std::string Name;
  std::string Before;  // reply text streamed before the first call of a round
  std::string State;
  std::string Error;
  std::vector<WebSource> Sources;

  bool operator==(const ToolActivity&) const = default;
  static const base::json::Table<ToolActivity>& JSONFields();
};

// The error card of a reply that failed.
struct MessageError {
  std::string Title;
  std::string Detail;

  bool operator==(const MessageError&) const = default;
  static const base::json::Table<MessageError>& JSONFields();
};

// Token and timing figures of a reply.
struct ResponseStats {
  std::string Backend;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CachedTokens = 0;
  double TokensPerSecond = 0;
  double PromptSeconds = 0;
  double GenerationSeconds = 0;

  bool operator==(const ResponseStats&) const = default;
  static const base::json::Table<ResponseStats>& JSONFields();
};

// The context size before and after a compaction made at a message.
struct CompactionStats {
  int64_t BeforeTokens = 0;
  int64_t AfterTokens = 0;
  bool AfterResponse = false;  // the compaction ran after the reply, not before it

  bool operator==(const CompactionStats&) const = default;
  static const base::json::Table<CompactionStats>& JSONFields();
};

// The summary that stands for a chat's first Covered messages.
struct ContextCheckpoint {
  std::string Summary;
  int64_t Covered = 0;

  bool operator==(const ContextCheckpoint&) const = default;
  static const base::json::Table<ContextCheckpoint>& JSONFields();
};

// One turn of a chat.
struct Message {
  std::optional<MessageError> Error;
  std::vector<ThinkingSegment> Thoughts;
  std::vector<ToolActivity> ToolActivities;
  std::vector<WebSource> Sources;
  std::vector<Attachment> Images;
  std::string Role;  // "user" or "assistant"
  std::string Content;
  std::string Reasoning;
  std::optional<ResponseStats> Stats;
  base::Time CreatedAt;
  double DurationSeconds = 0;
  bool Unhelpful = false;
  std::optional<CompactionStats> Compaction;

  // Appends streamed reasoning to the whole text and to the open thinking segment, opening
  // one (after the tool activities recorded so far) when there is none.
  void AppendReasoning(std::string_view text);
  // Closes the last thinking segment with its duration, if it is still open.
  void CompleteThinking(double seconds);
  // Closes open reasoning, then records the activity, replacing the one with its ID.
  void RecordToolActivity(const ToolActivity& activity);

  bool operator==(const Message&) const = default;
  static const base::json::Table<Message>& JSONFields();
};

// One chat.
struct Conversation {
  bool SearchDisabled = false;
  std::string ID;  // 24 lowercase hex digits
  std::string Title;
  std::string ModelID;
  std::string ProjectID;  // empty for none
  bool Pinned = false;
  bool Archived = false;
  bool Unread = false;
  base::Time Updated;
  std::vector<Message> Messages;  // oldest first
  std::optional<ContextCheckpoint> Context;

  bool operator==(const Conversation&) const = default;
  static const base::json::Table<Conversation>& JSONFields();
};

// A chat folder.
struct Project {
  std::string ID;
  std::string Name;
  bool Collapsed = false;  // folded in the sidebar

  bool operator==(const Project&) const = default;
  static const base::json::Table<Project>& JSONFields();
};

// Unsent composer content of one chat. It has no JSON form.
struct Draft {
  std::string Text;
  std::vector<Attachment> Images;

  bool operator==(const Draft&) const = default;
};

// A new, empty chat with a fresh random ID, titled "New conversation" and updated now.
Conversation NewConversation(std::string model_id);
// A new project with an ID drawn like a chat's.
Project NewProject(std::string name);

}  // namespace murlo::domain
