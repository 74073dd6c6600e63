// The Memory planner tab of the Models page: the model, compute and budget choices, the
// estimate at the configured context with its fit sentence, and one bar per context size,
// all on one scale.
#include "internal/components/memory_planner.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/strconv.h"
#include "internal/components/controls.h"
#include "internal/components/theme.h"
#include "internal/format/bytes.h"
#include "internal/models/cache_profile.h"
#include "internal/platform/backends.h"
#include "kivo/ui/anykey.h"
#include "kivo/ui/element.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/textinput.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// A double, because the budget field holds fractions: 0.5 GiB becomes 536870912 bytes.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// The largest budget the field takes, in GiB.
constexpr double kLargestBudget = 4096;

// These backends are budgeted against the system's memory, and their over-budget sentence leaves
// out the spillover hint. Any other name is looked up as a device.
bool sharesSystemMemory(const std::string& backend) { return backend == "cpu" || backend == "metal"; }

// The red of an amount beyond a set budget, else the given colour.
ui::Color fitColor(int64_t budget, int64_t total, ui::Color otherwise) {
  // A budget of 0 means that none is set, so nothing turns red. The comparison is strict: a total
  // equal to the budget still fits and keeps the given colour.
  return budget > 0 && budget < total ? overBudgetColor : otherwise;
}

std::string fitSentence(int64_t budget, int64_t total, const std::string& backend) {
  // Comes first because a missing budget is 0, which the next test would report as over budget by
  // the whole total.
  if (budget < 1) return "Set a budget to check fit";
  if (budget < total) {
    std::string s = "Over budget by " + format::MemoryBytes(total - budget);
    if (!sharesSystemMemory(backend)) s += " · CPU/RAM spillover likely";
    return s;
  }
  // Reached when the total is at most the budget, so the difference is never negative. An exact
  // fit reads as 0.0 MiB headroom.
  return "Within estimated budget · " + format::MemoryBytes(budget - total) + " headroom";
}

// One context size: its cache and total, and its bar on the list's shared scale.
void contextRow(const ui::Context& ctx, const ui::Theme& theme, int64_t size, const domain::MemoryEstimate& e,
                int64_t budget, int64_t scale) {
  std::vector<memorySegment> segments = estimateSegments(e);
  int64_t total = segmentTotal(segments);
  // Keys the row by its size instead of its position, which can shift when another model offers
  // other sizes.
  ctx.Key(ui::anyKey(std::to_string(size)));
  ui::Column(ctx).FillWidth().Gap(5).Children([&] {
    ui::Row(ctx).FillWidth().Gap(12).Children([&] {
      ui::Text(ctx, domain::ContextLabel(size)).Width(42).FontSize(11);
      ui::Text(ctx, "Cache " + format::MemoryBytes(e.KVCacheBytes))
          .Grow(1)
          .MinWidth(0)
          .FontSize(11)
          .TextColor(theme.TextMuted);
      // The same test as in fitColor, so the words and the red always appear together.
      bool over = budget > 0 && budget < total;
      ui::Text(ctx, format::MemoryBytes(total) + (over ? " · over budget" : ""))
          .FontSize(11)
          .TextColor(fitColor(budget, total, theme.Text));
    });
    // The shared scale goes in as the capacity and the budget as the mark. The scale is at least
    // this row's total, so the bar is not stretched on its own and its length can be compared with
    // the other rows.
    memoryBar(ctx, theme, "Context memory " + domain::ContextLabel(size), segments, scale, {budget});
  });
}

}  // namespace

// The label also serves as the stored choice: plannerState keeps it, and plannerModelControl finds
// the model again by comparing labels. Both must therefore build it here.
std::string plannerChoice(const PlannerModel& m) {
  if (m.Model.Quantization.empty()) return m.Model.Name;
  return m.Model.Name + " · " + m.Model.Quantization;
}

int64_t plannerBudget(const MemoryPlannerProps& props, const std::string& backend) {
  if (sharesSystemMemory(backend)) return props.Memory.SystemTotal;
  // Only the device whose ID matches counts. With a single Vulkan0 device of 8 GiB, "vulkan" gives
  // 8 GiB and "cuda" falls through to 0, which leaves the budget field blank.
  std::string device = platform::PrimaryDevice(backend);
  for (const domain::MemoryDevice& d : props.Memory.Devices)
    if (d.ID == device) return d.TotalBytes;
  return 0;
}

