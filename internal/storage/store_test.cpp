#include "internal/storage/store.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/log.h"
#include "base/os/files.h"
#include "internal/storage/defaults.h"
#include "internal/storage/database.h"
#include "internal/storage/fixture_test.h"
#include "testing/file_mode.h"
#include "testing/temp_dir.h"

namespace murlo::storage {
namespace {

using testing::Dump;
using testing::kChatA;
using testing::kChatB;
using testing::kChatC;
using testing::RichState;
using testing::Sqlite;

class StoreTest : public ::testing::Test {
 protected:
  std::string DB() const { return tmp_.Join("murlo.sqlite3"); }
  Store store() const { return Store{tmp_.Path()}; }

  domain::SavedState MustLoad() {
    auto s = store().Load();
    EXPECT_TRUE(s.Ok()) << s.Err().Text();
    return s.Ok() ? *s : domain::SavedState{};
  }
  void MustSave(const domain::SavedState& s) {
    auto st = store().Save(s);
    ASSERT_TRUE(st.Ok()) << st.Err().Text();
  }
  std::string Count(const std::string& table, const std::string& where = "1") {
    return Sqlite(DB(), "SELECT count(*) FROM " + table + " WHERE " + where);
  }

  testing_support::TempDir tmp_;
};

domain::SavedState Fresh() {
  domain::SavedState s;
  s.Settings = DefaultSettings();
  return s;
}

TEST_F(StoreTest, NewFolderGetsTheSchemaAndTheDefaultState) {
  auto s = MustLoad();
  EXPECT_EQ(s, Fresh());
  EXPECT_EQ(Sqlite(DB(), "PRAGMA user_version"), "9\n");
  EXPECT_EQ(Sqlite(DB(), "SELECT count(*) FROM sqlite_master WHERE type='table'"), "20\n");
  EXPECT_EQ(Sqlite(DB(),
                   "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                   "'sqlite_autoindex%'"),
            "chats_order\n");
  EXPECT_EQ(Sqlite(DB(), "PRAGMA journal_mode"), "wal\n");
  // The default state was written, so the next start reads it from the database.
  EXPECT_EQ(Count("settings"), "1\n");
  EXPECT_EQ(MustLoad(), Fresh());
}

// A database an earlier start began to make and never finished. What a crash leaves under the
// temporary name does not count: it is thrown away, log and all, and the database made anew;
// so are side files that lost their database.
// A file of the database's own name that never got its state (empty, or tables only, as
// earlier versions could leave it) gets the defaults.
TEST_F(StoreTest, HalfMadeDatabasesAreMadeAgain) {
  const std::string creating = std::string(kDatabaseName) + std::string(kCreatingSuffix);
  struct leftCase {
    const char* name;
    std::function<void(const std::string& dir)> leave;
  };
  auto write = [](const std::string& path, std::string_view data) {
    ASSERT_TRUE(base::os::WriteFileAtomic(path, data).Ok());
  };
  const leftCase cases[] = {
      {"an unfinished file", [&](const std::string& dir) { write(dir + "/" + creating, "SQLite format 3"); }},
      {"a whole database with its side files, never renamed",
       [&](const std::string& dir) {
         testing_support::TempDir other;
         ASSERT_TRUE((Store{other.Path()}.Save(RichState())).Ok());
         ASSERT_TRUE(base::os::Rename(other.Join("murlo.sqlite3"), dir + "/" + creating).Ok());
         write(dir + "/" + creating + "-wal", "not a log");
         write(dir + "/" + creating + "-journal", "not a journal");
         write(dir + "/" + creating + "-shm", "");
       }},
      {"side files without their database",
       [&](const std::string& dir) {
         for (const char* side : {"-wal", "-journal", "-shm"}) write(dir + "/murlo.sqlite3" + side, "left over");
       }},
      {"an empty database file", [&](const std::string& dir) { write(dir + "/murlo.sqlite3", ""); }},
      {"tables without a state",
       [&](const std::string& dir) {
         auto db = openDatabase(dir);
         ASSERT_TRUE(db.Ok()) << db.Err().Text();
         ASSERT_TRUE(db->Close().Ok());
       }},
  };
  for (const leftCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    c.leave(dir.Path());
    if (::testing::Test::HasFatalFailure()) return;
    auto loaded = Store{dir.Path()}.Load();
    ASSERT_TRUE(loaded.Ok()) << loaded.Err().Text();
    EXPECT_EQ(*loaded, Fresh());
    const std::string db = dir.Join("murlo.sqlite3");
    EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM settings"), "1\n");
    EXPECT_EQ(Sqlite(db, "SELECT count(*) FROM sqlite_master WHERE type='table'"), "20\n");
    EXPECT_EQ(Sqlite(db, "PRAGMA user_version"), "9\n");
    EXPECT_EQ(Sqlite(db, "PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(base::os::Stat(db)->Mode, testing_support::StoredMode(0600));
    // Only the database is left in the folder.
    auto entries = base::os::ReadDir(dir.Path());
    ASSERT_TRUE(entries.Ok());
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.Name);
    EXPECT_EQ(names, std::vector<std::string>{"murlo.sqlite3"});
    EXPECT_EQ(*Store{dir.Path()}.Load(), Fresh());
  }
}

TEST_F(StoreTest, WholeStateRoundTrip) {
  domain::SavedState s = RichState();
  MustSave(s);
  domain::SavedState loaded = MustLoad();

  // Staged messages of chats that are not in the state are never written; every other
  // record comes back as it was, times with their nanoseconds and offsets.
  domain::SavedState want = s;
  EXPECT_EQ(loaded, want);
  EXPECT_EQ(loaded.Chats[0].Updated, s.Chats[0].Updated);
  EXPECT_TRUE(loaded.Chats[0].Messages[3].Reasoning == "thinking without statistics" &&
              !loaded.Chats[0].Messages[3].Stats);

  // Three distinct images, however many messages, drafts and staged messages hold them; the
  // zero-length image is a zero-length blob, not NULL.
  EXPECT_EQ(Count("images"), "3\n");
  EXPECT_EQ(Sqlite(DB(), "SELECT typeof(data), length(data) FROM images WHERE name='empty.png'"),
            "blob|0\n");
  EXPECT_EQ(Count("message_images"), "4\n");
  EXPECT_EQ(Count("draft_images"), "3\n");
  EXPECT_EQ(Count("staged_images"), "1\n");
  EXPECT_EQ(Sqlite(DB(), "SELECT stats FROM message_details WHERE position=3"), "null\n");
  // A loaded image shares its bytes with every other use of it.
  EXPECT_EQ(loaded.Chats[0].Messages[0].Images[0].Data, loaded.Drafts[""].Images[0].Data);

  // Saving the same state again changes no row.
  auto before = Dump(DB());
  MustSave(loaded);
  EXPECT_EQ(Dump(DB()), before);
}

TEST_F(StoreTest, StagedMessagesOfUnknownChatsAreDropped) {
  domain::SavedState s = RichState();
  s.Staged["eeeeeeeeeeeeeeeeeeeeeeee"] = s.Staged[kChatA];
  s.Staged["eeeeeeeeeeeeeeeeeeeeeeee"][0].ID = "Z2345678901234567890123456";
  s.Staged["eeeeeeeeeeeeeeeeeeeeeeee"][1].ID = "Z2345678901234567890123457";
  MustSave(s);
  EXPECT_EQ(MustLoad(), RichState());
}

// Removing messages and chats removes every row that hangs off them; image rows stay.
TEST_F(StoreTest, RemovalsCascade) {
  domain::SavedState s = RichState();
  MustSave(s);
  const std::string a = std::string("chat_id='") + kChatA + "'";

  s.Chats[0].Messages.resize(2);  // drops the reply with an error and the user turn
  MustSave(s);
  EXPECT_EQ(Count("messages", a), "2\n");
  EXPECT_EQ(Count("message_errors", a), "0\n");
  EXPECT_EQ(Count("message_details", a), "1\n");
  EXPECT_EQ(Count("message_images", a), "3\n");  // message 0 keeps its three
  EXPECT_EQ(Sqlite(DB(), "SELECT position FROM messages WHERE " + a + " ORDER BY position"),
            "0\n1\n");
  EXPECT_EQ(MustLoad().Chats[0].Messages, s.Chats[0].Messages);

  s.Chats.erase(s.Chats.begin());
  MustSave(s);
  for (const char* table :
       {"messages", "message_details", "message_errors", "message_sources", "message_thoughts",
        "message_tools", "message_compactions", "message_images", "chat_status", "chat_search",
        "chat_context", "staged_messages"}) {
    EXPECT_EQ(Count(table, a), "0\n") << table;
  }
  EXPECT_EQ(Count("chats"), "2\n");
  EXPECT_EQ(Count("staged_images"), "0\n");
  EXPECT_EQ(Count("images"), "3\n");
  EXPECT_EQ(Sqlite(DB(), "SELECT id, position FROM chats ORDER BY position"),
            std::string(kChatB) + "|0\n" + kChatC + "|1\n");

  // Clearing the side fields of a message deletes their rows.
  domain::SavedState t = RichState();
  MustSave(t);
  domain::Message& reply = t.Chats[0].Messages[1];
  reply.Error.reset();
  reply.Sources.clear();
  reply.ToolActivities.clear();
  reply.Thoughts.clear();
  reply.Compaction.reset();
  reply.Stats.reset();
  reply.Reasoning.clear();
  t.Chats[0].Messages[0].Images.clear();
  t.Chats[0].Context.reset();
  t.Chats[0].Unread = false;
  t.Chats[0].SearchDisabled = false;
  MustSave(t);
  EXPECT_EQ(MustLoad(), t);
  for (const char* table : {"message_sources", "message_thoughts", "message_tools",
                            "message_compactions", "chat_status", "chat_search", "chat_context"}) {
    EXPECT_EQ(Count(table, a), "0\n") << table;
  }
  EXPECT_EQ(Count("message_details", a), "1\n");  // message 3 still has reasoning
}

// Whatever was saved before, a save leaves exactly the rows that saving the same state into
// a new database leaves: a sequence of edits is compared step by step with fresh saves.
TEST_F(StoreTest, EverySaveLeavesTheRowsOfAFreshSave) {
  using Edit = std::function<void(domain::SavedState&)>;
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"nothing", [](domain::SavedState&) {}},
      {"new message",
       [](domain::SavedState& s) {
         domain::Message m;
         m.Role = "user";
         m.Content = "one more";
         m.Images = {s.Chats[0].Messages[0].Images[1]};
         s.Chats[0].Messages.push_back(m);
       }},
      {"streamed reply",
       [](domain::SavedState& s) {
         domain::Message& m = s.Chats[1].Messages.emplace_back();
         m.Role = "assistant";
         m.AppendReasoning("hmm");
         m.Content = "partial";
         m.Stats = domain::ResponseStats{"cpu", 1, 2, 0, 3, 0, 0};
       }},
      {"reply finished",
       [](domain::SavedState& s) {
         domain::Message& m = s.Chats[1].Messages.back();
         m.CompleteThinking(0.5);
         m.Content += " and done";
         m.Sources = {{"t", "u", "", false, ""}};
         m.Error = domain::MessageError{"Generation failed", "x"};
       }},
      {"chat moved to the top",
       [](domain::SavedState& s) {
         std::rotate(s.Chats.begin(), s.Chats.begin() + 2, s.Chats.end());
       }},
      {"chat retitled and marked",
       [](domain::SavedState& s) {
         s.Chats[1].Title = "Renamed";
         s.Chats[1].Unread = false;
         s.Chats[1].SearchDisabled = false;
         s.Chats[1].Context = domain::ContextCheckpoint{"new summary", 3};
       }},
      {"messages cut and images swapped",
       [](domain::SavedState& s) {
         s.Chats[1].Messages.resize(1);
         s.Chats[1].Messages[0].Images = {s.Chats[1].Messages[0].Images[2]};
       }},
      {"new chat with a new image",
       [](domain::SavedState& s) {
         domain::Conversation c;
         c.ID = "0000000000000000000000ff";
         c.Title = "Fresh";
         domain::Message m;
         m.Role = "user";
         m.Images = {testing::Image(std::string(64, '9'), "new.png", {9, 9})};
         c.Messages = {m};
         s.Chats.insert(s.Chats.begin(), c);
       }},
      {"chat deleted", [](domain::SavedState& s) { s.Chats.erase(s.Chats.begin() + 2); }},
      {"drafts and staged edited",
       [](domain::SavedState& s) {
         s.Drafts.erase("");
         s.Drafts["0000000000000000000000ff"].Text = "typing";
         s.Staged[kChatA].pop_back();
         s.Staged[kChatA][0].Images.clear();
       }},
      {"settings and projects",
       [](domain::SavedState& s) {
         s.Settings.ContextSize = 16384;
         std::swap(s.Projects[0], s.Projects[1]);
         s.Projects[0].Collapsed = true;
       }},
      {"everything gone",
       [](domain::SavedState& s) {
         s.Chats.clear();
         s.Projects.clear();
         s.Drafts.clear();
         s.Staged.clear();
       }},
  };
  testing_support::TempDir fresh_dir;
  domain::SavedState s = RichState();
  MustSave(s);
  MustSave(s);
  int step = 0;
  for (const auto& [name, edit] : edits) {
    edit(s);
    MustSave(s);
    std::string dir = fresh_dir.Join(std::to_string(step++));
    ASSERT_TRUE(Store{dir}.Save(s).Ok());
    // Image rows are never deleted, so the longer-lived file may hold more of them.
    auto split = [](std::vector<std::string> rows) {
      std::vector<std::string> images;
      std::erase_if(rows, [&](const std::string& r) {
        if (r.rfind("'images',", 0) != 0) return false;
        images.push_back(r);
        return true;
      });
      return std::make_pair(rows, images);
    };
    auto [rows, images] = split(Dump(DB()));
    auto [want_rows, want_images] = split(Dump(dir + "/murlo.sqlite3"));
    EXPECT_TRUE(rows == want_rows) << name;
    EXPECT_TRUE(std::includes(images.begin(), images.end(), want_images.begin(), want_images.end()))
        << name;
    EXPECT_EQ(MustLoad().Chats, s.Chats) << name;  // a load leaves the next save incremental
  }
}

// What a save remembers of the file is not trusted once something else wrote to it: the
// next save writes the whole state again.
TEST_F(StoreTest, RowsChangedByOthersAreWrittenAgain) {
  domain::SavedState s = RichState();
  MustSave(s);
  MustSave(s);
  auto rows = Dump(DB());
  Sqlite(DB(), "DELETE FROM messages WHERE position=1; UPDATE chats SET title='x'");
  MustSave(s);
  EXPECT_EQ(Dump(DB()), rows);
  EXPECT_EQ(MustLoad(), s);
}

// A save that fails leaves the database exactly as it was, and the next save writes all.
TEST_F(StoreTest, FailedSaveChangesNothing) {
  domain::SavedState s = RichState();
  MustSave(s);
  auto before = Dump(DB());

  domain::SavedState bad = s;
  bad.Chats[0].Title = "changed first";
  bad.Chats[1].Messages[0].Stats =
      domain::ResponseStats{"", 1, 1, 0, std::numeric_limits<double>::infinity(), 0, 0};
  auto st = store().Save(bad);
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "json: unsupported value: +Inf");
  EXPECT_EQ(Dump(DB()), before);

