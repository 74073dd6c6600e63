/*
 * Drives the capacity form, result tables and progress panels through a headless window and checks
 * what they show, what they call back and what they write into the options. Small builders make
 * models, memory readings and measured cases with exact figures, and most tests start from the
 * same five-case result. View structs own that data and hand the drawing code pointers to it, so a
 * test edits the struct, redraws, and then reads the accessible nodes again. Pure text helpers are
 * called directly, without a window. The last tests place the panels on the whole Models page and
 * compare two windows with stored pictures.
 */
#include "internal/components/capacity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/node.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"
#include "testing/golden/golden.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// Edits made straight to a view's props or result do not pass through the window, so a frame is
// requested before settling. Without that request the checks that follow could still read nodes
// drawn from the old data.
void redraw(ui::Tester& t) {
  t.rt().requestFrame();
  t.settle();
}

void expectPicture(ui::Tester& t, const std::string& name) {
  // The picture's own size goes into the comparison, so the width and height a test gives its
  // tester are part of the stored expectation. A changed window size needs a new picture under
  // testdata.
  ui::RGBAImage img = t.Image();
  testing_golden::ExpectGoldenNear(
      testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/" + name + ".png"), TEST_BINARY_DIR,
      static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix, 8, 0.005);
}

domain::Model model(const std::string& id, const std::string& name, int64_t maxContext) {
  domain::Model m;
  m.ID = id;
  m.Name = name;
  m.MaxContext = maxContext;
  return m;
}

// The whole reading is one model buffer on one Vulkan device, so the GPU figure of a case is
// simply the sum of these byte counts. A layer count below the total, such as 20 of 32, is what
// makes a tip mention layers left on the CPU; 32 of 32 adds no line.
domain::MemoryInfo gpuReading(int64_t bytes, int64_t gpuLayers, int64_t totalLayers) {
  domain::MemoryInfo m;
  m.Buffers = {{"Vulkan0", "model", bytes, false}};
  m.OffloadKnown = true;
  m.GPULayers = gpuLayers;
  m.TotalLayers = totalLayers;
  return m;
}

