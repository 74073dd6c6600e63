// ==== Construction, event queue, progress, save, drafts, lookups ====
#include "internal/app/desktop.h"

#include <atomic>
#include <utility>

#include "base/strconv.h"
#include "internal/format/bytes.h"
#include "internal/models/catalog.h"
#include "internal/models/gguf.h"

namespace murlo::app {

// Builds the controller, moves work between its threads, saves its state and answers lookups about
// models, chats and running replies. Work started with go runs on its own thread; results come
// back as steps that post queues and drain runs one by one. The download callback made by report
// uses that route, so progress and status change only inside a step. Drafts travel through save,
// which first folds the composer into the state by way of keepDraft; restoreDraft does the
// reverse. On destruction the root context is cancelled before the task threads are joined.
bool isCanceled(const base::Error& err) { return base::Is(err, base::Canceled); }
bool isCanceled(const std::optional<base::Error>& err) { return err && isCanceled(*err); }

base::Result<std::unique_ptr<desktop>> newDesktop(const std::string& data_dir,
                                                  std::optional<std::vector<domain::Model>> catalog, bool ahead) {
  storage::Store store{data_dir};
  BASE_ASSIGN(domain::SavedState loaded, ahead ? store.LoadAhead() : store.Load());

  auto d = std::make_unique<desktop>();
  base::Cancelable root = base::WithCancel(base::Background());
  d->ctx = root.ctx;
  d->shutdown = root.cancel;
  d->engineInstaller = inference::NewInstaller(data_dir);
  d->modelInstaller = models::NewInstaller(data_dir);
  d->engine = inference::NewEngine();
  d->events = std::make_unique<base::BoundedQueue<step>>(kEventQueueSize);
  d->catalog = catalog ? std::move(*catalog) : models::CatalogModels();

  d->state = std::move(loaded);
  d->editingMessage = -1;
  d->store = store;
  d->status = "Choose a downloaded model or download one in Models to start chatting.";
  d->contextChoice = base::strconv::Itoa(d->state.Settings.ContextSize);
  d->projectsOpen = true;
  d->chatsOpen = true;
  d->chatFollowEnd = true;

  // A saved ID found in neither list gives a blank model, so the first catalogue entry takes its
  // place. This needs d->catalog and d->state to be set already.
  if (d->selected().ID.empty() && !d->catalog.empty()) d->state.Settings.SelectedModel = d->catalog.front().ID;
  for (domain::Model& m : d->state.Settings.LocalModels) {
    // Zero marks a limit not yet known; a failed read leaves it at zero.
    if (m.MaxContext == 0) m.MaxContext = models::ReadContextLimit(m.LocalPath).ValueOr(0);
  }
  d->normalizeContext();
  for (const domain::Model& m : d->models()) d->readCacheProfile(m);
  d->restoreDraft();
  d->focusComposer = true;
  return d;
}

desktop::~desktop() {
  // Cancelling comes first: joining a task that still waits on the context could otherwise block
  // for good.
  if (shutdown) shutdown();
  // A running task may call go and add another thread, so the list is taken again until it is
  // found empty. The joins happen outside the lock because such a call needs tasksMu_.
  for (;;) {
    std::vector<backgroundTask> joining;
    {
      std::lock_guard<std::mutex> lock(tasksMu_);
      joining.swap(tasks_);
    }
    if (joining.empty()) break;
    joining.clear();  // joins
  }
}

void desktop::go(std::function<void()> task) {
  // A task that calls go itself is not joined here, since its own flag is still false while it
  // runs.
  std::lock_guard<std::mutex> lock(tasksMu_);
  // Threads that have finished are joined here, so the list stays short.
  std::erase_if(tasks_, [](const backgroundTask& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(backgroundTask{done, std::jthread([task = std::move(task), done] {
                                    task();
                                    done->store(true);
                                  })});
}

void desktop::post(step s) {
  if (!events->Push(ctx, std::move(s)).Ok()) return;  // shutting down: dropped
  // The step is queued before the wake, so whoever is woken finds it there.
  wake();
  kickHeartbeat();
}

void desktop::drain() {
  while (std::optional<step> s = events->TryPop()) (*s)();
}

void desktop::setWake(std::function<void()> w) {
  std::lock_guard<std::mutex> lock(wakeMu_);
  wake_ = std::move(w);
}

void desktop::wake() {
  // The hook is copied under the lock and called outside it, so it may call setWake or wake
  // without deadlocking.
  std::function<void()> w;
  {
    std::lock_guard<std::mutex> lock(wakeMu_);
    w = wake_;
  }
  if (w) w();
}

namespace {

// The file of a transfer, and where a resumed one picked up.
std::string transferName(const download::Progress& p) {
  if (p.Resumed <= 0) return p.File;
  return p.File + " (resumed at " + format::FormatBytes(p.Resumed) + ")";
}

}  // namespace

std::string downloadStatus(const std::string& label, const download::Progress& p) {
  std::string s = label + " · " + p.Stage;
  if (!p.File.empty()) s += " · " + transferName(p);
  return s;
}

download::ProgressFunc consoleProgress(const consoleWriter& out) {
  // The installers report on one task at a time; the last named transfer is theirs alone.
  auto named = std::make_shared<std::string>();
  // The name sits behind a shared pointer, so copies of this function share it and a file is not
  // announced twice.
  return [out, named](const download::Progress& p) {
    if (!p.File.empty()) {
      std::string name = transferName(p);
      // A transfer's reports after its first keep the file, and its resume point, as they were.
      if (name != *named) {
        *named = name;
        out(name + "\n");
      }
    }
    if (p.Total < 1) {
      out(p.Stage + "\n");
    } else {
      out(p.Stage + ": " + format::FormatBytes(p.Done) + " / " + format::FormatBytes(p.Total) + "\n");
    }
  };
}

download::ProgressFunc desktop::report(std::string label) {
  return [this, label = std::move(label)](const download::Progress& p) {
    // The label and the progress are copied, as the step runs after this call's reference may have
    // ended.
    post([this, label, p] {
      // Checked when the step runs, not when it is posted, so reports already queued are dropped
      // too.
      if (setupSuperseded) return;
      progress = p;
      status = downloadStatus(label, p);
    });
  };
}

void desktop::save() {
  keepDraft();
  base::Status s = store.Save(state);
  if (!s.Ok()) failure = "Could not save: " + s.Err().Text();
}

void desktop::keepDraft() {
  // During an edit the chat's stored draft stays untouched.
  if (editingMessage >= 0) return;
  const std::string& id = state.Settings.ActiveChat;
  if (!draft.empty() || !images.empty()) {
    state.Drafts[id] = domain::Draft{draft, std::vector<domain::Attachment>(images)};
  } else {
    state.Drafts.erase(id);
  }
}

// Works from the current ActiveChat: when switching chats, call keepDraft before the ID changes
// and this after.
void desktop::restoreDraft() {
  auto it = state.Drafts.find(state.Settings.ActiveChat);
  if (it == state.Drafts.end()) {
    draft.clear();
    images.clear();
    return;
  }
  draft = it->second.Text;
  images = std::vector<domain::Attachment>(it->second.Images);
}

// ==== Lookups ====

std::vector<domain::Model> desktop::models() const {
  std::vector<domain::Model> out = catalog;
  out.insert(out.end(), state.Settings.LocalModels.begin(), state.Settings.LocalModels.end());
  return out;
}

// The catalogue wins over a local model with the same ID. An unknown ID gives a default model,
// recognised by its empty ID.
domain::Model desktop::modelByID(std::string_view id) const {
  for (const domain::Model& m : catalog) {
    if (m.ID == id) return m;
  }
  for (const domain::Model& m : state.Settings.LocalModels) {
    if (m.ID == id) return m;
  }
  return {};
}

domain::Model desktop::selected() const { return modelByID(state.Settings.SelectedModel); }

// The pointer refers into state.Chats, so don't hold it across changes to that list.
domain::Conversation* desktop::chatByID(std::string_view id) {
  for (domain::Conversation& c : state.Chats) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

domain::Conversation* desktop::active() { return chatByID(state.Settings.ActiveChat); }

std::string desktop::activeChatID() {
  domain::Conversation* c = active();
  return c ? c->ID : std::string();
}

domain::Project* desktop::project(std::string_view id) {
  for (domain::Project& p : state.Projects) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

std::shared_ptr<parallelChat> desktop::parallelFor(std::string_view chat_id) const {
  auto it = parallelChats.find(std::string(chat_id));
  if (it == parallelChats.end() || it->second->done) return nullptr;
  return it->second;
}

// With three records, one done and one waiting, the result is 1.
int64_t desktop::parallelCount() const {
  int64_t n = 0;
  for (const auto& [id, p] : parallelChats) {
    if (!p->done && !p->waiting) ++n;
  }
  return n;
}

int64_t desktop::concurrentCount() const {
  return parallelCount() + (busy == "chat" || busy == "setup" ? 1 : 0);
}

// Waiting chats are included here, unlike in parallelCount.
std::set<std::string> desktop::runningChats() const {
  std::set<std::string> out;
  if (!generatingChat.empty()) out.insert(generatingChat);
  for (const auto& [id, p] : parallelChats) {
    if (!p->done) out.insert(id);
  }
  return out;
}

bool desktop::chatRunning(std::string_view chat_id) const {
  // generatingChat may be empty too, and would then match an empty ID below.
  if (chat_id.empty()) return false;
  if (parallelFor(chat_id)) return true;
  return generatingChat == chat_id && (busy == "chat" || pendingReply.has_value());
}

}  // namespace murlo::app
