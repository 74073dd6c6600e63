// The quick benchmark: a warm-up and three timed completions of the loaded model through the
// server's native completion endpoint (fixed prompt, fixed sampling, the server's own
// timings), with the server's resident memory sampled beside them.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/time.h"
#include "internal/inference/engine.h"

namespace murlo::inference {

namespace json = base::json;

namespace {

struct completionTimings {
  int64_t PromptN = 0;
  int64_t PredictedN = 0;
  double PromptMS = 0;
  double PredictedMS = 0;
  static const json::Table<completionTimings>& JSONFields() {
    static const auto table = json::Table<completionTimings>("inference.completionTimings")
                                  .Field("prompt_n", &completionTimings::PromptN)
                                  .Field("predicted_n", &completionTimings::PredictedN)
                                  .Field("prompt_ms", &completionTimings::PromptMS)
                                  .Field("predicted_ms", &completionTimings::PredictedMS);
    return table;
  }
};

struct completionAnswer {
  completionTimings Timings;
  static const json::Table<completionAnswer>& JSONFields() {
    static const auto table =
        json::Table<completionAnswer>("inference.completionAnswer").Field("timings", &completionAnswer::Timings);
    return table;
  }
};

// Builds the same text on each call: 9 words of instruction and 12 lines of 14 words, so 177 words
// in all. A fixed prompt keeps the runs comparable.
std::string BenchmarkPrompt() {
  std::string prompt = "Continue this list of simple facts in plain English.\n";
  for (int i = 0; i < 12; ++i) prompt += "A tree has roots. A river carries water. The sky is above the ground.\n";
  return prompt;
}

// Reads the server's memory every 250 ms on its own thread and keeps the highest resident
// reading of the benchmarked process.
class peakSampler {
 public:
  // The thread starts in the constructor's body, once the mutex, the condition and the flags that
  // Run uses exist. The engine is held by reference and must outlive the sampler.
  peakSampler(const Engine& engine, int64_t pid) : engine_(engine), pid_(pid) {
    thread_ = std::jthread([this] { Run(); });
  }
  ~peakSampler() { Stop(); }

  // Stops the sampler (once) and waits for it; the peak is final afterwards.
  void Stop() {
    {
      // The flag changes under the mutex, so the sampler cannot test it, find it false and then
      // miss the notification before it sleeps.
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    // After the first join the thread is no longer joinable, so the destructor may call Stop again
    // after an explicit call.
    if (thread_.joinable()) thread_.join();
  }
  bool Known() const { return known_; }
  int64_t Peak() const { return peak_; }

 private:
  void Run() {
    // The first reading is the first peak, whatever it says.
    domain::MemoryInfo first = engine_.Memory();
    known_ = first.ResidentKnown;
    peak_ = first.ResidentBytes;
    std::unique_lock<std::mutex> lock(mu_);
    // The wait returns false after 250 ms, which leads to another reading, and true once stop_ is
    // set. No reading follows a stop, so Benchmark compares the peak with a reading of its own.
    while (!cv_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stop_; })) {
      lock.unlock();
      domain::MemoryInfo m = engine_.Memory();
      // A reading from another process is dropped. The first known reading replaces an unknown
      // peak whatever its size; later ones must be higher.
      if (m.PID == pid_ && m.ResidentKnown && (!known_ || m.ResidentBytes > peak_)) {
        known_ = true;
        peak_ = m.ResidentBytes;
      }
      lock.lock();
    }
  }

  const Engine& engine_;
  const int64_t pid_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool known_ = false;  // written by the sampler thread, read after Stop
  int64_t peak_ = 0;
  std::jthread thread_;
};

}  // namespace

