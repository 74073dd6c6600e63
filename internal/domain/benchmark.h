// The records of the two ways models are measured: the quick benchmark of the loaded model
// and the capacity test (how many parallel requests each context size sustains), with the
// rules that belong to the records themselves: defaults, validation, the cases of a sweep,
// the context sizes offered, rates, the GPU allocation of a case and the CSV export.
//
// Stored inside the settings document with every field under its own name ("InputTokens",
// "P95FirstTokenSeconds"); nothing is omitted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "internal/domain/model.h"

namespace murlo::domain {

// One timed completion of the quick benchmark.
struct BenchmarkRun {
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  double PromptSeconds = 0;
  double GenerationSeconds = 0;

  bool operator==(const BenchmarkRun&) const = default;
  static const base::json::Table<BenchmarkRun>& JSONFields();
};

// One quick benchmark of one model.
struct BenchmarkResult {
  std::string ModelID;
  std::string ModelName;
  std::string Backend;
  int64_t ContextSize = 0;
  int64_t CompletedAt = 0;  // Unix seconds
  std::vector<BenchmarkRun> Runs;
  MemoryInfo Memory;
  int64_t PeakResidentBytes = 0;
  bool PeakResidentKnown = false;

  // Tokens per second over all runs; 0 when no time was measured.
  double GenerationTPS() const;
  double PromptTPS() const;

  bool operator==(const BenchmarkResult&) const = default;
  static const base::json::Table<BenchmarkResult>& JSONFields();
};

// The settings of a capacity test.
struct CapacityOptions {
  std::string SearchMode;  // "adaptive" or "full"; empty runs a full sweep
  int64_t BudgetSeconds = 0;  // 0: no budget
  std::vector<std::string> ModelIDs;
  std::vector<int64_t> Contexts;
  int64_t MaxParallel = 0;
  bool Together = false;  // also test the first 2, 3, ... models loaded at once
  int64_t OutputTokens = 0;
  int64_t FillPercent = 0;
  int64_t Rounds = 0;
  int64_t TimeoutSeconds = 0;
  int64_t MinTPS = 0;

  bool AdaptiveSearch() const { return SearchMode == "adaptive"; }
  // Each model alone, then (with Together) the first 2, the first 3, ... of the list.
  std::vector<std::vector<std::string>> Groups() const;
  // 1 up to MaxParallel, never above 64.
  std::vector<int64_t> ParallelLevels() const;
  // Cases of a full sweep: groups × contexts × parallel levels.
  int64_t CaseCount() const;
  // The first failing check's message, in a fixed order; nothing when the options can run.
  base::Status Validate() const;

  bool operator==(const CapacityOptions&) const = default;
  static const base::json::Table<CapacityOptions>& JSONFields();
};

CapacityOptions DefaultCapacityOptions();

// One request of a capacity case.
struct CapacityRequest {
  std::string ModelID;
  int64_t Round = 0;  // from 1
  int64_t Slot = 0;   // from 0
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  double PromptSeconds = 0;
  double GenerationSeconds = 0;
  double FirstTokenSeconds = 0;
  double Seconds = 0;

  // OutputTokens / GenerationSeconds; 0 when no time was measured.
  double GenerationTPS() const;

  bool operator==(const CapacityRequest&) const = default;
  static const base::json::Table<CapacityRequest>& JSONFields();
};

// The memory reading of one server of a case.
struct CapacityWorkerMemory {
  std::string ModelID;
  MemoryInfo Memory;

  bool operator==(const CapacityWorkerMemory&) const = default;
  static const base::json::Table<CapacityWorkerMemory>& JSONFields();
};

// One measured configuration: models loaded together, a context size, a parallel level.
struct CapacityCase {
  std::vector<std::string> ModelIDs;
  int64_t ContextSize = 0;
  int64_t Parallel = 0;
  std::string Status;  // "passed", "failed", "timeout", "stopped" or "skipped"
  std::string Error;
  std::vector<CapacityRequest> Requests;
  double WallSeconds = 0;
  double LoadSeconds = 0;
  double TotalTPS = 0;
  double SlowestTPS = 0;
  double P95Seconds = 0;
  double P95FirstTokenSeconds = 0;
  int64_t PeakResidentBytes = 0;
  bool PeakResidentKnown = false;
  std::vector<CapacityWorkerMemory> Memory;  // one per server, in model order

  // The GPU bytes of all the case's servers, or nullopt when one of them is not known.
  std::optional<int64_t> GPUAllocationBytes(std::string_view backend) const;

  bool operator==(const CapacityCase&) const = default;
  static const base::json::Table<CapacityCase>& JSONFields();
};

// One capacity test.
struct CapacityResult {
  CapacityOptions Options;
  std::string Backend;
  std::string EngineVersion;
  std::vector<Model> Models;  // in ModelIDs order
  int64_t StartedAt = 0;      // Unix seconds; 0 for a test that never started
  int64_t CompletedAt = 0;
  bool Stopped = false;
  bool BudgetExhausted = false;
  int64_t CompletedSearches = 0;
  std::vector<CapacityCase> Cases;  // in the order run

  // One header line and one line per case, 21 columns.
  std::string CSV() const;

  bool operator==(const CapacityResult&) const = default;
  static const base::json::Table<CapacityResult>& JSONFields();
};

// Progress of a running capacity test. Never stored.
struct CapacityProgress {
  int64_t Index = 0;  // current case, from 1
  int64_t Total = 0;  // cases of a full sweep; 0 in the adaptive search
  int64_t Round = 0;  // from 1; 0 outside the rounds
  int64_t FinishedRequests = 0;
  int64_t CompletedSearches = 0;
  int64_t TotalSearches = 0;
  CapacityCase Case;  // models, context and parallel level only
  std::string Stage;
  std::string Detail;
  base::Time CaseStartedAt;

  bool operator==(const CapacityProgress&) const = default;
};

// The context sizes offered for testing these models together: for each model the standard
// candidates up to its limit and the limit itself, merged, sorted, without repeats.
std::vector<int64_t> CapacityContexts(const std::vector<Model>& models);

}  // namespace murlo::domain
