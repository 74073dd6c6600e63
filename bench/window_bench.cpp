// The product window's costs:
//  - process start to snapshot written (murlo -snapshot on an empty data folder), wall and CPU
//    time (median) and the child's peak resident size; anchor: the same program printing its
//    version (-version), which starts and ends without touching the interface, run right before
//    each snapshot;
//  - an idle window over 2 s: frames drawn and wake-ups of the main thread (the controller's
//    heartbeat), on the framework's headless platform;
//  - the anchor of the frame measures below: a frame of the 200-message chat in which nothing
//    changed (build, layout, paint, raster), median; each frame measure reports its CPU time
//    against it (x_unchanged), next to its wall and CPU time;
//  - a chat of 1,000 Markdown messages at 1180 x 820: one frame (build, layout, paint, raster)
//    after one wheel step, p50 and p99 on one core;
//  - one streamed token in a 200-message chat: the merge into the reply and the frame that
//    shows it, median; once into a reply that ends in a table (also with reduce motion, where
//    the list follows its end by each token's growth at once instead of gliding), once into a
//    reply that starts empty and grows as a typical reply of paragraphs, a list, code and a
//    table does;
//  - the Models page's capacity results of 1,000 measured rows at 1180 x 820: one frame after
//    one wheel step, p50 and p99 on one core (run it under taskset with one CPU); the chat
//    scroll above is its anchor;
//  - one letter typed into the composer of the 200-message chat: the frame that shows it,
//    median.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/os/env.h"
#include "base/os/files.h"
#include "base/os/process.h"
#include "bench/frame_times.h"
#include "internal/app/desktop.h"
#include "kivo/app.h"
#include "kivo/internal/platform/headless.h"
#include "kivo/mainloop.h"
#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/window.h"
#include "kivo/window.h"

namespace {

namespace ui = kivo::ui;
using murlo::app::desktop;

using bench::percentile;

std::string tempDir() { return *base::os::MkdirTemp(base::os::TempDir(), "murlo-bench-"); }

// One run of murlo: its wall time, and the CPU time (user and system, every thread) it used.
struct runCost {
  double wallMs = 0;
  double cpuMs = 0;
};

double cpuMs(const rusage& u) {
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

// Runs murlo with args and waits for it; false when it could not run or failed.
bool runOnce(const std::vector<std::string>& args, runCost& cost) {
  base::os::Command cmd;
  cmd.Args = {MURLO_EXE};
  cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto start = std::chrono::steady_clock::now();
  base::Result<base::os::Process> p = base::os::Process::Start(cmd);
  if (!p.Ok() || !p->Wait().Ok()) return false;
  cost.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_CHILDREN, &after);
  cost.cpuMs = cpuMs(after) - cpuMs(before);
  return true;
}

// The children's peak resident size.
void reportPeak(benchmark::State& state) {
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  state.counters["peak_rss_MiB"] = static_cast<double>(use.ru_maxrss) / 1024.0;
}

void BM_ProcessVersion(benchmark::State& state) {
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    runCost c;
    if (!runOnce({"-version"}, c)) {
      state.SkipWithError("murlo failed");
      return;
    }
    state.SetIterationTime(c.wallMs / 1e3);
    wall.push_back(c.wallMs);
    cpu.push_back(c.cpuMs);
  }
  state.counters["wall_ms"] = percentile(wall, 0.5);
  state.counters["cpu_ms"] = percentile(cpu, 0.5);
  reportPeak(state);
}
BENCHMARK(BM_ProcessVersion)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Start to snapshot on an empty data folder. Each iteration runs -version too, right before,
// so that the anchor sees the same load on the machine: the medians of both and their ratio.
void BM_ProcessSnapshot(benchmark::State& state) {
  std::vector<double> wall, cpu, versionWall, versionCpu;
  for (auto _ : state) {
    const std::string dir = tempDir();
    runCost v, c;
    const bool ok = runOnce({"-version"}, v) &&
                    runOnce({"-data", dir + "/data", "-snapshot", dir + "/shot.png"}, c);
    (void)base::os::RemoveAll(dir);
    if (!ok) {
      state.SkipWithError("murlo failed");
      return;
    }
    state.SetIterationTime(c.wallMs / 1e3);
    wall.push_back(c.wallMs);
    cpu.push_back(c.cpuMs);
    versionWall.push_back(v.wallMs);
    versionCpu.push_back(v.cpuMs);
  }
  state.counters["wall_ms"] = percentile(wall, 0.5);
  state.counters["cpu_ms"] = percentile(cpu, 0.5);
  state.counters["version_wall_ms"] = percentile(versionWall, 0.5);
  state.counters["version_cpu_ms"] = percentile(versionCpu, 0.5);
  state.counters["wall_x_version"] = percentile(wall, 0.5) / percentile(versionWall, 0.5);
  reportPeak(state);
}
BENCHMARK(BM_ProcessSnapshot)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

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

