// ==== Chat turn: new chat, send, beginMessage ====
#include <limits>

#include "base/strings.h"
#include "base/utf8.h"
#include "internal/app/desktop.h"

namespace murlo::app {

// Puts an empty chat at the front of the list and makes it the active one. It is also how send
// gets a chat when none is active.
void desktop::newChat() {
  // A running reply or set-up does not prevent a new chat, but any other work, such as "unload",
  // does.
  if (!(busy.empty() || busy == "chat" || busy == "setup")) return;
  // During an edit the composer holds the text of the edited message, which must not be kept as
  // the chat's draft.
  if (editingMessage < 0) keepDraft();
  discardEmptyChat();
  settingsOpen = false;
  modelsOpen = false;
  domain::Conversation chat = domain::NewConversation(state.Settings.SelectedModel);
  chat.ProjectID = state.Settings.SelectedProject;
  chatsOpen = true;
  if (domain::Project* p = project(chat.ProjectID)) {
    p->Collapsed = false;
    projectsOpen = true;
  }
  // The ID is copied before the chat is moved into the list. The insertion can shift the stored
  // chats, so send fetches its pointer after this call.
  state.Settings.ActiveChat = chat.ID;
  state.Chats.insert(state.Chats.begin(), std::move(chat));
  draft.clear();
  images.clear();
  focusComposer = true;
  editingMessage = -1;
  editRestoreDraft.clear();
  failure.clear();
  downloadHint.clear();
  resetChatList(false);
  save();
}

bool desktop::imageContext() {
  if (!images.empty()) return true;
  domain::Conversation* chat = active();
  if (!chat) return false;
  int64_t count = static_cast<int64_t>(chat->Messages.size());
  // Sending an edit cuts the chat at the edited message, so only earlier ones count: editing index
  // 2 of 6 looks at 0 and 1. The edited message's own images are in the composer.
  int64_t limit = editingMessage >= 0 && editingMessage < count ? editingMessage : count;
  for (int64_t i = 0; i < limit; ++i) {
    if (!chat->Messages[i].Images.empty()) return true;
  }
  return false;
}

// Tells whether a message can go to an engine or wait for a set-up now. When it says no, send may
// still stage the message.
bool desktop::acceptingMessage() {
  if (domain::Conversation* chat = active(); chat && chatRunning(chat->ID)) return false;
  if (concurrentCount() >= 2) return false;
  // The main engine is taken, but fewer than two replies run, so beginMessage will start this one
  // beside it.
  if (busy == "chat" || (busy == "setup" && pendingReply)) return true;
  if (pendingReply) return false;
  if (busy.empty()) return true;
  // A set-up that is already loading the selected model can take the message as its pending reply.
  // A set-up for another model cannot.
  return busy == "setup" && setupLoad && setupModel == state.Settings.SelectedModel;
}

// The refusals come before any change to the chat, so a refused message stays in the composer.
void desktop::send() {
  if (domain::Conversation* chat = active(); chat && chat->Archived) return;
  std::string text(base::strings::TrimSpace(draft));
  if (text.empty() && images.empty()) return;
  bool accepting = acceptingMessage();
  bool stageable = canStageMessage();
  if (!accepting && !stageable) return;
  domain::Model model = selected();
  if (!modelDownloaded(model)) {
    // With no model chosen at all there is no "this model" to download.
    downloadHint = model.ID.empty() ? "Choose a downloaded model or download one in Models to start chatting."
                                    : "Download this model in Models before sending.";
    return;
  }
  if (imageContext() && !model.SupportsImages()) {
    failure = "Select an image-capable model before sending these images.";
    return;
  }
  if (!accepting) {
    stageDraft();
    return;
  }
  // The meter and the image copy are taken before the chat is cut and the composer is cleared.
  components::ContextUsage meter = contextMeter(false);
  std::vector<domain::Attachment> attached = images;
  if (!active()) newChat();
  domain::Conversation* chat = active();
  if (!chat) return;
  chat->Unread = false;
  if (editingMessage >= 0) {
    if (editingMessage >= static_cast<int64_t>(chat->Messages.size()) ||
        chat->Messages[editingMessage].Role != "user") {
      return;
    }
    // The edited message goes too, since beginMessage appends its replacement. Editing index 2 of
    // 6 leaves 2 messages, then 4 with the new pair.
    chat->Messages.resize(editingMessage);
    // A checkpoint that covers removed messages no longer fits: with index 2, Covered 4 is dropped
    // and Covered 2 stays.
    if (chat->Context && editingMessage < chat->Context->Covered) chat->Context.reset();
    editingMessage = -1;
    editRestoreDraft.clear();
  }
  domain::StagedRequest request = stagedRequest();
  draft.clear();
  images.clear();
  beginMessage(*chat, text, attached, request, meter.Tokens, meter.Capacity, meter.Exact, meter.Compacting);
}

void desktop::beginMessage(domain::Conversation& chat, const std::string& text,
                           const std::vector<domain::Attachment>& attached, const domain::StagedRequest& request,
                           int64_t tokens, int64_t /*context_size*/, bool exact, bool /*compacting*/) {
  chat.Unread = false;
  if (chat.Messages.empty()) {
    chat.Title = text.empty() ? "Image conversation" : std::string(base::utf8::TruncateRunes(text, 38));
  }
  chat.ModelID = request.ModelID;
  base::Time now = base::Time::Now();
  domain::Message user;
  user.Role = "user";
  user.Content = text;
  user.Images = attached;
  user.CreatedAt = now;
  chat.Messages.push_back(std::move(user));
  // Copied between the two appends, so the snapshot ends with the user message and lacks the empty
  // reply. With three messages in it, the reply's index in the stored chat is 3.
  domain::Conversation snapshot = chat;
  domain::Message assistant;
  assistant.Role = "assistant";
  assistant.CreatedAt = now;
  chat.Messages.push_back(std::move(assistant));
  int64_t index = static_cast<int64_t>(chat.Messages.size()) - 1;
  chat.Updated = now;

  pendingResponse reply;
  reply.ModelID = request.ModelID;
  reply.Backend = request.Backend;
  reply.Chat = std::move(snapshot);
  reply.Config = chatcontext::Config{request.SystemPrompt, request.ContextSize, request.MaxTokens};
  reply.Assistant = index;
  reply.Search = webSearchConfig{request.SearchEnabled, request.SearchAddress};

  if (busy == "chat" || (busy == "setup" && pendingReply)) {
    startParallelResponse(tokens, exact, std::move(reply));
    return;
  }
  const std::string id = chat.ID;
  // tick prefers a side entry to the main engine's state, so a finished one left here would hide
  // the new reply.
  parallelChats.erase(id);
  generatingChat = id;
  focusComposer = true;
  chatActivity = MessageActivity{};
  chatActivity.ChatID = id;
  chatActivity.Index = index;
  chatActivity.Preparation = "context";
  liveContextInput = tokens;
  liveContextTokens = tokens;
  liveContextExact = exact;
  liveContextMeasured = false;
  contextHistory.stop();
  contextDraft.stop();
  failure.clear();
  modelFailure = false;
  chatScrollY = std::numeric_limits<float>::max();
  chatScrollToEnd = true;
  chatFollowEnd = true;
  save();
  if (workerMatches(reply)) {
    startResponse(std::move(reply));
    return;
  }
  domain::Model model = modelByID(request.ModelID);
  pendingReply = std::move(reply);
  chatActivity.LoadingModel = model.Name;
  // Work already in progress keeps the reply waiting in pendingReply; only an idle controller
  // starts a set-up here.
  if (!busy.empty()) return;
  prepareRequestedModel(true, request.Backend, request.ContextSize, model);
}

}  // namespace murlo::app
