// ==== Staged messages ====
#include <algorithm>

#include "base/base32.h"
#include "base/random.h"
#include "base/strings.h"
#include "internal/app/desktop.h"

namespace murlo::app {
namespace {

// 128 random bits as 26 characters of the RFC 4648 base-32 alphabet.
std::string newStagedID() {
  char bytes[16];
  base::RandomBytes(bytes, sizeof bytes);
  // 128 bits at 5 bits a character make 25.6, hence 26 characters; false leaves off the padding,
  // which would stretch them to 32.
  return base::Base32Encode(std::string_view(bytes, sizeof bytes), false);
}

}  // namespace

// Searches every chat's queue and gives the owning chat with the position in its queue. An unknown
// ID gives -1, which callers must test before indexing; a position holds only until that queue
// changes.
std::pair<std::string, int64_t> desktop::findStaged(const std::string& id) const {
  for (const auto& [chat, queue] : state.Staged) {
    for (size_t i = 0; i < queue.size(); ++i) {
      if (queue[i].ID == id) return {chat, static_cast<int64_t>(i)};
    }
  }
  return {"", -1};
}

// Staging needs a reply to wait behind: one on the main engine, one pending on a set-up, or one on
// a side engine. A set-up without a pending reply does not count, and editing an earlier message
// rules staging out.
bool desktop::canStageMessage() const {
  return editingMessage < 0 && (busy == "chat" || (busy == "setup" && pendingReply) || parallelCount() > 0);
}

// Freezes the current settings into the message. startNextStaged works from this copy, so changing
// the model or prompt later does not alter messages already queued.
domain::StagedRequest desktop::stagedRequest() {
  const domain::Settings& s = state.Settings;
  return domain::StagedRequest{s.SelectedModel, s.Backend, s.SystemPrompt, s.ContextSize, -1, searchForChat(),
                               s.SearXNGURL};
}

void desktop::stageDraft() {
  std::string text(base::strings::TrimSpace(draft));
  std::vector<domain::Attachment> attached = images;
  // Images alone are enough for a message; a draft of mere spaces is not.
  if (text.empty() && attached.empty()) return;
  if (!active()) newChat();
  domain::Conversation* chat = active();
  // Returning before the draft is cleared keeps the text in the composer when the chat is
  // archived.
  if (!chat || chat->Archived) return;
  domain::StagedMessage message{newStagedID(), text, attached, base::Time::Now(), stagedRequest()};
  std::vector<domain::StagedMessage> queue = state.Staged[chat->ID];
  queue.push_back(std::move(message));
  state.Staged[chat->ID] = std::move(queue);
  // This readies the whole queue, so older messages of a paused chat become startable again as
  // well.
  stagedReady[chat->ID] = true;
  draft.clear();
  images.clear();
  focusComposer = true;
  failure.clear();
  save();
}

namespace {

// Takes the message at `pos` out of the chat's queue, deleting an emptied queue; the queue is
// rewritten as a fresh list.
domain::StagedMessage takeStaged(domain::SavedState& state, std::map<std::string, bool>& ready,
                                 const std::string& chat, int64_t pos) {
  // The position must come from findStaged on the unchanged queue, since nothing here checks its
  // range.
  std::vector<domain::StagedMessage> queue = state.Staged[chat];
  domain::StagedMessage taken = queue[pos];
  queue.erase(queue.begin() + pos);
  if (queue.empty()) {
    // Queue and readiness go together, so that no flag outlives its queue.
    state.Staged.erase(chat);
    ready.erase(chat);
  } else {
    state.Staged[chat] = std::move(queue);
  }
  return taken;
}

}  // namespace

void desktop::removeStaged(const std::string& id) {
  auto [chat, pos] = findStaged(id);
  if (pos < 0) return;
  takeStaged(state, stagedReady, chat, pos);
  // A steer mark left on a deleted message would make nextStaged look for an ID that is gone.
  if (steerID == id) {
    steerChat.clear();
    steerID.clear();
  }
  save();
}

void desktop::editStaged(const std::string& id) {
  auto [chat, pos] = findStaged(id);
  // The message replaces the composer's content, so the composer must be quite empty; the draft is
  // not trimmed here, and even one space refuses the edit.
  if (pos < 0 || chat != activeChatID() || !draft.empty() || !images.empty() || editingMessage >= 0) return;
  domain::StagedMessage message = takeStaged(state, stagedReady, chat, pos);
  if (steerID == id) {
    steerChat.clear();
    steerID.clear();
  }
  draft = message.Text;
  images = message.Images;
  focusComposer = true;
  save();
}

void desktop::prioritizeStaged(const std::string& id) {
  auto [chat_id, pos] = findStaged(id);
  if (pos < 0) return;
  domain::Conversation* chat = chatByID(chat_id);
  if (!chat || chat->Archived) return;
  std::vector<domain::StagedMessage> queue = state.Staged[chat_id];
  // Moves one message to the front and keeps the order of the rest: with position 2, a1 a2 a3
  // becomes a3 a1 a2.
  std::rotate(queue.begin(), queue.begin() + pos, queue.begin() + pos + 1);
  state.Staged[chat_id] = std::move(queue);
  stagedReady[chat_id] = true;
  save();
  // While anything is busy the message just waits at the head of its queue.
  if (busy.empty()) startNextStaged(chat_id);
}

void desktop::steerStaged(const std::string& id) {
  auto [chat_id, pos] = findStaged(id);
  if (pos < 0 || !(busy.empty() || canStageMessage())) return;
  domain::Conversation* chat = chatByID(chat_id);
  if (!chat || chat->Archived) return;
  // The mark is set before any cancelling because finishStaged reads it, once the interrupted
  // reply ends, to choose what starts next.
  steerChat = chat_id;
  steerID = id;
  if (std::shared_ptr<parallelChat> side = parallelFor(chat_id); side && side->cancel) {
    side->cancel();
    return;
  }
  if (chat_id == generatingChat && cancel) {
    cancel();
    status = "Steering conversation…";
    return;
  }
  // No reply of this chat can be interrupted, so try at once. If both slots are taken, the mark
  // stays and the message starts when one frees up.
  startNextStaged(chat_id);
}

std::pair<std::string, int64_t> desktop::nextStaged(const std::string& preferred) {
  // A steered message wins over everything, at whatever position it has and even in a paused
  // queue; the checks below do not apply to it.
  if (!steerID.empty()) return findStaged(steerID);
  auto eligible = [&](const std::string& chat_id) {
    if (chatRunning(chat_id)) return false;
    auto ready = stagedReady.find(chat_id);
    if (ready == stagedReady.end() || !ready->second) return false;
    auto queue = state.Staged.find(chat_id);
    if (queue == state.Staged.end() || queue->second.empty()) return false;
    domain::Conversation* chat = chatByID(chat_id);
    return chat && !chat->Archived;
  };
  if (!preferred.empty() && eligible(preferred)) return {preferred, 0};
  std::string best;
  base::Time earliest;
  for (const auto& [chat_id, queue] : state.Staged) {
    if (!eligible(chat_id)) continue;
    // Only the heads compete, so order within a chat is kept. With ready heads created at 30 and
    // 10, the one at 10 starts; a tie stays with the chat that comes first in the map.
    if (best.empty() || queue.front().CreatedAt.Before(earliest)) {
      best = chat_id;
      earliest = queue.front().CreatedAt;
    }
  }
  if (best.empty()) return {"", -1};
  return {best, 0};
}

// Both the controller's own record of what it loaded and the engine's report must agree with the
// reply's model, backend and context size; a difference in either gives false.
bool desktop::workerMatches(const pendingResponse& reply) const {
  if (!ready || loadedModel != reply.ModelID || loadedBackend != reply.Backend ||
      loadedContext != reply.Config.ContextSize) {
    return false;
  }
  domain::EngineInfo info = engine->Info();
  return info.Ready && info.ModelID == reply.ModelID && info.Backend == reply.Backend &&
         info.ContextSize == reply.Config.ContextSize;
}

bool desktop::startNextStaged(const std::string& preferred) {
  if (!(busy.empty() || busy == "chat" || busy == "setup")) return false;
  // At most two replies run at once. This return and the one above leave a steer mark in place for
  // a later attempt.
  if (concurrentCount() >= 2) return false;
  auto clearSteer = [this] {
    steerChat.clear();
    steerID.clear();
  };
  auto [chat_id, pos] = nextStaged(preferred);
  if (pos < 0) {
    clearSteer();
    return false;
  }
  // Ordinary choices have passed this check in nextStaged, but a steered one has not; its mark is
  // kept until the chat's reply ends.
  if (chatRunning(chat_id)) return false;
  domain::Conversation* chat = chatByID(chat_id);
  if (!chat || chat->Archived) {
    clearSteer();
    return false;
  }
  const domain::StagedMessage& message = state.Staged[chat_id][pos];
  domain::Model model = modelByID(message.Request.ModelID);
  if (!modelDownloaded(model) || (!message.Images.empty() && !model.SupportsImages())) {
    failure = "The staged message's model is unavailable. Restore it in Models or edit the staged message.";
    // Pauses every chat's queue, not just this one, while the message itself stays queued.
    stagedReady.clear();
    clearSteer();
    return false;
  }
  const domain::StagedRequest& request = message.Request;
  std::string prompt = chatSystemPrompt(request.SystemPrompt, request.SearchEnabled, base::Time::Now());
  std::vector<domain::Message> former = chatcontext::Messages(prompt, *chat);
  domain::Conversation with_message = *chat;
  domain::Message next;
  next.Role = "user";
  next.Content = message.Text;
  next.Images = message.Images;
  with_message.Messages.push_back(std::move(next));
  int64_t estimate = chatcontext::EstimateTokens(chatcontext::Messages(prompt, with_message));
  domain::EngineInfo identity = engine->Info();
  identity.ModelID = request.ModelID;
  identity.Backend = request.Backend;
  identity.ContextSize = request.ContextSize;
  // When the recorded count belongs to this same history and engine identity, only the new message
  // needs estimating. With 1000 known, 800 estimated before and 870 with the message, the result
  // is 870 + 1000 - 800 = 1070.
  if (contextHistory.key == contextTokenKey(former, identity)) {
    int64_t known = contextHistory.tokens;
    estimate = std::max(known, estimate + known - chatcontext::EstimateTokens(former));
  }
  // The references above point into the queue that this call replaces or erases, so from here on
  // only the returned copy may be used.
  domain::StagedMessage taken = takeStaged(state, stagedReady, chat_id, pos);
  clearSteer();
  beginMessage(*chatByID(chat_id), taken.Text, taken.Images, taken.Request, estimate, taken.Request.ContextSize,
               false, false);
  return true;
}

bool desktop::finishStaged(const std::string& chat_id, const std::optional<base::Error>& reply_err,
                           const std::optional<base::Error>& compact_err) {
  // Comes before the error check: a steer cancels the running reply, and the error from that must
  // not pause the queue it wants to start from.
  if (!steerChat.empty()) return startNextStaged(steerChat);
  std::string preferred = chat_id;
  if (reply_err || compact_err) {
    // A failed reply or compaction pauses only its own chat's queue; other ready chats may still
    // start.
    stagedReady.erase(chat_id);
    preferred.clear();
  }
  if (resumeWaitingChat()) return true;
  return startNextStaged(preferred);
}

}  // namespace murlo::app