int64_t plannerContext(const std::string& label, const domain::Model& model) {
  std::string text = label;
  // "32K" becomes "32768" here. A count outside 1 to 1024 leaves the text as it was, so "1025K"
  // keeps its suffix, fails the number parse below and ends at the default of 8192. The bound also
  // keeps the multiplication from overflowing.
  if (text.ends_with("K")) {
    base::Result<int64_t> n = base::strconv::Atoi(std::string_view(text).substr(0, text.size() - 1));
    if (n.Ok() && *n >= 1 && *n <= 1024) text = std::to_string(*n * 1024);
  }
  int64_t context = 8192;
  base::Result<int64_t> n = base::strconv::Atoi(text);
  // A number out of range is not moved to the nearest bound: "511" and "2000000" both keep the
  // default.
  if (n.Ok() && *n >= 512 && *n <= 1048576) context = *n;
  // Applied last so that it limits the default as well. A model with a maximum of 4096 gets 4096
  // whatever the label says, and a maximum of 0 sets no limit.
  if (model.MaxContext > 0 && model.MaxContext < context) context = model.MaxContext;
  return context;
}

// The planner's totals are the sum of these three, so a segment added here changes the bars, the
// fit sentence and the shared scale together.
std::vector<memorySegment> estimateSegments(const domain::MemoryEstimate& e) {
  return {{"Model", e.WeightBytes, chartPalette[0]},
          {"Context cache", e.KVCacheBytes, chartPalette[1]},
          {"Workspace allowance", e.OverheadBytes, chartPalette[2]}};
}

int64_t plannerBudgetBytes(const std::string& text, bool automatic, int64_t detected) {
  base::Result<double> read = base::strconv::ParseFloat(text, 64);
  // The text is checked even when the budget is automatic, so a blank field means no budget in
  // either mode.
  if (!read.Ok()) return 0;
  double gib = *read;
  // Zero, negative and non-finite values are refused, while 4096 itself is accepted. The upper
  // bound also keeps the conversion to bytes at 2^42 or less.
  if (!std::isfinite(gib) || !(gib > 0) || gib > kLargestBudget) return 0;
  // The field shows only two decimals. A detected 17000000000 bytes reads as 15.83, and turning
  // that text back into bytes would lose about 2.5 MiB.
  if (automatic) return detected;
  return static_cast<int64_t>(gib * kGiB);
}

PlannerModel plannerModelControl(const ui::Context& ctx, const ui::Theme& theme, const std::vector<PlannerModel>& models,
                                 std::string* value) {
  std::vector<std::string> labels;
  labels.reserve(models.size());
  PlannerModel chosen;
  for (const PlannerModel& m : models) {
    labels.push_back(plannerChoice(m));
    if (labels.back() == *value) chosen = m;
  }
  // An empty ID means that no label matched, as when the stored choice is no longer listed. The
  // first model then takes its place, and *value is rewritten before the select is drawn so that
  // both agree.
  if (chosen.Model.ID.empty() && !models.empty()) {
    chosen = models.front();
    *value = labels.front();
  }
  selectControl(ctx, theme, value, labels).Label("Planner model").FillWidth();
  return chosen;
}

void plannerEstimate(const ui::Context& ctx, const ui::Theme& theme, const std::string& title,
                     const domain::MemoryEstimate& estimate, int64_t budget, const std::string& backend,
                     int64_t context) {
  // The replacement text has a name of its own and the function stops here, so neither a chart nor
  // a fit sentence exists for an invalid estimate.
  if (!estimate.Valid) {
    ui::Text(ctx, "Cache estimate unavailable")
        .Label(title + " unavailable")
        .FillWidth()
        .FontSize(12)
        .TextColor(theme.TextMuted);
    return;
  }
  std::vector<memorySegment> segments = estimateSegments(estimate);
  int64_t total = segmentTotal(segments);
  ui::Column(ctx).FillWidth().Gap(7).Children([&] {
    ui::Row(ctx).FillWidth().Gap(10).Children([&] {
      ui::Text(ctx, "Estimate · " + domain::ContextLabel(context) + " context")
          .FontSize(12)
          .Bold()
          .Grow(1)
          .MinWidth(0);
      ui::Text(ctx, format::MemoryBytes(total)).FontSize(12).TextColor(fitColor(budget, total, theme.Text));
    });
    // The budget is both the capacity and the mark. A total below it fills part of the bar, and a
    // larger total stretches the scale and leaves the marker at the budget.
    memoryBar(ctx, theme, title + " chart", segments, budget, {budget});
    memoryLegend(ctx, theme, segments, {budget});
  });
  ui::Column(ctx).Label(title + " fit").FillWidth().Children([&] {
    ui::Text(ctx, fitSentence(budget, total, backend))
        .FillWidth()
        .FontSize(12)
        .TextColor(fitColor(budget, total, theme.TextMuted));
  });
}

