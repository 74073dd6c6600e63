// The chat stream reader: data lines gathered into events, each event decoded and turned into
// one Delta.
#include "internal/inference/sse.h"

#include <utility>

#include "base/json.h"
#include "base/line_reader.h"

namespace murlo::inference {

namespace json = base::json;

const base::Error ChatStreamIncomplete =
    base::Error::Sentinel("chat stream ended before completion; partial reply was kept");
const base::Error& EngineStopped() {
  // Made on first use: base::Canceled lives in another file, whose statics may come later.
  static const base::Error err =
      base::Error::Wrapping("engine stopped before the reply finished; partial reply was kept", base::Canceled);
  return err;
}

namespace {

// The parts of an event the reader uses; everything else is skipped unread.
struct eventDelta {
  std::string Content;
  std::string ReasoningContent;
  std::vector<ToolCallDelta> ToolCalls;
  static const json::Table<eventDelta>& JSONFields() {
    static const auto table = json::Table<eventDelta>("inference.eventDelta")
                                  .Field("content", &eventDelta::Content)
                                  .Field("reasoning_content", &eventDelta::ReasoningContent)
                                  .Field("tool_calls", &eventDelta::ToolCalls);
    return table;
  }
};

struct eventChoice {
  eventDelta Delta;
  std::optional<std::string> FinishReason;
  static const json::Table<eventChoice>& JSONFields() {
    static const auto table = json::Table<eventChoice>("inference.eventChoice")
                                  .Field("delta", &eventChoice::Delta)
                                  .Field("finish_reason", &eventChoice::FinishReason);
    return table;
  }
};

struct eventProgress {
  int64_t Total = 0;
  int64_t Cache = 0;
  int64_t Processed = 0;
  static const json::Table<eventProgress>& JSONFields() {
    static const auto table = json::Table<eventProgress>("inference.eventProgress")
                                  .Field("total", &eventProgress::Total)
                                  .Field("cache", &eventProgress::Cache)
                                  .Field("processed", &eventProgress::Processed);
    return table;
  }
};

struct eventTimings {
  int64_t PromptN = 0;
  int64_t CacheN = 0;
  int64_t PredictedN = 0;
  double PromptMS = 0;
  double PredictedMS = 0;
  static const json::Table<eventTimings>& JSONFields() {
    static const auto table = json::Table<eventTimings>("inference.eventTimings")
                                  .Field("prompt_n", &eventTimings::PromptN)
                                  .Field("cache_n", &eventTimings::CacheN)
                                  .Field("predicted_n", &eventTimings::PredictedN)
                                  .Field("prompt_ms", &eventTimings::PromptMS)
                                  .Field("predicted_ms", &eventTimings::PredictedMS);
    return table;
  }
};

struct eventPromptDetails {
  int64_t CachedTokens = 0;
  static const json::Table<eventPromptDetails>& JSONFields() {
    static const auto table = json::Table<eventPromptDetails>("inference.eventPromptDetails")
                                  .Field("cached_tokens", &eventPromptDetails::CachedTokens);
    return table;
  }
};

struct eventUsage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  eventPromptDetails PromptTokensDetails;
  static const json::Table<eventUsage>& JSONFields() {
    static const auto table = json::Table<eventUsage>("inference.eventUsage")
                                  .Field("prompt_tokens", &eventUsage::PromptTokens)
                                  .Field("completion_tokens", &eventUsage::CompletionTokens)
                                  .Field("prompt_tokens_details", &eventUsage::PromptTokensDetails);
    return table;
  }
};

struct eventError {
  std::string Message;
  static const json::Table<eventError>& JSONFields() {
    static const auto table = json::Table<eventError>("inference.eventError").Field("message", &eventError::Message);
    return table;
  }
};

struct chatEvent {
  std::vector<eventChoice> Choices;
  std::optional<eventProgress> PromptProgress;
  std::optional<eventTimings> Timings;
  std::optional<eventUsage> Usage;
  std::optional<eventError> Error;
  static const json::Table<chatEvent>& JSONFields() {
    static const auto table = json::Table<chatEvent>("inference.chatEvent")
                                  .Field("choices", &chatEvent::Choices)
                                  .Field("prompt_progress", &chatEvent::PromptProgress)
                                  .Field("timings", &chatEvent::Timings)
                                  .Field("usage", &chatEvent::Usage)
                                  .Field("error", &chatEvent::Error);
    return table;
  }
};

}  // namespace

base::Status chatSSEParser::Line(std::string_view line) {
  if (line.empty()) return Dispatch();
  if (line.substr(0, 5) != "data:") return {};  // comments, event names, identifiers
  line.remove_prefix(5);
  if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (has_pending_) pending_.push_back('\n');
  pending_.append(line);
  has_pending_ = true;
  return {};
}

base::Status chatSSEParser::Dispatch() {
  if (!has_pending_) return {};
  has_pending_ = false;
  base::Status st = Event(pending_);
  pending_.clear();
  return st;
}

