// The saved state's front door. A Store names a data folder; Load reads the whole SavedState
// from the SQLite database "murlo.sqlite3" in it (with defaults, a one-time import of the
// legacy "state.json", normalisation of settings and replacement of retired catalogue
// models), and Save writes the whole state back in one transaction. Every call opens the
// database and closes it before returning; no connection stays open between calls.
#pragma once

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
  // Writes the whole state in one transaction; on failure the database is left as it was.
  base::Status Save(const domain::SavedState& state) const;
};

}  // namespace murlo::storage
