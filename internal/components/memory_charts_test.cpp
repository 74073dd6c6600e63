/*
 * Draws the memory bar, its legend and the allocation and placement charts in a headless window,
 * then checks what came out. Each test puts one chart call into a chartView, whose tester runs
 * that call whenever a frame is drawn. The bar is judged by the colour of pixels on its middle
 * line, so those checks depend on the window size and padding set in chartView. Legends and titles
 * are judged by the text shown, and the bar's range by its accessibility node.
 */
#include "internal/components/memory_charts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

constexpr int64_t kGiB = int64_t{1} << 30;

// The bar is drawn at x 20 to 420 and y 20 to 36 of a 440 by 200 window.
constexpr float kLeft = 20, kWidth = 400, kMiddle = 28;

// The frame closure holds this and calls body on every draw, so a view has to stay in place while
// its tester draws. Set body before calling tester(), and declare the view first so that it is
// destroyed last.
struct chartView {
  ui::Theme theme = Theme();
  std::function<void(const ui::Context&, const ui::Theme&)> body;

  std::unique_ptr<ui::Tester> tester() {
    return std::make_unique<ui::Tester>(
        [this](const ui::Context& c) {
          WindowFrame(c, theme, false, false, [&] {
            // The padding of 20 inside a window 440 wide puts the bar between x 20 and 420.
            // Changing either number moves the bar away from the pixels that the tests read.
            ui::Column(c).Fill().Padding({20}).Gap(8).Children([&] { body(c, theme); });
          });
        },
        440, 200);
  }
};

// The colour drawn at a fraction of the bar's width, on its middle line.
ui::Color at(ui::Tester& t, float fraction) {
  ui::RGBAImage img = t.Image();
  // Fraction 0.5 gives x = 20 + 400 * 0.5 = 220 and y = 28. With an image 440 wide, the pixel
  // starts at byte (28 * 440 + 220) * 4 = 50160. A fraction of 1 would already be the first pixel
  // past the bar.
  int64_t x = static_cast<int64_t>(kLeft + kWidth * fraction), y = static_cast<int64_t>(kMiddle);
  const uint8_t* p = &img.Pix[static_cast<size_t>((y * img.Width + x) * 4)];
  return ui::Color(p[0], p[1], p[2], p[3]);
}

// Whether any pixel of the bar's middle line is white (the budget marker).
bool hasMarker(ui::Tester& t) {
  // Scans the bar one pixel at a time, because a marker is only a thin line and a coarser step
  // could pass over it.
  for (float x = 0; x < kWidth; x += 1)
    if (at(t, x / kWidth) == budgetMarkerColor) return true;
  return false;
}

// Read when a test runs: the palette of another file is not set up before main.
ui::Color track() { return Theme().Border; }
ui::Color modelColor() { return chartPalette[0]; }
ui::Color cacheColor() { return chartPalette[1]; }

// Takes whole GiB, model first: gib(2, 4) is 2 GiB of model followed by 4 GiB of cache, 6 GiB in
// total.
std::vector<memorySegment> gib(int64_t model, int64_t cache) {
  return {{"Model", model * kGiB, modelColor()}, {"Context cache", cache * kGiB, cacheColor()}};
}

