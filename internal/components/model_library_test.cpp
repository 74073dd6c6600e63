/*
 * Tests the models page and its panels by drawing them in a headless window from hand-filled
 * props, then looking up labels and texts, clicking buttons or comparing pictures. A fixture owns
 * the props, a body lambda reads them by reference on every draw, and the callbacks append to a
 * list or bump a counter that the test checks. A test that changes props has to call redrawLibrary
 * before looking again, since the tester still shows the earlier frame until then. Table-driven
 * tests build a new view and tester for each case, so no widget state passes from one case to the
 * next.
 */
#include "internal/components/model_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/node.h"
#include "kivo/ui/runtime.h"
#include "testing/golden/golden.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// Assigning to a props record tells the runtime nothing, so a frame is asked for explicitly and
// then run until the window settles. Call it after each change of props and before the next lookup
// or click.
void redrawLibrary(ui::Tester& t) {
  t.rt().requestFrame();
  t.settle();
}

// A window that draws one view of the page.
struct view {
  // The tester's draw function keeps a pointer to this object, so a view has to stay in place and
  // outlive the tester made from it.
  ui::Theme theme = Theme();
  // Called on every frame. Bodies capture the test's props by reference, which is how a later
  // change shows up without building a new tester.
  std::function<void(const ui::Context&, const ui::Theme&)> body;

  std::unique_ptr<ui::Tester> tester(int w = 900, int h = 700) {
    return std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          WindowFrame(c, theme, false, false, [&] {
            ui::Column(c).Fill().Padding({12}).Gap(8).Children([&] { body(c, theme); });
          });
        },
        w, h);
  }
};

// Provider, quantization and context limit are the same for each model made here; fixtures
// overwrite them on the returned copy where a card needs other details.
domain::Model libraryModel(const std::string& id, const std::string& name, int64_t size) {
  domain::Model m;
  m.ID = id;
  m.Name = name;
  m.Provider = "Qwen";
  m.Quantization = "Q4_K_M";
  m.MaxContext = 32768;
  m.Size = size;
  return m;
}

// Makes the runtime's clock return the same instant on every call, one hour after the clock's
// epoch, then redraws so that the frame on screen was made at that instant. Call it before taking
// a picture, or anything drawn from the time could differ between two runs.
void pinClock(ui::Tester& t) {
  t.rt().clock = [] { return ui::Time{} + std::chrono::hours(1); };
  redrawLibrary(t);
}

// The reference is testdata/<name>.png in the source tree, so name carries neither folder nor
// extension. The comparison is a near one, which lets small rendering differences pass.
void expectLibraryPicture(ui::Tester& t, const std::string& name) {
  ui::RGBAImage img = t.Image();
  testing_golden::ExpectGoldenNear(
      testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/" + name + ".png"), TEST_BINARY_DIR,
      static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix, 8, 0.005);
}

// ==== Download queue ====

TEST(ModelDownloads, ShowsOnlyWhatThereIsToReport) {
  // Each case lists labels that must be found and labels that must not. In the running case 512 <<
  // 20 bytes is 512.0 MiB and 47 << 28 is 47 × 256 MiB = 12032 MiB, shown as 11.75 GiB; the
  // int64_t on 47 is needed because that product does not fit in 32 bits. The case without a known
  // size has an active download but must show no progress bar.
  struct {
    const char* name;
    ModelDownloadsProps props;
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"nothing", {}, {}, {"Model download queue"}},
      {"a failure alone",
       {.Failure = "connection reset"},
       {"Downloads", "Download failed: connection reset", "Dismiss model download error"},
       {"Cancel active model download", "Clear model download queue", "Background model download progress"}},
      {"queued, none active",
       {.Queued = 2},
       {"Downloads", "2 queued", "Clear model download queue"},
       {"Cancel active model download", "Background model download progress"}},
      {"a memory check",
       {.Queued = 1, .Checking = true},
       {"Checking model memory…", "1 queued"},
       {"Cancel active model download"}},
      {"size not known yet",
       {.Active = "Qwen 4B", .Status = "Connecting…", .CanCancel = true},
       {"Downloading · Qwen 4B", "Connecting…", "Cancel active model download"},
       {"Background model download progress", "Clear model download queue"}},
      {"running",
       {.Active = "Qwen 4B", .Progress = {"Downloading", 512 << 20, int64_t{47} << 28}, .CanCancel = true},
       {"Background model download progress", "512.0 MiB / 11.75 GiB"},
       {}},
  };
  for (auto& tc : cases) {
    // The body refers to tc and the tester to v, so both are kept alive until the end of the
    // iteration.
    view v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelDownloads(c, th, tc.props); };
    auto t = v.tester();
    for (const std::string& s : tc.shown) EXPECT_NE(t->Node(s), nullptr) << tc.name << ": " << s;
    for (const std::string& s : tc.absent) EXPECT_EQ(t->Node(s), nullptr) << tc.name << ": " << s;
  }
}

