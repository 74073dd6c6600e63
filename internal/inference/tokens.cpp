// Exact prompt-token counts as the server tokenises a conversation, conversation summaries by
// the loaded model, and the one-token warm-up that lets the server process the system prompt
// and tools before the first message.
#include <fmt/format.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "internal/inference/engine.h"

namespace murlo::inference {

namespace json = base::json;

namespace {

struct countKwargs {
  bool EnableThinking = true;  // counted as the chat will run: thinking on
  static const json::Table<countKwargs>& JSONFields() {
    static const auto table =
        json::Table<countKwargs>("inference.countKwargs").Field("enable_thinking", &countKwargs::EnableThinking);
    return table;
  }
};

// Keys in sorted order, as the server's other map-shaped bodies are written.
struct countRequest {
  countKwargs ChatTemplateKwargs;
  std::vector<requestMessage> Messages;
  std::string Model = "local-model";
  std::string ToolChoice;
  std::vector<ToolDefinition> Tools;
  static const json::Table<countRequest>& JSONFields() {
    // tool_choice and tools vanish from the body when empty, so a chat without tools is counted
    // without those fields; enable_thinking is written in either case.
    static const auto table = json::Table<countRequest>("inference.countRequest")
                                  .Field("chat_template_kwargs", &countRequest::ChatTemplateKwargs)
                                  .Field("messages", &countRequest::Messages)
                                  .Field("model", &countRequest::Model)
                                  .Field("tool_choice", &countRequest::ToolChoice, json::kOmitEmpty)
                                  .Field("tools", &countRequest::Tools, json::kOmitEmpty);
    return table;
  }
};

// Optional so that a missing input_tokens can be told from a count of 0, which is accepted.
struct countAnswer {
  std::optional<int64_t> InputTokens;
  static const json::Table<countAnswer>& JSONFields() {
    static const auto table =
        json::Table<countAnswer>("inference.countAnswer").Field("input_tokens", &countAnswer::InputTokens);
    return table;
  }
};

}  // namespace

base::Result<int64_t> Engine::CountChatTokens(const base::Context& ctx, const std::vector<domain::Message>& messages) {
  BASE_ASSIGN(std::vector<requestMessage> encoded, encodeMessages(messages));
  return countRequestTokens(ctx, encoded, {});
}

base::Result<int64_t> Engine::countRequestTokens(const base::Context& ctx, const std::vector<requestMessage>& messages,
                                                 const std::vector<ToolDefinition>& tools) {
  std::optional<serverTarget> target = readyTarget();
  if (!target) return base::Error("load a model before counting context");
  countRequest body;
  body.Messages = messages;
  if (!tools.empty()) {
    body.ToolChoice = "auto";
    body.Tools = tools;
  }
  BASE_ASSIGN(std::string encoded, json::Marshal(body));
  serverScope scope(ctx, *target);
  BASE_ASSIGN(base::http::Response resp,
              scope.Outcome(post(scope.ctx(), *target, "/v1/chat/completions/input_tokens", std::move(encoded))));
  // The body is read before the status is looked at, so that a refusal can quote the server's own
  // message. If that read failed as well, the status is still reported, with empty text.
  auto data = scope.Outcome(resp.ReadAtMost(4096));
  if (resp.StatusCode != 200) {
    return base::Error(fmt::format("context count HTTP {}: {}", resp.StatusCode, data.ValueOr("")));
  }
  // Comes after the status test: a failed read is an error of its own only for a 200 answer.
  BASE_TRY(data);
  countAnswer answer;
  BASE_TRY(json::Unmarshal(*data, answer));
  if (!answer.InputTokens || *answer.InputTokens < 0) return base::Error("worker returned an invalid context count");
  return *answer.InputTokens;
}

base::Result<std::string> Engine::Summarize(const base::Context& ctx, const std::vector<domain::Message>& messages,
                                            int64_t max_tokens) {
  std::string text;
  // Only Content is added up, so reasoning deltas stay out of the summary. When the stream fails,
  // the text gathered so far is dropped and the error returned.
  BASE_TRY(chatStream(ctx, messages, max_tokens, true, [&](Delta d) { text += d.Content; }, 0.2));
  std::string summary = std::string(base::strings::TrimSpace(text));
  if (summary.empty()) return base::Error("the model did not produce a conversation summary");
  return summary;
}

base::Status Engine::WarmChat(const base::Context& ctx, std::string_view system_prompt,
                              const std::vector<ToolDefinition>& tools) {
  // A lambda, so that whichever step fails, the error gets its prefix in one place below.
  auto warm = [&]() -> base::Status {
    domain::Message system, user;
    system.Role = "system";
    system.Content = std::string(system_prompt);
    user.Role = "user";
    user.Content = "hi";
    BASE_ASSIGN(std::vector<requestMessage> messages, encodeMessages({system, user}));
    // Counts the very messages and tools that would be sent; it also makes an engine without a
    // loaded model fail here, before a chat is tried.
    BASE_ASSIGN(int64_t count, countRequestTokens(ctx, messages, tools));
    std::vector<ToolDefinition> sent = tools;
    // A system prompt and tools that leave no room for the reply are left out: the warm-up
    // then only wakes the model.
    if (count > Info().ContextSize - 32) {
      messages.erase(messages.begin());
      sent.clear();
    }
    // One token is enough, as the reply itself is not used and no callback is given.
    return chatRound(ctx, messages, 1, false, nullptr, 0.7, sent);
  };
  base::Status st = warm();
  if (!st.Ok()) return base::Wrap("preparing model for chat", st.Err());
  return {};
}

}  // namespace murlo::inference