// Each sample names the colour expected at a fraction of the bar. With 2 and 4 GiB in 8, the model
// ends at 0.25 and the cache at 0.75, so 0.78 shows the bare track. With 2 and 8 GiB the scale
// grows to 10, so the 8 GiB mark falls at 0.8 and 0.9 lies beyond it.
TEST(MemoryBar, SegmentsBandAndMarker) {
  struct sample {
    float fraction;
    ui::Color color;
  };
  struct {
    const char* name;
    std::vector<memorySegment> segments;
    int64_t capacity;
    // An empty list and {0} differ. Without marks, a total beyond the capacity gets a marker at
    // the capacity, while an explicit zero budget leaves the bar without one.
    std::vector<int64_t> marks;
    std::vector<sample> samples;
    bool marker;
  } cases[] = {
      {"nothing to show", gib(0, 0), 0, {}, {{0.1f, track()}, {0.9f, track()}}, false},
      {"within capacity", gib(2, 4), 8 * kGiB, {}, {{0.1f, modelColor()}, {0.5f, cacheColor()}, {0.78f, track()}}, false},
      // Beyond the capacity the bar's scale is the total and the marker shows the capacity.
      {"beyond capacity", gib(2, 8), 8 * kGiB, {}, {{0.1f, modelColor()}, {0.9f, cacheColor()}}, true},
      {"over the budget", gib(2, 8), 8 * kGiB, {8 * kGiB}, {{0.1f, modelColor()}, {0.5f, cacheColor()}, {0.9f, overBudgetColor}},
       true},
      {"a zero budget", gib(2, 8), 8 * kGiB, {0}, {{0.9f, cacheColor()}}, false},
      // A budget beyond the bar's scale has no place on it.
      {"a budget beyond the scale", gib(1, 1), 8 * kGiB, {16 * kGiB}, {{0.1f, modelColor()}, {0.9f, track()}}, false},
      // A negative part is skipped and does not move the next one along.
      {"a negative segment",
       {{"Model", -2 * kGiB, overBudgetColor}, {"Context cache", 4 * kGiB, cacheColor()}},
       8 * kGiB,
       {},
       {{0.1f, cacheColor()}, {0.45f, cacheColor()}, {0.6f, track()}},
       false},
  };
  for (auto& tc : cases) {
    chartView v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) {
      memoryBar(c, th, "Test bar", tc.segments, tc.capacity, tc.marks);
    };
    auto t = v.tester();
    for (const sample& s : tc.samples) {
      ui::Color got = at(*t, s.fraction);
      EXPECT_EQ(got, s.color) << tc.name << " at " << s.fraction << ": " << int(got.R) << "," << int(got.G) << ","
                              << int(got.B);
    }
    EXPECT_EQ(hasMarker(*t), tc.marker) << tc.name;
  }
}

// Two and eight GiB make a scale of 10, so a mark at 8 GiB is centred at 0.8, which is x 340. When
// total, capacity and budget are all 8 GiB, the marker is expected 2 pixels short of the right
// end, at x 418.
TEST(MemoryBar, MarkerPositions) {
  struct {
    const char* name;
    std::vector<memorySegment> segments;
    int64_t capacity;
    std::vector<int64_t> marks;
    float at;  // the marker's centre, as a fraction of the width
  } cases[] = {
      {"at the capacity", gib(2, 8), 8 * kGiB, {}, 0.8f},
      {"at the budget", gib(2, 8), 8 * kGiB, {8 * kGiB}, 0.8f},
      // A budget at the very end stays inside the rounded end.
      {"at the end", gib(2, 6), 8 * kGiB, {8 * kGiB}, (kWidth - 2) / kWidth},
  };
  for (auto& tc : cases) {
    chartView v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) {
      memoryBar(c, th, "Test bar", tc.segments, tc.capacity, tc.marks);
    };
    auto t = v.tester();
    EXPECT_EQ(at(*t, tc.at), budgetMarkerColor) << tc.name;
    // The white line has a dark outline on either side.
    EXPECT_EQ(at(*t, tc.at + 1.5f / kWidth), ui::Hex("#181818")) << tc.name;
    // Reading a pixel drops the fraction of x, so the offset of 1.5 on the right lands one pixel
    // along, while 2 on the left lands two pixels back. Around x 340 that is about 341 and 338.
    EXPECT_EQ(at(*t, tc.at - 2.0f / kWidth), ui::Hex("#181818")) << tc.name;
  }
}

