// The capacity test: the suite's search over levels, one case with its rounds, and the
// figures of a case.
//
// Contents: figures · search · round · case · suite.
#include "internal/inference/capacity.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/filepath.h"
#include "base/line_reader.h"
#include "base/strconv.h"
#include "base/time.h"
#include "base/utf8.h"
#include "internal/inference/engine.h"
#include "internal/inference/installer.h"

namespace murlo::inference {

using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The element at position ⌈0.95 n⌉ (counting from 1) of the sorted values; 0 for none.
double Percentile95(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With 10 values 9.5 rounds up to rank 10, the largest; with 30 values 28.5 gives rank 29, the
  // second largest.
  size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(values.size())));
  rank = std::clamp<size_t>(rank, 1, values.size());
  return values[rank - 1];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Figures

int64_t capacityInputLength(int64_t context, int64_t output_tokens, int64_t fill_percent) {
  // The first bound leaves room for the output and 32 tokens more. For a context of 4096, 128
  // output tokens and 90 percent the bounds are 3936 and 3686, so the input has 3686 tokens; at
  // 100 percent it has 3936. The result can be negative when the output needs more than the
  // context, and capacityPrompt then returns an empty prompt.
  return std::min(context - output_tokens - 32, context * fill_percent / 100);
}

std::vector<int64_t> capacityPrompt(const std::vector<int64_t>& header, const std::vector<int64_t>& base,
                                    int64_t length) {
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  // The header comes first and is cut if it alone exceeds the length.
  std::vector<int64_t> prompt(header.begin(), header.begin() + static_cast<ptrdiff_t>(std::min(n, header.size())));
  prompt.reserve(n);
  // Repeats the base text until the length is exact: a header of 3 tokens, a base of 4 and a
  // length of 9 give 3 + 4 + 2. An empty base ends the loop at once, since the index could not
  // wrap, and the prompt is then only the header.
  for (size_t i = 0; prompt.size() < n && !base.empty(); i = (i + 1) % base.size()) prompt.push_back(base[i]);
  return prompt;
}

void capacityMetrics(domain::CapacityCase& c) {
  c.SlowestTPS = 0;
  int64_t output = 0;
  std::vector<double> seconds, first;
  for (const domain::CapacityRequest& r : c.Requests) {
    double rate = r.GenerationTPS();
    if (c.SlowestTPS == 0 || rate < c.SlowestTPS) c.SlowestTPS = rate;
    output += r.OutputTokens;
    seconds.push_back(r.Seconds);
    first.push_back(r.FirstTokenSeconds);
  }
  // Divides the output of all requests by the measured time of the rounds, so prompt evaluation
  // counts too: 4 requests of 128 tokens in 8 seconds give 64 tokens per second.
  c.TotalTPS = c.WallSeconds > 0 ? static_cast<double>(output) / c.WallSeconds : 0;
  c.P95Seconds = Percentile95(std::move(seconds));
  c.P95FirstTokenSeconds = Percentile95(std::move(first));
}

// ---------------------------------------------------------------------------------------------
// Search

void capacitySearch::observe(const domain::CapacityCase& c, const domain::CapacityOptions& options) {
  int64_t level = Next;
  if (!options.AdaptiveSearch()) {
    // Without the adaptive search each level up to MaxParallel is tried in turn, whatever the
    // outcome. A Next of 0 ends the search.
    Next = level + 1 > MaxParallel ? 0 : level + 1;
    return;
  }
  // A skipped case says nothing about the level, so the search ends without moving either bound; a
  // higher level would be skipped for the same reason.
  if (c.Status == "skipped") {
    Next = 0;
    return;
  }
  // A case that passed too slowly counts as a failure for the search, though its status
  // stays "passed".
  bool passed = c.Status == "passed" && c.SlowestTPS >= static_cast<double>(options.MinTPS);
  if (passed) {
    HighestPassed = level;
  } else {
    LowestFailed = level;
  }
  // No untested level is left between the bounds, so HighestPassed is the answer.
  if (LowestFailed <= HighestPassed + 1) {
    Next = 0;
  } else if (LowestFailed == MaxParallel + 1) {
    // No level has failed yet, so the level doubles up to the maximum: with a maximum of 8 the
    // search goes 1, 2, 4, 8.
    Next = std::min(2 * HighestPassed, MaxParallel);
  } else {
    // Halves the gap between the bounds. With 4 passed and 8 failed it tries 6; if 6 passes it
    // tries 7, and if 7 fails the bounds touch and 6 stands.
    Next = (LowestFailed + HighestPassed) / 2;
  }
}