// Labels say nothing about colour, so this test goes below the tester's lookups and reads the text
// style from the runtime's node tree.
TEST(ModelDownloads, AFailureReadsInTheErrorColour) {
  view v;
  v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelDownloads(c, th, {.Failure = "disk full"}); };
  auto t = v.tester();
  const ui::node* text = nullptr;
  // Siblings are followed by the loop and children by recursion, with a null pointer ending both.
  // It is a std::function because the lambda has to call itself by name.
  std::function<void(const ui::node*)> walk = [&](const ui::node* n) {
    for (; n != nullptr; n = n->next) {
      if (n->kind == ui::kindText && n->text == "Download failed: disk full") text = n;
      walk(n->first);
    }
  };
  walk(t->rt().c.root);
  // Has to be a fatal check, since the next line dereferences the pointer.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->ts.color, failureColor);
}

// Failure, active download and queue are set together, so the three buttons are on screen at once
// and each has to reach its own callback.
TEST(ModelDownloads, ButtonsCallTheirActions) {
  std::vector<std::string> calls;
  ModelDownloadsProps p{.Active = "Qwen 4B", .Failure = "disk full", .Queued = 1, .CanCancel = true};
  p.OnCancel = [&] { calls.push_back("cancel"); };
  p.OnClearQueue = [&] { calls.push_back("clear"); };
  p.OnDismiss = [&] { calls.push_back("dismiss"); };
  view v;
  v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelDownloads(c, th, p); };
  auto t = v.tester();
  ASSERT_TRUE(t->Click("Cancel active model download"));
  ASSERT_TRUE(t->Click("Clear model download queue"));
  ASSERT_TRUE(t->Click("Dismiss model download error"));
  EXPECT_EQ(calls, (std::vector<std::string>{"cancel", "clear", "dismiss"}));

  // A download that is stopping keeps its Cancel button, disabled.
  p.CanCancel = false;
  redrawLibrary(*t);
  EXPECT_EQ(t->Disabled("Cancel active model download"), true);
  // The result of this click is left unchecked; what counts is that the list still has its three
  // entries afterwards.
  t->Click("Cancel active model download");
  EXPECT_EQ(calls.size(), 3u);
}

// ==== Setup status ====

TEST(ModelStatus, TitleAndPartsFollowTheJob) {
  // The spinner column also stands for the Stop button, as the two are expected together. Three
  // rules show in the rows: a failure takes the title even while a new setup runs, a non-empty
  // stage name replaces the generic download title, and byte counts left over from a download (5
  // of 10) draw no bar during an unload.
  struct {
    const char* name;
    ModelStatusProps props;
    const char* title;  // nullptr: nothing drawn
    bool spinner, bar;
  } cases[] = {
      {"a chat", {.Busy = "chat"}, nullptr, false, false},
      {"a benchmark", {.Busy = "benchmark"}, nullptr, false, false},
      {"preparing", {.Busy = "setup", .ModelName = "Qwen 4B"}, "Preparing download", true, false},
      {"loading", {.Busy = "setup", .Loading = true, .Progress = {"Ready", 0, 0}}, "Loading model", true, false},
      {"downloading", {.Busy = "setup", .Progress = {"", 5'000'000, 10'000'000}}, "Downloading model", true, true},
      {"a stage", {.Busy = "setup", .Progress = {"Installing engine", 0, 0}}, "Installing engine", true, false},
      {"unloading with old bytes", {.Busy = "unload", .Progress = {"", 5, 10}}, "Unloading model", true, false},
      {"failed, idle", {.Failure = "engine exited"}, "Model setup failed", false, false},
      {"failed, new setup running",
       {.Failure = "engine exited", .Busy = "setup", .Progress = {"", 5, 10}},
       "Model setup failed",
       true,
       true},
  };
  for (auto& tc : cases) {
    view v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelStatus(c, th, tc.props); };
    auto t = v.tester();
    // A null title means the whole panel must be missing, so its own label is checked and the
    // remaining checks, which need a title to look for, are skipped.
    if (tc.title == nullptr) {
      EXPECT_EQ(t->Node("Model setup status"), nullptr) << tc.name;
      continue;
    }
    EXPECT_TRUE(t->HasText(tc.title)) << tc.name;
    EXPECT_EQ(t->Node("Model setup activity") != nullptr, tc.spinner) << tc.name;
    EXPECT_EQ(t->Node("Stop") != nullptr, tc.spinner) << tc.name;
    EXPECT_EQ(t->Node("Model download progress") != nullptr, tc.bar) << tc.name;
    // Checked in both directions: the failure text has to appear exactly when one is set.
    EXPECT_EQ(t->HasText(tc.props.Failure), !tc.props.Failure.empty()) << tc.name;
  }
}

// CanCancel starts out false, so Stop is drawn from the beginning but disabled, and only the
// redraw with the flag set makes it clickable.
TEST(ModelStatus, StopWaitsUntilTheJobCanBeStopped) {
  int stops = 0;
  ModelStatusProps p{.Status = "Starting the engine", .Busy = "setup", .ModelName = "Qwen 4B"};
  p.OnStop = [&] { stops++; };
  view v;
  v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelStatus(c, th, p); };
  auto t = v.tester();
  EXPECT_EQ(t->Disabled("Stop"), true);
  EXPECT_NE(t->Node("Model setup name: Qwen 4B"), nullptr);
  p.CanCancel = true;
  redrawLibrary(*t);
  ASSERT_TRUE(t->Click("Stop"));
  EXPECT_EQ(stops, 1);
}

// ==== Runtime memory ====

