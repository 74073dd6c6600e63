/*
 * Checks the memory planner in two ways: its helper functions directly, and the whole panel
 * through clicks and typing in a headless window. Most panel tests start from the same props,
 * adjust them through a plannerView, and read the result back from element names, values and child
 * texts. The panel keeps its own state between frames, so the steps within a test build on one
 * another. Two picture comparisons at the end cover the look of the panel over and within its
 * budget.
 */
#include "internal/components/memory_planner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/components/theme.h"
#include "internal/models/cache_profile.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "testing/golden/golden.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

constexpr int64_t kPlannerGiB = int64_t{1} << 30;

// Every model made here gets the same readable profile, so test models differ only in their names,
// size and maximum context.
PlannerModel plannerModel(const std::string& id, const std::string& name, const std::string& quant, int64_t size,
                          int64_t maxContext) {
  PlannerModel m;
  m.Model.ID = id;
  m.Model.Name = name;
  m.Model.Quantization = quant;
  m.Model.Size = size;
  m.Model.MaxContext = maxContext;
  m.Profile = {131072, 0, 0, "GGUF metadata"};
  return m;
}

// Two models: a 4.5 GB one that needs about 11 GiB at 32K, and a small one.
MemoryPlannerProps props() {
  MemoryPlannerProps p;
  p.Models = {plannerModel("qwen-9b", "Qwen3.5 · 9B", "Q4_K_M", 4'500'000'000, 65536),
              plannerModel("tiny", "Tiny", "", 600'000'000, 32768)};
  p.Backend = "vulkan";
  p.SelectedModel = "qwen-9b";
  p.Backends = {"vulkan", "cpu"};
  p.ContextSize = 32768;
  // The extra 5 MiB keep the system total off a round figure: the budget field shows 32.00, while
  // the detected byte count is slightly larger.
  p.Memory.SystemTotal = 32 * kPlannerGiB + 5 * (int64_t{1} << 20);
  // The only device is for Vulkan, so "cuda" and "rocm" find nothing while "vulkan" finds 8 GiB.
  p.Memory.Devices = {{.ID = "Vulkan0", .TotalBytes = 8 * kPlannerGiB}};
  return p;
}

// The frame closure reads p through this on every draw. A test can change p before the first frame
// or between frames, but the view must stay in place while its tester draws.
struct plannerView {
  ui::Theme theme = Theme();
  MemoryPlannerProps p = props();

  std::unique_ptr<ui::Tester> tester(int w = 760, int h = 1100) {
    return std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          WindowFrame(c, theme, false, false, [&] {
            ui::Scroll(c).Fill().Padding({16}).Children([&] { MemoryPlanner(c, theme, p); });
          });
        },
        w, h);
  }
};

// Changing the props from a test does not cause a draw, so a frame is requested and settled before
// anything is read.
void redrawPlanner(ui::Tester& t) {
  t.rt().requestFrame();
  t.settle();
}

// The name of the first exposed child of the element named label.
std::string childText(ui::Tester& t, const std::string& label) {
  const ui::accessNode* n = t.Node(label);
  // A missing element and an element without children give different markers, so a failed
  // comparison tells which of the two happened.
  if (n == nullptr) return "<none>";
  // Parent is an index into this list, and a negative one means no parent, which is ruled out
  // before the cast. The match compares addresses, so it relies on Node returning a pointer into
  // this same list.
  const std::vector<ui::accessNode>& nodes = t.Access().Nodes;
  for (const ui::accessNode& c : nodes)
    if (c.Parent >= 0 && &nodes[static_cast<size_t>(c.Parent)] == n) return c.Label;
  return "<empty>";
}

// The budget in force, as the legend shows it; empty without one.
std::string budgetShown(ui::Tester& t) {
  if (t.Node("Memory budget legend") == nullptr) return "";
  return childText(t, "Memory budget legend");
}

void typeBudget(ui::Tester& t, const std::string& text) {
  std::optional<ui::Rect> r = t.Find("Planner memory budget");
  // A failed assertion here only leaves this helper; the calling test carries on with its next
  // line.
  ASSERT_TRUE(r.has_value());
  t.Click(r->X + 8, r->Y + r->H / 2);
  // Selecting everything first makes the typed text replace the old budget. Typing an empty string
  // would leave the old text selected and in place.
  t.Key(ui::ModCtrl, ui::KeyA);
  t.Type(text);
}