// ---------------------------------------------------------------------------------------------
// Round

capacityRoundResult capacityRound(const base::Context& parent, const std::vector<capacityWorker*>& workers,
                                  const std::vector<std::vector<int64_t>>& base_tokens, int64_t input_length,
                                  int64_t parallel, int64_t output_tokens, int64_t round_index,
                                  const std::function<void(int64_t)>& report) {
  capacityRoundResult result;
  // A token of the round's own lets one failed request cancel its siblings without cancelling the
  // caller's context.
  base::Cancelable round = base::WithCancel(parent);

  struct task {
    // Not owned: the workers belong to the case and must outlive the round.
    capacityWorker* worker;
    std::vector<int64_t> prompt;
    int64_t slot;
  };
  std::vector<task> tasks;
  for (size_t w = 0; w < workers.size(); ++w) {
    for (int64_t j = 0; j < parallel; ++j) {
      // The request and round numbers make the prompts of one worker differ from their first words
      // on, between slots as well as between rounds.
      std::string header = fmt::format("Independent request {}, round {}. Continue the story:\n", j, round_index);
      // Special tokens are asked for only here, at the start of the prompt. The base text is
      // tokenized without them, so repeating it does not repeat them.
      auto tokens = workers[w]->capacityTokens(round.ctx, header, true);
      if (!tokens.Ok()) {
        // No thread exists yet, so a plain return is enough here.
        round.cancel();
        result.Err = tokens.Err();
        return result;
      }
      tasks.push_back({workers[w], capacityPrompt(*tokens, base_tokens[w], input_length), j});
    }
  }

  // Every request waits at the gate until all are ready, so that they start together and the
  // wall time excludes the preparation. The gate is a condition, not std::latch or an atomic
  // wait: those at times miss their wake-up in the Windows build's C++ library (mingw-w64's
  // libstdc++ 12), and the round then never starts.
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  size_t at_gate = 0;
  bool gate_open = false;
  std::mutex mu;  // guards the rest
  std::condition_variable all_done;
  // Counts down for failed requests too, whereas finished counts only successes; waiting on
  // finished would hang after a failure.
  size_t not_done = tasks.size();
  Clock::time_point opened, last_end;
  std::optional<base::Error> first_error;
  std::atomic<int32_t> finished{0};
  // Sized before the threads start: each task then writes only its own element, without a lock and
  // without the vector moving.
  result.Requests.resize(tasks.size());

  std::vector<std::jthread> threads;
  threads.reserve(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    // Captures the locals by reference and the index by value. The threads must therefore be
    // joined before this function returns.
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(gate_mu);
        ++at_gate;
        // The condition serves both directions, tasks arriving and the gate opening, so it wakes
        // all waiters and each checks its own predicate.
        gate_cv.notify_all();
        gate_cv.wait(lock, [&] { return gate_open; });
      }
      domain::CapacityRequest record;
      base::Status st = tasks[i].worker->capacityRequest(round.ctx, tasks[i].prompt, output_tokens, tasks[i].slot, record);
      // Records count rounds from 1, the parameter from 0.
      record.Round = round_index + 1;
      // Stored before the status is looked at, so a failed request keeps the figures it had
      // reached.
      result.Requests[i] = std::move(record);
      if (!st.Ok()) {
        {
          std::lock_guard<std::mutex> lock(mu);
          // The error is noted before the round is cancelled. The siblings then fail because of
          // the cancellation, and their errors must not hide the cause.
          if (!first_error) first_error = st.Err();
        }
        round.cancel();
      } else {
        finished.fetch_add(1);
      }
      std::lock_guard<std::mutex> lock(mu);
      // The last task to end, successful or not, fixes the end of the wall time. Reading the clock
      // here leaves out the delay until the waiting thread wakes.
      if (--not_done == 0) {
        last_end = Clock::now();
        all_done.notify_all();
      }
    });
  }

  {
    std::unique_lock<std::mutex> lock(gate_mu);
    // Returns once each thread has been created and has reached the gate.
    gate_cv.wait(lock, [&] { return at_gate == tasks.size(); });
  }
  if (report) report(0);
  // Taken before the gate opens, so no request can begin ahead of the clock.
  opened = Clock::now();
  {
    std::lock_guard<std::mutex> lock(gate_mu);
    gate_open = true;
  }
  gate_cv.notify_all();
  std::unique_lock<std::mutex> lock(mu);
  // Wakes every 500 ms to report progress. The lock is released during the report, because a slow
  // callback would otherwise hold up the tasks that want to sign off.
  while (!all_done.wait_for(lock, std::chrono::milliseconds(500), [&] { return not_done == 0; })) {
    lock.unlock();
    if (report) report(finished.load());
    lock.lock();
  }
  result.WallSeconds = std::chrono::duration<double>(last_end - opened).count();
  if (first_error) result.Err = *first_error;
  lock.unlock();
  if (report) report(finished.load());
  threads.clear();  // every task has finished; joins them
  round.cancel();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Case

