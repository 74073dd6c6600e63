// Reading a streamed chat reply: server-sent events turned into Deltas as they arrive. The
// reader keeps only the state of one stream (pending data lines, whether the reply finished,
// the reasoning clock, the running statistics) and never buffers the reply itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/domain/conversation.h"
#include "internal/inference/chat.h"

namespace murlo::inference {

// "chat stream ended before completion; partial reply was kept"
extern const base::Error ChatStreamIncomplete;
// "engine stopped before the reply finished; partial reply was kept": the engine was stopped
// while it streamed. It is a cancellation (Is(err, base::Canceled)): nobody's fault.
const base::Error& EngineStopped();

// The longest line of a stream: longer ones end it with the line reader's error.
inline constexpr size_t kMaxChatLine = 2 << 20;

// Reads the body's bytes into `buf`, returning how many (0 at the end of the body).
using ReadFunc = std::function<base::Result<size_t>(char* buf, size_t size)>;

// The event-level part of the reader, fed one line at a time.
class chatSSEParser {
 public:
  using Clock = std::chrono::steady_clock;

  explicit chatSSEParser(const DeltaFunc& emit) : emit_(emit) {}

  // One line, without its line feed and carriage return. An error ends the stream; after
  // "[DONE]" Stopped() is true and no further line should be given.
  base::Status Line(std::string_view line);
  bool Stopped() const { return stopped_; }
  // The end of the body: a pending event is dispatched, then the stream succeeds only when the
  // reply finished ("[DONE]" or a finish reason).
  base::Status End();
  // Ends a running reasoning clock with a last delta of its own; for every way out.
  void Close();

 private:
  base::Status Dispatch();
  base::Status Event(std::string_view data);

  const DeltaFunc& emit_;
  std::string pending_;
  bool has_pending_ = false;
  bool finished_ = false;
  bool stopped_ = false;
  bool generating_ = false;
  std::optional<Clock::time_point> reasoning_since_;
  domain::ResponseStats stats_;
};

// Reads a whole chat stream, handing each delta to `emit` (which may be empty). Ok when the
// reply completed; on failure the deltas already handed out stand.
base::Status readChatSSE(const ReadFunc& read, const DeltaFunc& emit);

}  // namespace murlo::inference
