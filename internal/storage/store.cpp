#include "internal/storage/store.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/json.h"
#include "base/os/files.h"
#include "internal/models/catalog.h"
#include "internal/platform/backends.h"
#include "internal/storage/database.h"
#include "internal/storage/defaults.h"
#include "internal/storage/validate.h"

namespace murlo::storage {

namespace fp = base::filepath;
namespace json = base::json;
using domain::Attachment;
using domain::SavedState;

const base::Error ErrNewerDatabase =
    base::Error::Sentinel("database written by a newer version of Murlo");

// Tables in the order they are created; a table that exists keeps its layout.
const char kSchemaScript[] = R"sql(
CREATE TABLE IF NOT EXISTS message_errors (
  chat_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (chat_id, position),
  FOREIGN KEY (chat_id, position) REFERENCES messages(chat_id, position) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS chat_search (
  chat_id TEXT PRIMARY KEY REFERENCES chats(id) ON DELETE CASCADE,
  disabled INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS message_sources (
  chat_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (chat_id, position),
  FOREIGN KEY (chat_id, position) REFERENCES messages(chat_id, position) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS message_thoughts (
  chat_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (chat_id, position),
  FOREIGN KEY (chat_id, position) REFERENCES messages(chat_id, position) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS message_tools (
  chat_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (chat_id, position),
  FOREIGN KEY (chat_id, position) REFERENCES messages(chat_id, position) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  position INTEGER NOT NULL,
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS chats (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  model_id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  pinned INTEGER NOT NULL,
  archived INTEGER NOT NULL,
  updated TEXT NOT NULL,
  position INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS chat_status (
  chat_id TEXT PRIMARY KEY REFERENCES chats(id) ON DELETE CASCADE,
  unread INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL,
  duration REAL NOT NULL,
  unhelpful INTEGER NOT NULL,
  PRIMARY KEY (chat_id, position)
);
CREATE TABLE IF NOT EXISTS message_details (
  chat_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  reasoning TEXT NOT NULL,
  stats TEXT NOT NULL,
  PRIMARY KEY (chat_id, position),
  FOREIGN KEY (chat_id, position) REFERENCES messages(chat_id, position) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS chat_context (
  chat_id TEXT PRIMARY KEY REFERENCES chats(id) ON DELETE CASCADE,
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS message_compactions (
  chat_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (chat_id, position),
  FOREIGN KEY (chat_id, position) REFERENCES messages(chat_id, position) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS images (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS message_images (
  chat_id TEXT NOT NULL,
  message_position INTEGER NOT NULL,
  position INTEGER NOT NULL,
  image_id TEXT NOT NULL REFERENCES images(id),
  PRIMARY KEY (chat_id, message_position, position),
  FOREIGN KEY (chat_id, message_position) REFERENCES messages(chat_id, position) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS drafts (
  chat_id TEXT PRIMARY KEY,
  text TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS draft_images (
  chat_id TEXT NOT NULL REFERENCES drafts(chat_id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  image_id TEXT NOT NULL REFERENCES images(id),
  PRIMARY KEY (chat_id, position)
);
CREATE TABLE IF NOT EXISTS staged_messages (
  id TEXT PRIMARY KEY,
  chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  data TEXT NOT NULL,
  UNIQUE (chat_id, position)
);
CREATE TABLE IF NOT EXISTS staged_images (
  staged_id TEXT NOT NULL REFERENCES staged_messages(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  image_id TEXT NOT NULL REFERENCES images(id),
  PRIMARY KEY (staged_id, position)
);
CREATE INDEX IF NOT EXISTS chats_order ON chats(position);
PRAGMA user_version=9;
)sql";

base::Result<Database> openDatabase(const std::string& dir) {
  BASE_TRY(base::os::MkdirAllPrivate(dir));
  std::string path = fp::Join({dir, kDatabaseName});
  auto info = base::os::Stat(path);
  if (!info.Ok()) {
    if (!base::Is(info.Err(), base::os::ErrNotExist)) return info.Err();
    BASE_ASSIGN(base::os::File file,
                base::os::File::Open(path, base::os::File::kWrite | base::os::File::kCreate,
                                     base::os::kPrivateFile));
    BASE_TRY(file.Close());
  }

  BASE_ASSIGN(Database db, Database::Open(path, {.read_only = false, .busy_timeout_ms = 5000}));
  BASE_TRY(db.Exec("PRAGMA foreign_keys=ON"));
  // A newer program may have changed the layout in ways this one cannot see; writing this
  // version's user version (or rows) into its file could lose its data, so it is not touched.
  BASE_ASSIGN(int64_t version, db.PragmaInt("user_version"));
  if (version > kSchemaVersion) {
    return base::Error::Wrapping(
        fmt::format("{} was written by a newer version of Murlo (database version {}, this "
                    "version knows {}); it was left unchanged",
                    path, version, kSchemaVersion),
        ErrNewerDatabase);
  }
  BASE_TRY(db.Exec("PRAGMA journal_mode=WAL"));
  BASE_TRY(db.Exec("PRAGMA synchronous=FULL"));
  // Writing the version a file already has changes nothing but costs a synchronous commit
  // on every open; the tables are still created when missing.
  std::string_view script = kSchemaScript;
  if (version == kSchemaVersion) script = script.substr(0, script.rfind("PRAGMA user_version"));
  BASE_TRY(db.Exec(script));
  return db;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

base::Time ParseTime(const std::string& text) {
  auto t = base::Time::ParseRFC3339(text);
  return t.Ok() ? *t : base::Time();
}

// Builds attachments from image rows, sharing one buffer per image ID however many
// messages, drafts and staged messages use it.
class ImageRows {
 public:
  // Columns from `first` on: id, name, mime, width, height, data.
  base::Result<Attachment> Read(const Statement& row, int first) {
    Attachment a;
    BASE_ASSIGN(a.ID, row.Text(first));
    BASE_ASSIGN(a.Name, row.Text(first + 1));
    BASE_ASSIGN(a.MIME, row.Text(first + 2));
    BASE_ASSIGN(a.Width, row.Int(first + 3));
    BASE_ASSIGN(a.Height, row.Int(first + 4));
    auto it = bytes_.find(a.ID);
    if (it != bytes_.end()) {
      a.Data = it->second;
      return a;
    }
    BASE_ASSIGN(std::vector<uint8_t> data, row.Blob(first + 5));
    a.Data = std::make_shared<const std::vector<uint8_t>>(std::move(data));
    bytes_.emplace(a.ID, a.Data);
    return a;
  }

 private:
  std::unordered_map<std::string, domain::Bytes> bytes_;
};

// The message at a stored position, or null.
domain::Message* MessageAt(SavedState& state, const std::unordered_map<std::string, size_t>& chats,
                           const std::string& chat, int64_t position) {
  auto it = chats.find(chat);
  if (it == chats.end()) return nullptr;
  auto& messages = state.Chats[it->second].Messages;
  if (position < 0 || position >= static_cast<int64_t>(messages.size())) return nullptr;
  return &messages[static_cast<size_t>(position)];
}

// Runs a query and calls `row` for each result row; the statement is reset on every way out.
template <class F>
base::Status Query(Database& db, std::string_view sql, F&& row) {
  BASE_ASSIGN(Statement stmt, db.Prepare(sql));
  for (;;) {
    BASE_ASSIGN(bool more, stmt.Step());
    if (!more) return {};
    base::Status st = row(stmt);
    if (!st.Ok()) {
      stmt.Reset();
      return st;
    }
  }
}

// Decodes the JSON list or record of a side table into the field `member` of its message.
template <class T>
base::Status LoadSideTable(Database& db, SavedState& state,
                           const std::unordered_map<std::string, size_t>& chats,
                           std::string_view table, T domain::Message::*member) {
  return Query(db, fmt::format("SELECT chat_id,position,data FROM {}", table),
               [&](const Statement& row) -> base::Status {
                 BASE_ASSIGN(std::string chat, row.Text(0));
                 BASE_ASSIGN(int64_t position, row.Int(1));
                 BASE_ASSIGN(std::string data, row.Text(2));
                 domain::Message* m = MessageAt(state, chats, chat, position);
                 if (!m) return base::Error("sources have no message");
                 return json::Unmarshal(data, m->*member);
               });
}

}  // namespace

base::Status loadStaged(Database& db, SavedState& state) {
  BASE_TRY(Query(db, "SELECT chat_id,data FROM staged_messages ORDER BY chat_id,position",
                 [&](const Statement& row) -> base::Status {
                   BASE_ASSIGN(std::string chat, row.Text(0));
                   BASE_ASSIGN(std::string data, row.Text(1));
                   domain::StagedMessage m;
                   BASE_TRY(json::Unmarshal(data, m));
                   state.Staged[chat].push_back(std::move(m));
                   return {};
                 }));
  ImageRows images;
  return Query(db,
               "SELECT sm.chat_id,sm.position,i.id,i.name,i.mime,i.width,i.height,i.data FROM "
               "staged_images si JOIN staged_messages sm ON sm.id=si.staged_id JOIN images i ON "
               "i.id=si.image_id ORDER BY sm.chat_id,sm.position,si.position",
               [&](const Statement& row) -> base::Status {
                 BASE_ASSIGN(std::string chat, row.Text(0));
                 BASE_ASSIGN(int64_t position, row.Int(1));
                 auto& list = state.Staged[chat];
                 if (position < 0 || position >= static_cast<int64_t>(list.size())) {
                   return base::Error("image has no staged message");
                 }
                 BASE_ASSIGN(Attachment a, images.Read(row, 2));
                 list[static_cast<size_t>(position)].Images.push_back(std::move(a));
                 return {};
               });
}

base::Result<LoadedState> loadDB(Database& db) {
  LoadedState out;
  SavedState& state = out.state;
  state.Settings = DefaultSettings();

  std::optional<std::string> settings;
  BASE_TRY(
      Query(db, "SELECT data FROM settings WHERE id=1", [&](const Statement& row) -> base::Status {
        BASE_ASSIGN(settings, row.Text(0));
        return {};
      }));
  if (!settings) return out;
  BASE_TRY(json::Unmarshal(*settings, state.Settings));

  BASE_TRY(Query(db, "SELECT data FROM projects ORDER BY position",
                 [&](const Statement& row) -> base::Status {
                   BASE_ASSIGN(std::string data, row.Text(0));
                   domain::Project p;
                   BASE_TRY(json::Unmarshal(data, p));
                   state.Projects.push_back(std::move(p));
                   return {};
                 }));

  std::unordered_map<std::string, size_t> chats;
  BASE_TRY(Query(db,
                 "SELECT id,title,model_id,project_id,pinned,archived,updated FROM chats ORDER "
                 "BY position",
                 [&](const Statement& row) -> base::Status {
                   domain::Conversation c;
                   BASE_ASSIGN(c.ID, row.Text(0));
                   BASE_ASSIGN(c.Title, row.Text(1));
                   BASE_ASSIGN(c.ModelID, row.Text(2));
                   BASE_ASSIGN(c.ProjectID, row.Text(3));
                   BASE_ASSIGN(c.Pinned, row.Bool(4));
                   BASE_ASSIGN(c.Archived, row.Bool(5));
                   BASE_ASSIGN(std::string updated, row.Text(6));
                   c.Updated = ParseTime(updated);
                   chats[c.ID] = state.Chats.size();
                   state.Chats.push_back(std::move(c));
                   return {};
                 }));

  BASE_TRY(Query(db, "SELECT chat_id,unread FROM chat_status",
                 [&](const Statement& row) -> base::Status {
                   BASE_ASSIGN(std::string chat, row.Text(0));
                   BASE_ASSIGN(bool unread, row.Bool(1));
                   auto it = chats.find(chat);
                   if (it != chats.end()) state.Chats[it->second].Unread = unread;
                   return {};
                 }));

  BASE_TRY(Query(db,
                 "SELECT chat_id,role,content,created_at,duration,unhelpful FROM messages ORDER "
                 "BY chat_id,position",
                 [&](const Statement& row) -> base::Status {
                   BASE_ASSIGN(std::string chat, row.Text(0));
                   domain::Message m;
                   BASE_ASSIGN(m.Role, row.Text(1));
                   BASE_ASSIGN(m.Content, row.Text(2));
                   BASE_ASSIGN(std::string created, row.Text(3));
                   m.CreatedAt = ParseTime(created);
                   BASE_ASSIGN(m.DurationSeconds, row.Real(4));
                   BASE_ASSIGN(m.Unhelpful, row.Bool(5));
                   auto it = chats.find(chat);
                   if (it == chats.end()) return base::Error("message has no chat");
                   state.Chats[it->second].Messages.push_back(std::move(m));
                   return {};
                 }));

  BASE_TRY(Query(db, "SELECT chat_id,position,reasoning,stats FROM message_details",
                 [&](const Statement& row) -> base::Status {
                   BASE_ASSIGN(std::string chat, row.Text(0));
                   BASE_ASSIGN(int64_t position, row.Int(1));
                   BASE_ASSIGN(std::string reasoning, row.Text(2));
                   BASE_ASSIGN(std::string stats, row.Text(3));
                   domain::Message* m = MessageAt(state, chats, chat, position);
                   if (!m) return base::Error("message details have no message");
                   m->Reasoning = std::move(reasoning);
                   return json::Unmarshal(stats, m->Stats);
                 }));

  BASE_TRY(Query(db, "SELECT chat_id,text FROM drafts", [&](const Statement& row) -> base::Status {
    BASE_ASSIGN(std::string chat, row.Text(0));
    BASE_ASSIGN(state.Drafts[chat].Text, row.Text(1));
    return {};
  }));

  ImageRows images;
  BASE_TRY(Query(db,
                 "SELECT mi.chat_id,mi.message_position,i.id,i.name,i.mime,i.width,i.height,"
                 "i.data FROM message_images mi JOIN images i ON i.id=mi.image_id ORDER BY "
                 "mi.chat_id,mi.message_position,mi.position",
                 [&](const Statement& row) -> base::Status {
                   BASE_ASSIGN(std::string chat, row.Text(0));
                   BASE_ASSIGN(int64_t position, row.Int(1));
                   domain::Message* m = MessageAt(state, chats, chat, position);
                   if (!m) return base::Error("image has no message");
                   BASE_ASSIGN(Attachment a, images.Read(row, 2));
                   m->Images.push_back(std::move(a));
                   return {};
                 }));
  BASE_TRY(Query(db,
                 "SELECT di.chat_id,0,i.id,i.name,i.mime,i.width,i.height,i.data FROM "
                 "draft_images di JOIN images i ON i.id=di.image_id ORDER BY "
                 "di.chat_id,di.position",
                 [&](const Statement& row) -> base::Status {
                   BASE_ASSIGN(std::string chat, row.Text(0));
                   BASE_ASSIGN(Attachment a, images.Read(row, 2));
                   state.Drafts[chat].Images.push_back(std::move(a));
                   return {};
                 }));

  BASE_TRY(loadStaged(db, state));

  BASE_TRY(Query(db, "SELECT chat_id,0,data FROM chat_context",
                 [&](const Statement& row) -> base::Status {
                   BASE_ASSIGN(std::string chat, row.Text(0));
                   BASE_ASSIGN(std::string data, row.Text(2));
                   auto it = chats.find(chat);
                   if (it == chats.end()) {
                     return base::Error("context data has no conversation or message");
                   }
                   domain::ContextCheckpoint checkpoint;
                   BASE_TRY(json::Unmarshal(data, checkpoint));
                   state.Chats[it->second].Context = std::move(checkpoint);
                   return {};
                 }));
  BASE_TRY(Query(db, "SELECT chat_id,position,data FROM message_compactions",
                 [&](const Statement& row) -> base::Status {
                   BASE_ASSIGN(std::string chat, row.Text(0));
                   BASE_ASSIGN(int64_t position, row.Int(1));
                   BASE_ASSIGN(std::string data, row.Text(2));
                   domain::Message* m = MessageAt(state, chats, chat, position);
                   if (!m) return base::Error("context data has no conversation or message");
                   domain::CompactionStats stats;
                   BASE_TRY(json::Unmarshal(data, stats));
                   m->Compaction = stats;
                   return {};
                 }));

  BASE_TRY(Query(db, "SELECT chat_id,disabled FROM chat_search",
                 [&](const Statement& row) -> base::Status {
                   BASE_ASSIGN(std::string chat, row.Text(0));
                   BASE_ASSIGN(bool disabled, row.Bool(1));
                   auto it = chats.find(chat);
                   if (it != chats.end()) state.Chats[it->second].SearchDisabled = disabled;
                   return {};
                 }));

  BASE_TRY(LoadSideTable(db, state, chats, "message_sources", &domain::Message::Sources));
  BASE_TRY(LoadSideTable(db, state, chats, "message_tools", &domain::Message::ToolActivities));
  BASE_TRY(LoadSideTable(db, state, chats, "message_thoughts", &domain::Message::Thoughts));
  BASE_TRY(LoadSideTable(db, state, chats, "message_errors", &domain::Message::Error));

  out.found = true;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Load and Save

namespace {

void NormalizeSettings(domain::Settings& s) {
  if (s.ContextSize < 512 || s.ContextSize > 1048576) s.ContextSize = 8192;
  s.MaxTokens = -1;
  if (s.IdleUnloadMinutes < 0 || s.IdleUnloadMinutes > 10080) s.IdleUnloadMinutes = 0;
  if (s.Verbosity != "Detailed") s.Verbosity = "Standard";
  if (s.SearXNGURL.empty()) s.SearXNGURL = std::string(kDefaultSearXNGURL);
  const auto& backends = platform::Backends();
  if (std::find(backends.begin(), backends.end(), s.Backend) == backends.end()) {
    s.Backend = backends.front();
  }
}

// Replaces catalogue IDs that earlier versions offered by their successors; reports whether
// anything changed.
bool retireCatalogModels(SavedState& state) {
  bool changed = false;
  auto replace = [&](std::string& id) {
    if (auto next = models::ReplacementID(id)) {
      id = *next;
      changed = true;
    }
  };
  replace(state.Settings.SelectedModel);
  for (auto& chat : state.Chats) replace(chat.ModelID);
  if (state.Settings.CapacityOptions) {
    std::vector<std::string> ids;
    for (std::string id : state.Settings.CapacityOptions->ModelIDs) {
      replace(id);
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
        changed = true;
        continue;
      }
      ids.push_back(std::move(id));
    }
    state.Settings.CapacityOptions->ModelIDs = std::move(ids);
  }
  for (auto& [chat, list] : state.Staged) {
    for (auto& m : list) replace(m.Request.ModelID);
  }
  return changed;
}

// The legacy state file never carried image bytes: an attachment without them would be sent
// to the model as an empty image with every later request of its chat.
void DropImagesWithoutData(SavedState& state) {
  for (auto& chat : state.Chats) {
    for (auto& m : chat.Messages) {
      std::erase_if(m.Images, [](const Attachment& a) { return a.size() == 0; });
    }
  }
}

// Reads the folder's legacy state file into the default state; false when there is none.
base::Result<bool> ImportLegacyState(const std::string& dir, SavedState& state) {
  auto data = base::os::ReadFile(fp::Join({dir, kLegacyStateName}));
  if (!data.Ok()) {
    if (base::Is(data.Err(), base::os::ErrNotExist)) return false;
    return data.Err();
  }
  if (data->empty()) return false;
  base::Status st = json::Unmarshal(*data, state);
  if (!st.Ok()) return base::Wrap("read legacy conversations", st.Err());
  DropImagesWithoutData(state);
  return true;
}

}  // namespace

base::Result<SavedState> Store::Load() const {
  std::string db_path = fp::Join({Dir, kDatabaseName});
  // What a save of this process remembers of the file stays true while loading only reads
  // rows; a load that writes the state makes it stale.
  SaveCachePtr cache = TakeSaveCache(db_path);

  BASE_ASSIGN(Database db, openDatabase(Dir));
  BASE_ASSIGN(LoadedState loaded, loadDB(db));
  SavedState state = std::move(loaded.state);
  bool wrote = false;
  if (!loaded.found) {
    BASE_TRY(ImportLegacyState(Dir, state));
    BASE_TRY(ValidateStoredState(state));
    BASE_TRY(saveDB(db, state, nullptr));
    wrote = true;
  } else {
    BASE_TRY(ValidateStoredState(state));
  }
  NormalizeSettings(state.Settings);
  if (retireCatalogModels(state)) {
    BASE_TRY(saveDB(db, state, nullptr));
    wrote = true;
  }
  BASE_TRY(db.Close());
  if (!wrote) PutSaveCache(db_path, std::move(cache));
  return state;
}

base::Status Store::Save(const SavedState& state) const {
  std::string db_path = fp::Join({Dir, kDatabaseName});
  SaveCachePtr cache = TakeSaveCache(db_path);
  BASE_ASSIGN(Database db, openDatabase(Dir));
  SaveCachePtr fresh;
  BASE_TRY(saveDB(db, state, cache.get(), cache ? nullptr : &fresh));
  // Closing the last connection folds the log into the database file; the cache describes
  // the file as it is after that.
  BASE_TRY(db.Close());
  PutSaveCache(db_path, cache ? std::move(cache) : std::move(fresh));
  return {};
}

}  // namespace murlo::storage