// A reply of typical Markdown: a heading, a list, code and a table.
std::string markdownReply(size_t i) {
  return "## Step " + std::to_string(i) +
         "\n\nHere is **what** to do, with `inline code` and a [link](https://example.com):\n\n"
         "- first point of the answer\n- second point, a little longer than the first one\n\n"
         "```python\nfor i in range(10):\n    print(i)\n```\n\n"
         "| name | value |\n|---|--:|\n| alpha | 1 |\n| beta | 2 |\n";
}

// A controller whose active chat holds `n` messages (user and Markdown replies in turn).
std::unique_ptr<desktop> chatOf(const std::string& dir, size_t n) {
  std::unique_ptr<desktop> d = *murlo::app::newDesktop(dir);
  murlo::domain::Conversation c = murlo::domain::NewConversation("");
  c.Title = "Long chat";
  for (size_t i = 0; i < n; i++) {
    murlo::domain::Message m;
    m.Role = i % 2 == 0 ? "user" : "assistant";
    m.Content = i % 2 == 0 ? "Question number " + std::to_string(i) + "?" : markdownReply(i);
    c.Messages.push_back(std::move(m));
  }
  d->state.Settings.ActiveChat = c.ID;
  d->state.Chats.insert(d->state.Chats.begin(), std::move(c));
  return d;
}

using bench::frameTimes;
using bench::timeFrame;

// The unchanged frame's median CPU time, for the measures that run after it.
double unchangedCpuMs = 0;

