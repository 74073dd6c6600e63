// The loaded model's memory panel and the quick benchmark panel of the Benchmark tab.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/time.h"
#include "internal/components/capacity.h"
#include "internal/components/controls.h"
#include "internal/components/memory_charts.h"
#include "internal/components/message.h"
#include "internal/components/model_library.h"
#include "internal/components/theme.h"
#include "internal/format/bytes.h"
#include "kivo/ui/element.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {



// A run's speed in tokens per second; 0 when no time was measured.
double runSpeed(const domain::BenchmarkRun& r) {
  // A time that is not a number fails this comparison as well and gives 0. A run of 128 tokens in
  // 4 seconds gives 32.
  return r.GenerationSeconds > 0 ? static_cast<double>(r.OutputTokens) / r.GenerationSeconds : 0;
}

// A speed as a bar's integer size, in thousandths of a token per second. A stored result is
// outside input: a speed that is not a number or beyond the integers reads as 0.
int64_t speedUnits(double speed) {
  // A speed of 42.1237 becomes 42123.7 and is cut to 42123, so bars keep three decimals of the
  // speed.
  double units = std::trunc(speed * 1000);
  // The comparison is negated so that NaN, which fails every ordering test, also lands here. The
  // upper bound lies just under the int64_t maximum of about 9.223e18, which keeps the cast below
  // defined.
  if (!(units >= 0) || units >= 9.2e18) return 0;
  return static_cast<int64_t>(units);
}

// The engine's allocations of one side (host or device) as the chart's three segments.
std::vector<memorySegment> allocationSegments(const domain::MemoryInfo& reading, bool host) {
  // The order matters: the loop below picks segments by index, and the host and device charts get
  // the same colour for the same kind. Segments without buffers stay in the list at 0 bytes.
  std::vector<memorySegment> segments = {
      {"Model", 0, chartPalette[0]}, {"Context cache", 0, chartPalette[1]}, {"Workspace", 0, chartPalette[2]}};
  for (const domain::MemoryBuffer& b : reading.Buffers) {
    if (b.Host != host || b.Bytes <= 0) continue;
    // A kind other than "model" or "KV" counts as workspace, so a buffer of an unfamiliar kind
    // still shows up in the chart. The reference stays valid because the vector no longer grows.
    memorySegment& s = b.Kind == "model" ? segments[0] : b.Kind == "KV" ? segments[1] : segments[2];
    s.bytes = domain::AddBytes(s.bytes, b.Bytes);
  }
  return segments;
}

// The engine's GPU allocations against the memory of the device that holds them.
void gpuChart(const ui::Context& ctx, const ui::Theme& theme, const std::string& backend,
              const domain::MemoryInfo& reading) {
  // Metal starts from the system's total because its GPU shares that memory. For other backends 0
  // stands until a device that holds buffers supplies a size.
  int64_t capacity = backend == "metal" ? reading.SystemTotal : 0;
  for (const domain::MemoryDevice& d : reading.Devices) {
    // A device counts only if at least one non-host buffer names its ID, so an idle second GPU
    // never sets the chart's capacity.
    bool holds = std::any_of(reading.Buffers.begin(), reading.Buffers.end(),
                             [&](const domain::MemoryBuffer& b) { return !b.Host && b.Device == d.ID; });
    if (!holds) continue;
    capacity = d.TotalBytes;
    // The search goes on past a holding device that reports no size. If the first one reports 0
    // and the next 8 GiB, the chart gets 8 GiB.
    if (capacity > 0) break;
  }
  allocationChart(ctx, theme, backend == "metal" ? "GPU allocations · shared system memory" : "GPU memory",
                  allocationSegments(reading, false), capacity);
}

// Grow(1) with a minimum width of 0 lets several figures split one row evenly, even when a caption
// is wider than its share.
void figure(const ui::Context& ctx, const ui::Theme& theme, const std::string& caption, const std::string& value,
            const std::string& tip) {
  ui::Column(ctx).Grow(1).MinWidth(0).Gap(4).Tooltip(tip).Children([&] {
    muted(ctx, theme, caption, 11);
    ui::Text(ctx, value).FontSize(13).Bold();
  });
}

