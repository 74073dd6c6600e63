/*
 * Turns benchmark and capacity test records into derived values and checks the settings a capacity
 * test is given. Settings begin as defaults, get their models and contexts from the caller, go
 * through Validate, and then expand into model groups and parallel levels; a full sweep is the
 * product of both with the contexts. On the result side, a case adds up the GPU readings of its
 * servers, and the CSV export joins each case with the test-wide settings into one row. The
 * expansion methods do not call Validate themselves, so they also have to cope with settings it
 * would refuse. Apart from constant tables built on first use, nothing is kept between calls.
 */
#include "internal/domain/benchmark.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/csv.h"
#include "base/fmt.h"

namespace murlo::domain {

namespace json = base::json;

namespace {

// Limits of the capacity test's settings.
constexpr int64_t kMaxBudgetSeconds = 86400;
// The message in Validate spells this limit out as text, so both have to change together.
constexpr size_t kMaxModels = 16;
constexpr size_t kMaxContexts = 32;
// Validate refuses larger values, while ParallelLevels clamps to this, which keeps its list
// bounded even for options that were not validated.
constexpr int64_t kMaxParallel = 64;
// Assumed by CapacityContexts for a model whose MaxContext is zero or negative.
constexpr int64_t kDefaultModelContext = 131072;
// Room a context must leave beyond the generated tokens.
constexpr int64_t kPromptRoom = 32;

// Both ends are inclusive, so a limit passed here is itself an accepted value.
bool Within(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rates

double BenchmarkResult::GenerationTPS() const {
  // Tokens and seconds are summed first and divided once, so a long run weighs more than a short
  // one. This differs from averaging the rates of the runs: 10 tokens in 1 s and 10 in 4 s give 20
  // / 5 = 4, not 6.25.
  int64_t tokens = 0;
  double seconds = 0;
  for (const auto& r : Runs) {
    tokens += r.OutputTokens;
    seconds += r.GenerationSeconds;
  }
  // Also catches an empty Runs, where the division would be 0 / 0 and yield NaN.
  if (seconds <= 0) return 0;
  return static_cast<double>(tokens) / seconds;
}

// Works like GenerationTPS on the prompt side. A run without prompt time still adds its tokens:
// 100 tokens in 0.5 s plus 300 in 0 s give 400 / 0.5 = 800.
double BenchmarkResult::PromptTPS() const {
  int64_t tokens = 0;
  double seconds = 0;
  for (const auto& r : Runs) {
    tokens += r.InputTokens;
    seconds += r.PromptSeconds;
  }
  if (seconds <= 0) return 0;
  return static_cast<double>(tokens) / seconds;
}

double CapacityRequest::GenerationTPS() const {
  // A negative time counts as not measured too, so the rate cannot turn negative through it.
  if (GenerationSeconds <= 0) return 0;
  return static_cast<double>(OutputTokens) / GenerationSeconds;
}

// ---------------------------------------------------------------------------------------------
// Capacity options

CapacityOptions DefaultCapacityOptions() {
  // ModelIDs and Contexts stay empty, so the defaults fail Validate until the caller fills in
  // both.
  CapacityOptions o;
  o.SearchMode = "adaptive";
  o.BudgetSeconds = 300;
  o.MaxParallel = 8;
  o.Together = true;
  o.OutputTokens = 128;
  o.FillPercent = 90;
  o.Rounds = 1;
  o.TimeoutSeconds = 60;
  o.MinTPS = 5;
  return o;
}

// The order of ModelIDs decides which combinations exist, because the joint groups are prefixes of
// the list: A, B, C gives A, B, C, A+B and A+B+C, but not B+C.
std::vector<std::vector<std::string>> CapacityOptions::Groups() const {
  std::vector<std::vector<std::string>> groups;
  for (const auto& id : ModelIDs) groups.push_back({id});
  if (Together) {
    // Starts at 2 because the prefix of one model is already in the list; a single model therefore
    // gains nothing from Together.
    for (size_t n = 2; n <= ModelIDs.size(); ++n) {
      groups.emplace_back(ModelIDs.begin(), ModelIDs.begin() + static_cast<ptrdiff_t>(n));
    }
  }
  return groups;
}

std::vector<int64_t> CapacityOptions::ParallelLevels() const {
  std::vector<int64_t> levels;
  // A MaxParallel of 100 stops at 64, and one of 0 or less leaves the list empty.
  for (int64_t p = 1; p <= std::min(MaxParallel, kMaxParallel); ++p) levels.push_back(p);
  return levels;
}

int64_t CapacityOptions::CaseCount() const {
  // Counts the lists the expansion methods really return, so it follows their clamping. Three
  // groups, three contexts and eight levels make 72; one empty list makes the count 0.
  return static_cast<int64_t>(Groups().size()) * static_cast<int64_t>(Contexts.size()) *
         static_cast<int64_t>(ParallelLevels().size());
}

// Returns at the first failure, so the order of the checks decides which message the user sees
// when several settings are wrong.
base::Status CapacityOptions::Validate() const {
  // The comparison is case-sensitive: "Adaptive" is refused. Empty passes because it stands for
  // the full sweep.
  if (!SearchMode.empty() && SearchMode != "adaptive" && SearchMode != "full") {
    return base::Error("select adaptive search or full sweep");
  }
  if (!Within(BudgetSeconds, 0, kMaxBudgetSeconds)) {
    return base::Error("benchmark time budget is outside the supported range");
  }
  // Checking the counts before the loops below bounds the two sets to 16 and 32 entries.
  if (ModelIDs.empty() || ModelIDs.size() > kMaxModels || Contexts.empty() ||
      Contexts.size() > kMaxContexts) {
    return base::Error("select 1\u201316 installed models and at least one context size");
  }
  // Has to come before the context loop: with OutputTokens held to 2048 here, adding kPromptRoom
  // there cannot overflow.
  if (!Within(MaxParallel, 1, kMaxParallel) || !Within(OutputTokens, 16, 2048) ||
      !Within(FillPercent, 10, 95) || !Within(Rounds, 1, 5) ||
      !Within(TimeoutSeconds, 10, 3600) || !Within(MinTPS, 1, 1000)) {
    return base::Error("benchmark settings are outside the supported range");
  }
  // The views point into the strings of ModelIDs, which stay unchanged while this method runs, so
  // no ID is copied.
  std::set<std::string_view> ids;
  for (const auto& id : ModelIDs) {
    // The second part of insert's result is false when the ID was already there. An empty ID is
    // reported with the same message.
    if (id.empty() || !ids.insert(id).second) return base::Error("select each model once");
  }
  std::set<int64_t> contexts;
  for (int64_t c : Contexts) {
    // The room check is strict: with 2048 output tokens a context of 2080 is refused and 2081
    // passes. The insert stands last, so a context is recorded only after its range has been
    // accepted.
    if (c < kSmallestContext || c > kLargestContext || c <= OutputTokens + kPromptRoom ||
        !contexts.insert(c).second) {
      return base::Error("context sizes must be unique and leave room for output");
    }
  }
  // A default-built Status means success.
  return {};
}

std::vector<int64_t> CapacityContexts(const std::vector<Model>& models) {
  // Collects the union over all models, sorted and without repeats. A size can therefore exceed
  // the limit of one model in the list when another model allows it.
  std::set<int64_t> offered;
  for (const auto& m : models) {
    int64_t limit = m.MaxContext;
    if (limit < 1) limit = kDefaultModelContext;
    // Capping before the candidates are compared keeps the limit itself, which is offered too,
    // from going past the largest context.
    if (limit > kLargestContext) limit = kLargestContext;
    for (int64_t c : {int64_t{2048}, int64_t{4096}, int64_t{8192}, int64_t{16384},
                      int64_t{32768}, int64_t{65536}, int64_t{131072}, int64_t{262144},
                      int64_t{524288}, int64_t{1048576}, limit}) {
      // The lower bound matters for the limit itself: a model limited to 300 adds nothing, since
      // 300 is too small and the fixed candidates are all above it.
      if (c >= kSmallestContext && c <= limit) offered.insert(c);
    }
  }
  return {offered.begin(), offered.end()};
}

// ---------------------------------------------------------------------------------------------
// Capacity cases

std::optional<int64_t> CapacityCase::GPUAllocationBytes(std::string_view backend) const {
  // Answered before the models and readings are looked at, so a CPU case reports a known 0 even
  // without readings.
  if (backend == "cpu") return 0;
  // Without this the sum would stay 0 and look like a measured value.
  if (ModelIDs.empty()) return std::nullopt;
  int64_t sum = 0;
  for (const auto& id : ModelIDs) {
    // Takes the first reading with this ID; later readings for the same model are ignored.
    auto it = std::find_if(Memory.begin(), Memory.end(),
                           [&](const CapacityWorkerMemory& m) { return m.ModelID == id; });
    if (it == Memory.end()) return std::nullopt;
    auto bytes = it->Memory.GPUAllocationBytes(backend);
    // One unknown server makes the whole sum unknown, as a partial sum would understate the use.
    if (!bytes) return std::nullopt;
    // AddBytes stays at the largest int64_t where a plain addition would overflow.
    sum = AddBytes(sum, *bytes);
  }
  return sum;
}

// ---------------------------------------------------------------------------------------------
// CSV export

namespace {

std::string Decimal(int64_t v) { return fmt::format("{}", v); }
// Three decimals in each rate and time cell: 12.3456 becomes 12.346.
std::string Rate(double v) { return base::Fixed(v, 3); }
std::string Bool(bool v) { return v ? "true" : "false"; }

std::string JoinModels(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += " + ";
    out += ids[i];
  }
  return out;
}

}  // namespace

std::string CapacityResult::CSV() const {
  // Columns are matched by position with the record array below, so a new column needs an entry at
  // the same place in both and a new size. An array given too few entries still compiles and fills
  // the rest with empty strings.
  static const std::array<std::string, 21> kHeader = {
      "models",
      "backend",
      "engine",
      "context_per_request",
      "requests_per_model",
      "total_requests",
      "status",
      "input_fill_percent",
      "output_tokens_per_request",
      "rounds",
      "wall_output_tokens_per_second",
      "slowest_generation_tokens_per_second",
      "p95_first_token_seconds",
      "p95_request_seconds",
      "peak_worker_ram_bytes",
      "load_seconds",
      "error",
      "gpu_allocation_bytes",
      "search_mode",
      "suite_budget_seconds",
      "suite_budget_exhausted",
  };
  std::string out;
  // Written before the loop, so a result without cases still exports its header.
  base::AppendCsvRecord(out, kHeader);
  // An empty mode runs as a full sweep and is exported under that name.
  const std::string search_mode = Options.SearchMode.empty() ? "full" : Options.SearchMode;
  for (const auto& c : Cases) {
    auto gpu = c.GPUAllocationBytes(Backend);
    // Settings of the whole test repeat in each row, so a row can be read alone. The total is
    // models times parallel level: two models at level 2 give 4. Unknown RAM or GPU bytes leave an
    // empty cell, which keeps them apart from a known 0.
    const std::array<std::string, 21> record = {
        JoinModels(c.ModelIDs),
        Backend,
        EngineVersion,
        Decimal(c.ContextSize),
        Decimal(c.Parallel),
        Decimal(static_cast<int64_t>(c.ModelIDs.size()) * c.Parallel),
        c.Status,
        Decimal(Options.FillPercent),
        Decimal(Options.OutputTokens),
        Decimal(Options.Rounds),
        Rate(c.TotalTPS),
        Rate(c.SlowestTPS),
        Rate(c.P95FirstTokenSeconds),
        Rate(c.P95Seconds),
        c.PeakResidentKnown ? Decimal(c.PeakResidentBytes) : "",
        Rate(c.LoadSeconds),
        c.Error,
        gpu ? Decimal(*gpu) : "",
        search_mode,
        Decimal(Options.BudgetSeconds),
        Bool(BudgetExhausted),
    };
    base::AppendCsvRecord(out, record);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Field tables

const json::Table<BenchmarkRun>& BenchmarkRun::JSONFields() {
  // Built once on the first call, which C++ makes safe across threads, and alive until the program
  // ends, so the reference can be kept. The strings are the stored keys; changing one changes the
  // stored format.
  static const auto table = json::Table<BenchmarkRun>("domain.BenchmarkRun")
                                .Field("InputTokens", &BenchmarkRun::InputTokens)
                                .Field("OutputTokens", &BenchmarkRun::OutputTokens)
                                .Field("PromptSeconds", &BenchmarkRun::PromptSeconds)
                                .Field("GenerationSeconds", &BenchmarkRun::GenerationSeconds);
  return table;
}

const json::Table<BenchmarkResult>& BenchmarkResult::JSONFields() {
  // The two rates have no entry because they are computed from Runs when asked for.
  static const auto table = json::Table<BenchmarkResult>("domain.BenchmarkResult")
                                .Field("ModelID", &BenchmarkResult::ModelID)
                                .Field("ModelName", &BenchmarkResult::ModelName)
                                .Field("Backend", &BenchmarkResult::Backend)
                                .Field("ContextSize", &BenchmarkResult::ContextSize)
                                .Field("CompletedAt", &BenchmarkResult::CompletedAt)
                                .Field("Runs", &BenchmarkResult::Runs)
                                .Field("Memory", &BenchmarkResult::Memory)
                                .Field("PeakResidentBytes", &BenchmarkResult::PeakResidentBytes)
                                .Field("PeakResidentKnown", &BenchmarkResult::PeakResidentKnown);
  return table;
}

const json::Table<CapacityOptions>& CapacityOptions::JSONFields() {
  // Keys are written in the order of these calls, and the tests compare the exact text.
  static const auto table = json::Table<CapacityOptions>("domain.CapacityOptions")
                                .Field("SearchMode", &CapacityOptions::SearchMode)
                                .Field("BudgetSeconds", &CapacityOptions::BudgetSeconds)
                                .Field("ModelIDs", &CapacityOptions::ModelIDs)
                                .Field("Contexts", &CapacityOptions::Contexts)
                                .Field("MaxParallel", &CapacityOptions::MaxParallel)
                                .Field("Together", &CapacityOptions::Together)
                                .Field("OutputTokens", &CapacityOptions::OutputTokens)
                                .Field("FillPercent", &CapacityOptions::FillPercent)
                                .Field("Rounds", &CapacityOptions::Rounds)
                                .Field("TimeoutSeconds", &CapacityOptions::TimeoutSeconds)
                                .Field("MinTPS", &CapacityOptions::MinTPS);
  return table;
}

const json::Table<CapacityRequest>& CapacityRequest::JSONFields() {
  static const auto table = json::Table<CapacityRequest>("domain.CapacityRequest")
                                .Field("ModelID", &CapacityRequest::ModelID)
                                .Field("Round", &CapacityRequest::Round)
                                .Field("Slot", &CapacityRequest::Slot)
                                .Field("InputTokens", &CapacityRequest::InputTokens)
                                .Field("OutputTokens", &CapacityRequest::OutputTokens)
                                .Field("PromptSeconds", &CapacityRequest::PromptSeconds)
                                .Field("GenerationSeconds", &CapacityRequest::GenerationSeconds)
                                .Field("FirstTokenSeconds", &CapacityRequest::FirstTokenSeconds)
                                .Field("Seconds", &CapacityRequest::Seconds);
  return table;
}

const json::Table<CapacityWorkerMemory>& CapacityWorkerMemory::JSONFields() {
  static const auto table = json::Table<CapacityWorkerMemory>("domain.CapacityWorkerMemory")
                                .Field("ModelID", &CapacityWorkerMemory::ModelID)
                                .Field("Memory", &CapacityWorkerMemory::Memory);
  return table;
}

const json::Table<CapacityCase>& CapacityCase::JSONFields() {
  // The rates and percentiles are stored as measured, while the GPU total is worked out again from
  // Memory.
  static const auto table =
      json::Table<CapacityCase>("domain.CapacityCase")
          .Field("ModelIDs", &CapacityCase::ModelIDs)
          .Field("ContextSize", &CapacityCase::ContextSize)
          .Field("Parallel", &CapacityCase::Parallel)
          .Field("Status", &CapacityCase::Status)
          .Field("Error", &CapacityCase::Error)
          .Field("Requests", &CapacityCase::Requests)
          .Field("WallSeconds", &CapacityCase::WallSeconds)
          .Field("LoadSeconds", &CapacityCase::LoadSeconds)
          .Field("TotalTPS", &CapacityCase::TotalTPS)
          .Field("SlowestTPS", &CapacityCase::SlowestTPS)
          .Field("P95Seconds", &CapacityCase::P95Seconds)
          .Field("P95FirstTokenSeconds", &CapacityCase::P95FirstTokenSeconds)
          .Field("PeakResidentBytes", &CapacityCase::PeakResidentBytes)
          .Field("PeakResidentKnown", &CapacityCase::PeakResidentKnown)
          .Field("Memory", &CapacityCase::Memory);
  return table;
}

const json::Table<CapacityResult>& CapacityResult::JSONFields() {
  // Options are stored with the result because the CSV export needs them. A member added to the
  // struct needs an entry here too, or it is lost when the result is saved and read back.
  static const auto table = json::Table<CapacityResult>("domain.CapacityResult")
                                .Field("Options", &CapacityResult::Options)
                                .Field("Backend", &CapacityResult::Backend)
                                .Field("EngineVersion", &CapacityResult::EngineVersion)
                                .Field("Models", &CapacityResult::Models)
                                .Field("StartedAt", &CapacityResult::StartedAt)
                                .Field("CompletedAt", &CapacityResult::CompletedAt)
                                .Field("Stopped", &CapacityResult::Stopped)
                                .Field("BudgetExhausted", &CapacityResult::BudgetExhausted)
                                .Field("CompletedSearches", &CapacityResult::CompletedSearches)
                                .Field("Cases", &CapacityResult::Cases);
  return table;
}

}  // namespace murlo::domain