// Fills the result as it goes: after a failure it still holds the model, the backend and the runs
// that finished before it.
base::Status Engine::Benchmark(const base::Context& ctx, const std::function<void(std::string_view)>& progress,
                               domain::BenchmarkResult& result) {
  domain::EngineInfo info = Info();
  result.ModelID = info.ModelID;
  result.Backend = info.Backend;
  result.ContextSize = info.ContextSize;
  if (!info.Ready) return base::Error("load a model before benchmarking");
  base::Cancelable limited = base::WithTimeout(ctx, std::chrono::seconds(180));
  // Cancels the time limit on each way out, including the early returns inside the macros. The 180
  // seconds cover the warm-up and the three runs together.
  struct Release {
    base::CancelFunc cancel;
    ~Release() { cancel(); }
  } release{limited.cancel};
  auto say = [&](std::string_view text) {
    if (progress) progress(text);
  };
  const std::string prompt = BenchmarkPrompt();
  const base::Error changed("worker changed during benchmark");

  // Sampling begins before the warm-up, so memory taken by the first request counts towards the
  // peak.
  peakSampler sampler(*this, info.PID);
  say("Warming up…");
  BASE_TRY(benchmarkRun(limited.ctx, prompt, 16));
  for (int n = 1; n <= 3; ++n) {
    // A request looks up its target afresh and would succeed on a restarted server too, so the
    // process is compared with the one seen at the start.
    if (Info().PID != info.PID) return changed;
    say(fmt::format("Benchmark run {} of 3…", n));
    BASE_ASSIGN(benchmarkTimings t, benchmarkRun(limited.ctx, prompt, 128));
    result.Runs.push_back({t.PromptTokens, t.GeneratedTokens, t.PromptSeconds, t.GenerationSeconds});
  }
  // The join inside Stop makes the sampler's unguarded fields readable here.
  sampler.Stop();

  result.Memory = Memory();
  // Catches a restart during the last run, which no check in the loop follows.
  if (result.Memory.PID != info.PID) return changed;
  result.PeakResidentKnown = sampler.Known();
  result.PeakResidentBytes = sampler.Peak();
  // The closing reading may exceed the samples: with a sampled peak of 900 bytes and 950 now, the
  // peak becomes 950.
  if (result.Memory.ResidentKnown &&
      (!result.PeakResidentKnown || result.PeakResidentBytes < result.Memory.ResidentBytes)) {
    result.PeakResidentKnown = true;
    result.PeakResidentBytes = result.Memory.ResidentBytes;
  }
  if (result.Memory.ContextSize > 0) result.ContextSize = result.Memory.ContextSize;
  result.CompletedAt = base::Time::Now().Unix();
  return {};
}

base::Result<benchmarkTimings> Engine::benchmarkRun(const base::Context& ctx, std::string_view prompt,
                                                    int64_t tokens) {
  std::optional<serverTarget> target = readyTarget();
  if (!target) return base::Error("model worker is unavailable");
  json::Value body = json::Value::MakeObject();
  body["prompt"] = prompt;
  body["n_predict"] = tokens;
  body["temperature"] = 0;
  body["seed"] = 1234;
  body["stream"] = false;
  // Without this, later runs could reuse the evaluated prompt of an earlier one and their prompt
  // timings would not be comparable.
  body["cache_prompt"] = false;
  body["ignore_eos"] = true;
  BASE_ASSIGN(std::string encoded, body.Marshal());
  serverScope scope(ctx, *target);
  BASE_ASSIGN(base::http::Response resp, scope.Outcome(post(scope.ctx(), *target, "/completion", std::move(encoded))));
  if (resp.StatusCode != 200) {
    std::string text = resp.ReadAtMost(4096).ValueOr("");
    return base::Error(fmt::format("benchmark HTTP {}: {}", resp.StatusCode, text));
  }
  BASE_ASSIGN(std::string data, scope.Outcome(resp.ReadAtMost(1 << 20)));
  completionAnswer answer;
  BASE_TRY(json::Unmarshal(data, answer));
  const completionTimings& t = answer.Timings;
  // The generated count must equal the request, which ignore_eos makes attainable. NaN passes the
  // comparisons with 0, so the sum is also tested for being finite.
  if (t.PromptN <= 0 || t.PredictedN != tokens || t.PromptMS <= 0 || t.PredictedMS <= 0 ||
      !std::isfinite(t.PromptMS + t.PredictedMS)) {
    return base::Error("worker did not report complete benchmark timings");
  }
  return benchmarkTimings{t.PromptN, t.PredictedN, t.PromptMS / 1000, t.PredictedMS / 1000};
}

}  // namespace murlo::inference
