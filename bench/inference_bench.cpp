// The engine's client against the fake llama-server over loopback.
//
// Chat stream: an 8,000-token reply with reasoning (2,000 reasoning and 6,000 content chunks,
// each with timings, as the real server sends them with timings per token).
//   ParseChatStream     the stream reader alone over the captured bytes: CPU per event
//                       (the aim is under 5 µs an event)
//   EngineChatStream    Engine::ChatStream end to end: events per second and client CPU per
//                       event
//   CurlChatStream      the anchor: `curl -N` reading the same stream into /dev/null
//   Compare EngineChatStream's real time with CurlChatStream's (the aim is at most 1.5 times).
//
// Capacity round: 16 workers × 64 slots (16 fake servers) released at once by capacityRound,
// 1,024 requests of 256 prompt tokens and 128 output tokens.
//   CapacityRound       skew between the first and the last request (at the gate in the
//                       client, and on arrival at the servers) and client CPU per token.
//
// The fake server is found beside the build's testing folder, or at $FAKE_LLAMA_SERVER.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/http.h"
#include "base/json.h"
#include "base/os/files.h"
#include "base/os/process.h"
#include "internal/inference/capacity.h"
#include "internal/inference/chat.h"
#include "internal/inference/engine.h"
#include "internal/inference/sse.h"

namespace {

using namespace murlo;
using namespace murlo::inference;

constexpr int kReasoning = 2000;
constexpr int kContent = 6000;
constexpr int kWorkers = 16;
constexpr int kSlots = 64;
constexpr int kOutput = 128;
constexpr int kInput = 256;

std::string FakeServer() {
  if (const char* env = std::getenv("FAKE_LLAMA_SERVER")) return env;
  std::string exe = base::os::Executable().ValueOr("");
  // <build>/bench/inference_bench → <build>/testing/fake_llama_server/fake_llama_server
  return base::filepath::Join({base::filepath::Dir(base::filepath::Dir(exe)), "testing", "fake_llama_server",
                               "fake_llama_server"});
}

double ProcessCPUSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "inference_bench: %s\n", what.c_str());
  std::exit(1);
}

// The run's folder, removed at exit after the servers (made later) have been stopped.
struct RunFolder {
  std::string path;
  RunFolder() {
    auto d = base::os::MkdirTemp("/tmp", "inference-bench-");
    if (!d.Ok()) Die(d.Err().Text());
    path = *d;
  }
  ~RunFolder() { (void)base::os::RemoveAll(path); }
};

const std::string& Folder() {
  static const RunFolder folder;
  return folder.path;
}

// A scenario file (the fake's "model") recording the API key in force beside it (the engine
// hands the key over in the server's environment, not on its command line).
std::string Scenario(const std::string& name, const std::string& knobs) {
  std::string key = base::filepath::Join({Folder(), name + ".key"});
  std::string path = base::filepath::Join({Folder(), name + ".gguf"});
  std::string text = "{\"key_file\": \"" + key + "\"" + knobs + "}";
  if (!base::os::WriteFileAtomic(path, text).Ok()) Die("cannot write " + path);
  return path;
}

std::string KeyOf(const std::string& model) {
  std::string key = base::os::ReadFile(model.substr(0, model.size() - 5) + ".key").ValueOr("");
  if (key.size() != 64) Die("no key recorded");
  return key;
}

// ---------------------------------------------------------------------------------------------
// Chat stream

struct ChatServer {
  Engine engine;
  std::string key, url, body_file, stream;
  int64_t events = 0;
  std::vector<domain::Message> messages;

  ChatServer() {
    std::string model = Scenario("chat", fmt::format(R"(, "chat": [{{"generate": {{"reasoning": {}, "content": {}}}}}])",
                                                     kReasoning, kContent));
    base::Status st = engine.StartWithOptions(base::Background(), FakeServer(), model, "bench-model", "cpu", Folder(),
                                              16384, 1, "", false);
    if (!st.Ok()) Die(st.Err().Text());
    key = KeyOf(model);
    url = engine.Info().URL + "/v1/chat/completions";
    domain::Message m;
    m.Role = "user";
    m.Content = "Tell me a long story.";
    messages = {m};
    std::string body = *chatRequestBody(*encodeMessages(messages), {-1, 0.7, false, "bench-model"}, {});
    body_file = base::filepath::Join({Folder(), "chat-body.json"});
    (void)base::os::WriteFileAtomic(body_file, body);

    base::http::ClientOptions o;
    o.Proxy = base::http::ProxyMode::kNone;
    base::http::Client client(o);
    base::http::Request req;
    req.Method = "POST";
    req.URL = url;
    req.Body = body;
    req.Headers.Set("Authorization", "Bearer " + key);
    req.Headers.Set("Content-Type", "application/json");
    auto resp = client.Do(base::Background(), req);
    if (!resp.Ok()) Die(resp.Err().Text());
    stream = resp->ReadAtMost(256 << 20).ValueOr("");
    // A refused request would leave every figure below measuring an error answer.
    if (resp->StatusCode != 200) Die(fmt::format("the chat request was answered {}: {}", resp->StatusCode, stream));
    for (size_t at = 0; (at = stream.find("data: ", at)) != std::string::npos; at += 6) ++events;
    if (events < kReasoning + kContent) Die(fmt::format("the reply has {} events", events));
  }
};

