/*
 * Checks the IFBench page from its data up to its pixels. The first tests call the row, order,
 * colour, name and label functions directly, some with the built-in catalogue and some with
 * made-up rows. The later ones build the page, or a single part of it, through pageView and a
 * headless Tester, then look up elements by label, click, press Tab and read pixels. Expected
 * scores and orders for real models are written out here, so a change to the built-in data has to
 * be matched here as well.
 */
#include "internal/components/ifbench.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/components/model_library.h"
#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/widgets.h"
#include "testing/golden/golden.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// Reduces rows to their IDs, so one comparison covers both which rows are there and their order.
std::vector<std::string> ids(const std::vector<ifbenchRow>& rows) {
  std::vector<std::string> out;
  for (const ifbenchRow& r : rows) out.push_back(r.model.ID);
  return out;
}

// The result points into the given vector, so that vector must outlive it. Callers check for null
// before reading.
const ifbenchRow* rowOf(const std::vector<ifbenchRow>& rows, const std::string& id) {
  for (const ifbenchRow& r : rows)
    if (r.model.ID == id) return &r;
  return nullptr;
}

// Makes an independent row without a baseline. Tests that need a publisher's row set selfReported
// themselves.
ifbenchRow row(const std::string& id, std::optional<double> thinking, std::optional<double> nonthinking,
               double billions = 4, const std::string& provider = "Qwen") {
  ifbenchRow r;
  r.model.ID = id;
  r.model.Name = "Model " + id;
  r.model.Provider = provider;
  r.model.ParametersBillions = billions;
  r.thinking = thinking;
  r.nonthinking = nonthinking;
  return r;
}

TEST(IFBenchRows, FamiliesSourcesAndOrder) {
  struct {
    const char* family;
    std::vector<std::string> want;
  } cases[] = {
      {"All models",
       {"gemma4-31b", "gemma4-12b", "gemma4-26b-a4b", "qwen35-9b", "qwen35-4b", "gemma4-e4b", "gemma4-e2b",
        "qwen35-2b", "bonsai2-2b", "bonsai2-4b", "bonsai2-9b"}},
      {"Gemma 4", {"gemma4-31b", "gemma4-12b", "gemma4-26b-a4b", "gemma4-e4b", "gemma4-e2b"}},
      {"Qwen3.5", {"qwen35-9b", "qwen35-4b", "qwen35-2b"}},
      {"Bonsai 2", {"bonsai2-2b", "bonsai2-4b", "bonsai2-9b"}},
      {"Something else", {}},  // only models without a provider would match
  };
  // Compares whole lists, so a missing, extra or misplaced model fails. In the full list the
  // Bonsai models come last, from the smallest, whatever their scores.
  for (auto& tc : cases) EXPECT_EQ(ids(ifbenchRows(tc.family)), tc.want) << tc.family;

  std::vector<ifbenchRow> all = ifbenchRows("All models");
  // Scored by both sources: the independent scores stand, and the row is ranked.
  const ifbenchRow* qwen = rowOf(all, "qwen35-2b");
  // An ASSERT, because the lines below read through the pointer.
  ASSERT_NE(qwen, nullptr);
  EXPECT_EQ(qwen->thinking, 31.5);
  EXPECT_EQ(qwen->nonthinking, 29.1);
  EXPECT_FALSE(qwen->selfReported);
  EXPECT_EQ(qwen->name(), "Qwen3.5 · 2B");

  const ifbenchRow* bonsai = rowOf(all, "bonsai2-9b");
  ASSERT_NE(bonsai, nullptr);
  EXPECT_TRUE(bonsai->selfReported);
  EXPECT_EQ(bonsai->thinking, 57.0);
  EXPECT_EQ(bonsai->nonthinking, std::nullopt);
  // The baseline is the publisher's own figure for the 9B Qwen model. It is higher than Bonsai's
  // 57.0, which is why the page shows a negative change.
  EXPECT_EQ(bonsai->baseline, 57.33);
  EXPECT_EQ(bonsai->baselineName, "Qwen3.5 · 9B");
  EXPECT_EQ(bonsai->name(), "Bonsai 2 · 9B *");

  // Eleven catalogue rows less the three Bonsai ones.
  EXPECT_EQ(ids(ifbenchRankedRows(all)).size(), 8u);
  EXPECT_TRUE(ifbenchRankedRows(ifbenchRows("Bonsai 2")).empty());
}

