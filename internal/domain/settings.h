// Everything that outlives the process: the user's settings, the chats, the projects, one
// draft per chat and the queued (staged) messages per chat. Settings are stored as one JSON
// document whose keys are those of the field table; the saved state's JSON form is the
// legacy state file's format, which carries neither drafts nor staged messages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "internal/domain/attachment.h"
#include "internal/domain/benchmark.h"
#include "internal/domain/conversation.h"
#include "internal/domain/model.h"

namespace murlo::domain {

// The user's settings. The defaults are those of storage::DefaultSettings, which loading
// starts from, so a key missing from a stored document keeps its default.
struct Settings {
  bool DisableUpdateChecks = false;
  float SidebarWidth = 0;  // 0: the view's default
  bool SidebarCollapsed = false;
  int64_t IdleUnloadMinutes = 0;  // 0 or less: never
  std::vector<BenchmarkResult> Benchmarks;
  std::optional<domain::CapacityOptions> CapacityOptions;
  std::optional<CapacityResult> CapacityBenchmark;
  std::string SelectedModel;
  std::string Backend;
  int64_t ContextSize = 0;
  int64_t MaxTokens = 0;  // -1: no limit
  std::string SystemPrompt;
  std::string Verbosity;  // "Standard" or "Detailed"
  std::vector<Model> LocalModels;
  std::string ActiveChat;
  std::string SelectedProject;
  bool WebSearchEnabled = false;
  std::string SearXNGURL;

  bool operator==(const Settings&) const = default;
  static const base::json::Table<Settings>& JSONFields();
};

// The request settings of a staged message, frozen when it was queued.
struct StagedRequest {
  std::string ModelID;
  std::string Backend;
  std::string SystemPrompt;
  int64_t ContextSize = 0;
  int64_t MaxTokens = 0;
  bool SearchEnabled = false;
  std::string SearchAddress;  // the SearXNG address

  bool operator==(const StagedRequest&) const = default;
  static const base::json::Table<StagedRequest>& JSONFields();
};

// A message queued behind a running reply.
struct StagedMessage {
  std::string ID;  // 26 characters of the base32 alphabet
  std::string Text;
  std::vector<Attachment> Images;  // stored apart; never in JSON
  base::Time CreatedAt;
  StagedRequest Request;

  bool operator==(const StagedMessage&) const = default;
  static const base::json::Table<StagedMessage>& JSONFields();
};

// Stored rows that a load could not read (damaged, or written in a form this version
// refuses), by the ID that keys them. They are not part of the state, and every save leaves
// them in the database as they are, so that nothing is lost because it could not be shown.
struct UnloadedRows {
  // Chats with everything that belongs to them: messages and their side rows, status,
  // context, staged messages and the chat's draft.
  std::set<std::string> Chats;
  std::set<std::string> Projects;
  std::set<std::string> Drafts;  // by chat ID

  bool empty() const { return Chats.empty() && Projects.empty() && Drafts.empty(); }
  bool operator==(const UnloadedRows&) const = default;
};

struct SavedState {
  std::map<std::string, std::vector<StagedMessage>> Staged;  // per chat, in sending order
  // Per chat ID; the empty key holds the start screen's composer.
  std::map<std::string, Draft> Drafts;
  domain::Settings Settings;
  std::vector<Conversation> Chats;  // in sidebar order
  std::vector<Project> Projects;    // in sidebar order
  UnloadedRows Unloaded;            // never in JSON

  bool operator==(const SavedState&) const = default;
  static const base::json::Table<SavedState>& JSONFields();
};

}  // namespace murlo::domain
