// The Models page's props from the controller's state: the library rows, the download queue,
// the setup status, and the loaded model's memory and benchmark record.
#include <utility>

#include "internal/app/desktop.h"
#include "kivo/modules.h"

namespace murlo::app {

namespace {

// Each call builds the props afresh, but they are not plain copies: some fields point into the
// controller and its settings, as the benchmark record found here does, and the callbacks capture
// the controller. They must not outlive it, and a change to the benchmark list can leave the
// record's pointer dangling. Building the library props also acts on the controller, as it may
// start a hardware probe and uses up the pending focus request.
const domain::BenchmarkResult* benchmarkFor(const domain::Settings& settings, const std::string& id) {
  for (const domain::BenchmarkResult& r : settings.Benchmarks)
    if (r.ModelID == id) return &r;
  return nullptr;
}

}  // namespace

void desktop::downloadLibraryModel(const std::string& id) { requestLibraryAction(id, true); }

void desktop::importModel() {
  if (!busy.empty() || !openDialog) return;
  kivo::OpenDialogOptions options;
  options.Title = "Choose a local GGUF model";
  options.Filters = {{"GGUF models", {"gguf"}}};
  base::Result<std::vector<std::string>> paths = openDialog(options);
  if (!paths.Ok()) {
    failure = paths.Err().Text();
    return;
  }
  // A cancelled dialog succeeds with no paths, and `front` on an empty list would be undefined.
  if (paths->empty()) return;
  importModelPath(paths->front());
}

components::ModelRuntimeProps desktop::modelRuntimeProps() {
  components::ModelRuntimeProps p;
  // The engine may be null here; a default info then stands for no loaded model.
  domain::EngineInfo info = engine ? engine->Info() : domain::EngineInfo{};
  p.ModelName = modelByID(info.ModelID).Name;
  // Read by the Benchmark tab only; making them checks every model's files.
  if (modelsTab == "Benchmark") p.BenchmarkModels = modelItems(true);
  p.BenchmarkModelID = selected().ID;
  p.OnBenchmarkModel = [this](const std::string& id) { selectBenchmarkModel(id); };
  p.Info = info;
  p.Memory = availableMemory();
  // Parallel work counts as busy here, while the library's own flag below looks at `busy` alone.
  p.Busy = !busy.empty() || parallelCount() > 0;
  p.OnUnload = [this] { unload(); };
  p.Benchmark = benchmarkFor(state.Settings, info.ModelID);
  // A capacity run has its own flag, so it is not also shown as an ordinary benchmark.
  p.BenchmarkRunning = busy == "benchmark" && !capacityRunning;
  p.BenchmarkStatus = benchmarkStatus;
  p.OnBenchmark = [this] { runBenchmark(); };
  p.OnStopBenchmark = [this] { stop(); };
  // The props get the address of the options, not a copy, and `OnCapacityChange` carries no value:
  // it only saves.
  p.CapacityOptions = &capacityOptions();
  if (state.Settings.CapacityBenchmark) p.CapacityResult = &*state.Settings.CapacityBenchmark;
  p.CapacityRunning = capacityRunning;
  p.CapacityProgress = capacityProgress;
  p.OnCapacity = [this] { runCapacityBenchmark(); };
  p.OnCapacityChange = [this] { save(); };
  return p;
}

components::ModelLibraryProps desktop::modelLibraryProps() {
  // Cheap to call on each build, since it returns at once while a probe is running or when this
  // backend has been checked.
  refreshHardware();
  components::ModelLibraryProps p;
  p.WorkerSummaries = parallelWorkerSummaries();
  p.Tab = &modelsTab;
  // The model rows are read by the Library tab only; making them checks every model's files.
  if (modelsTab.empty() || modelsTab == "Library") p.Models = modelItems(false);
  p.Busy = !busy.empty();
  p.CanSelect = canSelectModel();
  p.AllowDownloadWhileBusy = true;
  p.OnSelect = [this](const std::string& id) { selectLibraryModel(id); };
  p.OnUse = [this](const std::string& id) { useLibraryModel(id); };
  p.OnImport = [this] { importModel(); };
  p.OnDownload = [this](const std::string& id) { downloadLibraryModel(id); };
  p.OnCancelDownload = [this](const std::string& id) { cancelModelDownload(id); };
  p.Downloads = modelDownloadsProps();
  p.Runtime = modelRuntimeProps();
  p.Status.Status = status;
  p.Status.Failure = failure;
  p.Status.Busy = busy;
  // With no setup model to name, the status falls back to the selected one.
  std::string setupName = modelByID(setupModel).Name;
  p.Status.ModelName = setupName.empty() ? selected().Name : setupName;
  p.Status.Loading = setupLoad;
  p.Status.Progress = progress;
  p.Status.CanCancel = static_cast<bool>(cancel);
  p.Status.OnStop = [this] { stop(); };
  p.Planner = plannerProps();
  // The focus request is handed out once: this takes it and leaves an empty string, so a second
  // call before the props are used would lose it.
  p.Focus = std::exchange(modelsFocus, std::string());
  return p;
}

}  // namespace murlo::app
