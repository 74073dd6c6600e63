// The Models page drawn by the real views from the controller: downloading, cancelling,
// using, unloading and benchmarking a model through its buttons.
#include <gtest/gtest.h>

#include <memory>

#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"
#include "internal/components/model_library.h"
#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace murlo::app {
namespace {

namespace ui = kivo::ui;
using testing::Controller;
using testing::Environment;

struct modelsWindow {
  Controller c;
  ui::Theme theme = components::Theme();
  std::unique_ptr<ui::Tester> t;

  explicit modelsWindow(std::vector<domain::Model> catalog) : c(std::move(catalog)) {}

  ui::Tester& open() {
    c->modelsOpen = true;
    t = std::make_unique<ui::Tester>(
        [this](const ui::Context& ctx) {
          c->tick(base::Time::Now());
          components::WindowFrame(ctx, theme, false, false,
                                  [&] { components::ModelLibrary(ctx, theme, c->modelLibraryProps()); });
        },
        1000, 900);
    return *t;
  }
  // Drains the controller's events until done holds, then draws the page again.
  template <class Pred>
  bool until(Pred done) {
    bool ok = c.Until(done);
    t->rt().requestFrame();
    t->settle();
    return ok;
  }
  bool shows(const std::string& label) {
    for (const ui::accessNode& n : t->Access().Nodes)
      if (n.Label == label) return true;
    return false;
  }
};

TEST(ModelsPage, DownloadCancelUseUnloadAndBenchmarkThroughTheButtons) {
  Environment& env = Environment::Get();
  // The host sends the first bytes of the file and then holds the rest back until the client
  // goes away: the download is under way until it is cancelled, however slow the test runs.
  domain::Model slow = env.Publish("page-slow", false, 6000);
  testing_support::FileHost::Fault fault;
  fault.stall_after = 100;
  env.host.SetFault(env.PathOf(slow.URL(env.host.URL())), fault);
  modelsWindow w({slow});
  domain::Model local = w.c.AddLocal("bench");
  ui::Tester& t = w.open();
  ASSERT_TRUE(w.until([&] { return w.c->hardwareChecked; }));

  // Download, then cancel while it runs: the file is not kept. (A download that fails ends the
  // wait with its failure rather than leaving it waiting.)
  ASSERT_TRUE(t.Click("Download Model page-slow"));
  ASSERT_TRUE(w.until([&] { return w.c->downloads.active != nullptr || !w.c->downloads.failure.empty(); }));
  ASSERT_NE(w.c->downloads.active, nullptr) << w.c->downloads.failure;
  EXPECT_TRUE(t.HasText("Downloading · Model page-slow"));
  ASSERT_TRUE(t.Click("Cancel download Model page-slow"));
  ASSERT_TRUE(w.until([&] { return w.c->downloads.active == nullptr; }));
  EXPECT_FALSE(w.c->modelDownloaded(slow));
  EXPECT_TRUE(w.shows("Download Model page-slow"));

  // Use the imported model; its card then reads "In use" and the memory tab names it.
  ASSERT_TRUE(t.Click("Use bench"));
  ASSERT_TRUE(w.until([&] { return w.c->busy.empty(); }));
  ASSERT_TRUE(w.c->ready) << w.c->failure;
  ASSERT_TRUE(t.Click("Memory charts"));
  EXPECT_EQ(w.c->modelsTab, "Memory usage");
  EXPECT_TRUE(w.shows("Model in memory: bench"));

  // The quick benchmark from its tab. The frames that follow the click apply what the run
  // posts, and it may end among them: what shows that the click ran it is its result.
  ASSERT_TRUE(t.Click("Benchmark"));
  ASSERT_TRUE(t.Click("Benchmark type"));
  ASSERT_TRUE(t.Click("Quick speed"));
  ASSERT_TRUE(t.Click("Run benchmark"));
  ASSERT_TRUE(w.until([&] { return w.c->busy.empty(); }));
  EXPECT_EQ(w.c->benchmarkStatus, "Benchmark complete. Results saved for this model.");
  EXPECT_EQ(w.c->state.Settings.Benchmarks.size(), 1u);
  EXPECT_TRUE(w.shows("Benchmark configuration"));

  // Unload from the memory tab.
  ASSERT_TRUE(t.Click("Memory charts"));
  ASSERT_TRUE(t.Click("Unload model"));
  ASSERT_TRUE(w.until([&] { return !w.c->ready && w.c->busy.empty(); }));
  EXPECT_TRUE(w.shows("Model in memory: No model loaded"));
  EXPECT_EQ(w.c->state.Settings.SelectedModel, local.ID);
}

TEST(ModelsPage, CapacityTestThroughTheForm) {
  modelsWindow w({});
  domain::Model local = w.c.AddLocal("cap-page");
  ui::Tester& t = w.open();
  ASSERT_TRUE(w.until([&] { return w.c->hardwareChecked; }));
  ASSERT_TRUE(t.Click("Benchmark"));
  // A full sweep of one and two requests at 2K; every edit is saved at once.
  for (auto [control, choice] : {std::pair{"Capacity search mode", "Full sweep"},
                                 std::pair{"Capacity Max requests/model", "2"},
                                 std::pair{"Capacity Output tokens", "64"}}) {
    ASSERT_TRUE(t.Click(control)) << control;
    ASSERT_TRUE(t.Click(choice)) << choice;
  }
  ASSERT_TRUE(t.Click("Clear benchmark contexts"));
  ASSERT_TRUE(t.Click("Test context 2K"));
  EXPECT_FALSE(t.HasText("Test models together"));  // one model has no one to run with
  std::optional<domain::CapacityOptions> saved = storage::Store{w.c.Dir()}.Load()->Settings.CapacityOptions;
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->SearchMode, "full");
  EXPECT_EQ(saved->MaxParallel, 2);
  EXPECT_EQ(saved->OutputTokens, 64);
  EXPECT_EQ(saved->Contexts, (std::vector<int64_t>{2048}));
  EXPECT_EQ(saved->ModelIDs, (std::vector<std::string>{local.ID}));
  EXPECT_TRUE(t.HasText("2 tests"));

