// Chat records, the request body, and the streamed chat request of Engine.
#include "internal/inference/chat.h"

#include <utility>

#include "base/base64.h"

#include <fmt/format.h>

#include "internal/inference/engine.h"
#include "internal/inference/sse.h"

namespace murlo::inference {

namespace json = base::json;
using json::kOmitEmpty;

// ---------------------------------------------------------------------------------------------
// Field tables

const json::Table<ToolFunction>& ToolFunction::JSONFields() {
  // The table is built on the first call and shared by every later one; C++ makes the
  // initialisation of a function-local static thread-safe. The other JSONFields functions here
  // work the same way, and keys reach the JSON in the order of the Field calls.
  static const auto table = json::Table<ToolFunction>("inference.ToolFunction")
                                .Field("name", &ToolFunction::Name)
                                .Field("arguments", &ToolFunction::Arguments);
  return table;
}

const json::Table<ToolCall>& ToolCall::JSONFields() {
  static const auto table = json::Table<ToolCall>("inference.ToolCall")
                                .Field("id", &ToolCall::ID)
                                .Field("type", &ToolCall::Type)
                                .Field("function", &ToolCall::Function);
  return table;
}

// Has the fields of ToolCall plus index, which ties a fragment to its call: a later fragment may
// carry only index and a piece of the arguments.
const json::Table<ToolCallDelta>& ToolCallDelta::JSONFields() {
  static const auto table = json::Table<ToolCallDelta>("inference.ToolCallDelta")
                                .Field("index", &ToolCallDelta::Index)
                                .Field("id", &ToolCallDelta::ID)
                                .Field("type", &ToolCallDelta::Type)
                                .Field("function", &ToolCallDelta::Function);
  return table;
}

const json::Table<ToolDefinitionFunction>& ToolDefinitionFunction::JSONFields() {
  static const auto table = json::Table<ToolDefinitionFunction>("inference.ToolDefinitionFunction")
                                .Field("name", &ToolDefinitionFunction::Name)
                                .Field("description", &ToolDefinitionFunction::Description)
                                .Field("parameters", &ToolDefinitionFunction::Parameters);
  return table;
}

const json::Table<ToolDefinition>& ToolDefinition::JSONFields() {
  static const auto table = json::Table<ToolDefinition>("inference.ToolDefinition")
                                .Field("type", &ToolDefinition::Type)
                                .Field("function", &ToolDefinition::Function);
  return table;
}

// Role and content are written even when empty, so an assistant message without text still has
// "content":"". The three kOmitEmpty fields vanish when empty. Evidence has no entry, and that
// alone keeps it out of the request.
const json::Table<requestMessage>& requestMessage::JSONFields() {
  static const auto table = json::Table<requestMessage>("inference.requestMessage")
                                .Field("role", &requestMessage::Role)
                                .Field("content", &requestMessage::Content)
                                .Field("reasoning_content", &requestMessage::Reasoning, kOmitEmpty)
                                .Field("tool_calls", &requestMessage::ToolCalls, kOmitEmpty)
                                .Field("tool_call_id", &requestMessage::ToolCallID, kOmitEmpty);
  return table;
}

// Takes its arguments by value and moves them in, so a caller that gives up its schema pays for no
// copy of the JSON tree.
ToolDefinition DefineTool(std::string name, std::string description, json::Value parameters) {
  ToolDefinition d;
  d.Type = "function";
  d.Function.Name = std::move(name);
  d.Function.Description = std::move(description);
  d.Function.Parameters = std::move(parameters);
  return d;
}

// ---------------------------------------------------------------------------------------------
// Messages

base::Result<std::vector<requestMessage>> encodeMessages(const std::vector<domain::Message>& messages) {
  std::vector<requestMessage> out;
  out.reserve(messages.size());
  for (const domain::Message& m : messages) {
    requestMessage r;
    r.Role = m.Role;
    r.Reasoning = m.Reasoning;
    // Without images the content stays a plain string, even an empty one; the list form is used
    // only where an image needs it.
    if (m.Images.empty()) {
      r.Content = json::Value(m.Content);
    } else {
      json::Value parts = json::Value::MakeArray();
      for (const domain::Attachment& image : m.Images) {
        // One image without bytes fails the whole conversion, and the messages encoded so far are
        // dropped with it.
        if (image.size() == 0) return base::Error(fmt::format("image {} is missing", image.Name));
        json::Value url = json::Value::MakeObject();
        // The image travels inside the body as a data URL: the bytes "abcd" with MIME image/png
        // become data:image/png;base64,YWJjZA==.
        url["url"] = "data:" + image.MIME + ";base64," + base::base64::Encode(image.data(), image.size());
        json::Value part = json::Value::MakeObject();
        // The order of these assignments does not show in the body, where image_url comes out
        // ahead of type.
        part["type"] = "image_url";
        part["image_url"] = std::move(url);
        parts.Push(std::move(part));
      }
      // Text follows the images. An empty text adds no part, so a message of two images gives a
      // list of exactly two.
      if (!m.Content.empty()) {
        json::Value part = json::Value::MakeObject();
        part["type"] = "text";
        part["text"] = m.Content;
        parts.Push(std::move(part));
      }
      r.Content = std::move(parts);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Request body

namespace {

// The nested stream_options object. It asks for token usage in the stream, from which the reader
// can take its counts.
struct streamOptions {
  bool IncludeUsage = true;
  static const json::Table<streamOptions>& JSONFields() {
    static const auto table =
        json::Table<streamOptions>("inference.streamOptions").Field("include_usage", &streamOptions::IncludeUsage);
    return table;
  }
};

// The nested chat_template_kwargs object. It is written for every model, so thinking is stated
// outright as true or false.
struct templateKwargs {
  bool EnableThinking = true;
  static const json::Table<templateKwargs>& JSONFields() {
    static const auto table =
        json::Table<templateKwargs>("inference.templateKwargs").Field("enable_thinking", &templateKwargs::EnableThinking);
    return table;
  }
};

// One request before encoding. Messages and Tools point at the caller's vectors, which must
// outlive the encoding, and Messages must be set because the encoder dereferences it unchecked.
// For TopP, TopK and the two penalties, 0 means "not set" and leaves the key out.
struct chatRequest {
  std::string Model = "local-model";
  const std::vector<requestMessage>* Messages = nullptr;
  bool Stream = true;
  int64_t MaxTokens = 0;
  double Temperature = 0;
  double TopP = 0;
  int64_t TopK = 0;
  std::optional<double> MinP;  // written, also as 0, whenever a preset sets it
  double PresencePenalty = 0;
  double RepeatPenalty = 0;
  streamOptions StreamOptions;
  bool TimingsPerToken = true;
  bool ReturnProgress = true;
  templateKwargs ChatTemplateKwargs;
  const std::vector<ToolDefinition>* Tools = nullptr;
  std::string ToolChoice;
  bool ParallelToolCalls = false;
};

// Writes the body field by field: the messages and tools are borrowed, not copied.
base::Result<std::string> EncodeChatRequest(const chatRequest& r) {
  // The writer appends to this string through a pointer, so the string has to outlive it.
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Key("model");
  w.String(r.Model);
  w.Key("messages");
  json::Codec<std::vector<requestMessage>>::Encode(*r.Messages, w);
  w.Key("stream");
  w.Bool(r.Stream);
  // The token limit and the temperature are written whatever their value: -1 and 0 both reach the
  // server as they are.
  w.Key("max_tokens");
  w.Int(r.MaxTokens);
  w.Key("temperature");
  w.Float(r.Temperature);
  if (r.TopP != 0) {
    w.Key("top_p");
    w.Float(r.TopP);
  }
  if (r.TopK != 0) {
    w.Key("top_k");
    w.Int(r.TopK);
  }
  // Tests for presence, not for value: a preset's 0 is sent as "min_p":0, while an unset one
  // leaves no key.
  if (r.MinP) {
    w.Key("min_p");
    w.Float(*r.MinP);
  }
  if (r.PresencePenalty != 0) {
    w.Key("presence_penalty");
    w.Float(r.PresencePenalty);
  }
  if (r.RepeatPenalty != 0) {
    w.Key("repeat_penalty");
    w.Float(r.RepeatPenalty);
  }
  w.Key("stream_options");
  json::Codec<streamOptions>::Encode(r.StreamOptions, w);
  w.Key("timings_per_token");
  w.Bool(r.TimingsPerToken);
  w.Key("return_progress");
  w.Bool(r.ReturnProgress);
  w.Key("chat_template_kwargs");
  json::Codec<templateKwargs>::Encode(r.ChatTemplateKwargs, w);
  // Both a null pointer and an empty list leave the key out, so "tools":[] is never sent.
  if (r.Tools && !r.Tools->empty()) {
    w.Key("tools");
    json::Codec<std::vector<ToolDefinition>>::Encode(*r.Tools, w);
  }
  if (!r.ToolChoice.empty()) {
    w.Key("tool_choice");
    w.String(r.ToolChoice);
  }
  w.Key("parallel_tool_calls");
  w.Bool(r.ParallelToolCalls);
  w.EndObject();
  // The writer keeps its error, so one check after the last key covers every write above; a failed
  // body is never returned.
  if (w.failed()) return *w.error();
  return out;
}

// The count given to substr is cut to the length of s, so an s shorter than the prefix just
// compares unequal.
bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The sampling recommended for a model family; applied after the caller's temperature.
void ApplyPreset(chatRequest& r, std::string_view model_id, bool thinking) {
  // With thinking off this family has no preset: the caller's temperature stays, say 0.2, and no
  // further sampling key is written.
  if (HasPrefix(model_id, "gemma4-")) {
    if (!thinking) return;
    r.Temperature = 1.0;
    r.TopP = 0.95;
    r.TopK = 64;
    r.MinP = 0;
    return;
  }
  // This family has a preset in both modes, so the caller's temperature is always replaced: 0.2
  // with thinking off is sent as 0.7.
  if (HasPrefix(model_id, "bonsai2-")) {
    r.Temperature = thinking ? 1.0 : 0.7;
    r.TopP = thinking ? 0.95 : 0.8;
    r.TopK = 20;
    r.MinP = 0;
    r.PresencePenalty = thinking ? 1.0 : 1.5;
    // The value 1.0 is not 0, so the encoder does write the key.
    r.RepeatPenalty = 1.0;
  }
}

}  // namespace

// Fills the request from the options, then lets the preset overwrite. The order matters: with the
// preset first, the caller's temperature would undo it. The borrowed vectors are only needed until
// the encoder returns.
base::Result<std::string> chatRequestBody(const std::vector<requestMessage>& messages,
                                          const chatRequestOptions& options,
                                          const std::vector<ToolDefinition>& tools) {
  chatRequest r;
  r.Messages = &messages;
  r.MaxTokens = options.MaxTokens;
  r.Temperature = options.Temperature;
  r.ChatTemplateKwargs.EnableThinking = !options.ThinkingOff;
  ApplyPreset(r, options.ModelID, !options.ThinkingOff);
  // Without tools neither tools nor tool_choice appears; parallel_tool_calls is still written, as
  // false.
  if (!tools.empty()) {
    r.Tools = &tools;
    r.ToolChoice = "auto";
  }
  return EncodeChatRequest(r);
}

// ---------------------------------------------------------------------------------------------
// Streamed chat

base::Status Engine::ChatStream(const base::Context& ctx, const std::vector<domain::Message>& messages,
                                int64_t max_tokens, const DeltaFunc& on_delta, double temperature) {
  // The public entry leaves thinking on; only chatStream lets a caller turn it off.
  return chatStream(ctx, messages, max_tokens, false, on_delta, temperature);
}

base::Status Engine::chatStream(const base::Context& ctx, const std::vector<domain::Message>& messages,
                                int64_t max_tokens, bool thinking_off, const DeltaFunc& on_delta,
                                double temperature) {
  // Encoding comes first, so an image without bytes fails before a phase is reported or anything
  // is sent.
  BASE_ASSIGN(std::vector<requestMessage> encoded, encodeMessages(messages));
  return chatRound(ctx, encoded, max_tokens, thinking_off, on_delta, temperature, {});
}

base::Status Engine::chatRound(const base::Context& ctx, const std::vector<requestMessage>& messages,
                               int64_t max_tokens, bool thinking_off, const DeltaFunc& on_delta, double temperature,
                               const std::vector<ToolDefinition>& tools) {
  // A local copy of the target, used for the whole round: the model id, the post, the backend name
  // and the final Stopped() check all refer to the same server.
  std::optional<serverTarget> target = readyTarget();
  if (!target) return base::Error("load a model before sending a message");
  // Calling an empty std::function throws, hence the guard; callers may pass nullptr when they
  // want only the status.
  auto phase = [&](const char* name) {
    if (!on_delta) return;
    Delta d;
    d.Progress = ResponseProgress{name, 0, 0, 0};
    on_delta(std::move(d));
  };
  phase("request");

  chatRequestOptions options;
  options.MaxTokens = max_tokens;
  options.Temperature = temperature;
  options.ThinkingOff = thinking_off;
  // Taken from the running server rather than from the caller, so the sampling preset fits the
  // model that answers.
  options.ModelID = target->Info.ModelID;
  BASE_ASSIGN(std::string body, chatRequestBody(messages, options, tools));
  // Lives until this function returns, so it spans the reading of the stream as well as the post.
  serverScope scope(ctx, *target);
  BASE_ASSIGN(base::http::Response resp, post(scope.ctx(), *target, "/v1/chat/completions", std::move(body)));
  if (resp.StatusCode != 200) {
    // The error text is cut to 4096 bytes, and a failed read leaves it empty, so the HTTP status
    // is reported either way.
    std::string text = resp.ReadAtMost(4096).ValueOr("");
    return base::Error(fmt::format("chat HTTP {}: {}", resp.StatusCode, text));
  }
  // Reported only after a 200 status; a refused request ends with "request" as its last phase.
  phase("waiting");

  const std::string& backend = target->Info.Backend;
  // Stays empty when on_delta is empty, so the reader gets an empty function too instead of a
  // wrapper that would call one.
  DeltaFunc stamped;
  if (on_delta) {
    // The reader knows nothing of the server and leaves Backend empty; it is filled in here before
    // the caller sees the figures.
    stamped = [&](Delta d) {
      if (d.Stats) d.Stats->Backend = backend;
      on_delta(std::move(d));
    };
  }
  base::Status st = readChatSSE([&](char* buf, size_t size) { return resp.Read(buf, size); }, stamped);
  // Asked before the reader's status, so a cancelled or timed-out caller gets the context's own
  // error, even over a stop of the engine.
  if (auto err = ctx.Err()) return *err;
  // A stream cut short because the engine was stopped reads as stopped, not as the bare read
  // error of a connection that ended.
  if (!st.Ok() && target->Stopped()) return EngineStopped();
  return st;
}

}  // namespace murlo::inference