  // A statement that fails: here a trigger refuses new projects.
  Sqlite(DB(),
         "CREATE TRIGGER no_projects BEFORE INSERT ON projects BEGIN SELECT "
         "RAISE(ABORT, 'projects are frozen'); END;");
  bad = s;
  bad.Chats[0].Title = "changed";
  st = store().Save(bad);
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "save database: projects are frozen");
  Sqlite(DB(), "DROP TRIGGER no_projects");
  EXPECT_EQ(Dump(DB()), before);

  MustSave(bad);
  EXPECT_EQ(MustLoad(), bad);
}

TEST_F(StoreTest, LoadNormalisesSettings) {
  struct Case {
    const char* stored;  // settings JSON
    std::function<void(domain::Settings&)> want;
  } cases[] = {
      {R"({"context_size":100})", [](auto&) {}},
      {R"({"context_size":1048577})", [](auto&) {}},
      {R"({"context_size":512})", [](auto& s) { s.ContextSize = 512; }},
      {R"({"context_size":1048576})", [](auto& s) { s.ContextSize = 1048576; }},
      {R"({"max_tokens":512})", [](auto&) {}},
      {R"({"idle_unload_minutes":10080})", [](auto& s) { s.IdleUnloadMinutes = 10080; }},
      {R"({"idle_unload_minutes":10081})", [](auto&) {}},
      {R"({"idle_unload_minutes":-5})", [](auto&) {}},
      {R"({"verbosity":"detailed"})", [](auto&) {}},
      {R"({"verbosity":"Detailed"})", [](auto& s) { s.Verbosity = "Detailed"; }},
      {R"({"backend":"cuda"})", [](auto&) {}},
      {R"({"backend":"cpu"})", [](auto& s) { s.Backend = "cpu"; }},
      {R"({"searxng_url":""})", [](auto&) {}},
      {R"({"system_prompt":""})", [](auto& s) { s.SystemPrompt = ""; }},
      {R"({})", [](auto&) {}},
  };
  MustLoad();
  for (const auto& c : cases) {
    Sqlite(DB(), std::string("UPDATE settings SET data='") + c.stored + "'");
    domain::Settings want = DefaultSettings();
    c.want(want);
    EXPECT_EQ(MustLoad().Settings, want) << c.stored;
  }
}

