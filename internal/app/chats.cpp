// ==== Chat list, projects, model selection, stop, small panel operations ====
#include <algorithm>
#include <chrono>
#include <limits>

#include "base/os/files.h"
#include "base/strings.h"
#include "internal/app/desktop.h"

namespace murlo::app {

// Sets the values that syncChatView takes over on the next frame. The raised counter makes it
// start with new list and scroll states and mark the synced offset as NaN, which equals nothing,
// so even a change from 0 to 0 is applied. Clearing chatScrollToEnd keeps an older request from
// overriding a start at the top.
void desktop::resetChatList(bool at_end) {
  chatScrollY = at_end ? kChatScrollEnd : 0;
  chatFollowEnd = true;
  chatScrollToEnd = false;
  ++chatListResets;
}

void desktop::selectModel(const std::string& id) {
  state.Settings.SelectedModel = id;
  normalizeContext();
  failure.clear();
  save();
}

void desktop::selectChat(const std::string& id) {
  // Switching is allowed during a reply or a model setup; another busy value, such as "benchmark",
  // refuses it.
  if (!(busy.empty() || busy == "chat" || busy == "setup")) return;
  if (!chatByID(id)) return;
  settingsOpen = false;
  modelsOpen = false;
  // The order matters: cancelling an edit brings back the text set aside for it, keepDraft stores
  // that under the chat still active, and discardEmptyChat then reads the stored draft to decide
  // whether the chat may go.
  cancelMessageEdit();
  keepDraft();
  // Selecting the active empty chat again must not erase it, or the lookup below would return
  // null.
  if (state.Settings.ActiveChat != id) discardEmptyChat();
  state.Settings.ActiveChat = id;
  // Looked up only now, because the erase in discardEmptyChat can shift the chats and leave an
  // earlier pointer on the wrong one.
  domain::Conversation* chat = chatByID(id);
  chat->Unread = false;
  state.Settings.SelectedModel = chat->ModelID;
  state.Settings.SelectedProject = chat->ProjectID;
  normalizeContext();
  restoreDraft();
  focusComposer = true;
  resetChatList(true);
  save();
  restoreSelectedModel();
}

void desktop::discardEmptyChat() {
  domain::Conversation* chat = active();
  if (!chat || !chat->Messages.empty()) return;
  // A copy, since the chat it comes from is moved over or destroyed during the erase.
  const std::string id = chat->ID;
  if (id == generatingChat) return;
  if (pendingReply && pendingReply->Chat.ID == id) return;
  if (auto it = state.Drafts.find(id); it != state.Drafts.end()) {
    // A draft of blanks counts as empty, but a single attached image keeps the chat.
    if (!base::strings::TrimSpace(it->second.Text).empty() || !it->second.Images.empty()) return;
  }
  if (auto it = state.Staged.find(id); it != state.Staged.end() && !it->second.empty()) return;
  std::erase_if(state.Chats, [&](const domain::Conversation& c) { return c.ID == id; });
  state.Drafts.erase(id);
  state.Staged.erase(id);
}

void desktop::stop() {
  setupSuperseded = false;
  stagedReady.clear();
  steerChat.clear();
  steerID.clear();
  // The queued follow-ups above are cleared even when nothing is running; only the cancellation
  // and its status need a running operation.
  if (!cancel) return;
  cancel();
  status = "Stopping…";
  if (capacityRunning) {
    capacityProgress.Stage = "Stopping test";
    capacityProgress.Detail = "Cancelling requests and releasing test workers. Completed results are kept.";
  }
}

// Puts the named chats, in the given order, into the slots they already occupy. With a, b, c, d, e
// and the request d, b, slots 1 and 3 are refilled and the result is a, d, c, b, e.
void desktop::reorderChats(const std::vector<std::string>& ids) {
  if (!(busy.empty() || busy == "chat" || busy == "setup")) return;
  std::map<std::string, size_t> position;
  for (size_t i = 0; i < state.Chats.size(); ++i) position.emplace(state.Chats[i].ID, i);
  std::set<std::string> named;
  std::vector<domain::Conversation> collected;
  for (const std::string& id : ids) {
    auto it = position.find(id);
    // An unknown or repeated ID drops the whole request; so far only copies were made, so the list
    // is unchanged.
    if (it == position.end() || !named.insert(id).second) return;
    collected.push_back(state.Chats[it->second]);
  }
  size_t next = 0;
  for (domain::Conversation& c : state.Chats) {
    if (named.count(c.ID)) c = std::move(collected[next++]);
  }
  save();
}

void desktop::togglePin(const std::string& id) {
  if (!busy.empty()) return;
  domain::Conversation* chat = chatByID(id);
  if (!chat) return;
  chat->Pinned = !chat->Pinned;
  save();
}

void desktop::toggleArchive(const std::string& id) {
  if (!(busy.empty() || busy == "chat" || busy == "setup")) return;
  if (!id.empty() && chatRunning(id)) return;
  domain::Conversation* chat = chatByID(id);
  if (!chat) return;
  chat->Archived = !chat->Archived;
  if (chat->Archived && state.Settings.ActiveChat == id) {
    // The draft is stored while ActiveChat still names its chat; after the clear there would be no
    // chat to file it under.
    keepDraft();
    state.Settings.ActiveChat.clear();
    draft.clear();
    images.clear();
    focusComposer = true;
  }
  save();
}

void desktop::moveChat(const std::string& chat_id, const std::string& project_id) {
  if (!busy.empty()) return;
  if (!project_id.empty() && !project(project_id)) return;
  domain::Conversation* chat = chatByID(chat_id);
  if (!chat) return;
  chat->ProjectID = project_id;
  if (state.Settings.ActiveChat == chat_id) state.Settings.SelectedProject = project_id;
  if (domain::Project* p = project(project_id)) {
    p->Collapsed = false;
    projectsOpen = true;
  }
  save();
}

void desktop::toggleProject(const std::string& id) {
  if (!busy.empty()) return;
  domain::Project* p = project(id);
  if (!p) return;
  p->Collapsed = !p->Collapsed;
  save();
}

void desktop::newProjectChat(const std::string& id) {
  if (!busy.empty()) return;
  if (!project(id)) return;
  state.Settings.SelectedProject = id;
  newChat();
}

void desktop::saveProject() {
  std::string name(base::strings::TrimSpace(projectName));
  if (name.empty() || !busy.empty()) return;
  if (!editingProject.empty()) {
    if (domain::Project* p = project(editingProject)) p->Name = name;
  } else {
    domain::Project p = domain::NewProject(name);
    state.Projects.push_back(p);
    // Selected before newChat runs, so that the first chat lands in the new project.
    state.Settings.SelectedProject = p.ID;
    projectsOpen = true;
    newChat();
  }
  projectEditorOpen = false;
  save();
}

// ==== Small operations of panels and buttons ====

namespace {

bool filesOnDisk(const domain::Model& model, const std::string& data_dir) {
  if (model.ID.empty()) return false;
  base::Result<base::os::FileInfo> file = base::os::Stat(model.Path(data_dir));
  if (!file.Ok() || !file->IsRegular()) return false;
  // A partly written file has the wrong size: 9 bytes of an expected 10 is not downloaded. Models
  // with a LocalPath skip this comparison, though a projector's size is compared for them too.
  if (model.LocalPath.empty() && static_cast<int64_t>(file->Size) != model.Size) return false;
  if (!model.Projector) return true;
  base::Result<base::os::FileInfo> proj = base::os::Stat(model.ProjectorPath(data_dir));
  return proj.Ok() && proj->IsRegular() && static_cast<int64_t>(proj->Size) == model.Projector->Size;
}

constexpr auto kModelFilesAge = std::chrono::seconds(2);

}  // namespace

bool desktop::modelDownloaded(const domain::Model& model) const { return filesOnDisk(model, dataDir()); }

// Reads the disk once per model ID and then answers from the map, since the props ask for every
// model on each frame.
bool desktop::modelOnDisk(const domain::Model& model) {
  auto [it, added] = modelFiles.try_emplace(model.ID, false);
  if (added) it->second = modelDownloaded(model);
  return it->second;
}

// Raising the epoch with the clear makes a scan already under way discard its result instead of
// refilling the map with old answers.
void desktop::forgetModelFiles() {
  modelFiles.clear();
  modelFilesEpoch++;
}

void desktop::refreshModelFiles(base::Time now) {
  if (modelFilesPolling) return;
  // A time earlier than the last check does not count as recent, so a clock set back cannot hold
  // up the scan.
  if (!modelFilesChecked.IsZero() && !now.Before(modelFilesChecked) && now.Sub(modelFilesChecked) < kModelFilesAge)
    return;
  modelFilesPolling = true;
  modelFilesChecked = now;
  const uint64_t epoch = modelFilesEpoch;
  // The scan gets its own list of models and data directory; the shared map is written only in the
  // posted step. If it began at epoch 4 and forgetModelFiles made it 5, the result is dropped.
  go([this, epoch, list = models(), data = dataDir()] {
    std::map<std::string, bool> found;
    for (const domain::Model& m : list) found[m.ID] = filesOnDisk(m, data);
    post([this, epoch, found = std::move(found)] {
      modelFilesPolling = false;
      if (epoch != modelFilesEpoch) return;  // files changed since: the next frame checks them itself
      for (const auto& [id, on_disk] : found) modelFiles[id] = on_disk;
    });
  });
}

void desktop::openModels() {
  forgetModelFiles();
  modelMenuOpen = false;
  settingsOpen = false;
  modelsOpen = true;
  if (modelsTab.empty()) modelsTab = "Library";
}

void desktop::openModelsAt(const std::string& id) {
  openModels();
  // Set after openModels, which keeps whatever tab was last shown.
  modelsTab = "Library";
  modelsFocus = id.empty() ? kModelsPage : id;
}

void desktop::openModelMemory() {
  openModels();
  modelsTab = "Memory usage";
}

void desktop::toggleArchivedView() {
  showArchived = !showArchived;
  chatsOpen = true;
}

// saveProject reads editingProject to choose between renaming and creating; an ID that matches no
// project starts with an empty name.
void desktop::editProject(const std::string& id) {
  if (!busy.empty()) return;
  editingProject = id;
  domain::Project* p = project(id);
  projectName = p ? p->Name : std::string();
  projectEditorOpen = true;
}

void desktop::cancelMessageEdit() {
  // Without an edit in progress the current draft and images stay as they are, so selectChat can
  // call this unconditionally.
  if (editingMessage >= 0) {
    draft = editRestoreDraft;
    images = std::vector<domain::Attachment>(editRestoreImages);
  }
  editingMessage = -1;
  editRestoreDraft.clear();
  editRestoreImages.clear();
  focusComposer = true;
}

// Drops what is waiting and leaves downloads.active alone.
void desktop::clearModelDownloadQueue() {
  downloads.queue.clear();
  downloads.pending.clear();
}

}  // namespace murlo::app
