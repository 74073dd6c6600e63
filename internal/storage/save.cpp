// The one writer of the database: the whole saved state in one transaction.
//
// Settings, chats, messages and their side rows are upserted in place, rows that no longer
// stand for anything are deleted, and projects, drafts and staged messages are replaced as a
// whole; image bytes are stored once per image ID. Rows that the load could not read (the
// state's Unloaded lists, and rows keyed by something other than text, which a load never
// reads) are spared by the statements that clear whole tables. The
// statements run in a fixed order; after the first failing one the rest are skipped (the
// walk still encodes every record, so an encoding failure is still found), and the
// transaction is rolled back.
//
// A save is the controller's answer to every change, so it must not cost a rewrite of every
// row of a large history. The process therefore remembers, per database file, what its last
// committed save wrote (SaveCache). With that knowledge a statement whose row is known to hold
// exactly what it would write is skipped: the remaining statements run in the same order and
// leave the same rows as a save without the cache. The cache is used only while the file is
// as this process left it (same size, time and identity) and is dropped on any failure.

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/json.h"
#include "base/os/files.h"
#include "internal/storage/database.h"

namespace murlo::storage {

namespace json = base::json;
using domain::Attachment;
using domain::Conversation;
using domain::Message;
using domain::SavedState;

namespace {

// Size, time and identity of the database file and its write-ahead log.
struct Fingerprint {
  bool db = false;
  uint64_t db_size = 0, db_device = 0, db_inode = 0;
  int64_t db_time = 0;
  bool wal = false;
  uint64_t wal_size = 0;
  int64_t wal_time = 0;
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint Take(const std::string& db_path) {
  Fingerprint f;
  if (auto s = base::os::Stat(db_path); s.Ok()) {
    f.db = true;
    f.db_size = s->Size;
    f.db_time = s->ModTimeUnixNano;
    f.db_device = s->Device;
    f.db_inode = s->Inode;
  }
  if (auto s = base::os::Stat(db_path + "-wal"); s.Ok()) {
    f.wal = true;
    f.wal_size = s->Size;
    f.wal_time = s->ModTimeUnixNano;
  }
  return f;
}

}  // namespace

struct SaveCache {
  std::string settings_json;
  std::vector<domain::Project> projects;
  std::vector<Conversation> chats;  // in list order, as written
  std::unordered_map<std::string, size_t> chat_index;
  std::map<std::string, domain::Draft> drafts;
  // Only the entries that were written (those of chats in the state).
  std::map<std::string, std::vector<domain::StagedMessage>> staged;
  std::unordered_set<std::string> images;  // image IDs known to be stored
  Fingerprint fingerprint;

  void IndexChats() {
    chat_index.clear();
    for (size_t i = 0; i < chats.size(); ++i) chat_index.emplace(chats[i].ID, i);
  }
};

void SaveCacheDeleter::operator()(SaveCache* cache) const { delete cache; }

namespace {

std::mutex registry_mu;
std::unordered_map<std::string, SaveCachePtr>& Registry() {
  static auto* registry = new std::unordered_map<std::string, SaveCachePtr>();
  return *registry;
}

// What the last commit is known to have left for a row or a group of rows.
enum class Known {
  kNothing,  // no knowledge: write, and delete what should not be there
  kAbsent,   // the rows do not exist
  kPresent,  // the rows hold the cached values
};

bool SameImageIDs(const std::vector<Attachment>& a, const std::vector<Attachment>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ID != b[i].ID) return false;
  }
  return true;
}

bool SameChatRow(const Conversation& a, const Conversation& b) {
  return a.Title == b.Title && a.ModelID == b.ModelID && a.ProjectID == b.ProjectID &&
         a.Pinned == b.Pinned && a.Archived == b.Archived && a.Updated == b.Updated;
}

bool SameMessageRow(const Message& a, const Message& b) {
  return a.Role == b.Role && a.Content == b.Content && a.CreatedAt == b.CreatedAt &&
         a.DurationSeconds == b.DurationSeconds && a.Unhelpful == b.Unhelpful;
}

bool SameDrafts(const std::map<std::string, domain::Draft>& a,
                const std::map<std::string, domain::Draft>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.Text != j->second.Text ||
        !SameImageIDs(i->second.Images, j->second.Images)) {
      return false;
    }
  }
  return true;
}

