// Documents: the document-kind hook, safe replacement of framework files, and the recent
// documents with their "Open Recent" submenu and their file.
#include "kivo/documents.h"

#include "base/filepath.h"
#include "base/json.h"
#include "base/log.h"
#include "kivo/app.h"
#include "kivo/internal/l10n/builtin.h"
#include "kivo/locale.h"
#include "kivo/mainloop.h"
#include "kivo/window.h"

namespace kivo {

namespace {

// registered is separate from the handlers because a kind may be registered with an empty one. mu
// guards all three fields.
struct documentState {
  std::mutex mu;
  bool registered = false;
  documentRoleHandler role;
  documentOpenHandler open;
};

// Built on first use, which keeps it independent of the order in which static objects of other
// sources are constructed.
documentState& docs() {
  static documentState s;
  return s;
}

// paths is the stored list, including documents that no longer exist on disk; they are filtered
// out only when the list is read.
struct recentState {
  std::mutex mu;
  bool loaded = false;
  std::vector<std::string> paths;
};

recentState& recent() {
  static recentState s;
  return s;
}

// Looked up on every call, so a changed "userData" path applies from the next load or save.
base::Result<std::string> recentFile() {
  BASE_ASSIGN(std::string dir, App.Path("userData"));
  return base::filepath::Join({dir, "recent-documents.json"});
}

// Recent lock held.
void loadRecentLocked() {
  recentState& r = recent();
  if (r.loaded) return;
  // Set before anything can fail, so a missing or unreadable file is tried once and then counts as
  // an empty list until the state is reset.
  r.loaded = true;
  base::Result<std::string> path = recentFile();
  if (!path.Ok()) return;
  base::Result<std::string> data = base::os::ReadFile(*path);
  if (!data.Ok()) return;
  // Decoded into a local, so a failed parse cannot leave half a list in the shared state.
  std::vector<std::string> paths;
  if (base::json::Unmarshal(*data, paths).Ok()) r.paths = std::move(paths);
}

// Recent lock held.
base::Status saveRecentLocked() {
  // Posted, not called: the caller holds the recent lock, and rebuilding the menus takes it again
  // through RecentDocuments. It comes before the path lookup so that the menus follow the list
  // even when saving fails.
  loop().post([] { updateRecentMenus(); });
  BASE_ASSIGN(std::string path, recentFile());
  std::string text;
  base::json::Writer w(&text);
  w.BeginArray();
  for (const std::string& p : recent().paths) w.String(p);
  w.EndArray();
  return writeAppFile(path, [&](base::os::File& f) { return f.Write(text); });
}

}  // namespace

// Returns copies, so callers run the handlers without holding the lock.
linkedDocumentHandlers linkedDocuments() {
  std::lock_guard<std::mutex> lock(docs().mu);
  if (!docs().registered) return {};
  return {docs().role, docs().open};
}

bool hasDocuments() {
  std::lock_guard<std::mutex> lock(docs().mu);
  return docs().registered;
}

// ---- Replacing files ----

base::Result<base::os::File> createSibling(const std::string& path) {
  std::string dir = base::filepath::Dir(path);
  std::string name = base::filepath::Base(path);
  for (int attempt = 0; attempt < 10; attempt++) {
    // The sibling shares the target's folder so that the later rename does not have to cross file
    // systems.
    std::string sibling =
        base::filepath::Join({dir, "." + name + "." + randomToken().substr(0, 8) + ".tmp"});
    base::Result<base::os::File> f = base::os::File::Open(
        sibling, base::os::File::kWrite | base::os::File::kCreate | base::os::File::kExclusive, 0666);
    if (f.Ok()) return f;
    // Only a name that is already taken is worth another attempt; an error such as a missing
    // folder would just repeat.
    if (!base::Is(f.Err(), base::os::ErrExist)) return f.Err();
  }
  return base::Error("kivo: cannot create a temporary file next to " + path);
}

base::Status writeAndSync(base::os::File& file,
                          const std::function<base::Status(base::os::File&)>& writer) {
  // A failed writer returns here and skips the flush. On success the flush comes before
  // writeAppFile renames the file into place.
  BASE_TRY(writer(file));
  return file.Sync();
}

base::Status writeAppFile(const std::string& path,
                          const std::function<base::Status(base::os::File&)>& writer) {
  BASE_ASSIGN(base::os::File file, createSibling(path));
  std::string sibling = file.Name();
  base::Status written = writeAndSync(file, writer);
  // Closed whatever the writer returned, since some systems refuse to rename or remove an open
  // file.
  base::Status closed = file.Close();
  // The writer's error wins over the close error, as it came first.
  base::Status result = !written.Ok() ? written : closed;
  if (result.Ok()) result = base::os::Rename(sibling, path);
  if (!result.Ok()) (void)base::os::Remove(sibling);
  return result;
}

// ---- Recent documents ----

std::vector<std::string> Application::RecentDocuments() {
  std::vector<std::string> paths;
  {
    // Held only for the copy, so a slow disk in the Stat calls below does not block other users of
    // the list.
    std::lock_guard<std::mutex> lock(recent().mu);
    loadRecentLocked();
    paths = recent().paths;
  }
  // Only "does not exist" drops a path; the stored list stays as it is.
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    base::Result<base::os::FileInfo> info = base::os::Stat(p);
    if (!info.Ok() && base::Is(info.Err(), base::os::ErrNotExist)) continue;
    out.push_back(p);
  }
  return out;
}