TEST(MemoryBar, RangeForAssistiveTechnology) {
  // The body captures these two variables by reference, so assigning to them below changes what
  // the next frame draws.
  std::vector<memorySegment> segments = gib(2, 4);
  int64_t capacity = 8 * kGiB;
  chartView v;
  v.body = [&](const ui::Context& c, const ui::Theme& th) { memoryBar(c, th, "Test bar", segments, capacity, {}); };
  auto t = v.tester();
  const ui::accessNode* n = t->Node("Test bar");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Role, ui::RoleProgress - 2);
  // The range runs to the capacity, 8 GiB, and the current value is the sum of the segments, 2 + 4
  // = 6 GiB.
  EXPECT_EQ(n->Max, static_cast<double>(8 * kGiB));
  EXPECT_EQ(n->Now, static_cast<double>(6 * kGiB));

  segments = gib(0, 0);
  capacity = 0;
  // Assigning to the captured variables does not draw anything by itself, so a frame is requested
  // and settled before the node is read again.
  t->rt().requestFrame();
  t->settle();
  n = t->Node("Test bar");
  ASSERT_NE(n, nullptr);
  EXPECT_NE(n->Role, ui::RoleProgress - 2);
}

TEST(MemoryBar, AbsurdReadingsDrawAFullBar) {
  // A reading near the integer limit would wrap around if summed naively.
  std::vector<memorySegment> segments = {{"Model", std::numeric_limits<int64_t>::max(), modelColor()},
                                         {"Context cache", std::numeric_limits<int64_t>::max(), cacheColor()}};
  // Two maximum values saturate at the maximum, where plain addition would overflow.
  EXPECT_EQ(segmentTotal(segments), std::numeric_limits<int64_t>::max());
  // The sum saturates at the lower end too. Negative amounts do count in segmentTotal, although
  // the bar skips them when it draws.
  EXPECT_EQ(segmentTotal({{"", std::numeric_limits<int64_t>::min(), modelColor()}, {"", -1, modelColor()}}),
            std::numeric_limits<int64_t>::min());
  chartView v;
  v.body = [&](const ui::Context& c, const ui::Theme& th) {
    // The scale is the largest int64, about 2^63, so a budget of 2^33 bytes covers only about
    // 2^-30 of the width. The middle of the bar is therefore far past the budget.
    memoryBar(c, th, "Test bar", segments, 8 * kGiB, {8 * kGiB});
    memoryLegend(c, th, segments, {8 * kGiB});
  };
  auto t = v.tester();
  // All of it lies beyond the budget.
  EXPECT_EQ(at(*t, 0.5f), overBudgetColor);
  EXPECT_TRUE(t->HasText("Over budget"));
}

// An entry appears only for a positive amount, so a cache of 0 and a model of -5 bytes leave no
// text. The absent strings are what those amounts would look like if they were listed.
TEST(MemoryLegend, EntriesAndBudget) {
  struct {
    const char* name;
    std::vector<memorySegment> segments;
    std::vector<int64_t> marks;
    // The budget case is checked from both sides: with a budget its entries must be shown, and
    // with a zero or missing one they must be absent.
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"with a budget",
       gib(2, 8),
       {8 * kGiB},
       {"Model 2.00 GiB", "Context cache 8.00 GiB", "Memory budget legend", "Budget 8.00 GiB", "Over budget"},
       {}},
      // The budget entries stand whether or not the total exceeds the budget.
      {"within the budget", gib(1, 0), {8 * kGiB}, {"Model 1.00 GiB", "Budget 8.00 GiB", "Over budget"},
       {"Context cache 0.0 MiB"}},
      {"a zero budget", gib(2, 8), {0}, {"Model 2.00 GiB"}, {"Memory budget legend", "Over budget"}},
      {"no budget", gib(2, 8), {}, {"Context cache 8.00 GiB"}, {"Memory budget legend", "Over budget"}},
      {"a negative segment",
       {{"Model", -5, modelColor()}, {"Context cache", 512 << 20, cacheColor()}},
       {},
       {"Context cache 512.0 MiB"},
       {"Model -0.0 MiB"}},
  };
  for (auto& tc : cases) {
    chartView v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) { memoryLegend(c, th, tc.segments, tc.marks); };
    auto t = v.tester();
    for (const std::string& s : tc.shown) EXPECT_TRUE(t->HasText(s)) << tc.name << ": " << s;
    for (const std::string& s : tc.absent) EXPECT_FALSE(t->HasText(s)) << tc.name << ": " << s;
  }
}

