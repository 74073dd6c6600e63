// The inference server process: command line, start with its health wait, stop, identity,
// and the request helpers the client files share.
#include "internal/inference/engine.h"

#include <atomic>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/os/net.h"
#include "base/random.h"
#include "internal/inference/memory_readings.h"
#include "internal/platform/backends.h"

namespace murlo::inference {

using Clock = std::chrono::steady_clock;

// One started server. The address, key and identity (but Ready, and the context size, which
// is settled as it becomes ready) never change once the record is made.
struct Engine::process {
  base::os::Process cmd;
  domain::EngineInfo info;  // Ready is guarded by Engine::mu
  std::string key;
  // Set before Stop kills the server, so that a stream it cuts short reads as stopped.
  std::atomic<bool> stopping{false};
  // Ended once Stop has killed the server; every request to it ends with it.
  base::Cancelable life = base::WithCancel(base::Background());

  // Whether the server has ended and been reaped (the log is closed by then).
  bool done() const { return cmd.Exited().has_value(); }
};

namespace {

constexpr auto kHealthTimeout = std::chrono::seconds(180);
constexpr auto kHealthInterval = std::chrono::milliseconds(200);
constexpr size_t kLogTailBytes = 2400;
constexpr int kPortAttempts = 3;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Command line and log

base::Result<std::vector<std::string>> workerArgs(std::string_view model_path, std::string_view backend,
                                                  int64_t context_size, int64_t parallel,
                                                  std::string_view projector_path, bool capacity) {
  if (context_size < 512 || context_size > 1048576 || parallel < 1 || parallel > 64) {
    return base::Error("invalid context size or worker parallelism");
  }
  std::vector<std::string> args = {"-m",
                                   std::string(model_path),
                                   "--alias",
                                   "local-model",
                                   "--ctx-size",
                                   std::to_string(context_size * parallel),
                                   "--parallel",
                                   std::to_string(parallel),
                                   "--n-predict",
                                   "-1",
                                   "--no-ui",
                                   "--jinja",
                                   "--reasoning",
                                   "auto",
                                   "--reasoning-format",
                                   "deepseek",
                                   "--log-verbosity",
                                   "4"};
  if (capacity) args.insert(args.end(), {"--fit", "off", "--no-context-shift"});
  if (!projector_path.empty()) {
    args.insert(args.end(), {"--mmproj", std::string(projector_path)});
    if (backend == "vulkan" || backend == "cpu") args.push_back("--no-mmproj-offload");
  }
  if (backend == "cpu") {
    args.insert(args.end(), {"--device", "none", "--n-gpu-layers", "0"});
  } else {
    args.insert(args.end(), {"--n-gpu-layers", "99"});
    std::string device = platform::PrimaryDevice(backend);
    if (!device.empty()) args.insert(args.end(), {"--device", device});
    if (backend == "cuda") args.insert(args.end(), {"--split-mode", "none"});
  }
  return args;
}

std::string logTail(std::string_view path) {
  auto file = base::os::File::Open(path, base::os::File::kRead);
  if (!file.Ok()) return "";
  auto info = file->Stat();
  if (!info.Ok()) return "";
  uint64_t skip = info->Size > kLogTailBytes ? info->Size - kLogTailBytes : 0;
  // Skipping by reading keeps the file facility small; a log is read only on a failed start.
  std::string out;
  char buf[8192];
  uint64_t seen = 0;
  for (;;) {
    auto n = file->Read(buf, sizeof buf);
    if (!n.Ok() || *n == 0) break;
    uint64_t begin = seen >= skip ? 0 : std::min<uint64_t>(skip - seen, *n);
    out.append(buf + begin, *n - begin);
    seen += *n;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Engine

Engine::Engine() {
  base::http::ClientOptions options;
  options.Proxy = base::http::ProxyMode::kNone;
  options.MaxIdleConns = 16;
  options.IdleConnTimeout = std::chrono::seconds(30);
  options.Timeout = std::chrono::milliseconds(0);
  client = std::make_unique<base::http::Client>(std::move(options));
}

Engine::~Engine() { (void)Stop(); }

std::unique_ptr<Engine> NewEngine() { return std::make_unique<Engine>(); }

base::Status Engine::Start(const base::Context& ctx, std::string_view server_path, std::string_view model_path,
                           std::string_view model_id, std::string_view backend, std::string_view data_dir,
                           int64_t context_size, const std::vector<std::string>& projector_paths) {
  std::string_view projector = projector_paths.empty() ? std::string_view() : std::string_view(projector_paths[0]);
  return StartWithOptions(ctx, server_path, model_path, model_id, backend, data_dir, context_size, 1, projector, false);
}

base::Status Engine::StartWithOptions(const base::Context& ctx, std::string_view server_path,
                                      std::string_view model_path, std::string_view model_id,
                                      std::string_view backend, std::string_view log_root, int64_t context_size,
                                      int64_t parallel, std::string_view projector_path, bool capacity) {
  BASE_ASSIGN(std::vector<std::string> args,
              workerArgs(model_path, backend, context_size, parallel, projector_path, capacity));
  std::lock_guard<std::mutex> op(opMu);
  BASE_TRY(stop());
  BASE_TRY(ctx.Check());
  // A port found free can be taken by another program before the server binds it; the server
  // then exits saying so, and another port is tried.
  for (int attempt = 1;; ++attempt) {
    base::Status st = launch(ctx, server_path, args, model_id, backend, log_root, context_size, parallel,
                             projector_path);
    if (st.Ok() || attempt == kPortAttempts || !portTaken()) return st;
    (void)stop();
  }
}

bool Engine::portTaken() const {
  std::shared_ptr<process> p;
  {
    std::lock_guard<std::mutex> lock(mu);
    p = proc;
  }
  return p && p->done() && logTail(p->info.LogPath).find("couldn't bind HTTP server socket") != std::string::npos;
}

base::Status Engine::launch(const base::Context& ctx, std::string_view server_path, std::vector<std::string> args,
                            std::string_view model_id, std::string_view backend, std::string_view log_root,
                            int64_t context_size, int64_t parallel, std::string_view projector_path) {
  BASE_ASSIGN(int port, pickPort_ ? pickPort_() : base::os::FreeLoopbackPort());
  std::string key = base::RandomHex(32);
  std::string logs = base::filepath::Join({log_root, "logs"});
  BASE_TRY(base::os::MkdirAll(logs, base::os::kPrivateFolder));
  std::string log_path = base::filepath::Join({logs, "llama-server.log"});
  {
    // Made (or emptied) here so that a log that cannot be written fails as itself, before
    // anything is launched; the server then appends to it.
    BASE_ASSIGN(base::os::File log, base::os::File::Open(log_path,
                                                         base::os::File::kWrite | base::os::File::kCreate |
                                                             base::os::File::kTruncate,
                                                         base::os::kPrivateFile));
    BASE_TRY(log.Close());
  }
  args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(port)});

  base::os::Command command;
  command.Args.push_back(std::string(server_path));
  command.Args.insert(command.Args.end(), args.begin(), args.end());
  command.Dir = base::filepath::Dir(server_path);
  // The key goes through the server's environment, which only its owner can read: on the
  // command line every local user would see it in the process list.
  command.Env = {"LLAMA_API_KEY=" + key};
  command.Output = base::os::OutputTo::kFileAppend;
  command.OutputPath = log_path;
  auto started = base::os::Process::Start(command);
  if (!started.Ok()) return base::Wrap("start engine", started.Err());

  auto p = std::shared_ptr<process>(new process{std::move(started).Value(), {}, key});
  p->info.ModelID = std::string(model_id);
  p->info.Backend = std::string(backend);
  p->info.URL = fmt::format("http://127.0.0.1:{}", port);
  p->info.LogPath = log_path;
  p->info.PID = p->cmd.Pid();
  p->info.ContextSize = context_size;
  p->info.Parallel = parallel;
  p->info.HasProjector = !projector_path.empty();
  p->info.ProjectorCPU = p->info.HasProjector && (backend == "vulkan" || backend == "cpu");
  {
    std::lock_guard<std::mutex> lock(mu);
    proc = p;
  }
  return waitHealthy(ctx, p);
}

// Polls /health every 200 ms (the first probe one interval after the launch) until the server
// answers 200, exits, or 180 s pass or the caller gives up.
base::Status Engine::waitHealthy(const base::Context& ctx, const std::shared_ptr<process>& p) {
  base::Cancelable health = base::WithTimeout(ctx, kHealthTimeout);
  // Its own short-lived client: a hung server cannot stall the polling rhythm.
  base::http::ClientOptions options;
  options.Proxy = base::http::ProxyMode::kNone;
  options.Timeout = std::chrono::seconds(1);
  options.MaxIdleConns = 1;
  base::http::Client probe(std::move(options));

  Clock::time_point next = Clock::now() + kHealthInterval;
  for (;;) {
    {
      // Waits for the next tick, the server's exit or the end of the wait, whichever is first.
      base::Cancelable tick = base::WithDeadline(health.ctx, next);
      (void)p->cmd.Wait(tick.ctx);
      tick.cancel();
    }
    if (p->done()) {
      base::Status exit = p->cmd.Wait();
      health.cancel();
      // CPU mode is the way out of a GPU that cannot take the model; on the CPU it is no advice.
      return base::Error(fmt::format("engine exited while loading ({}).{} Log: {}\n{}",
                                     exit.Ok() ? std::string("<nil>") : exit.Err().Text(),
                                     p->info.Backend == "cpu" ? "" : " Try CPU mode.", p->info.LogPath,
                                     logTail(p->info.LogPath)));
    }
    if (auto err = health.ctx.Err()) {
      base::Error why = *err;
      health.cancel();
      (void)stop();
      return base::Wrap("loading model", why);
    }
    Clock::time_point now = Clock::now();
    while (next <= now) next += kHealthInterval;  // a slow probe skips ticks, as a ticker does

    auto resp = probe.Get(health.ctx, p->info.URL + "/health");
    if (!resp.Ok()) continue;  // not listening yet
    int status = resp->StatusCode;
    resp->Close();
    if (status == 200) {
      // The server may allow less context than was asked for: it caps each slot at the
      // model's training context, and says so in its log before it reports ready.
      int64_t allowed = 0;
      if (std::optional<std::string> log = readServerLog(p->info.LogPath)) allowed = parseMemory(*log).ContextSize;
      std::lock_guard<std::mutex> lock(mu);
      if (allowed > 0 && allowed < p->info.ContextSize) p->info.ContextSize = allowed;
      p->info.Ready = true;
      health.cancel();
      return {};
    }
  }
}

base::Status Engine::Stop() {
  std::lock_guard<std::mutex> op(opMu);
  return stop();
}

base::Status Engine::stop() {
  // No kept-alive connection to a dead server may be reused.
  struct CloseIdle {
    base::http::Client* client;
    ~CloseIdle() {
      if (client) client->CloseIdleConnections();
    }
  } close_idle{client.get()};

  std::shared_ptr<process> p;
  {
    std::lock_guard<std::mutex> lock(mu);
    p = proc;
  }
  if (!p) return {};
  if (!p->done()) {
    p->stopping = true;
    base::Status killed = kill_ ? kill_(p->cmd) : p->cmd.Kill();
    // The record stays until the server is known to have ended: a server that could not be
    // killed must not be forgotten while it still runs.
    if (!killed.Ok() && !base::Is(killed.Err(), base::os::ProcessDone)) {
      p->stopping = false;
      return killed;
    }
    p->life.cancel();
    (void)p->cmd.Wait();
  }
  std::lock_guard<std::mutex> lock(mu);
  if (proc == p) proc.reset();
  return {};
}

domain::EngineInfo Engine::Info() const {
  std::lock_guard<std::mutex> lock(mu);
  if (!proc) return {};
  domain::EngineInfo info = proc->info;
  if (proc->done()) {
    info.Ready = false;
    info.PID = 0;
  }
  return info;
}

domain::MemoryInfo Engine::Memory() const {
  domain::EngineInfo info = Info();
  if (info.PID == 0) return {};
  return serverMemory(info.PID, info.LogPath);
}

// ---------------------------------------------------------------------------------------------
// Requests

std::optional<Engine::serverTarget> Engine::readyTarget() const {
  std::lock_guard<std::mutex> lock(mu);
  if (!proc || !proc->info.Ready || proc->done()) return std::nullopt;
  return serverTarget{proc->info.URL, proc->key, proc->info, proc};
}

bool Engine::serverTarget::Stopped() const { return Proc && Proc->stopping; }

Engine::serverScope::serverScope(const base::Context& ctx, const serverTarget& target)
    : caller_(ctx),
      proc_(target.Proc),
      child_(base::WithCancel(ctx)),
      stopped_(proc_->life.ctx.AddWakeup(child_.cancel)) {}

bool Engine::serverScope::stoppedMidway() const { return !caller_.Done() && proc_->life.ctx.Done(); }

base::Result<base::http::Response> Engine::post(const base::Context& ctx, const serverTarget& target,
                                                std::string_view path, std::string body) {
  base::http::Request req;
  req.Method = "POST";
  req.URL = target.URL + std::string(path);
  req.Headers.Set("Content-Type", "application/json");
  req.Headers.Set("Authorization", "Bearer " + target.Key);
  req.Body = std::move(body);
  return client->Do(ctx, req);
}

}  // namespace murlo::inference
