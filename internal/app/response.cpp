// ==== Main-engine reply: worker, delta merge, completion ====
#include <algorithm>

#include "base/fmt.h"
#include "base/utf8.h"
#include "internal/app/desktop.h"
#include "internal/web/client.h"

namespace murlo::app {
namespace {

double secondsSince(base::Time start, base::Time now) {
  return std::chrono::duration<double>(now.Sub(start)).count();
}

}  // namespace

// Counts a growing text without rereading it. The part before bytes is settled in runes, and the
// last sequence is counted anew on each call: "ab" settles "a" and returns 2, then "abc" settles
// "b" and returns 3. The text must extend the one counted before. Only a text shorter than bytes
// is recognised as a different one, so a caller that replaces the text has to reset the tally.
size_t runeTally::count(std::string_view text) {
  if (text.size() < bytes) *this = {};  // not the text counted before
  size_t last = text.size();
  while (last > bytes && !base::utf8::RuneStart(static_cast<unsigned char>(text[last - 1]))) last--;
  if (last > bytes) {
    last--;  // the start of the last sequence: what follows it may still change meaning
    runes += base::utf8::RuneCount(text.substr(bytes, last - bytes));
    bytes = last;
  }
  return runes + base::utf8::RuneCount(text.substr(bytes));
}

// The order matters: the reset comes before the append, so a delta carrying both keeps its new
// text, and the last reasoning is added before thinking is completed. Stats replace the earlier
// ones and are not summed.
void applyChatDelta(domain::Message& message, const inference::Delta& delta) {
  if (delta.ResetContent) message.Content.clear();
  if (!delta.Sources.empty()) message.Sources = web::MergeSources(message.Sources, delta.Sources);
  if (delta.ToolActivity) message.RecordToolActivity(*delta.ToolActivity);
  message.Content += delta.Content;
  if (!delta.Reasoning.empty()) message.AppendReasoning(delta.Reasoning);
  if (delta.ReasoningDone) message.CompleteThinking(delta.ReasoningSeconds);
  if (delta.Stats) message.Stats = delta.Stats;
}

// Sets up the live state, then streams on a worker that has its own copy of the chat. Deltas and
// the result come back through post with the chat's ID and an index, not a pointer, so the chat is
// looked up again when they are applied.
void desktop::startResponse(pendingResponse reply) {
  domain::Conversation copy = reply.Chat;
  base::Time now = base::Time::Now();
  domain::EngineInfo snapshot = engine->Info();
  // The reply is fitted to what the server allows, which can be less than was asked for.
  int64_t allowed = snapshot.ContextSize > 0 ? std::min(loadedContext, snapshot.ContextSize) : loadedContext;
  // With 8192 loaded and 4096 reported the reply gets 4096; a reported size of 0 leaves it at
  // 8192.
  chatcontext::Config config = reply.runtimeConfig(now, allowed);
  pendingReply.reset();
  busy = "chat";
  generatingChat = reply.Chat.ID;
  chatActivity = MessageActivity{};
  chatActivity.ChatID = reply.Chat.ID;
  chatActivity.Index = reply.Assistant;
  chatActivity.Preparation = "context";
  status = "Generating…";
  started = now;
  chunks = 0;
  liveReplyRunes = {};
  base::Cancelable token = base::WithCancel(ctx);
  cancel = token.cancel;

  std::shared_ptr<inference::Engine> eng = engine;
  // reply is moved away here, so whatever reads it has to stay above. The worker's copy of the
  // engine pointer keeps that engine alive if the member is replaced.
  go([this, eng, token, config, snapshot, reply = std::move(reply), copy = std::move(copy)]() mutable {
    const std::string id = reply.Chat.ID;
    const int64_t index = reply.Assistant;
    streamResult result = streamConversationOn(
        token.ctx, *eng, config.SystemPrompt, config.ContextSize, config.MaxTokens, index, std::move(copy),
        [this, id, index](const inference::Delta& d) {
          post([this, id, index, d] { applyReplyDelta(id, index, d); });
        },
        reply.Search);
    post([this, id, index, result, config, snapshot] {
      completeResponse(id, index, result.reply, result.compaction, config, snapshot);
    });
    token.cancel();
  });
}

void desktop::applyReplyDelta(const std::string& chat_id, int64_t index, const inference::Delta& delta) {
  ++chunks;
  domain::Conversation* chat = chatByID(chat_id);
  if (!chat || index < 0 || index >= static_cast<int64_t>(chat->Messages.size())) return;
  domain::Message& message = chat->Messages[index];
  // The content is about to be replaced, and a new text as long as the old would pass for its
  // continuation.
  if (delta.ResetContent) liveReplyRunes.content = {};
  applyChatDelta(message, delta);
  // Counts from the engine win: once one has arrived, liveContextMeasured stops the estimate below
  // from overwriting it.
  if (delta.Stats && delta.Stats->InputTokens > 0) {
    liveContextInput = delta.Stats->InputTokens;
    liveContextTokens = delta.Stats->InputTokens + delta.Stats->OutputTokens;
    liveContextExact = true;
    liveContextMeasured = true;
  } else if (!liveContextMeasured && (!delta.Content.empty() || !delta.Reasoning.empty())) {
    int64_t n = static_cast<int64_t>(liveReplyRunes.count(message));
    // About one token for three characters, rounded up: 10 characters add (10 + 2) / 3 = 4 to the
    // input's tokens.
    liveContextTokens = liveContextInput + (n + 2) / 3;
    liveContextExact = false;
  }
}

void desktop::setReplyError(const std::string& chat_id, int64_t index, const std::string& title,
                            const std::string& detail) {
  domain::Conversation* chat = chatByID(chat_id);
  if (!chat || index < 0 || index >= static_cast<int64_t>(chat->Messages.size())) return;
  chat->Messages[index].Error = domain::MessageError{title, detail};
}

void desktop::completeResponse(const std::string& chat_id, int64_t index, const std::optional<base::Error>& reply_err,
                               const std::optional<base::Error>& compact_err, const chatcontext::Config& config,
                               const domain::EngineInfo& snapshot) {
  base::Time now = base::Time::Now();
  focusComposer = true;
  domain::Conversation* chat = chatByID(chat_id);
  if (chat && index >= 0 && index < static_cast<int64_t>(chat->Messages.size())) {
    chat->Messages[index].DurationSeconds = secondsSince(started, now);
    chat->Unread = !reply_err && (chat->ID != state.Settings.ActiveChat || modelsOpen || settingsOpen);
    std::vector<domain::Message> input = chatcontext::Messages(config.SystemPrompt, *chat);
    std::string key = contextTokenKey(input, snapshot);
    // An exact count already held for this same input is kept. Otherwise the live figure is
    // recorded over a new estimate, marked as not exact, so the meter goes on from what was shown
    // during the reply.
    if (liveContextTokens > 0 && (key != contextHistory.key || !contextHistory.exact)) {
      contextHistory.reset(key, key, chatcontext::EstimateTokens(input));
      contextHistory.record(liveContextTokens, false);
    }
  }
  busy.clear();
  chatActivity.Compacting = false;
  generatingChat.clear();
  cancel = nullptr;
  if (reply_err) {
    if (isCanceled(*reply_err)) {
      status = "Stopped · partial response saved";
    } else {
      setReplyError(chat_id, index, "Response failed", reply_err->Text());
      status = "Generation failed · partial response saved";
    }
  } else {
    status = "Response complete · " + base::Fixed(secondsSince(started, now), 1) + " seconds";
    if (compact_err) {
      // The reply itself succeeded, so stopping the compaction changes just the status, while a
      // real failure is also noted on the message.
      if (isCanceled(*compact_err)) {
        status = "Response saved · compaction stopped";
      } else {
        setReplyError(chat_id, index, "Context compaction failed · response saved", compact_err->Text());
      }
    }
  }
  ready = engine->Info().Ready;
  save();
  // When this returns true the selected model is not restored here. Otherwise the model, context
  // size and backend in use are compared with the settings, and one difference is enough to
  // restore.
  if (finishStaged(chat_id, reply_err, compact_err)) return;
  if (loadedModel != state.Settings.SelectedModel || loadedContext != state.Settings.ContextSize ||
      loadedBackend != state.Settings.Backend) {
    restoreSelectedModel();
  }
}

}  // namespace murlo::app