base::Status Application::ClearRecentDocuments() {
  requireRunning("App.ClearRecentDocuments");
  base::Status saved;
  {
    std::lock_guard<std::mutex> lock(recent().mu);
    // Without this, a list not read yet would be loaded from the file later and, if the save
    // failed, bring the old entries back.
    recent().loaded = true;
    recent().paths.clear();
    saved = saveRecentLocked();
  }
  base::Status cleared;
  // The recent lock is released by now. onMain has to finish before cleared is read, and the main
  // thread may itself be waiting for that lock.
  onMain([&] { cleared = backend()->App()->ClearRecentDocuments(); });
  if (!saved.Ok() && !cleared.Ok()) {
    const base::Error* errs[] = {&saved.Err(), &cleared.Err()};
    return base::Join(errs, 2);
  }
  return !saved.Ok() ? saved : cleared;
}

// Two documents give four items: both documents, a separator and the clear item. An empty list
// gives the disabled clear item alone.
std::vector<std::shared_ptr<MenuItem>> recentMenuItems() {
  std::vector<std::shared_ptr<MenuItem>> items;
  std::vector<std::string> paths = App.RecentDocuments();
  for (const std::string& p : paths) {
    auto item = std::make_shared<MenuItem>();
    item->Label = base::filepath::Base(p);
    item->ToolTip = p;
    item->Click = [p](const std::shared_ptr<MenuItem>&, const std::shared_ptr<Window>&) {
      openRecentDocument(p);
    };
    items.push_back(item);
  }
  if (!paths.empty()) {
    auto separator = std::make_shared<MenuItem>();
    separator->Type = "separator";
    items.push_back(separator);
  }
  auto clear = std::make_shared<MenuItem>();
  clear->Label = l10n::Builtin().Format(shownLocaleTag(), "menuClearRecent");
  clear->Disabled = paths.empty();
  clear->Click = [](const std::shared_ptr<MenuItem>&, const std::shared_ptr<Window>&) {
    // Clearing writes a file, so it runs on a task instead of holding up the click.
    goTask([] {
      base::Status st = App.ClearRecentDocuments();
      if (!st.Ok()) base::Logf("kivo: recent documents: {}", st.Err().Text());
    });
  };
  items.push_back(clear);
  return items;
}

void updateRecentMenus() {
  if (!App.IsReady()) return;
  // Targets are gathered first because replacing a submenu during the walk would change the tree
  // being walked.
  std::vector<std::shared_ptr<MenuItem>> targets;
  auto collect = [&](const std::shared_ptr<MenuItem>& item) {
    if (item->Role == "openRecent") targets.push_back(item);
  };
  walkMenu(App.Menu(), collect);
  for (const std::shared_ptr<Window>& w : Windows()) walkMenu(w->menu, collect);
  for (const auto& target : targets) {
    // Built before the menu lock is taken, as it checks files on disk. Each target gets items of
    // its own.
    std::vector<std::shared_ptr<MenuItem>> items = recentMenuItems();
    auto sub = std::make_shared<Menu>();
    std::lock_guard<std::mutex> lock(menuLock());
    prepareInto(sub, items);
    target->Submenu = items;
    target->sub = sub;
  }
  if (!targets.empty()) refreshMenus();
}

void openRecentDocument(const std::string& path) {
  // An empty handler, registered or not, falls through to the open-file listeners, which run on
  // the calling thread.
  if (documentOpenHandler open = linkedDocuments().open) {
    goTask([open, path] { open(path); });
    return;
  }
  fire1(App.onOpenFile, path);
}

namespace internal {

void resetDocuments() {
  {
    std::lock_guard<std::mutex> lock(docs().mu);
    docs().registered = false;
    docs().role = nullptr;
    docs().open = nullptr;
  }
  std::lock_guard<std::mutex> lock(recent().mu);
  // Makes the next use read the file again.
  recent().loaded = false;
  recent().paths.clear();
}

void registerDocumentKind(documentRoleHandler role, documentOpenHandler open) {
  std::lock_guard<std::mutex> lock(docs().mu);
  docs().registered = true;
  docs().role = std::move(role);
  docs().open = std::move(open);
}

}  // namespace internal

}  // namespace kivo
