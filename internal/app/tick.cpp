// ==== Per-frame values ====
// What every build pass derives before the product view is composed: the posted results are
// applied, the periodic checks run, a changed draft is saved after a pause, and the values the
// composer and the message area show for the active chat are worked out, with the delay of the
// next frame the controller wants.
#include <chrono>

#include "base/strings.h"
#include "internal/app/desktop.h"

namespace murlo::app {
namespace {

constexpr auto kDraftPause = std::chrono::milliseconds(300);
constexpr auto kBusyFrame = std::chrono::milliseconds(100);
constexpr auto kReadyFrame = std::chrono::seconds(1);

void wantFrame(std::optional<base::Duration>& after, base::Duration d) {
  if (!after || d < *after) after = d;
}

}  // namespace

tickResult desktop::tick(base::Time now) {
  tickResult out;
  frameValues& v = out.values;
  drain();

  reviewNextModelDownload();
  resumeWaitingChat();
  refreshModelMemory();
  refreshParallelMemory();
  checkIdleUnload(now);
  refreshModelFiles(now);

  if (!draftChangedAt.IsZero()) {
    base::Duration since = now.Sub(draftChangedAt);
    if (since < kDraftPause) {
      wantFrame(out.after, kDraftPause - since);
    } else {
      draftChangedAt = {};
      save();
    }
  }

  v.Failure = failure;
  if (modelFailure || busy == "setup" || busy == "unload") v.Failure.clear();

  domain::Model model = selected();
  const bool images_ok = model.SupportsImages() || !imageContext();
  domain::Conversation* chat = active();
  if (chat && chat->Archived) {
    v.CanSend = false;
  } else {
    v.CanSend = modelOnDisk(model) && (!base::strings::TrimSpace(draft).empty() || !images.empty()) && images_ok;
  }
  if (!images_ok && v.Failure.empty()) v.Failure = "This chat contains images. Choose a model marked Text + images.";
  // The refusal holds until the model in use is on disk.
  if (!downloadHint.empty() && modelOnDisk(model)) downloadHint.clear();
  v.Hint = downloadHint;

  v.FocusInput = focusComposer;
  focusComposer = false;

  if (ready && busy.empty() && !engine->Info().Ready) {
    ready = false;
    status = "The model worker stopped. Select this model again to reconnect.";
  }

  const std::string active_id = activeChatID();
  v.Ready = ready && loadedModel == state.Settings.SelectedModel && loadedContext == state.Settings.ContextSize &&
            loadedBackend == state.Settings.Backend;
  v.Busy = busy;
  v.Status = status;
  v.GeneratingChat = generatingChat;
  v.Activity = chatActivity;
  v.CanStop = cancel && (active_id == generatingChat || (busy == "setup" && !pendingReply));

  if (auto it = parallelChats.find(active_id); it != parallelChats.end()) {
    const parallelChat& side = *it->second;
    v.Activity = side.progress.activity;
    if (side.done) {
      if (active_id != generatingChat) {
        v.Busy.clear();
        v.Failure = side.failure;
        v.CanStop = false;
        v.Status = side.progress.status;
      }
    } else {
      v.GeneratingChat = active_id;
      v.Status = side.progress.status;
      v.CanStop = side.cancel ? true : side.waiting;
      v.Ready = side.engine && side.engine->Info().Ready && side.progress.activity.LoadingModel.empty();
      v.Busy = "chat";
    }
  } else if ((busy == "chat" && active_id != generatingChat) ||
             (busy == "setup" && pendingReply && active_id != pendingReply->Chat.ID)) {
    v.Busy.clear();
    v.CanStop = false;
  }
  if (v.Busy.empty() && concurrentCount() >= 2) v.Busy = "capacity";

  v.Context = contextMeter(v.Ready);

  if (!busy.empty() || parallelCount() > 0 || downloads.active || downloads.checking) {
    wantFrame(out.after, kBusyFrame);
  } else if (ready) {
    wantFrame(out.after, kReadyFrame);
  }
  return out;
}

}  // namespace murlo::app