  ASSERT_TRUE(t.Click("Run capacity test"));
  EXPECT_TRUE(w.c->capacityRunning);
  t.rt().requestFrame();
  t.settle();
  EXPECT_TRUE(t.HasText("Capacity test running"));
  EXPECT_TRUE(w.shows("Stop capacity test"));
  EXPECT_FALSE(w.shows("Run capacity test"));
  ASSERT_TRUE(w.until([&] { return !w.c->capacityRunning; }));
  EXPECT_TRUE(t.HasText("Capacity test complete"));
  EXPECT_TRUE(t.HasText("2 / 2 complete"));
  EXPECT_TRUE(t.HasText("Measured capacity"));
  EXPECT_TRUE(t.HasText("2K"));

  // The copied table names the engine build the test ran on.
  ASSERT_TRUE(t.Click("Copy capacity CSV"));
  const std::string csv = t.host().clipboard;
  EXPECT_EQ(csv, w.c->state.Settings.CapacityBenchmark->CSV());
  EXPECT_NE(csv.find("\n" + local.ID + ",cpu,b11669,2048,1,1,"), std::string::npos) << csv;
}

TEST(ModelsPage, HardStatesRenderWithoutChangingTheSavedState) {
  modelsWindow w({});
  domain::Model local = w.c.AddLocal("gone");
  w.c->save();
  ASSERT_TRUE(base::os::Remove(local.LocalPath).Ok());  // deleted while listed
  w.c->downloads.failure = "Model x: connection reset";
  w.c->memory.ResidentBytes = INT64_MAX;
  w.c->memory.ResidentKnown = true;
  w.c->benchmarkStatus = "Benchmark failed: engine exited";
  w.c->modelsTab = "";
  ui::Tester& t = w.open();
  EXPECT_EQ(w.c->modelsTab, "Library");
  EXPECT_TRUE(t.HasText("Download failed: Model x: connection reset"));
  EXPECT_TRUE(w.shows("Model card " + local.ID));
  EXPECT_TRUE(t.HasText("Available to download"));
  ASSERT_TRUE(t.Click("Benchmark"));
  ASSERT_TRUE(t.Click("Memory charts"));
  EXPECT_FALSE(w.shows("Model card " + local.ID));
  // The rows are made for the Library tab only; back on it they are there again.
  ASSERT_TRUE(t.Click("Library"));
  EXPECT_TRUE(w.shows("Model card " + local.ID));
  EXPECT_EQ(storage::Store{w.c.Dir()}.Load()->Settings.LocalModels.size(), 1u);
}

}  // namespace
}  // namespace murlo::app
