// One message of a conversation and what a reply shows besides its answer: the user's bubble
// with its images, the reply with its thinking, web-tool activity, sources, preparation and
// compaction notices and error card, and the row of message actions with the statistics line.
//
// Contents:
//   message.cpp      Message, messageAction, messageErrorCard, responseBackendLabel
//   disclosure.cpp   messageThinking, messageTools, messageSources, sourceLinks
//   preparation.cpp  responsePreparation, compactionStatus, runningMessageTool
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/conversation.h"
#include "kivo/ui/api.h"
#include "kivo/ui/motion.h"
#include "kivo/ui/style/theme.h"
#include "kivo/ui/svg.h"

namespace murlo::components {

// What the reply being generated is doing; the controller fills it, the message of
// (ChatID, Index) shows it.
struct MessageActivity {
  std::string Waiting;  // shown in place of the reply while the request waits
  std::string ChatID;
  int64_t Index = 0;
  bool Compacting = false;
  bool After = false;  // the compaction runs after the reply: its notice goes below the reply
  std::string Failure;       // the compaction's failure notice
  std::string LoadingModel;  // name of the model being loaded for this reply
  std::string ModelFailure;  // why the model could not be made ready
  std::string Preparation;   // "generating" once the server generates; "context" and others before
  int64_t PromptTotal = 0;
  int64_t PromptCached = 0;
  int64_t PromptProcessed = 0;

  bool operator==(const MessageActivity&) const = default;
};

struct MessageProps {
  float ContentWidth = 0;  // 0 or less: derived from the window
  std::string ChatID;
  int64_t Index = 0;
  // The message, read during the build only. A pointer where a copy would do: a reply can hold
  // a megabyte, and copying it for every row of every frame is the cost the list avoids.
  const domain::Message* Message = nullptr;
  bool Generating = false;  // this is the reply being generated
  bool Busy = false;        // edit and retry are disabled
  bool Archived = false;    // edit and retry are disabled
  bool CanRetry = false;
  bool ShowStats = false;
  bool Latest = false;         // the newest reply of the conversation
  bool RetryDisabled = false;  // retry is disabled unless the reply failed
  MessageActivity Activity;
  std::function<void(int64_t)> OnEdit;
  std::function<void(int64_t)> OnRetry;
  std::function<void()> OnDisclosure;  // a thinking, tool or sources disclosure opened or closed
};

// Kept on a message's root: the content copied last and when its "Copied" confirmation ends.
struct messageCopyState {
  std::string content;
  kivo::ui::Time until{};
};

// Kept on a thinking section: whether it is open, and whether it was active last frame.
struct thinkingState {
  bool Open = false;
  bool Active = false;
};

// ---- Message ----
kivo::ui::Element Message(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const MessageProps& props);
kivo::ui::Element messageErrorCard(const kivo::ui::Context& ctx, int64_t index, const domain::MessageError* err);
// A 24 by 24 icon button; the caller sets its click handler.
kivo::ui::Element messageAction(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                                const std::shared_ptr<const kivo::ui::SVG>& icon, const std::string& label,
                                const std::string& tooltip, bool disabled, bool active);
// "CPU", "CUDA", "Metal", "Vulkan" for the known backends; any other name unchanged.
std::string responseBackendLabel(const std::string& backend);
// The statistics line of a reply, and its tooltip.
std::string responseStatsLine(const domain::ResponseStats& stats, double duration_seconds);
std::string responseStatsTooltip(const domain::ResponseStats& stats);

// ---- Thinking, tool activity and sources ----
// "Thinking…", "Thought for <1s", "Thought for %ds" or "Thoughts".
std::string thinkingTitle(bool active, double duration_seconds);
// The title of a web-tool entry.
std::string toolTitle(const domain::ToolActivity& activity, bool generating);
void messageThinking(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, int64_t message, int64_t segment,
                     const std::string& text, double duration_seconds, bool active,
                     const std::function<void()>& on_disclosure);
void messageTools(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, int64_t message,
                  const std::vector<domain::ToolActivity>& activities, bool generating,
                  const std::function<void(int64_t)>& thoughts, const std::function<void()>& on_disclosure);
void messageSources(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, int64_t message,
                    const std::vector<domain::WebSource>& sources, const std::function<void()>& on_disclosure);
void sourceLinks(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, int64_t message,
                 const std::vector<domain::WebSource>& sources);

// ---- Preparation and compaction ----
void responsePreparation(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, base::Time created,
                         const MessageActivity& activity);
void compactionStatus(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                      const domain::CompactionStats* stats, const MessageActivity& activity);
bool runningMessageTool(const std::vector<domain::ToolActivity>& activities);
// The wall-clock time of a frame time.
base::Time frameWallTime(kivo::ui::Time frame);
// Whole seconds from start to now, 0 when negative.
int64_t elapsedSeconds(base::Time start, base::Time now);
// The preparation counter's text: "42s" under a minute, then "2m 05s", then "1h 03m", so a
// long wait for a model to load reads at a glance.
std::string elapsedText(int64_t seconds);

}  // namespace murlo::components
