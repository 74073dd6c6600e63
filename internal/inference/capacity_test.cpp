/*
 * Checks the capacity test from its arithmetic up to whole suites. The first tests call the plain
 * functions and the search with scripted outcomes and start no server. The later ones start
 * kFakeServer: a FakeScenario holds the answers it gives for each endpoint and afterwards shows
 * the requests it received. Answers written as a list are used up one per request, so in those
 * tests the order of calls matters. Starter puts such servers behind a capacityStartFunc and notes
 * the worker numbers, which lets cases and suites run without RunCapacitySuite; one suite test
 * goes through RunCapacitySuite itself to cover the log folders.
 */
#include "internal/inference/capacity.h"
#include "internal/inference/installer.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/os/files.h"
#include "internal/inference/engine.h"
#include "internal/inference/fake_server_test.h"
#include "testing/growing_limit.h"

namespace murlo::inference {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeScenario;
using testing::kFakeServer;

// ---------------------------------------------------------------------------------------------
// Figures and the search

TEST(CapacityFigures, InputLengthAndPrompts) {
  // The smaller bound wins. 4096 at 90% gives 3686.4, cut to 3686, which is below 4096 − 128 − 32
  // = 3936. With 2000 output tokens in 2048 the room decides instead: 2048 − 2000 − 32 = 16, far
  // under the 1945 that 95% would allow.
  struct Length {
    int64_t context, output, fill, want;
  } lengths[] = {{4096, 128, 90, 3686}, {4096, 128, 95, 3891}, {2048, 2000, 95, 16}, {1024, 16, 10, 102}};
  for (const Length& l : lengths) {
    EXPECT_EQ(capacityInputLength(l.context, l.output, l.fill), l.want) << l.context << " " << l.fill;
  }

  // The base restarts at its first token whenever it runs out. In the first row the header leaves
  // three of six places, filled with 7, 8 and 7 again; in the third the header fills the length
  // exactly and no base token is used.
  struct Prompt {
    std::vector<int64_t> header, base;
    int64_t length;
    std::vector<int64_t> want;
  } prompts[] = {
      {{1, 2, 3}, {7, 8}, 6, {1, 2, 3, 7, 8, 7}},
      {{1, 2, 3, 4, 5}, {7, 8}, 3, {1, 2, 3}},  // a header longer than the input is cut
      {{1, 2}, {7, 8, 9}, 2, {1, 2}},
      {{1}, {7, 8, 9}, 8, {1, 7, 8, 9, 7, 8, 9, 7}},
  };
  for (const Prompt& p : prompts) {
    EXPECT_THAT(capacityPrompt(p.header, p.base, p.length), ElementsAreArray(p.want)) << p.length;
  }
}

// Sets just the fields that capacityMetrics is checked on. The generation time comes before the
// whole duration in the argument list; swapping the two changes the rates and the percentiles.
domain::CapacityRequest Request(int64_t output, double generation, double seconds, double first) {
  domain::CapacityRequest r;
  r.OutputTokens = output;
  r.GenerationSeconds = generation;
  r.Seconds = seconds;
  r.FirstTokenSeconds = first;
  return r;
}

TEST(CapacityFigures, Metrics) {
  domain::CapacityCase c;
  // The rates are 100/2 = 50, 100/4 = 25 and 50/0.5 = 100 tokens per second, so the slowest is 25;
  // it rests on GenerationSeconds, not on the whole duration. The total is 250 tokens over 5
  // seconds of wall time. For three requests ⌈0.95 × 3⌉ = 3, so both percentiles are the largest
  // values.
  c.Requests = {Request(100, 2, 3, 0.5), Request(100, 4, 5, 0.7), Request(50, 0.5, 1, 0.2)};
  c.WallSeconds = 5;
  capacityMetrics(c);
  EXPECT_EQ(c.SlowestTPS, 25);
  EXPECT_EQ(c.TotalTPS, 50);
  EXPECT_EQ(c.P95Seconds, 5);
  EXPECT_EQ(c.P95FirstTokenSeconds, 0.7);

  // The 95th percentile is the element at ⌈0.95 n⌉ of the sorted durations.
  for (auto [n, want] : {std::pair{1, 1.0}, {20, 19.0}, {100, 95.0}, {0, 0.0}}) {
    domain::CapacityCase p;
    // Filled from the longest duration down, so the result depends on sorting: of 20 requests the
    // 19th as inserted lasts 2 seconds, the 19th when sorted lasts 19. For n = 0 nothing is added
    // and the percentiles must be 0.
    for (int i = n; i >= 1; --i) p.Requests.push_back(Request(1, 1, i, i / 10.0));
    capacityMetrics(p);
    EXPECT_EQ(p.P95Seconds, want) << n;
    EXPECT_EQ(p.P95FirstTokenSeconds, want / 10) << n;
    // WallSeconds keeps its default here, so the total must come out as 0 and not as a division by
    // zero.
    EXPECT_EQ(p.TotalTPS, 0) << "no wall time";
  }
}

// The adaptive search doubles while levels pass and then halves the gap between HighestPassed and
// LowestFailed until they are neighbours. In the second row 6 fails, (0 + 6) / 2 = 3 passes, (3 +
// 6) / 2 = 4 fails, and 3 remains. A full sweep steps by one whatever the outcome and leaves
// HighestPassed at 0, even where levels pass.
TEST(CapacitySearch, LevelsTried) {
  struct Case {
    const char* name;
    const char* mode;
    int64_t max, start;
    std::map<int64_t, const char*> outcome;  // "pass", "slow" (passed below MinTPS), "fail", "skip"
    std::vector<int64_t> tried;
    int64_t highest;
  } cases[] = {
      {"doubles, then bisects", "adaptive", 8, 1,
       {{1, "pass"}, {2, "pass"}, {4, "pass"}, {8, "fail"}, {6, "pass"}, {7, "fail"}}, {1, 2, 4, 8, 6, 7}, 6},
      {"next context starts at the level that passed", "adaptive", 8, 6,
       {{6, "fail"}, {3, "pass"}, {4, "fail"}}, {6, 3, 4}, 3},
      {"all pass", "adaptive", 8, 1, {{1, "pass"}, {2, "pass"}, {4, "pass"}, {8, "pass"}}, {1, 2, 4, 8}, 8},
      {"first level fails", "adaptive", 8, 1, {{1, "fail"}}, {1}, 0},
      {"too slow counts as failed", "adaptive", 8, 1, {{1, "pass"}, {2, "slow"}}, {1, 2}, 1},
      {"skipped ends the search", "adaptive", 8, 1, {{1, "skip"}}, {1}, 0},
      {"full sweep runs every level", "full", 3, 1, {{1, "fail"}, {2, "skip"}, {3, "pass"}}, {1, 2, 3}, 0},
      {"empty mode is a full sweep", "", 2, 1, {{1, "pass"}, {2, "pass"}}, {1, 2}, 0},
  };
  for (const Case& c : cases) {
    domain::CapacityOptions o = domain::DefaultCapacityOptions();
    o.SearchMode = c.mode;
    o.MaxParallel = c.max;
    // Lies between the two speeds scripted below, 4.9 and 10, so that a case can have the status
    // "passed" and still count as failed for the search.
    o.MinTPS = 5;
    capacitySearch search(4096, c.max, c.start);
    std::vector<int64_t> tried;
    // Next = 0 is the normal end; the bound of 20 turns a search that never ends into a failed
    // comparison instead of a hanging test.
    while (search.Next >= 1 && tried.size() < 20) {
      tried.push_back(search.Next);
      // at() throws for a level without a scripted outcome, so a search that strays from the
      // expected path cannot go on unnoticed.
      std::string outcome = c.outcome.at(search.Next);
      domain::CapacityCase result;
      result.Status = outcome == "pass" || outcome == "slow" ? "passed" : outcome == "skip" ? "skipped" : "failed";
      result.SlowestTPS = outcome == "slow" ? 4.9 : 10;
      search.observe(result, o);
    }
    EXPECT_THAT(tried, ElementsAreArray(c.tried)) << c.name;
    EXPECT_EQ(search.HighestPassed, c.highest) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Requests against the fake server

TEST(CapacityRequests, SlotsAndTokens) {
  // The four slot answers serve the four checks below in this order, and the two tokenizer answers
  // serve the two tokenizer calls. Adding a call in between shifts every answer after it.
  FakeScenario s(R"({"slots": [{}, {"count": 3}, {"duplicate_id": true}, {"n_ctx": 100}],
                     "tokenize": [{}, {"status": 200, "body": "{\"tokens\":[]}"}]})");
  Engine e;
  ASSERT_TRUE(e.StartWithOptions(base::Background(), kFakeServer, s.Model(), "m", "cpu", s.Dir().Path(), 1024, 4, "",
                                 true)
                  .Ok());
  // A repeated slot id is refused with the same message as a wrong context size, which is why the
  // third text shows 1024 on both sides. The slot count is covered by its own message.
  const char* want[] = {"", "worker has 3 slots; requested 4", "worker slot 0 has 1024 context; requested 1024 per request",
                        "worker slot 0 has 100 context; requested 1024 per request"};
  for (const char* w : want) {
    base::Status st = e.capacitySlots(base::Background(), 1024, 4);
    EXPECT_EQ(st.Ok() ? "" : st.Err().Text(), w);
  }

  // With add_special the three words give four tokens, the first being 1. The second call gets
  // HTTP 200 with an empty list, which must be an error: a prompt cannot be filled up from no base
  // tokens.
  auto tokens = e.capacityTokens(base::Background(), "a b c", true);
  ASSERT_TRUE(tokens.Ok());
  EXPECT_EQ(tokens->size(), 4u);
  EXPECT_EQ((*tokens)[0], 1);
  auto none = e.capacityTokens(base::Background(), "a b c", false);
  ASSERT_FALSE(none.Ok());
  EXPECT_EQ(none.Err().Text(), "benchmark tokenizer returned no tokens");

  auto sent = s.Requests("/tokenize");
  ASSERT_EQ(sent.size(), 2u);
  // Compared as text, so the keys must stay in alphabetical order and any field added to the
  // request shows up here.
  EXPECT_EQ(sent[0].Body, R"({"add_special":true,"content":"a b c","parse_special":false})");
  EXPECT_EQ(sent[0].Connection, "close");
  EXPECT_EQ(sent[0].Authorization, "Bearer " + s.Key());

  // An engine that was never started has to answer with an error of its own rather than try to
  // reach a server.
  Engine idle;
  base::Status st = idle.capacitySlots(base::Background(), 1024, 4);
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "benchmark worker is unavailable");
}

TEST(CapacityRequests, CompletionChecksTheServersReport) {
  // The server's error is quoted as JSON and cut to 1024 bytes: the opening quote and 1023 of the
  // 2000 letters remain, and the closing quote is lost.
  std::string long_error(2000, 'x');
  struct Case {
    std::string knobs;
    std::string err;
  } cases[] = {
      {"{}", ""},
      {R"({"error": null})", ""},
      {R"({"final_only": true})", ""},  // the final event alone still gives a first token
      {R"({"truncated": true})",
       "worker truncated context, used another slot, or returned incomplete request timings (input 10/10; output 8/8)"},
      {R"({"slot_offset": 1})",
       "worker truncated context, used another slot, or returned incomplete request timings (input 10/10; output 8/8)"},
      {R"({"short": 1})",
       "worker truncated context, used another slot, or returned incomplete request timings (input 10/10; output 7/8)"},
      {R"({"no_stop": true})", "benchmark stream ended before completion"},
      {R"({"error": {"code": 500, "message": "boom"}})", R"(worker error: {"code":500,"message":"boom"})"},
      {R"({"error": ")" + long_error + R"("})", "worker error: \"" + long_error.substr(0, 1023)},
      {R"({"status": 503, "body": "busy"})", "benchmark /completion HTTP 503: busy"},
  };
  std::string knobs;
  // Joins the knobs into one list in the order of the cases, so the n-th request meets the answer
  // of the n-th case. Each case must therefore send exactly one completion request.
  for (const Case& c : cases) knobs += (knobs.empty() ? "" : ",") + c.knobs;
  FakeScenario s(R"({"completion": [)" + knobs + "]}");
  Engine e;
  ASSERT_TRUE(e.StartWithOptions(base::Background(), kFakeServer, s.Model(), "m7", "cpu", s.Dir().Path(), 1024, 2, "",
                                 true)
                  .Ok());
  std::vector<int64_t> prompt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (const Case& c : cases) {
    domain::CapacityRequest r;
    // Asks for slot 1 of two, so a report of slot 0 could not pass as a default value. Ten prompt
    // tokens and eight output tokens are the figures behind "10/10" and "8/8" in the expected
    // errors; only the "short" case falls behind them, with 7/8.
    base::Status st = e.capacityRequest(base::Background(), prompt, 8, 1, r);
    EXPECT_EQ(st.Ok() ? "" : st.Err().Text(), c.err) << c.knobs;
    // Model and slot are filled in also for a failed request, so a failure can be traced to its
    // place; the counts and times below are checked on success only.
    EXPECT_EQ(r.ModelID, "m7");
    EXPECT_EQ(r.Slot, 1);
    if (!st.Ok()) continue;
    EXPECT_EQ(r.InputTokens, 10);
    EXPECT_EQ(r.OutputTokens, 8);
    EXPECT_EQ(r.PromptSeconds, 0.01);
    EXPECT_GT(r.GenerationSeconds, 0);
    EXPECT_GT(r.FirstTokenSeconds, 0);
    EXPECT_GE(r.Seconds, r.FirstTokenSeconds);
  }
  auto sent = s.Requests("/completion");
  ASSERT_FALSE(sent.empty());
  // The fixed fields make requests comparable: cache_prompt off has the server evaluate the whole
  // prompt each time, ignore_eos lets it generate all n_predict tokens instead of stopping early,
  // and seed and temperature 0 take chance out of the sampling.
  EXPECT_EQ(sent[0].Body,
            R"({"cache_prompt":false,"id_slot":1,"ignore_eos":true,"n_predict":8,"prompt":[1,2,3,4,5,6,7,8,9,10],)"
            R"("return_tokens":true,"seed":1234,"stream":true,"temperature":0})");
  EXPECT_EQ(sent[0].Connection, "close");
}

// ---------------------------------------------------------------------------------------------
// A case with real servers

domain::Model FakeModel(const FakeScenario& s, const char* id, int64_t max_context = 0) {
  domain::Model m;
  m.ID = id;
  m.Name = std::string("Model ") + id;
  m.LocalPath = s.Model();
  // 0 sets no limit: the suite runs such a model at 1024, whereas a model with 2048 is skipped at
  // 4096.
  m.MaxContext = max_context;
  return m;
}

// Starts fake servers for a case and keeps the worker numbers it was asked for. Func() captures
// this, so the Starter must outlive every function taken from it.
struct Starter {
  explicit Starter(std::string root) : log_root(std::move(root)) {}
  std::string log_root;
  std::mutex mu;
  std::vector<int64_t> workers;