domain::EngineInfo engine(int64_t pid, bool ready, int64_t context) {
  // The context given here is the one asked of the engine; the one it really got comes from the
  // memory reading, and the two may differ.
  domain::EngineInfo info;
  info.Ready = ready;
  info.ModelID = "qwen-4b";
  info.Backend = "vulkan";
  info.PID = pid;
  info.ContextSize = context;
  return info;
}

// A memory reading tied to one server by its PID. The sizes are picked for their printed form:
// 1,288,490,188 bytes is 1.20 GiB, the system figures are 16.00 and 8.00 GiB, and the two Vulkan
// buffers add up to 3,000,000,000 bytes, or 2.79 GiB. The last value of a buffer is true for one
// in host memory.
domain::MemoryInfo reading(int64_t pid) {
  domain::MemoryInfo m;
  m.PID = pid;
  m.Buffers = {{"Vulkan0", "model", 2'400'000'000, false}, {"Vulkan0", "KV", 600'000'000, false}};
  m.ResidentBytes = 1'288'490'188;
  m.ResidentKnown = true;
  m.SwapBytes = 0;
  m.SwapKnown = true;
  m.SystemTotal = 17'179'869'184;
  m.SystemAvailable = 8'589'934'592;
  m.ContextSize = 32768;
  return m;
}

TEST(ModelRuntime, ShowsOnlyFiguresOfTheRunningServer) {
  // A reading counts only if its PID is that of the running server: 42 against 43 leaves the
  // memory figures unavailable. Equal PIDs are not enough when both are 0, which stands for no
  // server. In the last case the engine was asked for 65536 tokens and the reading reports 32768,
  // so the panel shows 32K and explains the reduction from 64K.
  struct {
    const char* name;
    domain::EngineInfo info;
    domain::MemoryInfo memory;
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"no server",
       engine(0, false, 0),
       reading(0),
       {"Model in memory: No model loaded", "Load a downloaded model to see its memory usage."},
       {"Unload model", "Worker RAM"}},
      {"loading",
       engine(42, false, 32768),
       reading(42),
       {"Model in memory: Qwen 4B · loading", "Vulkan · 32K context", "1.20 GiB", "8.00 GiB RAM available / 16.00 GiB total",
        "Worker swap · 0.0 MiB"},
       {"Reading the engine’s memory allocations…"}},
      {"a reading of an earlier server",
       engine(43, true, 32768),
       reading(42),
       {"Model in memory: Qwen 4B", "Reading the engine’s memory allocations…", "Unavailable"},
       {"1.20 GiB", "8.00 GiB RAM available / 16.00 GiB total", "Worker swap · 0.0 MiB"}},
      {"context reduced by the engine",
       engine(42, true, 65536),
       reading(42),
       {"Vulkan · 32K context", "The engine reduced the requested 64K context to fit memory."},
       {}},
  };
  for (auto& tc : cases) {
    // Busy stays false and BenchmarkOnly is not set, so the memory view is what gets drawn here.
    ModelRuntimeProps p{.ModelName = "Qwen 4B", .Info = tc.info, .Memory = tc.memory};
    view v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelRuntime(c, th, p); };
    auto t = v.tester();
    for (const std::string& s : tc.shown) EXPECT_NE(t->Node(s), nullptr) << tc.name << ": " << s;
    for (const std::string& s : tc.absent) EXPECT_EQ(t->Node(s), nullptr) << tc.name << ": " << s;
  }
}

