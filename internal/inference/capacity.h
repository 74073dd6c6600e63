// The capacity test: for each model alone and loaded together with the others, and for each
// context size, how many parallel requests still generate fast enough. Dedicated servers
// ("workers") are started for every case with exactly the slots and context of the case; a
// case warms them up and runs rounds of requests that all start at one gate; the suite walks
// the groups and context sizes and searches the parallel level under a time budget.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/domain/benchmark.h"
#include "internal/domain/model.h"

namespace murlo::inference {

// What a case needs of one server; Engine is the real one.
class capacityWorker {
 public:
  virtual ~capacityWorker() = default;
  virtual domain::MemoryInfo Memory() const = 0;
  virtual base::Status Stop() = 0;
  // One streamed completion of a token prompt pinned to a slot. `out` holds what is known also
  // when the request fails.
  virtual base::Status capacityRequest(const base::Context& ctx, const std::vector<int64_t>& prompt,
                                       int64_t output_tokens, int64_t slot, domain::CapacityRequest& out) = 0;
  // Checks that the server has exactly `parallel` slots of `context` tokens each.
  virtual base::Status capacitySlots(const base::Context& ctx, int64_t context, int64_t parallel) = 0;
  virtual base::Result<std::vector<int64_t>> capacityTokens(const base::Context& ctx, std::string_view text,
                                                            bool add_special) = 0;
};

// A started worker, or the reason it did not start. A worker may come back together with an
// error (a half-started server) so that it can still be stopped.
struct capacityStart {
  std::unique_ptr<capacityWorker> Worker;
  base::Status Err;
};

// Starts the server of one model for a case: (case token, context per slot, slots, worker
// number, model).
using capacityStartFunc = std::function<capacityStart(const base::Context& ctx, int64_t context, int64_t parallel,
                                                      int64_t worker, const domain::Model& model)>;
// What a case reports: (stage, detail, round, finished requests).
using capacityProgressHook =
    std::function<void(std::string_view stage, std::string_view detail, int64_t round, int64_t finished)>;
using CapacityProgressFunc = std::function<void(const domain::CapacityProgress&)>;
using CapacityCaseFunc = std::function<void(const domain::CapacityCase&)>;

// The text every prompt of a worker is filled with (96 bytes).
inline constexpr std::string_view kCapacityBaseText =
    "A tree has roots. A river carries water. Describe the next part of this story in plain English.\n";

// Prompt tokens of every measured request: the smaller of context − output − 32 and the fill
// share of the context.
int64_t capacityInputLength(int64_t context, int64_t output_tokens, int64_t fill_percent);

// The prompt of one request: the header's tokens (cut to `length`) followed by the base tokens
// repeated from their start until the prompt holds exactly `length` tokens.
std::vector<int64_t> capacityPrompt(const std::vector<int64_t>& header, const std::vector<int64_t>& base,
                                    int64_t length);

// SlowestTPS, TotalTPS and the 95th percentiles of a case from its requests and wall time.
void capacityMetrics(domain::CapacityCase& c);

// The search of one model group at one context size.
struct capacitySearch {
  int64_t Context = 0;
  int64_t MaxParallel = 0;
  int64_t HighestPassed = 0;
  int64_t LowestFailed = 0;  // MaxParallel + 1 while nothing failed
  int64_t Next = 0;          // the level to try; 0 ends the search

  capacitySearch(int64_t context, int64_t max_parallel, int64_t start)
      : Context(context), MaxParallel(max_parallel), LowestFailed(max_parallel + 1), Next(start) {}

  // Records the outcome of the case at level Next and picks the next level.
  void observe(const domain::CapacityCase& c, const domain::CapacityOptions& options);
};

struct capacityRoundResult {
  std::vector<domain::CapacityRequest> Requests;  // one per task, worker by worker, slot by slot
  base::Status Err;
  double WallSeconds = 0;
};

// One round: a distinct prompt for every slot of every worker, all requests released at once.
// `report` receives the number of finished requests (on the calling task).
capacityRoundResult capacityRound(const base::Context& parent, const std::vector<capacityWorker*>& workers,
                                  const std::vector<std::vector<int64_t>>& base_tokens, int64_t input_length,
                                  int64_t parallel, int64_t output_tokens, int64_t round_index,
                                  const std::function<void(int64_t)>& report);

// One case: start and check the workers, warm them up, run the rounds, collect memory, stop
// the workers. `c` holds the models, context and parallel level.
domain::CapacityCase runCapacityCase(const base::Context& ctx, const std::vector<domain::Model>& models,
                                     const capacityStartFunc& start, int64_t case_index,
                                     const capacityProgressHook& progress, domain::CapacityCase c,
                                     const domain::CapacityOptions& options);

// The suite without the file system: `start` makes the workers. `result` is filled also on
// failure.
base::Status runCapacitySuite(const base::Context& ctx, std::string_view backend,
                              const std::vector<domain::Model>& models, const capacityStartFunc& start,
                              const CapacityProgressFunc& progress, const domain::CapacityOptions& options,
                              const CapacityCaseFunc& on_case, domain::CapacityResult& result);

// The capacity test with real servers: each worker is an Engine of its own whose log goes
// below <data>/benchmarks/<unix nanoseconds>/<worker number>.
base::Status RunCapacitySuite(const base::Context& ctx, std::string_view server_path, std::string_view data_dir,
                              std::string_view backend, const CapacityProgressFunc& progress,
                              const std::vector<domain::Model>& models, const domain::CapacityOptions& options,
                              const CapacityCaseFunc& on_case, domain::CapacityResult& result);

}  // namespace murlo::inference