bool SameStaged(const std::map<std::string, std::vector<domain::StagedMessage>>& a,
                const std::map<std::string, std::vector<domain::StagedMessage>>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.size() != j->second.size()) return false;
    for (size_t k = 0; k < i->second.size(); ++k) {
      const auto &x = i->second[k], &y = j->second[k];
      if (x.ID != y.ID || x.Text != y.Text || !(x.CreatedAt == y.CreatedAt) ||
          !(x.Request == y.Request) || !SameImageIDs(x.Images, y.Images)) {
        return false;
      }
    }
  }
  return true;
}

// Runs statements until the first failure, which it keeps; later statements are skipped.
class Statements {
 public:
  explicit Statements(Database& db) : db_(db) {}

  template <class... Args>
  void Run(std::string_view sql, const Args&... args) {
    if (failure_) return;
    auto stmt = db_.Cached(sql);
    if (!stmt.Ok()) {
      failure_ = stmt.Err();
      return;
    }
    base::Status st = (*stmt)->Run(args...);
    if (!st.Ok()) failure_ = st.Err();
  }

  const std::optional<base::Error>& failure() const { return failure_; }

 private:
  Database& db_;
  std::optional<base::Error> failure_;
};

// Rolls the transaction back on every way out that did not commit.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) {}
  ~Transaction() {
    if (open_) (void)db_.Exec("ROLLBACK");
  }
  base::Status Begin() {
    BASE_TRY(db_.Exec("BEGIN IMMEDIATE"));
    open_ = true;
    return {};
  }
  base::Status Commit() {
    BASE_TRY(db_.Exec("COMMIT"));
    open_ = false;
    return {};
  }

 private:
  Database& db_;
  bool open_ = false;
};

constexpr std::string_view kInsertImage = "INSERT OR IGNORE INTO images VALUES(?,?,?,?,?,?)";

class Saver {
 public:
  Saver(Database& db, const SavedState& state, SaveCache* cache)
      : run_(db), state_(state), cache_(cache) {}

  base::Status Walk();
  const std::optional<base::Error>& failure() const { return run_.failure(); }
  // Brings the cache up to the state just committed.
  void Update(SaveCache& cache);

 private:
  // Stores an image's bytes unless they are known to be stored already (an image ID names
  // its bytes, so a stored row never needs writing again).
  void Image(const Attachment& a) {
    if (cache_ && cache_->images.count(a.ID)) return;
    if (!written_images_.insert(a.ID).second) return;
    run_.Run(kInsertImage, a.ID, a.Name, a.MIME, a.Width, a.Height, BlobView{a.data(), a.size()});
    inserted_images_.push_back(a.ID);
  }

  // A side row of one message: upserted when wanted and not known to hold the value,
  // deleted when unwanted and not known to be absent.
  template <class T, class Same>
  base::Status SideRow(std::string_view upsert, std::string_view remove, const std::string& chat,
                       int64_t pos, bool want, const T& value, Known known, bool have, Same same,
                       bool* changed) {
    if (want) {
      if (known == Known::kPresent && have && same()) return {};
      auto data = json::Marshal(value);
      if (!data.Ok()) return data.Err();
      run_.Run(upsert, chat, pos, *data);
      *changed = true;
      return {};
    }
    if (known == Known::kAbsent || (known == Known::kPresent && !have)) return {};
    run_.Run(remove, chat, pos);
    *changed = true;
    return {};
  }

  void Unloaded();
  base::Status Chat(size_t i, const Conversation& chat);
  base::Status MessageRows(const std::string& chat, int64_t j, const Message& m, Known known,
                           const Message* old, bool* changed);

  Statements run_;
  const SavedState& state_;
  SaveCache* cache_;

  bool spare_ = false;                      // unloaded_rows lists rows to leave alone
  std::vector<std::string> unloaded_chats_;  // unread chats the state does not replace
  std::string settings_json_;
  bool projects_changed_ = true;
  std::vector<bool> chat_changed_;
  bool drafts_changed_ = true;
  std::map<std::string, std::vector<domain::StagedMessage>> staged_;
  bool staged_changed_ = true;
  std::vector<std::string> inserted_images_;
  std::unordered_set<std::string> written_images_;
};

