/*
 * Defines the JSON form of the persisted types as tables that pair each key with a member, used
 * for both writing and reading. Keys are written in the order of the Field calls, and kOmitEmpty
 * leaves a key out while its value is empty. Each table is a function-local static, built once on
 * first use and then shared by reference. A member without a Field entry is silently absent from
 * the JSON, so a new member needs its own entry to be stored.
 */
#include "internal/domain/settings.h"

namespace murlo::domain {

namespace json = base::json;
using json::kOmitEmpty;

// The system prompt is never omitted: an empty prompt chosen by the user must survive a
// reload instead of falling back to the default.
const json::Table<Settings>& Settings::JSONFields() {
  // Loading keeps the default for a missing key, so a cleared field marked kOmitEmpty comes back
  // as its default. A field whose zero or empty value must survive a reload goes without the flag,
  // as max_tokens does. Renaming a key makes documents already stored lose that value.
  static const auto table =
      json::Table<Settings>("domain.Settings")
          .Field("disable_update_checks", &Settings::DisableUpdateChecks, kOmitEmpty)
          .Field("sidebar_width", &Settings::SidebarWidth, kOmitEmpty)
          .Field("sidebar_collapsed", &Settings::SidebarCollapsed, kOmitEmpty)
          .Field("idle_unload_minutes", &Settings::IdleUnloadMinutes, kOmitEmpty)
          .Field("benchmarks", &Settings::Benchmarks, kOmitEmpty)
          .Field("capacity_options", &Settings::CapacityOptions, kOmitEmpty)
          .Field("capacity_benchmark", &Settings::CapacityBenchmark, kOmitEmpty)
          .Field("selected_model", &Settings::SelectedModel)
          .Field("backend", &Settings::Backend)
          .Field("context_size", &Settings::ContextSize)
          .Field("max_tokens", &Settings::MaxTokens)
          .Field("system_prompt", &Settings::SystemPrompt)
          .Field("verbosity", &Settings::Verbosity, kOmitEmpty)
          .Field("local_models", &Settings::LocalModels, kOmitEmpty)
          .Field("active_chat", &Settings::ActiveChat)
          .Field("selected_project", &Settings::SelectedProject, kOmitEmpty)
          .Field("web_search_enabled", &Settings::WebSearchEnabled, kOmitEmpty)
          .Field("searxng_url", &Settings::SearXNGURL, kOmitEmpty);
  return table;
}

const json::Table<StagedRequest>& StagedRequest::JSONFields() {
  // Nothing is omitted, so an empty SystemPrompt or a MaxTokens of -1 is read back exactly as it
  // was frozen when the message was queued.
  static const auto table = json::Table<StagedRequest>("domain.StagedRequest")
                                .Field("ModelID", &StagedRequest::ModelID)
                                .Field("Backend", &StagedRequest::Backend)
                                .Field("SystemPrompt", &StagedRequest::SystemPrompt)
                                .Field("ContextSize", &StagedRequest::ContextSize)
                                .Field("MaxTokens", &StagedRequest::MaxTokens)
                                .Field("SearchEnabled", &StagedRequest::SearchEnabled)
                                .Field("SearchAddress", &StagedRequest::SearchAddress);
  return table;
}

// Images are stored in their own table and never travel in this form.
const json::Table<StagedMessage>& StagedMessage::JSONFields() {
  // Decoding leaves Images as it finds them, so the loader has to fill them separately. Request is
  // nested as an object through its own table.
  static const auto table = json::Table<StagedMessage>("domain.StagedMessage")
                                .Field("ID", &StagedMessage::ID)
                                .Field("Text", &StagedMessage::Text)
                                .Field("CreatedAt", &StagedMessage::CreatedAt)
                                .Field("Request", &StagedMessage::Request);
  return table;
}

// Drafts and staged messages are kept in tables of their own, never in this form.
const json::Table<SavedState>& SavedState::JSONFields() {
  // An empty chat list is still written, as null, while an empty project list leaves no key.
  // Unloaded has no entry either.
  static const auto table = json::Table<SavedState>("domain.SavedState")
                                .Field("settings", &SavedState::Settings)
                                .Field("chats", &SavedState::Chats)
                                .Field("projects", &SavedState::Projects, kOmitEmpty);
  return table;
}

}  // namespace murlo::domain