// Draws a finished result from top to bottom: its configuration, the overall speeds, one bar for
// each timed run and the two memory figures. It expects the caller to have checked that there are
// runs.
void benchmarkResult(const ui::Context& ctx, const ui::Theme& theme, const domain::BenchmarkResult& r) {
  std::string name = r.ModelName.empty() ? r.ModelID : r.ModelName;
  std::string when = base::Time::Unix(r.CompletedAt).Local().Format("Jan 2, 15:04");
  muted(ctx, theme, name + " · " + domain::ContextLabel(r.ContextSize) + " context · " + responseBackendLabel(r.Backend) + " · " + when, 11)
      .FillWidth()
      .Label("Benchmark configuration");
  ui::Text(ctx, fmt::format("{:.1f} tokens/sec generation · {:.0f} tokens/sec prompt processing", r.GenerationTPS(),
                            r.PromptTPS()))
      .FillWidth()
      .FontSize(13)
      .Bold();
  // The fastest run sets the full length for all bars, which makes them comparable. With runs of
  // 40 and 50 tokens per second, the first bar is 40000 out of 50000, or four fifths.
  double fastest = 0;
  for (const domain::BenchmarkRun& run : r.Runs)
    if (run.GenerationSeconds > 0) fastest = std::max(fastest, runSpeed(run));
  for (size_t i = 0; i < r.Runs.size(); i++) {
    // A run without a measured time gets no row, but the others keep their numbers: if the second
    // of three is skipped, the rows read Run 1 and Run 3.
    if (r.Runs[i].GenerationSeconds <= 0) continue;
    ui::Row(ctx).FillWidth().Gap(10).AlignItems(ui::AlignCenter).Children([&] {
      muted(ctx, theme, fmt::format("Run {}", i + 1), 11).Width(38);
      ui::Column(ctx).Grow(1).MinWidth(0).Children([&] {
        // The bar takes integer sizes, so the run's speed and the scale both pass through
        // speedUnits and stay in the same unit.
        memoryBar(ctx, theme, fmt::format("Benchmark run {} chart", i + 1),
                  {{"Speed", speedUnits(runSpeed(r.Runs[i])), chartPalette[0]}}, speedUnits(fastest), {});
      });
      ui::Text(ctx, fmt::format("{:.1f} tok/s", runSpeed(r.Runs[i]))).Width(90).FontSize(11);
    });
  }
  ui::Row(ctx).FillWidth().Gap(24).Children([&] {
    figure(ctx, theme, "System RAM", r.PeakResidentKnown ? format::MemoryBytes(r.PeakResidentBytes) : "unavailable",
           "Sampled peak worker resident RAM. Mapped or shared allocations can overlap.");
    // An empty optional means the figure is unknown, which differs from a known 0: the latter is
    // still printed as an amount.
    std::optional<int64_t> gpu = r.Memory.GPUAllocationBytes(r.Backend);
    figure(ctx, theme, r.Backend == "metal" ? "GPU shared" : "VRAM", gpu ? format::MemoryBytes(*gpu) : "Unavailable",
           "Engine-reported GPU allocations, excluding driver overhead and other apps. Metal shares system RAM; "
           "the values overlap.");
  });
}

}  // namespace

