// The memory planner's cost per step of the context size: the window on the Models page's
// planner tab at 1180 x 820, one frame (build with the estimates at every context size,
// layout, paint, raster) after the context size moved by 1,024 tokens, as a drag along a
// context control would move it; p50 and p99. Anchor: the same frame with nothing changed
// (a repaint of the same planner), side by side in one run. The planner alone, built in a
// window of its own, shows what its own estimates and bars cost. Each runs with the
// rasteriser's default band workers (workers:0) and with one (workers:1), which on a loaded
// machine shows the work without the waits for busy cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/os/env.h"
#include "base/os/files.h"
#include "bench/frame_times.h"
#include "internal/app/desktop.h"
#include "internal/components/model_library.h"
#include "internal/components/theme.h"
#include "kivo/internal/raster/team.h"
#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace {

namespace ui = kivo::ui;
using murlo::app::desktop;

constexpr int64_t kGiB = int64_t{1} << 30;

using bench::percentile;
using bench::timeFrame;

// The next context size of a drag back and forth between 4K and 128K in steps of 1K.
int64_t nextContext(int64_t& step) {
  int64_t i = step++ % 248;
  return 4096 + 1024 * (i < 124 ? i : 248 - i);
}

// A controller showing the planner tab, with the machine's memory fixed.
std::unique_ptr<desktop> plannerWindow(const std::string& dir) {
  std::unique_ptr<desktop> d = *murlo::app::newDesktop(dir);
  d->state.Settings.Backend = "vulkan";
  d->modelsOpen = true;
  d->modelsTab = "Memory planner";
  d->hardwareChecked = true;
  d->hardwareBackend = "vulkan";
  d->hardware.SystemTotal = 32 * kGiB;
  d->hardware.Devices = {{.ID = "Vulkan0", .Name = "GPU", .TotalBytes = 8 * kGiB}};
  return d;
}

void measure(benchmark::State& state, ui::Tester& t, const std::function<void()>& step) {
  kivo::raster::SetParallelism(state.range(0));
  t.settle();
  std::vector<double> ms;
  for (auto _ : state) {
    timeFrame(state, ms, [&] {
      step();
      t.rt().requestFrame();
      t.Frame();
    });
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  kivo::raster::SetParallelism(0);
}

void windowFrames(benchmark::State& state, bool moveContext) {
  const std::string dir = *base::os::MkdirTemp(base::os::TempDir(), "murlo-bench-");
  std::unique_ptr<desktop> d = plannerWindow(dir);
  ui::Tester t([&](const ui::Context& ctx) { d->view(ctx); }, murlo::app::kWindowWidth, murlo::app::kWindowHeight);
  int64_t step = 0;
  measure(state, t, [&] {
    if (moveContext) d->state.Settings.ContextSize = nextContext(step);
  });
  d->shutdown();
  (void)base::os::RemoveAll(dir);
}

void BM_PlannerContextStep(benchmark::State& state) { windowFrames(state, true); }
BENCHMARK(BM_PlannerContextStep)->ArgName("workers")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_PlannerRepaintAnchor(benchmark::State& state) { windowFrames(state, false); }
BENCHMARK(BM_PlannerRepaintAnchor)->ArgName("workers")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

// The planner by itself, with a model whose context reaches 256K (nine bars).
void BM_PlannerAloneContextStep(benchmark::State& state) {
  murlo::components::MemoryPlannerProps p;
  murlo::components::PlannerModel m;
  m.Model.ID = "big";
  m.Model.Name = "Big model";
  m.Model.Quantization = "Q4_K_M";
  m.Model.Size = 18 * kGiB;
  m.Model.MaxContext = 262144;
  m.Profile = {163840, 0, 0, "GGUF metadata"};
  p.Models = {m};
  p.Backend = "vulkan";
  p.SelectedModel = "big";
  p.Backends = {"vulkan", "cpu"};
  p.ContextSize = 8192;
  p.Memory.Devices = {{.ID = "Vulkan0", .TotalBytes = 24 * kGiB}};
  ui::Theme theme = murlo::components::Theme();
  ui::Tester t(
      [&](const ui::Context& c) {
        murlo::components::WindowFrame(c, theme, false, false, [&] {
          ui::Scroll(c).Fill().Padding({16}).Children([&] { murlo::components::MemoryPlanner(c, theme, p); });
        });
      },
      900, 820);
  int64_t step = 0;
  measure(state, t, [&] { p.ContextSize = nextContext(step); });
}
BENCHMARK(BM_PlannerAloneContextStep)->ArgName("workers")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
