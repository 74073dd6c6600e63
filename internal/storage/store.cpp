#include "internal/storage/store.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strconv.h"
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

namespace {

// Creates the tables a file lacks and, unless the file already has it, sets this version's
// user version, in one transaction: a new file's tables cost one commit instead of one each,
// and a file is never left with only some of them.
base::Status applySchema(Database& db, int64_t version) {
  std::string_view script = kSchemaScript;
  // Writing the version a file already has changes nothing but costs a synchronous commit
  // on every open; the tables are still created when missing.
  if (version == kSchemaVersion) script = script.substr(0, script.rfind("PRAGMA user_version"));
  // The transaction reads before it writes, which SQLite does not wait for when another
  // connection writes: it is run again as a whole.
  return db.Retry([&]() -> base::Status {
    BASE_TRY(db.Exec("BEGIN"));
    base::Status st = db.Exec(script);
    if (st.Ok()) st = db.Exec("COMMIT");
    if (!st.Ok()) (void)db.Exec("ROLLBACK");
    return st;
  });
}

}  // namespace

base::Result<Database> openDatabase(const std::string& dir, std::function<bool()> keep_waiting) {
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

  BASE_ASSIGN(Database db, Database::Open(path, {.read_only = false,
                                                 .busy_timeout_ms = 5000,
                                                 .keep_waiting = std::move(keep_waiting)}));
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
  BASE_TRY(applySchema(db, version));
  return db;
}

// ---------------------------------------------------------------------------------------------
// Reading
//
// A row that cannot be read (a value of the wrong type, a time or number that does not read,
// JSON that does not decode, a side row without its message or image, an ID of a form this
// program never writes or that another row holds too, messages not stored at the positions
// 0 to n-1) does not stop the load:
// the chat, project or draft it belongs to is left out of the state and named in its
// Unloaded rows, which every save leaves as they are, so the program starts with everything
// else and nothing is lost. A row that belongs to nothing loaded (a message of a chat that
// does not exist) stays where it is too: saves only touch the rows of what they write. Only
// failures of the database itself (unreadable, a table without a column) fail the load.