// Rows a load left unread stay as they are: the statements that replace whole tables spare
// the IDs listed in a temporary table. An ID the state itself now holds is not spared, so
// that the state's rows replace the unread ones.
void Saver::Unloaded() {
  const domain::UnloadedRows& rows = state_.Unloaded;
  if (rows.empty()) return;
  run_.Run(
      "CREATE TEMP TABLE IF NOT EXISTS unloaded_rows (kind TEXT NOT NULL, id TEXT NOT NULL, "
      "PRIMARY KEY (kind, id))");
  run_.Run("DELETE FROM unloaded_rows");
  std::unordered_set<std::string_view> projects, chats;
  for (const auto& p : state_.Projects) projects.insert(p.ID);
  for (const auto& c : state_.Chats) chats.insert(c.ID);
  for (const auto& id : rows.Projects) {
    if (!projects.count(id)) run_.Run("INSERT INTO unloaded_rows VALUES('project',?)", id);
  }
  for (const auto& id : rows.Chats) {
    if (!chats.count(id)) {
      run_.Run("INSERT INTO unloaded_rows VALUES('chat',?)", id);
      unloaded_chats_.push_back(id);
    }
  }
  for (const auto& id : rows.Drafts) {
    if (!state_.Drafts.count(id)) run_.Run("INSERT INTO unloaded_rows VALUES('draft',?)", id);
  }
  spare_ = true;
}

base::Status Saver::Walk() {
  Unloaded();
  BASE_ASSIGN(settings_json_, json::Marshal(state_.Settings));
  if (!cache_ || cache_->settings_json != settings_json_) {
    run_.Run("INSERT INTO settings VALUES(1,?) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
             settings_json_);
  }

  projects_changed_ = !cache_ || cache_->projects != state_.Projects;
  if (projects_changed_) {
    run_.Run(spare_ ? "DELETE FROM projects WHERE typeof(id)='text' AND id NOT IN (SELECT id FROM "
                      "unloaded_rows WHERE kind='project')"
                    : "DELETE FROM projects WHERE typeof(id)='text'");
    for (size_t i = 0; i < state_.Projects.size(); ++i) {
      const auto& p = state_.Projects[i];
      BASE_ASSIGN(std::string data, json::Marshal(p));
      run_.Run("INSERT INTO projects VALUES(?,?,?)", p.ID, static_cast<int64_t>(i), data);
    }
  }

  // Chats no longer in the state are found through a table of the kept IDs; with the cache
  // it is needed only when a chat known to be stored was removed.
  std::unordered_set<std::string> ids;
  ids.reserve(state_.Chats.size());
  for (const auto& chat : state_.Chats) ids.insert(chat.ID);
  bool removed = !cache_;
  if (cache_) {
    for (const auto& chat : cache_->chats) {
      if (!ids.count(chat.ID)) {
        removed = true;
        break;
      }
    }
  }
  if (removed) {
    run_.Run("CREATE TEMP TABLE IF NOT EXISTS kept_chats (id TEXT PRIMARY KEY)");
    run_.Run("DELETE FROM kept_chats");
    for (const auto& id : unloaded_chats_) run_.Run("INSERT INTO kept_chats VALUES(?)", id);
  }
  chat_changed_.assign(state_.Chats.size(), false);
  for (size_t i = 0; i < state_.Chats.size(); ++i) {
    if (removed) run_.Run("INSERT INTO kept_chats VALUES(?)", state_.Chats[i].ID);
    BASE_TRY(Chat(i, state_.Chats[i]));
  }
  if (removed) {
    run_.Run("DELETE FROM chats WHERE typeof(id)='text' AND id NOT IN (SELECT id FROM kept_chats)");
  }

  drafts_changed_ = !cache_ || !SameDrafts(cache_->drafts, state_.Drafts);
  if (drafts_changed_) {
    // Images of a draft whose row is missing have no row to go with; a load reads them
    // into a draft of their own, written anew here.
    if (spare_) {
      run_.Run("DELETE FROM drafts WHERE typeof(chat_id)='text' AND chat_id NOT IN (SELECT id FROM "
               "unloaded_rows WHERE kind='draft')");
      run_.Run("DELETE FROM draft_images WHERE typeof(chat_id)='text' AND chat_id NOT IN (SELECT id "
               "FROM unloaded_rows WHERE kind='draft')");
    } else {
      run_.Run("DELETE FROM drafts WHERE typeof(chat_id)='text'");
      run_.Run("DELETE FROM draft_images WHERE typeof(chat_id)='text'");
    }
    for (const auto& [key, draft] : state_.Drafts) {
      run_.Run("INSERT INTO drafts VALUES(?,?)", key, draft.Text);
      for (size_t k = 0; k < draft.Images.size(); ++k) {
        Image(draft.Images[k]);
        run_.Run("INSERT INTO draft_images VALUES(?,?,?)", key, static_cast<int64_t>(k),
                 draft.Images[k].ID);
      }
    }
  }

  // Staged messages are written only for chats of the state.
  for (const auto& [chat, list] : state_.Staged) {
    if (ids.count(chat)) staged_.emplace(chat, list);
  }
  staged_changed_ = !cache_ || !SameStaged(cache_->staged, staged_);
  if (staged_changed_) {
    // Those of chats that are not stored were never read: they stay.
    run_.Run(spare_ ? "DELETE FROM staged_messages WHERE typeof(chat_id)='text' AND chat_id IN "
                      "(SELECT id FROM chats) AND chat_id NOT IN (SELECT id FROM unloaded_rows "
                      "WHERE kind='chat')"
                    : "DELETE FROM staged_messages WHERE typeof(chat_id)='text' AND chat_id IN "
                      "(SELECT id FROM chats)");
    for (const auto& [chat, list] : staged_) {
      for (size_t i = 0; i < list.size(); ++i) {
        const auto& m = list[i];
        BASE_ASSIGN(std::string data, json::Marshal(m));
        run_.Run("INSERT INTO staged_messages VALUES(?,?,?,?)", m.ID, chat, static_cast<int64_t>(i),
                 data);
        for (size_t k = 0; k < m.Images.size(); ++k) {
          Image(m.Images[k]);
          run_.Run("INSERT INTO staged_images VALUES(?,?,?)", m.ID, static_cast<int64_t>(k),
                   m.Images[k].ID);
        }
      }
    }
  }
  return {};
}