namespace {

// Samples the summed resident memory of a case's workers every 250 ms on its own thread.
class memorySampler {
 public:
  // Keeps a reference to the vector and walks it from another thread, so the vector must be
  // complete before construction and must not change until Stop has returned.
  explicit memorySampler(const std::vector<std::unique_ptr<capacityWorker>>& workers) : workers_(workers) {
    thread_ = std::jthread([this] { Run(); });
  }
  ~memorySampler() { Stop(); }

  // Stops the sampler after one last sample; waits for it to end.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  int64_t Peak() const { return peak_; }
  bool Known() const { return known_; }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      // Noted before the sample, so that a stop requested during a sample or a wait is followed by
      // one more full sample before the loop ends.
      bool last = stop_;
      lock.unlock();
      Sample();
      lock.lock();
      if (last) return;
      cv_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stop_; });
    }
  }
  void Sample() {
    int64_t sum = 0;
    for (const auto& w : workers_) {
      domain::MemoryInfo m = w->Memory();
      // One unknown reading drops the whole sample, since a sum without that worker would be too
      // low.
      if (!m.ResidentKnown) return;
      sum += m.ResidentBytes;
    }
    // The peak is the highest sum of one pass over the workers, not the sum of their separate
    // peaks: passes of 3 + 5 and 6 + 1 give 8, not 11.
    if (!known_ || sum > peak_) peak_ = sum;
    known_ = true;
  }

  const std::vector<std::unique_ptr<capacityWorker>>& workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  int64_t peak_ = 0;  // written by the sampler thread, read after Stop
  bool known_ = false;
  std::jthread thread_;
};

}  // namespace

