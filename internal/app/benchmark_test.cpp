// Cache profiles, the planner's props, the quick benchmark and capacity runs.
#include <gtest/gtest.h>

#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"
#include "internal/models/cache_profile.h"

namespace murlo::app {
namespace {

using testing::Controller;

// Drives a desktop through the Controller fixture and checks cache profiles, planner props, and
// the rules and outcomes of both kinds of benchmark. The run tests check what changes during the
// call itself, then use Until to wait for the posted steps to finish the job. Loading a fresh
// Store from the fixture's directory shows that results were saved and not just held in memory.
TEST(CacheProfiles, BuiltInUntilTheFileCanBeRead) {
  domain::Model gemma;
  gemma.ID = "gemma4-e4b";
  gemma.Filename = "g.gguf";
  gemma.Size = 1;
  Controller c({gemma});
  // The test never calls readCacheProfile for this model, so the entry must come from the
  // controller's own setup.
  EXPECT_EQ(c->cacheProfiles[gemma.ID], models::CatalogCacheProfile("gemma4-e4b"));
  EXPECT_EQ(c->cacheProfiles[gemma.ID].FullBytesPerToken, 16384);
  domain::Model local;
  local.ID = "local-000000000000000000000009";
  local.LocalPath = c.Join("missing.gguf");
  // The path doesn't lead to a readable file, so the catalog's answer for this ID stays, here an
  // empty profile.
  c->readCacheProfile(local);
  EXPECT_EQ(c->cacheProfiles[local.ID], domain::CacheProfile{});

  MemoryPlannerProps p = c->plannerProps();
  // The local model was passed to readCacheProfile but never added to the model list, so the
  // planner shows one model although two profiles are cached.
  ASSERT_EQ(p.Models.size(), 1u);
  EXPECT_EQ(p.Models[0].Profile.SlidingWindow, 512);
  EXPECT_EQ(p.Backend, "cpu");
  EXPECT_EQ(p.Backends, (std::vector<std::string>{"vulkan", "cpu"}));
  EXPECT_EQ(p.ContextSize, 8192);
}

TEST(QuickBenchmark, RunsOnTheLoadedSelectionAndKeepsOneResultPerModel) {
  Controller c;
  domain::Model m = c.AddLocal("bench");
  c->state.Settings.SelectedModel = m.ID;
  c->runBenchmark();  // nothing loaded
  EXPECT_EQ(c->busy, "");
  c->loadModel();
  ASSERT_TRUE(c.Until([&] { return c->ready && c->busy.empty(); }));
  // The second pass takes the replace branch, which is why a single result is expected after two
  // runs.
  for (int run = 0; run < 2; ++run) {
    c->runBenchmark();
    // `busy` is set before runBenchmark returns, so no waiting is needed here.
    EXPECT_EQ(c->busy, "benchmark");
    EXPECT_FALSE(c->canSelectModel());
    ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
    EXPECT_EQ(c->benchmarkStatus, "Benchmark complete. Results saved for this model.");
  }
  ASSERT_EQ(c->state.Settings.Benchmarks.size(), 1u);
  EXPECT_EQ(c->state.Settings.Benchmarks[0].ModelName, "bench");
  EXPECT_EQ(c->state.Settings.Benchmarks[0].Runs.size(), 3u);
  EXPECT_EQ(storage::Store{c.Dir()}.Load()->Settings.Benchmarks.size(), 1u);

  // A result measured on a server that was replaced meanwhile is discarded.
  c->runBenchmark();
  // Once the status has moved on from its first text, the benchmark has reported back, so the stop
  // below can't come before it starts.
  ASSERT_TRUE(c.Until([&] { return c->benchmarkStatus != "Warming up…"; }));
  (void)c->engine->Stop();
  ASSERT_TRUE(c.Until([&] { return c->busy.empty(); }));
  // Timing decides which message appears: a stop during measurement makes the benchmark fail,
  // while one after it leaves a different PID to be noticed.
  EXPECT_TRUE(c->benchmarkStatus == "Model changed. Benchmark result discarded." ||
              c->benchmarkStatus.starts_with("Benchmark failed: "))
      << c->benchmarkStatus;
}

TEST(CapacityRuns, OptionsDefaultsAndRefusals) {
  Controller c;
  c->state.Settings.SelectedModel = "not-here";
  domain::CapacityOptions& o = c->capacityOptions();
  // No model is downloaded and the selected ID is unknown, so the fallback puts one empty ID in
  // the list.
  EXPECT_EQ(o.ModelIDs, (std::vector<std::string>{""}));
  EXPECT_EQ(o.SearchMode, "adaptive");
  c->state.Settings.CapacityOptions->SearchMode.clear();
  c->state.Settings.CapacityOptions->TimeoutSeconds = 600;
  c->capacityOptions();
  EXPECT_EQ(c->state.Settings.CapacityOptions->SearchMode, "adaptive");
  EXPECT_EQ(c->state.Settings.CapacityOptions->BudgetSeconds, 300);
  EXPECT_EQ(c->state.Settings.CapacityOptions->TimeoutSeconds, 60);
  c->state.Settings.CapacityOptions->SearchMode = "full";
  c->state.Settings.CapacityOptions->TimeoutSeconds = 120;
  // With a mode already set, the 60 second cap isn't applied and 120 survives.
  EXPECT_EQ(c->capacityOptions().TimeoutSeconds, 120);

  domain::Model m = c.AddLocal("cap");
  // An unknown ID gets through Validate and is refused by the download check after it.
  c->state.Settings.CapacityOptions->ModelIDs = {"not-here"};
  c->state.Settings.CapacityOptions->Contexts = {512};
  c->runCapacityBenchmark();
  EXPECT_EQ(c->benchmarkStatus, "Download every selected model before running the capacity test.");
  // The same downloaded model twice is refused by Validate, whose own text becomes the status;
  // `busy` stays empty because no job was started.
  c->state.Settings.CapacityOptions->ModelIDs = {m.ID, m.ID};
  c->runCapacityBenchmark();
  EXPECT_EQ(c->benchmarkStatus, "select each model once");
  EXPECT_EQ(c->busy, "");
}

TEST(CapacityRuns, ARunSavesCasesAsTheyComeAndWordsTheOutcome) {
  Controller c;
  domain::Model m = c.AddLocal("cap-run");
  domain::CapacityOptions o = domain::DefaultCapacityOptions();
  // A full search takes its total from CaseCount: one model, one context and no parallel steps
  // beyond 1 give the single case expected below.
  o.SearchMode = "full";
  o.ModelIDs = {m.ID};
  o.Contexts = {512};
  o.MaxParallel = 1;
  o.Together = false;
  o.OutputTokens = 16;
  o.TimeoutSeconds = 30;
  o.MinTPS = 1;
  c->state.Settings.CapacityOptions = o;
  c->runCapacityBenchmark();
  EXPECT_EQ(c->busy, "benchmark");
  EXPECT_TRUE(c->capacityRunning);
  EXPECT_EQ(c->benchmarkStatus, "Preparing capacity tests…");
  EXPECT_EQ(c->capacityProgress.Total, 1);
  // The interim result is stored before any case runs.
  std::optional<domain::CapacityResult> interim = storage::Store{c.Dir()}.Load()->Settings.CapacityBenchmark;
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->Models.size(), 1u);
  EXPECT_EQ(interim->EngineVersion, "b11669");
  EXPECT_GT(interim->StartedAt, 0);

  // The flag is cleared in the same posted step that sets the final status and result, so the
  // checks below need no further wait.
  ASSERT_TRUE(c.Until([&] { return !c->capacityRunning; }));
  EXPECT_EQ(c->busy, "");
  EXPECT_EQ(c->benchmarkStatus,
            "Capacity test complete. 1/1 configurations completed successfully; results saved.");
  ASSERT_TRUE(c->state.Settings.CapacityBenchmark.has_value());
  // The case was first appended to the interim result and then came with the final one; a count of
  // 1 shows that the final result replaces the interim.
  EXPECT_EQ(c->state.Settings.CapacityBenchmark->Cases.size(), 1u);
  EXPECT_FALSE(c->ready);  // nothing was loaded before the run, so nothing is loaded after
  EXPECT_EQ(storage::Store{c.Dir()}.Load()->Settings.CapacityBenchmark->Cases.size(), 1u);
}

}  // namespace
}  // namespace murlo::app
