#include "internal/storage/datadir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/filepath.h"
#include "base/log.h"
#include "base/os/files.h"
#include "base/os/platform.h"
#include "base/sha256.h"
#include "internal/storage/fixture_test.h"
#include "internal/storage/sqlite.h"
#include "internal/storage/store.h"
#include "testing/file_mode.h"
#include "testing/temp_dir.h"

namespace murlo::storage {
namespace {

namespace os = base::os;
using testing::Dump;
using testing::kChatA;
using testing::kChatB;
using testing::RichState;
using testing_support::StoredMode;

// Every file and folder below dir, relative to it, sorted.
std::vector<std::string> Tree(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> out;
  auto entries = os::ReadDir(dir);
  if (!entries.Ok()) return out;
  for (const auto& e : *entries) {
    std::string rel = prefix + e.Name;
    out.push_back(rel + (e.IsDir() ? "/" : ""));
    if (e.IsDir()) {
      auto sub = Tree(dir + "/" + e.Name, rel + "/");
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

void Write(const std::string& path, std::string_view data) {
  size_t slash = path.rfind('/');
  ASSERT_TRUE(os::MkdirAllPrivate(path.substr(0, slash)).Ok());
  ASSERT_TRUE(os::WriteFileAtomic(path, data, 0640).Ok()) << path;
}

std::string Read(const std::string& path) {
  auto data = os::ReadFile(path);
  return data.Ok() ? *data : "<" + data.Err().Text() + ">";
}

// A home folder, a working folder and an executable folder of the test's own; the legacy
// folders live beside them.
class DataDirTest : public ::testing::Test {
 protected:
  DataDirTest() {
    folders_.Home = [this]() -> base::Result<std::string> { return tmp_.Join("home"); };
    folders_.Config = [this]() -> base::Result<std::string> { return tmp_.Join("config"); };
    folders_.Working = [this]() -> base::Result<std::string> { return tmp_.Join("work"); };
    folders_.Executable = [this]() -> base::Result<std::string> {
      return tmp_.Join("app/bin/murlo");
    };
  }

  std::string Target() const { return tmp_.Join("home/.murlo"); }
  std::string WorkLegacy() const { return tmp_.Join("work/.nimbra"); }
  std::string ConfigLegacy() const { return tmp_.Join("config/Nimbra"); }

  base::Result<DataDir> Resolve() { return ResolveDataDir("", folders_); }

  // A legacy folder holding the state in its database.
  void MakeLegacy(const std::string& dir, const domain::SavedState& state) {
    ASSERT_TRUE(Store{dir}.Save(state).Ok());
  }

  testing_support::TempDir tmp_;
  Folders folders_;
};

TEST_F(DataDirTest, CandidatesInOrder) {
  EXPECT_EQ(LegacyCandidates(folders_),
            (std::vector<std::string>{tmp_.Join("work/.nimbra"), tmp_.Join("app/bin/.nimbra"),
                                      tmp_.Join("app/.nimbra"), tmp_.Join("config/Nimbra")}));
  folders_.Executable = []() -> base::Result<std::string> { return base::Error("no exe"); };
  folders_.Config = []() -> base::Result<std::string> { return base::Error("no config"); };
  EXPECT_EQ(LegacyCandidates(folders_), std::vector<std::string>{tmp_.Join("work/.nimbra")});
}

// Two copies of the program never share a data folder, whichever way it was chosen.
TEST_F(DataDirTest, SecondStartIsRefusedWhileTheFirstRuns) {
  for (std::string option : {std::string(), tmp_.Join("chosen")}) {
    auto first = ResolveDataDir(option, folders_);
    ASSERT_TRUE(first.Ok()) << first.Err().Text();
    auto second = ResolveDataDir(option, folders_);
    ASSERT_FALSE(second.Ok());
    EXPECT_EQ(second.Err().Text(), "Murlo is already running with the data folder " + first->Path);
    EXPECT_TRUE(base::Is(second.Err(), os::ErrLocked));

    std::string path = first->Path;
    { DataDir released = std::move(*first); }
    auto third = ResolveDataDir(option, folders_);
    ASSERT_TRUE(third.Ok()) << third.Err().Text();
    EXPECT_EQ(third->Path, path);
  }
}

TEST_F(DataDirTest, DataOptionNeverReadsLegacyFolders) {
  MakeLegacy(WorkLegacy(), RichState());
  auto dir = ResolveDataDir("chosen", folders_);
  ASSERT_TRUE(dir.Ok()) << dir.Err().Text();
  auto wd = os::Getwd();
  EXPECT_EQ(dir->Path, base::filepath::Join({*wd, "chosen"}));
  (void)os::RemoveAll(*wd + "/chosen");
  EXPECT_TRUE(Tree(Target()).empty());
}

TEST_F(DataDirTest, HomeFolderMustBeKnown) {
  folders_.Home = []() -> base::Result<std::string> { return base::Error("$HOME is not defined"); };
  EXPECT_EQ(Resolve().Err().Text(), "find Murlo's home folder: $HOME is not defined");
}

// An empty data folder takes a legacy folder's state whole, once.
TEST_F(DataDirTest, LegacyStateMovesIntoAnEmptyFolderOnce) {
  domain::SavedState legacy = RichState();
  legacy.Settings.ContextSize = 100;  // normalised on the way
  MakeLegacy(WorkLegacy(), legacy);
  std::string legacy_db = Read(WorkLegacy() + "/murlo.sqlite3");

  {
    auto dir = Resolve();
    ASSERT_TRUE(dir.Ok()) << dir.Err().Text();
    EXPECT_EQ(dir->Path, Target());
  }
  auto state = Store{Target()}.Load();
  ASSERT_TRUE(state.Ok());
  domain::SavedState want = RichState();
  EXPECT_EQ(*state, want);
  // The legacy database was only read.
  EXPECT_EQ(Read(WorkLegacy() + "/murlo.sqlite3"), legacy_db);

  std::string marker = Target() + "/.migrations/" + base::SHA256Hex(WorkLegacy()) + ".done";
  EXPECT_EQ(Read(marker), WorkLegacy() + "\n");
  EXPECT_EQ(os::Stat(marker)->Mode, StoredMode(0600));
  EXPECT_EQ(os::Stat(Target() + "/.migrations")->Mode, StoredMode(0700, true));

  // A second start changes nothing and leaves no temporary names behind.
  auto rows = Dump(Target() + "/murlo.sqlite3");
  auto files = Tree(Target());
  ASSERT_TRUE(Resolve().Ok());
  EXPECT_EQ(Dump(Target() + "/murlo.sqlite3"), rows);
  EXPECT_EQ(Tree(Target()), files);
  for (const auto& f : files) {
    EXPECT_EQ(f.find(".legacy-snapshot-"), std::string::npos) << f;
    EXPECT_EQ(f.find(".import-"), std::string::npos) << f;
  }
}

// A data folder with a state of its own gains what the legacy folders have that it lacks.
TEST_F(DataDirTest, LegacyStateIsMergedIntoAnExistingOne) {
  domain::SavedState mine;
  mine.Settings = DefaultSettings();
  mine.Settings.SystemPrompt = "mine";
  domain::Conversation shared = RichState().Chats[0];
  shared.Title = "my version";
  mine.Chats = {shared};
  mine.Projects = {RichState().Projects[1]};
  ASSERT_TRUE(Store{Target()}.Save(mine).Ok());

  domain::SavedState legacy = RichState();
  legacy.Settings.SystemPrompt = "theirs";
  legacy.Drafts[kChatB] = domain::Draft{"legacy draft of B", {}};
  legacy.Staged[kChatB] = {legacy.Staged[kChatA][1]};
  legacy.Staged[kChatB][0].ID = "BBBBBBBBBBBBBBBBBBBBBBBBBB";
  MakeLegacy(ConfigLegacy(), legacy);

  ASSERT_TRUE(Resolve().Ok());
  auto state = Store{Target()}.Load();
  ASSERT_TRUE(state.Ok()) << state.Err().Text();
  EXPECT_EQ(state->Settings.SystemPrompt, "mine");
  ASSERT_EQ(state->Chats.size(), 3u);
  EXPECT_EQ(state->Chats[0].Title, "my version");  // the shared chat keeps this folder's copy
  EXPECT_EQ(state->Chats[1], legacy.Chats[1]);
  EXPECT_EQ(state->Chats[2], legacy.Chats[2]);
  EXPECT_EQ(state->Projects.size(), 2u);
  EXPECT_EQ(state->Projects[0], RichState().Projects[1]);
  EXPECT_EQ(state->Drafts[kChatB].Text, "legacy draft of B");
  EXPECT_EQ(state->Drafts[""], legacy.Drafts[""]);  // drafts this folder lacked
  EXPECT_EQ(state->Drafts[kChatA], legacy.Drafts[kChatA]);
  EXPECT_EQ(state->Staged[kChatB], legacy.Staged[kChatB]);
  EXPECT_EQ(state->Staged.count(kChatA), 0u);  // the shared chat keeps its own (no) queue
  EXPECT_EQ(state->Settings.LocalModels, legacy.Settings.LocalModels);
}

TEST_F(DataDirTest, MergeAddsOnlyUnknownIDs) {
  domain::SavedState current = RichState();
  domain::SavedState legacy = RichState();
  legacy.Chats[0].Title = "other";
  legacy.Projects[0].Name = "other";
  legacy.Settings.LocalModels[0].Name = "other";
  legacy.Drafts[""].Text = "other";
  domain::SavedState merged = current;
  mergeLegacy(merged, legacy);
  EXPECT_EQ(merged, current);
}

TEST_F(DataDirTest, FilesAreLinkedOrCopiedOnce) {
  std::string legacy = tmp_.Join("app/bin/.nimbra");
  Write(legacy + "/models/x/model.gguf", "weights");
  Write(legacy + "/models/x/model.gguf.part", "partial");
  Write(legacy + "/models/gemma-3-1b/model.gguf", "retired");
  Write(legacy + "/models/SmolLM2-135M.gguf", "retired");
  Write(legacy + "/downloads/gemma3-4b.gguf.part", "retired");
  Write(legacy + "/downloads/other.part", "download");
  // The engine is never taken over: whoever made the legacy folder could have put any
  // program there, with a stamp to match.
  Write(legacy + "/engine/b11669/cpu/llama-server", "server");
  Write(legacy + "/engine/b11669/cpu/installed.sha256", "stamp");
  Write(legacy + "/logs/llama-server.log", "log");
  Write(legacy + "/notes.txt", "not a data folder");
  Write(Target() + "/logs/llama-server.log", "newer log");  // never overwritten

  ASSERT_TRUE(Resolve().Ok());
  auto tree = Tree(Target());
  std::vector<std::string> files;
  for (const auto& f : tree) {
    if (f.back() != '/' && f.rfind(".migrations/", 0) != 0) files.push_back(f);
  }
  EXPECT_EQ(files,
            (std::vector<std::string>{"downloads/other.part", "logs/llama-server.log",
                                      "models/x/model.gguf",
                                      "models/x/model.gguf.part", "murlo.lock", "murlo.sqlite3"}));
  auto same = [&](const std::string& rel) {
    return os::SameFile(*os::Stat(legacy + "/" + rel), *os::Stat(Target() + "/" + rel));
  };
  EXPECT_TRUE(same("models/x/model.gguf"));
  EXPECT_FALSE(os::Stat(Target() + "/engine").Ok());
  EXPECT_FALSE(same("models/x/model.gguf.part"));  // partial downloads are copied
  EXPECT_FALSE(same("downloads/other.part"));
  EXPECT_EQ(Read(Target() + "/models/x/model.gguf.part"), "partial");
  EXPECT_EQ(os::Stat(Target() + "/downloads/other.part")->Mode, StoredMode(0640));  // the source's bits
  EXPECT_EQ(Read(Target() + "/logs/llama-server.log"), "newer log");
  EXPECT_EQ(os::Stat(Target() + "/models")->Mode, StoredMode(0700, true));
}

TEST_F(DataDirTest, ImportedModelsInTheLegacyModelsFolderMove) {
  domain::SavedState legacy = RichState();
  domain::Model inside = legacy.Settings.LocalModels[0];
  inside.LocalPath = WorkLegacy() + "/models/imported/file.gguf";
  domain::Model beside = inside;
  beside.ID = "local-ffffffffffffffffffffffff";
  beside.LocalPath = WorkLegacy() + "/elsewhere/file.gguf";
  domain::Model modelsish = inside;
  modelsish.ID = "local-eeeeeeeeeeeeeeeeeeeeeeee";
  modelsish.LocalPath = WorkLegacy() + "/models-old/file.gguf";
  legacy.Settings.LocalModels = {inside, beside, modelsish};
  MakeLegacy(WorkLegacy(), legacy);

  ASSERT_TRUE(Resolve().Ok());
  auto state = Store{Target()}.Load();
  ASSERT_TRUE(state.Ok());
  ASSERT_EQ(state->Settings.LocalModels.size(), 3u);
  EXPECT_EQ(state->Settings.LocalModels[0].LocalPath, base::filepath::Join({Target(), "models/imported/file.gguf"}));
  EXPECT_EQ(state->Settings.LocalModels[1].LocalPath, beside.LocalPath);
  EXPECT_EQ(state->Settings.LocalModels[2].LocalPath, modelsish.LocalPath);
}

TEST_F(DataDirTest, LegacyStateFileAloneIsImportedThroughACopy) {
  domain::SavedState legacy = RichState();
  legacy.Drafts.clear();
  legacy.Staged.clear();
  for (auto& chat : legacy.Chats) {
    for (auto& m : chat.Messages) m.Images.clear();
  }
  std::string json = *base::json::Marshal(legacy);
  Write(ConfigLegacy() + "/state.json", json);

  ASSERT_TRUE(Resolve().Ok());
  auto state = Store{Target()}.Load();
  ASSERT_TRUE(state.Ok());
  EXPECT_EQ(state->Chats, legacy.Chats);
  EXPECT_EQ(Read(ConfigLegacy() + "/state.json"), json);
  EXPECT_EQ(Tree(ConfigLegacy()), std::vector<std::string>{"state.json"});
}

// A legacy folder that cannot be read is logged and left out, untouched, and the start goes
// on; it is marked, so later starts do not try it again.
TEST_F(DataDirTest, UnreadableLegacyFolderIsSkippedOnce) {
  struct Case {
    const char* name;
    std::function<void(const std::string& legacy)> make;
    std::string reason;  // the start of the logged reason, after the folder
  };
  const Case cases[] = {
      {"symbolic link under models",
       [&](const std::string& legacy) {
         MakeLegacy(legacy, RichState());
         Write(tmp_.Join("secret"), "not the folder's own");
         ASSERT_TRUE(os::MkdirAllPrivate(legacy + "/models/x").Ok());
         ASSERT_TRUE(os::Symlink(tmp_.Join("secret"), legacy + "/models/x/model.gguf").Ok());
       },
       "import models from "},
      {"database that is not a database",
       [&](const std::string& legacy) { Write(legacy + "/murlo.sqlite3", std::string(4096, 'x')); },
       "read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine 8's CreateSymbolicLinkW reports success and makes no link.
    if (base::os::kWindows && std::string_view(c.name) == "symbolic link under models") continue;
    testing_support::TempDir tmp;
    folders_.Home = [&]() -> base::Result<std::string> { return tmp.Join("home"); };
    folders_.Working = [&]() -> base::Result<std::string> { return tmp.Join("work"); };
    std::string legacy = tmp.Join("work/.nimbra");
    c.make(legacy);
    std::map<std::string, std::string> before;
    for (const std::string& f : Tree(legacy)) before[f] = Read(legacy + "/" + f);
    std::string target = tmp.Join("home/.murlo");

    base::LogCapture log;
    {
      auto dir = Resolve();
      ASSERT_TRUE(dir.Ok()) << dir.Err().Text();
    }
    EXPECT_THAT(log.Text(), ::testing::HasSubstr("skip legacy data folder " + legacy + ": " + c.reason + legacy));
    EXPECT_TRUE(Store{target}.Load()->Chats.empty());
    for (const auto& [f, data] : before) EXPECT_EQ(Read(legacy + "/" + f), data) << f;
    EXPECT_TRUE(os::Stat(target + "/.migrations/" + base::SHA256Hex(legacy) + ".done").Ok());
    EXPECT_FALSE(os::Stat(target + "/models/x/model.gguf").Ok());

    base::LogCapture again;
    ASSERT_TRUE(Resolve().Ok());
    EXPECT_EQ(again.Text(), "");
  }
}

// Rows that a load leaves out survive the migration on both sides: the data folder's own stay
// as they are through the merge's save, and a legacy folder's are copied as they are stored,
// since the folder is marked as merged and not read again.
TEST_F(DataDirTest, RowsThatCannotBeLoadedSurviveTheMerge) {
  domain::SavedState mine = RichState();
  mine.Chats.resize(1);
  mine.Projects.resize(1);
  MakeLegacy(Target(), mine);
  testing::Sqlite(Target() + "/murlo.sqlite3",
                  "INSERT INTO chats VALUES('c1','Mine','gemma4-e4b','',0,0,'',5);"
                  "INSERT INTO messages VALUES('c1',0,'user','my words','',0,0)");
  MakeLegacy(WorkLegacy(), RichState());
  testing::Sqlite(WorkLegacy() + "/murlo.sqlite3",
                  "INSERT INTO chats VALUES('c2','Theirs','gemma4-e4b','',0,0,'',5);"
                  "INSERT INTO messages VALUES('c2',0,'user','their words','',0,0);"
                  "INSERT INTO drafts VALUES('c2','their draft');"
                  "UPDATE projects SET data='{' WHERE id='" + std::string(testing::kProjectQ) + "'");
  const std::string theirs = "SELECT * FROM chats WHERE id='c2';SELECT * FROM messages WHERE chat_id='c2';"
                             "SELECT * FROM drafts WHERE chat_id='c2';SELECT * FROM projects WHERE id='" +
                             std::string(testing::kProjectQ) + "'";
  const std::string stored = testing::Sqlite(WorkLegacy() + "/murlo.sqlite3", theirs, "-quote");

  base::LogCapture log;
  ASSERT_TRUE(Resolve().Ok());
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("legacy data folder " + WorkLegacy() +
                                               ": rows that could not be loaded were copied as stored"));
  const std::string db = Target() + "/murlo.sqlite3";
  EXPECT_EQ(testing::Sqlite(db, "SELECT content FROM messages WHERE chat_id='c1'"), "my words\n");
  EXPECT_EQ(testing::Sqlite(db, theirs, "-quote"), stored);

  // The merged state has the other legacy chats; the next saves keep every row left out.
  auto loaded = Store{Target()}.Load();
  ASSERT_TRUE(loaded.Ok()) << loaded.Err().Text();
  EXPECT_EQ(loaded->Chats.size(), 3u);
  EXPECT_EQ(loaded->Unloaded.Chats, (std::set<std::string>{"c1", "c2"}));
  EXPECT_EQ(loaded->Unloaded.Projects, std::set<std::string>{testing::kProjectQ});
  loaded->Chats.pop_back();
  loaded->Drafts.clear();
  ASSERT_TRUE(Store{Target()}.Save(*loaded).Ok());
  EXPECT_EQ(testing::Sqlite(db, "SELECT content FROM messages WHERE chat_id='c1'"), "my words\n");
  EXPECT_EQ(testing::Sqlite(db, theirs, "-quote"), stored);
}

// A legacy database in write-ahead-log mode whose log was never folded back (the program that
// wrote it stopped with the log in place): the log's transactions are migrated, and the legacy
// folder stays byte for byte as it was, with no index file made beside the log.
TEST_F(DataDirTest, LegacyDatabaseWithALeftoverLogIsReadWithoutWritingBesideIt) {
  // The files as a program leaves them that stopped while a second connection was open: the
  // last save is only in the log.
  std::string staging = tmp_.Join("staging");
  MakeLegacy(staging, RichState());
  domain::SavedState later = RichState();
  later.Chats[2].Title = "renamed in the log";
  later.Chats.push_back(later.Chats[1]);
  later.Chats.back().ID = "eeeeeeeeeeeeeeeeeeeeeeee";
  later.Chats.back().Title = "only in the log";
  {
    auto holder = Database::Open(staging + "/murlo.sqlite3", {});
    ASSERT_TRUE(holder.Ok()) << holder.Err().Text();
    ASSERT_TRUE(holder->Exec("SELECT count(*) FROM chats").Ok());
    ASSERT_TRUE(Store{staging}.Save(later).Ok());
    for (std::string name : {"murlo.sqlite3", "murlo.sqlite3-wal"}) {
      std::string data = Read(staging + "/" + name);
      ASSERT_GT(data.size(), 0u) << name;
      Write(WorkLegacy() + "/" + name, data);
    }
  }
  std::map<std::string, std::string> before;
  for (const std::string& f : Tree(WorkLegacy())) before[f] = base::SHA256Hex(Read(WorkLegacy() + "/" + f));
  ASSERT_EQ(before.size(), 2u);

  ASSERT_TRUE(Resolve().Ok());
  std::map<std::string, std::string> after;
  for (const std::string& f : Tree(WorkLegacy())) after[f] = base::SHA256Hex(Read(WorkLegacy() + "/" + f));
  EXPECT_EQ(after, before);
  auto loaded = Store{Target()}.Load();
  ASSERT_TRUE(loaded.Ok()) << loaded.Err().Text();
  EXPECT_EQ(loaded->Chats, later.Chats);
}

// A failure of the data folder itself stops the start; nothing is marked, so the next start
// tries the legacy folder again, and no temporary folder stays behind.
TEST_F(DataDirTest, TargetFailuresStopTheStartAndAreRetried) {
  MakeLegacy(WorkLegacy(), RichState());
  Write(WorkLegacy() + "/models/x/model.gguf", "weights");
  Write(Target() + "/models", "a file where the folder belongs");
  auto dir = Resolve();
  ASSERT_FALSE(dir.Ok());
  EXPECT_THAT(dir.Err().Text(), ::testing::StartsWith("migrate Murlo data to " + Target() +
                                                      ": import models from " + WorkLegacy() + ": "));
  EXPECT_EQ(Tree(Target()), (std::vector<std::string>{"models", "murlo.lock", "murlo.sqlite3"}));

  ASSERT_TRUE(os::Remove(Target() + "/models").Ok());
  ASSERT_TRUE(Resolve().Ok());
  EXPECT_EQ(Store{Target()}.Load()->Chats.size(), 3u);
  EXPECT_EQ(Read(Target() + "/models/x/model.gguf"), "weights");
}

// A migration that was stopped on its way leaves its snapshot folder (a full copy of a legacy
// database) and copies not yet renamed into place; the next start removes them, and nothing
// else: not names this program never gives, not links, not files outside the trees it copies.
TEST_F(DataDirTest, WhatAStoppedMigrationLeftIsRemoved) {
  MakeLegacy(Target(), RichState());
  for (const char* name : {".legacy-snapshot-notes/",  // not a name of ours
                           ".import-0123456789ab",     // beside the database, where no copy is made
                           "models/.import-mine.txt", "models/.import-0123456789abc",
                           "models/x/model.gguf"}) {
    std::string path = Target() + "/" + name;
    if (path.ends_with("/")) {
      ASSERT_TRUE(os::MkdirAllPrivate(path).Ok());
    } else {
      Write(path, "the user's");
    }
  }
  // Where the system makes links (Wine does not): a link is no copy of ours.
  (void)os::Symlink(Target() + "/models/x/model.gguf", Target() + "/models/.import-00000000000f");
  const std::vector<std::string> want = Tree(Target());

  auto snapshot = os::MkdirTemp(Target(), ".legacy-snapshot-");
  ASSERT_TRUE(snapshot.Ok());
  Write(*snapshot + "/murlo.sqlite3", "a copy of a legacy database");
  for (const char* folder : {"models/x", "downloads", "logs"}) {
    ASSERT_TRUE(os::MkdirAllPrivate(Target() + "/" + folder).Ok());
    auto copy = os::File::CreateTemp(Target() + "/" + folder, ".import-");
    ASSERT_TRUE(copy.Ok());
    ASSERT_TRUE(copy->Write("half a file").Ok());
    ASSERT_TRUE(copy->Close().Ok());
  }
  // The folders made for the copies stay: they may hold what was copied before.
  std::vector<std::string> left = want;
  left.insert(left.end(), {"downloads/", "logs/"});
  std::sort(left.begin(), left.end());

  base::LogCapture log;
  ASSERT_TRUE(MigrateLegacy(Target(), {}).Ok());
  EXPECT_EQ(Tree(Target()), left);
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("removed " + *snapshot + ", left by a migration that was stopped"));
  EXPECT_EQ(Store{Target()}.Load()->Chats.size(), 3u);
}

// A legacy database of a newer version is left untouched and skipped, but not marked: a later
// version of the program may read it.
TEST_F(DataDirTest, LegacyDatabaseOfANewerVersionIsSkippedUntilReadable) {
  MakeLegacy(WorkLegacy(), RichState());
  testing::Sqlite(WorkLegacy() + "/murlo.sqlite3", "PRAGMA user_version=12");
  std::string before = Read(WorkLegacy() + "/murlo.sqlite3");
  base::LogCapture log;
  {
    auto dir = Resolve();
    ASSERT_TRUE(dir.Ok()) << dir.Err().Text();
  }
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("skip legacy data folder " + WorkLegacy() + ": read "));
  EXPECT_EQ(Read(WorkLegacy() + "/murlo.sqlite3"), before);
  EXPECT_FALSE(os::Stat(Target() + "/.migrations").Ok());

  testing::Sqlite(WorkLegacy() + "/murlo.sqlite3", "PRAGMA user_version=9");
  ASSERT_TRUE(Resolve().Ok());
  EXPECT_EQ(Store{Target()}.Load()->Chats.size(), 3u);
}

}  // namespace
}  // namespace murlo::storage
