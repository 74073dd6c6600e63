// The program's handle on one local inference server: a llama-server child process that
// listens on a free loopback port, protected by a key made at each start and logging to a file
// under a given folder, together with the HTTP client through which chats, token counts,
// summaries, the benchmark and the capacity test talk to it.
//
// Locks: opMu serialises starts and stops (held through a start's health wait); mu guards the
// process record and its ready flag and is never held across input or output. Where both are
// held, opMu comes first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/os/process.h"
#include "internal/domain/benchmark.h"
#include "internal/domain/conversation.h"
#include "internal/domain/model.h"
#include "internal/inference/capacity.h"
#include "internal/inference/chat.h"
#include "internal/inference/web_loop.h"

namespace murlo::inference {

// The server's arguments before the host and port: model and slots, the capacity-test
// flags, the projector and the backend's device placement. Fails with "invalid context size or
// worker parallelism" unless 512 ≤ context_size ≤ 1048576 and 1 ≤ parallel ≤ 64.
base::Result<std::vector<std::string>> workerArgs(std::string_view model_path, std::string_view backend,
                                                  int64_t context_size, int64_t parallel,
                                                  std::string_view projector_path, bool capacity);

// The last 2400 bytes of a log (raw bytes, possibly starting mid-line); empty when it cannot
// be read.
std::string logTail(std::string_view path);

// The timings of one benchmark completion.
struct benchmarkTimings {
  int64_t PromptTokens = 0;
  int64_t GeneratedTokens = 0;
  double PromptSeconds = 0;
  double GenerationSeconds = 0;
};

class Engine final : public capacityWorker {
 public:
  // An engine with no server and its own HTTP client: at most 16 idle connections, closed
  // after 30 s, no overall time-out and never a proxy (prompts and the key stay on loopback).
  Engine();
  // Stops the server, if one runs.
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- Server process ----

  // A server with one slot; only the first projector path, if any, is used.
  base::Status Start(const base::Context& ctx, std::string_view server_path, std::string_view model_path,
                     std::string_view model_id, std::string_view backend, std::string_view data_dir,
                     int64_t context_size, const std::vector<std::string>& projector_paths = {});
  // The full start: replaces any running server, launches the new one with its log at
  // <log_root>/logs/llama-server.log and returns once it is healthy, has exited, the context
  // ended, or a step before the launch failed.
  base::Status StartWithOptions(const base::Context& ctx, std::string_view server_path, std::string_view model_path,
                                std::string_view model_id, std::string_view backend, std::string_view log_root,
                                int64_t context_size, int64_t parallel, std::string_view projector_path,
                                bool capacity);
  // Kills the server and waits for it to end; fine when nothing runs. A server that could not
  // be killed stays recorded, so that a later Stop can still end it.
  base::Status Stop() override;
  // The current server's identity; all zero without one; not ready and PID 0 once it exited.
  domain::EngineInfo Info() const;
  // Memory reading of the running server; all zero without a live one.
  domain::MemoryInfo Memory() const override;

  // ---- Chat ----

  // Streams a reply to the conversation with thinking on.
  base::Status ChatStream(const base::Context& ctx, const std::vector<domain::Message>& messages, int64_t max_tokens,
                          const DeltaFunc& on_delta, double temperature);
  base::Status chatStream(const base::Context& ctx, const std::vector<domain::Message>& messages, int64_t max_tokens,
                          bool thinking_off, const DeltaFunc& on_delta, double temperature);
  // One request to the server, streamed to `on_delta` until the reply ends. When the context
  // ended, its error is returned whatever the stream reported.
  base::Status chatRound(const base::Context& ctx, const std::vector<requestMessage>& messages, int64_t max_tokens,
                         bool thinking_off, const DeltaFunc& on_delta, double temperature,
                         const std::vector<ToolDefinition>& tools);

  // ---- Web-tool loop (web_loop.cpp) ----

  // One reply in rounds in which the model may call tools, native or written as text (when
  // `text_tools`), run through `execute`; `context_size` above 0 keeps the request inside the
  // context window. Without tools or executor it is ChatStream.
  base::Status ChatWithTools(const base::Context& ctx, const std::vector<domain::Message>& messages,
                             int64_t max_tokens, const DeltaFunc& on_delta, double temperature, bool text_tools,
                             int64_t context_size, const std::vector<ToolDefinition>& tools,
                             const ToolExecutor& execute, const ToolStartNotice& on_start);

  // ---- Token counts, summaries, warm-up ----