// Picks one of two panels. A running capacity test comes first, then the selector's mode if
// capacity options exist, and what remains is the quick benchmark. The order of the early returns
// decides which one is drawn.
void benchmarkPanel(const ui::Context& ctx, const ui::Theme& theme, const ModelRuntimeProps& props) {
  // Checked before the selector is built, so the type of benchmark cannot be switched while a
  // capacity test runs.
  if (props.CapacityRunning) {
    capacityPanel(ctx, theme, props);
    return;
  }
  // Without capacity options there is nothing to choose: the selector is left out and the quick
  // benchmark follows directly.
  if (props.CapacityOptions != nullptr) {
    ui::Element row = ui::Row(ctx).FillWidth();
    std::string* mode = props.BenchmarkMode;
    // The caller may own the mode. If it passes no pointer, the choice is kept as local state of
    // this row and starts in capacity mode.
    if (mode == nullptr) mode = ui::Local(row, "benchmark-mode", [] { return std::string(kCapacityMode); });
    if (mode == nullptr) return;
    // A running quick benchmark overrides the selection, so that its status and Stop button are
    // not hidden behind the capacity panel. This writes to the caller's string when one was given,
    // and must come before the mode is read below.
    if (props.BenchmarkRunning) *mode = kQuickMode;
    row.Children([&] {
      selectControl(ctx, theme, mode, {kCapacityMode, kQuickMode})
          .Label("Benchmark type")
          .FillWidth()
          .Disabled(props.Busy);
    });
    if (*mode == kCapacityMode) {
      capacityPanel(ctx, theme, props);
      return;
    }
  }
  // ModelRuntime makes the same test before it draws its frame. Here it ends the quick panel for a
  // caller that comes in directly, after the selector has been drawn.
  if (props.BenchmarkRunning && props.quickProgressPinned) return;

  if (props.OnBenchmarkModel) {
    ui::Column(ctx).FillWidth().Gap(6).Children([&] {
      muted(ctx, theme, "Model to benchmark", 12);
      std::vector<dropdownOption> options;
      // The ID is the value that is chosen and the name is what the user reads, so two models with
      // equal names remain distinct choices.
      for (const ModelItem& m : props.BenchmarkModels) options.push_back({m.Model.ID, m.Model.Name});
      // The choice lives in the controller; the dropdown writes a copy that is handed over.
      ui::Element holder = ui::Column(ctx).FillWidth();
      // The initializer only supplies a first value. The assignment after the null check refreshes
      // the copy on each build, so a change made in the controller shows up here too.
      std::string* choice = ui::Local(holder, "choice", [&] { return props.BenchmarkModelID; });
      if (choice == nullptr) return;
      *choice = props.BenchmarkModelID;
      holder.Children([&] {
        dropdown(ctx, theme, choice, options)
            .Label("Benchmark model")
            .FillWidth()
            .Disabled(props.Busy || options.empty())
            .OnChange([choice, f = props.OnBenchmarkModel] { f(*choice); });
      });
      if (options.empty()) muted(ctx, theme, "Download a model from the Library to benchmark it.", 11).FillWidth();
    });
  }

  ui::Row(ctx).FillWidth().Gap(12).AlignItems(ui::AlignCenter).Children([&] {
    ui::Column(ctx).Grow(1).MinWidth(0).Gap(4).Children([&] {
      ui::Text(ctx, "Benchmark")
          .FontSize(13)
          .Bold()
          .Tooltip("One warm-up, then three text runs of 128 output tokens with the loaded compute and context "
                   "settings. Longer prompts and images can change performance.");
    });
    // Both buttons take the same place in the row. Stop is not tied to Busy, so a run can be ended
    // while other controls are disabled.
    if (props.BenchmarkRunning) {
      ui::Button(ctx, "Stop benchmark").Height(32).FontSize(12).OnClick([f = props.OnStopBenchmark] {
        if (f) f();
      });
    } else {
      // The benchmark measures the loaded model, so Run stays disabled while a different one is
      // picked: choosing "b" with "a" loaded blocks it. An empty ID means no pick was made and
      // does not block.
      bool otherModel = !props.BenchmarkModelID.empty() && props.BenchmarkModelID != props.Info.ModelID;
      ui::Button(ctx, "Run benchmark")
          .Height(32)
          .FontSize(12)
          .Disabled(props.Busy || !props.Info.Ready || otherModel || !props.OnBenchmark)
          .OnClick([f = props.OnBenchmark] {
            if (f) f();
          });
    }
  });
  if (!props.BenchmarkStatus.empty())
    muted(ctx, theme, props.BenchmarkStatus, 12).FillWidth().Label("Benchmark status");
  // A result without runs is passed over, while the status line above is shown independently of
  // whether a result exists.
  if (props.Benchmark != nullptr && !props.Benchmark->Runs.empty()) benchmarkResult(ctx, theme, *props.Benchmark);
}