base::Status Saver::Chat(size_t i, const Conversation& chat) {
  const Conversation* old = nullptr;
  bool moved = false;
  Known known = Known::kNothing;
  // A chat that takes over the ID of rows left unread knows nothing of them: its rows are
  // written in full, and those it does not have deleted.
  if (cache_ && !state_.Unloaded.Chats.count(chat.ID)) {
    auto it = cache_->chat_index.find(chat.ID);
    if (it == cache_->chat_index.end()) {
      known = Known::kAbsent;
    } else {
      known = Known::kPresent;
      old = &cache_->chats[it->second];
      moved = it->second != i;
    }
  }
  // A chat that only moved keeps its cached copy: its position is its place in the list.
  bool changed = false;
  const std::string& id = chat.ID;

  if (!old || moved || !SameChatRow(*old, chat)) {
    run_.Run(
        "INSERT INTO chats VALUES(?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
        "title=excluded.title,model_id=excluded.model_id,project_id=excluded.project_id,"
        "pinned=excluded.pinned,archived=excluded.archived,updated=excluded.updated,"
        "position=excluded.position",
        id, chat.Title, chat.ModelID, chat.ProjectID, chat.Pinned, chat.Archived,
        chat.Updated.FormatRFC3339Nano(), static_cast<int64_t>(i));
    changed = !old || !SameChatRow(*old, chat);
  }

  if (chat.Context) {
    if (!old || old->Context != chat.Context) {
      BASE_ASSIGN(std::string data, json::Marshal(*chat.Context));
      run_.Run(
          "INSERT INTO chat_context VALUES(?,?) ON CONFLICT(chat_id) DO UPDATE SET "
          "data=excluded.data",
          id, data);
      changed = true;
    }
  } else if (known == Known::kNothing || (old && old->Context)) {
    run_.Run("DELETE FROM chat_context WHERE chat_id=?", id);
    changed = true;
  }

  if (chat.Unread) {
    if (!old || !old->Unread) {
      run_.Run("INSERT INTO chat_status VALUES(?,1) ON CONFLICT(chat_id) DO UPDATE SET unread=1",
               id);
      changed = true;
    }
  } else if (known == Known::kNothing || (old && old->Unread)) {
    run_.Run("DELETE FROM chat_status WHERE chat_id=?", id);
    changed = true;
  }

  if (chat.SearchDisabled) {
    if (!old || !old->SearchDisabled) {
      run_.Run(
          "INSERT INTO chat_search VALUES(?,1) ON CONFLICT(chat_id) DO UPDATE SET "
          "disabled=1",
          id);
      changed = true;
    }
  } else if (known == Known::kNothing || (old && old->SearchDisabled)) {
    run_.Run("DELETE FROM chat_search WHERE chat_id=?", id);
    changed = true;
  }

  const size_t n = chat.Messages.size();
  const size_t stored = old ? old->Messages.size() : 0;
  if (known == Known::kNothing || stored > n) {
    // Messages beyond the list go, and their side rows with them.
    run_.Run("DELETE FROM messages WHERE chat_id=? AND position>=?", id, static_cast<int64_t>(n));
    changed = true;
  }
  for (size_t j = 0; j < n; ++j) {
    const Message* prior = nullptr;
    Known k = known;
    if (known == Known::kPresent) {
      if (j < stored) {
        prior = &old->Messages[j];
      } else {
        k = Known::kAbsent;
      }
    }
    BASE_TRY(MessageRows(id, static_cast<int64_t>(j), chat.Messages[j], k, prior, &changed));
  }
  chat_changed_[i] = changed;
  return {};
}