// Without a capacity the amount is only the total, 2 + 4 = 6 GiB. A known capacity is added after
// a slash.
TEST(AllocationChart, TitleAmountAndBar) {
  struct {
    int64_t capacity;
    const char* amount;
  } cases[] = {{0, "6.00 GiB"}, {8 * kGiB, "6.00 GiB / 8.00 GiB"}};
  for (auto& tc : cases) {
    chartView v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) {
      allocationChart(c, th, "GPU memory", gib(2, 4), tc.capacity);
    };
    auto t = v.tester();
    EXPECT_TRUE(t->HasText(tc.amount)) << tc.amount;
    // The bar inside the chart takes the chart's title with " chart" appended as its name.
    EXPECT_NE(t->Node("GPU memory chart"), nullptr);
    EXPECT_TRUE(t->HasText("Context cache 4.00 GiB"));
    // The chart is given a capacity but no budget, so its legend has no budget part even when the
    // capacity is known.
    EXPECT_EQ(t->Node("Memory budget legend"), nullptr);
  }
}

// The CPU count is what remains of the total: 20 of 32 layers on the GPU leave 12. Any layer on
// the CPU turns the label from GPU placement to CPU spillover.
TEST(PlacementChart, CountsLabelAndSummary) {
  // The counts are filled in even when known is false. The first case passes 32 of 32 and still
  // expects no chart, which shows that the flag decides and not the numbers.
  auto memory = [](bool known, int64_t gpu, int64_t total) {
    domain::MemoryInfo m;
    m.OffloadKnown = known;
    m.GPULayers = gpu;
    m.TotalLayers = total;
    return m;
  };
  struct {
    const char* name;
    const char* backend;
    domain::MemoryInfo memory;
    std::vector<std::string> shown;
    // Holds the label of the opposite outcome, so a chart that showed both labels would fail. In
    // the last case, the total minus the GPU count does not fit in an int64, yet the chart must
    // still settle on spillover.
    const char* absent;
  } cases[] = {
      {"not reported", "vulkan", memory(false, 32, 32), {"Layer placement not reported yet"}, "Layer placement chart"},
      {"all on the GPU",
       "vulkan",
       memory(true, 32, 32),
       {"Where the model runs", "GPU 32  ·  CPU 0", "GPU placement", "32 / 32 layers on GPU"},
       "CPU spillover"},
      {"spilled over",
       "vulkan",
       memory(true, 20, 32),
       {"GPU 20  ·  CPU 12", "CPU spillover", "20 / 32 layers on GPU · 12 on CPU · slower replies likely"},
       "GPU placement"},
      // The CPU backend computes on the CPU whatever the engine reports for the GPU.
      {"CPU mode",
       "cpu",
       memory(true, 32, 32),
       {"GPU 0  ·  CPU 32", "CPU spillover", "CPU mode · 32 layers on CPU"},
       "GPU placement"},
      {"absurd counts",
       "vulkan",
       memory(true, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()),
       {"CPU spillover"},
       "GPU placement"},
  };
  for (auto& tc : cases) {
    chartView v;
    v.body = [&](const ui::Context& c, const ui::Theme& th) { placementChart(c, th, tc.backend, tc.memory); };
    auto t = v.tester();
    for (const std::string& s : tc.shown) EXPECT_TRUE(t->HasText(s)) << tc.name << ": " << s;
    EXPECT_FALSE(t->HasText(tc.absent)) << tc.name;
  }
}

}  // namespace
}  // namespace murlo::components
