// The data folder: where every file the program keeps lives, decided once at start-up.
// Without a folder on the command line it is ".murlo" in the home folder, and the data
// folders of earlier versions (".nimbra" and "Nimbra") are merged into it once each: their
// chats, projects, drafts, staged messages and imported models join the current state, and
// their model, download and log files are hard-linked or copied in (never their engine: a
// server build is only run from our own verified install). Legacy folders are only read, and
// their databases only through copies; one that cannot be read is logged and left out, and
// the rows of one that its load leaves out are copied into the data folder as they are.
//
// The folder is held by an exclusive lock file for the life of the program, so that two
// running copies never save over each other's state.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/os/files.h"
#include "internal/domain/settings.h"

namespace murlo::storage {

// The lock file inside the data folder, and the folder of migration markers.
inline constexpr std::string_view kLockName = "murlo.lock";
inline constexpr std::string_view kMigrationsName = ".migrations";

// Where the system's folders are found; tests point them at folders of their own.
struct Folders {
  std::function<base::Result<std::string>()> Home = base::os::HomeDir;
  std::function<base::Result<std::string>()> Config = base::os::UserConfigDir;
  std::function<base::Result<std::string>()> Working = base::os::Getwd;
  std::function<base::Result<std::string>()> Executable = base::os::Executable;
};

// A data folder in use: its absolute path, and the lock that keeps other copies of the
// program out of it while this value lives.
struct DataDir {
  std::string Path;
  base::os::FileLock Lock;
};

// Decides the data folder from the `data` option (empty for the default), takes its lock and,
// for the default folder, merges the legacy folders into it. A folder that another running
// copy holds fails at once with "Murlo is already running with the data folder <path>".
base::Result<DataDir> ResolveDataDir(std::string_view data, const Folders& folders = {});

// The legacy folders to merge, in order; a folder whose base cannot be found is left out.
std::vector<std::string> LegacyCandidates(const Folders& folders);

// Merges each candidate not merged before into the target folder (see ResolveDataDir), after
// removing what a migration that was stopped on its way left there. A candidate whose state or
// files cannot be read is logged and skipped; only failures of the target stop the migration.
base::Status MigrateLegacy(std::string_view target, const std::vector<std::string>& candidates);

// Adds to `current` the projects, chats (with their drafts and staged messages), drafts and
// imported models of `legacy` whose IDs it lacks; nothing it has is changed.
void mergeLegacy(domain::SavedState& current, const domain::SavedState& legacy);

}  // namespace murlo::storage