TEST_F(StoreTest, RetiredCatalogueModelsAreReplacedAndWritten) {
  domain::SavedState s = RichState();
  s.Settings.SelectedModel = "gemma3-4b";
  s.Settings.CapacityOptions->ModelIDs = {"gemma3-4b", "gemma4-e4b", "qwen3-06b", "qwen35-08b"};
  s.Chats[1].ModelID = "smollm2-135m";
  s.Staged[kChatA][0].Request.ModelID = "gemma3-1b";
  s.Settings.Benchmarks[0].ModelID = "gemma3-4b";  // results keep their IDs
  MustSave(s);

  domain::SavedState loaded = MustLoad();
  EXPECT_EQ(loaded.Settings.SelectedModel, "gemma4-e4b");
  EXPECT_EQ(loaded.Settings.CapacityOptions->ModelIDs,
            (std::vector<std::string>{"gemma4-e4b", "qwen35-2b"}));
  EXPECT_EQ(loaded.Chats[1].ModelID, "gemma4-e4b");
  EXPECT_EQ(loaded.Staged[kChatA][0].Request.ModelID, "gemma4-e2b");
  EXPECT_EQ(loaded.Settings.Benchmarks[0].ModelID, "gemma3-4b");
  // Written during the same load.
  EXPECT_EQ(Sqlite(DB(), "SELECT model_id FROM chats WHERE id='" + std::string(kChatB) + "'"),
            "gemma4-e4b\n");
  EXPECT_NE(Sqlite(DB(), "SELECT data FROM settings").find("\"selected_model\":\"gemma4-e4b\""),
            std::string::npos);
}

TEST_F(StoreTest, LegacyStateFileIsImportedOnce) {
  domain::SavedState legacy = RichState();
  legacy.Drafts.clear();
  legacy.Staged.clear();
  legacy.Chats.resize(2);
  auto json = base::json::Marshal(legacy);
  ASSERT_TRUE(json.Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(tmp_.Join("state.json"), *json).Ok());

  domain::SavedState loaded = MustLoad();
  ASSERT_EQ(loaded.Chats.size(), 2u);
  EXPECT_EQ(loaded.Settings, legacy.Settings);
  EXPECT_EQ(loaded.Projects, legacy.Projects);
  EXPECT_TRUE(loaded.Drafts.empty());
  EXPECT_TRUE(loaded.Staged.empty());
  // The file never carried image bytes: its attachments are dropped, the rest is kept.
  EXPECT_TRUE(loaded.Chats[0].Messages[0].Images.empty());
  EXPECT_TRUE(loaded.Chats[0].Messages[2].Images.empty());
  loaded.Chats[0].Messages[0].Images = legacy.Chats[0].Messages[0].Images;
  loaded.Chats[0].Messages[2].Images = legacy.Chats[0].Messages[2].Images;
  EXPECT_EQ(loaded.Chats, legacy.Chats);

  // The database now has its settings row: the file is never read again.
  ASSERT_TRUE(base::os::WriteFileAtomic(tmp_.Join("state.json"), "{not json").Ok());
  EXPECT_EQ(MustLoad().Chats.size(), 2u);
}