  capacityStartFunc Func() {
    return [this](const base::Context& ctx, int64_t context, int64_t parallel, int64_t worker, const domain::Model& m) {
      {
        // Covers just the list, not the slow start of the server, so starts on different threads
        // would not wait for each other.
        std::lock_guard<std::mutex> lock(mu);
        workers.push_back(worker);
      }
      std::unique_ptr<Engine> e = NewEngine();
      base::Status st = e->StartWithOptions(ctx, kFakeServer, m.LocalPath, m.ID, "cpu",
                                            log_root + "/" + std::to_string(worker), context, parallel, "", true);
      // The engine goes back together with a failed status too, so that the case can still stop a
      // half-started server.
      return capacityStart{std::move(e), std::move(st)};
    };
  }
};

// At a context of 1024 these give 512 input tokens: half the context is less than 1024 − 16 − 32 =
// 976.
domain::CapacityOptions CaseOptions() {
  domain::CapacityOptions o = domain::DefaultCapacityOptions();
  o.OutputTokens = 16;
  o.FillPercent = 50;
  o.Rounds = 2;
  return o;
}

TEST(CapacityCase, TwoModelsReleasedTogether) {
  FakeScenario a, b;
  testing_support::TempDir logs;
  Starter starter{logs.Path()};
  domain::CapacityCase c;
  c.ModelIDs = {"a", "b"};
  c.ContextSize = 1024;
  c.Parallel = 4;
  std::vector<std::string> stages;
  auto hook = [&](std::string_view stage, std::string_view detail, int64_t round, int64_t) {
    std::string line = fmt::format("{} | {} | {}", stage, detail, round);
    // The hook is called again as the number of finished requests grows. That number is left out
    // of the line and equal neighbours are dropped, so the list doesn't depend on timing; equal
    // lines further apart, such as the two "Checking context", are kept.
    if (stages.empty() || stages.back() != line) stages.push_back(line);
  };
  domain::CapacityCase r = runCapacityCase(base::Background(), {FakeModel(a, "a"), FakeModel(b, "b")}, starter.Func(),
                                           3, hook, c, CaseOptions());

  EXPECT_EQ(r.Status, "passed") << r.Error;
  // Worker numbers are the case index × 16 plus the place of the model: 3 × 16 = 48 for a and 49
  // for b.
  EXPECT_THAT(starter.workers, ElementsAre(48, 49));
  ASSERT_EQ(r.Requests.size(), 16u);  // 2 models × 4 slots × 2 rounds
  // Results are ordered by round, then model, then slot, no matter which request finished first.
  // Entry 13, for example, is round 13 / 8 + 1 = 2, model b (13 % 8 = 5) and slot 13 % 4 = 1.
  for (size_t i = 0; i < r.Requests.size(); ++i) {
    const auto& q = r.Requests[i];
    EXPECT_EQ(q.Round, static_cast<int64_t>(i / 8 + 1));
    EXPECT_EQ(q.ModelID, i % 8 < 4 ? "a" : "b");
    EXPECT_EQ(q.Slot, static_cast<int64_t>(i % 4));
    EXPECT_EQ(q.InputTokens, 512);
    EXPECT_EQ(q.OutputTokens, 16);
  }
  EXPECT_GT(r.LoadSeconds, 0);
  EXPECT_GT(r.WallSeconds, 0);
  EXPECT_GT(r.SlowestTPS, 0);
  EXPECT_GT(r.TotalTPS, 0);
  EXPECT_TRUE(r.PeakResidentKnown);
  ASSERT_EQ(r.Memory.size(), 2u);
  EXPECT_EQ(r.Memory[0].ModelID, "a");
  EXPECT_EQ(r.Memory[1].ModelID, "b");
  EXPECT_GT(r.Memory[0].Memory.PID, 0);
  EXPECT_EQ(r.Memory[0].Memory.ContextSize, 1024);

  // Every request of a round has a prompt of its own.
  auto sent = a.Requests("/completion");
  ASSERT_EQ(sent.size(), 9u);  // the warm-up and two rounds of four
  std::set<std::string> bodies;
  for (size_t i = 1; i < sent.size(); ++i) bodies.insert(sent[i].Body);
  EXPECT_EQ(bodies.size(), 8u);
  EXPECT_THAT(sent[0].Body, HasSubstr(R"("n_predict":16,)"));

  // All models are loaded and checked before the first warm-up, so warm-ups and rounds already run
  // with both in memory. Input is prepared anew for each round, and the workers are released last.
  EXPECT_THAT(stages, ElementsAre("Loading model | Model a · model 1 of 2 | 0",
                                  "Checking context | Verifying every request slot has the requested context size. | 0",
                                  "Loading model | Model b · model 2 of 2 | 0",
                                  "Checking context | Verifying every request slot has the requested context size. | 0",
                                  "Warming up | Model a · a short unmeasured request prepares the worker. | 0",
                                  "Warming up | Model b · a short unmeasured request prepares the worker. | 0",
                                  "Preparing input | Building separate tokenized prompts for every parallel request. | 1",
                                  "Running requests | 512 input tokens → 16 output tokens per request. Large inputs can "
                                  "take time before the first token. | 1",
                                  "Preparing input | Building separate tokenized prompts for every parallel request. | 2",
                                  "Running requests | 512 input tokens → 16 output tokens per request. Large inputs can "
                                  "take time before the first token. | 2",
                                  "Releasing models | Freeing test workers before the next configuration. | 0"));
}

// Only server b misbehaves; a answers normally throughout. The counts show how far a case got:
// memory is reported once all workers are loaded and checked, requests once a round has run. In
// the first row b uses five answers for its warm-up and round 1, so the 503 falls in round 2, yet
// all 16 requests are kept.
TEST(CapacityCase, Failures) {
  struct Case {
    const char* name;
    std::string scenario_b;
    bool deadline;  // the case runs under a deadline
    std::string status;
    std::string err_prefix;
    size_t requests;
    size_t memory;
  } cases[] = {
      {"request fails in round 2", R"({"completion": [{}, {}, {}, {}, {}, {"status": 503, "body": "busy"}]})", false, "failed",
       "benchmark /completion HTTP 503: busy", 16, 2},
      {"server exits while loading", R"({"exit_status": 3})", false, "failed",
       "load Model b: engine exited while loading (exit status 3). Log: ", 0, 0},
      {"slots differ", R"({"slots": {"count": 3}})", false, "failed", "Model b: worker has 3 slots; requested 4", 0, 0},
      {"warm-up fails", R"({"completion": [{"short": 1}]})", false, "failed",
       "warm-up Model b: worker truncated context, used another slot, or returned incomplete request timings", 0, 2},
      // The warm-up of b never gets its first token; the case's deadline ends it.
      {"case time-out", R"({"completion": {"first_ms": 3600000}})", true, "timeout",
       "warm-up Model b: context deadline exceeded", 0, 2},
  };
  for (const Case& c : cases) {
    // Builds new servers, logs and answer lists on each call, so a repeated try under a longer
    // deadline starts from the first answer again.
    auto run = [&](const base::Context& ctx) {
      FakeScenario a, b(c.scenario_b);
      testing_support::TempDir logs;
      Starter starter{logs.Path()};
      domain::CapacityCase cs;
      cs.ModelIDs = {"a", "b"};
      cs.ContextSize = 1024;
      cs.Parallel = 4;
      return runCapacityCase(ctx, {FakeModel(a, "a"), FakeModel(b, "b")}, starter.Func(), 0, nullptr, cs,
                             CaseOptions());
    };
    auto check = [&](const domain::CapacityCase& r) {
      EXPECT_EQ(r.Status, c.status) << c.name;
      EXPECT_THAT(r.Error, StartsWith(c.err_prefix)) << c.name;
      EXPECT_EQ(r.Requests.size(), c.requests) << c.name;
      EXPECT_EQ(r.Memory.size(), c.memory) << c.name;
      // Stays 0 even where 16 requests were kept: a case that did not pass gets no speed figure.
      EXPECT_EQ(r.SlowestTPS, 0) << c.name;
    };
    if (!c.deadline) {
      check(run(base::Background()));
      continue;
    }
    // The limit has to be long enough to load both servers and short enough to wait out. The first
    // token is set an hour away, so once the warm-up of b is reached only the deadline can end the
    // case.
    testing_support::WithGrowingLimit([&](std::chrono::milliseconds limit) {
      base::Cancelable timed = base::WithTimeout(base::Background(), limit);
      domain::CapacityCase r = run(timed.ctx);
      // A deadline that came while the workers were still loading: try again with more time.
      if (r.Status == "timeout" && !r.Error.starts_with(c.err_prefix)) return false;
      check(r);
      return true;
    });
  }
}

// ---------------------------------------------------------------------------------------------
// The suite

domain::CapacityOptions SuiteOptions(std::vector<std::string> ids, std::vector<int64_t> contexts) {
  domain::CapacityOptions o = domain::DefaultCapacityOptions();
  o.ModelIDs = std::move(ids);
  o.Contexts = std::move(contexts);
  o.MaxParallel = 2;
  o.OutputTokens = 16;
  o.FillPercent = 50;
  o.MinTPS = 1;
  return o;
}

TEST(CapacitySuite, AdaptiveSearchWithRealServers) {
  FakeScenario s;
  testing_support::TempDir data;
  domain::Model m = FakeModel(s, "m", 2048);
  std::vector<domain::CapacityProgress> progress;
  std::vector<std::string> finished;
  domain::CapacityResult r;
  base::Status st = RunCapacitySuite(
      base::Background(), kFakeServer, data.Path(), "cpu", [&](const domain::CapacityProgress& p) { progress.push_back(p); },
      {m}, SuiteOptions({"m"}, {4096, 1024}),
      [&](const domain::CapacityCase& c) { finished.push_back(fmt::format("{}@{} {}", c.ContextSize, c.Parallel, c.Status)); },
      r);
  ASSERT_TRUE(st.Ok()) << st.Err().Text();
  // Context sizes are searched in ascending order although 4096 is given first. The search at 4096
  // starts at 2, the level that passed at 1024, and ends at once because the model stops at 2048.
  EXPECT_THAT(finished, ElementsAre("1024@1 passed", "1024@2 passed", "4096@2 skipped"));
  EXPECT_EQ(r.Cases[2].Error, "Model m does not support this context size");
  // The search that ended with a skipped case counts as completed too.
  EXPECT_EQ(r.CompletedSearches, 2);
  EXPECT_FALSE(r.Stopped);
  EXPECT_FALSE(r.BudgetExhausted);
  EXPECT_GT(r.StartedAt, 0);
  EXPECT_GE(r.CompletedAt, r.StartedAt);
  EXPECT_EQ(r.Backend, "cpu");
  // The export's engine column names the server build that was measured.
  EXPECT_EQ(r.EngineVersion, kEngineRelease);
  ASSERT_EQ(r.Models.size(), 1u);

  // Workers 16 and 32 (case index × 16) logged below one folder of the run.
  auto runs = base::os::ReadDir(data.Join("benchmarks"));
  ASSERT_TRUE(runs.Ok());
  ASSERT_EQ(runs->size(), 1u);
  std::string run = data.Join("benchmarks/" + (*runs)[0].Name);
  // The skipped third case starts no server, so there is no folder for it to look for.
  EXPECT_TRUE(base::os::Stat(run + "/16/logs/llama-server.log").Ok());
  EXPECT_TRUE(base::os::Stat(run + "/32/logs/llama-server.log").Ok());
  EXPECT_THAT(s.Args(), ::testing::Contains("--no-context-shift"));

  ASSERT_FALSE(progress.empty());
  // The last report comes from the second case, as the skipped one reports nothing. It was sent
  // before the search at 1024 was over, hence no completed search yet.
  const domain::CapacityProgress& last = progress.back();
  EXPECT_EQ(last.Index, 2);
  EXPECT_EQ(last.Total, 0);
  EXPECT_EQ(last.TotalSearches, 2);
  EXPECT_EQ(last.CompletedSearches, 0);
  EXPECT_THAT(last.Case.ModelIDs, ElementsAre("m"));
  EXPECT_EQ(last.Case.ContextSize, 1024);
  EXPECT_EQ(last.Case.Parallel, 2);
  EXPECT_EQ(last.Stage, "Releasing models");
}

TEST(CapacitySuite, EndsWithoutServers) {
  FakeScenario s;
  domain::Model m = FakeModel(s, "m", 32768);
  Starter starter{s.Dir().Path()};

  // In a full sweep a skipped level does not end the search: all eight levels are listed, though
  // 65536 exceeds the model's 32768 at each of them. Both callbacks are null here, which the suite
  // must accept.
  domain::CapacityOptions full = SuiteOptions({"m"}, {65536});
  full.SearchMode = "full";
  full.MaxParallel = 8;
  domain::CapacityResult swept;
  ASSERT_TRUE(runCapacitySuite(base::Background(), "cpu", {m}, starter.Func(), nullptr, full, nullptr, swept).Ok());
  ASSERT_EQ(swept.Cases.size(), 8u);
  for (const auto& c : swept.Cases) EXPECT_EQ(c.Status, "skipped");
  EXPECT_TRUE(starter.workers.empty());

  struct Case {
    domain::CapacityOptions options;
    const char* err;
  } cases[] = {
      {SuiteOptions({"m", "gone"}, {4096}), R"(benchmark model "gone" is unavailable)"},
      {SuiteOptions({"m"}, {100}), "context sizes must be unique and leave room for output"},
  };
  for (const Case& c : cases) {
    domain::CapacityResult r;
    base::Status st = runCapacitySuite(base::Background(), "cpu", {m}, starter.Func(), nullptr, c.options, nullptr, r);
    ASSERT_FALSE(st.Ok());
    EXPECT_EQ(st.Err().Text(), c.err);
    // A refused set of options leaves the start time but no completion time in the result.
    EXPECT_EQ(r.CompletedAt, 0);
    EXPECT_GT(r.StartedAt, 0);
  }
}

TEST(CapacitySuite, CancelledOrOutOfBudget) {
  // The caller stops the run after its first case.
  {
    FakeScenario s;
    Starter starter{s.Dir().Path()};
    base::Cancelable ctx = base::WithCancel(base::Background());
    domain::CapacityResult r;
    // Cancelling inside on_case lets the first case finish and be kept. Level 2 at 1024 is still
    // to come at that point, so no search counts as completed, and the suite returns the
    // cancellation as its error.
    base::Status st = runCapacitySuite(ctx.ctx, "cpu", {FakeModel(s, "m")}, starter.Func(), nullptr,
                                       SuiteOptions({"m"}, {1024, 2048}), [&](const domain::CapacityCase&) { ctx.cancel(); }, r);
    ASSERT_FALSE(st.Ok());
    EXPECT_EQ(st.Err().Text(), "context canceled");
    EXPECT_EQ(r.Cases.size(), 1u);
    EXPECT_TRUE(r.Stopped);
    EXPECT_FALSE(r.BudgetExhausted);
    EXPECT_EQ(r.CompletedSearches, 0);
  }
  // A one-second budget ends a case whose tokens come slowly.
  {
    // At 100000 µs per token the 16 output tokens take about 1.6 seconds, so even the warm-up
    // outlasts the budget of one second.
    FakeScenario s(R"({"completion": {"token_us": 100000}})");
    Starter starter{s.Dir().Path()};
    domain::CapacityOptions o = SuiteOptions({"m"}, {1024});
    o.BudgetSeconds = 1;
    domain::CapacityResult r;
    base::Status st = runCapacitySuite(base::Background(), "cpu", {FakeModel(s, "m")}, starter.Func(), nullptr, o, nullptr, r);
    // Running out of budget is a regular end, unlike cancellation: the status is Ok, and
    // BudgetExhausted is set instead of Stopped.
    EXPECT_TRUE(st.Ok());
    ASSERT_EQ(r.Cases.size(), 1u);
    EXPECT_EQ(r.Cases[0].Status, "timeout");
    EXPECT_TRUE(r.BudgetExhausted);
    EXPECT_FALSE(r.Stopped);
  }
}

}  // namespace
}  // namespace murlo::inference
