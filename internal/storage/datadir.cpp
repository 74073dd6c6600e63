#include "internal/storage/datadir.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "internal/storage/database.h"
#include "internal/storage/sqlite.h"
#include "internal/storage/store.h"

namespace murlo::storage {

namespace fp = base::filepath;
namespace os = base::os;
using domain::SavedState;

namespace {

bool Missing(const base::Error& err) { return base::Is(err, os::ErrNotExist); }

// The names of what a migration makes for a while: its snapshot folder in the data folder, and
// the copy of a file before it is renamed into place. The temporary-name functions of base/os
// add twelve lowercase hexadecimal digits.
constexpr std::string_view kSnapshotPrefix = ".legacy-snapshot-";
constexpr std::string_view kImportPrefix = ".import-";

bool TemporaryName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 12) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the folder holds a saved state: a non-empty database or legacy state file.
bool hasSavedState(const std::string& dir) {
  for (std::string_view name : {kDatabaseName, kLegacyStateName}) {
    auto info = os::Stat(fp::Join({dir, name}));
    if (info.Ok() && info->Size > 0) return true;
  }
  return false;
}

base::Status CopyBytes(os::File& from, os::File& to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    BASE_ASSIGN(size_t n, from.Read(buffer.data(), buffer.size()));
    if (n == 0) return {};
    BASE_TRY(to.Write(std::string_view(buffer.data(), n)));
  }
}

// Copies one file unless the destination exists: as a hard link when allowed and possible,
// else through a temporary ".import-" file that is flushed and renamed into place, so an
// interrupted copy never leaves a partial file under the real name.
base::Status copyLegacyFile(const std::string& src, const std::string& dst, bool link) {
  auto existing = os::Lstat(dst);
  if (existing.Ok()) return {};
  if (!Missing(existing.Err())) return existing.Err();

  // Lstat: a symbolic link is never followed out of the legacy folder.
  BASE_ASSIGN(os::FileInfo info, os::Lstat(src));
  if (!info.IsRegular()) return base::Error("expected a regular file: " + src);
  std::string folder = fp::Dir(dst);
  BASE_TRY(os::MkdirAllPrivate(folder));
  if (link && os::Link(src, dst).Ok()) return {};

  BASE_ASSIGN(os::File in, os::File::Open(src, os::File::kRead));
  BASE_ASSIGN(os::File tmp, os::File::CreateTemp(folder, kImportPrefix));
  std::string tmp_path = tmp.Name();
  auto copy = [&]() -> base::Status {
    BASE_TRY(CopyBytes(in, tmp));
    BASE_TRY(tmp.Chmod(info.Mode & 0777));
    BASE_TRY(tmp.Sync());
    BASE_TRY(tmp.Close());
    return os::Rename(tmp_path, dst);
  };
  base::Status st = copy();
  if (!st.Ok()) {
    (void)tmp.Close();
    (void)os::Remove(tmp_path);
  }
  return st;
}

// Files of retired catalogue models are not brought over.
bool RetiredName(std::string_view name) {
  std::string lower = base::unicode::ToLower(name);
  return lower.find("smollm2") != std::string::npos || lower.rfind("gemma3-", 0) == 0 ||
         lower.rfind("gemma-3-", 0) == 0;
}

// Receives each entry of a legacy tree: its path, its path relative to the tree's root (empty
// for the root) and whether it is a folder.
using LegacyVisit =
    std::function<base::Status(const std::string& path, const std::string& rel, bool is_dir)>;

base::Status WalkEntry(const std::string& path, const std::string& rel, std::string_view name,
                       os::FileType type, const LegacyVisit& visit) {
  if (RetiredName(name)) return {};
  if (type == os::FileType::kRegular) return visit(path, rel, false);
  // A link could bring in files from anywhere, and a device or pipe is no data of ours.
  if (type != os::FileType::kDirectory) return base::Error("expected a regular file: " + path);
  BASE_TRY(visit(path, rel, true));
  BASE_ASSIGN(std::vector<os::DirEntry> entries, os::ReadDir(path));
  for (const auto& e : entries) {
    std::string sub = rel.empty() ? e.Name : fp::Join({rel, e.Name});
    BASE_TRY(WalkEntry(fp::Join({path, e.Name}), sub, e.Name, e.Type, visit));
  }
  return {};
}

// Walks a legacy tree depth-first in lexical order, the folder itself first, leaving out the
// files of retired models; nothing when the tree is missing.
base::Status walkLegacyTree(const std::string& root, const LegacyVisit& visit) {
  auto info = os::Lstat(root);
  if (!info.Ok()) return Missing(info.Err()) ? base::Status() : info.Err();
  return WalkEntry(root, "", info->Name, info->Type, visit);
}