TEST_F(StoreTest, LegacyStateFileEdgeCases) {
  {
    testing_support::TempDir dir;
    ASSERT_TRUE(base::os::WriteFileAtomic(dir.Join("state.json"), "").Ok());
    EXPECT_EQ(*Store{dir.Path()}.Load(), Fresh());  // an empty file counts as none
  }
  {
    testing_support::TempDir dir;
    ASSERT_TRUE(base::os::WriteFileAtomic(dir.Join("state.json"), "{\"chats\":[").Ok());
    auto s = Store{dir.Path()}.Load();
    ASSERT_FALSE(s.Ok());
    EXPECT_EQ(s.Err().Text(), "read legacy conversations: unexpected end of JSON input");
    // Nothing was written, so the next start tries again.
    EXPECT_EQ(Sqlite(dir.Join("murlo.sqlite3"), "SELECT count(*) FROM settings"), "0\n");
  }
}

// LoadAhead against Load, on two copies of a random new folder: a legacy state file or none
// (empty, cut short, with retired catalogue models, refused IDs, settings to normalise),
// leftovers of an earlier attempt, and a save right after the load that must wait for the
// database. The states, the errors, the rows, the files and the log lines are the same.
TEST_F(StoreTest, LoadAheadWritesWhatLoadWrites) {
  std::mt19937 rng(20261216);
  auto chance = [&](int in) { return std::uniform_int_distribution<int>(0, in - 1)(rng) == 0; };
  for (int round = 0; round < 32; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    domain::SavedState legacy = RichState();
    legacy.Drafts.clear();
    legacy.Staged.clear();
    legacy.Chats.resize(std::uniform_int_distribution<size_t>(0, legacy.Chats.size())(rng));
    if (chance(3)) legacy.Settings.SelectedModel = "gemma3-4b";
    if (chance(3) && !legacy.Chats.empty()) legacy.Chats[0].ModelID = "smollm2-135m";
    if (chance(3)) legacy.Settings.CapacityOptions->ModelIDs = {"gemma3-4b", "gemma4-e4b", "qwen3-06b"};
    if (chance(4) && !legacy.Chats.empty()) legacy.Chats.back().ID = "../../outside";
    if (chance(4)) legacy.Projects[0].ID = "p1";
    if (chance(4)) legacy.Settings.LocalModels[0].ID = "local-..";
    if (chance(3)) legacy.Settings.ContextSize = 100;
    if (chance(3)) legacy.Settings.Verbosity = "Loud";
    if (chance(3)) legacy.Settings.Backend = "no such backend";
    auto json = base::json::Marshal(legacy);
    ASSERT_TRUE(json.Ok());
    std::optional<std::string> file;
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0: break;
      case 1: file = ""; break;
      case 2: file = json->substr(0, json->size() / 2); break;
      default: file = *json;
    }
    const bool leftovers = chance(3), save = chance(2);

    testing_support::TempDir plain, ahead;
    auto prepare = [&](const testing_support::TempDir& dir) {
      if (file) {
        ASSERT_TRUE(base::os::WriteFileAtomic(dir.Join("state.json"), *file).Ok());
      }
      if (leftovers) {
        ASSERT_TRUE(base::os::WriteFileAtomic(dir.Join("murlo.sqlite3.new"), "SQLite format 3").Ok());
        ASSERT_TRUE(base::os::WriteFileAtomic(dir.Join("murlo.sqlite3-wal"), "left over").Ok());
      }
    };
    prepare(plain);
    prepare(ahead);
    if (::testing::Test::HasFatalFailure()) return;

    struct outcome {
      std::string loaded, saved, log;
      std::vector<std::string> names, rows, pragmas;
    };
    auto run = [&](const testing_support::TempDir& dir, bool soon) {
      outcome o;
      base::LogCapture capture;
      Store s{dir.Path()};
      base::Result<domain::SavedState> st = soon ? s.LoadAhead() : s.Load();
      if (st.Ok() && save) {
        domain::SavedState next = *st;
        next.Settings.SidebarWidth += 10;
        base::Status saved = s.Save(next);
        o.saved = saved.Ok() ? "saved" : saved.Err().Text();
      }
      base::Status ready = s.Ready();
      EXPECT_TRUE(ready.Ok()) << ready.Err().Text();
      const std::string db = dir.Join("murlo.sqlite3");
      auto entries = base::os::ReadDir(dir.Path());
      EXPECT_TRUE(entries.Ok());
      for (const auto& e : entries.ValueOr({})) o.names.push_back(e.Name);
      o.rows = Dump(db);
      for (const char* pragma : {"PRAGMA user_version", "PRAGMA journal_mode"}) o.pragmas.push_back(Sqlite(db, pragma));
      EXPECT_EQ(base::os::Stat(db)->Mode, testing_support::StoredMode(0600));
      if (st.Ok()) {
        auto again = base::json::Marshal(*st);
        o.loaded = again.Ok() ? *again : again.Err().Text();
      } else {
        o.loaded = st.Err().Text();
      }
      // Lines without their time stamps, the folder's path left out.
      std::string text = capture.Text();
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.size() > 20) line = line.substr(20);
        for (size_t p; (p = line.find(dir.Path())) != std::string::npos;) line.replace(p, dir.Path().size(), "<dir>");
        o.log += line + "\n";
        at = end + 1;
      }
      return o;
    };
    const outcome want = run(plain, false), got = run(ahead, true);
    EXPECT_EQ(got.loaded, want.loaded);
    EXPECT_EQ(got.saved, want.saved);
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.names, want.names);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.pragmas, want.pragmas);
  }
}

// The state as it loads when a chat is left out: with its staged messages, and its draft
// kept with it.
void LeaveOutChat(domain::SavedState& s, const std::string& id) {
  std::erase_if(s.Chats, [&](const domain::Conversation& c) { return c.ID == id; });
  s.Staged.erase(id);
  if (s.Drafts.erase(id)) s.Unloaded.Drafts.insert(id);
  s.Unloaded.Chats.insert(id);
}