domain::CapacityCase runCapacityCase(const base::Context& ctx, const std::vector<domain::Model>& models,
                                     const capacityStartFunc& start, int64_t case_index,
                                     const capacityProgressHook& progress, domain::CapacityCase c,
                                     const domain::CapacityOptions& options) {
  auto report = [&](std::string_view stage, std::string_view detail, int64_t round, int64_t finished) {
    if (progress) progress(stage, detail, round, finished);
  };
  // Stands until the last round has succeeded; the failure path changes it only when the context
  // has ended.
  c.Status = "failed";
  Clock::time_point began = Clock::now();
  std::vector<std::unique_ptr<capacityWorker>> workers;
  std::unique_ptr<memorySampler> sampler;

  auto release = [&] {
    report("Releasing models", "Freeing test workers before the next configuration.", 0, 0);
    for (auto& w : workers) (void)w->Stop();
  };
  // Needs a sampler and one worker for each model, since Memory pairs them by index. It must run
  // before release, while the workers still have memory to report.
  auto collect_memory = [&] {
    sampler->Stop();
    c.PeakResidentBytes = sampler->Peak();
    c.PeakResidentKnown = sampler->Known();
    for (size_t i = 0; i < workers.size(); ++i) c.Memory.push_back({models[i].ID, workers[i]->Memory()});
  };
  auto fail = [&](const base::Error& err) {
    c.Error = err.Text();
    // An ended context outranks the error itself: a deadline gives "timeout", another cancellation
    // "stopped". The error text is kept either way.
    if (auto why = ctx.Err()) {
      c.Status = base::Is(*why, base::DeadlineExceeded) ? "timeout" : "stopped";
    }
    // While models are still loading there is no sampler, so a failure there records no memory
    // figures.
    if (sampler) collect_memory();
    release();
    return c;
  };

  for (size_t i = 0; i < models.size(); ++i) {
    const domain::Model& m = models[i];
    report("Loading model", fmt::format("{} · model {} of {}", m.Name, i + 1, models.size()), 0, 0);
    // The worker number stays unique within a suite for up to 16 models in a case: case 3 with its
    // second model gives 3 × 16 + 1 = 49.
    capacityStart started = start(ctx, c.ContextSize, c.Parallel, case_index * 16 + static_cast<int64_t>(i), m);
    // The worker is taken over before the error is looked at, so that a worker whose start failed
    // is stopped by the failure path as well.
    if (started.Worker) workers.push_back(std::move(started.Worker));
    if (!started.Err.Ok()) return fail(base::Wrap(fmt::format("load {}", m.Name), started.Err.Err()));
    // Covers a start that reports success without a worker. The code below indexes workers by
    // model and relies on this check.
    if (workers.size() != i + 1) return fail(base::Error(fmt::format("load {} returned no worker", m.Name)));
    report("Checking context", "Verifying every request slot has the requested context size.", 0, 0);
    if (base::Status st = workers[i]->capacitySlots(ctx, c.ContextSize, c.Parallel); !st.Ok()) {
      return fail(base::Wrap(m.Name, st.Err()));
    }
  }
  // Covers starting all models and checking their slots, but not the warm-up.
  c.LoadSeconds = SecondsSince(began);

  // Created only now, when the vector no longer grows. It also covers the warm-up, so the memory
  // peak includes it.
  sampler = std::make_unique<memorySampler>(workers);
  std::vector<std::vector<int64_t>> base_tokens;
  for (size_t i = 0; i < workers.size(); ++i) {
    report("Warming up", models[i].Name + " · a short unmeasured request prepares the worker.", 0, 0);
    // Serves twice: as the prompt of the warm-up, and as the text that capacityRound repeats to
    // fill its prompts.
    auto tokens = workers[i]->capacityTokens(ctx, kCapacityBaseText, false);
    if (!tokens.Ok()) return fail(tokens.Err());
    domain::CapacityRequest ignored;
    if (base::Status st = workers[i]->capacityRequest(ctx, *tokens, 16, 0, ignored); !st.Ok()) {
      return fail(base::Wrap(fmt::format("warm-up {}", models[i].Name), st.Err()));
    }
    base_tokens.push_back(std::move(*tokens));
  }

  int64_t input_length = capacityInputLength(c.ContextSize, options.OutputTokens, options.FillPercent);
  std::vector<capacityWorker*> raw;
  for (auto& w : workers) raw.push_back(w.get());
  std::string running = fmt::format(
      "{} input tokens → {} output tokens per request. Large inputs can take time before the first token.",
      input_length, options.OutputTokens);
  for (int64_t r = 1; r <= options.Rounds; ++r) {
    report("Preparing input", "Building separate tokenized prompts for every parallel request.", r, 0);
    capacityRoundResult round = capacityRound(ctx, raw, base_tokens, input_length, c.Parallel, options.OutputTokens,
                                              r - 1, [&](int64_t finished) { report("Running requests", running, r, finished); });
    // The requests are kept before the round's error is examined, so a failed case still shows
    // what its requests reached.
    for (auto& req : round.Requests) c.Requests.push_back(std::move(req));
    // Adds only the measured spans, so tokenizing and preparing between rounds do not lower the
    // total rate.
    c.WallSeconds += round.WallSeconds;
    if (!round.Err.Ok()) return fail(round.Err.Err());
  }

  c.Status = "passed";
  // Runs only for a case that passed; a failed one returns earlier, without the derived figures.
  capacityMetrics(c);
  collect_memory();
  release();
  return c;
}

// ---------------------------------------------------------------------------------------------
// Suite

