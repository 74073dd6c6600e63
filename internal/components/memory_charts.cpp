// The memory and placement charts: bars painted by one hook each, their legends, the titled
// allocation chart and the layer placement of a running engine.
#include "internal/components/memory_charts.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "internal/components/theme.h"
#include "internal/format/bytes.h"
#include "kivo/ui/element.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/paint.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// Drawn 4 wide beneath the 2 wide marker, it leaves a dark edge of 1 on either side, so the marker
// stands out against segments of similar colour.
const ui::Color kMarkerOutline = ui::Hex("#181818");

// a − b held at the nearest limit, for layer counts of readings no engine gives.
int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t diff = 0;
  if (!__builtin_sub_overflow(a, b, &diff)) return diff;
  // A subtraction overflows only when the operands' signs differ, so the sign of b tells the
  // direction: taking away a negative b runs past the maximum, taking away a positive one past the
  // minimum.
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// The share of the scale, as a width along the bar.
float along(float w, int64_t part, int64_t scale) {
  // The ratio is taken in double, since a float holds only about seven digits and byte counts have
  // more. The caller must rule out a scale of zero.
  return w * static_cast<float>(static_cast<double>(part) / static_cast<double>(scale));
}

// Paints in layers: the segments from left to right, then the part over budget on top of them,
// then the marker on top of both. The order matters, as each layer covers the one before.
void paintBar(ui::Painter& p, ui::Rect r, int64_t scale, const std::vector<memorySegment>& segments, int64_t capacity,
              const std::vector<int64_t>& marks, int64_t total) {
  if (scale <= 0) return;
  // The hook paints before the element's own clip applies, so the bar trims its ends itself.
  p.Clip(
      [&] {
        float pos = r.X;
        for (const memorySegment& s : segments) {
          float width = along(r.W, s.bytes, scale);
          // Written as a negated comparison so that a NaN width is skipped along with zero and
          // negative ones. A skipped segment does not move the position.
          if (!(width > 0)) continue;
          p.Fill(pos, r.Y, width, r.H, 0, s.color);
          pos += width;
        }
        // Without marks the capacity takes the budget's place for the marker, but the over-budget
        // colour below still needs a real mark.
        int64_t budget = marks.empty() ? capacity : marks.front();
        if (!marks.empty() && budget > 0 && budget < total) {
          // With a total of 120, a budget of 90, a scale of 120 and a bar 240 wide, the colour
          // runs from 180 to 240.
          float from = r.X + along(r.W, budget, scale), to = r.X + along(r.W, total, scale);
          p.Fill(from, r.Y, to - from, r.H, 0, overBudgetColor);
        }
        // A budget beyond the scale has no place on the bar. One equal to the scale falls on the
        // right end, where a marker is drawn only for an explicit mark; a capacity there would
        // merely repeat the bar's edge.
        if (budget <= 0 || budget > scale || (budget == scale && marks.empty())) return;
        // Held 2 short of the right end so that the 4 wide outline fits inside the clip: on a bar
        // 240 wide the centre stops at 238 and the outline covers 236 to 240.
        float mx = std::min(r.X + along(r.W, budget, scale), r.X + r.W - 2);
        p.Line(mx, r.Y, mx, r.Y + r.H, 4, kMarkerOutline);
        p.Line(mx, r.Y, mx, r.Y + r.H, 2, budgetMarkerColor);
      },
      r.X, r.Y, r.W, r.H, 4);
}

ui::Element small(const ui::Context& ctx, const ui::Theme& theme, const std::string& text) {
  return ui::Text(ctx, text).FontSize(11).TextColor(theme.TextMuted);
}

void swatch(const ui::Context& ctx, ui::Color color) { ui::Box(ctx).Size(8, 8).Radius({2}).Background(color); }

}  // namespace

int64_t segmentTotal(const std::vector<memorySegment>& segments) {
  int64_t total = 0;
  for (const memorySegment& s : segments) total = domain::AddBytes(total, s.bytes);
  return total;
}

void memoryBar(const ui::Context& ctx, const ui::Theme& theme, const std::string& label,
               const std::vector<memorySegment>& segments, int64_t capacity, const std::vector<int64_t>& marks) {
  int64_t total = segmentTotal(segments);
  // The larger of the two keeps both in range: a total above the capacity fills the bar and the
  // capacity's marker moves inward, while a smaller total leaves background showing at the right.
  int64_t scale = std::max(total, capacity);
  ui::Element bar = ui::Box(ctx).Label(label).FillWidth().Height(16).Shrink(0).Radius({4}).Clip().Background(
      theme.Border);
  // An empty bar gets no progress role, as its range would run from 0 to 0.
  if (scale > 0)
    bar.Role(ui::RoleProgress).Range(0, static_cast<double>(scale), static_cast<double>(total));
  // Everything is captured by value because the hook runs at paint time, when the caller's vectors
  // may be gone.
  bar.Draw([scale, segments, capacity, marks, total](ui::Painter& p, ui::Rect r) {
    paintBar(p, r, scale, segments, capacity, marks, total);
  });
}

