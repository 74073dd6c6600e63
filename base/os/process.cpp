// Running a command to its end and collecting its output, the same on every system.
#include "base/os/process.h"

#include <utility>

namespace base::os {

namespace {

RunResult Run(const Context& ctx, Command piped, std::chrono::milliseconds timeout) {
  RunResult out;
  piped.Output = OutputTo::kPipe;
  auto started = Process::Start(piped);
  if (!started.Ok()) {
    out.Err = started.Err();
    return out;
  }
  Process& process = *started;
  // A time-out of zero or less means none beyond the context's own.
  Cancelable run = timeout > std::chrono::milliseconds::zero() ? WithTimeout(ctx, timeout)
                                                               : WithCancel(ctx);
  char buf[16384];
  for (;;) {
    auto got = process.ReadOutput(run.ctx, buf, sizeof buf);
    if (!got.Ok()) {
      (void)process.Kill();
      (void)process.Wait();
      out.Err = got.Err();
      break;
    }
    if (*got == 0) {
      out.Err = process.Wait();
      break;
    }
    out.Output.append(buf, *got);
  }
  run.cancel();
  return out;
}

}  // namespace

RunResult RunCombinedOutput(const Context& ctx, const Command& command, std::chrono::milliseconds timeout) {
  Command piped = command;
  piped.DiscardStderr = false;
  return Run(ctx, std::move(piped), timeout);
}

RunResult RunOutput(const Context& ctx, const Command& command, std::chrono::milliseconds timeout) {
  Command piped = command;
  piped.DiscardStderr = true;
  return Run(ctx, std::move(piped), timeout);
}

}  // namespace base::os
