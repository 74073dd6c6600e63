// A stored conversation turned into the messages sent to the model, kept inside the context
// window. When a conversation grows past 80 % of the window, its oldest turns are replaced by
// a summary that the model writes itself; the summary and the number of messages it stands
// for become the conversation's checkpoint, so later turns start from it. Token counts and
// summaries come from a Backend (the inference engine); nothing here talks to a server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/domain/conversation.h"

namespace murlo::chatcontext {

// The context settings of one reply.
struct Config {
  std::string SystemPrompt;  // empty: no system message
  int64_t ContextSize = 0;   // window in tokens
  int64_t MaxTokens = 0;     // reply limit requested; negative: none
};

// The model input that Prepare made.
struct Prepared {
  std::vector<domain::Message> Messages;  // optional system message, then the kept history
  // The conversation's checkpoint after preparation (the old one when nothing was compacted).
  std::optional<domain::ContextCheckpoint> Checkpoint;
  int64_t Tokens = 0;     // count of Messages as the backend measured it
  int64_t MaxTokens = 0;  // reply limit to request; -1 for none
  // Set only when this preparation compacted; the caller sets AfterResponse.
  std::optional<domain::CompactionStats> Compaction;
};

// Token counts and summaries, as the inference engine provides them.
class Backend {
 public:
  virtual ~Backend() = default;
  // The exact prompt token count of the messages as the server sees them.
  virtual base::Result<int64_t> CountChatTokens(const base::Context& ctx,
                                                const std::vector<domain::Message>& messages) = 0;
  // The model's reply to the summarisation messages; budget is the summary's size limit.
  virtual base::Result<std::string> Summarize(const base::Context& ctx,
                                              const std::vector<domain::Message>& messages,
                                              int64_t budget) = 0;
};

// Called once with the token count before compaction, when a compaction starts.
using ProgressFunc = std::function<void(int64_t tokens)>;

// The model input for a conversation: the system message (when the prompt is not empty),
// then the history from the checkpoint on, the summary leading the first kept message (an
// empty user turn when the checkpoint covers every message).
std::vector<domain::Message> Messages(const std::string& system_prompt,
                                      const domain::Conversation& conversation);

// Fits the conversation into the window, compacting its oldest turns by summary when it has
// grown past the trigger. An older message too large for one summary request is summarised
// in pieces. When the conversation ends with a reply that leaves no room however the earlier
// turns are cut, the summary takes in the whole conversation, reply included. The
// conversation itself is not changed.
base::Result<Prepared> Prepare(const base::Context& ctx, Backend& backend, const Config& config,
                               const ProgressFunc& progress,
                               const domain::Conversation& conversation);

// A quick estimate of the messages' token count, for figures shown without a server round
// trip.
int64_t EstimateTokens(const std::vector<domain::Message>& messages);
// One message's share of that estimate, from its text, reasoning and number of images.
int64_t MessageTokens(std::string_view content, std::string_view reasoning, size_t images);

// The reply limit to request for a window and a requested limit: -1 when none was asked
// for, otherwise at least 1 and at most a quarter of the window.
int64_t ReplyTokens(int64_t context_size, int64_t max_tokens);

// The two messages of a summarisation request: instructions, then the previous summary and
// the transcript to fold into it, with the transcript's images attached.
std::vector<domain::Message> summaryMessages(const std::string& previous_summary,
                                             std::span<const domain::Message> messages,
                                             int64_t budget);

}  // namespace murlo::chatcontext