// The name is the title passed to plannerEstimate with " fit" appended, and its only child is the
// sentence.
std::string fit(ui::Tester& t) { return childText(t, "Model estimate fit"); }

// Has to match the planner's text word for word; otherwise the tests that expect no hint would
// pass without checking anything.
constexpr const char* kHint = "Enter a memory budget between 0 and 4096 GiB.";

TEST(MemoryPlannerParts, ChoiceBudgetContextAndSegments) {
  EXPECT_EQ(plannerChoice(plannerModel("a", "Qwen3.5 · 9B", "Q4_K_M", 1, 0)), "Qwen3.5 · 9B · Q4_K_M");
  EXPECT_EQ(plannerChoice(plannerModel("a", "Tiny", "", 1, 0)), "Tiny");

  MemoryPlannerProps p = props();
  EXPECT_EQ(plannerBudget(p, "cpu"), p.Memory.SystemTotal);
  EXPECT_EQ(plannerBudget(p, "metal"), p.Memory.SystemTotal);
  EXPECT_EQ(plannerBudget(p, "vulkan"), 8 * kPlannerGiB);
  // A device choice without a matching device gives 0 and does not fall back to the system's
  // memory.
  EXPECT_EQ(plannerBudget(p, "cuda"), 0);  // no CUDA0 device
  EXPECT_EQ(plannerBudget(p, "rocm"), 0);

  // The default model sets no limit, so its results show how the label alone is read. The small
  // one shows the cap: "64K" is read as 65536 and comes back as 32768.
  domain::Model open, small;
  small.MaxContext = 32768;
  struct {
    const char* label;
    const domain::Model& model;
    int64_t want;
  } contexts[] = {
      {"32K", open, 32768},   {"1024K", open, 1048576}, {"1025K", open, 8192}, {"0", open, 8192},
      {"2000000", open, 8192}, {"511", open, 8192},     {"512", open, 512},     {"6000", open, 6000},
      {"64K", small, 32768},  {"K", open, 8192},        {"0K", open, 8192},    {"abc", open, 8192},
  };
  for (auto& c : contexts) EXPECT_EQ(plannerContext(c.label, c.model), c.want) << c.label;

  // The pair to compare is "16" and "16.00". The first is typed and gives 16 GiB, while the second
  // is automatic and gives the detected 17000000000 bytes whatever the text says. A blank text
  // gives 0 in both modes.
  struct {
    const char* text;
    bool automatic;
    int64_t want;
  } budgets[] = {
      {"16", false, 16 * kPlannerGiB},  {"0.5", false, kPlannerGiB / 2}, {"4096", false, 4096 * kPlannerGiB},
      {"16.00", true, 17'000'000'000}, {"0", false, 0},      {"-1", false, 0},
      {"4097", false, 0},        {"NaN", false, 0},        {"Inf", false, 0},
      {"lots", false, 0},        {"", false, 0},           {"", true, 0},
  };
  for (auto& b : budgets) EXPECT_EQ(plannerBudgetBytes(b.text, b.automatic, 17'000'000'000), b.want) << b.text;

  // The projector's 4 bytes are set so that they would show in the sum: 1 + 2 + 3 is 6, and
  // including them would give 10.
  std::vector<memorySegment> s = estimateSegments({.WeightBytes = 1, .KVCacheBytes = 2, .OverheadBytes = 3,
                                                   .ProjectorBytes = 4, .Valid = true});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "Model");
  EXPECT_EQ(s[1].name, "Context cache");
  EXPECT_EQ(s[2].name, "Workspace allowance");
  EXPECT_EQ(segmentTotal(s), 6);  // the projector stays apart
  EXPECT_EQ(s[2].color, chartPalette[2]);
}

// One planner goes through the whole cycle: the detected budget, another compute, a typed budget,
// changed props, and back to the detected budget. Each check depends on the state left by the step
// before.
TEST(MemoryPlanner, BudgetFollowsTheComputeChoiceUntilEdited) {
  plannerView v;
  auto t = v.tester();
  EXPECT_EQ(budgetShown(*t), "Budget 8.00 GiB");
  EXPECT_EQ(t->Node("Planner model")->Value, "Qwen3.5 · 9B · Q4_K_M");
  EXPECT_TRUE(t->HasText("Estimate · 32K context"));
  std::string over = fit(*t);
  EXPECT_TRUE(over.starts_with("Over budget by ")) << over;
  EXPECT_TRUE(over.ends_with(" · CPU/RAM spillover likely")) << over;

  // The CPU takes the system's memory, exactly: the field shows it rounded, the headroom
  // counts the odd mebibytes.
  ASSERT_TRUE(t->Click("Planner compute"));
  ASSERT_TRUE(t->Click("CPU"));
  EXPECT_EQ(budgetShown(*t), "Budget 32.00 GiB");
  // The estimate is about 8.69 GiB, which taken from the system's 32 GiB leaves 23.31. The
  // spillover hint is gone because the budget is now met.
  EXPECT_EQ(fit(*t), "Within estimated budget · 23.31 GiB headroom");

  typeBudget(*t, "12");
  EXPECT_EQ(budgetShown(*t), "Budget 12.00 GiB");
  EXPECT_FALSE(t->HasText(kHint));
  // The props' choices only seed the planner: a new selection or backend leaves it alone.
  v.p.SelectedModel = "tiny";
  v.p.Backend = "vulkan";
  // The props now name another model and a backend other than the planner's current CPU choice, so
  // a planner that read them again would fail the two checks below.
  redrawPlanner(*t);
  EXPECT_EQ(budgetShown(*t), "Budget 12.00 GiB");
  EXPECT_EQ(t->Node("Planner model")->Value, "Qwen3.5 · 9B · Q4_K_M");

  // Choosing the compute again gives the field back to the detected memory.
  ASSERT_TRUE(t->Click("Planner compute"));
  // Picking a compute turns the automatic budget back on, so the typed 12 gives way to the
  // device's 8 GiB.
  ASSERT_TRUE(t->Click("Vulkan"));
  EXPECT_EQ(budgetShown(*t), "Budget 8.00 GiB");
}

TEST(MemoryPlanner, BadBudgetTextsShowTheHint) {
  struct {
    const char* text;
    bool hint;
  } cases[] = {{"0", true}, {"-1", true}, {"4097", true}, {"NaN", true}, {"Inf", true},
               {"lots", true}, {"4096", false}, {"", false}};
  // All the texts go through the same planner, so every case also shows that the hint appears or
  // disappears after the previous text.
  plannerView v;
  auto t = v.tester();
  for (auto& tc : cases) {
    typeBudget(*t, tc.text);
    // Typing nothing leaves the previous budget selected, and the Backspace is what empties the
    // field.
    if (tc.text[0] == '\0') t->Key(0, ui::KeyBackspace);
    EXPECT_EQ(t->HasText(kHint), tc.hint) << tc.text;
    // A refused text counts as no budget, so the fit sentence must ask for one and not compare
    // against the last good value.
    if (tc.hint) {
      EXPECT_EQ(fit(*t), "Set a budget to check fit") << tc.text;
    }
  }
}

TEST(MemoryPlanner, NothingDetected) {
  plannerView v;
  // Without a device the detected budget is 0 and the field stays blank. That is not an entry
  // error, so the hint must stay away.
  v.p.Memory = {};
  auto t = v.tester();
  EXPECT_EQ(budgetShown(*t), "");
  EXPECT_FALSE(t->HasText(kHint));
  EXPECT_EQ(fit(*t), "Set a budget to check fit");
  EXPECT_EQ(t->Node("Over budget"), nullptr);
}

TEST(MemoryPlanner, ModelChoiceAndContextSizes) {
  plannerView v;
  v.p.SelectedModel = "gone";  // no such model: the first one is chosen
  v.p.ContextSize = 65536;
  auto t = v.tester();
  EXPECT_EQ(t->Node("Planner model")->Value, "Qwen3.5 · 9B · Q4_K_M");
  // The model's maximum is 65536, so 64K is the last size listed and 128K must be missing.
  for (const char* size : {"2K", "4K", "8K", "16K", "32K", "64K"})
    EXPECT_NE(t->Node(std::string("Context memory ") + size), nullptr) << size;
  EXPECT_EQ(t->Node("Context memory 128K"), nullptr);

  // A smaller model caps the context at its maximum.
  ASSERT_TRUE(t->Click("Planner model"));
  // The configured context stays at 65536, but this model's maximum of 32768 limits both the
  // estimate and the list.
  ASSERT_TRUE(t->Click("Tiny"));
  EXPECT_TRUE(t->HasText("Estimate · 32K context"));
  EXPECT_EQ(t->Node("Context memory 64K"), nullptr);

  // Every bar of the list shares one scale: the largest total, or the budget beyond it.
  double scale = t->Node("Context memory 32K")->Max;
  for (const char* size : {"2K", "8K", "32K"}) EXPECT_EQ(t->Node(std::string("Context memory ") + size)->Max, scale);
  // The small model's totals all stay below the detected 8 GiB, so the budget sets the scale here.
  EXPECT_EQ(scale, static_cast<double>(8 * kPlannerGiB));
}

TEST(MemoryPlanner, WithoutAnEstimate) {
  plannerView v;
  // Only the selected model loses its profile. The estimate becomes invalid, and the planner stops
  // before the per-size list.
  v.p.Models[0].Profile = {};  // a profile that could not be read
  auto t = v.tester();
  EXPECT_NE(t->Node("Model estimate unavailable"), nullptr);
  EXPECT_FALSE(t->HasText("Context memory"));  // no heading over an empty list
  EXPECT_EQ(t->Node("Context memory 8K"), nullptr);
  EXPECT_EQ(t->Node("Model estimate fit"), nullptr);

  plannerView none;
  // With no models the control returns an empty one, whose estimate is also invalid, so the panel
  // still draws and shows the same message.
  none.p.Models.clear();
  t = none.tester();
  EXPECT_NE(t->Node("Model estimate unavailable"), nullptr);
  EXPECT_EQ(t->Node("Planner model")->Value, "");
}

TEST(MemoryPlanner, FitSentences) {
  // A model of exactly 8 GiB in total at 8K: 4 GiB of weights and cache, 0.5 GiB of workspace.
  PlannerModel m = plannerModel("exact", "Exact", "", 4 * kPlannerGiB, 0);
  domain::MemoryEstimate e = models::EstimateMemory(m.Profile, 8192, "vulkan", m.Model);
  // The budgets are set relative to this total, so the cases do not depend on its exact size. The
  // exact fit also needs Total() to equal the sum of the planner's three segments for this model.
  int64_t total = e.Total();
  struct {
    const char* name;
    std::string backend;
    int64_t budget;
    std::string want;
  } cases[] = {
      {"exactly the total", "vulkan", total, "Within estimated budget · 0.0 MiB headroom"},
      {"over on a GPU", "vulkan", total - kPlannerGiB, "Over budget by 1.00 GiB · CPU/RAM spillover likely"},
      {"over on the CPU", "cpu", total - kPlannerGiB, "Over budget by 1.00 GiB"},
      {"over on Metal", "metal", total - kPlannerGiB, "Over budget by 1.00 GiB"},
  };
  // Draws the estimate block alone, so the budget and backend come straight from the case without
  // the planner's state in between.
  for (auto& tc : cases) {
    ui::Theme theme = Theme();
    ui::Tester t(
        [&](const ui::Context& c) {
          WindowFrame(c, theme, false, false, [&] {
            plannerEstimate(c, theme, "Model estimate", e, tc.budget, tc.backend, 8192);
          });
        },
        600, 300);
    EXPECT_EQ(fit(t), tc.want) << tc.name;
  }
}

TEST(MemoryPlannerGolden, OverAndWithinBudget) {
  plannerView v;
  // The pictures are taken at 760 by 900, not at the default height, so another window size would
  // need new reference pictures.
  auto t = v.tester(760, 900);
  ui::RGBAImage img = t->Image();
  testing_golden::ExpectGoldenNear(
      testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/planner_over_budget.png"), TEST_BINARY_DIR,
      static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix, 8, 0.005);
  // Continues with the same planner: the CPU choice raises the budget from 8 GiB to the system's
  // memory, which brings the same model within budget for the second picture.
  ASSERT_TRUE(t->Click("Planner compute"));
  ASSERT_TRUE(t->Click("CPU"));
  img = t->Image();
  testing_golden::ExpectGoldenNear(
      testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/planner_within_budget.png"),
      TEST_BINARY_DIR, static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix, 8, 0.005);
}

}  // namespace
}  // namespace murlo::components