// Figures are chosen to be traceable in the cells: a slowest rate of 41.0 at one request gives a
// total of 41.0 * 1 * 1.25 = 51.25, shown as 51.2, and 22.5 at two requests gives 56.25, shown as
// 56.2. The peak of 3,221,225,472 bytes is exactly 3.00 GiB.
domain::CapacityCase passed(std::vector<std::string> ids, int64_t context, int64_t parallel, double slowest) {
  domain::CapacityCase c;
  c.ModelIDs = std::move(ids);
  c.ContextSize = context;
  c.Parallel = parallel;
  c.Status = "passed";
  c.TotalTPS = slowest * static_cast<double>(parallel) * 1.25;
  c.SlowestTPS = slowest;
  c.P95FirstTokenSeconds = 0.125;
  c.P95Seconds = 6.5;
  c.PeakResidentBytes = 3'221'225'472;
  c.PeakResidentKnown = true;
  // One reading of 2 GiB per model, in the order of the ids, so Memory[i] belongs to ModelIDs[i].
  // Tests rely on this when they replace a single model's reading by index.
  for (const std::string& id : c.ModelIDs) c.Memory.push_back({id, gpuReading(2'147'483'648, 32, 32)});
  return c;
}

// Two models, also together, at two contexts, up to four requests each, measured on Vulkan.
domain::CapacityResult sample() {
  // Two models alone and both together make 3 groups; with 2 contexts and 1 to 4 requests a full
  // sweep plans 3 * 2 * 4 = 24 tests, and an adaptive run 3 * 2 = 6 searches. The minimum of 5
  // tok/s turns Gem's passed case at 4.2 into "slow" when it is shown.
  domain::CapacityResult r;
  r.Options = domain::DefaultCapacityOptions();
  r.Options.SearchMode = "full";
  r.Options.ModelIDs = {"qwen-4b", "gem"};
  r.Options.Together = true;
  r.Options.Contexts = {8192, 16384};
  r.Options.MaxParallel = 4;
  r.Options.MinTPS = 5;
  r.Backend = "vulkan";
  r.EngineVersion = "b11669";
  r.Models = {model("qwen-4b", "Qwen 4B", 32768), model("gem", "Gem", 16384)};
  r.StartedAt = 1'765'718'000;
  // In the order run, which is not the order shown.
  r.Cases = {passed({"qwen-4b"}, 16384, 1, 30.25), passed({"qwen-4b"}, 8192, 2, 22.5),
             passed({"qwen-4b"}, 8192, 1, 41.0), passed({"gem"}, 8192, 1, 4.2)};
  // The rates are zero here, but the case still carries the 0.125 s and 6.5 s that the builder
  // sets; its row is expected to show dashes for all four speed figures.
  domain::CapacityCase timeout = passed({"qwen-4b", "gem"}, 8192, 4, 0);
  timeout.Status = "timeout";
  timeout.Error = "no reply within 60 s";
  // Index 1 is gem. Its reading drops to 1 GiB with 20 of 32 layers, so the pair's GPU figure is 2
  // + 1 = 3.00 GiB and only gem gets a line about layers on the CPU.
  timeout.Memory[1].Memory = gpuReading(1'073'741'824, 20, 32);
  r.Cases.push_back(timeout);
  return r;
}

// The choices of the open dropdown, in order.
std::vector<std::string> menuItems(ui::Tester& t) {
  const std::vector<ui::accessNode>& nodes = t.Access().Nodes;
  std::vector<std::string> out;
  // Stays -1 until the open menu is met, which keeps every node listed before it out of the
  // result. With no dropdown open the function returns an empty list.
  int64_t menu = -1;
  for (size_t i = 0; i < nodes.size(); i++) {
    if (nodes[i].Label == "Dropdown options") menu = static_cast<int64_t>(i);
    // Climbs from the node towards the root until the index is no longer above the menu's; landing
    // exactly on the menu means the node lies inside it, at whatever depth. This needs parents to
    // be listed before their children.
    int64_t up = nodes[i].Parent;
    while (up > menu && menu >= 0) up = nodes[static_cast<size_t>(up)].Parent;
    // Text and scroll area nodes inside the menu are skipped, so that a choice is not counted a
    // second time through its own text. The roles held by accessible nodes are compared with the
    // enum value less 2, here and in the other searches of these tests.
    if (menu >= 0 && up == menu && nodes[i].Role != ui::RoleText - 2 && nodes[i].Role != ui::RoleScrollArea - 2)
      out.push_back(nodes[i].Label);
  }
  return out;
}

// ==== Toggle and setting labels ====

TEST(CapacityToggle, AddsAtTheEndAndRemovesTheFirst) {
  // Covers the four combinations of on or off with present or absent, and a duplicate: switching
  // "a" off in {a, b, a} leaves {b, a}, since one call removes one occurrence.
  struct {
    std::vector<std::string> list;
    std::string value;
    bool on;
    std::vector<std::string> want;
  } cases[] = {
      {{}, "a", true, {"a"}},
      {{"b"}, "a", true, {"b", "a"}},
      {{"a", "b"}, "a", true, {"a", "b"}},
      {{"a", "b", "c"}, "b", false, {"a", "c"}},
      {{"a", "b", "a"}, "a", false, {"b", "a"}},
      {{"a"}, "z", false, {"a"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(capacityToggle(tc.list, tc.value, tc.on), tc.want) << tc.value << tc.on;
  // The element type is spelled out because a braced list gives the compiler nothing to deduce it
  // from, and a plain literal would be an int. The new 2048 goes to the end, not to its sorted
  // place.
  EXPECT_EQ(capacityToggle<int64_t>({8192, 4096}, 2048, true), (std::vector<int64_t>{8192, 4096, 2048}));
  EXPECT_EQ(capacityToggle<int64_t>({8192, 4096}, 8192, false), (std::vector<int64_t>{4096}));
}

// Zero reads "Unlimited" whatever the suffix. Seconds turn into minutes only when they divide
// evenly: 3600 gives "60 min" while 90 stays "90s". The suffix decides too, as 120 without one
// stays "120", and a negative -60 is left in seconds.
TEST(CapacitySetting, ChoiceLabels) {
  struct {
    int64_t choice;
    const char* suffix;
    const char* want;
  } cases[] = {
      {0, "s", "Unlimited"},  {0, "", "Unlimited"}, {30, "s", "30s"},      {60, "s", "1 min"},
      {90, "s", "90s"},       {3600, "s", "60 min"}, {120, "", "120"},     {25, "%", "25%"},
      {5, " tok/s", "5 tok/s"}, {12, "", "12"},      {-60, "s", "-60s"},
  };
  for (const auto& tc : cases) EXPECT_EQ(capacityChoiceLabel(tc.choice, tc.suffix), tc.want) << tc.choice;
}

// ==== Form ====

// The Benchmark tab's capacity type, with two downloaded models.
struct formView {
  ui::Theme theme = Theme();
  ModelRuntimeProps p;
  domain::CapacityOptions options = domain::DefaultCapacityOptions();
  std::vector<std::string> calls;

  // Starts from a form that is ready to run: one downloaded model ticked, one context chosen, the
  // rest at the defaults. Tests then break or extend just the part they are about.
  formView() {
    options.ModelIDs = {"qwen-4b"};
    options.Contexts = {8192};
    for (const domain::Model& m : {model("qwen-4b", "Qwen 4B", 32768), model("gem", "Gem", 16384)}) {
      ModelItem item;
      item.Model = m;
      item.Downloaded = true;
      p.BenchmarkModels.push_back(item);
    }
    // The props point at this object's own options, and the callbacks capture this, so a view must
    // stay where it was built and outlive its tester. A copy would go on editing and logging into
    // the original.
    p.CapacityOptions = &options;
    p.OnCapacity = [this] { calls.push_back("run"); };
    p.OnCapacityChange = [this] { calls.push_back("change"); };
    p.OnStopBenchmark = [this] { calls.push_back("stop"); };
  }

  // The draw function reads theme and props through this on every frame, so a test can change them
  // after the tester exists and redraw. The form sits in a scroll area, which lets it be taller
  // than the window.
  std::unique_ptr<ui::Tester> tester(int w = 900, int h = 900) {
    return std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          WindowFrame(c, theme, false, false, [&] {
            ui::Scroll(c).Fill().Padding({16}).Gap(14).Children([&] { capacityPanel(c, theme, p); });
          });
        },
        w, h);
  }
};

TEST(CapacityPanel, TicksEditTheStoredListsInOrder) {
  formView v;
  auto t = v.tester();
  // The ticks start from {qwen-4b}. Adding gem gives {qwen-4b, gem}, removing qwen-4b leaves
  // {gem}, and ticking it again puts it last, so the stored order is the order of ticking and not
  // that of the model list.
  ASSERT_TRUE(t->Click("Capacity model gem"));
  ASSERT_TRUE(t->Click("Capacity model qwen-4b"));
  EXPECT_EQ(v.options.ModelIDs, (std::vector<std::string>{"gem"}));
  ASSERT_TRUE(t->Click("Capacity model qwen-4b"));
  EXPECT_EQ(v.options.ModelIDs, (std::vector<std::string>{"gem", "qwen-4b"}));

  // The offered sizes are those of both models, in ascending order.
  std::vector<std::string> offered;
  // 13 is the length of "Test context ", which leaves just the size. 32K is offered although only
  // one of the two models reaches 32768, so the larger maximum sets the end of the list.
  for (const ui::accessNode& n : t->Access().Nodes)
    if (n.Label.starts_with("Test context ")) offered.push_back(n.Label.substr(13));
  EXPECT_EQ(offered, (std::vector<std::string>{"2K", "4K", "8K", "16K", "32K"}));
  // From {8192}, the first click appends 32768 and the second takes 8192 out again, which leaves
  // only the larger size.
  ASSERT_TRUE(t->Click("Test context 32K"));
  ASSERT_TRUE(t->Click("Test context 8K"));
  EXPECT_EQ(v.options.Contexts, (std::vector<int64_t>{32768}));
  ASSERT_TRUE(t->Click("Select all benchmark contexts"));
  EXPECT_EQ(v.options.Contexts, (std::vector<int64_t>{2048, 4096, 8192, 16384, 32768}));

  bool together = v.options.Together;
  ASSERT_TRUE(t->Click("Test models together"));
  EXPECT_NE(v.options.Together, together);

  // An empty context list cannot run.
  ASSERT_TRUE(t->Click("Clear benchmark contexts"));
  EXPECT_TRUE(v.options.Contexts.empty());
  EXPECT_EQ(t->Disabled("Run capacity test"), true);
  // One "change" for each click so far: three on models, two on contexts, then select all,
  // together and clear. The disabled run button was only inspected, so no "run" is among them.
  EXPECT_EQ(v.calls, std::vector<std::string>(8, "change"));

  // Without a change callback the edits still land in the options.
  v.p.OnCapacityChange = nullptr;
  // The callback was removed behind the window's back, so a new frame is needed before the
  // controls see it.
  redraw(*t);
  ASSERT_TRUE(t->Click("Test context 4K"));
  EXPECT_EQ(v.options.Contexts, (std::vector<int64_t>{4096}));
  // Choosing 4K refilled the empty context list, and that alone makes the button clickable again.
  ASSERT_TRUE(t->Click("Run capacity test"));
  EXPECT_EQ(v.calls.back(), "run");
}

// Stored values outside the usual choices, 12 requests and 90 seconds, must appear at their sorted
// place: 12 between 8 and 16, and 90s between 1 min and 3 min. Sorting goes by the number, not by
// the label.
TEST(CapacityPanel, SettingsOfferTheStoredValue) {
  formView v;
  v.options.MaxParallel = 12;
  v.options.TimeoutSeconds = 90;
  auto t = v.tester();
  ASSERT_TRUE(t->Click("Capacity Max requests/model"));
  EXPECT_EQ(menuItems(*t), (std::vector<std::string>{"1", "2", "4", "8", "12", "16", "32", "64"}));
  ASSERT_TRUE(t->Click("16"));
  EXPECT_EQ(v.options.MaxParallel, 16);

  ASSERT_TRUE(t->Click("Capacity Timeout/test"));
  EXPECT_EQ(menuItems(*t), (std::vector<std::string>{"30s", "1 min", "90s", "3 min", "5 min", "15 min", "60 min"}));
  ASSERT_TRUE(t->Click("15 min"));
  // The menu shows minutes but the option holds seconds: choosing "15 min" stores 15 * 60 = 900.
  // In the same way "Unlimited" below is stored as 0.
  EXPECT_EQ(v.options.TimeoutSeconds, 900);

  ASSERT_TRUE(t->Click("Capacity Time budget"));
  ASSERT_TRUE(t->Click("Unlimited"));
  EXPECT_EQ(v.options.BudgetSeconds, 0);

  ASSERT_TRUE(t->Click("Capacity search mode"));
  ASSERT_TRUE(t->Click("Full sweep"));
  EXPECT_EQ(v.options.SearchMode, "full");
  // Four choices give four notifications. Opening a menu does not count as a change.
  EXPECT_EQ(v.calls, std::vector<std::string>(4, "change"));
}

// A full sweep counts groups * contexts * requests per model, an adaptive one only groups *
// contexts. Three models together give 3 single groups and 2 combined ones, so two contexts make 5
// * 2 = 10 searches.
TEST(CapacityPanel, CountsTestsOrSearches) {
  struct {
    const char* name;
    std::function<void(domain::CapacityOptions&)> change;
    const char* want;
  } cases[] = {
      {"adaptive, three together, two contexts",
       [](domain::CapacityOptions& o) {
         o.ModelIDs = {"a", "b", "c"};
         o.Together = true;
         o.Contexts = {4096, 8192};
       },
       "10 context searches"},
      {"adaptive, one search",
       [](domain::CapacityOptions& o) {
         // With a single model selected, asking for models together adds no group, so one context
         // remains one search.
         o.Together = true;
         o.Contexts = {8192};
       },
       "1 context search"},
      {"full sweep of one test",
       [](domain::CapacityOptions& o) {
         o.SearchMode = "full";
         o.MaxParallel = 1;
       },
       "1 tests"},
      {"an empty search mode is a full sweep",
       [](domain::CapacityOptions& o) {
         // Two models make 3 groups, so 3 groups * 2 contexts * 4 requests gives 24. The case pins
         // down that an empty mode is counted like "full" and not like the adaptive default.
         o.SearchMode = "";
         o.ModelIDs = {"a", "b"};
         o.Together = true;
         o.Contexts = {4096, 8192};
         o.MaxParallel = 4;
       },
       "24 tests"},
  };
  for (const auto& tc : cases) {
    formView v;
    tc.change(v.options);
    auto t = v.tester();
    EXPECT_TRUE(t->HasText(tc.want)) << tc.name;
  }
}

// Each row starts from the ready form and spoils one condition, so a failure names the condition
// that no longer holds the button back. The first row proves that the starting form itself can
// run.
TEST(CapacityPanel, WhatDisablesTheRun) {
  struct {
    const char* name;
    std::function<void(formView&)> change;
    bool runDisabled;
  } cases[] = {
      {"ready", [](formView&) {}, false},
      {"busy", [](formView& v) { v.p.Busy = true; }, true},
      {"options out of range", [](formView& v) { v.options.Rounds = 9; }, true},
      {"no callback", [](formView& v) { v.p.OnCapacity = nullptr; }, true},
  };
  for (const auto& tc : cases) {
    formView v;
    tc.change(v);
    auto t = v.tester();
    EXPECT_EQ(t->Disabled("Run capacity test"), tc.runDisabled) << tc.name;
  }

  // While busy every control of the form waits.
  formView v;
  v.p.Busy = true;
  auto t = v.tester();
  for (const char* label : {"Capacity model qwen-4b", "Test models together", "Select all benchmark contexts",
                            "Clear benchmark contexts", "Test context 8K", "Capacity Max requests/model",
                            "Capacity Time budget", "Capacity search mode"})
    EXPECT_EQ(t->Disabled(label), true) << label;

  // No downloaded model: the hint, nothing to offer or run; one model: nothing to test it
  // together with.
  formView none;
  // The options still name qwen-4b, yet a stored selection alone must not bring back its tick box
  // or enable the run once no downloaded model is offered.
  none.p.BenchmarkModels.clear();
  auto u = none.tester();
  EXPECT_TRUE(u->HasText("Download models from the Library to run capacity tests."));
  EXPECT_EQ(u->Node("Capacity model qwen-4b"), nullptr);
  EXPECT_EQ(u->Node("Test models together"), nullptr);
  EXPECT_EQ(u->Disabled("Select all benchmark contexts"), true);
  EXPECT_EQ(u->Disabled("Run capacity test"), true);
  formView one;
  // Keeps just the first model, Qwen 4B, which is also the selected one.
  one.p.BenchmarkModels.resize(1);
  EXPECT_EQ(one.tester()->Node("Test models together"), nullptr);
}

// Walks one window through the states of a run: no result yet, finished, finished without cases
// and pinned elsewhere, and running. The tester is kept throughout, so this also covers the switch
// from one state to the next.
TEST(CapacityPanel, RunStatusProgressAndResults) {
  formView v;
  v.p.BenchmarkStatus = "Download every selected model before running the capacity test.";
  auto t = v.tester();
  EXPECT_NE(t->Node("Benchmark status"), nullptr);
  EXPECT_EQ(t->Node("Capacity progress panel"), nullptr);

  // With a result the status belongs to the progress panel, and the tables follow the form.
  domain::CapacityResult r = sample();
  r.CompletedAt = r.StartedAt + 600;
  v.p.CapacityResult = &r;
  v.p.BenchmarkStatus = "Capacity test complete. 4/5 configurations completed successfully; results saved.";
  redraw(*t);
  EXPECT_NE(t->Node("Capacity progress panel"), nullptr);
  EXPECT_NE(t->Node("Run capacity test"), nullptr);
  EXPECT_NE(t->Node("Copy capacity CSV"), nullptr);
  // The completion message must not be repeated as text under the form once the progress panel has
  // taken over the status.
  EXPECT_FALSE(t->HasText(v.p.BenchmarkStatus));

  // A result without cases shows no tables; a pinned panel is not repeated.
  r.Cases.clear();
  // The flag tells the form that the page already draws the panel above its content; drawing it
  // here as well would show it twice.
  v.p.capacityProgressPinned = true;
  redraw(*t);
  EXPECT_EQ(t->Node("Copy capacity CSV"), nullptr);
  EXPECT_EQ(t->Node("Capacity progress panel"), nullptr);

  // While it runs the form gives way to the results alone.
  r = sample();
  // The result was refilled by assignment, which keeps its address, so the pointer in the props
  // stays valid. The pinned flag is reset below so that the form draws its own panel again.
  v.p.CapacityRunning = true;
  v.p.capacityProgressPinned = false;
  redraw(*t);
  EXPECT_NE(t->Node("Capacity progress panel"), nullptr);
  EXPECT_NE(t->Node("Copy capacity CSV"), nullptr);
  EXPECT_EQ(t->Node("Run capacity test"), nullptr);
  EXPECT_EQ(t->Node("Capacity model qwen-4b"), nullptr);
  ASSERT_TRUE(t->Click("Stop capacity test"));
  EXPECT_EQ(v.calls, (std::vector<std::string>{"stop"}));
}

// ==== Results ====

TEST(CapacityResults, CellsAndTips) {
  // The indexes follow the order run: 2 is Qwen 4B at 8K with one request, 3 is Gem below the
  // minimum rate, 4 is the pair that timed out. They are references into the result, so changes of
  // the backend below apply to the same cases.
  domain::CapacityResult r = sample();
  const domain::CapacityCase &fast = r.Cases[2], &slow = r.Cases[3], &timeout = r.Cases[4];
  EXPECT_EQ(capacityCaseCells(r, fast, false),
            (std::vector<std::string>{"8K", "1", "51.2", "41.0", "0.12s", "6.50s", "3.00 GiB", "2.00 GiB", "passed"}));
  // The compact row leaves out total rate, first token and latency. Those figures move to the tip,
  // together with the slowest rate under its full name, as the compact column title is shorter.
  EXPECT_EQ(capacityCaseCells(r, fast, true),
            (std::vector<std::string>{"8K", "1", "41.0", "3.00 GiB", "2.00 GiB", "passed"}));
  EXPECT_EQ(capacityCaseCells(r, slow, false)[3], "4.2");
  EXPECT_EQ(capacityCaseCells(r, slow, false)[8], "slow");
  EXPECT_EQ(capacityCaseCells(r, timeout, false),
            (std::vector<std::string>{"8K", "4", "—", "—", "—", "—", "3.00 GiB", "3.00 GiB", "timeout"}));

  EXPECT_EQ(capacityCaseTooltip(r, fast, false), "");
  EXPECT_EQ(capacityCaseTooltip(r, fast, true),
            "Total: 51.2 tok/s\nSlowest request: 41.0 tok/s\nFirst token (p95): 0.12s\nLatency (p95): 6.50s");
  EXPECT_EQ(capacityCaseTooltip(r, timeout, false),
            "no reply within 60 s\ngem: 20/32 layers on GPU; remaining layers on CPU");
  // A case that timed out has no speed figures to move, so its compact tip is the same as the full
  // one.
  EXPECT_EQ(capacityCaseTooltip(r, timeout, true), capacityCaseTooltip(r, timeout, false));
  domain::CapacityCase partly = fast;
  // Changed on a copy, so the fast case stays as it was. The expected tip fixes the order: speed
  // figures first, then the line about layers.
  partly.Memory[0].Memory.GPULayers = 20;
  EXPECT_EQ(capacityCaseTooltip(r, partly, true),
            "Total: 51.2 tok/s\nSlowest request: 41.0 tok/s\nFirst token (p95): 0.12s\nLatency (p95): 6.50s\n"
            "qwen-4b: 20/32 layers on GPU; remaining layers on CPU");

  // On the CPU nothing is on a GPU: no layer lines, and the GPU figure is a known zero.
  r.Backend = "cpu";
  EXPECT_EQ(capacityCaseTooltip(r, timeout, false), "no reply within 60 s");
  // The case still holds a 2 GiB Vulkan reading; the backend of the result overrules it.
  EXPECT_EQ(capacityCaseCells(r, fast, false)[7], "0.0 MiB");

  // Unknown memory, and figures no machine reports, read as what they are.
  domain::CapacityCase odd = fast;
  // The backend goes back to Vulkan first, as on the CPU the missing memory would read as a known
  // zero instead of a dash.
  r.Backend = "vulkan";
  odd.PeakResidentKnown = false;
  odd.Memory.clear();
  EXPECT_EQ(capacityCaseCells(r, odd, true)[3], "—");
  EXPECT_EQ(capacityCaseCells(r, odd, true)[4], "—");
  odd.PeakResidentKnown = true;
  // A known peak of zero bytes prints as "0.0 MiB", unlike the dash for an unknown one. The
  // largest int64_t, 2^63 - 1 bytes, rounds to 8.00 EiB, since 2^63 / 2^60 = 8.
  odd.PeakResidentBytes = 0;
  odd.TotalTPS = std::numeric_limits<double>::infinity();
  odd.Memory = {{"qwen-4b", gpuReading(std::numeric_limits<int64_t>::max(), 32, 32)}};
  EXPECT_EQ(capacityCaseCells(r, odd, false),
            (std::vector<std::string>{"8K", "1", "inf", "41.0", "0.12s", "6.50s", "0.0 MiB", "8.00 EiB",
                                      "passed"}));
}

// Checks the wording by case: "/model" appears as soon as there are two models, even with one
// request. An id the result does not know is shown as it is, and 3000, not a whole multiple of
// 1024, is written out in full.
TEST(CapacityResults, CapacityConfiguration) {
  domain::CapacityResult r = sample();
  struct {
    std::vector<std::string> ids;
    int64_t context, parallel;
    const char* want;
  } cases[] = {
      {{"qwen-4b"}, 8192, 1, "Qwen 4B · 8K context · 1 request"},
      {{"qwen-4b", "gem"}, 8192, 4, "Qwen 4B + Gem · 8K context · 4 requests/model"},
      {{"gem", "gone"}, 3000, 1, "Gem + gone · 3000 context · 1 request/model"},
  };
  for (const auto& tc : cases) {
    domain::CapacityCase c;
    c.ModelIDs = tc.ids;
    c.ContextSize = tc.context;
    c.Parallel = tc.parallel;
    EXPECT_EQ(capacityConfiguration(r, c), tc.want);
  }
}

// A window of the given width that shows the results alone.
struct resultsView {
  ui::Theme theme = Theme();
  domain::CapacityResult r = sample();
  // Separate from the window's 1000, so a test can set the exact width the tables get, without
  // padding to subtract.
  float width = 900;

  std::unique_ptr<ui::Tester> tester(int h = 700) {
    return std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          WindowFrame(c, theme, false, false, [&] {
            ui::Scroll(c).Fill().Children([&] {
              ui::Column(c).Width(width).Children([&] { capacityResults(c, theme, r); });
            });
          });
        },
        1000, h);
  }
};

// Returns what is written in the window in node order, so one comparison covers titles, headings,
// cells and their sequence.
std::vector<std::string> texts(ui::Tester& t) {
  std::vector<std::string> out;
  for (const ui::accessNode& n : t.Access().Nodes)
    if (n.Role == ui::RoleText - 2) out.push_back(n.Label);
  return out;
}

TEST(CapacityResults, GroupsSortedAndNarrowTablesCompact) {
  resultsView v;
  // 650 is the narrowest width with all nine columns; the redraw at 649 below finds the compact
  // table. Both sides of the limit are checked, so moving it by one unit shows up.
  v.width = 650;
  auto t = v.tester();
  // Each model alone, then both together; within a table by context, then by requests.
  std::vector<std::string> shown = texts(*t);
  std::vector<std::string> want = {
      "Measured capacity",
      "Qwen 4B", "Context", "Requests", "Total tok/s", "Min tok/s", "First token", "Latency", "RAM", "VRAM", "Status",
      "8K", "1", "51.2", "41.0", "0.12s", "6.50s", "3.00 GiB", "2.00 GiB", "passed",
      "8K", "2", "56.2", "22.5", "0.12s", "6.50s", "3.00 GiB", "2.00 GiB", "passed",
      "16K", "1", "37.8", "30.2", "0.12s", "6.50s", "3.00 GiB", "2.00 GiB", "passed",
      "Gem", "Context", "Requests", "Total tok/s", "Min tok/s", "First token", "Latency", "RAM", "VRAM", "Status",
      "8K", "1", "5.2", "4.2", "0.12s", "6.50s", "3.00 GiB", "2.00 GiB", "slow",
      "Qwen 4B + Gem", "Context", "Requests", "Total tok/s", "Min tok/s", "First token", "Latency", "RAM", "VRAM",
      "Status",
      "8K", "4", "—", "—", "—", "—", "3.00 GiB", "3.00 GiB", "timeout"};
  // Comparing the whole list also proves what is absent: no extra rows, and no table for a group
  // without cases.
  EXPECT_EQ(shown, want);

  v.width = 649;
  redraw(*t);
  EXPECT_FALSE(t->HasText("Total tok/s"));
  EXPECT_TRUE(t->HasText("tok/s"));
  EXPECT_FALSE(t->HasText("First token"));

  // Metal's GPU memory is the system's.
  v.r.Backend = "metal";
  redraw(*t);
  EXPECT_TRUE(t->HasText("GPU shared"));
  EXPECT_FALSE(t->HasText("VRAM"));

  // Cases of a group the options do not make (another order, another model) are not shown;
  // groups without cases show nothing.
  v.r.Cases = {passed({"gem", "qwen-4b"}, 8192, 1, 9), passed({"other"}, 8192, 1, 9), passed({"gem"}, 4096, 1, 9)};
  // Groups must match in model order, so {gem, qwen-4b} does not fall under the options' {qwen-4b,
  // gem}. Contexts are not filtered like this: Gem's 4K case is shown although the options list
  // only 8K and 16K.
  redraw(*t);
  EXPECT_FALSE(t->HasText("Qwen 4B"));
  EXPECT_FALSE(t->HasText("Gem + Qwen 4B"));
  EXPECT_TRUE(t->HasText("Gem"));
  EXPECT_TRUE(t->HasText("4K"));
  EXPECT_FALSE(t->HasText("8K"));
}

// A case's details (why it failed or timed out) are read with its row and shown for the
// keyboard too: each table is one Tab stop whose rows with details the arrows walk.
TEST(CapacityResults, ACasesReasonIsReachedByKeyboardAndRead) {
  // One passed case without a tip and one failed case with a reason leave a single data row that
  // the keyboard has to reach.
  resultsView v;
  v.r.Cases.resize(1);
  domain::CapacityCase failed = passed({"qwen-4b"}, 16384, 2, 0);
  failed.Status = "failed";
  failed.Error = "server said out of memory";
  v.r.Cases.push_back(failed);
  auto t = v.tester();
  const ui::accessNode* row = nullptr;
  for (const ui::accessNode& n : t->Access().Nodes)
    if (n.Role == ui::RoleRow - 2 && n.Description == "server said out of memory") row = &n;
  ASSERT_NE(row, nullptr);
  // The row's label joins its nine cells with spaces, so the whole case is read at once; the
  // reason is kept apart in the description.
  EXPECT_EQ(row->Label, "16K 2 — — — — 3.00 GiB 2.00 GiB failed");
  EXPECT_TRUE(row->States & ui::accFocusable);
  // The id is copied out because the key presses below lead to new frames, after which the node
  // pointer must not be relied on.
  const uint64_t id = row->ID;
  // Tab reaches the table, the arrows its rows; the focused row shows its tip.
  for (int i = 0; i < 5 && t->rt().memberOf.count(t->rt().focused) == 0; i++) t->Key(0, ui::KeyTab);
  // Both loops are bounded, so if the focus never arrives the assertion below fails instead of the
  // test hanging. Tab is pressed until the focused node belongs to a group, then Down until it is
  // the failed row.
  for (int i = 0; i < 3 && t->rt().focused != id; i++) t->Key(0, ui::KeyDown);
  ASSERT_EQ(t->rt().focused, id);
  EXPECT_TRUE(t->HasText("server said out of memory"));
  // One Tab must leave the focused row, as the arrows and not Tab move between the rows of a
  // table.
  t->Key(0, ui::KeyTab);
  EXPECT_NE(t->rt().focused, id);
}

TEST(CapacityResults, CopiesTheResultAsCSV) {
  resultsView v;
  v.r.Cases.resize(1);
  // A copy of the first case, so both CSV lines share the rates. With two models and two requests
  // each, its total_requests is 2 * 2 = 4. It still holds one memory reading for two models, and
  // its gpu_allocation_bytes column is expected to be empty.
  domain::CapacityCase failed = v.r.Cases[0];
  failed.ModelIDs = {"qwen-4b", "gem"};
  failed.Parallel = 2;
  failed.Status = "failed";
  // Contains a comma and quotes on purpose: the field must be wrapped in quotes and the inner ones
  // doubled, or the columns after it would shift.
  failed.Error = "server said \"out of memory\", then quit";
  failed.PeakResidentKnown = false;
  failed.LoadSeconds = 2.5;
  v.r.Cases.push_back(failed);
  auto t = v.tester();
  ASSERT_TRUE(t->Click("Copy capacity CSV"));
  EXPECT_EQ(t->host().clipboard,
            "models,backend,engine,context_per_request,requests_per_model,total_requests,status,"
            "input_fill_percent,output_tokens_per_request,rounds,wall_output_tokens_per_second,"
            "slowest_generation_tokens_per_second,p95_first_token_seconds,p95_request_seconds,"
            "peak_worker_ram_bytes,load_seconds,error,gpu_allocation_bytes,search_mode,"
            "suite_budget_seconds,suite_budget_exhausted\n"
            "qwen-4b,vulkan,b11669,16384,1,1,passed,90,128,1,37.812,30.250,0.125,6.500,3221225472,0.000,,"
            "2147483648,full,300,false\n"
            "qwen-4b + gem,vulkan,b11669,16384,2,4,failed,90,128,1,37.812,30.250,0.125,6.500,,2.500,"
            "\"server said \"\"out of memory\"\", then quit\",,full,300,false\n");

  // A click after the result changed copies what it holds then.
  v.r.Cases.pop_back();
  redraw(*t);
  ASSERT_TRUE(t->Click("Copy capacity CSV"));
  // The exact text is pinned above, so here it is enough that the clipboard equals the CSV of the
  // shortened result. A copy taken when the table was first drawn would still have the removed
  // line.
  EXPECT_EQ(t->host().clipboard, v.r.CSV());
}

// The window's accessible nodes named label, top to bottom as laid out.
std::vector<const ui::accessNode*> named(ui::Tester& t, const std::string& label) {
  // The pointers lead into the tester's own node list, so look the nodes up again after a redraw
  // instead of keeping them.
  std::vector<const ui::accessNode*> out;
  for (const ui::accessNode& n : t.Access().Nodes)
    if (n.Label == label) out.push_back(&n);
  return out;
}

// Turns the wheel over the window until it came to rest (the wheel glides on a pinned clock).
void wheel(ui::Tester& t, ui::Time& now, float dy) {
  for (int i = 0; i < 3; i++) {
    t.Wheel(500, 400, 0, dy);
    // now is the caller's variable and the pinned clock reads it, so moving it forward is what
    // lets the glide run out. With a standing clock, redrawing alone would not bring the wheel to
    // rest.
    now += std::chrono::seconds(2);
    redraw(t);
  }
}

TEST(CapacityResults, AThousandRowsAllShown) {
  for (float width : {900.0f, 600.0f}) {  // full, and compact from the first frame on
    SCOPED_TRACE(width);
    resultsView v;
    v.width = width;
    v.r.Cases.clear();
    // Spreads 1000 distinct cases over 2K, 4K, 6K and 8K with 1 to 250 requests each. Case 999 is
    // 2048 * 4 = 8192 with 1 + 249 = 250, the last after sorting. The rate of 8 lies above the
    // minimum of 5, so each built row reads "passed" and can be counted by that word.
    for (int64_t i = 0; i < 1000; i++) v.r.Cases.push_back(passed({"qwen-4b"}, 2048 * (1 + i % 4), 1 + i / 4, 8));
    const domain::CapacityResult before = v.r;
    auto t = v.tester(1400);
    ui::Time now = ui::Time{} + std::chrono::hours(1);
    // Captures now by reference, so the wheel helper moves this clock. Both live to the end of the
    // loop body.
    t->rt().clock = [&] { return now; };
    // Only the rows near the window are built, more than a first frame's guess once the row
    // height is known.
    EXPECT_GT(named(*t, "passed").size(), 40u);
    EXPECT_LT(named(*t, "passed").size(), 200u);
    EXPECT_EQ(t->Node("Gem"), nullptr);

    // The table is as long as all its rows: at its end the last one, 8K with 250 requests,
    // closes it at the foot of the window, above the row's and the table's padding.
    wheel(*t, now, 1e6f);
    // The title ends up more than 20000 above the window, which is possible only if the rows that
    // are not built still take up their height.
    EXPECT_LT(t->Node("Measured capacity")->Bounds[1], -20000);
    ASSERT_FALSE(named(*t, "250").empty());
    // Each context has a row with 250 requests, so more than one may be built; the last in node
    // order is the lowest, the one at 8K.
    const ui::accessNode* last = named(*t, "250").back();
    EXPECT_NEAR(last->Bounds[1] + last->Bounds[3], 1400 - 12 - 5, 2);
    wheel(*t, now, -1e6f);
    EXPECT_NEAR(t->Node("Measured capacity")->Bounds[1], 5, 1);
    EXPECT_LT(named(*t, "passed").size(), 200u);

    // Only the saved result is read: nothing of it changed.
    EXPECT_EQ(v.r, before);
  }
}

// A scroll step shows rows where it comes to rest in the frame that moves it: the rows built
// from where the table stood before the step reach past both edges of the window.
TEST(CapacityResults, EveryWheelStepFindsItsRowsBuilt) {
  resultsView v;
  v.r.Cases.clear();
  for (int64_t i = 0; i < 1000; i++) v.r.Cases.push_back(passed({"qwen-4b"}, 2048 * (1 + i % 4), 1 + i / 4, 8));
  auto t = v.tester(800);
  for (int step = 0; step < 40; step++) {
    SCOPED_TRACE(step);
    // The event goes straight to the runtime and exactly one frame follows. Settling would allow
    // later frames to fill in missing rows and hide the gap this test looks for.
    ui::surfaceEvent e;
    e.Kind = ui::evWheel;
    e.X = 500;
    e.Y = 400;
    e.DY = 120;
    e.Precise = true;
    t->rt().event(e);
    t->Frame();
    const std::vector<const ui::accessNode*> rows = named(*t, "passed");
    ASSERT_FALSE(rows.empty());
    const ui::accessNode* header = t->Node("Measured capacity");
    ASSERT_NE(header, nullptr);
    // Near the top the title and column headings are still in view, so the first row rightly
    // starts below the window's edge. Once they have scrolled away, the first built row must start
    // at or above 0.
    if (header->Bounds[1] < -60) {
      EXPECT_LE(rows.front()->Bounds[1], 0);
    }
    // The last built row has to reach the bottom edge at 800. A thousand rows keep the end of the
    // table below the window during all forty steps, so this can be asked of each one.
    EXPECT_GE(rows.back()->Bounds[1] + rows.back()->Bounds[3], 800);
  }
}

// ==== Progress panels ====

struct progressView {
  ui::Theme theme = Theme();
  ModelRuntimeProps p;
  domain::CapacityResult r = sample();
  std::vector<std::string> calls;

  progressView() {
    // As in the form's view, the props point at the member result and the callback captures this,
    // so the object must not move. The model name, backend and context size further down feed the
    // quick panel's summary line.
    p.CapacityResult = &r;
    p.OnStopBenchmark = [this] { calls.push_back("stop"); };
    p.ModelName = "Qwen 4B";
    p.Info.Backend = "vulkan";
    p.Info.ContextSize = 8192;
  }

  std::unique_ptr<ui::Tester> tester(bool quick = false) {
    return std::make_unique<ui::Tester>(
        [this, quick](const ui::Context& c) {
          WindowFrame(c, theme, false, false, [&] {
            ui::Column(c).Fill().Padding({16}).Children([&] {
              if (quick)
                quickBenchmarkProgressPanel(c, theme, p);
              else
                capacityProgressPanel(c, theme, p);
            });
          });
        },
        760, 320);
  }
};

// The rows fix which state wins when several apply: running, then stopped, time limit, failed,
// complete, and interrupted if nothing else fits. Each row but the last two also sets a mark of a
// weaker state; "stopped", for example, has the budget used up and a completion time as well.
TEST(CapacityProgressPanel, TitleFollowsHowTheRunEnded) {
  struct {
    const char* name;
    std::function<void(progressView&)> change;
    const char* title;
  } cases[] = {
      {"running",
       [](progressView& v) {
         v.p.CapacityRunning = true;
         v.r.Stopped = true;
       },
       "Capacity test running"},
      {"stopped",
       [](progressView& v) {
         v.r.Stopped = v.r.BudgetExhausted = true;
         v.r.CompletedAt = 1;
       },
       "Capacity test stopped"},
      {"time limit",
       [](progressView& v) {
         v.r.BudgetExhausted = true;
         v.p.BenchmarkStatus = "Capacity test failed: x";
       },
       "Capacity test time limit"},
      {"failed",
       [](progressView& v) {
         v.p.BenchmarkStatus = "Capacity test failed: x";
         v.r.CompletedAt = 1;
       },
       "Capacity test failed"},
      {"complete", [](progressView& v) { v.r.CompletedAt = 1; }, "Capacity test complete"},
      {"interrupted", [](progressView&) {}, "Capacity test interrupted"},
  };
  for (const auto& tc : cases) {
    progressView v;
    tc.change(v);
    auto t = v.tester();
    EXPECT_TRUE(t->HasText(tc.title)) << tc.name;
    EXPECT_TRUE(t->HasText("Vulkan")) << tc.name;
    // The stop button must be there exactly while the run is going, so both its presence and its
    // absence are checked by the same line.
    EXPECT_EQ(t->Node("Stop capacity test") != nullptr, v.p.CapacityRunning) << tc.name;
  }

  // Without a result there is nothing to report.
  progressView none;
  none.p.CapacityResult = nullptr;
  EXPECT_EQ(none.tester()->Node("Capacity progress panel"), nullptr);
}

TEST(CapacityProgressPanel, CountsAndFraction) {
  struct {
    const char* name;
    std::function<void(progressView&)> change;
    const char* count;
    double fraction;
  } cases[] = {
      {"full sweep, 5 of 12",
       [](progressView& v) {
         // Without the combined group 2 models * 2 contexts * 3 requests leave 12 planned tests,
         // of which the five cases are done.
         v.r.Options.Together = false;
         v.r.Options.MaxParallel = 3;
         v.r.Cases.resize(5, v.r.Cases[0]);
       },
       "5 / 12 complete", 5.0 / 12},
      {"adaptive, running: the live searches",
       [](progressView& v) {
         v.r.Options.SearchMode = "adaptive";
         v.r.Options.Contexts = {4096, 8192, 16384};
         // The result says 1 and the live progress says 3; while running the live number counts.
         // Three groups at three contexts make 9 searches, so the bar stands at 3/9, while the
         // text counts the measured cases.
         v.r.CompletedSearches = 1;
         v.p.CapacityRunning = true;
         v.p.CapacityProgress.CompletedSearches = 3;
       },
       "5 tests complete", 3.0 / 9},
      {"adaptive, ended: the result's searches",
       [](progressView& v) {
         v.r.Options.SearchMode = "adaptive";
         // The two sources are swapped against the row before: once the run has ended the result's
         // 4 counts and the leftover live 1 is ignored, giving 4 of 3 * 2 = 6.
         v.r.CompletedSearches = 4;
         v.p.CapacityProgress.CompletedSearches = 1;
       },
       "5 tests complete", 4.0 / 6},
      {"nothing planned",
       [](progressView& v) {
         // No contexts means zero planned tests. The bar must then be full at 1.0 and not the
         // outcome of a division by zero.
         v.r.Options.Contexts.clear();
         v.r.Cases.resize(1);
       },
       "1 / 0 complete", 1.0},
  };
  for (const auto& tc : cases) {
    progressView v;
    tc.change(v);
    auto t = v.tester();
    const ui::accessNode* count = t->Node("Capacity completed count");
    ASSERT_NE(count, nullptr) << tc.name;
    EXPECT_TRUE(t->HasText(tc.count)) << tc.name;
    const ui::accessNode* bar = t->Node("Capacity overall progress");
    ASSERT_NE(bar, nullptr) << tc.name;
    EXPECT_DOUBLE_EQ(bar->Now, tc.fraction) << tc.name;
  }
}

TEST(CapacityProgressPanel, StageConfigurationAndFailure) {
  progressView v;
  v.p.CapacityRunning = true;
  auto t = v.tester();
  auto said = [&](const std::string& label) {
    const ui::accessNode* n = t->Node(label);
    return n != nullptr ? n->Description : "<none>";
  };
  EXPECT_EQ(said("Capacity current stage"), "Preparing tests");
  EXPECT_EQ(t->Node("Capacity current configuration"), nullptr);

  v.p.CapacityProgress.Index = 3;
  v.p.CapacityProgress.Stage = "Round 1 of 1";
  v.p.CapacityProgress.Case.ModelIDs = {"qwen-4b", "gem"};
  v.p.CapacityProgress.Case.ContextSize = 8192;
  v.p.CapacityProgress.Case.Parallel = 4;
  redraw(*t);
  EXPECT_EQ(said("Capacity current stage"), "Round 1 of 1");
  EXPECT_EQ(said("Capacity current configuration"), "Qwen 4B + Gem · 8K context · 4 requests/model");
  ASSERT_TRUE(t->Click("Stop capacity test"));
  EXPECT_EQ(v.calls, (std::vector<std::string>{"stop"}));

  // A run that failed half-way: its reason under the progress, its measured cases kept.
  v.p.CapacityRunning = false;
  // The title already says that the test failed, so the panel drops this prefix and trims the
  // blanks around the reason. The extra spaces are there to check the trimming.
  v.p.BenchmarkStatus = "Capacity test failed:   engine exited with status 1  ";
  redraw(*t);
  EXPECT_TRUE(t->HasText("Capacity test failed"));
  EXPECT_EQ(said("Benchmark status"), "engine exited with status 1");
  const ui::node* reason = nullptr;
  // Searches the drawn tree, siblings in the loop and children by recursion, because the text
  // colour checked below is read from the drawn node's style.
  std::function<void(const ui::node*)> walk = [&](const ui::node* n) {
    for (; n != nullptr; n = n->next) {
      if (n->kind == ui::kindText && n->label == "Benchmark status") reason = n;
      walk(n->first);
    }
  };
  walk(t->rt().c.root);
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->ts.color, failureColor);  // a failure, not one more grey note
  EXPECT_TRUE(t->HasText("5 / 24 complete"));
  EXPECT_EQ(t->Node("Capacity current stage"), nullptr);
  EXPECT_EQ(t->Node("Stop capacity test"), nullptr);
}

// The summary line is put together from the model name, the backend's display name and the context
// size, 8192 becoming 8K. The status text is shown unchanged.
TEST(QuickBenchmarkProgressPanel, ShowsTheRunAndStops) {
  progressView v;
  v.p.BenchmarkStatus = "Timed run 2 of 3…";
  auto t = v.tester(true);
  EXPECT_NE(t->Node("Quick benchmark progress panel"), nullptr);
  EXPECT_TRUE(t->HasText("Speed test running"));
  EXPECT_TRUE(t->HasText("Qwen 4B · Vulkan · 8K context"));
  const ui::accessNode* status = t->Node("Benchmark status");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(t->HasText("Timed run 2 of 3…"));
  ASSERT_TRUE(t->Click("Stop benchmark"));
  EXPECT_EQ(v.calls, (std::vector<std::string>{"stop"}));
}

// ==== On the Models page ====

TEST(CapacityOnTheModelsPage, ProgressIsPinnedOnceAboveTheContent) {
  ui::Theme theme = Theme();
  formView v;
  domain::CapacityResult r = sample();
  ModelLibraryProps page;
  std::string tab = "Benchmark";
  page.Tab = &tab;
  v.p.CapacityResult = &r;
  ui::Tester t(
      [&](const ui::Context& c) {
        // The runtime props are copied into the page on every frame, so later edits of v.p arrive
        // with the next redraw. The copy still points at the view's options and at r, which
        // therefore must outlive the tester.
        page.Runtime = v.p;
        WindowFrame(c, theme, false, false, [&] { ModelLibrary(c, theme, page); });
      },
      960, 900);
  EXPECT_EQ(named(t, "Capacity progress panel").size(), 1u);
  // The panel has to lie above the collection tabs, which shows that it is pinned over the page's
  // content and not drawn inside the tab.
  EXPECT_LT(t.Find("Capacity progress panel")->Y, t.Find("Model collections")->Y);
  EXPECT_NE(t.Node("Run capacity test"), nullptr);

  // The quick type shows no capacity progress, even with a stored result.
  ASSERT_TRUE(t.Click("Benchmark type"));
  ASSERT_TRUE(t.Click("Quick speed"));
  EXPECT_EQ(named(t, "Capacity progress panel").size(), 0u);
  EXPECT_EQ(t.Node("Run capacity test"), nullptr);

  // A capacity run brings its type back; before its first case only the pinned panel shows.
  r.Cases.clear();
  // The quick type was chosen just before, so this also shows that a running capacity test
  // overrides the choice. With no cases yet the tab has nothing to draw under the panel.
  v.p.CapacityRunning = true;
  redraw(t);
  EXPECT_EQ(named(t, "Capacity progress panel").size(), 1u);
  EXPECT_EQ(t.Node("Model runtime"), nullptr);
  r = sample();
  redraw(t);
  EXPECT_EQ(named(t, "Capacity progress panel").size(), 1u);
  EXPECT_NE(t.Node("Copy capacity CSV"), nullptr);

  // A quick run pins its own panel and the tab draws nothing under it.
  v.p.CapacityRunning = false;
  // The capacity result is still stored at this point, yet only the panel of the run that is going
  // may be pinned.
  v.p.BenchmarkRunning = true;
  redraw(t);
  EXPECT_EQ(named(t, "Capacity progress panel").size(), 0u);
  EXPECT_EQ(named(t, "Quick benchmark progress panel").size(), 1u);
  EXPECT_EQ(t.Node("Model runtime"), nullptr);
}

// ==== Pictures ====

TEST(CapacityGolden, FormWithResults) {
  formView v;
  v.options.ModelIDs = {"qwen-4b", "gem"};
  domain::CapacityResult r = sample();
  r.CompletedAt = r.StartedAt + 600;
  v.p.CapacityResult = &r;
  v.p.BenchmarkStatus = "Capacity test complete. 4/5 configurations completed successfully; results saved.";
  // The padding of 16 on both sides leaves 900 - 32 = 868 for the tables, above the limit of 650,
  // so the picture shows all nine columns.
  auto t = v.tester(900, 1240);
  expectPicture(*t, "capacity_form_results");
}

TEST(CapacityGolden, RunningAndCompact) {
  formView v;
  domain::CapacityResult r = sample();
  v.p.CapacityResult = &r;
  v.p.CapacityRunning = true;
  v.p.Busy = true;
  v.p.CapacityProgress.Index = 6;
  v.p.CapacityProgress.Stage = "Round 1 of 1";
  v.p.CapacityProgress.Case = passed({"qwen-4b", "gem"}, 16384, 1, 0);
  // Here 620 - 32 = 588 is below 650, so the same tables are drawn compact.
  auto t = v.tester(620, 760);
  // A fixed clock makes anything that moves with time look the same in each run. The first frame
  // was drawn before the clock was set, so the window is redrawn before the picture is taken.
  t->rt().clock = [] { return ui::Time{} + std::chrono::hours(1); };
  redraw(*t);
  expectPicture(*t, "capacity_running_compact");
}

}  // namespace
}  // namespace murlo::components