TEST(IFBenchRows, Order) {
  // The larger model has the higher score, so the expected order, self-2 before self-9, can come
  // only from size.
  ifbenchRow self = row("self-9", 50, std::nullopt, 9), small = row("self-2", 40, std::nullopt, 2);
  self.selfReported = small.selfReported = true;
  // The reasoning-off scores are set to mislead: "low" has the highest at 70, and tie-b beats
  // tie-a by 2 to 1. If they counted, the order would differ.
  std::vector<ifbenchRow> rows = {row("none", std::nullopt, 60), self,           row("low", 30, 70),
                                  row("tie-a", 55, 1),           small,          row("tie-b", 55, 2),
                                  row("high", 80, std::nullopt)};
  ifbenchOrder(rows);
  // Reasoning-on score from the highest, ties in their order, a row without one after them,
  // then the publisher's rows by size.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"high", "tie-a", "tie-b", "low", "none", "self-2", "self-9"}));
}

TEST(IFBenchRows, ColoursAndLabelNames) {
  EXPECT_EQ(ifbenchColor("Qwen"), ui::Hex("#a99af4"));
  EXPECT_EQ(ifbenchColor("Google"), ui::Hex("#75b7ef"));
  EXPECT_EQ(ifbenchColor("Prism ML"), ui::Hex("#e5ad71"));
  // Prism ML has no case of its own; it shares the fallback colour with an unknown or empty
  // provider.
  EXPECT_EQ(ifbenchColor(""), ui::Hex("#e5ad71"));
  EXPECT_EQ(ifbenchLabelName("Gemma 4 · Unified 12B"), "Gemma 4 12B");
  EXPECT_EQ(ifbenchLabelName("Gemma 4 · 31B Dense"), "Gemma 4 31B");
  EXPECT_EQ(ifbenchLabelName("Qwen3.5 · 9B"), "Qwen3.5 9B");
}

TEST(IFBenchLabels, SideAndOverlap) {
  ui::Color c = ifbenchColor("Qwen");
  // Two models with nearly equal scores and sizes: the second goes 3 pixels below the first.
  std::vector<placedLabel> placed = placeLabels({{102, 52, "Model B", c}, {100, 50, "Model A", c}}, 500);
  // Model B is passed first but lies lower, at 52 against 50, so the results also show the sorting
  // by height.
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].source.name, "Model A");
  // The name starts 7 to the right of the dots.
  EXPECT_EQ(placed[0].box.X, 107);
  EXPECT_EQ(placed[0].box.Y, 50);
  EXPECT_EQ(placed[0].box.W, 7 * 5.5f);
  EXPECT_FALSE(placed[0].moved);
  // Model B starts at 52, inside Model A's box from 50 to 62, so it moves to 3 below that box, at
  // 65.
  EXPECT_EQ(placed[1].box.Y, 50 + 12 + 3);
  EXPECT_TRUE(placed[1].moved);

  // Near the right edge a label goes to the left of its dots.
  placed = placeLabels({{490, 20, "0123456789", c}}, 500);
  // Ten characters make a width of 55. On the right the name would end at 490 + 7 + 55 = 552, past
  // the edge at 500, so it ends 7 left of the dots instead.
  EXPECT_EQ(placed[0].box.X, 490 - 55 - 7);

  // A chain of overlaps is walked from the first placed box again.
  placed = placeLabels({{100, 10, "aaaa", c}, {100, 11, "bbbb", c}, {100, 12, "cccc", c}}, 500);
  // The first box stays at 10 and the second moves from 11 to 25. The third, at 12, hits the first
  // and goes to 25, then hits the second and goes to 40.
  EXPECT_EQ(placed[2].box.Y, 10 + 15 + 15);
  // Far apart labels stay where they are.
  placed = placeLabels({{100, 10, "aaaa", c}, {300, 10, "bbbb", c}}, 500);
  // The heights are equal, but the first box ends at 129 and the second starts at 307, so there is
  // nothing to avoid.
  EXPECT_FALSE(placed[1].moved);
}

// Holds what a rendered test needs: the theme and the content, which is the whole page unless a
// test replaces body with one part of it.
struct pageView {
  ui::Theme theme = Theme();
  std::function<void(const ui::Context&, const ui::Theme&)> body = [](const ui::Context& c, const ui::Theme& th) {
    IFBench(c, th);
  };

  std::unique_ptr<ui::Tester> tester(int w = 900, int h = 1700) {
    // The callback captures this and reads theme and body when it runs, so the pageView must
    // outlive its tester and body should be replaced before the tester is made.
    return std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          WindowFrame(c, theme, false, false, [&] {
            ui::Scroll(c).Fill().Padding({20}).Children([&] { body(c, theme); });
          });
        },
        w, h);
  }
};

float top(ui::Tester& t, const std::string& label) {
  std::optional<ui::Rect> r = t.Find(label);
  if (!r) {
    // ASSERT macros need a function that returns void, so a missing element is recorded as a
    // failure and 0 is returned.
    ADD_FAILURE() << "no element named " << label;
    return 0;
  }
  return r->Y;
}

