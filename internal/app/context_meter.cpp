// ==== Context meter: estimates corrected by exact server counts ====
#include <algorithm>
#include <chrono>

#include "base/sha256.h"
#include "base/strings.h"
#include "internal/app/desktop.h"

namespace murlo::app {

void contextCount::reset(const std::string& new_scope, const std::string& new_key, int64_t new_estimate) {
  if (new_key == key && new_scope == scope) return;
  stop();
  if (new_scope != scope) {
    correction = 0;
    calibrated = false;
  }
  scope = new_scope;
  key = new_key;
  estimate = new_estimate;
  tokens = std::max<int64_t>(estimate + correction, 0);
  exact = false;
}

void contextCount::record(int64_t count, bool is_exact) {
  stop();
  tokens = count;
  exact = is_exact;
  correction = count - estimate;
  calibrated = true;
}

void contextCount::stop() {
  if (request && request->cancel) request->cancel();
  request.reset();
}

std::string contextTokenKey(const std::vector<domain::Message>& messages, const domain::EngineInfo& engine) {
  base::Sha256 h;
  const char zero = 0;
  auto field = [&](std::string_view s) {
    h.Update(s);
    h.Update(&zero, 1);
  };
  field(engine.URL);
  field(std::to_string(engine.PID));
  field(engine.ModelID);
  field(engine.Backend);
  field(std::to_string(engine.ContextSize));
  for (const domain::Message& m : messages) {
    field(m.Role);
    field(m.Content);
    field(m.Reasoning);
    for (const domain::Attachment& image : m.Images) {
      h.Update(image.ID);
      h.Update("\n");
    }
  }
  return h.FinalHex();
}

void desktop::countContext(contextCount& counter, const std::vector<domain::Message>& messages,
                           const contextTokenCounter& count) {
  if (counter.exact || counter.request) return;
  base::Cancelable token = base::WithTimeout(ctx, std::chrono::seconds(30));
  auto request = std::make_shared<contextCountRequest>(contextCountRequest{token.cancel});
  counter.request = request;
  contextCount* target = &counter;
  go([this, token, request, target, messages, count] {
    base::Result<int64_t> result = count(token.ctx, messages);
    if (result.Ok()) {
      if (std::optional<base::Error> err = token.ctx.Err()) result = *err;
    }
    post([target, request, result] {
      if (target->request == request && result.Ok()) target->record(*result, true);
    });
    token.cancel();
  });
}

components::ContextUsage desktop::contextMeter(bool fetch) {
  // Runs in every frame: the chat is copied only when an edit cuts it short.
  static const domain::Conversation none;
  const domain::Conversation* chat = active();
  if (chat == nullptr) chat = &none;
  std::optional<domain::Conversation> cut;
  if (editingMessage >= 0 && editingMessage < static_cast<int64_t>(chat->Messages.size())) {
    cut = *chat;
    cut->Messages.resize(editingMessage);
    if (cut->Context && editingMessage < cut->Context->Covered) cut->Context.reset();
    chat = &*cut;
  }
  const domain::Conversation& shown = *chat;
  std::string prompt = chatSystemPrompt(state.Settings.SystemPrompt, searchForChat(), base::Time::Now());
  std::vector<domain::Message> history = chatcontext::Messages(prompt, shown);
  int64_t history_estimate = chatcontext::EstimateTokens(history);

  if (std::shared_ptr<parallelChat> side = parallelFor(shown.ID)) {
    return {side->progress.tokens, side->reply.Config.ContextSize, side->progress.exact,
            side->progress.activity.Compacting};
  }
  const int64_t size = state.Settings.ContextSize;
  if (busy == "chat" && !shown.ID.empty() && generatingChat == shown.ID) {
    bool live = liveContextTokens >= 1;
    return {live ? liveContextTokens : history_estimate, loadedContext >= 1 ? loadedContext : size,
            live && liveContextExact, chatActivity.Compacting};
  }

  domain::EngineInfo identity = engine->Info();
  identity.ModelID = state.Settings.SelectedModel;
  identity.Backend = state.Settings.Backend;
  identity.ContextSize = size;
  std::string history_key = contextTokenKey(history, identity);
  contextHistory.reset(history_key, history_key, history_estimate);
  std::shared_ptr<inference::Engine> eng = engine;
  contextTokenCounter counter = [eng](const base::Context& c, const std::vector<domain::Message>& m) {
    return eng->CountChatTokens(c, m);
  };
  if (fetch && busy.empty()) countContext(contextHistory, history, counter);
  const int64_t tokens = contextHistory.tokens;
  const bool exact = contextHistory.exact;

  std::string text(base::strings::TrimSpace(draft));
  if (text.empty() && images.empty()) {
    contextDraft.stop();
    return {tokens, size, exact, false};
  }
  domain::Conversation with_draft = shown;
  domain::Message next;
  next.Role = "user";
  next.Content = text;
  next.Images = images;
  with_draft.Messages.push_back(std::move(next));
  std::vector<domain::Message> drafted = chatcontext::Messages(prompt, with_draft);
  int64_t draft_estimate = chatcontext::EstimateTokens(drafted);
  contextDraft.reset(history_key, contextTokenKey(drafted, identity), draft_estimate);
  if (!contextDraft.exact && !contextDraft.calibrated) {
    contextDraft.tokens = std::max<int64_t>(tokens + draft_estimate - history_estimate, 0);
  }
  if (!contextDraft.exact) contextDraft.tokens = std::max(contextDraft.tokens, tokens);
  if (fetch && busy.empty() && draftChangedAt.IsZero()) countContext(contextDraft, drafted, counter);
  return {contextDraft.tokens, size, contextDraft.exact, false};
}

}  // namespace murlo::app