base::Status runCapacitySuite(const base::Context& ctx, std::string_view backend,
                              const std::vector<domain::Model>& models, const capacityStartFunc& start,
                              const CapacityProgressFunc& progress, const domain::CapacityOptions& options,
                              const CapacityCaseFunc& on_case, domain::CapacityResult& result) {
  result.Options = options;
  result.Backend = std::string(backend);
  result.EngineVersion = std::string(kEngineRelease);
  result.Models = models;
  result.StartedAt = base::Time::Now().Unix();
  // Validation follows the assignments above, so even a rejected run describes what was asked for.
  BASE_TRY(options.Validate());

  std::map<std::string, const domain::Model*, std::less<>> by_id;
  // The map points into the caller's vector. If an ID occurs twice, the first model is used.
  for (const domain::Model& m : models) by_id.emplace(m.ID, &m);
  for (const std::string& id : options.ModelIDs) {
    if (!by_id.count(id)) {
      return base::Error(fmt::format("benchmark model {} is unavailable", base::strconv::Quote(id)));
    }
  }

  // The budget is a deadline of its own below the caller's: when it ends the suite while the
  // caller's token still runs, the budget was exhausted.
  base::Cancelable suite{ctx, [] {}};
  // Without a budget the suite uses the caller's context itself, and its cancel function does
  // nothing.
  if (options.BudgetSeconds > 0) suite = base::WithTimeout(ctx, std::chrono::seconds(options.BudgetSeconds));

  std::vector<int64_t> contexts = options.Contexts;
  // Ascending order lets the level found at a smaller context serve as the starting level at the
  // next one.
  std::sort(contexts.begin(), contexts.end());
  std::vector<std::vector<std::string>> groups = options.Groups();
  int64_t case_index = 0;
  bool all_done = false;

  auto finish = [&]() -> base::Status {
    result.CompletedAt = base::Time::Now().Unix();
    result.Stopped = ctx.Done();
    // Must be computed before the cancel below, which would itself end the suite's context and
    // look like an exhausted budget.
    result.BudgetExhausted = !all_done && options.BudgetSeconds > 0 && suite.ctx.Done() && !ctx.Done();
    suite.cancel();
    // Only the caller's own stop is returned as an error; an exhausted budget returns success and
    // is marked in the result.
    if (auto err = ctx.Err()) return *err;
    return {};
  };

  for (const auto& group : groups) {
    std::vector<domain::Model> group_models;
    for (const std::string& id : group) group_models.push_back(*by_id.at(id));
    // Starts again at 1 for each group, because a level found with other models says nothing here.
    int64_t start_level = 1;
    for (int64_t context : contexts) {
      capacitySearch search(context, options.MaxParallel, start_level);
      while (search.Next >= 1) {
        if (suite.ctx.Done()) return finish();
        ++case_index;
        domain::CapacityCase c;
        c.ModelIDs = group;
        c.ContextSize = context;
        c.Parallel = search.Next;
        base::Time case_started = base::Time::Now();
        const domain::Model* too_small = nullptr;
        for (const domain::Model& m : group_models) {
          // A MaxContext of 0 sets no limit. In a group, one model that is too small skips the
          // case for all of them.
          if (m.MaxContext > 0 && m.MaxContext < context) {
            too_small = &m;
            break;
          }
        }
        if (too_small) {
          c.Status = "skipped";
          c.Error = too_small->Name + " does not support this context size";
        } else {
          domain::CapacityProgress shown;
          shown.Index = case_index;
          // The adaptive search decides its cases as it goes, so their total is not known
          // beforehand and is given as 0.
          shown.Total = options.AdaptiveSearch() ? 0 : options.CaseCount();
          shown.TotalSearches = static_cast<int64_t>(groups.size() * contexts.size());
          shown.Case.ModelIDs = group;
          shown.Case.ContextSize = context;
          shown.Case.Parallel = c.Parallel;
          shown.CaseStartedAt = case_started;
          // Updates the one progress record of this case and passes it on; the fields set above
          // stay the same for all its stages.
          auto hook = [&](std::string_view stage, std::string_view detail, int64_t round, int64_t finished) {
            if (!progress) return;
            shown.Round = round;
            shown.FinishedRequests = finished;
            shown.CompletedSearches = result.CompletedSearches;
            shown.Stage = std::string(stage);
            shown.Detail = std::string(detail);
            progress(shown);
          };
          // Nested in the suite's context, so a case ends at its own timeout or at the end of the
          // suite, whichever comes first.
          base::Cancelable case_ctx = base::WithTimeout(suite.ctx, std::chrono::seconds(options.TimeoutSeconds));
          c = runCapacityCase(case_ctx.ctx, group_models, start, case_index, hook, std::move(c), options);
          case_ctx.cancel();
        }
        result.Cases.push_back(c);
        if (on_case) on_case(c);
        // The case is already recorded and reported, but a case cut short must not reach observe,
        // where it would count as a failed level. Its search is not counted as completed either.
        if (suite.ctx.Done()) return finish();
        search.observe(c, options);
      }
      ++result.CompletedSearches;
      // A larger context starts where the smaller one ended: if 6 passed, it tries 6 first. If
      // that fails, observe halves downwards. If nothing passed, it starts at 1.
      if (options.AdaptiveSearch()) start_level = std::max<int64_t>(search.HighestPassed, 1);
    }
  }
  all_done = true;
  return finish();
}

}  // namespace murlo::inference