// Whether a legacy tree can be brought over whole: only folders and readable regular files.
base::Status checkLegacyTree(const std::string& root) {
  return walkLegacyTree(root, [](const std::string& path, const std::string&, bool is_dir) -> base::Status {
    if (is_dir) return {};
    BASE_ASSIGN(os::File file, os::File::Open(path, os::File::kRead));
    return file.Close();
  });
}

// Copies a legacy tree into the same place of the target.
base::Status copyLegacyTree(const std::string& src, const std::string& dst, bool links) {
  return walkLegacyTree(src, [&](const std::string& path, const std::string& rel, bool is_dir) -> base::Status {
    std::string to = rel.empty() ? dst : fp::Join({dst, rel});
    if (is_dir) return os::MkdirAllPrivate(to);
    // A partial download is always copied: a link would let the download resume into the
    // legacy folder's file.
    return copyLegacyFile(path, to, links && !rel.ends_with(".part"));
  });
}

// Reads a legacy folder's state through a private copy in `snapshot`. The legacy database is
// never opened where it lies: even a read-only connection to a database in write-ahead-log
// mode creates its shared-memory index file beside it. Its files are copied instead, the log
// and a rollback journal with it, so that opening the copy takes in what the log committed
// and rolls back what a journal left unfinished, as opening the original would.
base::Result<SavedState> snapshotLegacy(const std::string& legacy, const std::string& snapshot) {
  std::string state_file = fp::Join({legacy, kLegacyStateName});
  auto state_info = os::Stat(state_file);
  if (state_info.Ok()) {
    BASE_TRY(copyLegacyFile(state_file, fp::Join({snapshot, kLegacyStateName}), false));
  } else if (!Missing(state_info.Err())) {
    return state_info.Err();
  }

  std::string db_file = fp::Join({legacy, kDatabaseName});
  auto db_info = os::Stat(db_file);
  if (db_info.Ok()) {
    for (std::string_view suffix : {"", "-wal", "-journal"}) {
      std::string from = db_file + std::string(suffix);
      auto info = os::Stat(from);
      if (!info.Ok()) {
        if (Missing(info.Err()) && !suffix.empty()) continue;
        return info.Err();
      }
      std::string copy = fp::Join({snapshot, kDatabaseName}) + std::string(suffix);
      BASE_TRY(copyLegacyFile(from, copy, false));
      // The copy is ours to open for writing, whatever the original's permissions.
      BASE_TRY(os::Chmod(copy, os::kPrivateFile));
    }
  } else if (!Missing(db_info.Err())) {
    return db_info.Err();
  }

  return Store{snapshot}.Load();
}

// Imported models that lived in the legacy folder's models folder now live in the target's.
void relocateImportedModels(SavedState& state, const std::string& legacy,
                            const std::string& target) {
  for (auto& model : state.Settings.LocalModels) {
    if (model.LocalPath.empty()) continue;
    auto rel = fp::Rel(legacy, model.LocalPath);
    if (!rel.Ok() || rel->size() <= 6 || rel->compare(0, 6, "models") != 0 ||
        !fp::IsSeparator((*rel)[6])) {
      continue;
    }
    model.LocalPath = fp::Join({target, *rel});
  }
}

// The subfolders brought over, and whether their files may be hard-linked. The engine is not
// among them: a server build is only ever run from an install of our own verified archive,
// and whoever made a legacy folder could have put any program there.
struct ImportedTree {
  std::string_view name;
  bool links;
};
constexpr ImportedTree kImportedTrees[] = {{"models", true}, {"downloads", false}, {"logs", false}};

// Removes what a migration that was stopped on its way (the program killed, the power gone)
// left in the data folder: snapshot folders, a full copy of a legacy database each, and
// copies not yet renamed into place in the trees brought over. Only names of those forms are
// touched, links are not followed, and what cannot be removed is logged and left.
void removeLeftovers(const std::string& target) {
  auto remove = [](const std::string& path, bool folder) {
    base::Status st = folder ? os::RemoveAll(path) : os::Remove(path);
    if (st.Ok()) {
      base::Logf("removed {}, left by a migration that was stopped", path);
    } else if (!Missing(st.Err())) {
      base::Logf("remove {}, left by a migration that was stopped: {}", path, st.Err().Text());
    }
  };
  std::function<void(const std::string&)> imports = [&](const std::string& folder) {
    auto entries = os::ReadDir(folder);
    if (!entries.Ok()) return;  // missing, or not a folder
    for (const os::DirEntry& e : *entries) {
      std::string path = fp::Join({folder, e.Name});
      if (e.IsDir()) {
        imports(path);
      } else if (e.Type == os::FileType::kRegular && TemporaryName(e.Name, kImportPrefix)) {
        remove(path, false);
      }
    }
  };
  auto entries = os::ReadDir(target);
  if (!entries.Ok()) return;
  for (const os::DirEntry& e : *entries) {
    if (e.IsDir() && TemporaryName(e.Name, kSnapshotPrefix)) remove(fp::Join({target, e.Name}), true);
  }
  for (const ImportedTree& tree : kImportedTrees) imports(fp::Join({target, tree.name}));
}