void memoryLegend(const ui::Context& ctx, const ui::Theme& theme, const std::vector<memorySegment>& segments,
                  const std::vector<int64_t>& marks) {
  ui::Row(ctx).FillWidth().Gap(16).Wrap().Children([&] {
    for (const memorySegment& s : segments) {
      if (s.bytes <= 0) continue;
      ui::Row(ctx).Gap(5).AlignItems(ui::AlignCenter).Children([&] {
        swatch(ctx, s.color);
        small(ctx, theme, s.name + " " + format::MemoryBytes(s.bytes));
      });
    }
    // The budget entries depend on a mark alone, so both appear even while the total is within the
    // budget.
    if (marks.empty() || marks.front() <= 0) return;
    ui::Row(ctx).Label("Memory budget legend").Gap(5).AlignItems(ui::AlignCenter).Children([&] {
      ui::Box(ctx).Size(2, 10).Background(budgetMarkerColor);
      small(ctx, theme, "Budget " + format::MemoryBytes(marks.front()));
    });
    ui::Row(ctx).Gap(5).AlignItems(ui::AlignCenter).Children([&] {
      swatch(ctx, overBudgetColor);
      small(ctx, theme, "Over budget");
    });
  });
}

void allocationChart(const ui::Context& ctx, const ui::Theme& theme, const std::string& title,
                     const std::vector<memorySegment>& segments, int64_t capacity) {
  int64_t total = segmentTotal(segments);
  ui::Column(ctx).FillWidth().Gap(7).Children([&] {
    ui::Row(ctx).FillWidth().Gap(10).Children([&] {
      ui::Text(ctx, title).FontSize(12).Bold().Grow(1).MinWidth(0);
      std::string amount = format::MemoryBytes(total);
      if (capacity >= 1) amount += " / " + format::MemoryBytes(capacity);
      ui::Text(ctx, amount).FontSize(12);
    });
    // No marks are passed, so the bar can show the capacity as a marker but never the over-budget
    // colour, and the legend lists segments only.
    memoryBar(ctx, theme, title + " chart", segments, capacity, {});
    memoryLegend(ctx, theme, segments, {});
  });
}

void placementChart(const ui::Context& ctx, const ui::Theme& theme, const std::string& backend,
                    const domain::MemoryInfo& memory) {
  if (!memory.OffloadKnown) {
    ui::Text(ctx, "Layer placement not reported yet").FontSize(12).TextColor(theme.TextMuted);
    return;
  }
  int64_t gpu = memory.GPULayers, cpu = saturatingSub(memory.TotalLayers, memory.GPULayers);
  // For the CPU backend the reported GPU count is ignored and all layers are counted as CPU
  // layers.
  if (backend == "cpu") {
    gpu = 0;
    cpu = memory.TotalLayers;
  }
  std::string summary = fmt::format("{} / {} layers on GPU", gpu, memory.TotalLayers);
  std::string label = "GPU placement";
  // With 33 layers and 20 on the GPU, 13 are left, and the summary reads "20 / 33 layers on GPU ·
  // 13 on CPU · slower replies likely". With none left, the label and the plain summary stay as
  // set above.
  if (cpu > 0) {
    label = "CPU spillover";
    if (backend == "cpu")
      summary = fmt::format("CPU mode · {} layers on CPU", cpu);
    else
      summary += fmt::format(" · {} on CPU · slower replies likely", cpu);
  }
  ui::Column(ctx).Label("Layer placement chart").FillWidth().Gap(7).Children([&] {
    ui::Row(ctx).FillWidth().Gap(12).Children([&] {
      ui::Text(ctx, "Where the model runs")
          .FontSize(12)
          .Bold()
          .Grow(1)
          .Tooltip("Compute layers on each device. CPU spillover can cause a large slowdown. Host buffers can use RAM "
                   "even with full GPU placement.");
      ui::Text(ctx, fmt::format("GPU {}  ·  CPU {}", gpu, cpu)).FontSize(12);
    });
    // Layer counts stand in for bytes here. When the two parts add up to the total, the scale
    // equals the capacity and no marker is drawn.
    memoryBar(ctx, theme, "GPU and CPU layers", {{"GPU", gpu, chartPalette[0]}, {"CPU", cpu, chartPalette[3]}},
              memory.TotalLayers, {});
    ui::Column(ctx).Label(label).FillWidth().Children([&] {
      ui::Text(ctx, summary).FillWidth().FontSize(11).TextColor(theme.TextMuted);
    });
  });
}

}  // namespace murlo::components
