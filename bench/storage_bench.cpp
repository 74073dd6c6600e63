// The saved state of a long-used data folder on a real disk: 300 chats, 20,000 messages and
// 100 distinct 200 KB images attached 300 times. Measured: Load; Save with nothing changed,
// with one new message and with one chat deleted (median and 95th percentile of single
// saves); the file size after 1,000 saves; and a full in-memory walk of the state.
//
// The anchor is the sqlite3 command-line tool running the same inserts in one transaction
// from a script file, with the same pragmas: once for the whole state (a cost per row) and
// once for exactly the rows that a save of one new message changes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/os/files.h"
#include "base/os/process.h"
#include "base/sha256.h"
#include "internal/storage/database.h"
#include "internal/storage/defaults.h"
#include "internal/storage/store.h"

namespace {

namespace os = base::os;
using murlo::domain::Attachment;
using murlo::domain::Conversation;
using murlo::domain::Message;
using murlo::domain::SavedState;
using murlo::storage::Store;

constexpr int kChats = 300;
constexpr int kMessages = 20000;
constexpr int kImages = 100;
constexpr int kAttachments = 300;
constexpr size_t kImageBytes = 200 * 1024;

std::string Words(std::mt19937& rng, size_t bytes) {
  static const char* kWords[] = {"model", "context", "token", "the",  "a",      "summary",
                                 "image", "reply",   "Murlo", "chat", "memory", "window",
                                 "local", "server",  "of",    "and",  "red",    "number"};
  std::string out;
  while (out.size() < bytes) {
    out += kWords[rng() % std::size(kWords)];
    out.push_back(' ');
  }
  return out;
}

std::string ChatID(int i) { return fmt::format("{:024x}", 0x5eed0000 + i); }

// The benchmark's state; deterministic, so every run measures the same rows.
const SavedState& BigState() {
  static const SavedState state = [] {
    std::mt19937 rng(7);
    SavedState s;
    s.Settings = murlo::storage::DefaultSettings();
    std::vector<Attachment> images;
    for (int i = 0; i < kImages; ++i) {
      std::vector<uint8_t> bytes(kImageBytes);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      Attachment a;
      a.ID = base::SHA256Hex(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      a.Name = fmt::format("photo-{}.png", i);
      a.MIME = "image/png";
      a.Width = 640;
      a.Height = 480;
      a.Data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
      images.push_back(std::move(a));
    }
    base::Time t = base::Time::Date(2025, 1, 1, 9, 0, 0, 0, 3600);
    for (int c = 0; c < kChats; ++c) {
      Conversation chat;
      chat.ID = ChatID(c);
      chat.Title = Words(rng, 30);
      chat.ModelID = "gemma4-e4b";
      chat.Updated = t;
      int n = kMessages / kChats + (c < kMessages % kChats ? 1 : 0);
      for (int j = 0; j < n; ++j) {
        Message m;
        m.CreatedAt = t.Add(std::chrono::seconds(c * 1000 + j));
        if (j % 2 == 0) {
          m.Role = "user";
          m.Content = Words(rng, 300);
        } else {
          m.Role = "assistant";
          m.Content = Words(rng, 1200);
          m.DurationSeconds = 3.5;
          if (j % 4 == 1) {
            m.AppendReasoning(Words(rng, 400));
            m.CompleteThinking(1.25);
          }
          m.Stats = murlo::domain::ResponseStats{"vulkan", 900, 300, 0, 41.5, 0.4, 7.2};
        }
        chat.Messages.push_back(std::move(m));
      }
      s.Chats.push_back(std::move(chat));
    }
    // 300 attachments of the 100 images, on the first user turn of every chat.
    for (int k = 0; k < kAttachments; ++k) {
      s.Chats[k % kChats].Messages[0].Images.push_back(images[k % kImages]);
    }
    return s;
  }();
  return state;
}

// Folders made under the working folder (a real disk), removed when the program ends.
struct Folders {
  std::vector<std::string> made;
  ~Folders() {
    for (const auto& dir : made) (void)os::RemoveAll(dir);
  }
};
Folders folders;

std::string Folder(const std::string& name) {
  auto wd = os::Getwd();
  std::string dir = *wd + "/storage-bench-" + name;
  folders.made.push_back(dir);
  return dir;
}

// A data folder holding the big state, saved once (the save every later one builds on).
std::string SavedFolder(const std::string& name) {
  std::string dir = Folder(name);
  (void)os::RemoveAll(dir);
  auto st = Store{dir}.Save(BigState());
  if (!st.Ok()) base::Fatal("save: " + st.Err().Text());
  return dir;
}

int64_t FileBytes(const std::string& path) {
  auto info = os::Stat(path);
  return info.Ok() ? static_cast<int64_t>(info->Size) : 0;
}

int64_t DatabaseBytes(const std::string& dir) {
  std::string db = dir + "/murlo.sqlite3";
  return FileBytes(db) + FileBytes(db + "-wal") + FileBytes(db + "-shm");
}

void Percentiles(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(60)->UseManualTime()->Unit(benchmark::kMillisecond);
  b->ComputeStatistics("p95", [](const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[static_cast<size_t>(0.95 * static_cast<double>(s.size() - 1) + 0.5)];
  });
  b->ReportAggregatesOnly(true);
}

template <class F>
double Seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void MustSave(const std::string& dir, const SavedState& s) {
  auto st = Store{dir}.Save(s);
  if (!st.Ok()) base::Fatal("save: " + st.Err().Text());
}

// ---- Store ----------------------------------------------------------------------------------

void BM_Load(benchmark::State& state) {
  static const std::string dir = SavedFolder("load");
  for (auto _ : state) {
    auto s = Store{dir}.Load();
    if (!s.Ok()) base::Fatal(s.Err().Text());
    benchmark::DoNotOptimize(s);
  }
  state.counters["messages"] = kMessages;
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveUnchanged(benchmark::State& state) {
  static const std::string dir = SavedFolder("unchanged");
  for (auto _ : state) {
    state.SetIterationTime(Seconds([&] { MustSave(dir, BigState()); }));
  }
}
BENCHMARK(BM_SaveUnchanged)->Apply(Percentiles);

void BM_SaveOneNewMessage(benchmark::State& state) {
  static const std::string dir = SavedFolder("new-message");
  static SavedState s = BigState();
  static int turn = 0;
  for (auto _ : state) {
    // What sending does: a new turn in a chat, whose time of change moves.
    Conversation& chat = s.Chats[static_cast<size_t>(turn++ % kChats)];
    Message m;
    m.Role = "user";
    m.Content = "one more question about the red number";
    m.CreatedAt = base::Time::Unix(1750000000 + turn);
    chat.Messages.push_back(m);
    chat.Updated = m.CreatedAt;
    state.SetIterationTime(Seconds([&] { MustSave(dir, s); }));
  }
}
BENCHMARK(BM_SaveOneNewMessage)->Apply(Percentiles);

void BM_SaveOneChatDeleted(benchmark::State& state) {
  static const std::string dir = SavedFolder("delete");
  static int turn = 0;
  for (auto _ : state) {
    SavedState s = BigState();
    s.Chats.erase(s.Chats.begin() + (turn++ % kChats));
    state.SetIterationTime(Seconds([&] { MustSave(dir, s); }));
    MustSave(dir, BigState());  // the chat comes back for the next round (not timed)
  }
}
BENCHMARK(BM_SaveOneChatDeleted)->Apply(Percentiles);

// The first save of a process: every statement runs, since nothing is known to be stored.
void BM_SaveFirstOfProcess(benchmark::State& state) {
  static const std::string dir = SavedFolder("first");
  static const std::string copy = Folder("first-copy");
  (void)os::MkdirAllPrivate(copy);
  SavedState s = BigState();
  int turn = 0;
  for (auto _ : state) {
    // A replaced file is one this process knows nothing about.
    auto bytes = os::ReadFile(dir + "/murlo.sqlite3");
    (void)os::WriteFileAtomic(copy + "/murlo.sqlite3", *bytes);
    s.Chats[0].Title = fmt::format("title {}", turn++);
    state.SetIterationTime(Seconds([&] { MustSave(copy, s); }));
  }
}
BENCHMARK(BM_SaveFirstOfProcess)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// The file after 1,000 saves: one that edits a streamed reply in place each time (no new
// data) and one that adds a message each time.
void BM_SizeAfter1000Saves(benchmark::State& state) {
  const bool adding = state.range(0) == 1;
  std::string dir = SavedFolder(adding ? "size-adding" : "size-editing");
  int64_t before = DatabaseBytes(dir);
  SavedState s = BigState();
  Message reply;
  reply.Role = "assistant";
  s.Chats[0].Messages.push_back(reply);
  int64_t added = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      if (adding) {
        Message m;
        m.Role = "user";
        m.Content = fmt::format("message number {} with a little text in it", i);
        added += static_cast<int64_t>(m.Content.size());
        s.Chats[static_cast<size_t>(i % kChats)].Messages.push_back(std::move(m));
      } else {
        s.Chats[0].Messages.back().Content = fmt::format("streamed reply, part {}", i);
      }
      MustSave(dir, s);
    }
  }
  state.counters["bytes_before"] = static_cast<double>(before);
  state.counters["bytes_after"] = static_cast<double>(DatabaseBytes(dir));
  state.counters["content_added"] = static_cast<double>(added);
  (void)os::RemoveAll(dir);
}
BENCHMARK(BM_SizeAfter1000Saves)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// One full walk of the state in memory (a deep comparison with an equal copy), the part of
// a save that grows with the whole history rather than with what changed.
void BM_StateWalk(benchmark::State& state) {
  static const SavedState copy = BigState();
  for (auto _ : state) benchmark::DoNotOptimize(copy == BigState());
}
BENCHMARK(BM_StateWalk)->Unit(benchmark::kMillisecond);

// ---- The sqlite3 tool ---------------------------------------------------------------------

std::string Quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string Blob(const Attachment& a) {
  static const char* hex = "0123456789abcdef";
  std::string out = "X'";
  for (size_t i = 0; i < a.size(); ++i) {
    out.push_back(hex[a.data()[i] >> 4]);
    out.push_back(hex[a.data()[i] & 15]);
  }
  out.push_back('\'');
  return out;
}

std::string Json(const auto& v) { return Quote(*base::json::Marshal(v)); }

constexpr char kPragmas[] =
    "PRAGMA busy_timeout=5000;\nPRAGMA foreign_keys=ON;\nPRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=FULL;\n";

std::string ChatRow(const Conversation& c, size_t i) {
  return fmt::format(
      "INSERT INTO chats VALUES({},{},{},{},{},{},{},{}) ON CONFLICT(id) DO UPDATE SET "
      "title=excluded.title,model_id=excluded.model_id,project_id=excluded.project_id,"
      "pinned=excluded.pinned,archived=excluded.archived,updated=excluded.updated,"
      "position=excluded.position;\n",
      Quote(c.ID), Quote(c.Title), Quote(c.ModelID), Quote(c.ProjectID), c.Pinned ? 1 : 0,
      c.Archived ? 1 : 0, Quote(c.Updated.FormatRFC3339Nano()), i);
}

std::string MessageRows(const Conversation& c, size_t j) {
  const Message& m = c.Messages[j];
  std::string out = fmt::format(
      "INSERT INTO messages VALUES({},{},{},{},{},{},{}) ON CONFLICT(chat_id,position) DO "
      "UPDATE SET role=excluded.role,content=excluded.content,created_at=excluded.created_at,"
      "duration=excluded.duration,unhelpful=excluded.unhelpful;\n",
      Quote(c.ID), j, Quote(m.Role), Quote(m.Content), Quote(m.CreatedAt.FormatRFC3339Nano()),
      m.DurationSeconds, m.Unhelpful ? 1 : 0);
  if (!m.Thoughts.empty()) {
    out += fmt::format("INSERT INTO message_thoughts VALUES({},{},{});\n", Quote(c.ID), j,
                       Json(m.Thoughts));
  }
  if (!m.Reasoning.empty() || m.Stats) {
    out += fmt::format("INSERT INTO message_details VALUES({},{},{},{});\n", Quote(c.ID), j,
                       Quote(m.Reasoning), Json(m.Stats));
  }
  for (size_t k = 0; k < m.Images.size(); ++k) {
    out += fmt::format("INSERT INTO message_images VALUES({},{},{},{});\n", Quote(c.ID), j, k,
                       Quote(m.Images[k].ID));
  }
  return out;
}

// Every row of the state as literal inserts, in one transaction, into a new database.
std::string FullScript(const SavedState& s, size_t* rows) {
  std::string sql = kPragmas;
  sql += murlo::storage::kSchemaScript;
  sql += "BEGIN;\n";
  sql += fmt::format("INSERT INTO settings VALUES(1,{});\n", Json(s.Settings));
  std::vector<std::string> stored;
  for (size_t i = 0; i < s.Chats.size(); ++i) {
    const auto& c = s.Chats[i];
    sql += ChatRow(c, i);
    for (size_t j = 0; j < c.Messages.size(); ++j) {
      for (const auto& a : c.Messages[j].Images) {
        if (std::find(stored.begin(), stored.end(), a.ID) != stored.end()) continue;
        stored.push_back(a.ID);
        sql += fmt::format("INSERT INTO images VALUES({},{},{},{},{},{});\n", Quote(a.ID),
                           Quote(a.Name), Quote(a.MIME), a.Width, a.Height, Blob(a));
      }
      sql += MessageRows(c, j);
    }
  }
  sql += "COMMIT;\n";
  *rows = static_cast<size_t>(std::count(sql.begin(), sql.end(), '\n'));
  return sql;
}

double RunScript(const std::string& db, const std::string& script_path) {
  os::Command cmd;
  cmd.Args = {"sqlite3", "-batch", db, ".read " + script_path};
  os::RunResult out;
  double t = Seconds(
      [&] { out = os::RunCombinedOutput(base::Background(), cmd, std::chrono::minutes(10)); });
  if (!out.Err.Ok()) base::Fatal("sqlite3: " + out.Output + out.Err.Err().Text());
  return t;
}

void BM_Sqlite3ToolWholeState(benchmark::State& state) {
  std::string dir = Folder("tool-whole");
  (void)os::RemoveAll(dir);
  (void)os::MkdirAllPrivate(dir);
  size_t rows = 0;
  std::string script = dir + "/script.sql";
  (void)os::WriteFileAtomic(script, FullScript(BigState(), &rows));
  for (auto _ : state) {
    (void)os::Remove(dir + "/tool.sqlite3");
    state.SetIterationTime(RunScript(dir + "/tool.sqlite3", script));
  }
  state.counters["statements"] = static_cast<double>(rows);
  state.counters["s_per_statement"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  (void)os::RemoveAll(dir);
}
BENCHMARK(BM_Sqlite3ToolWholeState)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The rows a save of one new message changes (the chat's row and the message's row), run
// by the tool in one transaction on a database holding the whole state.
void BM_Sqlite3ToolOneNewMessage(benchmark::State& state) {
  static const std::string dir = SavedFolder("tool-one");
  static SavedState s = BigState();
  static int turn = 0;
  std::string script = dir + "/script.sql";
  for (auto _ : state) {
    size_t c = static_cast<size_t>(turn++ % kChats);
    Conversation& chat = s.Chats[c];
    Message m;
    m.Role = "user";
    m.Content = "one more question about the red number";
    m.CreatedAt = base::Time::Unix(1750000000 + turn);
    chat.Messages.push_back(m);
    chat.Updated = m.CreatedAt;
    std::string sql = kPragmas;
    sql +=
        "BEGIN;\n" + ChatRow(chat, c) + MessageRows(chat, chat.Messages.size() - 1) + "COMMIT;\n";
    (void)os::WriteFileAtomic(script, sql);
    state.SetIterationTime(RunScript(dir + "/murlo.sqlite3", script));
  }
}
BENCHMARK(BM_Sqlite3ToolOneNewMessage)->Apply(Percentiles);

}  // namespace

BENCHMARK_MAIN();