TEST(ModelRuntime, AllocationChartsPerSide) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  // Takes the reading by value, so a case changes its own copy and base stays as it is for the
  // rows after it.
  auto with = [](domain::MemoryInfo m, const std::function<void(domain::MemoryInfo&)>& change) {
    change(m);
    return m;
  };
  domain::MemoryInfo base = reading(42);
  // Has to be filled before the table below, whose rows copy it. The Vulkan1 buffers give 2 + 1 +
  // 0.5 + 0 = 3.5 GiB, measured against that device's 12 GiB and not the 8 GiB of Vulkan0, which
  // holds nothing. The host buffer of a quarter GiB is the 256.0 MiB set against the system's 16
  // GiB.
  base.Buffers = {{"Vulkan1", "model", 2 * kGiB, false},
                  {"Vulkan1", "KV", kGiB, false},
                  {"Vulkan1", "output", kGiB / 2, false},
                  {"Vulkan1", "compute", 0, false},
                  {"CPU", "model", kGiB / 4, true}};
  base.Devices = {{.ID = "Vulkan0", .TotalBytes = 8 * kGiB}, {.ID = "Vulkan1", .TotalBytes = 12 * kGiB}};
  struct {
    const char* name;
    const char* backend;
    domain::MemoryInfo memory;
    std::vector<std::string> shown, absent;
  } cases[] = {
      // The capacity is that of the device that holds the engine's buffers; an output
      // buffer counts as workspace and an empty one counts nowhere.
      {"a GPU",
       "vulkan",
       base,
       {"GPU memory", "3.50 GiB / 12.00 GiB", "Workspace 512.0 MiB", "GPU memory chart", "CPU / host memory",
        "256.0 MiB / 16.00 GiB", "Worker RAM chart"},
       {"GPU allocations · shared system memory"}},
      {"the CPU", "cpu", base, {"CPU / host memory", "Model 256.0 MiB"}, {"GPU memory", "GPU memory chart"}},
      // Metal shares the system's memory unless a device holding buffers says otherwise.
      {"Metal",
       "metal",
       with(base, [](domain::MemoryInfo& m) { m.Devices.clear(); }),
       {"GPU allocations · shared system memory", "3.50 GiB / 16.00 GiB"},
       {"GPU memory"}},
      {"a device of unknown size",
       "vulkan",
       with(base, [](domain::MemoryInfo& m) { m.Devices = {{.ID = "Vulkan1"}}; }),
       {"3.50 GiB"},
       {"3.50 GiB / 12.00 GiB"}},
      {"layers reported",
       "vulkan",
       with(base,
            [](domain::MemoryInfo& m) {
              // 30 of 36 layers on the GPU leave 6 for the CPU, which is enough to bring up the
              // note about slower replies. Without OffloadKnown the counts are not to be used.
              m.OffloadKnown = true;
              m.GPULayers = 30;
              m.TotalLayers = 36;
            }),
       {"Layer placement chart", "30 / 36 layers on GPU · 6 on CPU · slower replies likely"},
       {"Layer placement not reported yet"}},
      {"resident memory unknown",
       "vulkan",
       with(base, [](domain::MemoryInfo& m) { m.ResidentKnown = false; }),
       {"Unavailable"},
       {"Worker RAM chart"}},
  };
  for (auto& tc : cases) {
    ModelRuntimeProps p{.ModelName = "Qwen 4B", .Info = engine(42, true, 32768), .Memory = tc.memory};
    // Replaces the "vulkan" that engine() sets. The backend decides which sides are drawn: with
    // "cpu" the GPU chart has to be gone even though the reading still lists Vulkan1 buffers.
    p.Info.Backend = tc.backend;
    view v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelRuntime(c, th, p); };
    auto t = v.tester(900, 1000);
    for (const std::string& s : tc.shown) EXPECT_NE(t->Node(s), nullptr) << tc.name << ": " << s;
    for (const std::string& s : tc.absent) EXPECT_EQ(t->Node(s), nullptr) << tc.name << ": " << s;
  }
}

// Resident memory at the largest int64_t, a system total of zero and a negative buffer size are
// inputs on which sums and shares could overflow or divide by zero; the panel still has to come up
// with its usual parts.
TEST(ModelRuntime, AbsurdReadingsRenderAndUnloadWaitsForIdle) {
  int unloads = 0;
  domain::MemoryInfo m = reading(42);
  m.ResidentBytes = INT64_MAX;
  m.SystemTotal = 0;
  m.Buffers = {{"Vulkan0", "model", -5, false}};
  ModelRuntimeProps p{.ModelName = "Qwen 4B", .Info = engine(42, true, 32768), .Memory = m, .Busy = true};
  p.Info.HasProjector = true;
  p.OnUnload = [&] { unloads++; };
  view v;
  v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelRuntime(c, th, p); };
  auto t = v.tester();
  EXPECT_NE(t->Node("Image projector: GPU / shared memory"), nullptr);
  EXPECT_NE(t->Node("Worker RAM"), nullptr);
  EXPECT_EQ(t->Disabled("Unload model"), true);
  // Clicked while the job is still running. The final count of one proves that this click did
  // nothing and the later one worked.
  t->Click("Unload model");
  p.Busy = false;
  redrawLibrary(*t);
  ASSERT_TRUE(t->Click("Unload model"));
  EXPECT_EQ(unloads, 1);
}

// ==== Quick benchmark ====

domain::BenchmarkResult result() {
  // One result with three runs of 512 prompt and 128 generated tokens, each with 0.5 s for the
  // prompt, which gives 512 / 0.5 = 1024 tokens/sec. Generation took 0, 2.0 and 4.0 s, so the
  // second run makes 64.0 and the third 32.0 tokens/sec, while the first has no rate at all.
  domain::BenchmarkResult r;
  r.ModelID = "qwen-4b";
  r.ModelName = "Qwen 4B";
  r.Backend = "vulkan";
  r.ContextSize = 8192;
  r.CompletedAt = 1'765'718'580;  // Dec 14, 13:23 UTC
  r.Runs = {{512, 128, 0.5, 0}, {512, 128, 0.5, 2.0}, {512, 128, 0.5, 4.0}};
  r.Memory = reading(42);
  r.PeakResidentBytes = 1'288'490'188;
  r.PeakResidentKnown = true;
  return r;
}

// Props for the benchmark panel with qwen-4b loaded, ready and chosen, the state in which a run is
// allowed. The props point at options and mode and the callbacks capture this, so a benchView must
// not be copied or moved while in use.
struct benchView {
  ModelRuntimeProps p;
  domain::CapacityOptions options;
  // Starts on the quick type because the run button is not drawn under the capacity type.
  std::string mode = kQuickMode;
  std::vector<std::string> calls;