TEST(IFBenchPage, FamilyChoosesTheSections) {
  pageView v;
  auto t = v.tester();
  EXPECT_NE(t->Node("IFBench ranking"), nullptr);
  EXPECT_NE(t->Node("IFBench publisher comparison"), nullptr);
  // Compares positions on screen, which shows that the sorted order survives the layout.
  EXPECT_LT(top(*t, "IFBench row gemma4-31b"), top(*t, "IFBench row qwen35-2b"));
  EXPECT_LT(top(*t, "IFBench publisher row bonsai2-2b"), top(*t, "IFBench publisher row bonsai2-9b"));
  // Covers each number format: signed changes and two decimals in the publisher section, one
  // decimal in the ranking, and a size in its shortest form. "-0.33" is 57.00 less the 57.33
  // baseline.
  for (const char* text : {"+13.67", "+6.00", "-0.33", "34.33%", "57.00%", "31.5%", "29.1%", "75.6%", "30.7B",
                           "Qwen3.5 · 2B", "Bonsai 2 · 4B *", "Snapshot 2026-10-15"})
    EXPECT_TRUE(t->HasText(text)) << text;
  EXPECT_NE(t->Node("IFBench score chart"), nullptr);

  // The first click opens the selector, the second picks the option. The page must then rebuild
  // its rows from the new family.
  ASSERT_TRUE(t->Click("IFBench models"));
  ASSERT_TRUE(t->Click("Gemma 4"));
  EXPECT_EQ(t->Node("IFBench publisher comparison"), nullptr);
  EXPECT_EQ(t->Node("IFBench row qwen35-9b"), nullptr);
  EXPECT_NE(t->Node("IFBench row gemma4-e2b"), nullptr);

  ASSERT_TRUE(t->Click("IFBench models"));
  ASSERT_TRUE(t->Click("Bonsai 2"));
  EXPECT_EQ(t->Node("IFBench ranking"), nullptr);
  EXPECT_NE(t->Node("IFBench publisher row bonsai2-4b"), nullptr);
  // No independent results: the chart is only its title and the note.
  EXPECT_NE(t->Node("IFBench chart empty"), nullptr);
  EXPECT_EQ(t->Node("IFBench score chart"), nullptr);
  // The chart returns before building its legend when there are no ranked rows.
  EXPECT_FALSE(t->HasText("● Thinking   ○ Non-thinking"));
}

TEST(IFBenchPage, SourceLinksOpenTheReports) {
  pageView v;
  auto t = v.tester();
  ASSERT_TRUE(t->Click("Artificial Analysis ↗"));
  ASSERT_TRUE(t->Click("Prism ML report ↗"));
  // The host records opened links in click order, so the first entry belongs to the independent
  // source.
  ASSERT_EQ(t->host().opened.size(), 2u);
  EXPECT_TRUE(t->host().opened[0].starts_with("https://artificialanalysis.ai/")) << t->host().opened[0];
  EXPECT_TRUE(t->host().opened[1].starts_with("https://")) << t->host().opened[1];
}

TEST(IFBenchTable, MissingScores) {
  ifbenchRow onlyOn = row("only-on", 42, std::nullopt);
  ifbenchRow self = row("self", std::nullopt, std::nullopt, 2, "Prism ML");
  // This row is valid for the table: it must still appear in the publisher section, with dashes
  // for its baseline, score and change.
  self.selfReported = true;  // neither a score nor a baseline
  std::vector<ifbenchRow> rows = {onlyOn, self};
  pageView v;
  v.body = [&](const ui::Context& c, const ui::Theme& th) { ifbenchTable(c, th, rows); };
  auto t = v.tester(900, 600);
  // The ranking prints one decimal even for a whole number.
  EXPECT_TRUE(t->HasText("42.0%"));
  EXPECT_TRUE(t->HasText("—"));
  const ui::accessNode* n = t->Node("—");
  ASSERT_NE(n, nullptr);
  EXPECT_NE(t->Node("IFBench publisher row self"), nullptr);
}

TEST(IFBenchChart, EmptyStates) {
  // Both cases end in the same note, but at different points of ifbenchChart: without rows it
  // stops before the legend, and with rows that lack scores it stops after it.
  struct {
    const char* name;
    std::vector<ifbenchRow> rows;
    bool legend;
  } cases[] = {
      {"no rows", {}, false},
      {"ranked rows without scores", {row("a", std::nullopt, std::nullopt)}, true},
  };
  for (auto& tc : cases) {
    pageView v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) { ifbenchChart(c, th, tc.rows); };
    auto t = v.tester(900, 500);
    EXPECT_TRUE(t->HasText("Score vs. parameters · Artificial Analysis")) << tc.name;
    EXPECT_NE(t->Node("IFBench chart empty"), nullptr) << tc.name;
    EXPECT_EQ(t->HasText("● Thinking   ○ Non-thinking"), tc.legend) << tc.name;
    EXPECT_EQ(t->Node("IFBench score chart"), nullptr) << tc.name;
  }
}