base::Status chatSSEParser::Event(std::string_view data) {
  if (data == "[DONE]") {
    finished_ = true;
    stopped_ = true;
    return {};
  }
  chatEvent ev;
  if (base::Status st = json::Unmarshal(data, ev); !st.Ok()) return base::Wrap("invalid chat stream", st.Err());
  if (ev.Error) return base::Error(ev.Error->Message);

  Delta d;
  // The phase never goes back: prompt progress after the first output is not shown.
  if (ev.PromptProgress && !generating_) {
    d.Progress = ResponseProgress{"processing", ev.PromptProgress->Total, ev.PromptProgress->Cache,
                                  ev.PromptProgress->Processed};
  }
  for (eventChoice& c : ev.Choices) {
    d.Content += c.Delta.Content;
    d.Reasoning += c.Delta.ReasoningContent;
    for (ToolCallDelta& t : c.Delta.ToolCalls) d.ToolCalls.push_back(std::move(t));
    if (c.FinishReason) {
      d.FinishReason = *c.FinishReason;
      finished_ = true;
    }
  }
  const bool output = !d.Content.empty() || !d.Reasoning.empty() || !d.ToolCalls.empty();
  if (!d.Reasoning.empty() && !reasoning_since_) reasoning_since_ = Clock::now();
  if ((!d.Content.empty() || !d.ToolCalls.empty() || !d.FinishReason.empty()) && reasoning_since_) {
    d.ReasoningDone = true;
    d.ReasoningSeconds = std::chrono::duration<double>(Clock::now() - *reasoning_since_).count();
    reasoning_since_.reset();
  }
  // The timings of a progress event without output are not this reply's figures: a slot
  // that served an earlier request reports that request's in its first progress event.
  if (ev.Timings && !(ev.PromptProgress && !output)) {
    stats_.InputTokens = ev.Timings->PromptN + ev.Timings->CacheN;
    stats_.OutputTokens = ev.Timings->PredictedN;
    stats_.CachedTokens = ev.Timings->CacheN;
    stats_.PromptSeconds = ev.Timings->PromptMS / 1000;
    stats_.GenerationSeconds = ev.Timings->PredictedMS / 1000;
    // The generation time runs from the first token, which comes out of the prompt's
    // processing: n tokens take n - 1 intervals. The server's own rate divides all n by
    // that time, twice the real rate after two tokens; the rate here counts the intervals.
    // One token has no generation time to speak of, so the rate shows from the second on.
    const int64_t n = ev.Timings->PredictedN;
    const double ms = ev.Timings->PredictedMS;
    stats_.TokensPerSecond = n >= 2 && ms > 0 ? static_cast<double>(n - 1) * 1000 / ms : 0;
  }
  if (ev.Usage) {
    stats_.InputTokens = ev.Usage->PromptTokens;
    stats_.OutputTokens = ev.Usage->CompletionTokens;
    stats_.CachedTokens = ev.Usage->PromptTokensDetails.CachedTokens;
  }
  if ((ev.Timings && !(ev.PromptProgress && !output)) || ev.Usage) d.Stats = stats_;
  if (!generating_ && (output || (d.Stats && d.Stats->OutputTokens > 0))) {
    generating_ = true;
    d.Progress = ResponseProgress{"generating", 0, 0, 0};
  }
  if (emit_ && (d.Progress || !d.Content.empty() || !d.Reasoning.empty() || d.Stats || !d.ToolCalls.empty() ||
                !d.FinishReason.empty())) {
    emit_(std::move(d));
  }
  return {};
}

base::Status chatSSEParser::End() {
  BASE_TRY(Dispatch());
  if (!finished_) return ChatStreamIncomplete;
  return {};
}

void chatSSEParser::Close() {
  if (!reasoning_since_) return;
  Delta d;
  d.ReasoningDone = true;
  d.ReasoningSeconds = std::chrono::duration<double>(Clock::now() - *reasoning_since_).count();
  reasoning_since_.reset();
  if (emit_) emit_(std::move(d));
}

}  // namespace murlo::inference

namespace murlo::inference {

base::Status readChatSSE(const ReadFunc& read, const DeltaFunc& emit) {
  chatSSEParser parser(emit);
  // A reasoning clock still running ends with a delta of its own, whatever way the stream ends.
  struct CloseClock {
    chatSSEParser& parser;
    ~CloseClock() { parser.Close(); }
  } close_clock{parser};

  base::LineReader lines(kMaxChatLine);
  std::string buf(64 << 10, '\0');
  for (;;) {
    BASE_ASSIGN(size_t n, read(buf.data(), buf.size()));
    if (n == 0) break;
    BASE_TRY(lines.Feed(std::string_view(buf.data(), n)));
    while (auto line = lines.Next()) {
      BASE_TRY(parser.Line(*line));
      if (parser.Stopped()) return {};
    }
  }
  if (auto last = lines.Finish()) {
    BASE_TRY(parser.Line(*last));
    if (parser.Stopped()) return {};
  }
  return parser.End();
}

}  // namespace murlo::inference
