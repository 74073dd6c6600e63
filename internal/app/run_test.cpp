// The command line, Run's modes and the smoke test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.h"
#include "base/os/files.h"
#include "base/os/platform.h"
#include "base/strings.h"
#include "internal/app/run.h"
#include "internal/storage/defaults.h"
#include "internal/storage/sqlite.h"
#include "internal/storage/store.h"
#include "internal/app/testenv_test.h"
#include "testing/wine.h"
#include "kivo/app.h"
#include "kivo/internal/platform/headless.h"
#include "kivo/mainloop.h"
#include "testing/golden/golden.h"

namespace murlo::app {
namespace {

using testing::Environment;

TEST(CommandLine, OptionsDefaultsAndErrors) {
  struct Case {
    std::vector<std::string> args;
    Options want;
    bool version;
  } cases[] = {
      {{}, Options{"", "", "gemma4-e4b", "", "", false, false}, false},
      {{"-version", "-smoke"}, Options{"", "", "gemma4-e4b", "", "", true, false}, true},
      {{"--data", "/d", "-backend=cpu", "-model", "", "-autoload", "-smoke=false", "-capture", "c.png", "rest"},
       Options{"/d", "cpu", "", "", "c.png", false, true},
       false},
      {{"-snapshot=s.png", "--", "-smoke"}, Options{"", "", "gemma4-e4b", "s.png", "", false, false}, false},
  };
  for (const Case& k : cases) {
    base::Result<commandLine> parsed = parseCommandLine(k.args);
    ASSERT_TRUE(parsed.Ok()) << base::strings::Join(k.args, " ");
    EXPECT_EQ(parsed->options, k.want) << base::strings::Join(k.args, " ");
    EXPECT_EQ(parsed->Version, k.version);
  }
  struct Bad {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-data"}, "flag needs an argument: -data"},
      {{"-smoke=maybe"}, "invalid boolean value \"maybe\" for -smoke: parse error"},
  };
  for (const Bad& k : bad) {
    base::Result<commandLine> parsed = parseCommandLine(k.args);
    ASSERT_FALSE(parsed.Ok());
    EXPECT_EQ(parsed.Err().Text(), k.error);
  }
  EXPECT_TRUE(parseCommandLine({"-help"})->Help);
  std::string text = usage();
  EXPECT_TRUE(text.starts_with("Usage of murlo:\n  -autoload\n    \tdownload and load the selected model on opening, "
                               "even if not installed\n  -backend string\n"));
  EXPECT_NE(text.find("  -model string\n    \tcatalog model to use for the smoke test (default \"gemma4-e4b\")\n"),
            std::string::npos);
}

TEST(RunModes, AnUnsupportedBackendEndsTheRunBeforeAnythingStarts) {
  testing_support::TempDir dir;
  Options o;
  o.DataDir = dir.Path();
  o.Backend = "metal";
  base::Status s = murlo::app::Run(o);
  ASSERT_FALSE(s.Ok());
  EXPECT_EQ(s.Err().Text(), "unsupported backend \"metal\"; available: [vulkan cpu]");
  EXPECT_EQ(storage::Store{dir.Path()}.Load()->Settings.Backend, "vulkan");
}

// A stored setting out of range and a stored chat this version refuses do not stop the start:
// the setting takes its default, the chat is left out and stays in the database through the
// saves that follow, and the log says which and why.
TEST(RunModes, StoredDataThatCannotBeReadDoesNotStopTheStart) {
  testing_support::TempDir dir;
  domain::SavedState state;
  {
    testing::Controller ctl;
    testing::AddChat(*ctl, {"question", "answer"}, "");
    state = ctl->state;
  }
  ASSERT_TRUE(storage::Store{dir.Path()}.Save(state).Ok());
  {
    auto db = storage::Database::Open(dir.Join("murlo.sqlite3"), {});
    ASSERT_TRUE(db.Ok()) << db.Err().Text();
    ASSERT_TRUE(db->Exec("UPDATE settings SET data='{\"sidebar_width\":1e308,\"system_prompt\":\"Be kind.\"}';"
                         "INSERT INTO chats VALUES('c1','Old chat','gemma4-e4b','',0,0,'',1);"
                         "INSERT INTO messages VALUES('c1',0,'user','hello','',0,0)")
                    .Ok());
    ASSERT_TRUE(db->Close().Ok());
  }

  base::LogCapture log;
  Options o;
  o.DataDir = dir.Path();
  o.Snapshot = dir.Join("shot.png");
  std::string console;
  runHooks hooks;
  hooks.out = [&console](std::string_view text) { console += text; };
  hooks.configure = [](desktop& d) { d.save(); };  // a whole-state save, as after any change
  base::Status s = runWith(o, hooks);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(console, "Native UI snapshot: " + o.Snapshot + "\n");
  EXPECT_NE(log.Text().find("setting \"sidebar_width\" takes its default: json: cannot unmarshal number"),
            std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("chat \"c1\" left as stored: stored chat ID \"c1\" is not 24 lowercase hexadecimal "
                            "digits"),
            std::string::npos)
      << log.Text();

  domain::SavedState loaded = *storage::Store{dir.Path()}.Load();
  EXPECT_EQ(loaded.Chats, state.Chats);
  EXPECT_EQ(loaded.Settings.SystemPrompt, "Be kind.");
  EXPECT_EQ(loaded.Settings.SidebarWidth, storage::DefaultSettings().SidebarWidth);
  auto db = storage::Database::Open(dir.Join("murlo.sqlite3"), {});
  ASSERT_TRUE(db.Ok());
  auto rows = db->Prepare("SELECT (SELECT count(*) FROM chats WHERE id='c1')+(SELECT count(*) FROM messages WHERE "
                          "chat_id='c1' AND content='hello')");
  ASSERT_TRUE(rows.Ok());
  ASSERT_TRUE(*rows->Step());
  EXPECT_EQ(*rows->Int(0), 2);
}

// Copies of one database, each damaged in a way that used to cost data or the start, go through
// the snapshot's start with a save after it, as any change makes: the start and the save
// succeed, and not one chat, message, project, draft or staged message is gone.
TEST(RunModes, DamagedDatabasesStartAndKeepEveryRow) {
  struct Case {
    const char* name;
    const char* sql;  // run with foreign keys off, as another program would
  } cases[] = {
      {"settings row removed", "DELETE FROM settings"},
      {"a second project under one ID", "INSERT INTO projects SELECT 'eeeeeeeeeeeeeeeeeeeeeeee',9,data FROM projects"},
      {"durations that are NaN", "UPDATE messages SET duration='NaN'"},
      {"messages at negative positions", "UPDATE messages SET position=position-1"},
  };
  const char* kCount =
      "SELECT (SELECT count(*) FROM chats)||' '||(SELECT count(*) FROM messages)||' '||(SELECT count(*) FROM "
      "projects)||' '||(SELECT count(*) FROM drafts)||' '||(SELECT count(*) FROM staged_messages)";
  auto count = [&](const std::string& path) -> std::string {
    auto db = storage::Database::Open(path, {});
    if (!db.Ok()) return db.Err().Text();
    auto rows = db->Prepare(kCount);
    if (!rows.Ok() || !*rows->Step()) return "no rows";
    return *rows->Text(0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    {
      testing::Controller ctl;
      testing::AddChat(*ctl, {"question", "answer"}, "");
      testing::AddChat(*ctl, {"another"}, "");
      ctl->state.Projects.push_back(domain::NewProject("Work"));
      ctl->state.Drafts[ctl->state.Chats[0].ID].Text = "half written";
      domain::StagedMessage staged;
      staged.ID = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
      staged.Text = "next";
      ctl->state.Staged[ctl->state.Chats[0].ID] = {staged};
      ASSERT_TRUE(storage::Store{dir.Path()}.Save(ctl->state).Ok());
    }
    const std::string path = dir.Join("murlo.sqlite3");
    {
      auto db = storage::Database::Open(path, {});
      ASSERT_TRUE(db.Ok()) << db.Err().Text();
      ASSERT_TRUE(db->Exec(c.sql).Ok());
      ASSERT_TRUE(db->Close().Ok());
    }
    const std::string before = count(path);

    Options o;
    o.DataDir = dir.Path();
    o.Snapshot = dir.Join("shot.png");
    std::string failure;
    runHooks hooks;
    hooks.out = [](std::string_view) {};
    hooks.configure = [&failure](desktop& d) {
      d.save();
      failure = d.failure;
    };
    base::LogCapture log;
    base::Status s = runWith(o, hooks);
    ASSERT_TRUE(s.Ok()) << s.Err().Text();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(count(path), before);
  }
}

TEST(RunModes, TheSmokeTestChatsWithARealServerAndSavesTheChat) {
  Environment& env = Environment::Get();
  domain::Model m = env.Publish("smoke-model");
  testing_support::TempDir dir;
  std::string console;
  runHooks hooks;
  hooks.catalog = std::vector<domain::Model>{m};
  hooks.configure = [](desktop& d) { testing::PointAtHost(d); };
  hooks.out = [&console](std::string_view text) { console += text; };

  Options unknown;
  unknown.DataDir = dir.Path();
  unknown.Smoke = true;
  unknown.ModelID = "local-000000000000000000000001";
  base::Status refused = runWith(unknown, hooks);
  ASSERT_FALSE(refused.Ok());
  EXPECT_EQ(refused.Err().Text(), "unknown model \"local-000000000000000000000001\"");
  EXPECT_EQ(console, "");

  Options o;
  o.DataDir = dir.Path();
  o.Smoke = true;
  o.Backend = "cpu";
  o.ModelID = m.ID;
  base::Status s = runWith(o, hooks);
  ASSERT_TRUE(s.Ok()) << s.Err().Text() << "\n" << console;
  EXPECT_NE(console.find("Installing engine\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Downloading: "), std::string::npos) << console;
  EXPECT_NE(console.find("llama-b11669-bin-ubuntu-x64.tar.gz\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\nStreaming a real local response:\nTok0 tok1 tok2 tok3\n\nPASS: download, checksum, engine "
                         "startup, streamed inference, and shutdown.\n"),
            std::string::npos)
      << console;
  domain::SavedState saved = *storage::Store{dir.Path()}.Load();
  ASSERT_EQ(saved.Chats.size(), 1u);
  const domain::Conversation& chat = saved.Chats[0];
  EXPECT_EQ(chat.Title, "First local response");
  ASSERT_EQ(chat.Messages.size(), 2u);
  EXPECT_EQ(chat.Messages[0].Content, "Say hello and introduce yourself in one short sentence.");
  EXPECT_EQ(chat.Messages[1].Content, "Tok0 tok1 tok2 tok3");
  EXPECT_EQ(saved.Settings.ActiveChat, chat.ID);
  EXPECT_EQ(saved.Settings.SelectedModel, m.ID);
  EXPECT_EQ(saved.Settings.Backend, "cpu");

  // Smoke test and snapshot together: the test runs, then the snapshot is drawn.
  o.Snapshot = dir.Join("shot.png");
  console.clear();
  base::Status both = runWith(o, hooks);
  EXPECT_TRUE(both.Ok()) << both.Err().Text();
  EXPECT_NE(console.find("PASS: "), std::string::npos);
  EXPECT_TRUE(console.ends_with("Native UI snapshot: " + o.Snapshot + "\n")) << console;
}

// The window mode on the system's own platform (a real window on Windows): the window opens
// with the controller's view, the capture writes its picture and quits, and closing the window
// saves the state.
TEST(RunModes, TheWindowIsCapturedAndTheStateSavedWhenItCloses) {
  testing_support::TempDir dir;
  kivo::internal::Reset(kivo::internal::newBackend());
  kivo::App.SetPath("userData", dir.Join("framework"));
  std::string chat_id;
  std::string console;
  runHooks hooks;
  hooks.out = [&console](std::string_view text) { console += text; };
  hooks.captureDelay = std::chrono::seconds(0);
  hooks.configure = [&chat_id](desktop& d) {
    domain::Conversation& chat = testing::AddChat(d, {"question", "answer"}, "");
    chat_id = chat.ID;
    d.state.Settings.ActiveChat = chat.ID;
    d.draft = "unsent words";
  };
  Options o;
  o.DataDir = dir.Join("data");
  o.Capture = dir.Join("capture.png");
  base::Status s = runWith(o, hooks);
  kivo::internal::Reset(std::make_shared<kivo::platform::Headless>());
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(console, "Native window verified: " + o.Capture + "\n");
  if (!base::os::kWindows) {
    EXPECT_EQ(base::os::Stat(o.Capture)->Mode & 0777, 0600u);
  }
  domain::SavedState saved = *storage::Store{o.DataDir}.Load();
  EXPECT_EQ(saved.Drafts[chat_id].Text, "unsent words");

  // Wine's null display is 1024×768 and holds a window within it, so there the picture cannot
  // have the snapshot's size.
  if (testing_support::UnderWine()) return;
  // The live window shows what the snapshot of the same state shows.
  Options shot;
  shot.DataDir = o.DataDir;
  shot.Snapshot = dir.Join("snapshot.png");
  hooks.configure = nullptr;
  ASSERT_TRUE(runWith(shot, hooks).Ok());
  int cw = 0, ch = 0, sw = 0, sh = 0;
  std::vector<uint8_t> captured, snapped;
  ASSERT_TRUE(testing_golden::ReadPNG(o.Capture, &cw, &ch, &captured));
  ASSERT_TRUE(testing_golden::ReadPNG(shot.Snapshot, &sw, &sh, &snapped));
  EXPECT_EQ(cw, kWindowWidth);
  EXPECT_EQ(ch, kWindowHeight);
  // The capture may be taken from the window's first frame, before the message list has
  // settled (its scroll-to-end button shows for a frame); the snapshot lets the view settle.
  ASSERT_EQ(captured.size(), snapped.size());
  size_t differ = 0;
  for (size_t i = 0; i + 3 < captured.size(); i += 4) {
    for (size_t k = 0; k < 4; k++) {
      if (std::abs(captured[i + k] - snapped[i + k]) > 48) {
        differ++;
        break;
      }
    }
  }
  EXPECT_LT(differ, captured.size() / 4 / 100);
}

}  // namespace
}  // namespace murlo::app
