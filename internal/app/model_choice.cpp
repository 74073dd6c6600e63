// ==== Model choice and context size ====
#include "base/strconv.h"
#include "internal/app/desktop.h"

namespace murlo::app {
namespace {

// Choices of model, context size and backend are written to the settings and then matched against
// the engine's state. A loaded model that differs from the choice is loaded again, while a setup
// already under way is redirected by `supersedeModelSetup`. `canSelectModel` guards the user's
// choices, so a chat that is being answered keeps its model.
constexpr int64_t kMinContext = 512;
constexpr int64_t kMaxContext = 1048576;

bool inRange(int64_t size) { return size >= kMinContext && size <= kMaxContext; }

}  // namespace

void desktop::normalizeContext() {
  int64_t size = state.Settings.ContextSize;
  // A size out of range becomes 8192 before the model's limit applies: 100 turns into 8192, then
  // into 4096 if the model allows no more. A limit of 0 means no cap.
  if (!inRange(size)) size = 8192;
  int64_t max = selected().MaxContext;
  if (max > 0 && max < size) size = max;
  state.Settings.ContextSize = size;
  contextChoice = base::strconv::Itoa(size);
}

void desktop::setContext(int64_t size) {
  if (!canSelectModel()) return;
  int64_t max = selected().MaxContext;
  // Unlike `normalizeContext`, this refuses a bad size and leaves the setting alone.
  if (!inRange(size) || (max > 0 && size > max)) {
    failure = "That context size exceeds this model’s supported limit.";
    return;
  }
  if (size == state.Settings.ContextSize) return;
  state.Settings.ContextSize = size;
  contextChoice = base::strconv::Itoa(size);
  failure.clear();
  save();
  if (busy == "setup") {
    supersedeModelSetup();
  } else if (ready) {
    loadModel();
  } else {
    status = domain::ContextLabel(size) + " context selected.";
  }
}

void desktop::chooseChatModel(const std::string& id) {
  if (!canSelectModel()) return;
  modelMenuOpen = false;
  domain::Model model = modelByID(id);
  if (model.ID.empty()) return;
  // A waiting message with images cannot go to a text-only model. This comes before `selectModel`,
  // so a refused choice leaves the selection unchanged.
  if (pendingReply && pendingReply->Chat.ID == activeChatID() && !model.SupportsImages()) {
    for (const domain::Message& m : pendingReply->Chat.Messages) {
      if (!m.Images.empty()) {
        failure = "Choose an image-capable model for this message.";
        return;
      }
    }
  }
  selectModel(id);
  unloadedModel.clear();
  if (domain::Conversation* chat = active()) {
    chat->ModelID = id;
    save();
  }
  if (parallelFor(activeChatID())) return;
  // `canSelectModel` has passed, so the reply under way belongs to another chat; the choice is
  // recorded without loading anything.
  if (busy == "chat") return;
  if (busy == "setup") {
    supersedeModelSetup();
    return;
  }
  if (loadedModel == id && ready && loadedContext == state.Settings.ContextSize &&
      loadedBackend == state.Settings.Backend) {
    return;
  }
  if (modelDownloaded(model)) loadModel();
}

void desktop::restoreSelectedModel() {
  if (parallelFor(activeChatID())) return;
  // A model noted as unloaded is not brought back here; choosing a model through `chooseChatModel`
  // clears the note.
  if (unloadedModel == state.Settings.SelectedModel) return;
  if (modelDownloaded(selected())) chooseChatModel(state.Settings.SelectedModel);
}

void desktop::updateBackend() {
  save();
  if (ready) {
    loadModel();
  } else if (modelDownloaded(selected())) {
    loadModel();
  }
}

// A reply blocks only its own chat, and a setup blocks unless it is one that loads a model. Other
// kinds of work, such as a benchmark, block every choice.
bool desktop::canSelectModel() {
  std::string active_id = activeChatID();
  if (parallelFor(active_id)) return false;
  if (busy == "chat" && generatingChat == active_id) return false;
  if (busy.empty() || busy == "chat") return true;
  if (busy == "setup") return setupLoad;
  return false;
}

void desktop::supersedeModelSetup() {
  if (busy != "setup" || !setupLoad) return;
  domain::Model choice = selected();
  // A setup that already targets this choice may run on, but not once it has been superseded:
  // going from A to B and back to A must still pass, because the first setup for A was cancelled.
  if (!setupSuperseded && setupModel == choice.ID && setupBackend == state.Settings.Backend &&
      setupContext == state.Settings.ContextSize) {
    return;
  }
  if (pendingReply) {
    // The setup serves a reply waiting in another chat, which keeps the model it was sent with.
    if (pendingReply->Chat.ID != activeChatID()) return;
    pendingReply->ModelID = choice.ID;
    pendingReply->Chat.ModelID = choice.ID;
    pendingReply->Backend = state.Settings.Backend;
    pendingReply->Config.ContextSize = state.Settings.ContextSize;
    chatActivity.LoadingModel = choice.Name;
  }
  setupSuperseded = true;
  modelFailure = false;
  failure.clear();
  status = "Switching to " + choice.Name + "…";
  // Cancelled last, when the flag and the waiting reply already hold the new choice.
  if (cancel) cancel();
}

void desktop::loadModel() { prepareModel(true); }

}  // namespace murlo::app
