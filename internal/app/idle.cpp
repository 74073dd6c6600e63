// ==== Idle unload and the heartbeat ====
#include <chrono>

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

void desktop::startIdleMonitor(std::function<void(const step&)> run_on_main) {
  go([this, run_on_main = std::move(run_on_main)] {
    auto next = base::Context::Clock::now() + std::chrono::seconds(1);
    for (;;) {
      if (!base::SleepUntil(ctx, next).Ok()) return;
      run_on_main([this] { heartbeat(); });
      // A tick that fell due while the step ran is skipped, so steps never pile up.
      auto now = base::Context::Clock::now();
      do next += std::chrono::seconds(1);
      while (next <= now);
    }
  });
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
}

void desktop::updateIdleUnload() {
  lastModelActivity = base::Time::Now();
  save();
}

}  // namespace murlo::app