base::Status Saver::MessageRows(const std::string& chat, int64_t j, const Message& m, Known known,
                                const Message* old, bool* changed) {
  if (!old || !SameMessageRow(*old, m)) {
    run_.Run(
        "INSERT INTO messages VALUES(?,?,?,?,?,?,?) ON CONFLICT(chat_id,position) DO UPDATE SET "
        "role=excluded.role,content=excluded.content,created_at=excluded.created_at,"
        "duration=excluded.duration,unhelpful=excluded.unhelpful",
        chat, j, m.Role, m.Content, m.CreatedAt.FormatRFC3339Nano(), m.DurationSeconds,
        m.Unhelpful);
    *changed = true;
  }

  BASE_TRY(SideRow(
      "INSERT INTO message_errors VALUES(?,?,?) ON CONFLICT(chat_id,position) DO UPDATE SET "
      "data=excluded.data",
      "DELETE FROM message_errors WHERE chat_id=? AND position=?", chat, j, m.Error.has_value(),
      m.Error ? *m.Error : domain::MessageError{}, known, old && old->Error.has_value(),
      [&] { return old->Error == m.Error; }, changed));
  BASE_TRY(SideRow(
      "INSERT INTO message_compactions VALUES(?,?,?) ON CONFLICT(chat_id,position) DO UPDATE "
      "SET data=excluded.data",
      "DELETE FROM message_compactions WHERE chat_id=? AND position=?", chat, j,
      m.Compaction.has_value(), m.Compaction ? *m.Compaction : domain::CompactionStats{}, known,
      old && old->Compaction.has_value(), [&] { return old->Compaction == m.Compaction; },
      changed));
  BASE_TRY(SideRow(
      "INSERT INTO message_sources VALUES(?,?,?) ON CONFLICT(chat_id,position) DO UPDATE SET "
      "data=excluded.data",
      "DELETE FROM message_sources WHERE chat_id=? AND position=?", chat, j, !m.Sources.empty(),
      m.Sources, known, old && !old->Sources.empty(), [&] { return old->Sources == m.Sources; },
      changed));
  BASE_TRY(SideRow(
      "INSERT INTO message_tools VALUES(?,?,?) ON CONFLICT(chat_id,position) DO UPDATE SET "
      "data=excluded.data",
      "DELETE FROM message_tools WHERE chat_id=? AND position=?", chat, j,
      !m.ToolActivities.empty(), m.ToolActivities, known, old && !old->ToolActivities.empty(),
      [&] { return old->ToolActivities == m.ToolActivities; }, changed));
  BASE_TRY(SideRow(
      "INSERT INTO message_thoughts VALUES(?,?,?) ON CONFLICT(chat_id,position) DO UPDATE SET "
      "data=excluded.data",
      "DELETE FROM message_thoughts WHERE chat_id=? AND position=?", chat, j, !m.Thoughts.empty(),
      m.Thoughts, known, old && !old->Thoughts.empty(), [&] { return old->Thoughts == m.Thoughts; },
      changed));

  // Reasoning and statistics share one row; statistics are the JSON null when absent.
  bool want_details = !m.Reasoning.empty() || m.Stats.has_value();
  bool had_details = old && (!old->Reasoning.empty() || old->Stats.has_value());
  if (want_details) {
    if (!(known == Known::kPresent && had_details && old->Reasoning == m.Reasoning &&
          old->Stats == m.Stats)) {
      BASE_ASSIGN(std::string stats, json::Marshal(m.Stats));
      run_.Run(
          "INSERT INTO message_details VALUES(?,?,?,?) ON CONFLICT(chat_id,position) DO UPDATE "
          "SET reasoning=excluded.reasoning,stats=excluded.stats",
          chat, j, m.Reasoning, stats);
      *changed = true;
    }
  } else if (known == Known::kNothing || (known == Known::kPresent && had_details)) {
    run_.Run("DELETE FROM message_details WHERE chat_id=? AND position=?", chat, j);
    *changed = true;
  }

  bool same_images = known == Known::kPresent && SameImageIDs(old->Images, m.Images);
  if (!same_images && !(known == Known::kAbsent && m.Images.empty())) {
    if (known != Known::kAbsent) {
      run_.Run("DELETE FROM message_images WHERE chat_id=? AND message_position=?", chat, j);
    }
    for (size_t k = 0; k < m.Images.size(); ++k) {
      Image(m.Images[k]);
      run_.Run("INSERT INTO message_images VALUES(?,?,?,?)", chat, j, static_cast<int64_t>(k),
               m.Images[k].ID);
    }
    *changed = true;
  }
  return {};
}

