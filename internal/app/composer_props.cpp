// ==== Composer props ====
// The props of the composer and its model picker for one frame, from the controller's state
// and the frame values of the tick, and the model rows the model lists show.
#include "base/strings.h"
#include "base/time.h"
#include "internal/app/desktop.h"

namespace murlo::app {

components::ComposerProps desktop::composerProps(const frameValues& v, float panel_margin) {
  components::ComposerProps p;
  p.MaxWidth = 0;
  p.BottomInsetReduction = panel_margin;
  if (auto it = state.Staged.find(state.Settings.ActiveChat); it != state.Staged.end()) p.Staged = it->second;
  // The tick's CanSend says whether the draft could be sent at all; whether it goes out now
  // or joins the queue is decided here.
  bool sendable = v.CanSend;
  domain::Conversation* chat = active();
  bool archived = chat != nullptr && chat->Archived;
  // A draft for a model that is not on disk yet still goes to send, which refuses it with the
  // reason and where to go; a Send that stays grey would leave the first start a dead end.
  bool has_content = !base::strings::TrimSpace(draft).empty() || !images.empty();
  if (!sendable && !archived && has_content && !modelOnDisk(selected())) sendable = true;
  p.CanQueue = sendable && canStageMessage();
  p.CanSteer = (busy.empty() || canStageMessage()) && !archived;
  p.CanEditStaged = draft.empty() && images.empty() && editingMessage < 0;
  p.OnSteer = [this](const std::string& id) { steerStaged(id); };
  p.OnRemoveStaged = [this](const std::string& id) { removeStaged(id); };
  p.OnEditStaged = [this](const std::string& id) { editStaged(id); };
  p.OnPrioritizeStaged = [this](const std::string& id) { prioritizeStaged(id); };
  p.Images = images;
  p.OnAttach = [this] { attachImages(); };
  // The tick saves the draft after a pause, and typing keeps the model from being unloaded.
  p.OnDraftChange = [this] {
    base::Time now = base::Time::Now();
    draftChangedAt = now;
    lastModelActivity = now;
  };
  p.OnPasteImages = [this] { return pasteImages(); };
  p.OnDropImages = [this](const kivo::transfer::Data& data) { return acceptImageData(data); };
  p.OnRemoveImage = [this](const std::string& id) { removeImage(id); };
  p.Draft = &draft;
  p.ModelPicker = modelPickerProps(v);
  p.Context = v.Context;
  p.Busy = v.Busy;
  p.Status = v.Status;
  p.Failure = v.Failure;
  p.Hint = v.Hint;
  if (!p.Hint.empty()) {
    const domain::Model m = selected();
    p.HintLabel = m.ID.empty() ? "Open Models" : "Download " + m.Name + " in Models";
    p.OnHint = [this, id = m.ID] { openModelsAt(id); };
  }
  p.Ready = v.Ready;
  p.CanSend = sendable && acceptingMessage();
  p.CanStop = v.CanStop;
  p.Editing = editingMessage >= 0;
  p.FocusInput = v.FocusInput;
  p.AcceptWhileLoading = busy == "setup" && !pendingReply;
  p.OnCancelEdit = [this] { cancelMessageEdit(); };
  p.OnSend = [this] { send(); };
  p.OnStop = [this] { stopCurrentChat(); };
  p.OnNewChat = [this] { newChat(); };
  p.OnModels = [this] { openModels(); };
  return p;
}

components::ModelPickerProps desktop::modelPickerProps(const frameValues& v) {
  components::ModelPickerProps p;
  p.Open = &modelMenuOpen;
  p.Model = selected();
  p.Models = modelItems(true);
  p.Context = state.Settings.ContextSize;
  p.Busy = !canSelectModel();
  p.Loading = !v.Activity.LoadingModel.empty() || (busy == "setup" && setupLoad && setupModel == p.Model.ID);
  p.NotDownloaded = !modelOnDisk(p.Model);
  p.OnSelect = [this](const std::string& id) { useLibraryModel(id); };
  p.OnContext = [this](int64_t size) { setContext(size); };
  // The picker goes with the page it leaves: the focus goes to the Models page.
  p.OnManage = [this] { openModelsAt(""); };
  p.OnDownloadInModels = [this, id = p.Model.ID] { openModelsAt(id); };
  p.SearchAvailable = state.Settings.WebSearchEnabled;
  p.SearchOn = searchForChat();
  p.OnSearch = [this](bool on) { setChatSearch(on); };
  return p;
}

std::vector<components::ModelItem> desktop::modelItems(bool downloaded_only) {
  std::vector<components::ModelItem> items;
  for (const domain::Model& m : models()) {
    components::ModelItem item;
    item.Downloaded = modelOnDisk(m);
    if (downloaded_only && !item.Downloaded) continue;
    item.Model = m;
    item.Selected = m.ID == state.Settings.SelectedModel;
    item.Loaded = ready && m.ID == loadedModel;
    item.Preparing = busy == "setup" && m.ID == setupModel;
    item.Downloading = downloads.active && downloads.active->model.ID == m.ID;
    item.DownloadStopping = item.Downloading && downloads.active->stopping;
    // The queue first, then the actions still waiting for the memory review.
    item.QueuePosition = downloadPosition(m.ID);
    item.MemoryWarning = modelMemoryWarning(m);
    item.AllowDownloadWhileBusy = false;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace murlo::app