void MemoryPlanner(const ui::Context& ctx, const ui::Theme& theme, const MemoryPlannerProps& props) {
  ui::Element panel = ui::Column(ctx)
                          .Label("Memory planner content")
                          .FillWidth()
                          .Shrink(0)
                          .Padding({16})
                          .Gap(16)
                          .Radius({12})
                          .Background(kPanelBackground)
                          .Border(1, theme.Border);
  // The initialiser only seeds the state when it is first made; afterwards the user's choices
  // stand even if the props change. The first model is the fallback, and a model whose ID matches
  // SelectedModel replaces it.
  plannerState* st = ui::Local(panel, "plan", [&] {
    plannerState s;
    s.Backend = props.Backend;
    if (!props.Models.empty()) s.Model = plannerChoice(props.Models.front());
    for (const PlannerModel& m : props.Models)
      if (m.Model.ID == props.SelectedModel) s.Model = plannerChoice(m);
    return s;
  });
  if (st == nullptr) return;
  int64_t capacity = plannerBudget(props, st->Backend);
  // Runs before the field is drawn and rewrites its text on each build while the budget is
  // automatic. Once the user edits the field the flag is off, and the typed text is left alone.
  if (st->AutomaticBudget) st->Budget = capacity > 0 ? fmt::format("{:.2f}", static_cast<double>(capacity) / kGiB) : "";

  panel.Children([&] {
    ui::Text(ctx, "Memory planner")
        .FontSize(16)
        .Bold()
        .Tooltip("Estimates for full GPU placement, or RAM in CPU mode. Actual allocations can differ.");
    ui::Row(ctx).FillWidth().Gap(12).Wrap().AlignItems(ui::AlignCenter).Children([&] {
      ui::Text(ctx, "Compute").FontSize(12).TextColor(theme.TextMuted);
      // Choosing a compute drops an edited budget. The capacity above was already worked out for
      // this build, so the field takes the new device's memory when the panel is built next.
      backendSelect(ctx, theme, &st->Backend, props.Backends)
          .Label("Planner compute")
          .Width(112)
          .OnChange([st] { st->AutomaticBudget = true; });
      ui::Text(ctx, "Budget (GiB)")
          .FontSize(12)
          .TextColor(theme.TextMuted)
          .Tooltip("Starts at the selected GPU's total memory, or system memory for CPU/Metal. Edit to reserve room "
                   "for other apps and drivers.");
      ui::TextInput(ctx, &st->Budget)
          .Label("Planner memory budget")
          .Placeholder("Unavailable")
          .Width(80)
          .OnChange([st] { st->AutomaticBudget = false; });
    });
    int64_t budget = plannerBudgetBytes(st->Budget, st->AutomaticBudget, capacity);
    // A blank field is a valid way to have no budget, so only text that gives no budget brings up
    // the hint.
    if (budget == 0 && !st->Budget.empty()) {
      ui::Text(ctx, "Enter a memory budget between 0 and 4096 GiB.").FontSize(12).TextColor(overBudgetColor);
    }
    // The hint above comes and goes, so the select is given a fixed key and does not depend on its
    // position.
    ctx.Key(ui::anyKey(std::string("model")));
    PlannerModel chosen = plannerModelControl(ctx, theme, props.Models, &st->Model);
    // Passing the configured size through its label applies the range and the model's maximum:
    // 65536 with a model limited to 32768 is estimated at 32768.
    int64_t context = plannerContext(domain::ContextLabel(props.ContextSize), chosen.Model);
    domain::MemoryEstimate estimate = models::EstimateMemory(chosen.Profile, context, st->Backend, chosen.Model);
    plannerEstimate(ctx, theme, "Model estimate", estimate, budget, st->Backend, context);
    // Without an estimate there is no per-size list: the estimate above already says it is
    // unavailable, and a heading over nothing would only look broken.
    if (!estimate.Valid) return;
    ui::Divider(ctx);
    ui::Text(ctx, "Context memory")
        .FontSize(13)
        .Bold()
        .Tooltip(chosen.Model.Name + " · " + chosen.Profile.Source +
                 "\nModel-specific F16 cache and workspace estimates. Images and drivers can require more memory.");
    std::vector<int64_t> sizes = domain::ContextSizes(chosen.Model.MaxContext, context);
    std::vector<domain::MemoryEstimate> estimates;
    estimates.reserve(sizes.size());
    // All estimates are made before any row is drawn, because each row needs the largest total.
    // With a budget of 8 GiB and a largest total of 11 GiB, every bar is scaled to 11.
    int64_t scale = budget;
    for (int64_t size : sizes) {
      estimates.push_back(models::EstimateMemory(chosen.Profile, size, st->Backend, chosen.Model));
      scale = std::max(scale, segmentTotal(estimateSegments(estimates.back())));
    }
    for (size_t i = 0; i < sizes.size(); i++) contextRow(ctx, theme, sizes[i], estimates[i], budget, scale);
    // One legend serves the whole list, and its amounts are those at the configured context, not
    // those of any particular row.
    memoryLegend(ctx, theme, estimateSegments(estimate), {budget});
  });
}

}  // namespace murlo::components
