// The saved state's front door. A Store names a data folder; Load reads the whole SavedState
// from the SQLite database "murlo.sqlite3" in it (with defaults, a one-time import of the
// legacy "state.json", normalisation of settings and replacement of retired catalogue
// models), and Save writes the whole state back in one transaction. Every call opens the
// database and closes it before returning; no connection stays open between calls.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "internal/domain/settings.h"

namespace murlo::storage {

// The database file in a data folder, and the legacy state file imported into a new one.
inline constexpr std::string_view kDatabaseName = "murlo.sqlite3";
inline constexpr std::string_view kLegacyStateName = "state.json";
// Beside the database's name: the file a new database is made in before it is renamed to it.
inline constexpr std::string_view kCreatingSuffix = ".new";

// The layout version this program reads and writes.
inline constexpr int kSchemaVersion = 9;

// The identity of the failure to open a database that a newer program wrote (a user version
// above kSchemaVersion): such a file is never written, so nothing of it is lost.
extern const base::Error ErrNewerDatabase;

struct Store {
  std::string Dir;  // the data folder

  // Reads the whole saved state. A new database gets the state of the folder's legacy
  // "state.json" when there is one, else the default state, and is written at once. What
  // cannot be read is logged and left out: a setting keeps its default, and a chat, project
  // or draft is named in the state's Unloaded rows and stays in the database as it is.
  base::Result<domain::SavedState> Load() const;
  // Load, except that a folder without a database gets its state at once while the database
  // is written on a thread; Ready waits for it. Loads and saves of this Store and of its
  // copies wait for it first and fail with its failure.
  base::Result<domain::SavedState> LoadAhead();
  // Waits for the database LoadAhead is writing, if any: what writing it came to.
  base::Status Ready() const;
  // Writes the whole state in one transaction; on failure the database is left as it was.
  base::Status Save(const domain::SavedState& state) const;

  // The database LoadAhead is writing, shared by the copies of this Store.
  struct making;
  std::shared_ptr<making> made;

 private:
  base::Result<domain::SavedState> load(std::shared_ptr<making>* ahead) const;
};

}  // namespace murlo::storage