// Identifiers that name folders and files are checked before any path is made of them. A
// refused one leaves its record out; the start goes on with the rest.
TEST_F(StoreTest, StoredIdentifiersAreChecked) {
  struct Case {
    const char* name;
    std::function<void(domain::SavedState&)> edit;
    std::function<void(domain::SavedState&)> left_out;  // from a loaded database
    const char* why;
  } cases[] = {
      {"chat ID with a separator", [](auto& s) { s.Chats[1].ID = "../../outside"; },
       [](auto& s) { LeaveOutChat(s, "../../outside"); },
       "stored chat ID \"../../outside\" is not 24 lowercase hexadecimal digits"},
      {"upper-case chat ID", [](auto& s) { s.Chats[1].ID = "BBBBBBBBBBBBBBBBBBBBBBBB"; },
       [](auto& s) { LeaveOutChat(s, "BBBBBBBBBBBBBBBBBBBBBBBB"); },
       "stored chat ID \"BBBBBBBBBBBBBBBBBBBBBBBB\" is not 24 lowercase hexadecimal digits"},
      {"project ID", [](auto& s) { s.Projects[0].ID = "p1"; },
       [](auto& s) {
         s.Projects.erase(s.Projects.begin());
         s.Unloaded.Projects = {"p1"};
       },
       "stored project ID \"p1\" is not 24 lowercase hexadecimal digits"},
      {"model ID", [](auto& s) { s.Settings.LocalModels[0].ID = "local-.."; },
       [](auto& s) { s.Settings.LocalModels.clear(); },
       "stored model ID \"local-..\" is neither a catalogue model nor \"local-\" and 24 "
       "lowercase hexadecimal digits"},
      {"model file name", [](auto& s) { s.Settings.LocalModels[0].Filename = "..\\evil.gguf"; },
       [](auto& s) { s.Settings.LocalModels.clear(); },
       "stored file name \"..\\\\evil.gguf\" of model \"local-00112233445566778899aabb\" is not "
       "a plain file name"},
      {"projector file name",
       [](auto& s) {
         s.Settings.LocalModels[0].Projector = domain::ModelFile{"..", "", 0};
       },
       [](auto& s) { s.Settings.LocalModels.clear(); },
       "stored file name \"..\" of model \"local-00112233445566778899aabb\" is not a plain file "
       "name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From the database: the record is left out, and a chat or project stays stored.
    testing_support::TempDir dir;
    domain::SavedState s = RichState();
    c.edit(s);
    ASSERT_TRUE(Store{dir.Path()}.Save(s).Ok());
    domain::SavedState want = s;
    c.left_out(want);
    base::LogCapture log;
    auto loaded = Store{dir.Path()}.Load();
    ASSERT_TRUE(loaded.Ok()) << loaded.Err().Text();
    EXPECT_EQ(*loaded, want);
    EXPECT_NE(log.Text().find(c.why), std::string::npos) << log.Text();

    // From a legacy state file: the rest is imported; the file itself is not changed.
    testing_support::TempDir legacy;
    s.Drafts.clear();
    s.Staged.clear();
    want.Drafts.clear();
    want.Staged.clear();
    want.Unloaded = {};
    std::string file = *base::json::Marshal(s);
    ASSERT_TRUE(base::os::WriteFileAtomic(legacy.Join("state.json"), file).Ok());
    loaded = Store{legacy.Path()}.Load();
    ASSERT_TRUE(loaded.Ok()) << loaded.Err().Text();
    for (auto* state : {&*loaded, &want}) {
      for (auto& chat : state->Chats) {
        for (auto& m : chat.Messages) m.Images.clear();  // the file carries no image bytes
      }
    }
    EXPECT_EQ(*loaded, want);
    EXPECT_NE(log.Text().find(c.why), std::string::npos) << log.Text();
    EXPECT_EQ(*base::os::ReadFile(legacy.Join("state.json")), file);
  }
  // A catalogue ID is a valid ID of a stored model record too.
  domain::SavedState s = RichState();
  s.Settings.LocalModels[0].ID = "gemma4-e4b";
  MustSave(s);
  EXPECT_EQ(MustLoad(), s);
}

// A dump in which the chats' positions are left out: they are the places of the chats in the
// saved list, which close up over a chat left out.
std::vector<std::string> WithoutChatPositions(std::vector<std::string> lines) {
  for (auto& line : lines) {
    if (line.starts_with("'chats',")) line.erase(line.rfind(','));
  }
  return lines;
}

// The line of a dump that holds these settings, as a save writes them.
std::string SettingsLine(const domain::Settings& settings) {
  std::string json = *base::json::Marshal(settings), quoted;
  for (char ch : json) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
  return "'settings',1,'" + quoted + "'";
}

// Copies of one database, each broken in one way a reader must survive, made with the
// command-line tool (which leaves foreign keys off, as an older or damaged file may have them)
// from a database this program wrote. A start neither fails nor writes anything; what cannot be
// read leaves out what it belongs to, says so in the log, and stays in the file. A save of the
// loaded state then changes no row but the settings (a setting that does not read takes its
// default there), a save after it none at all, and the next load reads the same state.
TEST_F(StoreTest, UnreadableRowsAreLeftOutAndKeptAsStored) {
  const std::string a = kChatA, b = kChatB, c = kChatC;
  const std::string p = testing::kProjectP, q = testing::kProjectQ;
  const std::string gone = "ffffffffffffffffffffffff";
  const std::string other = "eeeeeeeeeeeeeeeeeeeeeeee";
  const std::string unread_image = std::string(64, '9');
  const std::string red = std::string(64, '1'), blue = std::string(64, '2');
  const std::string q1 = RichState().Staged[kChatA][0].ID;
  auto nothing = [](domain::SavedState&) {};
  auto chat_a = [](domain::SavedState& s) { LeaveOutChat(s, kChatA); };
  auto chat_b = [](domain::SavedState& s) { LeaveOutChat(s, kChatB); };
  auto default_settings = [](domain::SavedState& s) { s.Settings = DefaultSettings(); };
  // Chat A with everything of it, and the start screen's draft: what an image of chat A's
  // first message and of that draft belongs to.
  auto red_image = [](domain::SavedState& s) {
    LeaveOutChat(s, kChatA);
    s.Drafts.erase("");
    s.Unloaded.Drafts.insert("");
  };
  auto missing_chat = [](const std::string& id) {
    return [id](domain::SavedState& s) {
      std::erase_if(s.Chats, [&](const domain::Conversation& chat) { return chat.ID == id; });
      s.Staged.erase(id);
    };
  };
  struct Case {
    const char* name;
    std::string sql;
    std::function<void(domain::SavedState&)> left_out;
    std::string log;  // what the log says
    std::vector<std::string> added = {};  // rows a save adds beside the settings
  } cases[] = {
      // Settings.
      {"settings row removed", "DELETE FROM settings", default_settings,
       "all settings take their defaults: the database has no settings row"},
      {"settings table removed", "DROP TABLE settings", default_settings,
       "all settings take their defaults: the database has no settings row"},
      {"settings cut short", "UPDATE settings SET data=substr(data,1,30)", default_settings,
       "all settings take their defaults: unexpected end of JSON input"},
      {"an imported model that does not read",
       "UPDATE settings SET data=json_insert(data,'$.local_models[#]',7)", nothing,
       "element 1 of setting \"local_models\" left out: json: cannot unmarshal number"},
      {"a benchmark result that does not read",
       "UPDATE settings SET data=json_set(data,'$.benchmarks',"
       "json_array('fast',json_extract(data,'$.benchmarks[0]')))",
       nothing, "element 0 of setting \"benchmarks\" left out: json: cannot unmarshal string"},
      {"a sidebar width beyond a float",
       "UPDATE settings SET data=json_set(data,'$.sidebar_width',1e308)",
       [](domain::SavedState& s) { s.Settings.SidebarWidth = 0; },
       "setting \"sidebar_width\" takes its default: json: cannot unmarshal number"},

      // Chats and their keys.
      {"boolean that is not 0 or 1", "UPDATE chats SET pinned=2 WHERE id='" + a + "'", chat_a,
       "sql: Scan error on column index 4, name \"pinned\": sql/driver: couldn't convert 2 into "
       "type bool"},
      {"boolean that is a word", "UPDATE chats SET archived='yes' WHERE id='" + b + "'", chat_b,
       "couldn't convert \"yes\" into type bool"},
      {"boolean that is a fraction", "UPDATE chats SET pinned=0.5 WHERE id='" + a + "'", chat_a,
       "couldn't convert 0.5 (float64) into type bool"},
      {"time that is a number", "UPDATE chats SET updated=1700000000 WHERE id='" + b + "'", chat_b,
       "chat \"" + b + "\" left as stored: stored time \"1700000000\" does not read"},
      {"time cut short",
       "UPDATE messages SET created_at=substr(created_at,1,10) WHERE chat_id='" + a + "' AND position=0",
       chat_a, "stored time \"2025-03-04\" does not read"},
      {"chat ID stored as bytes", "UPDATE chats SET id=CAST(id AS BLOB) WHERE id='" + c + "'",
       missing_chat(c),
       "a chat without a readable ID left as stored: sql: Scan error on column index 0, name \"id\": "
       "a key stored as a blob is not text"},
      {"a second chat under one ID, stored as bytes",
       "INSERT INTO chats SELECT CAST(id AS BLOB),title,model_id,project_id,pinned,archived,updated,"
       "position FROM chats WHERE id='" + b + "'",
       nothing, "a chat without a readable ID left as stored"},
      {"chat ID that is NULL", "UPDATE chats SET id=NULL WHERE id='" + c + "'", missing_chat(c),
       "a chat without a readable ID left as stored: sql: Scan error on column index 0, name \"id\": "
       "converting NULL to string is unsupported"},
      {"chat ID this program never writes, with a message",
       "INSERT INTO chats VALUES('c1','Old','gemma4-e4b','',0,0,'',3);"
       "INSERT INTO messages VALUES('c1',0,'user','hello','',0,0)",
       [](domain::SavedState& s) { s.Unloaded.Chats = {"c1"}; },
       "chat \"c1\" left as stored: stored chat ID \"c1\" is not 24 lowercase hexadecimal digits"},
      {"chat row removed", "DELETE FROM chats WHERE id='" + a + "'", missing_chat(a),
       "rows of staged_messages for the missing chat \"" + a + "\" left as stored: staged message has no chat"},
      {"chats table removed", "DROP TABLE chats",
       [](domain::SavedState& s) {
         s.Chats.clear();
         s.Staged.clear();
       },
       "rows of messages for the missing chat \"" + b + "\" left as stored: message has no chat"},

      // Messages.
      {"message of an unknown chat",
       "INSERT INTO messages VALUES('" + gone + "',0,'user','x','',0,0)", nothing,
       "rows of messages for the missing chat \"" + gone + "\" left as stored: message has no chat"},
      {"message at a negative position", "UPDATE messages SET position=-1 WHERE chat_id='" + b + "'",
       chat_b, "chat \"" + b + "\" left as stored: message 0 is stored at position -1"},
      {"message at a fractional position",
       "UPDATE messages SET position=2.5 WHERE chat_id='" + a + "' AND position=2", chat_a,
       "converting driver.Value type float64 (\"2.5\") to a int64"},
      {"messages with a gap", "UPDATE messages SET position=9 WHERE chat_id='" + a + "' AND position=3",
       chat_a, "chat \"" + a + "\" left as stored: message 3 is stored at position 9"},
      {"duration that is NaN", "UPDATE messages SET duration='NaN' WHERE chat_id='" + b + "'", chat_b,
       "name \"duration\": \"NaN\" is not a finite number"},
      {"duration that is infinite", "UPDATE messages SET duration=9e999 WHERE chat_id='" + b + "'",
       chat_b, "name \"duration\": +Inf is not a finite number"},
      {"duration of 1e308", "UPDATE messages SET duration=1e308 WHERE chat_id='" + b + "'",
       [](domain::SavedState& s) { s.Chats[1].Messages[0].DurationSeconds = 1e308; }, ""},
      {"message chat ID stored as bytes",
       "UPDATE messages SET chat_id=CAST(chat_id AS BLOB) WHERE chat_id='" + b + "'",
       [](domain::SavedState& s) { s.Chats[1].Messages.clear(); },
       "a row of messages without a readable chat ID left as stored"},

      // Rows beside the messages.
      {"details beyond the messages", "INSERT INTO message_details VALUES('" + a + "',7,'r','null')",
       chat_a, "chat \"" + a + "\" left as stored: message details have no message"},
      {"statistics cut short",
       "UPDATE message_details SET stats=substr(stats,1,12) WHERE stats<>'null'", chat_a,
       "unexpected end of JSON input"},
      {"image of a missing message",
       "INSERT INTO message_images VALUES('" + a + "',9,0,'" + red + "')", chat_a,
       "chat \"" + a + "\" left as stored: image has no message"},
      {"context of an unknown chat", "INSERT INTO chat_context VALUES('" + gone + "','{}')",
       nothing, "context data has no conversation or message"},
      {"compaction of a missing message",
       "INSERT INTO message_compactions VALUES('" + a + "',12,'{}')", chat_a,
       "context data has no conversation or message"},
      {"thoughts of a missing message", "INSERT INTO message_thoughts VALUES('" + a + "',-1,'[]')",
       chat_a, "sources have no message"},
      {"error of a missing message", "INSERT INTO message_errors VALUES('" + gone + "',0,'{}')",
       nothing, "sources have no message"},
      {"broken JSON", "UPDATE chat_context SET data='{\"covered\":'", chat_a,
       "unexpected end of JSON input"},
      {"JSON of the wrong type", "UPDATE chat_context SET data='{\"covered\":\"two\"}'", chat_a,
       "json: cannot unmarshal string into Go struct field domain.ContextCheckpoint.covered of "
       "type int"},
      {"JSON number beyond an integer", "UPDATE chat_context SET data='{\"covered\":1e308}'", chat_a,
       "json: cannot unmarshal number 1e308"},
      {"status and search of unknown chats are ignored",
       "INSERT INTO chat_status VALUES('" + gone + "',1);INSERT INTO chat_search VALUES('" + gone +
           "',1)",
       nothing, ""},

      // Images.
      {"image row removed", "DELETE FROM images WHERE id='" + blue + "'", chat_a,
       "chat \"" + a + "\" left as stored: the linked image is not stored"},
      {"images table removed", "DROP TABLE images", red_image, "the linked image is not stored"},
      {"image height beyond an integer", "UPDATE images SET height=1e308 WHERE id='" + red + "'",
       red_image, "draft of chat \"\" left as stored: sql: Scan error on column index 6"},
      {"draft image that does not read",
       "INSERT INTO images VALUES('" + unread_image +
           "','x.png','image/png','wide',1,x'00');"
           "INSERT INTO draft_images VALUES('dddddddddddddddddddddddd',0,'" +
           unread_image + "')",
       [](domain::SavedState& s) {
         s.Drafts.erase("dddddddddddddddddddddddd");
         s.Unloaded.Drafts = {"dddddddddddddddddddddddd"};
       },
       "draft of chat \"dddddddddddddddddddddddd\" left as stored"},

      // Projects.
      {"project that does not decode", "UPDATE projects SET data='{' WHERE id='" + q + "'",
       [](domain::SavedState& s) {
         s.Projects.pop_back();
         s.Unloaded.Projects = {testing::kProjectQ};
       },
       "project \"" + q + "\" left as stored"},
      {"a second project under one ID",
       "INSERT INTO projects SELECT '" + other + "',2,data FROM projects WHERE id='" + p + "'",
       [&](domain::SavedState& s) { s.Unloaded.Projects = {other}; },
       "project \"" + other + "\" left as stored: project ID \"" + p + "\" is stored twice"},
      {"a second project under one ID, listed first",
       "INSERT INTO projects SELECT '" + other + "',-1,data FROM projects WHERE id='" + p + "'",
       [&](domain::SavedState& s) { s.Unloaded.Projects = {other}; },
       "project \"" + other + "\" left as stored: project ID \"" + p + "\" is stored twice"},
      {"project ID that is NULL", "UPDATE projects SET id=NULL WHERE id='" + q + "'",
       [](domain::SavedState& s) { s.Projects.pop_back(); },
       "a project without a readable ID left as stored"},

      // Drafts.
      {"draft row removed, its images kept", "DELETE FROM drafts WHERE chat_id='" + a + "'",
       [](domain::SavedState& s) { s.Drafts[kChatA].Text.clear(); }, "",
       {"'drafts','" + a + "',''"}},
      {"draft key that is NULL",
       "UPDATE drafts SET chat_id=NULL WHERE chat_id='dddddddddddddddddddddddd'",
       [](domain::SavedState& s) { s.Drafts.erase("dddddddddddddddddddddddd"); },
       "a draft without a readable chat ID left as stored"},

      // Staged messages.
      {"staged message that does not decode",
       "UPDATE staged_messages SET data='[' WHERE chat_id='" + a + "'", chat_a,
       "chat \"" + a + "\" left as stored"},
      {"staged message at a stray position, with an image",
       "INSERT INTO staged_messages VALUES('QQ','" + a +
           "',5,'{}');"
           "INSERT INTO staged_images VALUES('QQ',0,'" + red + "')",
       chat_a, "chat \"" + a + "\" left as stored: staged message 2 is stored at position 5"},
      {"staged messages with a gap",
       "UPDATE staged_messages SET position=4 WHERE chat_id='" + a + "' AND position=1", chat_a,
       "chat \"" + a + "\" left as stored: staged message 1 is stored at position 4"},
      {"a staged message ID stored twice",
       "INSERT INTO staged_messages SELECT 'QQ','" + b + "',0,data FROM staged_messages WHERE id='" +
           q1 + "'",
       chat_b,
       "chat \"" + b + "\" left as stored: staged message ID \"" + q1 + "\" is stored twice"},
  };
  // A failed assertion ends its case only.
  auto check = [&](const Case& c) {
    testing_support::TempDir dir;
    const std::string db = dir.Join("murlo.sqlite3");
    ASSERT_TRUE(Store{dir.Path()}.Save(RichState()).Ok());
    Sqlite(db, c.sql);
    const auto stored = Dump(db);
    domain::SavedState want = RichState();
    c.left_out(want);

    base::LogCapture log;
    auto loaded = Store{dir.Path()}.Load();
    ASSERT_TRUE(loaded.Ok()) << loaded.Err().Text();
    EXPECT_EQ(*loaded, want);
    EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().empty(), c.log.empty()) << log.Text();
    EXPECT_EQ(Dump(db), stored);

    // The first save writes every row; the second knows what the first wrote.
    std::vector<std::string> saved = stored;
    std::erase_if(saved, [](const std::string& row) { return row.starts_with("'settings',"); });
    saved.push_back(SettingsLine(loaded->Settings));
    saved.insert(saved.end(), c.added.begin(), c.added.end());
    std::sort(saved.begin(), saved.end());
    for (const char* save : {"first save", "second save"}) {
      SCOPED_TRACE(save);
      ASSERT_TRUE(Store{dir.Path()}.Save(*loaded).Ok());
      EXPECT_EQ(WithoutChatPositions(Dump(db)), WithoutChatPositions(saved));
    }
    auto again = Store{dir.Path()}.Load();
    ASSERT_TRUE(again.Ok());
    EXPECT_EQ(*again, want);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }

  // A table without a column of this layout is a failure of the database, not of a row.
  testing_support::TempDir dir;
  ASSERT_TRUE(Store{dir.Path()}.Save(RichState()).Ok());
  Sqlite(dir.Join("murlo.sqlite3"),
         "DROP TABLE chat_status; CREATE TABLE chat_status (chat_id TEXT PRIMARY KEY)");
  auto loaded = Store{dir.Path()}.Load();
  ASSERT_FALSE(loaded.Ok());
  EXPECT_EQ(loaded.Err().Text(), "no such column: unread");
}

