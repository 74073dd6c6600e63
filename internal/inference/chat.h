// The chat protocol between the program and its local inference server: the records a
// streamed reply is made of (Delta and its parts), the tool records of the chat API, the
// messages of a request, and how a conversation becomes the server's chat-completions request
// body. The stream reader is in sse.h; the requests themselves are methods of Engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/domain/conversation.h"

namespace murlo::inference {

// The phase of a pending reply.
struct ResponseProgress {
  std::string Phase;  // "request", "waiting", "processing" or "generating"
  int64_t Total = 0;      // prompt tokens to process ("processing" only)
  int64_t Cached = 0;     // prompt tokens taken from the server's cache
  int64_t Processed = 0;  // prompt tokens processed so far

  bool operator==(const ResponseProgress&) const = default;
};

struct ToolFunction {
  std::string Name;
  std::string Arguments;  // the JSON text of the argument object

  bool operator==(const ToolFunction&) const = default;
  static const base::json::Table<ToolFunction>& JSONFields();
};

// A complete tool call, as the model asked for it and as later requests echo it back.
struct ToolCall {
  std::string ID;
  std::string Type;  // always "function"
  ToolFunction Function;

  bool operator==(const ToolCall&) const = default;
  static const base::json::Table<ToolCall>& JSONFields();
};

// One streamed fragment of a native tool call; the strings are pieces of the call at Index.
struct ToolCallDelta {
  int64_t Index = 0;
  std::string ID;
  std::string Type;
  ToolFunction Function;

  bool operator==(const ToolCallDelta&) const = default;
  static const base::json::Table<ToolCallDelta>& JSONFields();
};

// The function part of a tool definition.
struct ToolDefinitionFunction {
  std::string Name;
  std::string Description;
  base::json::Value Parameters;  // a JSON-schema object

  bool operator==(const ToolDefinitionFunction&) const = default;
  static const base::json::Table<ToolDefinitionFunction>& JSONFields();
};

// A function tool offered to the model.
struct ToolDefinition {
  std::string Type;  // "function"
  ToolDefinitionFunction Function;

  bool operator==(const ToolDefinition&) const = default;
  static const base::json::Table<ToolDefinition>& JSONFields();
};

ToolDefinition DefineTool(std::string name, std::string description, base::json::Value parameters);

// One streamed increment of a reply. A field that is empty, false or absent says nothing.
// What a delta holds never changes after it was handed out: it is a value.
struct Delta {
  std::string Content;    // to append to the visible answer
  std::string Reasoning;  // to append to the reasoning
  bool ReasoningDone = false;
  double ReasoningSeconds = 0;  // with ReasoningDone: how long the reasoning ran
  std::optional<domain::ResponseStats> Stats;  // cumulative figures of the reply so far
  std::vector<ToolCallDelta> ToolCalls;
  std::string FinishReason;
  bool ResetContent = false;  // discard the visible answer so far (web-tool loop)
  std::vector<domain::WebSource> Sources;
  std::optional<domain::ToolActivity> ToolActivity;
  std::optional<ResponseProgress> Progress;

  bool operator==(const Delta&) const = default;
};

// Receives the deltas of a stream, one at a time and in order, on the task that streams.
// An empty function receives nothing.
using DeltaFunc = std::function<void(Delta)>;

// One message of a request.
struct requestMessage {
  bool Evidence = false;  // carries web-tool evidence; never sent
  std::string Role;
  base::json::Value Content;  // a string, or a list of content parts
  std::string Reasoning;
  std::vector<ToolCall> ToolCalls;
  std::string ToolCallID;

  bool operator==(const requestMessage&) const = default;
  static const base::json::Table<requestMessage>& JSONFields();
};

// The conversation as request messages: text as a string, images (with any text after them)
// as a list of parts. Fails with "image <name> is missing" for an image without bytes.
base::Result<std::vector<requestMessage>> encodeMessages(const std::vector<domain::Message>& messages);

// What shapes one chat request besides its messages.
struct chatRequestOptions {
  int64_t MaxTokens = -1;
  double Temperature = 0.7;
  bool ThinkingOff = false;
  std::string ModelID;  // of the running engine: picks the sampling preset
};

// The chat-completions request body, keys in the server's expected order.
base::Result<std::string> chatRequestBody(const std::vector<requestMessage>& messages,
                                          const chatRequestOptions& options,
                                          const std::vector<ToolDefinition>& tools);


}  // namespace murlo::inference
