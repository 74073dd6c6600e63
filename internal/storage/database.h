// The parts of the store that work on an open database: opening with the schema, reading the
// whole state, and the one writer. Store (store.h) wraps them; the legacy migration reads
// snapshots through Store too.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "internal/domain/settings.h"
#include "internal/storage/sqlite.h"

namespace murlo::storage {

// The schema script: every table and the index created when missing, and the user version.
extern const char kSchemaScript[];

// Opens "murlo.sqlite3" in the data folder, creating the folder (0700) and an empty private
// file (0600) when missing, with foreign keys on, a 5 s busy time-out, a write-ahead log and
// full synchronous writes, then runs the schema script. A database of a newer layout is
// refused before anything is written to it.
base::Result<Database> openDatabase(const std::string& dir);

struct LoadedState {
  domain::SavedState state;
  bool found = false;  // the settings row exists (the database is not new)
};

// Reads the whole state; a database without a settings row gives the default state.
base::Result<LoadedState> loadDB(Database& db);
// Fills the staged messages of the state being loaded.
base::Status loadStaged(Database& db, domain::SavedState& state);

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
