// The Models page: the library of catalogue and imported models with their cards, the
// background download queue, the model setup panel, the loaded model's memory and the quick
// benchmark, each a view of its own fed by a props record that the controller fills anew every
// frame. The views report user actions only through the records' functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/components/model_card.h"
#include "internal/domain/benchmark.h"
#include "internal/domain/model.h"
#include "internal/download/downloader.h"
#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

// The background download queue panel.
struct ModelDownloadsProps {
  std::string Active;  // name of the model being downloaded; empty when none
  std::string Status;
  std::string Failure;
  download::Progress Progress;
  int64_t Queued = 0;  // waiting behind the active one, memory checks included
  bool Checking = false;
  bool CanCancel = false;
  std::function<void()> OnCancel;
  std::function<void()> OnClearQueue;
  std::function<void()> OnDismiss;
};

// The model setup panel.
struct ModelStatusProps {
  std::string Status;
  std::string Failure;
  std::string Busy;  // "chat", "setup", "unload", "benchmark" or empty
  std::string ModelName;
  bool Loading = false;  // the model is on disk already
  download::Progress Progress;
  bool CanCancel = false;
  std::function<void()> OnStop;
};

// The loaded model's memory, the quick benchmark and the capacity test's inputs.
struct ModelRuntimeProps {
  std::string ModelName;
  bool BenchmarkOnly = false;
  std::vector<ModelItem> BenchmarkModels;
  std::string BenchmarkModelID;
  std::function<void(const std::string&)> OnBenchmarkModel;
  domain::EngineInfo Info;
  domain::MemoryInfo Memory;
  bool Busy = false;
  std::function<void()> OnUnload;
  const domain::BenchmarkResult* Benchmark = nullptr;
  bool BenchmarkRunning = false;
  std::string BenchmarkStatus;
  std::function<void()> OnBenchmark;
  std::function<void()> OnStopBenchmark;
  domain::CapacityOptions* CapacityOptions = nullptr;  // edited in place; null hides the type choice
  const domain::CapacityResult* CapacityResult = nullptr;
  bool CapacityRunning = false;
  domain::CapacityProgress CapacityProgress;
  std::string* BenchmarkMode = nullptr;  // the page's benchmark type
  bool capacityProgressPinned = false;
  bool quickProgressPinned = false;
  std::function<void()> OnCapacity;
  std::function<void()> OnCapacityChange;
};

// One model of the memory planner.
struct PlannerModel {
  domain::Model Model;
  domain::CacheProfile Profile;

  bool operator==(const PlannerModel&) const = default;
};

// The memory planner of the models page.
struct MemoryPlannerProps {
  std::vector<PlannerModel> Models;
  std::string Backend;
  std::string SelectedModel;
  std::vector<std::string> Backends;
  int64_t ContextSize = 0;
  domain::MemoryInfo Memory;
};

// The whole page.
struct ModelLibraryProps {
  std::vector<std::string> WorkerSummaries;
  std::string* Tab = nullptr;  // the controller's tab; null keeps it on the page
  std::vector<ModelItem> Models;
  bool Busy = false;
  bool CanSelect = false;
  bool AllowDownloadWhileBusy = false;
  std::function<void(const std::string&)> OnSelect;
  std::function<void(const std::string&)> OnUse;
  std::function<void()> OnImport;
  std::function<void(const std::string&)> OnDownload;
  std::function<void(const std::string&)> OnCancelDownload;
  ModelDownloadsProps Downloads;
  bool Embedded = false;
  ModelRuntimeProps Runtime;
  ModelStatusProps Status;
  MemoryPlannerProps Planner;
  // Where the focus goes as the page is built: a model's ID for its card's action button,
  // "page" for the open tab; empty leaves it where it is.
  std::string Focus;
};

// The benchmark types and the page's tabs, as shown and stored.
inline constexpr const char* kCapacityMode = "Capacity & parallelism";
inline constexpr const char* kQuickMode = "Quick speed";

void ModelLibrary(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ModelLibraryProps& props);
// Each draws nothing while it has nothing to report.
void ModelDownloads(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ModelDownloadsProps& props);
void ModelStatus(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ModelStatusProps& props);
void ModelRuntime(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ModelRuntimeProps& props);
// The Memory planner tab's body.
void MemoryPlanner(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const MemoryPlannerProps& props);
// The IFBench tab's body: published scores of the catalogue models.
void IFBench(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme);
// The Benchmark tab's body.
void benchmarkPanel(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ModelRuntimeProps& props);

}  // namespace murlo::components
