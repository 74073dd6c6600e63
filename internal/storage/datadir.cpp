#include "internal/storage/datadir.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "internal/storage/sqlite.h"
#include "internal/storage/store.h"

namespace murlo::storage {

namespace fp = base::filepath;
namespace os = base::os;
using domain::SavedState;

namespace {

bool Missing(const base::Error& err) { return base::Is(err, os::ErrNotExist); }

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

  BASE_ASSIGN(os::FileInfo info, os::Stat(src));
  if (!info.IsRegular()) return base::Error("expected a regular file: " + src);
  std::string folder = fp::Dir(dst);
  BASE_TRY(os::MkdirAllPrivate(folder));
  if (link && os::Link(src, dst).Ok()) return {};

  BASE_ASSIGN(os::File in, os::File::Open(src, os::File::kRead));
  BASE_ASSIGN(os::File tmp, os::File::CreateTemp(folder, ".import-"));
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

base::Status CopyEntry(const std::string& src, const std::string& dst, std::string_view name,
                       bool is_dir, bool links) {
  if (RetiredName(name)) return {};
  if (!is_dir) {
    // A partial download is always copied: a link would let the download resume into the
    // legacy folder's file.
    bool partial = name.size() >= 5 && name.substr(name.size() - 5) == ".part";
    return copyLegacyFile(src, dst, links && !partial);
  }
  BASE_TRY(os::MkdirAllPrivate(dst));
  BASE_ASSIGN(std::vector<os::DirEntry> entries, os::ReadDir(src));
  for (const auto& e : entries) {
    BASE_TRY(CopyEntry(fp::Join({src, e.Name}), fp::Join({dst, e.Name}), e.Name, e.IsDir(), links));
  }
  return {};
}

// Copies a folder tree depth-first in lexical order; nothing when the source is missing.
base::Status copyLegacyTree(const std::string& src, const std::string& dst, bool links) {
  auto info = os::Lstat(src);
  if (!info.Ok()) return Missing(info.Err()) ? base::Status() : info.Err();
  return CopyEntry(src, dst, info->Name, info->IsDir(), links);
}

// Reads a legacy folder's state through a private copy inside the target: the legacy
// database is opened read-only and copied with VACUUM INTO, never written.
base::Result<SavedState> snapshotLegacy(const std::string& legacy, const std::string& target) {
  BASE_ASSIGN(std::string snapshot, os::MkdirTemp(target, ".legacy-snapshot-"));
  struct Cleanup {
    std::string path;
    ~Cleanup() { (void)os::RemoveAll(path); }
  } cleanup{snapshot};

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
    BASE_ASSIGN(Database db, Database::Open(db_file, {.read_only = true, .busy_timeout_ms = 5000}));
    BASE_ASSIGN(Statement vacuum, db.Prepare("VACUUM INTO ?"));
    std::string copy = fp::Join({snapshot, kDatabaseName});
    BASE_TRY(vacuum.Run(copy));
    BASE_TRY(db.Close());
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

base::Status MigrateCandidate(const std::string& candidate, const std::string& target,
                              SavedState& current, bool& has_state) {
  if (hasSavedState(candidate)) {
    auto snapshot = snapshotLegacy(candidate, target);
    if (!snapshot.Ok()) return base::Wrap(fmt::format("read {}", candidate), snapshot.Err());
    relocateImportedModels(*snapshot, candidate, target);
    if (has_state) {
      mergeLegacy(current, *snapshot);
    } else {
      current = std::move(*snapshot);
    }
    BASE_TRY(Store{target}.Save(current));
    has_state = true;
  }
  for (std::string_view sub : {"models", "engine", "downloads", "logs"}) {
    bool links = sub == "models" || sub == "engine";
    base::Status st = copyLegacyTree(fp::Join({candidate, sub}), fp::Join({target, sub}), links);
    if (!st.Ok()) return base::Wrap(fmt::format("import {} from {}", sub, candidate), st.Err());
  }
  return {};
}

}  // namespace

void mergeLegacy(SavedState& current, const SavedState& legacy) {
  std::set<std::string> projects;
  for (const auto& p : current.Projects) projects.insert(p.ID);
  for (const auto& p : legacy.Projects) {
    if (projects.insert(p.ID).second) current.Projects.push_back(p);
  }

  std::set<std::string> chats;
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

  for (const auto& [chat, draft] : legacy.Drafts) current.Drafts.emplace(chat, draft);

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
  bool has_state = hasSavedState(target);
  BASE_ASSIGN(SavedState current, Store{target}.Load());

  std::vector<std::string> seen = {target};
  for (const auto& c : candidates) {
    BASE_ASSIGN(std::string candidate, os::Abs(c));
    if (std::find(seen.begin(), seen.end(), candidate) != seen.end()) continue;
    seen.push_back(candidate);

    auto info = os::Stat(candidate);
    if (!info.Ok()) {
      if (Missing(info.Err())) continue;
      return info.Err();
    }
    if (!info->IsDir()) continue;
    if (auto t = os::Stat(target); t.Ok() && os::SameFile(*t, *info)) continue;

    std::string markers = fp::Join({target, kMigrationsName});
    std::string marker = fp::Join({markers, base::SHA256Hex(candidate) + ".done"});
    auto done = os::Stat(marker);
    if (done.Ok()) continue;
    if (!Missing(done.Err())) return done.Err();

    BASE_TRY(MigrateCandidate(candidate, target, current, has_state));
    BASE_TRY(os::MkdirAllPrivate(markers));
    BASE_TRY(os::WriteFileAtomic(marker, candidate + "\n", os::kPrivateFile));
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