TEST(IFBenchChart, PointsAreReachableInOrderWithTheirTooltips) {
  // Covers a model with two dots, one with a single dot, and one with scores but a size of 0,
  // which the logarithmic axis cannot hold.
  std::vector<ifbenchRow> rows = {row("both", 70, 40, 8, "Google"), row("on-only", 50, std::nullopt, 2),
                                  row("no-size", 60, 30, 0)};
  pageView v;
  v.body = [&](const ui::Context& c, const ui::Theme& th) {
    // Gives the keyboard walk below a known starting point just before the chart.
    ui::Button(c, "Before");
    ifbenchChart(c, th, rows);
  };
  auto t = v.tester(900, 600);
  // A row without a size has no place on the axis, so no targets.
  EXPECT_EQ(t->Node("IFBench point no-size Thinking"), nullptr);
  const ui::accessNode* n = t->Node("IFBench point both Thinking");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Description, "Model both, Thinking, IFBench 70%, 8 billion parameters");

  // The targets sit on their dots: 8B is four steps of six along the axis.
  std::optional<ui::Rect> plot = t->Find("IFBench score chart"), dot = t->Find("IFBench point both Thinking");
  ASSERT_TRUE(plot && dot);
  // Adding 8 turns the corner of the 16 wide target into its centre. The right side is the
  // position paintPlot uses, so this catches the two formulas drifting apart.
  EXPECT_NEAR(dot->X + 8, plot->X + 36 + (plot->W - 68) * 4 / 6, 0.5);
  // A score of 70 lies 30% down the plot height of 275, or 82.5 below the top margin of 16.
  EXPECT_NEAR(dot->Y + 8, plot->Y + 16 + 275 * 0.3f, 0.5);

  // The top of a dot's ring, as drawn now.
  auto ringTop = [&](const std::string& label) {
    std::optional<ui::Rect> r = t->Find(label);
    EXPECT_TRUE(r.has_value()) << label;
    if (!r) return ui::Color();
    ui::RGBAImage img = t->Image();
    // Samples the middle of the target's top edge. The ring is inset by 1 and is 1.5 thick, so
    // 1.75 down is the middle of the stroke.
    auto x = static_cast<int64_t>(r->X + r->W / 2), y = static_cast<int64_t>(r->Y + 1.75f);
    // Each pixel takes four bytes, of which the first three are read as red, green and blue.
    const uint8_t* p = &img.Pix[static_cast<size_t>((y * img.Width + x) * 4)];
    return ui::Color(p[0], p[1], p[2], 255);
  };
  // Taken before anything is focused, when no ring is drawn, to compare with the focused state
  // later.
  ui::Color resting = ringTop("IFBench point on-only Thinking");

  ASSERT_TRUE(t->Click("Before"));
  std::vector<std::string> visited;
  // Three presses reach both dots of the first model and the one dot of the second. Focus then
  // rests on that last dot, which the checks below rely on.
  for (int i = 0; i < 3; i++) {
    t->Key(0, ui::KeyTab);
    visited.push_back(t->Focused());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"IFBench point both Thinking", "IFBench point both Non-thinking",
                                               "IFBench point on-only Thinking"}));
  // Keyboard focus shows the dot's tooltip; the other mode is not published for this model.
  EXPECT_NE(t->Node("IFBench result tooltip"), nullptr);
  for (const char* text : {"Model on-only", "Thinking · IFBench 50%", "Non-thinking: not published",
                           "Total parameters: 2B", "Artificial Analysis"})
    EXPECT_TRUE(t->HasText(text)) << text;

  // The focused dot's ring is drawn in its publisher's colour (violet for Qwen).
  ui::Color ring = ringTop("IFBench point on-only Thinking");
  // The checks compare channels instead of an exact colour, since smoothed edges may blend the
  // ring with what lies behind it. In Qwen's colour blue is the strongest channel.
  EXPECT_NE(ring, resting);
  EXPECT_GT(ring.B, 150);
  EXPECT_GT(ring.B, ring.R);
  EXPECT_GT(ring.B, ring.G);
}

TEST(IFBenchGolden, AllModels) {
  pageView v;
  // The picture is compared at this size, so a different width or height needs a new golden file.
  auto t = v.tester(960, 1500);
  ui::RGBAImage img = t->Image();
  testing_golden::ExpectGoldenNear(
      testing_golden::TextPicture(std::string(TEST_SOURCE_DIR) + "/testdata/ifbench_all_models.png"), TEST_BINARY_DIR,
      static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix, 8, 0.005);
}

}  // namespace
}  // namespace murlo::components
