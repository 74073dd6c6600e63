// What the store's tests share: a saved state that uses every record kind, and the sqlite3
// command-line tool to look into a database or to break it the way the tests need.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/os/process.h"
#include "internal/domain/settings.h"
#include "internal/storage/defaults.h"

namespace murlo::storage::testing {

inline constexpr char kChatA[] = "aaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr char kChatB[] = "bbbbbbbbbbbbbbbbbbbbbbbb";
inline constexpr char kChatC[] = "cccccccccccccccccccccccc";
inline constexpr char kProjectP[] = "0123456789abcdef01234567";
inline constexpr char kProjectQ[] = "fedcba9876543210fedcba98";

inline domain::Attachment Image(const std::string& id, const std::string& name,
                                std::vector<uint8_t> bytes) {
  domain::Attachment a;
  a.ID = id;
  a.Name = name;
  a.MIME = "image/png";
  a.Width = 3;
  a.Height = 2;
  a.Data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return a;
}

// A state that uses every record kind and every side table, with images shared by messages,
// drafts and staged messages. Its settings are already normalised, so it loads unchanged.
inline domain::SavedState RichState() {
  domain::SavedState s;
  s.Settings = DefaultSettings();
  s.Settings.SidebarWidth = 312.5f;
  s.Settings.IdleUnloadMinutes = 30;
  s.Settings.Verbosity = "Detailed";
  s.Settings.ActiveChat = kChatA;
  s.Settings.WebSearchEnabled = true;
  domain::Model local;
  local.ID = "local-00112233445566778899aabb";
  local.Name = "mine.gguf";
  local.LocalPath = "/models/mine.gguf";
  local.Size = 1234;
  s.Settings.LocalModels = {local};
  domain::BenchmarkResult bench;
  bench.ModelID = "gemma4-e4b";
  bench.Runs = {{10, 20, 0.5, 1.25}};
  s.Settings.Benchmarks = {bench};
  domain::CapacityOptions capacity;
  capacity.ModelIDs = {"gemma4-e4b"};
  capacity.Contexts = {4096};
  s.Settings.CapacityOptions = capacity;

  s.Projects = {{kProjectP, "Work", true}, {kProjectQ, "Home", false}};

  auto red = Image(std::string(64, '1'), "red.png", {1, 2, 3});
  auto blue = Image(std::string(64, '2'), "blue.png", {4, 5});
  auto empty = Image(std::string(64, '3'), "empty.png", {});  // a zero-length image

  domain::Conversation a;
  a.ID = kChatA;
  a.Title = "Colours";
  a.ModelID = "gemma4-e4b";
  a.ProjectID = kProjectP;
  a.Pinned = true;
  a.Unread = true;
  a.SearchDisabled = true;
  a.Updated = base::Time::Date(2025, 3, 4, 5, 6, 7, 123456789, 2 * 3600);
  a.Context = domain::ContextCheckpoint{"They like red.", 2};

  domain::Message m0;
  m0.Role = "user";
  m0.Content = "What colour is this? <b>&</b>";
  m0.Images = {red, blue, empty};
  m0.CreatedAt = base::Time::Date(2025, 3, 4, 5, 0, 0, 5, 0);
  domain::Message m1;
  m1.Role = "assistant";
  m1.Content = "Red and blue.";
  m1.Reasoning = "Looking at pixels";
  m1.Thoughts = {{"Looking at pixels", 0, 1.5, true}};
  m1.ToolActivities = {{"web-1-0", "web_search", "Let me check", "completed", "", {}}};
  m1.Sources = {{"Colours", "https://example.org/c", "red", true, "2024"}};
  m1.Stats = domain::ResponseStats{"vulkan", 100, 20, 5, 42.5, 0.25, 0.5};
  m1.DurationSeconds = 2.75;
  m1.Unhelpful = true;
  m1.Compaction = domain::CompactionStats{5000, 1200, true};
  domain::Message m2;
  m2.Role = "user";
  m2.Content = "And now?";
  m2.Images = {red};
  domain::Message m3;
  m3.Role = "assistant";
  m3.Reasoning = "thinking without statistics";
  m3.Error = domain::MessageError{"Response failed", "server exited"};
  a.Messages = {m0, m1, m2, m3};

  domain::Conversation b;
  b.ID = kChatB;
  b.Title = "Archived";
  b.ModelID = "local-00112233445566778899aabb";
  b.Archived = true;
  b.Updated = base::Time::Unix(1700000000, 0);
  domain::Message b0;
  b0.Role = "user";
  b0.Content = "hello";
  b.Messages = {b0};

  domain::Conversation c;
  c.ID = kChatC;
  c.Title = "New conversation";
  c.ModelID = "qwen35-2b";

  s.Chats = {a, b, c};

  s.Drafts[""] = domain::Draft{"start screen", {red}};
  s.Drafts[kChatA] = domain::Draft{"half written", {red, blue}};
  s.Drafts["dddddddddddddddddddddddd"] = domain::Draft{"draft of a chat that is gone", {}};

  domain::StagedMessage q1;
  q1.ID = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  q1.Text = "next question";
  q1.CreatedAt = base::Time::Unix(1700000100, 42);
  q1.Request = {"gemma4-e4b", "vulkan", "Be brief.", 8192, -1, true, "http://127.0.0.1:8888"};
  q1.Images = {blue};
  domain::StagedMessage q2 = q1;
  q2.ID = "ABCDEFGHIJKLMNOPQRSTUVWXY2";
  q2.Text = "and then this";
  q2.Images = {};
  s.Staged[kChatA] = {q1, q2};
  return s;
}

// Runs the sqlite3 command-line tool on a database; fails the test when it fails.
inline std::string Sqlite(const std::string& db_path, const std::string& sql,
                          const std::string& mode = "-list") {
  base::os::Command cmd;
  cmd.Args = {"sqlite3", "-batch", mode, db_path, sql};
  // Wine fails a process start now and then ("fork/exec …: Internal error.", about once in
  // several thousand starts) before the tool ran: such a start is tried again.
  base::os::RunResult out;
  for (int attempt = 0; attempt < 3; attempt++) {
    out = base::os::RunCombinedOutput(base::Background(), cmd, std::chrono::seconds(60));
    if (out.Err.Ok() || out.Err.Err().Text().rfind("fork/exec ", 0) != 0) break;
  }
  EXPECT_TRUE(out.Err.Ok()) << sql << ": " << (out.Err.Ok() ? "" : out.Err.Err().Text()) << ": " << out.Output;
  // The Windows shell ends its lines with "\r\n".
  std::string text;
  for (size_t i = 0; i < out.Output.size(); ++i) {
    if (out.Output[i] == '\r' && i + 1 < out.Output.size() && out.Output[i + 1] == '\n') continue;
    text.push_back(out.Output[i]);
  }
  return text;
}

inline constexpr const char* kTables[] = {"message_errors",  "chat_search",
                                          "message_sources", "message_thoughts",
                                          "message_tools",   "metadata",
                                          "settings",        "projects",
                                          "chats",           "chat_status",
                                          "messages",        "message_details",
                                          "chat_context",    "message_compactions",
                                          "images",          "message_images",
                                          "drafts",          "draft_images",
                                          "staged_messages", "staged_images"};

// Every row of every table, one line per row with its table's name, sorted: two databases
// with the same dump hold the same content. A table that is missing has no rows.
inline std::vector<std::string> Dump(const std::string& db_path) {
  const std::string present = "\n" + Sqlite(db_path, "SELECT name FROM sqlite_master WHERE type='table'");
  std::string sql;
  for (const char* t : kTables) {
    if (present.find("\n" + std::string(t) + "\n") == std::string::npos) continue;
    sql += std::string("SELECT '") + t + "', * FROM " + t + ";\n";
  }
  std::string out = Sqlite(db_path, sql, "-quote");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace murlo::storage::testing