// Rows left out survive saves of a state that changed everywhere else, and a state that takes
// an ID over replaces what was stored under it.
TEST_F(StoreTest, SavesOfAChangedStateKeepWhatWasLeftOut) {
  MustSave(RichState());
  const std::string a = kChatA;
  Sqlite(DB(), "UPDATE chats SET archived=7 WHERE id='" + a + "';"
               "UPDATE projects SET data='{' WHERE id='" + std::string(testing::kProjectQ) + "'");
  const std::string a_rows =
      Sqlite(DB(), "SELECT * FROM chats WHERE id='" + a + "';SELECT * FROM messages WHERE chat_id='" +
                       a + "';SELECT * FROM staged_messages;SELECT * FROM drafts WHERE chat_id='" + a +
                       "';SELECT * FROM projects WHERE id='" + testing::kProjectQ + "'",
             "-quote");
  domain::SavedState s = MustLoad();
  ASSERT_EQ(s.Unloaded.Chats, std::set<std::string>{a});
  // Every kind of whole-table replacement: chats removed, projects, drafts and staged
  // messages rewritten.
  s.Chats.erase(s.Chats.begin());
  s.Projects.clear();
  s.Drafts.clear();
  s.Drafts[kChatC] = domain::Draft{"new", {}};
  s.Staged[kChatC] = RichState().Staged[kChatA];
  for (auto& m : s.Staged[kChatC]) m.ID[0] = 'Q';
  MustSave(s);
  MustSave(s);  // with what this process remembers of the file
  EXPECT_EQ(Sqlite(DB(), "SELECT * FROM chats WHERE id='" + a + "';SELECT * FROM messages WHERE chat_id='" +
                             a + "';SELECT * FROM staged_messages WHERE chat_id='" + a +
                             "';SELECT * FROM drafts WHERE chat_id='" + a + "';SELECT * FROM projects WHERE id='" +
                             testing::kProjectQ + "'",
                   "-quote"),
            a_rows);
  EXPECT_EQ(MustLoad(), s);

  // A project or chat of the state under a refused ID replaces what is stored under it,
  // whatever the save remembers of the file.
  s.Projects = {{testing::kProjectQ, "Taken over", false}};
  domain::Conversation taken;
  taken.ID = a;
  taken.Title = "Taken over";
  taken.Messages.resize(1);
  taken.Messages[0].Role = "user";
  taken.Messages[0].Content = "only this";
  s.Chats.push_back(taken);
  MustSave(s);
  domain::SavedState loaded = MustLoad();
  EXPECT_EQ(loaded.Projects, s.Projects);
  EXPECT_EQ(loaded.Chats, s.Chats);
  EXPECT_TRUE(loaded.Unloaded.Projects.empty());
  EXPECT_TRUE(loaded.Unloaded.Chats.empty());
}

