// The product window's costs:
//  - process start to snapshot written (murlo -snapshot on an empty data folder), with the
//    child's peak resident size; anchor: the same program printing its version (-version),
//    which starts and ends without touching the interface;
//  - an idle window over 2 s: frames drawn and wake-ups of the main thread (the controller's
//    heartbeat), on the framework's headless platform.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/os/files.h"
#include "base/os/process.h"
#include "internal/app/desktop.h"
#include "kivo/app.h"
#include "kivo/internal/platform/headless.h"
#include "kivo/mainloop.h"
#include "kivo/ui/api.h"
#include "kivo/ui/window.h"
#include "kivo/window.h"

namespace {

namespace ui = kivo::ui;
using murlo::app::desktop;

std::string tempDir() { return *base::os::MkdirTemp(base::os::TempDir(), "murlo-bench-"); }

// Runs murlo with args once per iteration; reports the children's peak resident size.
void runProgram(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state) {
    base::os::Command cmd;
    cmd.Args = {MURLO_EXE};
    cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
    base::Result<base::os::Process> p = base::os::Process::Start(cmd);
    if (!p.Ok() || !p->Wait().Ok()) {
      state.SkipWithError("murlo failed");
      return;
    }
  }
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  state.counters["peak_rss_MiB"] = static_cast<double>(use.ru_maxrss) / 1024.0;
}

void BM_ProcessVersion(benchmark::State& state) { runProgram(state, {"-version"}); }
BENCHMARK(BM_ProcessVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_ProcessSnapshot(benchmark::State& state) {
  const std::string dir = tempDir();
  runProgram(state, {"-data", dir + "/data", "-snapshot", dir + "/shot.png"});
  (void)base::os::RemoveAll(dir);
}
BENCHMARK(BM_ProcessSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// An idle window: after the first frame has settled, 2 s pass with nothing to do; counts the
// view builds (frames) and the closures the main thread ran (wake-ups) in that time.
void BM_IdleWindow(benchmark::State& state) {
  const std::string dir = tempDir();
  std::unique_ptr<desktop> d = *murlo::app::newDesktop(dir);
  int64_t builds = 0, wakes = 0;
  for (auto _ : state) {
    kivo::internal::Reset(std::make_shared<kivo::platform::Headless>());
    kivo::App.SetPath("userData", dir + "/framework");
    std::atomic<int64_t> heartbeats{0};
    int64_t built = 0;
    std::jthread watcher;
    kivo::App.WhenReady([&] {
      kivo::WindowOptions o;
      o.Width = murlo::app::kWindowWidth;
      o.Height = murlo::app::kWindowHeight;
      o.Content = ui::View([&](const ui::Context& ctx) {
        built++;
        d->view(ctx);
      });
      d->window = kivo::NewWindow(std::move(o));
      d->window->Show();
      d->startIdleMonitor([&](const murlo::app::step& s) {
        heartbeats++;
        kivo::RunOnMain(s);
      });
      watcher = std::jthread([&] {
        // Let the first frames settle, then watch for 2 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int64_t b0 = 0, h0 = heartbeats;
        kivo::RunOnMain([&] { b0 = built; });
        std::this_thread::sleep_for(std::chrono::seconds(2));
        kivo::RunOnMain([&] {
          builds = built - b0;
          wakes = heartbeats - h0;
          d->window.reset();
          kivo::App.Quit();
        });
      });
    });
    (void)kivo::App.Run();
    watcher = {};
  }
  d->shutdown();
  d.reset();
  kivo::internal::Reset(std::make_shared<kivo::platform::Headless>());
  state.counters["frames_in_2s"] = static_cast<double>(builds);
  state.counters["heartbeats_in_2s"] = static_cast<double>(wakes);
  (void)base::os::RemoveAll(dir);
}
BENCHMARK(BM_IdleWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
