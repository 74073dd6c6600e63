#include "internal/inference/engine.h"

#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/os/env.h"
#include "base/os/files.h"
#include "base/os/net.h"
#include "base/os/socket.h"
#include "internal/inference/fake_server_test.h"
#include "testing/file_mode.h"

namespace murlo::inference {

// Reaches into an Engine to make its kills fail, as they can for a server the program may not
// signal.
class EngineTestPeer {
 public:
  static void FailKills(Engine& e, bool fail) {
    if (fail) {
      e.kill_ = [](base::os::Process&) { return base::Status(base::Error("kill: operation not permitted")); };
    } else {
      e.kill_ = nullptr;
    }
  }
  static const base::http::ClientOptions& ClientOptions(const Engine& e) { return e.client->Options(); }
  // How each launch of a start finds its port.
  static void PickPorts(Engine& e, std::function<base::Result<int>()> pick) { e.pickPort_ = std::move(pick); }
};

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeScenario;
using testing::kFakeServer;
using testing::StartFake;

std::vector<std::string> Strings(std::initializer_list<const char*> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

const std::vector<std::string> kCommon = Strings({"--n-predict", "-1", "--no-ui", "--jinja", "--reasoning", "auto",
                                                  "--reasoning-format", "deepseek", "--log-verbosity", "4"});

std::vector<std::string> Expected(const char* ctx, const char* parallel, std::vector<std::string> tail) {
  std::vector<std::string> out = {"-m", "m.gguf", "--alias", "local-model", "--ctx-size", ctx, "--parallel", parallel};
  out.insert(out.end(), kCommon.begin(), kCommon.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(WorkerArgs, BackendsProjectorsAndCapacity) {
  struct Case {
    const char* backend;
    int64_t context, parallel;
    const char* projector;
    bool capacity;
    std::vector<std::string> want;
  } cases[] = {
      {"cpu", 4096, 1, "", false, Expected("4096", "1", Strings({"--device", "none", "--n-gpu-layers", "0"}))},
      {"cpu", 2048, 2, "p.gguf", false,
       Expected("4096", "2",
                Strings({"--mmproj", "p.gguf", "--no-mmproj-offload", "--device", "none", "--n-gpu-layers", "0"}))},
      {"vulkan", 8192, 1, "p.gguf", false,
       Expected("8192", "1",
                Strings({"--mmproj", "p.gguf", "--no-mmproj-offload", "--n-gpu-layers", "99", "--device", "Vulkan0"}))},
      {"cuda", 8192, 1, "p.gguf", false,
       Expected("8192", "1", Strings({"--mmproj", "p.gguf", "--n-gpu-layers", "99", "--device", "CUDA0",
                                      "--split-mode", "none"}))},
      {"metal", 8192, 1, "", false, Expected("8192", "1", Strings({"--n-gpu-layers", "99"}))},
      {"cpu", 512, 64, "", true,
       Expected("32768", "64",
                Strings({"--fit", "off", "--no-context-shift", "--device", "none", "--n-gpu-layers", "0"}))},
      {"vulkan", 1048576, 1, "", true,
       Expected("1048576", "1", Strings({"--fit", "off", "--no-context-shift", "--n-gpu-layers", "99", "--device",
                                         "Vulkan0"}))},
  };
  for (const Case& c : cases) {
    auto args = workerArgs("m.gguf", c.backend, c.context, c.parallel, c.projector, c.capacity);
    ASSERT_TRUE(args.Ok()) << c.backend;
    EXPECT_THAT(*args, ElementsAreArray(c.want)) << c.backend << " " << c.context << "x" << c.parallel;
  }
  for (auto [context, parallel] : {std::pair{4096, 0}, {4096, 65}, {511, 1}, {1048577, 1}}) {
    auto args = workerArgs("m.gguf", "cpu", context, parallel, "", false);
    ASSERT_FALSE(args.Ok());
    EXPECT_EQ(args.Err().Text(), "invalid context size or worker parallelism");
  }
}

TEST(LogTail, KeepsTheLast2400Bytes) {
  testing_support::TempDir dir;
  EXPECT_EQ(logTail(dir.Join("missing.log")), "");
  std::string small(100, 'a');
  ASSERT_TRUE(base::os::WriteFileAtomic(dir.Join("small.log"), small).Ok());
  EXPECT_EQ(logTail(dir.Join("small.log")), small);
  std::string big = std::string(600, 'x') + std::string(2400, 'y');
  ASSERT_TRUE(base::os::WriteFileAtomic(dir.Join("big.log"), big).Ok());
  EXPECT_EQ(logTail(dir.Join("big.log")), std::string(2400, 'y'));
}

int PortOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

TEST(Engine, StartsAfterLoadingWithTheFullCommandLine) {
  FakeScenario s(R"({"health_503": 2})");
  Engine e;
  ASSERT_TRUE(StartFake(e, s, "gemma4-e4b", 4096, 2, "cpu").Ok());

  domain::EngineInfo info = e.Info();
  EXPECT_TRUE(info.Ready);
  EXPECT_EQ(info.ModelID, "gemma4-e4b");
  EXPECT_EQ(info.Backend, "cpu");
  EXPECT_THAT(info.URL, StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(info.LogPath, s.Dir().Join("logs/llama-server.log"));
  EXPECT_GT(info.PID, 0);
  EXPECT_EQ(info.ContextSize, 4096);
  EXPECT_EQ(info.Parallel, 2);
  EXPECT_FALSE(info.HasProjector);

  std::vector<std::string> args = s.Args();
  ASSERT_EQ(args.size(), 26u);
  std::vector<std::string> want = {"-m", s.Model(), "--alias", "local-model", "--ctx-size", "8192", "--parallel", "2"};
  want.insert(want.end(), kCommon.begin(), kCommon.end());
  for (const char* a : {"--device", "none", "--n-gpu-layers", "0", "--host", "127.0.0.1", "--port"}) want.push_back(a);
  want.push_back(std::to_string(PortOf(info.URL)));
  EXPECT_THAT(args, ElementsAreArray(want));
  // The key reaches the server through its environment, never its command line, where any
  // local user could read it.
  EXPECT_EQ(s.Key().size(), 64u);
  EXPECT_EQ(s.Key().find_first_not_of("0123456789abcdef"), std::string::npos) << s.Key();
  for (const std::string& a : args) EXPECT_THAT(a, ::testing::Not(HasSubstr(s.Key())));

  // Ready on the first 200; the probe carries no key.
  std::vector<testing::Recorded> probes = s.Requests("/health");
  ASSERT_EQ(probes.size(), 3u);
  for (const auto& p : probes) EXPECT_EQ(p.Authorization, "");

  auto log = base::os::Stat(info.LogPath);
  ASSERT_TRUE(log.Ok());
  EXPECT_EQ(log->Mode & 0777, testing_support::StoredMode(0600));
  EXPECT_EQ(base::os::Stat(s.Dir().Join("logs"))->Mode & 0777, testing_support::StoredMode(0700, true));
  EXPECT_THAT(base::os::ReadFile(info.LogPath).ValueOr(""), HasSubstr("srv  llama_server: model loaded"));
  EXPECT_TRUE(e.Stop().Ok());
}

// A server that caps its slot at the model's training context reports what a request may use.
TEST(Engine, ReportsTheContextTheServerAllows) {
  FakeScenario s(R"({"n_ctx_train": 2048})");
  Engine e;
  ASSERT_TRUE(StartFake(e, s, "m", 8192).Ok());
  EXPECT_EQ(e.Info().ContextSize, 2048);
  EXPECT_EQ(e.Memory().ContextSize, 2048);
  EXPECT_THAT(s.Args(), ::testing::Contains("8192"));
}

TEST(Engine, RestartGetsANewPortKeyAndLog) {
  FakeScenario s;
  Engine e;
  ASSERT_TRUE(StartFake(e, s).Ok());
  domain::EngineInfo first = e.Info();
  std::string first_key = s.Key();
  // Written once the first server is gone: Windows may refuse to replace a file that a
  // running program holds open.
  ASSERT_TRUE(e.Stop().Ok());
  ASSERT_TRUE(base::os::WriteFileAtomic(first.LogPath, "left from the first start\n").Ok());

  ASSERT_TRUE(StartFake(e, s).Ok());
  domain::EngineInfo second = e.Info();
  EXPECT_TRUE(second.Ready);
  EXPECT_NE(second.PID, first.PID);
  EXPECT_NE(second.URL, first.URL);
  EXPECT_NE(s.Key(), first_key);
  EXPECT_THAT(base::os::ReadFile(second.LogPath).ValueOr(""), ::testing::Not(HasSubstr("left from the first")));
}

TEST(Engine, StartUsesOneSlotAndTheFirstProjector) {
  FakeScenario s;
  Engine e;
  ASSERT_TRUE(e.Start(base::Background(), kFakeServer, s.Model(), "m", "cpu", s.Dir().Path(), 8192,
                      {"p1.gguf", "p2.gguf"})
                  .Ok());
  domain::EngineInfo info = e.Info();
  EXPECT_EQ(info.Parallel, 1);
  EXPECT_EQ(info.ContextSize, 8192);
  EXPECT_TRUE(info.HasProjector);
  EXPECT_TRUE(info.ProjectorCPU);
  std::vector<std::string> args = s.Args();
  auto at = std::find(args.begin(), args.end(), "--mmproj");
  ASSERT_NE(at, args.end());
  EXPECT_THAT(std::vector<std::string>(at, at + 5),
              ElementsAre("--mmproj", "p1.gguf", "--no-mmproj-offload", "--device", "none"));
}

// The error carries the log's tail, and advises CPU mode only when the server ran elsewhere.
TEST(Engine, ExitWhileLoadingCarriesTheLogTail) {
  struct Case {
    const char* scenario;  // nullptr: no model file at all
    const char* backend;
    const char* status;
    const char* advice;
  } cases[] = {{R"({"exit_status": 3, "health_503": 1000})", "cpu", "exit status 3", ""},
               {nullptr, "cpu", "exit status 1", ""},
               {R"({"exit_status": 3, "health_503": 1000})", "vulkan", "exit status 3", " Try CPU mode."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    FakeScenario s(c.scenario ? c.scenario : "{}");
    if (!c.scenario) {
      ASSERT_TRUE(base::os::Remove(s.Model()).Ok());
    }
    Engine e;
    base::Status st = StartFake(e, s, "m1", 4096, 1, c.backend);
    ASSERT_FALSE(st.Ok());
    std::string log_path = s.Dir().Join("logs/llama-server.log");
    std::string prefix = std::string("engine exited while loading (") + c.status + ")." + c.advice + " Log: " + log_path + "\n";
    EXPECT_THAT(st.Err().Text(), StartsWith(prefix));
    EXPECT_EQ(st.Err().Text().substr(prefix.size()), logTail(log_path));
    EXPECT_THAT(st.Err().Text(), HasSubstr("exiting due to model loading error\n"));

    domain::EngineInfo info = e.Info();
    EXPECT_FALSE(info.Ready);
    EXPECT_EQ(info.PID, 0);
    EXPECT_EQ(info.ModelID, "m1");
    EXPECT_EQ(info.LogPath, log_path);
    EXPECT_THAT(info.URL, StartsWith("http://127.0.0.1:"));
    EXPECT_TRUE(e.Stop().Ok());
    EXPECT_EQ(e.Info(), domain::EngineInfo{});
  }
}

TEST(Engine, CancellingTheHealthWaitKillsTheServer) {
  FakeScenario s(R"({"health_503": 1000000})");
  Engine e;
  base::Cancelable ctx = base::WithCancel(base::Background());
  // Cancelled once the server has answered a health check: the start is then waiting for the
  // model to load.
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested() && s.Requests("/health").empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ctx.cancel();
  });
  base::Status st = e.StartWithOptions(ctx.ctx, kFakeServer, s.Model(), "m", "cpu", s.Dir().Path(), 4096, 1, "", false);
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "loading model: context canceled");
  EXPECT_TRUE(base::Is(st.Err(), base::Canceled));
  EXPECT_EQ(e.Info(), domain::EngineInfo{});
  EXPECT_FALSE(s.Requests("/health").empty());
}

TEST(Engine, StopIsSafeWhenNothingRuns) {
  Engine e;
  EXPECT_TRUE(e.Stop().Ok());
  FakeScenario s;
  ASSERT_TRUE(StartFake(e, s).Ok());
  EXPECT_TRUE(e.Stop().Ok());
  EXPECT_TRUE(e.Stop().Ok());
  EXPECT_EQ(e.Info(), domain::EngineInfo{});
}

TEST(Engine, LaunchFailureIsWrapped) {
  FakeScenario s;
  Engine e;
  base::Status st = e.StartWithOptions(base::Background(), s.Dir().Join("no-such-server"), s.Model(), "m", "cpu",
                                       s.Dir().Path(), 4096, 1, "", false);
  ASSERT_FALSE(st.Ok());
  EXPECT_THAT(st.Err().Text(), StartsWith("start engine: "));
  EXPECT_EQ(e.Info(), domain::EngineInfo{});
}

// A server that could not be killed stays recorded: Info still reports it, a start does not
// replace it, and a later Stop ends it.
TEST(Engine, ServerThatCouldNotBeKilledIsNotForgotten) {
  FakeScenario s;
  Engine e;
  ASSERT_TRUE(StartFake(e, s).Ok());
  domain::EngineInfo running = e.Info();

  EngineTestPeer::FailKills(e, true);
  base::Status st = e.Stop();
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "kill: operation not permitted");
  EXPECT_EQ(e.Info(), running);
  base::Status restart = StartFake(e, s);
  ASSERT_FALSE(restart.Ok());
  EXPECT_EQ(restart.Err().Text(), "kill: operation not permitted");
  EXPECT_EQ(e.Info(), running);
  int64_t tokens = 0;
  EXPECT_TRUE(e.ChatStream(base::Background(), {{.Role = "user", .Content = "still there"}}, -1,
                           [&](Delta d) { tokens += d.Stats ? 1 : 0; }, 0.7)
                  .Ok());

  EngineTestPeer::FailKills(e, false);
  EXPECT_TRUE(e.Stop().Ok());
  EXPECT_EQ(e.Info(), domain::EngineInfo{});
}

// A port taken between finding it free and the server binding it is replaced by another; a
// start whose every port is taken fails with the server's own words after three launches.
//
// Wine now and then fails a process start before the program ran, and the tests then try the
// whole start again: the ports are counted per start, so that a start tried again is not
// taken for a fourth launch of the first (that is how this test once waited out the health
// time-out on a loaded machine). Such a failed launch is made here on purpose, the second of
// each case, by moving the server away for it, so that every run goes through it.
TEST(Engine, TakenPortIsReplaced) {
  int taken = 0;
  base::os::SocketHandle holder = base::os::ListenLoopback(&taken);
  ASSERT_NE(holder, base::os::kInvalidSocket);
  struct Close {
    base::os::SocketHandle s;
    ~Close() { base::os::CloseSocket(s); }
  } close{holder};
  auto port_of = [](const std::vector<std::string>& args) {
    auto at = std::find(args.begin(), args.end(), "--port");
    return at != args.end() && at + 1 != args.end() ? *(at + 1) : "";
  };

  struct Case {
    const char* name;
    int taken_launches;  // of each start; the ports after them are free
    bool started;
  };
  const Case cases[] = {
      {"first port taken", 1, true},
      {"every port taken", 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScenario s;
    const std::string server = s.Dir().Join(base::filepath::Base(kFakeServer));
    const std::string away = server + ".away";
    ASSERT_TRUE(base::os::WriteFileAtomic(server, *base::os::ReadFile(kFakeServer), 0755).Ok());
    Engine e;
    int launches = 0, asked = 0;
    EngineTestPeer::PickPorts(e, [&]() -> base::Result<int> {
      ++launches;
      if (launches == 2) {
        EXPECT_TRUE(base::os::Rename(server, away).Ok());
      } else if (launches == 3) {
        EXPECT_TRUE(base::os::Rename(away, server).Ok());
      }
      if (++asked <= c.taken_launches) return taken;
      return base::os::FreeLoopbackPort();
    });
    base::Status st;
    int starts = 0;
    do {
      asked = 0;
      ++starts;
      st = e.StartWithOptions(base::Background(), server, s.Model(), "test-model", "cpu", s.Dir().Path(), 4096, 1,
                              "", false);
    } while (!st.Ok() && st.Err().Text().rfind("start engine: fork/exec ", 0) == 0 && starts < 3);
    EXPECT_EQ(starts, 2);
    if (c.started) {
      ASSERT_TRUE(st.Ok()) << st.Err().Text();
      EXPECT_EQ(asked, 2);
      std::string port = port_of(s.Args());
      EXPECT_NE(port, std::to_string(taken));
      EXPECT_EQ(e.Info().URL, "http://127.0.0.1:" + port);
      EXPECT_TRUE(e.ChatStream(base::Background(), {{.Role = "user", .Content = "hello"}}, -1, nullptr, 0.7).Ok());
    } else {
      ASSERT_FALSE(st.Ok());
      EXPECT_THAT(st.Err().Text(), HasSubstr("couldn't bind HTTP server socket"));
      EXPECT_EQ(asked, 3);
      EXPECT_EQ(port_of(s.Args()), std::to_string(taken));
    }
  }
}

// Prompts and the key stay on loopback even when the environment names a proxy.
TEST(Engine, NeverUsesAProxy) {
  httplib::Server proxy;
  std::atomic<int> proxied{0};
  // Only requests in a proxy's form count: a program on this machine may reach the port too.
  proxy.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.target.rfind("http:", 0) == 0 || req.method == "CONNECT") proxied.fetch_add(1);
    res.status = 502;
    return httplib::Server::HandlerResponse::Handled;
  });
  int port = proxy.bind_to_any_port("127.0.0.1");
  std::jthread serving([&] { proxy.listen_after_bind(); });
  std::string address = "http://127.0.0.1:" + std::to_string(port);
  const char* names[] = {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* n : names) (void)base::os::Setenv(n, address.c_str());
  (void)base::os::Unsetenv("NO_PROXY");
  (void)base::os::Unsetenv("no_proxy");

  FakeScenario s;
  Engine e;
  base::Status started = StartFake(e, s);
  base::Status chatted = e.ChatStream(base::Background(), {{.Role = "user", .Content = "hello"}}, -1, nullptr, 0.7);
  for (const char* n : names) (void)base::os::Unsetenv(n);
  proxy.stop();
  EXPECT_TRUE(started.Ok());
  EXPECT_TRUE(chatted.Ok());
  EXPECT_EQ(proxied.load(), 0);
  EXPECT_EQ(s.Requests("/v1/chat/completions").size(), 1u);
  // The environment's rules would exempt loopback anyway; the client must not even ask them.
  EXPECT_EQ(EngineTestPeer::ClientOptions(e).Proxy, base::http::ProxyMode::kNone);
}

}  // namespace
}  // namespace murlo::inference
