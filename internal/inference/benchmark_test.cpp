/*
 * Runs the benchmark against a scripted fake server and checks the result, the progress texts and
 * the requests that were sent. A scenario's list of completions answers the requests in order, the
 * warm-up first, so an entry's position decides which run fails. The tests also check how many
 * finished runs a failed benchmark leaves in its result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/inference/engine.h"
#include "internal/inference/fake_server_test.h"

namespace murlo::inference {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::FakeScenario;
using testing::StartFake;

TEST(Benchmark, ThreeTimedRunsAfterAWarmUp) {
  // The server caps the slot at the model's training context: that is the context measured.
  FakeScenario s(R"({"n_ctx_train": 3000})");
  Engine e;
  ASSERT_TRUE(StartFake(e, s, "gemma4-e4b", 4096).Ok());
  std::vector<std::string> said;
  domain::BenchmarkResult r;
  ASSERT_TRUE(e.Benchmark(base::Background(), [&](std::string_view t) { said.emplace_back(t); }, r).Ok());

  EXPECT_THAT(said, ElementsAre("Warming up…", "Benchmark run 1 of 3…", "Benchmark run 2 of 3…", "Benchmark run 3 of 3…"));
  EXPECT_EQ(r.ModelID, "gemma4-e4b");
  EXPECT_EQ(r.Backend, "cpu");
  EXPECT_EQ(r.ContextSize, 3000);
  ASSERT_EQ(r.Runs.size(), 3u);
  for (const auto& run : r.Runs) {
    // The prompt has 9 + 12 × 14 = 177 words, and the begin token makes 178.
    EXPECT_EQ(run.InputTokens, 178);  // the fake's tokens: one per word and a begin token
    EXPECT_EQ(run.OutputTokens, 128);
    EXPECT_EQ(run.PromptSeconds, 0.178);  // the fake's 1 ms a token
    EXPECT_GT(run.GenerationSeconds, 0);
  }
  EXPECT_EQ(r.Memory.PID, e.Info().PID);
  EXPECT_TRUE(r.Memory.ResidentKnown);
  EXPECT_TRUE(r.PeakResidentKnown);
  // Holds even if memory grew after the last sample, because Benchmark raises the peak to its
  // closing reading.
  EXPECT_GE(r.PeakResidentBytes, r.Memory.ResidentBytes);
  EXPECT_GT(r.CompletedAt, 0);

  auto sent = s.Requests("/completion");
  ASSERT_EQ(sent.size(), 4u);
  // The keys appear in alphabetical order in the encoded body, so the prefix reaches into the
  // prompt and the suffix checks below cover the keys after it.
  EXPECT_THAT(sent[0].Body, StartsWith(R"({"cache_prompt":false,"ignore_eos":true,"n_predict":16,)"
                                       R"("prompt":"Continue this list of simple facts in plain English.\nA tree has roots.)"));
  EXPECT_THAT(sent[1].Body, ::testing::EndsWith(R"(The sky is above the ground.\n","seed":1234,"stream":false,"temperature":0})"));
  EXPECT_THAT(sent[1].Body, ::testing::HasSubstr(R"("n_predict":128,)"));
  EXPECT_EQ(sent[1].Authorization, "Bearer " + s.Key());
}

TEST(Benchmark, Failures) {
  struct Case {
    const char* scenario;
    const char* err;
    // Timed runs kept at the failure. In the 503 case the warm-up and run 1 succeed and the third
    // request fails, which leaves 1.
    size_t runs;
  } cases[] = {
      // ignore_eos is sent, so a server that stops early cannot pass.
      {R"({"completion": [{"short": 1}]})", "worker did not report complete benchmark timings", 0},
      {R"({"completion": [{}, {}, {"status": 503, "body": "busy"}]})", "benchmark HTTP 503: busy", 1},
      {R"({"completion": [{}, {"status": 200, "body": "{\"timings\":"}]})", "unexpected end of JSON input", 0},
  };
  for (const Case& c : cases) {
    FakeScenario s(c.scenario);
    Engine e;
    ASSERT_TRUE(StartFake(e, s).Ok());
    domain::BenchmarkResult r;
    // A null progress function is allowed; the benchmark then reports nothing.
    base::Status st = e.Benchmark(base::Background(), nullptr, r);
    ASSERT_FALSE(st.Ok()) << c.scenario;
    EXPECT_EQ(st.Err().Text(), c.err);
    EXPECT_EQ(r.Runs.size(), c.runs) << c.scenario;
  }

  Engine idle;
  domain::BenchmarkResult r;
  base::Status st = idle.Benchmark(base::Background(), nullptr, r);
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "load a model before benchmarking");
}

TEST(Benchmark, ARestartedServerFailsTheBenchmark) {
  FakeScenario s;
  Engine e;
  ASSERT_TRUE(StartFake(e, s).Ok());
  domain::BenchmarkResult r;
  base::Status st = e.Benchmark(
      base::Background(),
      [&](std::string_view t) {
        // This text arrives after run 2's process check and before its request. Run 2 therefore
        // completes on the new server and is recorded, and the check before run 3 fails, which
        // leaves two runs.
        if (t == "Benchmark run 2 of 3…") {
          ASSERT_TRUE(StartFake(e, s).Ok());
        }
      },
      r);
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "worker changed during benchmark");
  EXPECT_EQ(r.Runs.size(), 2u);  // each request alone succeeded
}

}  // namespace
}  // namespace murlo::inference