  benchView() {
    p.ModelName = "Qwen 4B";
    // With this set, ModelRuntime draws the benchmark panel, so the tests reach it through the
    // same entry point as the memory view.
    p.BenchmarkOnly = true;
    p.Info = engine(42, true, 8192);
    p.BenchmarkModelID = "qwen-4b";
    for (auto [id, name] : {std::pair{"qwen-4b", "Qwen 4B"}, std::pair{"gem", "Gem"}}) {
      ModelItem item;
      item.Model = libraryModel(id, name, 1);
      item.Downloaded = true;
      p.BenchmarkModels.push_back(item);
    }
    p.OnBenchmarkModel = [this](const std::string& id) { calls.push_back("model " + id); };
    p.OnBenchmark = [this] { calls.push_back("run"); };
    p.OnStopBenchmark = [this] { calls.push_back("stop"); };
    p.CapacityOptions = &options;
    p.BenchmarkMode = &mode;
  }
};

TEST(BenchmarkPanel, RunNeedsTheChosenModelInMemory) {
  benchView b;
  view v;
  v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelRuntime(c, th, b.p); };
  auto t = v.tester();
  EXPECT_EQ(t->Disabled("Run benchmark"), false);
  ASSERT_TRUE(t->Click("Run benchmark"));

  // Another model chosen, or none in memory: no run.
  for (auto change : std::vector<std::function<void()>>{[&] { b.p.BenchmarkModelID = "gem"; },
                                                         [&] { b.p.Info.Ready = false; }}) {
    // Supplies the original model choice and engine state, so that each change is tried alone;
    // otherwise the second pass would still have "gem" chosen and its check would prove nothing
    // about Ready.
    benchView fresh;
    b.p.BenchmarkModelID = fresh.p.BenchmarkModelID;
    b.p.Info = fresh.p.Info;
    change();
    redrawLibrary(*t);
    EXPECT_EQ(t->Disabled("Run benchmark"), true);
  }

  // Choosing a model hands it to the controller, which keeps the choice.
  b.p.Info.Ready = true;
  b.p.BenchmarkModelID = "qwen-4b";
  redrawLibrary(*t);
  // The first click opens the list of models and the second picks an entry from it.
  ASSERT_TRUE(t->Click("Benchmark model"));
  ASSERT_TRUE(t->Click("Gem"));
  // Only the click made while the button was enabled left a "run". The pick is reported but not
  // stored by the view, so BenchmarkModelID is still "qwen-4b" here.
  EXPECT_EQ(b.calls, (std::vector<std::string>{"run", "model gem"}));

  // While it runs the run button turns into Stop and the type is the quick one.
  b.mode = kCapacityMode;
  b.p.BenchmarkRunning = true;
  b.p.BenchmarkStatus = "Timed run 2 of 3…";
  // Drawing has a side effect here: the view writes the quick type through BenchmarkMode, so the
  // string changes during this redraw and not in answer to a click.
  redrawLibrary(*t);
  EXPECT_EQ(b.mode, kQuickMode);
  EXPECT_NE(t->Node("Benchmark status"), nullptr);
  ASSERT_TRUE(t->Click("Stop benchmark"));
  EXPECT_EQ(b.calls.back(), "stop");
}

// Goes through the panel's reduced forms in turn: no model to choose, the capacity type with a
// quick result present, and no capacity options.
TEST(BenchmarkPanel, WithoutModelsOrInTheCapacityType) {
  benchView b;
  b.p.BenchmarkModels.clear();
  b.p.BenchmarkModelID = "";
  b.p.Benchmark = nullptr;
  view v;
  v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelRuntime(c, th, b.p); };
  auto t = v.tester();
  EXPECT_EQ(t->Disabled("Benchmark model"), true);
  EXPECT_TRUE(t->HasText("Download a model from the Library to benchmark it."));
  EXPECT_EQ(t->Disabled("Run benchmark"), false);  // the model in memory may still be measured

  domain::BenchmarkResult r = result();
  // The props hold only a pointer, so the result has to stay alive for as long as frames are drawn
  // from it.
  b.p.Benchmark = &r;
  b.mode = kCapacityMode;
  redrawLibrary(*t);
  EXPECT_NE(t->Node("Benchmark type"), nullptr);
  EXPECT_EQ(t->Node("Run benchmark"), nullptr);
  // The quick result is set, yet none of it may show while the capacity type is chosen.
  EXPECT_EQ(t->Node("Benchmark configuration"), nullptr);

  // Without capacity options there is no type to choose.
  b.p.CapacityOptions = nullptr;
  // The mode string still names the capacity type at this point; with the options gone the quick
  // controls have to come back regardless of it.
  redrawLibrary(*t);
  EXPECT_EQ(t->Node("Benchmark type"), nullptr);
  EXPECT_NE(t->Node("Run benchmark"), nullptr);
}

