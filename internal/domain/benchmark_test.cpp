/*
 * Pins down the rules of the benchmark and capacity records with literal expected values:
 * defaults, validation messages, sweep expansion, offered contexts, rates, GPU sums, JSON text and
 * CSV text. Small builders supply the starting records: valid options, a memory reading with one
 * GPU buffer, and a result with three cases. Tests change their own copies of these, so they share
 * no state and can run in any order. Messages, keys and columns are compared as exact text, so a
 * change of wording or order in the code has to be repeated here.
 */
#include "internal/domain/benchmark.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace murlo::domain {
namespace {

namespace json = base::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds the models and contexts the defaults lack. The result passes Validate, so a test that
// changes one setting knows which rule it breaks.
CapacityOptions Valid() {
  CapacityOptions o = DefaultCapacityOptions();
  o.ModelIDs = {"a", "b"};
  o.Contexts = {4096, 8192};
  return o;
}

TEST(CapacityOptions, Defaults) {
  CapacityOptions o = DefaultCapacityOptions();
  EXPECT_EQ(o.SearchMode, "adaptive");
  EXPECT_TRUE(o.AdaptiveSearch());
  EXPECT_EQ(o.BudgetSeconds, 300);
  // Together with the empty contexts this means the defaults cannot run as they are.
  EXPECT_THAT(o.ModelIDs, IsEmpty());
  EXPECT_THAT(o.Contexts, IsEmpty());
  EXPECT_EQ(o.MaxParallel, 8);
  EXPECT_TRUE(o.Together);
  EXPECT_EQ(o.OutputTokens, 128);
  EXPECT_EQ(o.FillPercent, 90);
  EXPECT_EQ(o.Rounds, 1);
  EXPECT_EQ(o.TimeoutSeconds, 60);
  EXPECT_EQ(o.MinTPS, 5);
}

// Checks both the limits and the order of the checks. Rows that break several rules at once expect
// the message of the earliest one.
TEST(CapacityOptions, ValidateReportsTheFirstFailingCheck) {
  const std::string mode = "select adaptive search or full sweep";
  const std::string budget = "benchmark time budget is outside the supported range";
  const std::string count = "select 1\u201316 installed models and at least one context size";
  const std::string range = "benchmark settings are outside the supported range";
  const std::string once = "select each model once";
  const std::string room = "context sizes must be unique and leave room for output";
  // Each row carries an edit rather than whole options, so it shows just what differs from the
  // valid settings.
  struct Case {
    const char* name;
    std::function<void(CapacityOptions&)> change;
    std::string want;  // empty: valid
  };
  // Limits are mostly probed at the last accepted and the first refused value, such as 64 and 65.
  // The row with 17 models also has repeated IDs and two settings out of range, yet expects the
  // count message. The 33 contexts run from 1024 to 1056, all distinct and large enough, so their
  // number alone is refused.
  const Case cases[] = {
      {"valid", [](CapacityOptions&) {}, ""},
      {"empty mode is a full sweep", [](CapacityOptions& o) { o.SearchMode = ""; }, ""},
      {"full", [](CapacityOptions& o) { o.SearchMode = "full"; }, ""},
      {"unknown mode", [](CapacityOptions& o) { o.SearchMode = "Adaptive"; }, mode},
      {"mode before everything", [](CapacityOptions& o) { o.SearchMode = "x"; o.BudgetSeconds = -1; o.ModelIDs.clear(); }, mode},
      {"budget 0", [](CapacityOptions& o) { o.BudgetSeconds = 0; }, ""},
      {"budget 86400", [](CapacityOptions& o) { o.BudgetSeconds = 86400; }, ""},
      {"budget -1", [](CapacityOptions& o) { o.BudgetSeconds = -1; }, budget},
      {"budget 86401", [](CapacityOptions& o) { o.BudgetSeconds = 86401; }, budget},
      {"no models", [](CapacityOptions& o) { o.ModelIDs.clear(); }, count},
      {"no contexts", [](CapacityOptions& o) { o.Contexts.clear(); }, count},
      {"16 models", [](CapacityOptions& o) { o.ModelIDs.clear(); for (int i = 0; i < 16; ++i) o.ModelIDs.push_back("m" + std::to_string(i)); }, ""},
      {"17 models beat the numeric ranges",
       [](CapacityOptions& o) { o.ModelIDs.assign(17, "m"); o.MaxParallel = 0; o.Rounds = 9; }, count},
      {"33 contexts", [](CapacityOptions& o) { o.Contexts.clear(); for (int i = 0; i < 33; ++i) o.Contexts.push_back(1024 + i); }, count},
      {"MaxParallel 64", [](CapacityOptions& o) { o.MaxParallel = 64; }, ""},
      {"MaxParallel 65", [](CapacityOptions& o) { o.MaxParallel = 65; }, range},
      {"MaxParallel 0", [](CapacityOptions& o) { o.MaxParallel = 0; }, range},
      {"OutputTokens 16", [](CapacityOptions& o) { o.OutputTokens = 16; }, ""},
      {"OutputTokens 15", [](CapacityOptions& o) { o.OutputTokens = 15; }, range},
      {"OutputTokens 2049", [](CapacityOptions& o) { o.OutputTokens = 2049; }, range},
      {"FillPercent 95", [](CapacityOptions& o) { o.FillPercent = 95; }, ""},
      {"FillPercent 96", [](CapacityOptions& o) { o.FillPercent = 96; }, range},
      {"FillPercent 9", [](CapacityOptions& o) { o.FillPercent = 9; }, range},
      {"Rounds 5", [](CapacityOptions& o) { o.Rounds = 5; }, ""},
      {"Rounds 6", [](CapacityOptions& o) { o.Rounds = 6; }, range},
      {"TimeoutSeconds 9", [](CapacityOptions& o) { o.TimeoutSeconds = 9; }, range},
      {"TimeoutSeconds 3601", [](CapacityOptions& o) { o.TimeoutSeconds = 3601; }, range},
      {"MinTPS 1000", [](CapacityOptions& o) { o.MinTPS = 1000; }, ""},
      {"MinTPS 1001", [](CapacityOptions& o) { o.MinTPS = 1001; }, range},
      {"ranges before duplicates", [](CapacityOptions& o) { o.MinTPS = 0; o.ModelIDs = {"a", "a"}; }, range},
      {"duplicate model", [](CapacityOptions& o) { o.ModelIDs = {"a", "b", "a"}; }, once},
      {"empty model ID", [](CapacityOptions& o) { o.ModelIDs = {"a", ""}; }, once},
      {"models before contexts", [](CapacityOptions& o) { o.ModelIDs = {"a", "a"}; o.Contexts = {1}; }, once},
      {"context 511", [](CapacityOptions& o) { o.OutputTokens = 16; o.Contexts = {511}; }, room},
      {"context 512", [](CapacityOptions& o) { o.OutputTokens = 16; o.Contexts = {512}; }, ""},
      {"context 1048576", [](CapacityOptions& o) { o.Contexts = {1048576}; }, ""},
      {"context 1048577", [](CapacityOptions& o) { o.Contexts = {1048577}; }, room},
      {"context exactly output + 32", [](CapacityOptions& o) { o.OutputTokens = 2048; o.Contexts = {2080}; }, room},
      {"context one above output + 32", [](CapacityOptions& o) { o.OutputTokens = 2048; o.Contexts = {2081}; }, ""},
      {"duplicate context", [](CapacityOptions& o) { o.Contexts = {4096, 8192, 4096}; }, room},
  };
  for (const auto& c : cases) {
    // Fresh options for each row keep one edit from leaking into the next.
    CapacityOptions o = Valid();
    c.change(o);
    base::Status s = o.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(s.Ok()) << c.name << ": " << s.Err().Text();
    } else {
      // Stops the test here on an unexpected success, because the next line reads an error that
      // would not exist.
      ASSERT_FALSE(s.Ok()) << c.name;
      EXPECT_EQ(s.Err().Text(), c.want) << c.name;
    }
  }
}