void BM_UnchangedFrame(benchmark::State& state) {
  const std::string dir = tempDir();
  std::unique_ptr<desktop> d = chatOf(dir, 200);
  ui::Tester t([&](const ui::Context& ctx) { d->view(ctx); }, murlo::app::kWindowWidth, murlo::app::kWindowHeight);
  t.settle();
  frameTimes ft;
  for (auto _ : state) timeFrame(state, ft, [&] { t.Frame(); });
  ft.report(state, {0.5}, 0, true);
  unchangedCpuMs = bench::percentile(ft.cpu, 0.5);
  d->shutdown();
  (void)base::os::RemoveAll(dir);
}
BENCHMARK(BM_UnchangedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ChatScrollFrame(benchmark::State& state) {
  const std::string dir = tempDir();
  std::unique_ptr<desktop> d = chatOf(dir, 1000);
  ui::Tester t([&](const ui::Context& ctx) { d->view(ctx); }, murlo::app::kWindowWidth, murlo::app::kWindowHeight);
  frameTimes ft;
  int step = 0;
  for (auto _ : state) {
    // Up and down the middle of the chat, one wheel step at a time.
    ui::surfaceEvent e;
    e.Kind = ui::evWheel;
    e.X = 700;
    e.Y = 400;
    e.DY = (step++ / 50) % 2 == 0 ? -120 : 120;
    e.Precise = true;
    t.rt().event(e);
    timeFrame(state, ft, [&] { t.Frame(); });
  }
  ft.report(state, {0.5, 0.99}, unchangedCpuMs);
  d->shutdown();
  (void)base::os::RemoveAll(dir);
}
BENCHMARK(BM_ChatScrollFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

// atOnce: with the platform's reduce-motion preference, under which the list follows its end
// by the growth at once (and new words show without fading in) instead of gliding.
void streamedToken(benchmark::State& state, bool atOnce) {
  const std::string dir = tempDir();
  std::unique_ptr<desktop> d = chatOf(dir, 200);
  const std::string chat = d->state.Settings.ActiveChat;
  d->generatingChat = chat;
  d->busy = "chat";
  ui::Tester t([&](const ui::Context& ctx) { d->view(ctx); }, murlo::app::kWindowWidth, murlo::app::kWindowHeight);
  if (atOnce) {
    t.host().prefs.ReduceMotion = true;
    t.rt().prefsKnown = false;
    t.settle();
  }
  murlo::inference::Delta token;
  token.Content = " word";
  frameTimes ft;
  // The share of the frames that moved the list's pixels instead of drawing it again.
  // And of those that brought back the pixels beneath the composer's pane instead of drawing them.
  const uint64_t moves = t.host().img.Moves, back = t.host().img.BroughtBack();
  for (auto _ : state) {
    timeFrame(state, ft, [&] {
      d->applyReplyDelta(chat, 199, token);
      t.Frame();
    });
  }
  const double frames = static_cast<double>(state.iterations());
  ft.report(state, {0.5}, unchangedCpuMs, true);
  state.counters["moved_share"] = static_cast<double>(t.host().img.Moves - moves) / frames;
  state.counters["kept_beneath_share"] = static_cast<double>(t.host().img.BroughtBack() - back) / frames;
  d->busy.clear();
  d->shutdown();
  (void)base::os::RemoveAll(dir);
}

void BM_StreamedToken(benchmark::State& state) { streamedToken(state, false); }
BENCHMARK(BM_StreamedToken)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

void BM_StreamedTokenAtOnce(benchmark::State& state) { streamedToken(state, true); }
BENCHMARK(BM_StreamedTokenAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

// A typical streamed reply: paragraphs, a list, code and a table, about 3 KB.
std::string typicalReply() {
  std::string out;
  for (int i = 0; i < 3; i++) {
    out += "The short answer is that it depends on how the data arrives and what you do with it "
           "afterwards. If the input is small, reading it all at once is simpler and just as fast; "
           "for a large input, a streaming reader keeps the memory flat and lets you start working "
           "before the whole file is there.\n\n"
           "A few things to keep in mind:\n\n"
           "- **Buffer sizes** matter less than the number of system calls.\n"
           "- Parse lazily, and only the fields you actually use.\n"
           "- Measure with real data before changing anything.\n\n"
           "```python\nwith open(path) as f:\n    for line in f:\n        handle(line)\n```\n\n"
           "| approach | memory | speed |\n|---|---|--:|\n| read all | high | 1.0x |\n| stream | low | 0.9x |\n\n"
           "In practice the streaming version is rarely slower, and it degrades gracefully when the "
           "input grows beyond what fits in memory, which is the case that usually matters.\n\n";
  }
  return out;
}

// The same, for a reply that starts empty and grows by tokens cut from a typical reply: mostly
// paragraph text, the common case of a reply being written.
void BM_StreamedParagraphToken(benchmark::State& state) {
  const std::string dir = tempDir();
  std::unique_ptr<desktop> d = chatOf(dir, 200);
  const std::string chat = d->state.Settings.ActiveChat;
  murlo::domain::Message reply;
  reply.Role = "assistant";
  d->state.Chats.front().Messages.push_back(reply);
  d->generatingChat = chat;
  d->busy = "chat";
  ui::Tester t([&](const ui::Context& ctx) { d->view(ctx); }, murlo::app::kWindowWidth, murlo::app::kWindowHeight);
  // Tokens of a word and the space before it, as a model's tokenizer mostly gives them.
  const std::string text = typicalReply();
  std::vector<std::string> tokens;
  for (size_t i = 0; i < text.size();) {
    size_t j = i + 1;
    while (j < text.size() && text[j] != ' ' && text[j] != '\n' && j - i < 6) j++;
    tokens.push_back(text.substr(i, j - i));
    i = j;
  }
  frameTimes ft;
  size_t next = 0;
  for (auto _ : state) {
    murlo::inference::Delta token;
    token.Content = tokens[next++ % tokens.size()];
    timeFrame(state, ft, [&] {
      d->applyReplyDelta(chat, 200, token);
      t.Frame();
    });
  }
  ft.report(state, {0.5}, unchangedCpuMs, true);
  state.counters["tokens"] = static_cast<double>(tokens.size());
  d->busy.clear();
  d->shutdown();
  (void)base::os::RemoveAll(dir);
}
BENCHMARK(BM_StreamedParagraphToken)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

// A controller on the Benchmark tab whose stored capacity test measured 1,000 cases of one
// model: 16 context sizes by up to 64 requests.
std::unique_ptr<desktop> capacityOf(const std::string& dir, size_t n) {
  std::unique_ptr<desktop> d = *murlo::app::newDesktop(dir);
  murlo::domain::Model m;
  m.ID = "local-00000000000000000000000a";
  m.Name = "Tiny Chat 1B";
  murlo::domain::CapacityResult r;
  r.Options = murlo::domain::DefaultCapacityOptions();
  r.Options.SearchMode = "full";
  r.Options.ModelIDs = {m.ID};
  r.Options.MaxParallel = 64;
  for (int64_t c = 1; c <= 16; c++) r.Options.Contexts.push_back(1024 * c);
  r.Backend = "vulkan";
  r.Models = {m};
  r.CompletedAt = 1;
  for (size_t i = 0; i < n; i++) {
    murlo::domain::CapacityCase c;
    c.ModelIDs = {m.ID};
    c.ContextSize = r.Options.Contexts[(i / 64) % 16];
    c.Parallel = static_cast<int64_t>(1 + i % 64);
    c.Status = i % 7 == 0 ? "timeout" : "passed";
    c.TotalTPS = 90.0 + static_cast<double>(i % 13);
    c.SlowestTPS = 60.0 / static_cast<double>(c.Parallel);
    c.P95FirstTokenSeconds = 0.05 * static_cast<double>(c.Parallel);
    c.P95Seconds = 3.0 + static_cast<double>(c.Parallel);
    c.PeakResidentBytes = 900'000'000 + static_cast<int64_t>(i) * 1'000'000;
    c.PeakResidentKnown = true;
    murlo::domain::MemoryInfo mem;
    mem.Buffers = {{"Vulkan0", "model", 700'000'000, false}};
    c.Memory = {{m.ID, mem}};
    r.Cases.push_back(std::move(c));
  }
  d->state.Settings.CapacityBenchmark = std::move(r);
  d->modelsOpen = true;
  d->modelsTab = "Benchmark";
  return d;
}

void BM_CapacityResultsScrollFrame(benchmark::State& state) {
  const std::string dir = tempDir();
  std::unique_ptr<desktop> d = capacityOf(dir, 1000);
  ui::Tester t([&](const ui::Context& ctx) { d->view(ctx); }, murlo::app::kWindowWidth, murlo::app::kWindowHeight);
  frameTimes ft;
  int step = 0;
  for (auto _ : state) {
    // Down into the table and back, one wheel step at a time.
    ui::surfaceEvent e;
    e.Kind = ui::evWheel;
    e.X = 700;
    e.Y = 500;
    e.DY = (step++ / 50) % 2 == 0 ? 120 : -120;
    e.Precise = true;
    t.rt().event(e);
    timeFrame(state, ft, [&] { t.Frame(); });
  }
  ft.report(state, {0.5, 0.99}, unchangedCpuMs);
  d->shutdown();
  (void)base::os::RemoveAll(dir);
}
BENCHMARK(BM_CapacityResultsScrollFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

// One letter typed into the composer of a 200-message chat: the frame that shows it, median.
// The glass under the composer has the same messages beneath it in every frame.
void BM_ComposerLetter(benchmark::State& state) {
  const std::string dir = tempDir();
  std::unique_ptr<desktop> d = chatOf(dir, 200);
  ui::Tester t([&](const ui::Context& ctx) { d->view(ctx); }, murlo::app::kWindowWidth, murlo::app::kWindowHeight);
  frameTimes ft;
  for (auto _ : state) {
    if (d->draft.size() > 60) d->draft.clear();
    d->draft += "a";
    timeFrame(state, ft, [&] { t.Frame(); });
  }
  ft.report(state, {0.5}, unchangedCpuMs, true);
  d->shutdown();
  (void)base::os::RemoveAll(dir);
}
BENCHMARK(BM_ComposerLetter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
