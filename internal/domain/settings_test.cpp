/*
 * Fixes the stored JSON of settings, staged messages and the saved state, as literal text where
 * the form is short and as ordered key searches where it is long. Each test also decodes what it
 * encoded, to show which members survive the round trip and which, such as images and drafts, are
 * deliberately left out. A failure here means that documents already on disk may no longer read
 * back the same.
 */
#include "internal/domain/settings.h"

#include <gtest/gtest.h>

namespace murlo::domain {
namespace {

namespace json = base::json;

// Each call allocates its own bytes, so two results cannot compare equal merely by sharing a
// pointer.
Attachment Image() {
  return {"ab12", "cat.png", "image/png", 2, 2,
          std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{9, 9})};
}

TEST(StagedMessageJSON, FieldNamesAsKeysRequestInOrderNoImages) {
  StagedMessage m;
  m.ID = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  m.Text = "next <question>";
  m.Images = {Image()};
  m.CreatedAt = base::Time::Date(2025, 3, 4, 5, 6, 7, 0);
  m.Request = {"gemma4-e4b", "vulkan", "", 8192, -1, true, "http://127.0.0.1:8888"};
  const std::string text = *json::Marshal(m);
  EXPECT_EQ(text,
            R"({"ID":"ABCDEFGHIJKLMNOPQRSTUVWXYZ","Text":"next \u003cquestion\u003e",)"
            R"("CreatedAt":"2025-03-04T05:06:07Z","Request":{"ModelID":"gemma4-e4b","Backend":"vulkan",)"
            R"("SystemPrompt":"","ContextSize":8192,"MaxTokens":-1,"SearchEnabled":true,)"
            R"("SearchAddress":"http://127.0.0.1:8888"}})");

  StagedMessage back;
  back.Images = {Image()};  // stored apart: decoding leaves them alone
  ASSERT_TRUE(json::Unmarshal(text, back).Ok());
  EXPECT_EQ(back, m);
}

TEST(SavedStateJSON, LegacyFormHasNoDraftsOrStagedMessages) {
  SavedState s;
  // Both maps are filled on purpose: their absence from the text then shows that the form leaves
  // them out, not that they were empty.
  s.Drafts[""] = Draft{"typing", {Image()}};
  s.Staged["c1"] = {StagedMessage{}};
  s.Settings.SelectedModel = "m";
  std::string text = *json::Marshal(s);
  // The lengths 12 and 14 are those of the expected literals. Together they show that settings
  // comes first and that chats, as null, comes last.
  EXPECT_EQ(text.substr(0, 12), R"({"settings":)");
  EXPECT_EQ(text.substr(text.size() - 14), R"(,"chats":null})");  // projects omitted when empty

  Conversation c;
  c.ID = "c1";
  s.Chats = {c};
  s.Projects = {{"p1", "Work", true}};
  text = *json::Marshal(s);
  EXPECT_NE(text.find(R"(,"projects":[{"id":"p1","name":"Work","collapsed":true}]})"),
            std::string::npos);

  // Starts empty, so any draft or staged message found after decoding could only have come from
  // the text.
  SavedState imported;
  ASSERT_TRUE(json::Unmarshal(text, imported).Ok());
  EXPECT_TRUE(imported.Drafts.empty());
  EXPECT_TRUE(imported.Staged.empty());
  EXPECT_EQ(imported.Chats, s.Chats);
  EXPECT_EQ(imported.Projects, s.Projects);
  EXPECT_EQ(imported.Settings, s.Settings);
}

TEST(SettingsJSON, KeysInOrderWithTheirOmissionRules) {
  // These six keys carry no omission flag and appear even in a default object.
  EXPECT_EQ(*json::Marshal(Settings{}),
            R"({"selected_model":"","backend":"","context_size":0,"max_tokens":0,)"
            R"("system_prompt":"","active_chat":""})");

  Settings s;
  // Every field that may be omitted gets a non-empty value, so that all eighteen keys must appear
  // below.
  s.DisableUpdateChecks = true;
  s.SidebarWidth = 280.3f;  // a 32-bit float, written in its own shortest form
  s.SidebarCollapsed = true;
  s.IdleUnloadMinutes = 15;
  s.Benchmarks = {BenchmarkResult{}};
  s.CapacityOptions = DefaultCapacityOptions();
  s.CapacityBenchmark = CapacityResult{};
  s.Verbosity = "Detailed";
  s.LocalModels = {Model{}};
  s.SelectedProject = "p";
  s.WebSearchEnabled = true;
  s.SearXNGURL = "http://127.0.0.1:8888";
  const std::string text = *json::Marshal(s);
  const char* keys[] = {"disable_update_checks", "sidebar_width", "sidebar_collapsed",
                        "idle_unload_minutes", "benchmarks", "capacity_options",
                        "capacity_benchmark", "selected_model", "backend", "context_size",
                        "max_tokens", "system_prompt", "verbosity", "local_models",
                        "active_chat", "selected_project", "web_search_enabled", "searxng_url"};
  size_t at = 0;
  for (const char* key : keys) {
    // Each search starts at the previous hit, so a key that exists only earlier in the text counts
    // as missing. The quotes and the colon keep a value from matching as a key.
    size_t found = text.find("\"" + std::string(key) + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " missing or out of order";
    at = found;
  }
  // Widened to a double, the same float would print as 280.29998779296875.
  EXPECT_NE(text.find(R"("sidebar_width":280.3,)"), std::string::npos);

  Settings back;
  ASSERT_TRUE(json::Unmarshal(text, back).Ok());
  EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace murlo::domain