TEST(CapacityOptions, GroupsLevelsAndCaseCount) {
  using Groups = std::vector<std::vector<std::string>>;
  CapacityOptions o = DefaultCapacityOptions();
  o.ModelIDs = {"A", "B", "C"};
  // Singles come first in list order, then the growing prefixes; B with C is not among them.
  EXPECT_EQ(o.Groups(), (Groups{{"A"}, {"B"}, {"C"}, {"A", "B"}, {"A", "B", "C"}}));
  o.ModelIDs = {"A", "B"};
  EXPECT_EQ(o.Groups(), (Groups{{"A"}, {"B"}, {"A", "B"}}));
  o.Contexts = {4096, 8192, 16384};
  o.MaxParallel = 8;
  // Three groups (A, B, A+B) times three contexts times eight levels.
  EXPECT_EQ(o.CaseCount(), 72);
  o.Together = false;
  EXPECT_EQ(o.Groups(), (Groups{{"A"}, {"B"}}));
  o.ModelIDs = {"A"};
  EXPECT_EQ(o.Groups(), (Groups{{"A"}}));
  // The only prefix of a one-model list is the model itself, which is already there, so Together
  // changes nothing.
  o.Together = true;
  EXPECT_EQ(o.Groups(), (Groups{{"A"}}));

  o.MaxParallel = 3;
  EXPECT_THAT(o.ParallelLevels(), ElementsAre(1, 2, 3));
  // Validate would refuse 100, but the expansion has to stay bounded without it.
  o.MaxParallel = 100;
  EXPECT_EQ(o.ParallelLevels().size(), 64u);
  EXPECT_EQ(o.ParallelLevels().back(), 64);
  // With no parallel level the product is 0, although groups and contexts are still set.
  o.MaxParallel = 0;
  EXPECT_THAT(o.ParallelLevels(), IsEmpty());
  EXPECT_EQ(o.CaseCount(), 0);
}