// A snapshot folder, removed with everything in it when this goes.
class SnapshotFolder {
 public:
  explicit SnapshotFolder(std::string path) : path_(std::move(path)) {}
  ~SnapshotFolder() { (void)os::RemoveAll(path_); }
  SnapshotFolder(const SnapshotFolder&) = delete;
  SnapshotFolder& operator=(const SnapshotFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A legacy folder's state, read through the snapshot, which is kept until the rows its load
// left out have been copied.
struct LegacyState {
  SavedState state;
  std::unique_ptr<SnapshotFolder> snapshot;
};

// What one candidate brings: its state (when it holds one) and the certainty that its trees
// can be copied. A failure here is the legacy folder's own: unreadable state, links or other
// entries where files belong.
base::Result<std::optional<LegacyState>> readCandidate(const std::string& candidate,
                                                       const std::string& target) {
  for (const ImportedTree& tree : kImportedTrees) {
    base::Status st = checkLegacyTree(fp::Join({candidate, tree.name}));
    if (!st.Ok()) return base::Wrap(fmt::format("import {} from {}", tree.name, candidate), st.Err());
  }
  if (!hasSavedState(candidate)) return std::optional<LegacyState>();

  BASE_ASSIGN(std::string path, os::MkdirTemp(target, kSnapshotPrefix));
  auto snapshot = std::make_unique<SnapshotFolder>(path);
  auto state = snapshotLegacy(candidate, path);
  if (!state.Ok()) return base::Wrap(fmt::format("read {}", candidate), state.Err());
  relocateImportedModels(*state, candidate, target);
  return std::optional<LegacyState>(LegacyState{std::move(*state), std::move(snapshot)});
}

// Brings a candidate's state and files into the target; failures are the target's.
base::Status importCandidate(const std::string& candidate, const std::string& target,
                             std::optional<LegacyState> legacy, SavedState& current,
                             bool& has_state) {
  if (legacy) {
    domain::UnloadedRows left_out = legacy->state.Unloaded;
    if (has_state) {
      mergeLegacy(current, legacy->state);
    } else {
      domain::UnloadedRows own = std::move(current.Unloaded);
      current = std::move(legacy->state);
      current.Unloaded = std::move(own);
    }
    BASE_TRY(Store{target}.Save(current));
    has_state = true;
    // Rows the legacy state's load left out are brought over as they are stored, so that
    // marking the folder as merged loses nothing; the target's saves then leave them alone.
    if (!left_out.empty()) {
      auto copied = CopyUnloadedRows(target, fp::Join({legacy->snapshot->path(), kDatabaseName}),
                                     left_out, current);
      if (!copied.Ok()) {
        base::Logf("legacy data folder {}: rows that could not be loaded were not copied and "
                   "stay only there: {}",
                   candidate, copied.Err().Text());
      } else {
        base::Logf("legacy data folder {}: rows that could not be loaded were copied as stored",
                   candidate);
      }
    }
  }
  for (const ImportedTree& tree : kImportedTrees) {
    base::Status st = copyLegacyTree(fp::Join({candidate, tree.name}), fp::Join({target, tree.name}),
                                     tree.links);
    if (!st.Ok()) {
      return base::Wrap(fmt::format("import {} from {}", tree.name, candidate), st.Err());
    }
  }
  return {};
}

}  // namespace

void mergeLegacy(SavedState& current, const SavedState& legacy) {
  // What the current state's load left out counts as present: it stays as it is stored.
  std::set<std::string> projects = current.Unloaded.Projects;
  for (const auto& p : current.Projects) projects.insert(p.ID);
  for (const auto& p : legacy.Projects) {
    if (projects.insert(p.ID).second) current.Projects.push_back(p);
  }

  std::set<std::string> chats = current.Unloaded.Chats;
  for (const auto& c : current.Chats) chats.insert(c.ID);
  for (const auto& c : legacy.Chats) {
    if (!chats.insert(c.ID).second) continue;
    current.Chats.push_back(c);
    if (auto d = legacy.Drafts.find(c.ID); d != legacy.Drafts.end())
      current.Drafts[c.ID] = d->second;
    auto s = legacy.Staged.find(c.ID);
    current.Staged[c.ID] =
        s != legacy.Staged.end() ? s->second : std::vector<domain::StagedMessage>{};
  }

  for (const auto& [chat, draft] : legacy.Drafts) {
    if (!current.Unloaded.Drafts.count(chat)) current.Drafts.emplace(chat, draft);
  }

  std::set<std::string> models;
  for (const auto& m : current.Settings.LocalModels) models.insert(m.ID);
  for (const auto& m : legacy.Settings.LocalModels) {
    if (models.insert(m.ID).second) current.Settings.LocalModels.push_back(m);
  }
}

std::vector<std::string> LegacyCandidates(const Folders& folders) {
  std::vector<std::string> out;
  if (auto wd = folders.Working(); wd.Ok()) out.push_back(fp::Join({*wd, ".nimbra"}));
  if (auto exe = folders.Executable(); exe.Ok()) {
    std::string dir = fp::Dir(*exe);
    out.push_back(fp::Join({dir, ".nimbra"}));
    out.push_back(fp::Join({fp::Dir(dir), ".nimbra"}));
  }
  if (auto config = folders.Config(); config.Ok()) out.push_back(fp::Join({*config, "Nimbra"}));
  return out;
}

base::Status MigrateLegacy(std::string_view target_arg,
                           const std::vector<std::string>& candidates) {
  BASE_ASSIGN(std::string target, os::Abs(target_arg));
  BASE_TRY(os::MkdirAllPrivate(target));
  removeLeftovers(target);
  bool has_state = hasSavedState(target);
  BASE_ASSIGN(SavedState current, Store{target}.Load());

  std::vector<std::string> seen = {target};
  for (const auto& c : candidates) {
    BASE_ASSIGN(std::string candidate, os::Abs(c));
    if (std::find(seen.begin(), seen.end(), candidate) != seen.end()) continue;
    seen.push_back(candidate);

    auto info = os::Stat(candidate);
    if (!info.Ok() && Missing(info.Err())) continue;
    if (info.Ok() && !info->IsDir()) continue;
    if (auto t = os::Stat(target); info.Ok() && t.Ok() && os::SameFile(*t, *info)) continue;

    std::string markers = fp::Join({target, kMigrationsName});
    std::string marker = fp::Join({markers, base::SHA256Hex(candidate) + ".done"});
    auto done = os::Stat(marker);
    if (done.Ok()) continue;
    if (!Missing(done.Err())) return done.Err();
    auto mark = [&]() -> base::Status {
      BASE_TRY(os::MkdirAllPrivate(markers));
      return os::WriteFileAtomic(marker, candidate + "\n", os::kPrivateFile);
    };

    // A legacy folder that cannot be read is left out, untouched, rather than stopping every
    // start; it is marked so that it is not tried again. One written by a newer version is
    // not marked: a later version of ours may read it.
    base::Result<std::optional<LegacyState>> legacy =
        info.Ok() ? readCandidate(candidate, target)
                  : base::Result<std::optional<LegacyState>>(info.Err());
    if (!legacy.Ok()) {
      base::Logf("skip legacy data folder {}: {}", candidate, legacy.Err().Text());
      if (!base::Is(legacy.Err(), ErrNewerDatabase)) BASE_TRY(mark());
      continue;
    }
    BASE_TRY(importCandidate(candidate, target, std::move(*legacy), current, has_state));
    BASE_TRY(mark());
  }
  return {};
}

base::Result<DataDir> ResolveDataDir(std::string_view data, const Folders& folders) {
  auto hold = [](const std::string& dir) -> base::Result<os::FileLock> {
    auto lock = os::FileLock::Acquire(fp::Join({dir, kLockName}));
    if (!lock.Ok() && base::Is(lock.Err(), os::ErrLocked)) {
      return base::Error::Wrapping(
          fmt::format("Murlo is already running with the data folder {}", dir), lock.Err());
    }
    return lock;
  };

  if (!data.empty()) {
    BASE_ASSIGN(std::string dir, os::Abs(data));
    BASE_TRY(os::MkdirAllPrivate(dir));
    BASE_ASSIGN(os::FileLock lock, hold(dir));
    return DataDir{dir, std::move(lock)};
  }

  auto home = folders.Home();
  if (!home.Ok()) return base::Wrap("find Murlo's home folder", home.Err());
  std::string dir = fp::Join({*home, ".murlo"});
  auto migrate_error = [&](const base::Error& err) {
    return base::Wrap(fmt::format("migrate Murlo data to {}", dir), err);
  };
  // The lock is taken before anything is merged, so that two starts never migrate at once.
  if (auto st = os::MkdirAllPrivate(dir); !st.Ok()) return migrate_error(st.Err());
  BASE_ASSIGN(os::FileLock lock, hold(dir));
  if (auto st = MigrateLegacy(dir, LegacyCandidates(folders)); !st.Ok()) {
    return migrate_error(st.Err());
  }
  return DataDir{dir, std::move(lock)};
}

}  // namespace murlo::storage