void Saver::Update(SaveCache& cache) {
  cache.settings_json = std::move(settings_json_);
  if (projects_changed_) cache.projects = state_.Projects;
  std::vector<Conversation> chats;
  chats.reserve(state_.Chats.size());
  for (size_t i = 0; i < state_.Chats.size(); ++i) {
    auto it = cache.chat_index.find(state_.Chats[i].ID);
    if (!chat_changed_[i] && it != cache.chat_index.end()) {
      chats.push_back(std::move(cache.chats[it->second]));
    } else {
      chats.push_back(state_.Chats[i]);
    }
  }
  cache.chats = std::move(chats);
  cache.IndexChats();
  if (drafts_changed_) cache.drafts = state_.Drafts;
  if (staged_changed_) cache.staged = std::move(staged_);
  for (auto& id : inserted_images_) cache.images.insert(std::move(id));
}

}  // namespace

base::Status saveDB(Database& db, const SavedState& state, SaveCache* cache, SaveCachePtr* fresh) {
  // Duplicate chat IDs make the rows of one chat stand for two entries; such a state is
  // written without the cache and leaves none behind.
  std::unordered_set<std::string_view> seen;
  bool duplicates = false;
  for (const auto& chat : state.Chats) duplicates |= !seen.insert(chat.ID).second;
  if (duplicates) {
    cache = nullptr;
    fresh = nullptr;
  }

  Transaction tx(db);
  BASE_TRY(tx.Begin());
  Saver saver(db, state, cache);
  BASE_TRY(saver.Walk());
  if (saver.failure()) return base::Wrap("save database", *saver.failure());
  BASE_TRY(tx.Commit());

  if (cache) {
    saver.Update(*cache);
  } else if (fresh) {
    fresh->reset(new SaveCache());
    saver.Update(**fresh);
  }
  return {};
}

namespace {

// One entry per file however its folder was spelled.
std::string RegistryKey(const std::string& db_path) {
  auto abs = base::os::Abs(db_path);
  return abs.Ok() ? *abs : db_path;
}

}  // namespace

SaveCachePtr TakeSaveCache(const std::string& db_path) {
  SaveCachePtr cache;
  {
    std::lock_guard lock(registry_mu);
    auto it = Registry().find(RegistryKey(db_path));
    if (it == Registry().end()) return nullptr;
    cache = std::move(it->second);
    Registry().erase(it);
  }
  if (!(cache->fingerprint == Take(db_path))) return nullptr;
  return cache;
}

void PutSaveCache(const std::string& db_path, SaveCachePtr cache) {
  if (!cache) return;
  cache->fingerprint = Take(db_path);
  std::string key = RegistryKey(db_path);
  std::lock_guard lock(registry_mu);
  Registry()[key] = std::move(cache);
}

}  // namespace murlo::storage