TEST(Capacity, ContextsOfferedForModels) {
  Model small, unknown, huge;
  // Lies between two standard candidates, so it appears in the list as a size of its own.
  small.MaxContext = 40000;
  unknown.MaxContext = 0;
  huge.MaxContext = 5000000;
  EXPECT_THAT(CapacityContexts({small}), ElementsAre(2048, 4096, 8192, 16384, 32768, 40000));
  // A limit of 0 is replaced by 131072. That is also a standard candidate, and it is listed once.
  EXPECT_THAT(CapacityContexts({unknown}),
              ElementsAre(2048, 4096, 8192, 16384, 32768, 65536, 131072));
  // The lists are merged, not intersected: 65536 and 131072 stay although the first model ends at
  // 40000, and 40000 is sorted into its place.
  EXPECT_THAT(CapacityContexts({small, unknown}),
              ElementsAre(2048, 4096, 8192, 16384, 32768, 40000, 65536, 131072));
  // The limit of 5000000 is lowered to 1048576, which equals the last candidate. That leaves the
  // ten doublings from 2048 to 1048576.
  EXPECT_EQ(CapacityContexts({huge}).back(), 1048576);
  EXPECT_EQ(CapacityContexts({huge}).size(), 10u);
  Model tiny;
  tiny.MaxContext = 300;  // below every candidate, and too small to offer itself
  EXPECT_THAT(CapacityContexts({tiny}), IsEmpty());
  EXPECT_THAT(CapacityContexts({}), IsEmpty());
}

TEST(Capacity, RatesWithoutMeasuredTimeAreZero) {
  BenchmarkResult r;
  EXPECT_EQ(r.GenerationTPS(), 0);
  EXPECT_EQ(r.PromptTPS(), 0);
  // The values are input tokens, output tokens, prompt seconds and generation seconds. Neither run
  // has generation time, so that rate is 0, while the prompt rate is (100 + 300) / 0.5 = 800.
  r.Runs = {{100, 50, 0.5, 0}, {300, 70, 0, 0}};
  EXPECT_EQ(r.GenerationTPS(), 0);
  EXPECT_EQ(r.PromptTPS(), 800);
  r.Runs[1].GenerationSeconds = 2;
  // Both runs count, including the one without time: (50 + 70) / 2.
  EXPECT_EQ(r.GenerationTPS(), 60);

  CapacityRequest q;
  q.OutputTokens = 10;
  EXPECT_EQ(q.GenerationTPS(), 0);
  // Dividing by it would give -10; a negative time is treated as not measured.
  q.GenerationSeconds = -1;
  EXPECT_EQ(q.GenerationTPS(), 0);
  q.GenerationSeconds = 4;
  EXPECT_EQ(q.GenerationTPS(), 2.5);
}

// Builds a reading with a single buffer on a Vulkan device, so asking for the "vulkan" backend
// yields exactly the given bytes.
MemoryInfo OnGPU(int64_t bytes) {
  MemoryInfo m;
  m.Buffers = {{"Vulkan0", "model", bytes, false}};
  return m;
}

