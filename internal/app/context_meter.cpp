// ==== Context meter: estimates corrected by exact server counts ====
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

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

namespace {

// A 128-bit hash of a sequence of fields: each field goes through MurmurHash3's x64 128-bit
// function seeded with the hash of the fields before it, its length mixed in at its end, so
// that the same bytes cut into other fields hash otherwise. The keys it makes are only
// compared in memory, to tell whether a count is of the same input; at 128 bits two inputs
// never share one by chance, and it reads a megabyte of chat some twenty times faster than
// SHA-256.
class fieldHash {
 public:
  void Add(std::string_view s) {
    constexpr uint64_t c1 = 0x87c37b91114253d5ull, c2 = 0x4cf5ad432745937full;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t blocks = s.size() / 16;
    for (size_t i = 0; i < blocks; ++i, p += 16) {
      uint64_t k1, k2;
      std::memcpy(&k1, p, 8);
      std::memcpy(&k2, p + 8, 8);
      h1_ ^= std::rotl(k1 * c1, 31) * c2;
      h1_ = (std::rotl(h1_, 27) + h2_) * 5 + 0x52dce729;
      h2_ ^= std::rotl(k2 * c2, 33) * c1;
      h2_ = (std::rotl(h2_, 31) + h1_) * 5 + 0x38495ab5;
    }
    const size_t tail = s.size() % 16;
    uint64_t k1 = 0, k2 = 0;
    for (size_t i = tail; i > 8; --i) k2 = (k2 << 8) | p[i - 1];
    for (size_t i = std::min<size_t>(tail, 8); i > 0; --i) k1 = (k1 << 8) | p[i - 1];
    if (tail > 8) h2_ ^= std::rotl(k2 * c2, 33) * c1;
    if (tail > 0) h1_ ^= std::rotl(k1 * c1, 31) * c2;
    h1_ ^= s.size();
    h2_ ^= s.size();
    h1_ += h2_;
    h2_ += h1_;
    h1_ = mix(h1_);
    h2_ = mix(h2_);
    h1_ += h2_;
    h2_ += h1_;
  }
  // The hash as 32 lower-case hexadecimal digits.
  std::string Hex() const { return fmt::format("{:016x}{:016x}", h1_, h2_); }

 private:
  static uint64_t mix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
  }
  uint64_t h1_ = 0, h2_ = 0;
};

}  // namespace

std::string contextTokenKey(const std::vector<domain::Message>& messages, const domain::EngineInfo& engine) {
  fieldHash h;
  h.Add(engine.URL);
  h.Add(std::to_string(engine.PID));
  h.Add(engine.ModelID);
  h.Add(engine.Backend);
  h.Add(std::to_string(engine.ContextSize));
  for (const domain::Message& m : messages) {
    h.Add(m.Role);
    h.Add(m.Content);
    h.Add(m.Reasoning);
    h.Add(std::to_string(m.Images.size()));
    for (const domain::Attachment& image : m.Images) h.Add(image.ID);
  }
  return h.Hex();
}

namespace {

// The key of the chat's input with the draft as its next message: the chat's own key names
// everything before the draft, so the chat is not hashed again on each keystroke.
std::string draftTokenKey(const std::string& history_key, std::string_view text, const std::vector<std::string>& images) {
  fieldHash h;
  h.Add(history_key);
  h.Add(text);
  for (const std::string& id : images) h.Add(id);
  return h.Hex();
}

}  // namespace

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

namespace {

bool sameMessage(const meterMessage& a, const domain::Message& b) {
  if (a.Role != b.Role || a.Content != b.Content || a.Reasoning != b.Reasoning || a.Images.size() != b.Images.size())
    return false;
  for (size_t i = 0; i < a.Images.size(); i++)
    if (a.Images[i] != b.Images[i].ID) return false;
  return true;
}

std::vector<std::string> imageIDs(const std::vector<domain::Attachment>& images) {
  std::vector<std::string> ids;
  ids.reserve(images.size());
  for (const domain::Attachment& image : images) ids.push_back(image.ID);
  return ids;
}

bool sameImages(const std::vector<std::string>& ids, const std::vector<domain::Attachment>& images) {
  if (ids.size() != images.size()) return false;
  for (size_t i = 0; i < ids.size(); i++)
    if (ids[i] != images[i].ID) return false;
  return true;
}

}  // namespace