void ModelRuntime(const ui::Context& ctx, const ui::Theme& theme, const ModelRuntimeProps& props) {
  // Capacity cases that are already measured keep the panel visible during a pinned run, because
  // there are results to show besides the progress.
  bool capacityCases = props.CapacityResult != nullptr && !props.CapacityResult->Cases.empty();
  // Returns before the column is created; otherwise an empty bordered box would remain while the
  // progress is shown pinned. The memory panel, with BenchmarkOnly unset, is never hidden by this.
  if (props.BenchmarkOnly && ((props.BenchmarkRunning && props.quickProgressPinned) ||
                              (props.CapacityRunning && props.capacityProgressPinned && !capacityCases)))
    return;
  ui::Column(ctx)
      .Label("Model runtime")
      .FillWidth()
      .Shrink(0)
      .Padding({16})
      .Gap(14)
      .Radius({12})
      .Background(kPanelBackground)
      .Border(1, theme.Border)
      .Children([&] {
        if (props.BenchmarkOnly) {
          benchmarkPanel(ctx, theme, props);
          return;
        }
        const domain::EngineInfo& info = props.Info;
        // Figures of another (earlier) server process are never shown.
        domain::MemoryInfo reading;
        // Without a match the reading stays at its defaults. If the server is process 52 and the
        // figures belong to 41, the panel shows the waiting text and "Unavailable" instead of old
        // numbers.
        if (info.PID != 0 && props.Memory.PID == info.PID) reading = props.Memory;
        bool server = info.PID != 0;
        std::string line = server ? props.ModelName + (info.Ready ? "" : " · loading") : "No model loaded";
        ui::Row(ctx).FillWidth().Gap(12).Children([&] {
          ui::Column(ctx).Grow(1).MinWidth(0).Gap(4).Children([&] {
            ui::Text(ctx, "In memory").FontSize(13).Bold();
            muted(ctx, theme, line, 13).FillWidth().Label("Model in memory: " + line);
          });
        });
        // A PID of 0 means that no server runs. Everything below describes a live process, so the
        // panel ends here with a hint.
        if (!server) {
          muted(ctx, theme, "Load a downloaded model to see its memory usage.", 12).FillWidth();
          return;
        }
        ui::Divider(ctx);
        // The engine's own context size wins once it is reported; until then the requested size
        // stands in for it.
        int64_t context = reading.ContextSize > 0 ? reading.ContextSize : info.ContextSize;
        ui::Row(ctx).FillWidth().Gap(12).AlignItems(ui::AlignCenter).Children([&] {
          muted(ctx, theme, responseBackendLabel(info.Backend) + " · " + domain::ContextLabel(context) + " context", 12).Grow(1);
          ui::Button(ctx, "Unload model")
              .Height(32)
              .Shrink(0)
              .FontSize(12)
              .Disabled(props.Busy)
              .OnClick([f = props.OnUnload] {
                if (f) f();
              });
        });
        // With no reported size both values are equal and the notice stays away. A request for
        // 8192 with 4096 reported brings it up.
        if (context != info.ContextSize) {
          muted(ctx, theme,
                "The engine reduced the requested " + domain::ContextLabel(info.ContextSize) +
                    " context to fit memory.",
                11)
              .FillWidth();
        }
        placementChart(ctx, theme, info.Backend, reading);
        // This also covers a reading that was dropped above because its process did not match, for
        // then the list is empty as well.
        if (reading.Buffers.empty()) {
          muted(ctx, theme, "Reading the engine’s memory allocations…", 12).FillWidth();
        } else {
          // The GPU chart is left out for the CPU backend, whereas the host chart is drawn for
          // every backend, since GPU runs can keep buffers in host memory too.
          if (info.Backend != "cpu") gpuChart(ctx, theme, info.Backend, reading);
          allocationChart(ctx, theme, "CPU / host memory", allocationSegments(reading, true), reading.SystemTotal);
        }
        ui::Column(ctx).FillWidth().Gap(7).Children([&] {
          ui::Row(ctx).Label("Worker RAM").FillWidth().Gap(10).Children([&] {
            ui::Text(ctx, "Worker RAM")
                .FontSize(12)
                .Bold()
                .Grow(1)
                .Tooltip("Measured resident RAM can overlap mapped or shared engine allocations. GPU allocations "
                         "exclude other apps.");
            ui::Text(ctx, reading.ResidentKnown ? format::MemoryBytes(reading.ResidentBytes) : "Unavailable")
                .FontSize(12);
          });
          // No bar is drawn for an unknown value, as an empty one would look like a measurement of
          // 0 bytes.
          if (reading.ResidentKnown) {
            memoryBar(ctx, theme, "Worker RAM chart", {{"Resident", reading.ResidentBytes, chartPalette[3]}},
                      reading.SystemTotal, {});
          }
          // A total of 0 means the system's memory has not been read, so the line is omitted
          // rather than showing zeros.
          if (reading.SystemTotal > 0) {
            muted(ctx, theme,
                  format::MemoryBytes(reading.SystemAvailable) + " RAM available / " +
                      format::MemoryBytes(reading.SystemTotal) + " total",
                  11);
          }
          if (reading.SwapKnown) muted(ctx, theme, "Worker swap · " + format::MemoryBytes(reading.SwapBytes), 11);
        });
        if (info.HasProjector) {
          muted(ctx, theme,
                std::string("Image projector: ") + (info.ProjectorCPU ? "CPU · uses system RAM" : "GPU / shared memory"),
                11)
              .FillWidth();
        }
      });
}

}  // namespace murlo::components
