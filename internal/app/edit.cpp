// ==== Edit and retry ====
#include <limits>

#include "internal/app/desktop.h"

namespace murlo::app {

void desktop::editMessage(int64_t index) {
  if (!busy.empty()) return;
  domain::Conversation* chat = active();
  if (!chat || chat->Archived || chatRunning(chat->ID)) return;
  if (index < 0 || index >= static_cast<int64_t>(chat->Messages.size())) return;
  const domain::Message& message = chat->Messages[index];
  if (message.Role != "user") return;
  if (editingMessage < 0) {
    keepDraft();
    editRestoreDraft = draft;
    editRestoreImages = images;
  }
  editingMessage = index;
  draft = message.Content;
  images = message.Images;
  focusComposer = true;
  chatScrollY = std::numeric_limits<float>::max();
}

void desktop::retryMessage(int64_t index) {
  if (!busy.empty() || editingMessage >= 0) return;
  domain::Conversation* chat = active();
  if (!chat || chatRunning(chat->ID) || !modelDownloaded(selected())) return;
  if (chat->Archived || index < 1 || static_cast<int64_t>(chat->Messages.size()) != index + 1) return;
  if (chat->Messages[index].Role != "assistant" || chat->Messages[index - 1].Role != "user") return;
  const std::string id = chat->ID;
  std::string kept_draft = draft;
  std::vector<domain::Attachment> kept_images = images;
  base::Time created = chat->Messages[index - 1].CreatedAt;
  editMessage(index - 1);
  send();
  // A refused send leaves the message selected for editing; the person never chose to edit
  // it, so the edit ends here: otherwise their next Send would cut the chat at that message.
  editingMessage = -1;
  editRestoreDraft.clear();
  editRestoreImages.clear();
  draft = std::move(kept_draft);
  images = std::move(kept_images);
  chat = chatByID(id);
  if (chat && index - 1 < static_cast<int64_t>(chat->Messages.size())) chat->Messages[index - 1].CreatedAt = created;
  save();
}

}  // namespace murlo::app