ChatServer& Chat() {
  static ChatServer server;
  return server;
}

void ParseChatStream(benchmark::State& state) {
  ChatServer& s = Chat();
  int64_t deltas = 0;
  for (auto _ : state) {
    size_t pos = 0;
    ReadFunc read = [&](char* buf, size_t size) -> base::Result<size_t> {
      size_t n = std::min({size, size_t{16384}, s.stream.size() - pos});
      std::copy_n(s.stream.data() + pos, n, buf);
      pos += n;
      return n;
    };
    base::Status st = readChatSSE(read, [&](Delta d) {
      benchmark::DoNotOptimize(d);
      ++deltas;
    });
    if (!st.Ok()) state.SkipWithError(st.Err().Text().c_str());
  }
  state.counters["events"] = static_cast<double>(s.events);
  state.counters["per_event"] =
      benchmark::Counter(static_cast<double>(s.events), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.stream.size()));
}
BENCHMARK(ParseChatStream)->Unit(benchmark::kMillisecond);

void EngineChatStream(benchmark::State& state) {
  ChatServer& s = Chat();
  double cpu = 0;
  for (auto _ : state) {
    double begin = ProcessCPUSeconds();
    int64_t n = 0;
    base::Status st = s.engine.ChatStream(base::Background(), s.messages, -1, [&](Delta d) {
      benchmark::DoNotOptimize(d);
      ++n;
    }, 0.7);
    cpu += ProcessCPUSeconds() - begin;
    if (!st.Ok()) state.SkipWithError(st.Err().Text().c_str());
  }
  double events = static_cast<double>(s.events) * static_cast<double>(state.iterations());
  state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
  state.counters["client_cpu_us_per_event"] = cpu * 1e6 / events;
}
BENCHMARK(EngineChatStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void CurlChatStream(benchmark::State& state) {
  ChatServer& s = Chat();
  base::os::Command c;
  // --fail: a refused request ends curl with an error instead of timing the refusal.
  c.Args = {"curl", "-N", "-s", "--fail", "-o", "/dev/null", "-H", "Authorization: Bearer " + s.key, "-H",
            "Content-Type: application/json", "--data-binary", "@" + s.body_file, s.url};
  for (auto _ : state) {
    auto p = base::os::Process::Start(c);
    if (!p.Ok()) {
      state.SkipWithError(p.Err().Text().c_str());
      break;
    }
    if (base::Status st = p->Wait(); !st.Ok()) state.SkipWithError(st.Err().Text().c_str());
  }
  double events = static_cast<double>(s.events) * static_cast<double>(state.iterations());
  state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
}
BENCHMARK(CurlChatStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Capacity round

// Notes when each request reaches the worker, just before it is built and sent.
class timedWorker final : public capacityWorker {
 public:
  explicit timedWorker(Engine* engine) : engine_(engine) {}
  domain::MemoryInfo Memory() const override { return engine_->Memory(); }
  base::Status Stop() override { return engine_->Stop(); }
  base::Status capacitySlots(const base::Context& ctx, int64_t context, int64_t parallel) override {
    return engine_->capacitySlots(ctx, context, parallel);
  }
  base::Result<std::vector<int64_t>> capacityTokens(const base::Context& ctx, std::string_view text,
                                                    bool add_special) override {
    return engine_->capacityTokens(ctx, text, add_special);
  }
  base::Status capacityRequest(const base::Context& ctx, const std::vector<int64_t>& prompt, int64_t output_tokens,
                               int64_t slot, domain::CapacityRequest& out) override {
    auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mu);
      if (first.time_since_epoch().count() == 0 || now < first) first = now;
      if (now > last) last = now;
    }
    return engine_->capacityRequest(ctx, prompt, output_tokens, slot, out);
  }

  static std::mutex mu;
  static std::chrono::steady_clock::time_point first, last;

 private:
  Engine* engine_;
};
std::mutex timedWorker::mu;
std::chrono::steady_clock::time_point timedWorker::first, timedWorker::last;

