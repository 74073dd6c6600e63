// ==== Quick benchmark, memory planner, capacity runs ====
#include "base/fmt.h"
#include "internal/app/desktop.h"
#include "internal/format/bytes.h"
#include "internal/inference/capacity.h"
#include "internal/models/cache_profile.h"
#include "internal/platform/backends.h"

namespace murlo::app {

// Runs the quick benchmark and the longer capacity run, and gathers the model data the memory
// planner works from. Both runs take the same path: checks and state changes happen in the call
// itself, `busy` becomes "benchmark" to keep a second run out, the engine work goes to go(), and
// its progress and results come back through post() before they touch the desktop's state.
// `cancel` holds the job's cancel function until the final posted step clears it together with
// `busy`. Results are kept in state.Settings and written by save().
void desktop::readCacheProfile(const domain::Model& model) {
  domain::CacheProfile profile = models::CatalogCacheProfile(model.ID);
  if (modelDownloaded(model)) {
    base::Result<domain::CacheProfile> read = models::ReadCacheProfile(model.Path(dataDir()));
    if (read.Ok()) profile = *read;
  }
  cacheProfiles[model.ID] = profile;
}

MemoryPlannerProps desktop::plannerProps() const {
  MemoryPlannerProps p;
  for (const domain::Model& m : models()) {
    domain::CacheProfile profile;
    // This method is const, so find() is used instead of operator[], which would insert. A model
    // without an entry gets a default profile.
    if (auto it = cacheProfiles.find(m.ID); it != cacheProfiles.end()) profile = it->second;
    p.Models.push_back(PlannerModel{m, profile});
  }
  p.Backend = state.Settings.Backend;
  p.SelectedModel = state.Settings.SelectedModel;
  p.Backends = platform::Backends();
  p.ContextSize = state.Settings.ContextSize;
  p.Memory = availableMemory();
  return p;
}

void desktop::selectBenchmarkModel(const std::string& id) {
  if (!busy.empty()) return;
  if (modelDownloaded(modelByID(id))) useLibraryModel(id);
}

void desktop::runBenchmark() {
  if (parallelCount() > 0) return;
  domain::EngineInfo info = engine->Info();
  if (!busy.empty() || !info.Ready) return;
  // The engine may still hold a model other than the selected one; measuring it would give numbers
  // for the wrong selection.
  if (info.ModelID != selected().ID) return;
  busy = "benchmark";
  benchmarkStatus = "Warming up…";
  contextHistory.stop();
  contextDraft.stop();
  base::Cancelable token = base::WithCancel(ctx);
  cancel = token.cancel;
  std::shared_ptr<inference::Engine> eng = engine;
  // Remembered so the final step can tell whether the same server process is still the current
  // one.
  const int64_t pid = info.PID;
  go([this, eng, token, pid] {
    domain::BenchmarkResult result;
    // The status text is copied into a std::string because the string_view may no longer be valid
    // when the posted step runs.
    base::Status measured = eng->Benchmark(
        token.ctx, [this](std::string_view text) { post([this, t = std::string(text)] { benchmarkStatus = t; }); },
        result);
    std::optional<base::Error> err;
    if (!measured.Ok()) err = measured.Err();
    post([this, result, err, pid]() mutable {
      // Cleared before any of the early returns below, so a stopped, failed or discarded run still
      // frees the desktop for the next action.
      busy.clear();
      cancel = nullptr;
      if (err) {
        benchmarkStatus = isCanceled(*err) ? "Benchmark stopped." : "Benchmark failed: " + err->Text();
        return;
      }
      if (engine->Info().PID != pid) {
        benchmarkStatus = "Model changed. Benchmark result discarded.";
        return;
      }
      result.ModelName = modelByID(result.ModelID).Name;
      bool replaced = false;
      // Keeps one result per model ID: a repeat run overwrites the entry in place, and only a
      // first run appends.
      for (domain::BenchmarkResult& b : state.Settings.Benchmarks) {
        if (b.ModelID == result.ModelID) {
          b = result;
          replaced = true;
          break;
        }
      }
      if (!replaced) state.Settings.Benchmarks.push_back(result);
      memory = result.Memory;
      memoryUpdated = base::Time::Now();
      benchmarkStatus = "Benchmark complete. Results saved for this model.";
      save();
    });
    // The outcome was already taken from `measured`, so cancelling here ends the child context
    // without turning a finished run into a stopped one.
    token.cancel();
  });
}

// Builds the options on first use and returns a reference into state.Settings, so edits by the
// caller change the stored options directly. Nothing is saved here.
domain::CapacityOptions& desktop::capacityOptions() {
  std::optional<domain::CapacityOptions>& stored = state.Settings.CapacityOptions;
  if (!stored) {
    domain::CapacityOptions o = domain::DefaultCapacityOptions();
    o.ModelIDs.clear();
    for (const domain::Model& m : models()) {
      if (modelDownloaded(m)) o.ModelIDs.push_back(m.ID);
    }
    // With nothing downloaded, the selected model's ID stands in so the list isn't empty.
    if (o.ModelIDs.empty()) o.ModelIDs.push_back(selected().ID);
    std::vector<domain::Model> chosen;
    for (const std::string& id : o.ModelIDs) chosen.push_back(modelByID(id));
    o.Contexts = domain::CapacityContexts(chosen);
    stored = std::move(o);
  }
  // Options without a search mode become adaptive with a 300 second budget, and the timeout is
  // capped: 600 becomes 60, while 45 stays 45. Options that already name a mode keep their own
  // values.
  if (stored->SearchMode.empty()) {
    stored->SearchMode = "adaptive";
    stored->BudgetSeconds = 300;
    if (stored->TimeoutSeconds > 60) stored->TimeoutSeconds = 60;
  }
  return *stored;
}

void desktop::runCapacityBenchmark() {
  if (parallelCount() > 0 || !busy.empty()) return;
  // A copy, so changes to the stored options during the run don't reach the job.
  domain::CapacityOptions options = capacityOptions();
  if (base::Status valid = options.Validate(); !valid.Ok()) {
    benchmarkStatus = valid.Err().Text();
    return;
  }
  std::vector<domain::Model> chosen;
  for (const std::string& id : options.ModelIDs) {
    domain::Model m = modelByID(id);
    if (!modelDownloaded(m)) {
      benchmarkStatus = "Download every selected model before running the capacity test.";
      return;
    }
    chosen.push_back(std::move(m));
  }
  const std::string backend = state.Settings.Backend;
  // Must be read before the job stops the engine; it decides whether a model is loaded again at
  // the end.
  const bool was_ready = engine->Info().Ready;
  busy = "benchmark";
  capacityRunning = true;
  benchmarkStatus = "Preparing capacity tests…";
  capacityProgress = domain::CapacityProgress{};
  // An adaptive search starts with a total of 0; later progress reports replace the whole struct,
  // total included.
  capacityProgress.Total = options.AdaptiveSearch() ? 0 : options.CaseCount();
  capacityProgress.Stage = "Preparing engine";
  capacityProgress.Detail = "Releasing the chat model and preparing the benchmark engine.";
  failure.clear();
  modelFailure = false;
  contextHistory.stop();
  contextDraft.stop();
  ready = false;
  loadedContext = 0;
  loadedModel.clear();
  loadedBackend.clear();
  memory = {};
  memoryUpdated = {};
  base::Cancelable token = base::WithCancel(ctx);
  cancel = token.cancel;
  // Stored and saved before the job starts, so finished cases have a result to be appended to and
  // remain if the suite never returns one.
  domain::CapacityResult interim;
  interim.Options = options;
  interim.Backend = backend;
  interim.EngineVersion = std::string(inference::kEngineRelease);
  interim.Models = chosen;
  interim.StartedAt = base::Time::Now().Unix();
  state.Settings.CapacityBenchmark = interim;
  save();

  std::shared_ptr<inference::Engine> eng = engine;
  inference::Installer engines = engineInstaller;
  std::string data = dataDir();
  go([this, eng, token, backend, chosen, options, was_ready, engines, data] {
    domain::CapacityResult result;
    // Wrapping the steps in a lambda lets an early error return leave only `run`, so the final
    // post below still happens and clears `busy`.
    auto run = [&]() -> base::Status {
      BASE_TRY(eng->Stop());
      BASE_ASSIGN(std::string server,
                  engines.EnsureEngine(token.ctx, backend, [this](const download::Progress& p) {
                    post([this, p] {
                      capacityProgress.Detail =
                          p.Total > 0 ? p.Stage + " · " + format::MemoryBytes(p.Done) + " / " + format::MemoryBytes(p.Total)
                                      : p.Stage;
                    });
                  }));
      return inference::RunCapacitySuite(
          token.ctx, server, data, backend,
          [this](const domain::CapacityProgress& p) { post([this, p] { capacityProgress = p; }); }, chosen, options,
          [this](const domain::CapacityCase& c) {
            post([this, c] {
              if (state.Settings.CapacityBenchmark) state.Settings.CapacityBenchmark->Cases.push_back(c);
              save();
            });
          },
          result);
    };
    base::Status ran = run();
    std::optional<base::Error> err;
    if (!ran.Ok()) err = ran.Err();
    post([this, result, err, was_ready] {
      busy.clear();
      cancel = nullptr;
      capacityRunning = false;
      // A StartedAt of 0 means the suite never filled in `result`, for example because the engine
      // couldn't be prepared, so the interim one stays. Otherwise the full result replaces the
      // interim one, and cases appended along the way aren't counted twice.
      if (result.StartedAt != 0) state.Settings.CapacityBenchmark = result;
      std::string text;
      const std::optional<domain::CapacityResult>& stored = state.Settings.CapacityBenchmark;
      const size_t cases = stored ? stored->Cases.size() : 0;
      if (err && isCanceled(*err)) {
        text = "Capacity test stopped. Completed measurements are saved.";
        // Set after the replacement above, so the mark lands on whichever result is kept.
        if (state.Settings.CapacityBenchmark) state.Settings.CapacityBenchmark->Stopped = true;
      } else if (err) {
        text = "Capacity test failed: " + err->Text();
      } else if (stored && stored->BudgetExhausted) {
        text = fmt::format("Capacity test time budget reached. {} measurements saved; some limits remain untested.",
                           cases);
      } else {
        size_t passed = 0;
        if (stored) {
          for (const domain::CapacityCase& c : stored->Cases) passed += c.Status == "passed" ? 1 : 0;
        }
        text = fmt::format("Capacity test complete. {}/{} configurations completed successfully; results saved.",
                           passed, cases);
      }
      benchmarkStatus = text;
      save();
      // Reloads a model only if one was ready before the run and the desktop's own context hasn't
      // ended.
      if (was_ready && !ctx.Done()) {
        restoreSelectedModel();
        // Set again so that the outcome stays visible whatever status the restore leaves behind.
        benchmarkStatus = text;
      }
    });
    token.cancel();
  });
}

}  // namespace murlo::app