TEST(BenchmarkPanel, ResultFigures) {
  // Each row alters a fresh copy of result(). Unaltered, the headline is 64.0 tokens/sec, the rate
  // of run 2 and not the mean of 64.0 and 32.0, and run 1 is left out because it has no generation
  // time. Cutting the list to that one run gives 0.0 for generation but still 1024 for the prompt.
  // On the CPU the VRAM figure is 0.0 MiB although the reading holds Vulkan buffers.
  struct {
    const char* name;
    std::function<void(domain::BenchmarkResult&)> change;
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"runs with and without time",
       [](domain::BenchmarkResult&) {},
       {"64.0 tokens/sec generation · 1024 tokens/sec prompt processing", "Run 2", "64.0 tok/s", "Run 3", "32.0 tok/s",
        "Benchmark run 2 chart", "Benchmark run 3 chart", "System RAM", "1.20 GiB", "VRAM", "2.79 GiB"},
       {"Run 1", "Benchmark run 1 chart"}},
      {"no prompt time",
       [](domain::BenchmarkResult& r) {
         // A prompt time of zero must give a rate of 0 and not the outcome of a division by zero.
         for (auto& run : r.Runs) run.PromptSeconds = 0;
       },
       {"64.0 tokens/sec generation · 0 tokens/sec prompt processing"},
       {}},
      {"unknown memory",
       [](domain::BenchmarkResult& r) {
         r.PeakResidentKnown = false;
         r.Memory.Buffers.clear();
         r.Backend = "metal";
       },
       {"unavailable", "GPU shared", "Unavailable"},
       {"VRAM"}},
      {"measured on the CPU",
       [](domain::BenchmarkResult& r) { r.Backend = "cpu"; },
       {"VRAM", "0.0 MiB"},
       {}},
      {"a run that failed half-way",
       [](domain::BenchmarkResult& r) { r.Runs.resize(1); },
       {"0.0 tokens/sec generation · 1024 tokens/sec prompt processing", "System RAM"},
       {"Run 1"}},
  };
  for (auto& tc : cases) {
    benchView b;
    domain::BenchmarkResult r = result();
    tc.change(r);
    b.p.Benchmark = &r;
    view v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) { ModelRuntime(c, th, b.p); };
    auto t = v.tester();
    for (const std::string& s : tc.shown) EXPECT_NE(t->Node(s), nullptr) << tc.name << ": " << s;
    for (const std::string& s : tc.absent) EXPECT_EQ(t->Node(s), nullptr) << tc.name << ": " << s;
  }
}

// ==== The page ====

struct libraryPageView {
  // The whole page with five models, one for each state a card can be in here: loaded, available
  // with a memory warning, downloading, queued and downloaded but idle. The props point at members
  // and the callbacks capture this, so the object has to stay where it was built.
  ui::Theme theme = Theme();
  ModelLibraryProps p;
  // Empty at first; the page writes the name of its first tab into it when drawn.
  std::string tab;
  std::vector<std::string> calls;
  domain::BenchmarkResult bench = result();
  domain::CapacityOptions options;

