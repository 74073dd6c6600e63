// ==== Idle unload and the heartbeat ====
#include <chrono>
#include <optional>

#include "internal/app/desktop.h"

namespace murlo::app {

bool advanceIdleTimer(base::Time now, bool in_use, int64_t minutes, int64_t& pid, base::Time& start,
                      const domain::EngineInfo& info) {
  if (info.PID == 0 || !info.Ready) {
    pid = 0;
    start = {};
    return false;
  }
  if (pid == info.PID && !start.IsZero() && !in_use && !now.Before(start)) {
    return minutes > 0 && now.Sub(start) >= std::chrono::minutes(minutes);
  }
  pid = info.PID;
  start = now;
  return false;
}

std::optional<base::Time> idleDeadline(int64_t minutes, int64_t pid, base::Time start) {
  if (minutes <= 0 || pid == 0 || start.IsZero()) return std::nullopt;
  return start.Add(std::chrono::minutes(minutes));
}

// The heartbeat sleeps until it has work: a posted result to apply (post kicks it, for a
// window that draws no frame while minimised or hidden), or the moment the idle timer falls
// due. An idle window without a loaded model wakes no thread at all.
void desktop::startIdleMonitor(std::function<void(const step&)> run_on_main) {
  go([this, run_on_main = std::move(run_on_main)] {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(beatMu_);
        for (;;) {
          beatReplan_ = false;
          base::Context wait = ctx;
          base::Cancelable timer;
          if (beatAt_) {
            // The deadline is a wall-clock time; the wait runs on the steady clock.
            base::Duration left = beatAt_->Sub(base::Time::Now());
            timer = base::WithDeadline(ctx, base::Context::Clock::now() + left);
            wait = timer.ctx;
          }
          base::Status s = base::WaitUntil(wait, lock, beatCv_, [this] { return beatDue_ || beatReplan_; });
          if (timer.cancel) timer.cancel();
          if (ctx.Done()) return;
          if (beatDue_ || !s.Ok()) break;  // kicked, or the deadline passed
        }
        beatDue_ = false;
        beatAt_.reset();  // the step's check sets it again while the timer runs
      }
      run_on_main([this] { heartbeat(); });
    }
  });
}

void desktop::kickHeartbeat() {
  std::lock_guard<std::mutex> lock(beatMu_);
  beatDue_ = true;
  beatCv_.notify_all();
}

void desktop::heartbeat() {
  if (ctx.Done()) return;
  drain();
  resumeWaitingChat();
  checkIdleUnload(base::Time::Now());
}

void desktop::checkIdleUnload(base::Time now) {
  domain::EngineInfo info = engine->Info();
  bool in_use = !busy.empty() || pendingReply.has_value() || parallelCount() > 0;
  if (advanceIdleTimer(now, in_use, state.Settings.IdleUnloadMinutes, idleWorkerPID, lastModelActivity, info)) {
    unload();
  }
  std::optional<base::Time> due = idleDeadline(state.Settings.IdleUnloadMinutes, idleWorkerPID, lastModelActivity);
  std::lock_guard<std::mutex> lock(beatMu_);
  // A later deadline needs no word: the heartbeat wakes at the earlier one, finds nothing due
  // and sleeps on until the one set by then.
  if (due && (!beatAt_ || due->Before(*beatAt_))) {
    beatAt_ = due;
    beatReplan_ = true;
    beatCv_.notify_all();
  } else if (!due) {
    beatAt_.reset();
  }
}

void desktop::updateIdleUnload() {
  lastModelActivity = base::Time::Now();
  save();
}

}  // namespace murlo::app