namespace {

using base::strconv::Quote;

// A stored time. One that does not read is not taken as the zero time: a save would write
// that over it.
base::Result<base::Time> ReadTime(const Statement& row, int col) {
  BASE_ASSIGN(std::string text, row.Text(col));
  auto t = base::Time::ParseRFC3339(text);
  if (!t.Ok()) return base::Error(fmt::format("stored time {} does not read", Quote(text)));
  return *t;
}

// That a row read in its list's order is stored at the position of its place in the list.
base::Status InSequence(const Statement& row, int col, size_t place, std::string_view what) {
  BASE_ASSIGN(int64_t position, row.Int(col));
  if (position != static_cast<int64_t>(place)) {
    return base::Error(fmt::format("{} {} is stored at position {}", what, place, position));
  }
  return {};
}

// Whether an ID that a record holds may be loaded from the row `row_id` among rows stored
// under `row_ids`: not when an earlier row gave it, nor when another row is stored under it. A
// save writes each record under its own ID, so that row would be written over, and two records
// of one ID would share one row and one place on screen.
base::Status CheckUnique(const std::string& id, const std::string& row_id,
                         const std::set<std::string>& row_ids, const std::set<std::string>& loaded,
                         std::string_view what) {
  if (loaded.count(id) || (id != row_id && row_ids.count(id))) {
    return base::Error(fmt::format("{} ID {} is stored twice", what, Quote(id)));
  }
  return {};
}

// Builds attachments from image rows, sharing one buffer per image ID however many
// messages, drafts and staged messages use it.
class ImageRows {
 public:
  // Columns from `first` on: id, name, mime, width, height, data; all NULL where the link
  // names an image that is not stored.
  base::Result<Attachment> Read(const Statement& row, int first) {
    if (row.IsNull(first)) return base::Error("the linked image is not stored");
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

// One load: the state being read, the chats, projects and drafts left out of it, and the
// lines that say why.
class Loader {
 public:
  Loader(Database& db, LoadedState& out) : db_(db), out_(out), state_(out.state) {}

  void Settings(const std::string& data);
  void NoSettings() {
    Note("all settings take their defaults", base::Error("the database has no settings row"));
  }
  base::Status Rest();

 private:
  void Note(const std::string& text, const base::Error& why) {
    std::string line = text + ": " + why.Text();
    if (noted_.insert(line).second) out_.unread.push_back(std::move(line));
  }
  // Leaves a chat out with everything of it.
  void HoldChat(const std::string& id, const base::Error& why) {
    if (held_chats_.insert(id).second) Note(fmt::format("chat {} left as stored", Quote(id)), why);
  }
  void HoldDraft(const std::string& id, const base::Error& why) {
    if (held_drafts_.insert(id).second) {
      Note(fmt::format("draft of chat {} left as stored", Quote(id)), why);
    }
  }
  // A row that names a chat which does not exist; it stays in the database.
  void Stray(std::string_view table, const std::string& chat, const base::Error& why) {
    Note(fmt::format("rows of {} for the missing chat {} left as stored", table, Quote(chat)), why);
  }

  domain::Message* MessageAt(const std::string& chat, int64_t position) {
    auto it = chats_.find(chat);
    if (it == chats_.end()) return nullptr;
    auto& messages = state_.Chats[it->second].Messages;
    if (position < 0 || position >= static_cast<int64_t>(messages.size())) return nullptr;
    return &messages[static_cast<size_t>(position)];
  }

  // Reads rows keyed by a chat ID in their first column. A row whose ID cannot be read is left as
  // stored ("<what> without a readable chat ID"); rows of IDs in `held` are passed over; `apply`
  // takes the others or fails, and a failure goes to `hold` with the ID.
  template <class F>
  base::Status KeyedRows(std::string_view sql, std::string_view what, const std::set<std::string>& held,
                         void (Loader::*hold)(const std::string&, const base::Error&), F&& apply) {
    return Query(db_, sql, [&](const Statement& row) -> base::Status {
      auto chat = row.Key(0);
      if (!chat.Ok()) {
        Note(fmt::format("{} without a readable chat ID left as stored", what), chat.Err());
        return {};
      }
      if (held.count(*chat)) return {};
      base::Status st = apply(row, *chat);
      if (!st.Ok()) (this->*hold)(*chat, st.Err());
      return {};
    });
  }

  // Reads rows that belong to a chat, whose ID is the first column: `apply` takes a row of a
  // loaded chat or fails; a failure leaves that chat out. Rows of chats already left out are
  // passed over; those of missing chats are given to `missing` (null: ignored).
  template <class F, class M>
  base::Status ChatRows(std::string_view sql, std::string_view table, F&& apply, M&& missing) {
    return KeyedRows(sql, fmt::format("a row of {}", table), held_chats_, &Loader::HoldChat,
                     [&](const Statement& row, const std::string& chat) -> base::Status {
                       auto it = chats_.find(chat);
                       if (it == chats_.end()) {
                         missing(row, chat);
                         return {};
                       }
                       return apply(row, it->second);
                     });
  }

  // Rows of a message's side tables: chat ID, position, then what `apply` reads.
  template <class F>
  base::Status MessageRows(std::string_view sql, std::string_view table, const char* no_message,
                           F&& apply) {
    return ChatRows(
        sql, table,
        [&](const Statement& row, size_t) -> base::Status {
          BASE_ASSIGN(std::string chat, row.Text(0));
          BASE_ASSIGN(int64_t position, row.Int(1));
          domain::Message* m = MessageAt(chat, position);
          if (!m) return base::Error(no_message);
          return apply(row, *m);
        },
        [&](const Statement&, const std::string& chat) {
          Stray(table, chat, base::Error(no_message));
        });
  }

  // Decodes the JSON list or record of a side table into the field `member` of its message.
  template <class T>
  base::Status SideTable(std::string_view table, T domain::Message::*member) {
    return MessageRows(fmt::format("SELECT chat_id,position,data FROM {}", table), table,
                       "sources have no message",
                       [&](const Statement& row, domain::Message& m) -> base::Status {
                         BASE_ASSIGN(std::string data, row.Text(2));
                         T value{};
                         BASE_TRY(json::Unmarshal(data, value));
                         m.*member = std::move(value);
                         return {};
                       });
  }

  base::Status Projects();
  base::Status Chats();
  base::Status Drafts();
  base::Status Staged();
  void Finish();

  Database& db_;
  LoadedState& out_;
  SavedState& state_;
  std::unordered_map<std::string, size_t> chats_;  // loaded chat ID -> place in state_.Chats
  std::set<std::string> held_chats_, held_projects_, held_drafts_;
  std::set<std::string> noted_;
  ImageRows images_;
};

void Loader::Settings(const std::string& data) {
  base::Status whole = json::Unmarshal(data, state_.Settings);
  if (whole.Ok()) return;
  // Each setting that reads on its own is taken; the others keep their defaults.
  state_.Settings = DefaultSettings();
  std::map<std::string, json::Raw> members;
  if (!json::Unmarshal(data, members).Ok()) {
    Note("all settings take their defaults", whole.Err());
    return;
  }
  auto member = [](const std::string& key, const std::string& value) {
    std::string one = "{";
    json::AppendString(one, key);
    return one + ":" + (value.empty() ? std::string("null") : value) + "}";
  };
  for (const auto& [key, raw] : members) {
    domain::Settings next = state_.Settings;
    base::Status st = json::Unmarshal(member(key, raw.text), next);
    if (st.Ok()) {
      state_.Settings = std::move(next);
      continue;
    }
    // A list (imported models, benchmark results) keeps the elements that read.
    std::vector<json::Raw> elements;
    if (json::Unmarshal(raw.text, elements).Ok() && !elements.empty()) {
      std::string kept;
      for (size_t i = 0; i < elements.size(); ++i) {
        domain::Settings one = state_.Settings;
        base::Status read = json::Unmarshal(member(key, "[" + elements[i].text + "]"), one);
        if (!read.Ok()) {
          Note(fmt::format("element {} of setting {} left out", i, Quote(key)), read.Err());
          continue;
        }
        kept += (kept.empty() ? "" : ",") + elements[i].text;
      }
      next = state_.Settings;
      st = json::Unmarshal(member(key, "[" + kept + "]"), next);
      if (st.Ok()) {
        state_.Settings = std::move(next);
        continue;
      }
    }
    Note(fmt::format("setting {} takes its default", Quote(key)), st.Err());
  }
}

base::Status Loader::Projects() {
  // The IDs of all rows are known before any record is taken (see CheckUnique).
  struct stored {
    std::string id;
    base::Result<domain::Project> project;
  };
  std::vector<stored> rows;
  std::set<std::string> row_ids;
  BASE_TRY(Query(db_, "SELECT id,data FROM projects ORDER BY position",
                 [&](const Statement& row) -> base::Status {
                   auto id = row.Key(0);
                   if (!id.Ok()) {
                     Note("a project without a readable ID left as stored", id.Err());
                     return {};
                   }
                   row_ids.insert(*id);
                   rows.push_back({*id, [&]() -> base::Result<domain::Project> {
                                     BASE_ASSIGN(std::string data, row.Text(1));
                                     domain::Project p;
                                     BASE_TRY(json::Unmarshal(data, p));
                                     BASE_TRY(CheckStoredProjectID(p.ID));
                                     return p;
                                   }()});
                   return {};
                 }));
  std::set<std::string> loaded;
  for (stored& r : rows) {
    base::Status st = r.project.Ok() ? CheckUnique(r.project->ID, r.id, row_ids, loaded, "project")
                                     : base::Status(r.project.Err());
    if (!st.Ok()) {
      if (held_projects_.insert(r.id).second) {
        Note(fmt::format("project {} left as stored", Quote(r.id)), st.Err());
      }
      continue;
    }
    loaded.insert(r.project->ID);
    state_.Projects.push_back(std::move(*r.project));
  }
  return {};
}

base::Status Loader::Chats() {
  BASE_TRY(Query(
      db_, "SELECT id,title,model_id,project_id,pinned,archived,updated FROM chats ORDER BY position",
      [&](const Statement& row) -> base::Status {
        auto id = row.Key(0);
        if (!id.Ok()) {
          Note("a chat without a readable ID left as stored", id.Err());
          return {};
        }
        base::Status st = [&]() -> base::Status {
          domain::Conversation c;
          c.ID = *id;
          BASE_TRY(CheckStoredChatID(c.ID));
          BASE_ASSIGN(c.Title, row.Text(1));
          BASE_ASSIGN(c.ModelID, row.Text(2));
          BASE_ASSIGN(c.ProjectID, row.Text(3));
          BASE_ASSIGN(c.Pinned, row.Bool(4));
          BASE_ASSIGN(c.Archived, row.Bool(5));
          BASE_ASSIGN(c.Updated, ReadTime(row, 6));
          chats_[c.ID] = state_.Chats.size();
          state_.Chats.push_back(std::move(c));
          return {};
        }();
        if (!st.Ok()) HoldChat(*id, st.Err());
        return {};
      }));

  auto ignore = [](const Statement&, const std::string&) {};
  BASE_TRY(ChatRows(
      "SELECT chat_id,unread FROM chat_status", "chat_status",
      [&](const Statement& row, size_t i) -> base::Status {
        BASE_ASSIGN(state_.Chats[i].Unread, row.Bool(1));
        return {};
      },
      ignore));

  BASE_TRY(ChatRows(
      "SELECT chat_id,role,content,created_at,duration,unhelpful,position FROM messages ORDER BY "
      "chat_id,position",
      "messages",
      [&](const Statement& row, size_t i) -> base::Status {
        auto& messages = state_.Chats[i].Messages;
        // A save writes message k at position k and deletes the positions after the last:
        // messages stored anywhere else would be written twice, or over their side rows.
        BASE_TRY(InSequence(row, 6, messages.size(), "message"));
        domain::Message m;
        BASE_ASSIGN(m.Role, row.Text(1));
        BASE_ASSIGN(m.Content, row.Text(2));
        BASE_ASSIGN(m.CreatedAt, ReadTime(row, 3));
        BASE_ASSIGN(m.DurationSeconds, row.Real(4));
        BASE_ASSIGN(m.Unhelpful, row.Bool(5));
        messages.push_back(std::move(m));
        return {};
      },
      [&](const Statement&, const std::string& chat) {
        Stray("messages", chat, base::Error("message has no chat"));
      }));

  return MessageRows("SELECT chat_id,position,reasoning,stats FROM message_details",
                     "message_details", "message details have no message",
                     [&](const Statement& row, domain::Message& m) -> base::Status {
                       BASE_ASSIGN(std::string reasoning, row.Text(2));
                       BASE_ASSIGN(std::string stats, row.Text(3));
                       std::optional<domain::ResponseStats> decoded;
                       BASE_TRY(json::Unmarshal(stats, decoded));
                       m.Reasoning = std::move(reasoning);
                       m.Stats = std::move(decoded);
                       return {};
                     });
}

base::Status Loader::Drafts() {
  BASE_TRY(KeyedRows("SELECT chat_id,text FROM drafts", "a draft", held_drafts_, &Loader::HoldDraft,
                     [&](const Statement& row, const std::string& chat) -> base::Status {
                       BASE_ASSIGN(state_.Drafts[chat].Text, row.Text(1));
                       return {};
                     }));
  return KeyedRows("SELECT di.chat_id,0,i.id,i.name,i.mime,i.width,i.height,i.data FROM "
                   "draft_images di LEFT JOIN images i ON i.id=di.image_id ORDER BY "
                   "di.chat_id,di.position",
                   "a draft image", held_drafts_, &Loader::HoldDraft,
                   [&](const Statement& row, const std::string& chat) -> base::Status {
                     BASE_ASSIGN(Attachment a, images_.Read(row, 2));
                     state_.Drafts[chat].Images.push_back(std::move(a));
                     return {};
                   });
}

base::Status Loader::Staged() {
  std::set<std::string> row_ids, loaded;
  BASE_TRY(Query(db_, "SELECT id FROM staged_messages", [&](const Statement& row) -> base::Status {
    if (auto id = row.Key(0); id.Ok()) row_ids.insert(*id);
    return {};
  }));
  // Staged messages of a chat that does not exist stay as they are stored, like its messages.
  const char* no_chat = "staged message has no chat";
  BASE_TRY(ChatRows(
      "SELECT chat_id,data,id,position FROM staged_messages ORDER BY chat_id,position",
      "staged_messages",
      [&](const Statement& row, size_t i) -> base::Status {
        auto& list = state_.Staged[state_.Chats[i].ID];
        // Images find their staged message by its position.
        BASE_TRY(InSequence(row, 3, list.size(), "staged message"));
        BASE_ASSIGN(std::string data, row.Text(1));
        BASE_ASSIGN(std::string row_id, row.Key(2));
        domain::StagedMessage m;
        BASE_TRY(json::Unmarshal(data, m));
        BASE_TRY(CheckUnique(m.ID, row_id, row_ids, loaded, "staged message"));
        loaded.insert(m.ID);
        list.push_back(std::move(m));
        return {};
      },
      [&](const Statement&, const std::string& chat) {
        Stray("staged_messages", chat, base::Error(no_chat));
      }));
  return ChatRows(
      "SELECT sm.chat_id,sm.position,i.id,i.name,i.mime,i.width,i.height,i.data FROM "
      "staged_images si JOIN staged_messages sm ON sm.id=si.staged_id LEFT JOIN images i "
      "ON i.id=si.image_id ORDER BY sm.chat_id,sm.position,si.position",
      "staged_images",
      [&](const Statement& row, size_t i) -> base::Status {
        BASE_ASSIGN(int64_t position, row.Int(1));
        auto& list = state_.Staged[state_.Chats[i].ID];
        if (position < 0 || position >= static_cast<int64_t>(list.size())) {
          return base::Error("image has no staged message");
        }
        BASE_ASSIGN(Attachment a, images_.Read(row, 2));
        list[static_cast<size_t>(position)].Images.push_back(std::move(a));
        return {};
      },
      [](const Statement&, const std::string&) {});  // named with its staged message above
}

base::Status Loader::Rest() {
  BASE_TRY(Projects());
  BASE_TRY(Chats());
  BASE_TRY(Drafts());

  BASE_TRY(MessageRows(
      "SELECT mi.chat_id,mi.message_position,i.id,i.name,i.mime,i.width,i.height,i.data FROM "
      "message_images mi LEFT JOIN images i ON i.id=mi.image_id ORDER BY "
      "mi.chat_id,mi.message_position,mi.position",
      "message_images", "image has no message",
      [&](const Statement& row, domain::Message& m) -> base::Status {
        BASE_ASSIGN(Attachment a, images_.Read(row, 2));
        m.Images.push_back(std::move(a));
        return {};
      }));

  BASE_TRY(Staged());

  const char* no_context = "context data has no conversation or message";
  BASE_TRY(ChatRows(
      "SELECT chat_id,0,data FROM chat_context", "chat_context",
      [&](const Statement& row, size_t i) -> base::Status {
        BASE_ASSIGN(std::string data, row.Text(2));
        domain::ContextCheckpoint checkpoint;
        BASE_TRY(json::Unmarshal(data, checkpoint));
        state_.Chats[i].Context = std::move(checkpoint);
        return {};
      },
      [&](const Statement&, const std::string& chat) {
        Stray("chat_context", chat, base::Error(no_context));
      }));
  BASE_TRY(MessageRows("SELECT chat_id,position,data FROM message_compactions",
                       "message_compactions", no_context,
                       [&](const Statement& row, domain::Message& m) -> base::Status {
                         BASE_ASSIGN(std::string data, row.Text(2));
                         domain::CompactionStats stats;
                         BASE_TRY(json::Unmarshal(data, stats));
                         m.Compaction = stats;
                         return {};
                       }));

  BASE_TRY(ChatRows(
      "SELECT chat_id,disabled FROM chat_search", "chat_search",
      [&](const Statement& row, size_t i) -> base::Status {
        BASE_ASSIGN(state_.Chats[i].SearchDisabled, row.Bool(1));
        return {};
      },
      [](const Statement&, const std::string&) {}));

  BASE_TRY(SideTable("message_sources", &domain::Message::Sources));
  BASE_TRY(SideTable("message_tools", &domain::Message::ToolActivities));
  BASE_TRY(SideTable("message_thoughts", &domain::Message::Thoughts));
  BASE_TRY(SideTable("message_errors", &domain::Message::Error));
  Finish();
  return {};
}

// Takes what was left out of the state and names it in the state's Unloaded rows.
void Loader::Finish() {
  domain::UnloadedRows& unloaded = state_.Unloaded;
  unloaded.Projects = held_projects_;
  if (!held_chats_.empty()) {
    std::erase_if(state_.Chats, [&](const domain::Conversation& c) {
      return held_chats_.count(c.ID) > 0;
    });
    for (const auto& id : held_chats_) {
      state_.Staged.erase(id);
      // The draft of a chat left out stays with it.
      if (state_.Drafts.erase(id) > 0 || held_drafts_.count(id)) unloaded.Drafts.insert(id);
    }
    unloaded.Chats = held_chats_;
  }
  for (const auto& id : held_drafts_) {
    state_.Drafts.erase(id);
    unloaded.Drafts.insert(id);
  }
  // Imported models are settings: one whose record is refused is left out, like a setting
  // that cannot be read.
  std::erase_if(state_.Settings.LocalModels, [&](const domain::Model& m) {
    base::Status st = CheckStoredModel(m);
    if (!st.Ok()) Note(fmt::format("imported model {} left out", Quote(m.ID)), st.Err());
    return !st.Ok();
  });
}

}  // namespace

base::Result<LoadedState> loadDB(Database& db) {
  LoadedState out;
  out.state.Settings = DefaultSettings();

  std::optional<std::string> settings;
  BASE_TRY(
      Query(db, "SELECT data FROM settings WHERE id=1", [&](const Statement& row) -> base::Status {
        auto data = row.Text(0);
        settings = data.Ok() ? *data : std::string();
        return {};
      }));
  if (!settings) {
    // A file that holds chats, projects, drafts or staged messages is no new database, even
    // when its settings row was lost or removed by another program: writing the start state
    // would delete all of them.
    bool used = false;
    BASE_TRY(Query(db,
                   "SELECT EXISTS(SELECT 1 FROM chats) OR EXISTS(SELECT 1 FROM projects) OR "
                   "EXISTS(SELECT 1 FROM drafts) OR EXISTS(SELECT 1 FROM staged_messages)",
                   [&](const Statement& row) -> base::Status {
                     BASE_ASSIGN(used, row.Bool(0));
                     return {};
                   }));
    if (!used) return out;
  }
  Loader loader(db, out);
  if (settings) {
    loader.Settings(*settings);
  } else {
    loader.NoSettings();
  }
  BASE_TRY(loader.Rest());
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

// Leaves out of an imported legacy state the chats, projects and imported models whose IDs
// or file names are refused; they stay in the legacy file, which is never changed.
void DropRefusedImports(SavedState& state, std::vector<std::string>& unread) {
  auto refuse = [&](std::string_view what, const std::string& id, const base::Status& st) {
    if (st.Ok()) return false;
    unread.push_back(fmt::format("{} {} of {} left out: {}", what, Quote(id), kLegacyStateName,
                                 st.Err().Text()));
    return true;
  };
  std::erase_if(state.Chats, [&](const domain::Conversation& c) {
    return refuse("chat", c.ID, CheckStoredChatID(c.ID));
  });
  std::erase_if(state.Projects, [&](const domain::Project& p) {
    return refuse("project", p.ID, CheckStoredProjectID(p.ID));
  });
  std::erase_if(state.Settings.LocalModels, [&](const domain::Model& m) {
    return refuse("imported model", m.ID, CheckStoredModel(m));
  });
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

namespace {

// The state of a database without a settings row: the legacy state file's state or the
// defaults (`written`, what the database gets first), and the state a load gives (`state`:
// settings normalised and retired catalogue models replaced, which `retired` says happened,
// so that it is written next).
struct startState {
  SavedState written;
  SavedState state;
  bool retired = false;
};

base::Result<startState> startStateOf(const std::string& dir, const std::string& db_path) {
  startState s;
  s.written.Settings = DefaultSettings();
  std::vector<std::string> unread;
  BASE_ASSIGN(bool imported, ImportLegacyState(dir, s.written));
  if (imported) DropRefusedImports(s.written, unread);
  for (const auto& line : unread) base::Logf("load {}: {}", db_path, line);
  s.state = s.written;
  NormalizeSettings(s.state.Settings);
  s.retired = retireCatalogModels(s.state);
  return s;
}

base::Status writeStart(Database& db, const startState& s) {
  BASE_TRY(saveDB(db, s.written, nullptr));
  if (s.retired) BASE_TRY(saveDB(db, s.state, nullptr));
  return {};
}

// The state of an open database. One without a settings row (made by a start that could not
// finish) gets the start state, written at once; catalogue models that were retired are
// written too. `wrote` says whether anything was written.
base::Result<SavedState> readOrInit(Database& db, const std::string& dir, const std::string& db_path,
                                    bool& wrote) {
  BASE_ASSIGN(LoadedState loaded, loadDB(db));
  if (!loaded.found) {
    BASE_ASSIGN(startState s, startStateOf(dir, db_path));
    BASE_TRY(writeStart(db, s));
    wrote = true;
    return std::move(s.state);
  }
  SavedState state = std::move(loaded.state);
  for (const auto& line : loaded.unread) base::Logf("load {}: {}", db_path, line);
  NormalizeSettings(state.Settings);
  if (retireCatalogModels(state)) {
    BASE_TRY(saveDB(db, state, nullptr));
    wrote = true;
  }
  return state;
}

// Suffixes of the files SQLite keeps beside a database.
constexpr std::string_view kSideFiles[] = {"", "-journal", "-wal", "-shm"};

// A data folder without a database, and its start state `s`; when s is an error (the legacy
// state file cannot be read), the tables alone, as an open of an existing file leaves them:
// the next start finds no settings and reads it again. The database is made whole under a
// temporary name without waiting for the disk at each step, synced once and renamed into
// place: a crash on the way leaves either no database, and the next start makes it again, or
// a complete one. What a crash leaves of an earlier attempt under the temporary name is
// removed first, so that neither its file nor its log can come back, and so are side files
// left without their database. Relies on the folder's lock: nothing else makes the database
// meanwhile. A failure to write the state is reported once the file is in place.
base::Status makeDatabase(const std::string& db_path, const base::Result<startState>& s) {
  const std::string tmp = db_path + std::string(kCreatingSuffix);
  for (std::string_view side : kSideFiles) {
    base::Status removed = base::os::Remove(tmp + std::string(side));
    if (!removed.Ok() && !base::Is(removed.Err(), base::os::ErrNotExist)) return removed.Err();
  }
  {
    BASE_ASSIGN(base::os::File file,
                base::os::File::Open(tmp, base::os::File::kWrite | base::os::File::kCreate | base::os::File::kExclusive,
                                     base::os::kPrivateFile));
    BASE_TRY(file.Close());
  }
  base::Status wrote;
  {
    BASE_ASSIGN(Database db, Database::Open(tmp, {.read_only = false, .busy_timeout_ms = 5000}));
    BASE_TRY(db.Exec("PRAGMA foreign_keys=ON"));
    // Until the rename nothing of this file counts: its journal stays in memory and no step
    // waits for the disk.
    BASE_TRY(db.Exec("PRAGMA journal_mode=MEMORY"));
    BASE_TRY(db.Exec("PRAGMA synchronous=OFF"));
    BASE_TRY(applySchema(db, 0));
    if (s.Ok()) wrote = writeStart(db, *s);
    BASE_TRY(db.Exec("PRAGMA journal_mode=WAL"));
    BASE_TRY(db.Close());
  }
  {
    BASE_ASSIGN(base::os::File file, base::os::File::Open(tmp, base::os::File::kWrite));
    BASE_TRY(file.Sync());
    BASE_TRY(file.Close());
  }
  // Side files of the database's own name without the database are an old log, journal or
  // index of a file that is gone; SQLite would read them as the new file's own.
  for (std::string_view side : kSideFiles) {
    if (side.empty()) continue;
    base::Status removed = base::os::Remove(db_path + std::string(side));
    if (!removed.Ok() && !base::Is(removed.Err(), base::os::ErrNotExist)) return removed.Err();
  }
  BASE_TRY(base::os::RenameDurable(tmp, db_path));
  return wrote;
}

}  // namespace

struct Store::making {
  std::mutex mu;
  base::Status result;
  std::jthread writer;
};

base::Status Store::Ready() const {
  if (!made) return {};
  std::lock_guard<std::mutex> lock(made->mu);
  if (made->writer.joinable()) made->writer.join();
  return made->result;
}

base::Result<SavedState> Store::LoadAhead() { return load(&made); }

base::Result<SavedState> Store::Load() const { return load(nullptr); }

base::Result<SavedState> Store::load(std::shared_ptr<making>* ahead) const {
  BASE_TRY(Ready());
  std::string db_path = fp::Join({Dir, kDatabaseName});
  // What a save of this process remembers of the file stays true while loading only reads
  // rows; a load that writes the state makes it stale.
  SaveCachePtr cache = TakeSaveCache(db_path);

  BASE_TRY(base::os::MkdirAllPrivate(Dir));
  auto info = base::os::Stat(db_path);
  if (!info.Ok()) {
    if (!base::Is(info.Err(), base::os::ErrNotExist)) return info.Err();
    base::Result<startState> s = startStateOf(Dir, db_path);
    if (ahead == nullptr || !s.Ok()) {
      BASE_TRY(makeDatabase(db_path, s));
      if (!s.Ok()) return s.Err();
      return std::move(s->state);
    }
    // The state is known before the file is written: the caller goes on while it is.
    auto m = std::make_shared<making>();
    m->writer = std::jthread([out = m.get(), db_path, s = *s] { out->result = makeDatabase(db_path, s); });
    *ahead = std::move(m);
    return std::move(s->state);
  }
  BASE_ASSIGN(Database db, openDatabase(Dir));
  bool wrote = false;
  BASE_ASSIGN(SavedState state, readOrInit(db, Dir, db_path, wrote));
  BASE_TRY(db.Close());
  if (!wrote) PutSaveCache(db_path, std::move(cache));
  return state;
}

base::Status CopyUnloadedRows(const std::string& dir, const std::string& from,
                              const domain::UnloadedRows& rows, SavedState& into) {
  // What the target holds under an ID stays; only the rest is copied.
  std::set<std::string> chats = into.Unloaded.Chats;
  std::set<std::string> projects = into.Unloaded.Projects;
  std::set<std::string> drafts = into.Unloaded.Drafts;
  for (const auto& c : into.Chats) chats.insert(c.ID);
  for (const auto& p : into.Projects) projects.insert(p.ID);
  for (const auto& [key, draft] : into.Drafts) drafts.insert(key);
  domain::UnloadedRows copy;
  for (const auto& id : rows.Chats) {
    if (!chats.count(id)) copy.Chats.insert(id);
  }
  for (const auto& id : rows.Projects) {
    if (!projects.count(id)) copy.Projects.insert(id);
  }
  for (const auto& id : rows.Drafts) {
    if (!drafts.count(id) && !copy.Chats.count(id)) copy.Drafts.insert(id);
  }
  if (copy.empty()) return {};

  // The file changes behind the back of what a save remembers of it.
  std::string db_path = fp::Join({dir, kDatabaseName});
  (void)TakeSaveCache(db_path);
  BASE_ASSIGN(Database db, openDatabase(dir));
  // The rows are copied as they are, whether or not they hang together.
  BASE_TRY(db.Exec("PRAGMA foreign_keys=OFF"));
  BASE_ASSIGN(Statement attach, db.Prepare("ATTACH DATABASE ? AS source"));
  BASE_TRY(attach.Run(from));
  auto run = [&](std::string_view sql, const std::string& id) -> base::Status {
    BASE_ASSIGN(Statement stmt, db.Prepare(sql));
    return stmt.Run(id);
  };
  auto copy_draft = [&](const std::string& id) -> base::Status {
    BASE_TRY(run("INSERT OR IGNORE INTO images SELECT * FROM source.images WHERE id IN "
                 "(SELECT image_id FROM source.draft_images WHERE chat_id=?1)",
                 id));
    BASE_TRY(run("INSERT OR IGNORE INTO drafts SELECT * FROM source.drafts WHERE chat_id=?1", id));
    return run("INSERT OR IGNORE INTO draft_images SELECT * FROM source.draft_images WHERE chat_id=?1",
               id);
  };
  auto copy_all = [&]() -> base::Status {
    for (const auto& id : copy.Chats) {
      BASE_TRY(run("INSERT OR IGNORE INTO images SELECT * FROM source.images WHERE id IN "
                   "(SELECT image_id FROM source.message_images WHERE chat_id=?1 UNION SELECT "
                   "si.image_id FROM source.staged_images si JOIN source.staged_messages sm ON "
                   "sm.id=si.staged_id WHERE sm.chat_id=?1)",
                   id));
      BASE_TRY(run("INSERT OR IGNORE INTO chats SELECT * FROM source.chats WHERE id=?1", id));
      for (std::string_view table :
           {"chat_status", "chat_search", "chat_context", "messages", "message_details",
            "message_errors", "message_sources", "message_thoughts", "message_tools",
            "message_compactions", "message_images", "staged_messages"}) {
        BASE_TRY(run(fmt::format("INSERT OR IGNORE INTO {0} SELECT * FROM source.{0} WHERE "
                                 "chat_id=?1",
                                 table),
                     id));
      }
      BASE_TRY(run("INSERT OR IGNORE INTO staged_images SELECT * FROM source.staged_images WHERE "
                   "staged_id IN (SELECT id FROM source.staged_messages WHERE chat_id=?1)",
                   id));
      if (!drafts.count(id)) BASE_TRY(copy_draft(id));
    }
    for (const auto& id : copy.Projects) {
      BASE_TRY(run("INSERT OR IGNORE INTO projects SELECT * FROM source.projects WHERE id=?1", id));
    }
    for (const auto& id : copy.Drafts) BASE_TRY(copy_draft(id));
    return {};
  };
  BASE_TRY(db.Exec("BEGIN IMMEDIATE"));
  base::Status st = copy_all();
  if (!st.Ok()) {
    (void)db.Exec("ROLLBACK");
    return st;
  }
  BASE_TRY(db.Exec("COMMIT"));
  BASE_TRY(db.Exec("DETACH DATABASE source"));
  BASE_TRY(db.Close());
  into.Unloaded.Chats.merge(copy.Chats);
  into.Unloaded.Projects.merge(copy.Projects);
  for (const auto& id : copy.Chats) {
    if (!drafts.count(id)) into.Unloaded.Drafts.insert(id);
  }
  into.Unloaded.Drafts.merge(copy.Drafts);
  return {};
}

base::Status Store::Save(const SavedState& state) const {
  BASE_TRY(Ready());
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