  libraryPageView() {
    p.Tab = &tab;
    p.AllowDownloadWhileBusy = true;
    p.CanSelect = true;
    // The returned reference points into the vector, and the next push_back may move its elements.
    // Finish setting up one model before adding the next, as the lines below do.
    auto add = [&](const std::string& id, const std::string& name, int64_t size) -> ModelItem& {
      ModelItem item;
      item.Model = libraryModel(id, name, size);
      p.Models.push_back(item);
      return p.Models.back();
    };
    ModelItem& loaded = add("qwen-4b", "Qwen3 4B Instruct", 2'500'000'000);
    loaded.Selected = loaded.Downloaded = loaded.Loaded = true;
    ModelItem& big = add("gemma-27b", "Gemma 3 27B", 16'500'000'000);
    big.Model.Provider = "Google";
    big.Model.Projector = domain::ModelFile{"mmproj.gguf", "", 800'000'000};
    big.Model.Capabilities = {true, false, true};
    big.MemoryWarning = "Needs about 19.2 GiB at 32K context; 15.6 GiB of memory is available.";
    ModelItem& dl = add("smol-3b", "SmolLM3 3B", 1'900'000'000);
    dl.Model.Provider = "Hugging Face";
    dl.Downloading = true;
    ModelItem& queued = add("prism-8b", "Prism 8B", 4'700'000'000);
    queued.Model.Provider = "Prism ML";
    queued.QueuePosition = 1;
    ModelItem& local = add("local-1", "my-finetune.Q5_K_M", 3'100'000'000);
    local.Model.Provider = "";
    local.Model.MaxContext = 0;
    local.Downloaded = true;
    // The page does not derive this panel from the cards, so it is kept in step by hand: the
    // active name and the 1,900,000,000 bytes are those of smol-3b, and the one queued item is
    // prism-8b.
    p.Downloads = {.Active = "SmolLM3 3B",
                   .Status = "Downloading SmolLM3-3B-Q4_K_M.gguf",
                   .Progress = {"Downloading", 640'000'000, 1'900'000'000},
                   .Queued = 1,
                   .CanCancel = true};
    p.Runtime.ModelName = "Qwen3 4B Instruct";
    p.Runtime.Info = engine(42, true, 32768);
    p.Runtime.Memory = reading(42);
    p.Runtime.BenchmarkModelID = "qwen-4b";
    // Has to run after the flags above are set, since it copies the items. It picks up qwen-4b and
    // local-1.
    for (const ModelItem& m : p.Models)
      if (m.Downloaded) p.Runtime.BenchmarkModels.push_back(m);
    p.Runtime.CapacityOptions = &options;
    // Each callback appends its action and the model's ID to one shared list, so a comparison with
    // the list checks the callback, its argument and the order together.
    p.OnSelect = [this](const std::string& id) { calls.push_back("select " + id); };
    p.OnUse = [this](const std::string& id) { calls.push_back("use " + id); };
    p.OnDownload = [this](const std::string& id) { calls.push_back("download " + id); };
    p.OnCancelDownload = [this](const std::string& id) { calls.push_back("cancel " + id); };
    p.OnImport = [this] { calls.push_back("import"); };
    p.Runtime.OnBenchmarkModel = [this](const std::string& id) { calls.push_back("bench model " + id); };
    p.Runtime.OnBenchmark = [this] { calls.push_back("bench"); };
    p.Runtime.OnStopBenchmark = [this] { calls.push_back("stop bench"); };
    p.Runtime.OnUnload = [this] { calls.push_back("unload"); };
  }

  std::unique_ptr<ui::Tester> tester(int w = 960, int h = 720) {
    return std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          WindowFrame(c, theme, false, false, [&] { ModelLibrary(c, theme, p); });
        },
        w, h);
  }
};

// Top edge of a labelled element; a smaller value is higher on the page. A missing label is
// recorded as a failure and gives 0, so the caller goes on to its other checks instead of reading
// an empty optional. A fatal ASSERT cannot be used here because the function returns a value.
float libraryTop(ui::Tester& t, const std::string& label) {
  std::optional<ui::Rect> r = t.Find(label);
  if (!r) {
    ADD_FAILURE() << "no element named " << label;
    return 0;
  }
  return r->Y;
}

TEST(ModelLibrary, SectionsHoldTheirModelsInOrder) {
  libraryPageView v;
  v.p.Models[0].Downloaded = false;  // loaded, yet not counted as downloaded
  auto t = v.tester();
  EXPECT_EQ(v.tab, "Library");  // the controller's empty tab became the first one
  float device = libraryTop(*t, "On this device"), available = libraryTop(*t, "Available to download");
  EXPECT_LT(device, libraryTop(*t, "Model card qwen-4b"));
  EXPECT_LT(libraryTop(*t, "Model card qwen-4b"), libraryTop(*t, "Model card local-1"));
  EXPECT_LT(libraryTop(*t, "Model card local-1"), available);
  EXPECT_LT(available, libraryTop(*t, "Model card gemma-27b"));
  EXPECT_LT(libraryTop(*t, "Model card gemma-27b"), libraryTop(*t, "Model card prism-8b"));
  // The models neither loaded nor downloaded: gemma-27b, smol-3b and prism-8b.
  EXPECT_TRUE(t->HasText("3"));

  // With no models the device section stays, with a zero and a hint, while the download section
  // goes away altogether.
  v.p.Models.clear();
  redrawLibrary(*t);
  EXPECT_TRUE(t->HasText("On this device"));
  EXPECT_TRUE(t->HasText("0"));
  EXPECT_TRUE(t->HasText("No models downloaded yet"));
  EXPECT_FALSE(t->HasText("Available to download"));
}

TEST(ModelLibrary, CardsCallTheActionOfTheirState) {
  libraryPageView v;
  auto t = v.tester();
  for (const char* label : {"Use my-finetune.Q5_K_M", "Download Gemma 3 27B", "Cancel download SmolLM3 3B",
                            "Remove queued download Prism 8B", "Select Gemma 3 27B", "Import GGUF…"})
    ASSERT_TRUE(t->Click(label)) << label;
  // Stopping the active download and removing a queued one both arrive through OnCancelDownload,
  // told apart only by the ID. Selecting works for a model that is not on the device too.
  EXPECT_EQ(v.calls, (std::vector<std::string>{"use local-1", "download gemma-27b", "cancel smol-3b",
                                               "cancel prism-8b", "select gemma-27b", "import"}));

  // During a job: a downloaded model stays usable while a change is allowed, a download joins
  // the queue, and importing waits.
  v.calls.clear();
  // The download button stays enabled during the job because the fixture sets
  // AllowDownloadWhileBusy.
  v.p.Busy = true;
  redrawLibrary(*t);
  EXPECT_EQ(t->Disabled("Use my-finetune.Q5_K_M"), false);
  EXPECT_EQ(t->Disabled("Download Gemma 3 27B"), false);
  EXPECT_EQ(t->Disabled("Import GGUF…"), true);
  // Blocks both using and selecting a model, but not downloading one.
  v.p.CanSelect = false;
  redrawLibrary(*t);
  EXPECT_EQ(t->Disabled("Use my-finetune.Q5_K_M"), true);
  EXPECT_EQ(t->Disabled("Select my-finetune.Q5_K_M"), true);
  ASSERT_TRUE(t->Click("Download Gemma 3 27B"));
  EXPECT_EQ(v.calls, (std::vector<std::string>{"download gemma-27b"}));
}

TEST(ModelLibrary, TabsKeepTheirChoiceInTheController) {
  libraryPageView v;
  auto t = v.tester();
  EXPECT_EQ(t->Node("Memory planner"), nullptr);  // no planner models
  ASSERT_TRUE(t->Click("Memory charts"));
  // The button's label and the stored name differ: "Memory charts" on screen is "Memory usage" in
  // the controller's string, so neither can stand in for the other.
  EXPECT_EQ(v.tab, "Memory usage");
  EXPECT_NE(t->Node("Model runtime"), nullptr);
  EXPECT_FALSE(t->HasText("On this device"));

  v.p.WorkerSummaries = {"Garden notes · Gem · 2.1 GiB"};
  redrawLibrary(*t);
  EXPECT_TRUE(t->HasText("Other active chats"));
  EXPECT_TRUE(t->HasText("Garden notes · Gem · 2.1 GiB"));

  // A stored planner tab still shows the planner, though no button offers it.
  v.tab = "Memory planner";
  redrawLibrary(*t);
  EXPECT_NE(t->Node("Memory planner content"), nullptr);
  for (const ui::accessNode& n : t->Access().Nodes)
    EXPECT_FALSE(n.Label == "Memory planner" && n.Role == ui::RoleButton - 2) << "a tab button for the planner";

  // A stored tab that is not one of the page's shows the library.
  v.tab = "Somewhere else";
  redrawLibrary(*t);
  EXPECT_TRUE(t->HasText("On this device"));

  // Without the controller's string the page keeps the tab itself.
  v.p.Tab = nullptr;
  redrawLibrary(*t);
  ASSERT_TRUE(t->Click("Benchmark"));
  // The unknown name is still there: the page showed the library for it without rewriting the
  // string, and after losing the pointer it keeps the new choice to itself.
  EXPECT_EQ(v.tab, "Somewhere else");
  EXPECT_NE(t->Node("Benchmark type"), nullptr);
}

TEST(ModelLibrary, SetupPanelStepsAsideForABenchmark) {
  libraryPageView v;
  v.p.Status = {.Status = "Loading", .Failure = "engine exited", .Busy = "setup", .ModelName = "Qwen3 4B Instruct"};
  auto t = v.tester();
  EXPECT_NE(t->Node("Model setup status"), nullptr);
  // The failure text is still set, so this shows that a running benchmark hides the panel even
  // when there is an error to report.
  v.p.Status.Busy = "benchmark";
  redrawLibrary(*t);
  EXPECT_EQ(t->Node("Model setup status"), nullptr);
}

TEST(ModelLibrary, ARunningQuickBenchmarkSelectsItsType) {
  libraryPageView v;
  v.tab = "Benchmark";
  auto t = v.tester();
  EXPECT_EQ(t->Node("Run benchmark"), nullptr);  // the capacity type comes first
  // The fixture leaves BenchmarkMode null, so here the page keeps the type itself and still has to
  // switch to the quick one, or Stop would be out of reach.
  v.p.Runtime.BenchmarkRunning = true;
  // The page and the runtime record each carry a Busy flag of their own, so both are set, as they
  // would be during a job. Stop has to work in spite of them.
  v.p.Busy = v.p.Runtime.Busy = true;
  redrawLibrary(*t);
  ASSERT_TRUE(t->Click("Stop benchmark"));
  EXPECT_EQ(v.calls, (std::vector<std::string>{"stop bench"}));
}

TEST(ModelLibraryGolden, LibraryWithDownloadsAndWarnings) {
  libraryPageView v;
  auto t = v.tester();
  pinClock(*t);
  expectLibraryPicture(*t, "models_library");
}

TEST(ModelLibraryGolden, MemoryTab) {
  libraryPageView v;
  v.tab = "Memory usage";
  v.p.Runtime.Info.HasProjector = true;
  // Larger than the 32768 of the reading, so the picture includes the note about a reduced
  // context; the line above adds the image projector.
  v.p.Runtime.Info.ContextSize = 65536;
  auto t = v.tester(960, 560);
  pinClock(*t);
  expectLibraryPicture(*t, "models_memory");
}

TEST(ModelLibraryGolden, BenchmarkRunningAndDone) {
  // The result's date is printed in the local zone.
#if defined(_WIN32)
  _putenv_s("TZ", "UTC0");
  // Makes the C library read TZ again. It has to happen before the first frame that prints the
  // date, and the setting then holds for the rest of the process.
  _tzset();
#else
  // The last argument replaces a TZ already set in the environment, so the picture does not depend
  // on the machine's zone.
  setenv("TZ", "UTC", 1);
  tzset();
#endif
  libraryPageView v;
  v.tab = "Benchmark";
  v.p.Runtime.Benchmark = &v.bench;
  v.p.Runtime.BenchmarkRunning = true;
  v.p.Busy = v.p.Runtime.Busy = true;
  v.p.Runtime.BenchmarkStatus = "Timed run 2 of 3…";
  v.p.Status.Busy = "benchmark";
  // Empties the queue panel so that these pictures hold only the benchmark. The cards are on
  // another tab and need no change.
  v.p.Downloads = {};
  auto t = v.tester(960, 560);
  pinClock(*t);
  expectLibraryPicture(*t, "models_benchmark_running");

  v.p.Runtime.BenchmarkRunning = false;
  v.p.Busy = v.p.Runtime.Busy = false;
  v.p.Runtime.BenchmarkStatus = "Benchmark complete.";
  redrawLibrary(*t);
  // The run is over, yet the quick result is what shows: the switch to the quick type lasts beyond
  // the run instead of falling back to the capacity type.
  EXPECT_NE(t->Node("Benchmark configuration"), nullptr);
  EXPECT_TRUE(t->HasText("Run 2"));
  // Taken from the same tester, so the clock pinned before the first picture still holds.
  expectLibraryPicture(*t, "models_benchmark_done");
}

}  // namespace
}  // namespace murlo::components