TEST(CapacityCase, GPUAllocationBytesAddsEachModelsFirstReading) {
  CapacityCase c;
  EXPECT_EQ(c.GPUAllocationBytes("vulkan"), std::nullopt);  // no models
  // The backend is checked before the models, so the same empty case is unknown on a GPU but a
  // known 0 on the CPU.
  EXPECT_EQ(c.GPUAllocationBytes("cpu"), 0);
  c.ModelIDs = {"a", "b"};
  // Readings are matched by ID, not by position, and the second one for "a" is ignored: 5 + 20 =
  // 25, not 1025.
  c.Memory = {{"b", OnGPU(20)}, {"a", OnGPU(5)}, {"a", OnGPU(1000)}};
  EXPECT_EQ(c.GPUAllocationBytes("vulkan"), 25);
  c.Memory[0].Memory = MemoryInfo{};  // b's reading tells nothing
  EXPECT_EQ(c.GPUAllocationBytes("vulkan"), std::nullopt);
  c.Memory = {{"a", OnGPU(5)}};  // b has no reading
  EXPECT_EQ(c.GPUAllocationBytes("vulkan"), std::nullopt);
  // Still 0 with a reading missing, since the CPU answer does not look at the readings.
  EXPECT_EQ(c.GPUAllocationBytes("cpu"), 0);
  // Readings no machine gives add up to the largest count instead of overflowing.
  const int64_t huge = std::numeric_limits<int64_t>::max() - 1;
  c.Memory = {{"a", OnGPU(huge)}, {"b", OnGPU(huge)}};
  EXPECT_EQ(c.GPUAllocationBytes("vulkan"), std::numeric_limits<int64_t>::max());
}

TEST(CapacityJSON, FieldsUnderTheirOwnNamesNothingOmitted) {
  // Comparing the whole text fixes the key order as well as the names. Empty lists are written as
  // null, not as [].
  EXPECT_EQ(*json::Marshal(CapacityOptions{}),
            R"({"SearchMode":"","BudgetSeconds":0,"ModelIDs":null,"Contexts":null,"MaxParallel":0,)"
            R"("Together":false,"OutputTokens":0,"FillPercent":0,"Rounds":0,"TimeoutSeconds":0,"MinTPS":0})");
  // The values are given by position, so they follow the order in which the struct declares its
  // members. Whole seconds are written without a fraction.
  EXPECT_EQ(*json::Marshal(CapacityRequest{"m", 1, 0, 10, 20, 0.5, 1.25, 0.75, 2}),
            R"({"ModelID":"m","Round":1,"Slot":0,"InputTokens":10,"OutputTokens":20,)"
            R"("PromptSeconds":0.5,"GenerationSeconds":1.25,"FirstTokenSeconds":0.75,"Seconds":2})");
  // Compares the beginning and the tail; the text of the options in between has its own check
  // above.
  std::string result = *json::Marshal(CapacityResult{});
  EXPECT_EQ(result.substr(0, 11), R"({"Options":)");
  EXPECT_NE(result.find(R"("Backend":"","EngineVersion":"","Models":null,"StartedAt":0,"CompletedAt":0,)"
                        R"("Stopped":false,"BudgetExhausted":false,"CompletedSearches":0,"Cases":null})"),
            std::string::npos);
  // Spliced into the expected text below, so that check does not depend on which fields MemoryInfo
  // has.
  const std::string memory = *json::Marshal(MemoryInfo{});
  EXPECT_EQ(*json::Marshal(BenchmarkResult{}),
            R"({"ModelID":"","ModelName":"","Backend":"","ContextSize":0,"CompletedAt":0,"Runs":null,)"
            R"("Memory":)" + memory + R"(,"PeakResidentBytes":0,"PeakResidentKnown":false})");

  // Round trip with filled lists, so the nested records are written and read as well. The
  // defaulted comparison covers each member, which exposes a field that has a value here but no
  // entry in its table.
  CapacityResult full;
  full.Options = Valid();
  full.Backend = "vulkan";
  full.Models = {Model{}};
  CapacityCase c;
  c.ModelIDs = {"a"};
  c.Status = "passed";
  c.Requests = {{"a", 1, 0, 10, 20, 0.5, 1.25, 0.75, 2}};
  // 0.1 has no exact binary form, so the equality below holds only if the text keeps enough digits
  // to restore the same double.
  c.P95FirstTokenSeconds = 0.1;
  c.Memory = {{"a", OnGPU(5)}};
  full.Cases = {c};
  CapacityResult back;
  // Stops on a failed parse, since comparing a half-filled result would say little.
  ASSERT_TRUE(json::Unmarshal(*json::Marshal(full), back).Ok());
  EXPECT_EQ(back, full);
}

}  // namespace
}  // namespace murlo::domain