void contextFigures::sync(const domain::Conversation& c, size_t shown,
                          const std::optional<domain::ContextCheckpoint>& cp, const std::string& p) {
  bool changed = !valid || chat != c.ID || checkpoint != cp || prompt != p || messages.size() != shown;
  // A reply that streams in changes only its own text in each frame: the estimate then moves
  // by the change of that message's share, instead of being made again from the whole chat.
  // That holds for a message the model reads before and after the change, as it is (not
  // headed by the summary of a checkpoint).
  bool adjust = !changed && estimated;
  int64_t delta = 0;
  valid = true;
  if (chat != c.ID) chat = c.ID;
  if (checkpoint != cp) checkpoint = cp;
  if (prompt != p) prompt = p;
  messages.resize(shown);
  for (size_t i = 0; i < shown; i++) {
    const domain::Message& m = c.Messages[i];
    meterMessage& kept = messages[i];
    if (sameMessage(kept, m)) continue;
    if (adjust) {
      bool headed = false;
      if (cp && cp->Covered >= 0 && static_cast<size_t>(cp->Covered) <= i) {
        headed = true;
        for (size_t j = static_cast<size_t>(cp->Covered); j < i && headed; j++)
          headed = messages[j].Content.empty() && messages[j].Images.empty();
      }
      adjust = !headed && !kept.Content.empty() && !m.Content.empty() && kept.Role == m.Role &&
               sameImages(kept.Images, m.Images);
      if (adjust)
        delta += chatcontext::MessageTokens(m.Content, m.Reasoning, m.Images.size()) -
                 chatcontext::MessageTokens(kept.Content, kept.Reasoning, kept.Images.size());
    }
    kept.Role = m.Role;
    kept.Content = m.Content;
    kept.Reasoning = m.Reasoning;
    kept.Images = imageIDs(m.Images);
    changed = true;
  }
  if (!changed) return;
  keyed = draftValid = false;
  if (adjust)
    estimate += delta;
  else
    estimated = false;
}