// ---------------------------------------------------------------------------------------------
// Requests of Engine and the suite with real servers

namespace murlo::inference {

namespace json = base::json;

namespace {

struct slotInfo {
  int64_t ID = 0;
  int64_t NCtx = 0;
  static const json::Table<slotInfo>& JSONFields() {
    static const auto table =
        json::Table<slotInfo>("inference.slotInfo").Field("id", &slotInfo::ID).Field("n_ctx", &slotInfo::NCtx);
    return table;
  }
};

struct tokenizeAnswer {
  std::vector<int64_t> Tokens;
  static const json::Table<tokenizeAnswer>& JSONFields() {
    static const auto table =
        json::Table<tokenizeAnswer>("inference.tokenizeAnswer").Field("tokens", &tokenizeAnswer::Tokens);
    return table;
  }
};

struct eventTimings {
  int64_t PromptN = 0;
  int64_t PredictedN = 0;
  double PromptMS = 0;
  double PredictedMS = 0;
  static const json::Table<eventTimings>& JSONFields() {
    static const auto table = json::Table<eventTimings>("inference.completionEventTimings")
                                  .Field("prompt_n", &eventTimings::PromptN)
                                  .Field("predicted_n", &eventTimings::PredictedN)
                                  .Field("prompt_ms", &eventTimings::PromptMS)
                                  .Field("predicted_ms", &eventTimings::PredictedMS);
    return table;
  }
};

// One streamed event of /completion.
struct completionEvent {
  std::string Content;
  std::vector<int64_t> Tokens;
  bool Stop = false;
  // Optional, so that an event without a slot is not mistaken for slot 0.
  std::optional<int64_t> IDSlot;
  bool Truncated = false;
  int64_t TokensEvaluated = 0;
  // Kept as raw JSON, so an error can be quoted in the message whatever its shape.
  json::Raw Error;
  eventTimings Timings;
  static const json::Table<completionEvent>& JSONFields() {
    static const auto table = json::Table<completionEvent>("inference.completionEvent")
                                  .Field("content", &completionEvent::Content)
                                  .Field("tokens", &completionEvent::Tokens)
                                  .Field("stop", &completionEvent::Stop)
                                  .Field("id_slot", &completionEvent::IDSlot)
                                  .Field("truncated", &completionEvent::Truncated)
                                  .Field("tokens_evaluated", &completionEvent::TokensEvaluated)
                                  .Field("error", &completionEvent::Error)
                                  .Field("timings", &completionEvent::Timings);
    return table;
  }
};

// 16 MiB for a whole stream and 4 MiB for a single line of it.
constexpr size_t kCompletionBodyLimit = 16 << 20;
constexpr size_t kCompletionLineLimit = 4 << 20;

}  // namespace

// Sends one request with the worker's key and turns an answer other than 200 into an error that
// quotes up to 4096 bytes of the body. A null body sends none. The response is returned unread, so
// that capacityRequest can stream it.
base::Result<base::http::Response> Engine::capacityHTTP(const base::Context& ctx, const serverTarget& target,
                                                        std::string_view method, std::string_view path,
                                                        const json::Value* body) {
  base::http::Request req;
  req.Method = std::string(method);
  req.URL = target.URL + std::string(path);
  if (body) {
    BASE_ASSIGN(req.Body, body->Marshal());
  }
  req.Headers.Set("Authorization", "Bearer " + target.Key);
  req.Headers.Set("Content-Type", "application/json");
  // Every capacity request has its own connection: requests released together must not
  // queue behind one another for pooled connections.
  req.Close = true;
  BASE_ASSIGN(base::http::Response resp, client->Do(ctx, req));
  if (resp.StatusCode != 200) {
    std::string text = resp.ReadAtMost(4096).ValueOr("");
    return base::Error(fmt::format("benchmark {} HTTP {}: {}", path, resp.StatusCode, text));
  }
  return resp;
}

// Looks up the running worker and reads an answer in one piece, up to the limit; for the short
// calls, not for the completion stream.
base::Result<std::string> Engine::capacityRead(const base::Context& ctx, std::string_view method,
                                               std::string_view path, const base::json::Value* body, size_t limit) {
  std::optional<serverTarget> target = readyTarget();
  if (!target) return base::Error("benchmark worker is unavailable");
  serverScope scope(ctx, *target);
  BASE_ASSIGN(base::http::Response resp, scope.Outcome(capacityHTTP(scope.ctx(), *target, method, path, body)));
  return scope.Outcome(resp.ReadAtMost(limit));
}

base::Status Engine::capacitySlots(const base::Context& ctx, int64_t context, int64_t parallel) {
  BASE_ASSIGN(std::string data, capacityRead(ctx, "GET", "/slots", nullptr, 4 << 20));
  std::vector<slotInfo> slots;
  BASE_TRY(json::Unmarshal(data, slots));
  if (static_cast<int64_t>(slots.size()) != parallel) {
    return base::Error(fmt::format("worker has {} slots; requested {}", slots.size(), parallel));
  }
  // With the count already equal to parallel, rejecting IDs out of range and repeated ones proves
  // that each ID from 0 to parallel - 1 occurs once. capacityRequest depends on this when it names
  // a slot.
  std::vector<bool> seen(static_cast<size_t>(parallel), false);
  for (const slotInfo& s : slots) {
    // The range tests come before the lookup, which would otherwise index outside the vector.
    if (s.NCtx != context || s.ID < 0 || s.ID >= parallel || seen[static_cast<size_t>(s.ID)]) {
      return base::Error(
          fmt::format("worker slot {} has {} context; requested {} per request", s.ID, s.NCtx, context));
    }
    seen[static_cast<size_t>(s.ID)] = true;
  }
  return {};
}

base::Result<std::vector<int64_t>> Engine::capacityTokens(const base::Context& ctx, std::string_view text,
                                                          bool add_special) {
  json::Value body = json::Value::MakeObject();
  body["content"] = text;
  body["add_special"] = add_special;
  // Text that looks like a special token is tokenized as plain text.
  body["parse_special"] = false;
  BASE_ASSIGN(std::string data, capacityRead(ctx, "POST", "/tokenize", &body, 1 << 20));
  tokenizeAnswer answer;
  BASE_TRY(json::Unmarshal(data, answer));
  if (answer.Tokens.empty()) return base::Error("benchmark tokenizer returned no tokens");
  return std::move(answer.Tokens);
}

base::Status Engine::capacityRequest(const base::Context& ctx, const std::vector<int64_t>& prompt,
                                     int64_t output_tokens, int64_t slot, domain::CapacityRequest& out) {
  out.ModelID = Info().ModelID;
  out.Slot = slot;
  // The first-token time and the total are counted from here, on this side of the connection, so
  // they include encoding the prompt and any wait. The prompt and generation times come from the
  // server.
  Clock::time_point sent = Clock::now();

  json::Value body = json::Value::MakeObject();
  json::Value ids = json::Value::MakeArray();
  ids.MutableArray().reserve(prompt.size());
  for (int64_t id : prompt) ids.Push(id);
  body["prompt"] = std::move(ids);
  body["n_predict"] = output_tokens;
  // Fixes the slot, so that parallel requests are spread one to a slot; the final event is checked
  // against it.
  body["id_slot"] = slot;
  body["temperature"] = 0;
  body["seed"] = 1234;
  body["stream"] = true;
  body["cache_prompt"] = false;
  body["ignore_eos"] = true;
  // Asks for token IDs in the events, so that a first token which yields no text yet still sets
  // the first-token time.
  body["return_tokens"] = true;
  std::optional<serverTarget> target = readyTarget();
  if (!target) return base::Error("benchmark worker is unavailable");
  serverScope scope(ctx, *target);
  BASE_ASSIGN(base::http::Response resp,
              scope.Outcome(capacityHTTP(scope.ctx(), *target, "POST", "/completion", &body)));

  const int64_t length = static_cast<int64_t>(prompt.size());
  base::LineReader lines(kCompletionLineLimit);
  std::string buf(4096, '\0');
  size_t total = 0;
  // Handles one line; true once the final event was read and checked.
  auto line = [&](std::string_view text, bool* final) -> base::Status {
    // Other lines of the event stream, such as the blank ones between events, carry no data and
    // are passed over.
    if (text.substr(0, 5) != "data:") return {};
    completionEvent ev;
    BASE_TRY(json::Unmarshal(base::strings::TrimSpace(text.substr(5)), ev));
    if (!ev.Error.text.empty() && ev.Error.text != "null") {
      return base::Error(fmt::format("worker error: {}", base::utf8::TruncateRunes(ev.Error.text, 1024)));
    }
    // A value of 0 means that no token has arrived yet, so only the first event with output sets
    // it.
    if (out.FirstTokenSeconds == 0 && (!ev.Tokens.empty() || !ev.Content.empty())) {
      out.FirstTokenSeconds = SecondsSince(sent);
    }
    if (!ev.Stop) return {};
    const eventTimings& t = ev.Timings;
    // The final event must show that this request ran as planned: on its slot, with the whole
    // prompt evaluated and none of it cut, and with exactly the requested output. A request for
    // 128 tokens that ends after 90 fails here.
    if (ev.Truncated || !ev.IDSlot || *ev.IDSlot != slot || ev.TokensEvaluated != length || t.PromptN != length ||
        t.PredictedN != output_tokens || t.PromptMS <= 0 || t.PredictedMS <= 0 ||
        !std::isfinite(t.PromptMS + t.PredictedMS) || out.FirstTokenSeconds == 0) {
      return base::Error(fmt::format(
          "worker truncated context, used another slot, or returned incomplete request timings (input {}/{}; output "
          "{}/{})",
          t.PromptN, length, t.PredictedN, output_tokens));
    }
    out.InputTokens = t.PromptN;
    out.OutputTokens = t.PredictedN;
    out.PromptSeconds = t.PromptMS / 1000;
    out.GenerationSeconds = t.PredictedMS / 1000;
    out.Seconds = SecondsSince(sent);
    *final = true;
    return {};
  };

  bool final = false;
  while (total < kCompletionBodyLimit) {
    // Asks for no more than what is left of the body limit, so the total cannot pass it.
    BASE_ASSIGN(size_t n, scope.Outcome(resp.Read(buf.data(), std::min(buf.size(), kCompletionBodyLimit - total))));
    if (n == 0) break;
    total += n;
    BASE_TRY(lines.Feed(std::string_view(buf.data(), n)));
    // One read may bring several lines or only part of one; the line reader keeps the remainder
    // for the next read.
    while (auto l = lines.Next()) {
      BASE_TRY(line(*l, &final));
      if (final) return {};
    }
  }
  // The stream may end without a newline after its last event, so the remainder is treated as a
  // line too.
  if (auto l = lines.Finish()) {
    BASE_TRY(line(*l, &final));
    if (final) return {};
  }
  // Reached when the stream ends, or reaches its size limit, without a final event.
  return base::Error("benchmark stream ended before completion");
}

base::Status RunCapacitySuite(const base::Context& ctx, std::string_view server_path, std::string_view data_dir,
                              std::string_view backend, const CapacityProgressFunc& progress,
                              const std::vector<domain::Model>& models, const domain::CapacityOptions& options,
                              const CapacityCaseFunc& on_case, domain::CapacityResult& result) {
  // The time in nanoseconds gives each suite a log directory of its own, and the worker number a
  // subdirectory for each worker in it.
  std::string log_dir = base::filepath::Join({data_dir, "benchmarks", std::to_string(base::Time::Now().UnixNano())});
  std::string server(server_path), data(data_dir), back(backend);
  // Captures the locals by reference, which holds because the suite calls it only while this
  // function is running.
  capacityStartFunc start = [&](const base::Context& case_ctx, int64_t context, int64_t parallel, int64_t worker,
                                const domain::Model& model) {
    std::unique_ptr<Engine> engine = NewEngine();
    // Stays empty for a model without a projector.
    std::string projector = model.Projector ? model.ProjectorPath(data) : std::string();
    base::Status st = engine->StartWithOptions(case_ctx, server, model.Path(data), model.ID, back,
                                               base::filepath::Join({log_dir, std::to_string(worker)}), context, parallel, projector,
                                               true);
    // The engine is handed over even if its start failed, so that the case can stop it.
    return capacityStart{std::move(engine), std::move(st)};
  };
  return runCapacitySuite(ctx, backend, models, start, progress, options, on_case, result);
}

}  // namespace murlo::inference
