// Tool calls that a model writes into the text of its reply instead of the server's native
// tool-call field. Three written forms are accepted, each starting with a marker:
//
//   ```web_tool            a fenced block holding {"name": ..., "arguments": {...}}
//   ```tool_code           the same, when the block's first non-space character is "{"
//   <|tool_call>           Gemma's form: call:NAME{key:<|"|>value<|"|>,...}<tool_call|>
//
// The streaming filter keeps a call out of the visible answer while it arrives; the parsers
// turn a complete call into a ToolCall, or into an error text the web-tool loop sends back to
// the model as a correction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/inference/chat.h"

namespace murlo::inference {

struct textToolMarker {
  ptrdiff_t Position = -1;  // byte offset of the earliest marker, -1 when there is none
  std::string_view Marker;
};

// The earliest marker in text; at equal positions the one listed first above.
textToolMarker findTextTool(std::string_view text);

// Where a truncated marker at the end of text begins (8 or more of its first characters, not
// all of them), or -1.
ptrdiff_t incompleteTextTool(std::string_view text);

// The streaming filter of one round of the loop.
class textToolStream {
 public:
  // The part of the next piece of streamed answer text that may be shown now. Text that
  // could still turn into a marker is held back until a later piece decides; from a tool
  // call on, nothing more of the round is shown.
  std::string write(std::string_view piece);
  // The held-back text that may still be shown at the end of the round (none when it is a
  // truncated marker); the held text is cleared.
  std::string flush();

 private:
  std::string held_;
  bool stopped_ = false;
};

struct parsedTextTool {
  std::optional<ToolCall> Call;  // without an ID: the loop assigns one
  std::string Before;            // the text before the call, white space trimmed
  std::optional<base::Error> Err;
};

// Reads the whole answer text of a round. No marker: no call and no error (unless the text
// ends in a truncated marker).
parsedTextTool parseTextTool(std::string_view text);

// Reads a Gemma call from the text after "<|tool_call>".
base::Result<ToolCall> parseGemmaTool(std::string_view text);

// Turns Gemma's argument object (from its "{" to the end of the call) into JSON: bare keys
// quoted, <|"|>-delimited strings written as JSON strings, everything else as written.
base::Result<std::string> gemmaObjectJSON(std::string_view text);

}  // namespace murlo::inference
