// The parts of the store that work on an open database: opening with the schema, reading the
// whole state, and the one writer. Store (store.h) wraps them; the legacy migration reads
// snapshots through Store too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/domain/settings.h"
#include "internal/storage/sqlite.h"

namespace murlo::storage {

// The schema script: every table and the index created when missing, and the user version.
extern const char kSchemaScript[];

// Opens "murlo.sqlite3" in the data folder, creating the folder (0700) and an empty private
// file (0600) when missing, with foreign keys on, a 5 s busy time-out, a write-ahead log and
// full synchronous writes, then runs the schema script. A database of a newer layout is
// refused before anything is written to it. `keep_waiting` is for tests: asked before each
// wait for another connection's lock, in place of the time-out.
base::Result<Database> openDatabase(const std::string& dir, std::function<bool()> keep_waiting = {});

struct LoadedState {
  domain::SavedState state;
  // The database is not new: it has its settings row, or chats, projects, drafts or staged
  // messages (then read with default settings).
  bool found = false;
  // What was left out of the state, one line each: what, what became of it, and why
  // ("chat \"c1\" left as stored: ...", "setting \"x\" takes its default: ...").
  std::vector<std::string> unread;
};

// Reads the whole state; a new database gives the default state. A row
// that cannot be read leaves out the chat, project or draft it belongs to (listed in the
// state's Unloaded rows, which saves leave alone), and a setting that cannot be read keeps
// its default; only a failure of the database itself fails the load.
base::Result<LoadedState> loadDB(Database& db);

// Copies into the database of the data folder `dir`, exactly as stored, the rows that a load
// of the database file `from` left out (`rows`), except those whose IDs `into` already holds
// (loaded or left out itself); the IDs copied join `into`'s Unloaded rows, so that its saves
// keep them. Used to bring a legacy folder's unreadable rows along with the rest of it.
base::Status CopyUnloadedRows(const std::string& dir, const std::string& from,
                              const domain::UnloadedRows& rows, domain::SavedState& into);

// What this process last committed to one database file, so that the next save can leave
// rows it knows to be unchanged alone. Opaque outside save.cpp.
struct SaveCache;
struct SaveCacheDeleter {
  void operator()(SaveCache* cache) const;
};
using SaveCachePtr = std::unique_ptr<SaveCache, SaveCacheDeleter>;

// Writes the whole state in one transaction. With a cache (the rows of this file as of the
// last commit), statements whose rows are known to be unchanged are skipped; the others run
// in the usual order. On success the cache (when given, or a new one in *fresh when asked
// for) describes the committed rows; on failure it must be dropped.
base::Status saveDB(Database& db, const domain::SavedState& state, SaveCache* cache,
                    SaveCachePtr* fresh = nullptr);

// The cache of a database file, taken out of the process-wide registry (null when there is
// none, or when the file changed since the cache was put back).
SaveCachePtr TakeSaveCache(const std::string& db_path);
// Puts a cache back for the file as it is now on disk.
void PutSaveCache(const std::string& db_path, SaveCachePtr cache);

}  // namespace murlo::storage
