// The records of a reply in which the model may call tools (Engine::ChatWithTools): what the
// caller's executor returns for one call, and the functions the loop is given.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/domain/conversation.h"

namespace murlo::inference {

// The outcome of one executed tool call: the result text the model reads, and the web
// sources the call found.
struct ToolOutput {
  std::string Text;
  std::vector<domain::WebSource> Sources;
};

// Runs one tool call: the tool's name and its argument JSON.
using ToolExecutor = std::function<base::Result<ToolOutput>(const base::Context& ctx, const std::string& name,
                                                            std::string_view arguments)>;

// Told the name of a tool just before the executor runs it.
using ToolStartNotice = std::function<void(const std::string& name)>;

}  // namespace murlo::inference