components::ContextUsage desktop::contextMeter(bool fetch) {
  // Runs in every frame: the figures of an unchanged chat are kept, and the chat is copied
  // only when an edit cuts it short and figures must be made.
  static const domain::Conversation none;
  const domain::Conversation* chat = active();
  if (chat == nullptr) chat = &none;
  size_t shown_count = chat->Messages.size();
  std::optional<domain::ContextCheckpoint> checkpoint = chat->Context;
  if (editingMessage >= 0 && editingMessage < static_cast<int64_t>(shown_count)) {
    shown_count = static_cast<size_t>(editingMessage);
    if (checkpoint && editingMessage < checkpoint->Covered) checkpoint.reset();
  }
  std::optional<domain::Conversation> cut;
  // The chat as the meter shows it.
  auto shown = [&]() -> const domain::Conversation& {
    if (shown_count == chat->Messages.size()) return *chat;
    if (!cut) {
      cut = *chat;
      cut->Messages.resize(shown_count);
      cut->Context = checkpoint;
    }
    return *cut;
  };

  if (std::shared_ptr<parallelChat> side = parallelFor(chat->ID)) {
    return {side->progress.tokens, side->reply.Config.ContextSize, side->progress.exact,
            side->progress.activity.Compacting};
  }
  const int64_t size = state.Settings.ContextSize;
  const bool generating = busy == "chat" && !chat->ID.empty() && generatingChat == chat->ID;
  // While the reply streams with live figures the meter shows them, and the chat's own figures
  // catch up with the grown reply in one step when it ends, instead of comparing the whole
  // chat again in every frame of the stream.
  if (generating && liveContextTokens >= 1)
    return {liveContextTokens, loadedContext >= 1 ? loadedContext : size, liveContextExact, chatActivity.Compacting};
  const std::string prompt = chatSystemPrompt(state.Settings.SystemPrompt, searchForChat(), base::Time::Now());
  contextFigures& figures = contextFigure;
  figures.sync(*chat, shown_count, checkpoint, prompt);
  if (!figures.estimated) {
    figures.estimate = chatcontext::EstimateTokens(chatcontext::Messages(prompt, shown()));
    figures.estimated = true;
  }
  const int64_t history_estimate = figures.estimate;

  if (generating) return {history_estimate, loadedContext >= 1 ? loadedContext : size, false, chatActivity.Compacting};

  domain::EngineInfo identity;
  {
    domain::EngineInfo info = engine->Info();
    identity.URL = info.URL;
    identity.PID = info.PID;
  }
  identity.ModelID = state.Settings.SelectedModel;
  identity.Backend = state.Settings.Backend;
  identity.ContextSize = size;
  if (!figures.keyed || figures.identity != identity) {
    figures.key = contextTokenKey(chatcontext::Messages(prompt, shown()), identity);
    figures.identity = identity;
    figures.keyed = true;
    figures.draftValid = false;
  }
  const std::string history_key = figures.key;
  contextHistory.reset(history_key, history_key, history_estimate);
  std::shared_ptr<inference::Engine> eng = engine;
  contextTokenCounter counter = [eng](const base::Context& c, const std::vector<domain::Message>& m) {
    return eng->CountChatTokens(c, m);
  };
  if (fetch && busy.empty() && !contextHistory.exact && !contextHistory.request)
    countContext(contextHistory, chatcontext::Messages(prompt, shown()), counter);
  const int64_t tokens = contextHistory.tokens;
  const bool exact = contextHistory.exact;

  std::string text(base::strings::TrimSpace(draft));
  if (text.empty() && images.empty()) {
    contextDraft.stop();
    return {tokens, size, exact, false};
  }
  // The draft comes after the last shown message as the next user turn. While that message
  // is in the model input as it stands (it has text or images, so it is neither left out as
  // an empty reply placeholder nor replaced by the empty turn of an empty input) and the draft
  // brings no summary checkpoint into use (one covering every shown message), the input with
  // the draft is the chat's own input followed by the draft, and its estimate the chat's
  // estimate plus the draft's share.
  bool appends = false;
  if (shown_count > 0) {
    const domain::Message& last = chat->Messages[shown_count - 1];
    appends = (!last.Content.empty() || !last.Images.empty()) &&
              !(checkpoint && checkpoint->Covered == static_cast<int64_t>(shown_count));
  }
  // The chat with the draft as its next message.
  auto drafted = [&] {
    domain::Message next;
    next.Role = "user";
    next.Content = text;
    next.Images = images;
    if (appends) {
      std::vector<domain::Message> messages = chatcontext::Messages(prompt, shown());
      messages.push_back(std::move(next));
      return messages;
    }
    domain::Conversation with_draft = shown();
    with_draft.Messages.push_back(std::move(next));
    return chatcontext::Messages(prompt, with_draft);
  };
  if (!figures.draftValid || figures.draftText != text || !sameImages(figures.draftImages, images)) {
    figures.draftValid = true;
    figures.draftText = text;
    figures.draftImages = imageIDs(images);
    figures.draftEstimate = appends ? history_estimate + chatcontext::MessageTokens(text, "", images.size())
                                    : chatcontext::EstimateTokens(drafted());
    figures.draftKey = draftTokenKey(history_key, text, figures.draftImages);
  }
  const int64_t draft_estimate = figures.draftEstimate;
  contextDraft.reset(history_key, figures.draftKey, draft_estimate);
  if (!contextDraft.exact && !contextDraft.calibrated) {
    contextDraft.tokens = std::max<int64_t>(tokens + draft_estimate - history_estimate, 0);
  }
  if (!contextDraft.exact) contextDraft.tokens = std::max(contextDraft.tokens, tokens);
  if (fetch && busy.empty() && draftChangedAt.IsZero() && !contextDraft.exact && !contextDraft.request)
    countContext(contextDraft, drafted(), counter);
  return {contextDraft.tokens, size, contextDraft.exact, false};
}

}  // namespace murlo::app