namespace murlo::domain {
namespace {

// Three cases for three kinds of row: fully measured, failed with unknown memory, and skipped with
// nothing measured. Members left at their defaults export as 0.000 or 0, or as an empty cell where
// the value is not known.
CapacityResult ExportFixture() {
  CapacityResult r;
  r.Options = Valid();
  r.Options.SearchMode = "";  // runs, and exports, as a full sweep
  r.Options.BudgetSeconds = 300;
  r.Backend = "vulkan";
  r.EngineVersion = "b11669";
  r.BudgetExhausted = true;

  CapacityCase pair;
  pair.ModelIDs = {"a", "b"};
  pair.ContextSize = 8192;
  pair.Parallel = 2;
  pair.Status = "passed";
  // Has a fourth decimal so that the export has to round it, to 12.346.
  pair.TotalTPS = 12.3456;
  pair.SlowestTPS = 2.5;
  pair.P95FirstTokenSeconds = 0.1;
  pair.P95Seconds = 2;
  pair.PeakResidentBytes = 123456;
  pair.PeakResidentKnown = true;
  pair.LoadSeconds = 3.25;
  // One reading for each model, so the GPU cell is known: 100 + 23 = 123.
  pair.Memory = {{"a", OnGPU(100)}, {"b", OnGPU(23)}};

  CapacityCase failed;
  failed.ModelIDs = {"a"};
  failed.ContextSize = 16384;
  failed.Parallel = 1;
  failed.Status = "failed";
  // Holds both quotes and a comma, so the cell has to be quoted and its inner quotes doubled.
  failed.Error = "server said \"no\", then quit";
  failed.PeakResidentBytes = 99;  // not known: left empty
  failed.Memory = {{"b", OnGPU(23)}};  // no reading of its own model

  // Context and parallel level stay 0, which also makes the total 1 × 0 = 0 requests.
  CapacityCase skipped;
  skipped.ModelIDs = {"b"};
  skipped.Status = "skipped";
  skipped.Error = " needs more memory";  // leading white space is quoted
  r.Cases = {pair, failed, skipped};
  return r;
}

TEST(CapacityResult, CSVExport) {
  // Written out here instead of being taken from the code, so a renamed or moved column fails the
  // test.
  const std::string header =
      "models,backend,engine,context_per_request,requests_per_model,total_requests,status,"
      "input_fill_percent,output_tokens_per_request,rounds,wall_output_tokens_per_second,"
      "slowest_generation_tokens_per_second,p95_first_token_seconds,p95_request_seconds,"
      "peak_worker_ram_bytes,load_seconds,error,gpu_allocation_bytes,search_mode,"
      "suite_budget_seconds,suite_budget_exhausted\n";
  CapacityResult r = ExportFixture();
  // In the first row the total is 2 × 2 = 4, and the empty cell after 3.250 is the error. The
  // other two rows leave RAM and GPU empty because neither is known.
  EXPECT_EQ(r.CSV(),
            header +
                "a + b,vulkan,b11669,8192,2,4,passed,90,128,1,12.346,2.500,0.100,2.000,123456,"
                "3.250,,123,full,300,true\n"
                "a,vulkan,b11669,16384,1,1,failed,90,128,1,0.000,0.000,0.000,0.000,,0.000,"
                "\"server said \"\"no\"\", then quit\",,full,300,true\n"
                "b,vulkan,b11669,0,0,0,skipped,90,128,1,0.000,0.000,0.000,0.000,,0.000,"
                "\" needs more memory\",,full,300,true\n");

  // On the CPU every case allocates nothing on a GPU, whatever its readings.
  r.Backend = "cpu";
  // A mode that is set is exported as it stands, unlike the empty one above.
  r.Options.SearchMode = "adaptive";
  r.BudgetExhausted = false;
  // Drops the skipped case. The failed one stays and shows the difference: its GPU cell, empty
  // before, is now 0.
  r.Cases.resize(2);
  EXPECT_EQ(r.CSV(),
            header +
                "a + b,cpu,b11669,8192,2,4,passed,90,128,1,12.346,2.500,0.100,2.000,123456,"
                "3.250,,0,adaptive,300,false\n"
                "a,cpu,b11669,16384,1,1,failed,90,128,1,0.000,0.000,0.000,0.000,,0.000,"
                "\"server said \"\"no\"\", then quit\",0,adaptive,300,false\n");

  // Without cases the header line remains, so the export is not an empty text.
  r.Cases.clear();
  EXPECT_EQ(r.CSV(), header);
}

}  // namespace
}  // namespace murlo::domain