  base::Result<int64_t> CountChatTokens(const base::Context& ctx, const std::vector<domain::Message>& messages);
  base::Result<int64_t> countRequestTokens(const base::Context& ctx, const std::vector<requestMessage>& messages,
                                           const std::vector<ToolDefinition>& tools);
  base::Result<std::string> Summarize(const base::Context& ctx, const std::vector<domain::Message>& messages,
                                      int64_t max_tokens);
  // Lets the server process the system prompt and the tools before the first message.
  base::Status WarmChat(const base::Context& ctx, std::string_view system_prompt,
                        const std::vector<ToolDefinition>& tools);

  // ---- Quick benchmark ----

  // A warm-up and three timed completions of 128 tokens with the server's memory sampled.
  // `result` holds what was measured also when the benchmark fails.
  base::Status Benchmark(const base::Context& ctx, const std::function<void(std::string_view)>& progress,
                         domain::BenchmarkResult& result);
  base::Result<benchmarkTimings> benchmarkRun(const base::Context& ctx, std::string_view prompt, int64_t tokens);

  // ---- Capacity requests ----

  base::Status capacitySlots(const base::Context& ctx, int64_t context, int64_t parallel) override;
  base::Result<std::vector<int64_t>> capacityTokens(const base::Context& ctx, std::string_view text,
                                                    bool add_special) override;
  base::Status capacityRequest(const base::Context& ctx, const std::vector<int64_t>& prompt, int64_t output_tokens,
                               int64_t slot, domain::CapacityRequest& out) override;

 private:
  friend class EngineTestPeer;
  struct process;

  // Where a ready server is reached: its address and key are fixed for the life of a process
  // record, so they are used without the lock.
  struct serverTarget {
    std::string URL;
    std::string Key;
    domain::EngineInfo Info;
    std::shared_ptr<process> Proc;
    // Whether Stop has ended (or is ending) this server.
    bool Stopped() const;
  };
  std::optional<serverTarget> readyTarget() const;

  // The context of the requests to one server: the caller's, ended as well when Stop ends that
  // server. The kill closes the server's connections, but a transport may miss that close
  // (Wine's WinHTTP, reading past the end of a chunk, was seen to wait for good), and a stream
  // must not outlive the server it reads. Kept for as long as the response is read.
  class serverScope {
   public:
    serverScope(const base::Context& ctx, const serverTarget& target);
    const base::Context& ctx() const { return child_.ctx; }

    // `r` as the caller sees it: a request that the stop of its server cut short fails with
    // "engine stopped before the request finished", not as cancelled by the caller.
    template <class T>
    base::Result<T> Outcome(base::Result<T> r) const {
      if (!r.Ok() && stoppedMidway()) return base::Error("engine stopped before the request finished");
      return r;
    }

   private:
    bool stoppedMidway() const;

    base::Context caller_;
    std::shared_ptr<process> proc_;
    base::Cancelable child_;
    base::Wakeup stopped_;
  };

  // `ctx` is a serverScope's.
  base::Result<base::http::Response> post(const base::Context& ctx, const serverTarget& target, std::string_view path,
                                          std::string body);
  // The common capacity request: the key added, the connection closed after the answer, any
  // status but 200 an error. `body` (when given) is sent as JSON. `ctx` is a serverScope's.
  base::Result<base::http::Response> capacityHTTP(const base::Context& ctx, const serverTarget& target,
                                                  std::string_view method, std::string_view path,
                                                  const base::json::Value* body);
  // A capacity request to the ready server whose whole answer (at most `limit` bytes) is read.
  base::Result<std::string> capacityRead(const base::Context& ctx, std::string_view method, std::string_view path,
                                         const base::json::Value* body, size_t limit);

  base::Status stop();
  // One launch of the server on a free port and the wait for its health; opMu held.
  base::Status launch(const base::Context& ctx, std::string_view server_path, std::vector<std::string> args,
                      std::string_view model_id, std::string_view backend, std::string_view log_root,
                      int64_t context_size, int64_t parallel, std::string_view projector_path);
  // Whether the last launch ended because its port was taken.
  bool portTaken() const;
  base::Status waitHealthy(const base::Context& ctx, const std::shared_ptr<process>& p);

  std::mutex opMu;
  mutable std::mutex mu;
  std::shared_ptr<process> proc;
  std::unique_ptr<base::http::Client> client;
  // How a server is killed; tests replace it to make a kill fail.
  std::function<base::Status(base::os::Process&)> kill_;
  // How a free port is found; tests replace it to hand out a taken one.
  std::function<base::Result<int>()> pickPort_;
};

std::unique_ptr<Engine> NewEngine();

}  // namespace murlo::inference