struct CapacityServers {
  std::vector<std::unique_ptr<Engine>> engines;
  std::vector<std::unique_ptr<timedWorker>> workers;
  std::vector<std::vector<int64_t>> base_tokens;
  std::vector<std::string> request_logs;

  CapacityServers() {
    engines.resize(kWorkers);
    std::vector<std::jthread> starting;
    std::vector<base::Status> started(kWorkers);
    for (int i = 0; i < kWorkers; ++i) {
      std::string log = base::filepath::Join({Folder(), fmt::format("worker{}.requests", i)});
      request_logs.push_back(log);
      // The servers hold the first token for 500 ms, so that their own work does not crowd
      // out the release of the requests being measured, and then pace tokens at 2 ms a slot.
      std::string model = Scenario(fmt::format("worker{}", i),
                                   R"(, "completion": {"first_ms": 500, "token_us": 2000}, "requests_file": ")" + log + "\"");
      engines[i] = NewEngine();
      starting.emplace_back([&, i, model] {
        started[i] = engines[i]->StartWithOptions(base::Background(), FakeServer(), model, "bench-model", "cpu",
                                                  base::filepath::Join({Folder(), fmt::format("w{}", i)}), 512,
                                                  kSlots, "", true);
      });
    }
    starting.clear();
    for (int i = 0; i < kWorkers; ++i) {
      if (!started[i].Ok()) Die(started[i].Err().Text());
      auto tokens = engines[i]->capacityTokens(base::Background(), kCapacityBaseText, false);
      if (!tokens.Ok()) Die(tokens.Err().Text());
      base_tokens.push_back(*tokens);
      workers.push_back(std::make_unique<timedWorker>(engines[i].get()));
    }
  }

  // The spread of the arrival times of the /completion requests at the servers, in seconds;
  // the logs are emptied for the next round.
  double ArrivalSkew() {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const std::string& log : request_logs) {
      std::string text = base::os::ReadFile(log).ValueOr("");
      (void)base::os::WriteFileAtomic(log, "");
      size_t start = 0;
      for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        auto v = base::json::Value::Parse(std::string_view(text).substr(start, nl - start));
        if (!v.Ok() || (*v)["path"].AsString() != "/completion") continue;
        int64_t at = (*v)["at_us"].AsInt();
        lo = std::min(lo, at);
        hi = std::max(hi, at);
      }
    }
    return lo <= hi ? static_cast<double>(hi - lo) / 1e6 : 0;
  }
};

void CapacityRound(benchmark::State& state) {
  static CapacityServers servers;
  std::vector<capacityWorker*> raw;
  for (auto& w : servers.workers) raw.push_back(w.get());
  (void)servers.ArrivalSkew();
  double gate_skew = 0, arrival_skew = 0, cpu = 0;
  int64_t tokens = 0, round = 0;
  for (auto _ : state) {
    timedWorker::first = {};
    timedWorker::last = {};
    double begin = ProcessCPUSeconds();
    capacityRoundResult r =
        capacityRound(base::Background(), raw, servers.base_tokens, kInput, kSlots, kOutput, round++, nullptr);
    cpu += ProcessCPUSeconds() - begin;
    if (!r.Err.Ok()) {
      state.SkipWithError(r.Err.Err().Text().c_str());
      break;
    }
    for (const auto& q : r.Requests) tokens += q.OutputTokens;
    gate_skew = std::max(gate_skew, std::chrono::duration<double>(timedWorker::last - timedWorker::first).count());
    state.PauseTiming();
    arrival_skew = std::max(arrival_skew, servers.ArrivalSkew());
    state.ResumeTiming();
  }
  state.counters["requests"] = kWorkers * kSlots;
  state.counters["gate_skew_ms"] = gate_skew * 1e3;
  state.counters["arrival_skew_ms"] = arrival_skew * 1e3;
  state.counters["client_cpu_us_per_token"] = tokens > 0 ? cpu * 1e6 / static_cast<double>(tokens) : 0;
}
BENCHMARK(CapacityRound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
