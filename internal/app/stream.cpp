// ==== Streaming driver with compaction (main and side engines) ====
#include "internal/app/desktop.h"

namespace murlo::app {
namespace {

// The engine as the token-count and summary service of context preparation.
class engineBackend final : public chatcontext::Backend {
 public:
  // Holds only a reference, so the engine must outlive this adapter; it is made on the stack of
  // one streaming call.
  explicit engineBackend(inference::Engine& e) : engine_(e) {}
  base::Result<int64_t> CountChatTokens(const base::Context& ctx,
                                        const std::vector<domain::Message>& messages) override {
    return engine_.CountChatTokens(ctx, messages);
  }
  base::Result<std::string> Summarize(const base::Context& ctx, const std::vector<domain::Message>& messages,
                                      int64_t budget) override {
    return engine_.Summarize(ctx, messages, budget);
  }

 private:
  inference::Engine& engine_;
};


}  // namespace

// Fits the conversation into the context, streams the reply, then fits the context again with the
// reply in it. It works on its own copy of the chat, and progress and checkpoints reach the
// controller through posted closures, which capture by value because they may run after this call
// has returned. The result holds the reply's error first and the later compaction's error second.
desktop::streamResult desktop::streamConversationOn(const base::Context& token, inference::Engine& engine,
                                                    const std::string& system_prompt, int64_t context_size,
                                                    int64_t max_tokens, int64_t assistant, domain::Conversation chat,
                                                    const std::function<void(const inference::Delta&)>& on_delta,
                                                    const std::optional<webSearchConfig>& search) {
  const std::string id = chat.ID;
  domain::EngineInfo info = engine.Info();
  post([this, id] { updateChatProgress(id, [](conversationProgress& p) { p.activity.Preparation = "context"; }); });

  engineBackend backend(engine);
  chatcontext::Config config{system_prompt, context_size, max_tokens};

  // Fits the worker's conversation into the window; `after` tells whether the reply is in it.
  auto prepare = [&](bool after) -> base::Result<chatcontext::Prepared> {
    auto progress = [this, id, assistant, after](int64_t tokens) {
      post([this, id, assistant, after, tokens] {
        updateChatProgress(id, [&](conversationProgress& p) {
          // Starting from a fresh activity drops the counters and flags of the previous stage.
          p.activity = MessageActivity{};
          p.activity.ChatID = id;
          p.activity.Index = assistant;
          p.activity.Compacting = true;
          p.activity.After = after;
          p.status = "Compacting conversation…";
          p.tokens = tokens;
          p.exact = true;
        });
      });
    };
    base::Result<chatcontext::Prepared> result = chatcontext::Prepare(token, backend, config, progress, chat);
    if (!result.Ok()) return result.Err();
    chatcontext::Prepared prepared = *result;
    // The worker's copy keeps the checkpoint too, so the second preparation builds on the first
    // instead of beginning from the old context.
    chat.Context = prepared.Checkpoint;
    if (prepared.Compaction) prepared.Compaction->AfterResponse = after;
    post([this, id, assistant, after, prepared, info] {
      updateChatProgress(id, [&](conversationProgress& p) {
        p.activity = MessageActivity{};
        p.activity.ChatID = id;
        p.activity.Index = assistant;
        p.activity.After = after;
        p.activity.Preparation = "context";
        p.input = prepared.Tokens;
        p.tokens = prepared.Tokens;
        p.exact = true;
        p.measured = false;
        // After the reply nothing is being generated any more, so the status is left alone.
        if (!after) p.status = "Generating…";
      });
      // The history describes the chat on screen, and which one that is gets decided when the
      // closure runs, not when it is posted.
      if (after && id == state.Settings.ActiveChat) {
        std::string key = contextTokenKey(prepared.Messages, info);
        contextHistory.reset(key, key, chatcontext::EstimateTokens(prepared.Messages));
        contextHistory.record(prepared.Tokens, true);
      }
      for (domain::Conversation& c : state.Chats) {
        // The chat may be gone or shorter by now; index 3, for example, needs at least four
        // messages before it may be written to.
        if (c.ID != id || static_cast<int64_t>(c.Messages.size()) <= assistant) continue;
        c.Context = prepared.Checkpoint;
        if (prepared.Compaction) {
          c.Messages[assistant].Compaction = prepared.Compaction;
          // Only a compaction is saved at once; a changed checkpoint alone stays in memory until
          // some later save.
          save();
        }
        break;
      }
    });
    return prepared;
  };

  base::Result<chatcontext::Prepared> before = prepare(false);
  // Without a prepared context the engine is not asked for a reply at all.
  if (!before.Ok()) return {before.Err(), std::nullopt};

  domain::Message reply;
  reply.Role = "assistant";
  inference::DeltaFunc handler = [&](inference::Delta d) {
    if (d.Progress) {
      inference::ResponseProgress pr = *d.Progress;
      post([this, id, pr] {
        updateChatProgress(id, [&](conversationProgress& p) {
          p.activity.Preparation = pr.Phase;
          p.activity.PromptTotal = pr.Total;
          p.activity.PromptCached = pr.Cached;
          p.activity.PromptProcessed = pr.Processed;
        });
      });
    }
    inference::Delta merged = d;
    // The collected reply is built without statistics, while the caller's handler still gets the
    // full delta.
    merged.Stats.reset();
    applyChatDelta(reply, merged);
    if (on_delta) on_delta(d);
  };

  base::Status streamed;
  if (search && search->Enabled) {
    webToolSettings tools = webTools(search->Enabled, search->Address, context_size);
    streamed = engine.ChatWithTools(token, before->Messages, before->MaxTokens, handler, 0.7, tools.TextTools,
                                    tools.ContextSize, tools.Tools, tools.Execute, nullptr);
  } else {
    streamed = engine.ChatStream(token, before->Messages, before->MaxTokens, handler, 0.7);
  }
  // A broken or cancelled stream ends here, so a partial reply is neither added to the worker's
  // copy nor compacted.
  if (!streamed.Ok()) return {streamed.Err(), std::nullopt};

  // The reply must be in the chat before the second preparation, which otherwise would count and
  // compact the context without it.
  chat.Messages.push_back(std::move(reply));
  std::optional<base::Error> after_err;
  // A failure here does not undo the reply; it is only handed back in the second field, which
  // finishStaged takes separately.
  if (base::Result<chatcontext::Prepared> after = prepare(true); !after.Ok()) after_err = after.Err();
  // Only a cancelled compaction gets this note in the progress; other errors are just returned.
  if (isCanceled(after_err)) {
    post([this, id, assistant] {
      updateChatProgress(id, [&](conversationProgress& p) {
        p.activity = MessageActivity{};
        p.activity.ChatID = id;
        p.activity.Index = assistant;
        p.activity.After = true;
        p.activity.Failure = "Compaction stopped. Reply saved.";
      });
    });
  }
  return {std::nullopt, after_err};
}

}  // namespace murlo::app