// A setting that cannot be read takes its default; the others keep their stored values.
TEST_F(StoreTest, UnreadableSettingsTakeTheirDefaults) {
  MustLoad();
  struct Case {
    const char* stored;
    std::function<void(domain::Settings&)> want;
    const char* log;
  } cases[] = {
      {R"({"sidebar_width":1e308,"system_prompt":"Be kind.","idle_unload_minutes":30})",
       [](auto& s) {
         s.SystemPrompt = "Be kind.";
         s.IdleUnloadMinutes = 30;
       },
       "setting \"sidebar_width\" takes its default: json: cannot unmarshal number"},
      {R"({"context_size":"big","web_search_enabled":true,"verbosity":7})",
       [](auto& s) { s.WebSearchEnabled = true; }, "setting \"verbosity\" takes its default"},
      {R"({"system_prompt":)", [](auto&) {}, "all settings take their defaults"},
      {R"([1,2])", [](auto&) {}, "all settings take their defaults"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Sqlite(DB(), std::string("UPDATE settings SET data='") + c.stored + "'");
    domain::Settings want = DefaultSettings();
    c.want(want);
    base::LogCapture log;
    EXPECT_EQ(MustLoad().Settings, want);
    EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
  }
}

// Another program that writes a database in rollback-journal mode (a database tool, an older
// copy of the file) holds a lock that SQLite does not wait for when the open turns the file to
// a write-ahead log. The start waits for it all the same, and when it stays, says which file.
TEST_F(StoreTest, AnotherProgramsWriteLockIsWaitedFor) {
  MustSave(RichState());
  Sqlite(DB(), "PRAGMA journal_mode=DELETE");
  auto other = Database::Open(DB(), {});
  ASSERT_TRUE(other.Ok());
  ASSERT_TRUE(other->Exec("BEGIN IMMEDIATE; UPDATE chats SET title='Written meanwhile' WHERE id='" +
                          std::string(kChatB) + "'")
                  .Ok());

  // Held throughout (the time-out ends at the first wait here).
  int waits = 0;
  auto failed = openDatabase(tmp_.Path(), [&] {
    ++waits;
    return false;
  });
  ASSERT_FALSE(failed.Ok());
  EXPECT_EQ(failed.Err().Text(), "another connection holds a lock on " + DB() + ": database is locked");
  EXPECT_EQ(waits, 1);

  // Let go during the wait: the start goes on with what the other program wrote.
  auto db = openDatabase(tmp_.Path(), [&] {
    if (other->is_open()) {
      EXPECT_TRUE(other->Exec("COMMIT").Ok());
      EXPECT_TRUE(other->Close().Ok());
    }
    return true;
  });
  ASSERT_TRUE(db.Ok()) << db.Err().Text();
  EXPECT_FALSE(other->is_open());
  auto loaded = loadDB(*db);
  ASSERT_TRUE(loaded.Ok()) << loaded.Err().Text();
  domain::SavedState want = RichState();
  want.Chats[1].Title = "Written meanwhile";
  EXPECT_EQ(loaded->state, want);
  EXPECT_TRUE(saveDB(*db, loaded->state, nullptr).Ok());
  ASSERT_TRUE(db->Close().Ok());
  EXPECT_EQ(Sqlite(DB(), "PRAGMA journal_mode"), "wal\n");
}

TEST_F(StoreTest, OlderUserVersionsOpenAndNewerOnesAreLeftAlone) {
  MustSave(RichState());
  Sqlite(DB(), "PRAGMA user_version=3");
  EXPECT_EQ(MustLoad(), RichState());
  EXPECT_EQ(Sqlite(DB(), "PRAGMA user_version"), "9\n");

  // A newer program's file: neither loaded nor saved over, and not changed at all.
  Sqlite(DB(), "PRAGMA user_version=10");
  auto before = Dump(DB());
  auto loaded = store().Load();
  ASSERT_FALSE(loaded.Ok());
  EXPECT_TRUE(base::Is(loaded.Err(), ErrNewerDatabase));
  EXPECT_EQ(loaded.Err().Text(),
            DB() +
                " was written by a newer version of Murlo (database version 10, this version "
                "knows 9); it was left unchanged");
  auto saved = store().Save(Fresh());
  ASSERT_FALSE(saved.Ok());
  EXPECT_TRUE(base::Is(saved.Err(), ErrNewerDatabase));
  EXPECT_EQ(Dump(DB()), before);
  EXPECT_EQ(Sqlite(DB(), "PRAGMA user_version"), "10\n");
}

}  // namespace
}  // namespace murlo::storage
