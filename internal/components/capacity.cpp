// The capacity test's views: the form (capacityPanel with its settings and toggles), the
// result tables (capacityResults, capacityResultRow) and the progress panels of both
// benchmark kinds. Everything is rebuilt every frame from the stored options and result.
//
//   ==== Form ====
//   ==== Results ====
//   ==== Progress panels ====
#include "internal/components/capacity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "internal/components/controls.h"
#include "internal/components/theme.h"
#include "internal/components/message.h"
#include "internal/format/bytes.h"
#include "kivo/ui/element.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// Status texts are matched against this exact prefix to recognise a failed run, and its length is
// used to cut the reason out of the text, so whatever writes the status has to start with these
// characters.
constexpr std::string_view kFailedPrefix = "Capacity test failed:";
constexpr const char* kDash = "—";
// Tables narrower than this show the compact set of columns.
constexpr float kCompactBelow = 650;


// Context searches of the adaptive mode: one per model group and context size.
int64_t searchCount(const domain::CapacityOptions& o) {
  // Both sizes are made signed before the multiplication. Two groups and three contexts give 6
  // searches; an empty context list gives 0, which callers that divide by it must guard against.
  return static_cast<int64_t>(o.Groups().size()) * static_cast<int64_t>(o.Contexts.size());
}

bool failedRun(const std::string& status) { return status.starts_with(kFailedPrefix); }

// The boxed frame both progress panels share.
ui::Element progressFrame(const ui::Context& ctx, const ui::Theme& theme, const std::string& label) {
  return ui::Column(ctx)
      .Label(label)
      .FillWidth()
      .Shrink(0)
      .Padding({14})
      .Gap(8)
      .Radius({10})
      .Background(kPanelBackground)
      .Border(1, theme.Border);
}

}  // namespace

// ==== Form ====

std::string capacityChoiceLabel(int64_t choice, const std::string& suffix) {
  // Zero is tested before the suffix, so it reads "Unlimited" for every kind of setting.
  if (choice == 0) return "Unlimited";
  // Whole minutes from 60 seconds up are shown as minutes: 180 becomes "3 min", while 90 stays
  // "90s" and 30 stays "30s". The suffix must be exactly "s" for this.
  if (suffix == "s" && choice > 59 && choice % 60 == 0) return fmt::format("{} min", choice / 60);
  return fmt::format("{}{}", choice, suffix);
}

// Draws one labelled dropdown over an integer option. The change handler keeps the option pointer,
// so the options object must outlive the frame; choices is taken by value because the current
// value may be added to it.
void capacitySetting(const ui::Context& ctx, const ui::Theme& theme, const std::string& label, int64_t* option,
                     std::vector<int64_t> choices, bool disabled, const std::string& suffix,
                     const std::function<void()>& onChange) {
  if (option == nullptr) return;
  // A stored value outside the preset choices is added in its sorted place, so that the dropdown
  // has an entry for it: 45 with the choices 30 and 60 gives 30, 45, 60. The stored option itself
  // is not altered.
  if (std::find(choices.begin(), choices.end(), *option) == choices.end()) {
    choices.push_back(*option);
    std::sort(choices.begin(), choices.end());
  }
  // Each entry pairs the plain decimal number, which the change handler parses back, with the
  // readable label. The label text is never parsed.
  std::vector<dropdownOption> options;
  for (int64_t c : choices) options.push_back({std::to_string(c), capacityChoiceLabel(c, suffix)});
  // The key comes from the label, so settings placed side by side need different labels to keep
  // their local texts apart.
  ctx.Key(ui::anyKey(label));
  ui::Element column = ui::Column(ctx).Width(156).Gap(5);
  // The dropdown writes a text that is read back into the option when it changes.
  std::string* text = ui::Local(column, "value", [] { return std::string(); });
  if (text == nullptr) return;
  *text = std::to_string(*option);
  column.Children([&] {
    muted(ctx, theme, label, 11);
    dropdown(ctx, theme, text, options)
        .Label("Capacity " + label)
        .FillWidth()
        .Disabled(disabled)
        .OnChange([option, text, onChange] {
          int64_t v = 0;
          // Parsing stops at the first character that is not part of a number, so the end position
          // is checked as well as the error. A text such as "12x" would otherwise count as 12;
          // instead it falls back to 0, as an empty text does.
          auto [end, err] = std::from_chars(text->data(), text->data() + text->size(), v);
          if (err != std::errc() || end != text->data() + text->size()) v = 0;
          *option = v;
          // Called after the option has been written, so the callback sees the new value.
          if (onChange) onChange();
        });
  });
}

namespace {

// One row of the settings table below: the label, the field it edits, the preset choices and the
// unit.
struct settingSpec {
  const char* label;
  // A pointer to member names the field without naming an object, so the constant table can be
  // applied to whichever options object the props carry.
  int64_t domain::CapacityOptions::*option;
  std::vector<int64_t> choices;
  const char* suffix;
};

// Each inner list becomes one wrapping row of the form. A setting added here needs no other code,
// provided its field is an int64_t of CapacityOptions.
const std::array<std::vector<settingSpec>, 2> kSettingRows = {{
    {{"Max requests/model", &domain::CapacityOptions::MaxParallel, {1, 2, 4, 8, 16, 32, 64}, ""},
     {"Input fills", &domain::CapacityOptions::FillPercent, {25, 50, 75, 90, 95}, "%"},
     {"Output tokens", &domain::CapacityOptions::OutputTokens, {64, 128, 256, 512, 1024}, ""}},
    {{"Rounds", &domain::CapacityOptions::Rounds, {1, 3, 5}, ""},
     {"Timeout/test", &domain::CapacityOptions::TimeoutSeconds, {30, 60, 180, 300, 900, 3600}, "s"},
     {"Usable speed ≥", &domain::CapacityOptions::MinTPS, {1, 5, 10, 20, 30, 60}, " tok/s"}},
}};

// "12 tests", or in the adaptive search the number of context searches.
std::string countText(const domain::CapacityOptions& o) {
  // The full sweep knows its number of tests beforehand. The adaptive search picks request counts
  // as results arrive, so only the number of searches can be stated: two groups at three contexts
  // read "6 context searches".
  if (!o.AdaptiveSearch()) return fmt::format("{} tests", o.CaseCount());
  int64_t searches = searchCount(o);
  return searches == 1 ? "1 context search" : fmt::format("{} context searches", searches);
}

// Dereferences the options without a check; capacityPanel returns before calling this when they
// are null.
void capacityModels(const ui::Context& ctx, const ui::Theme& theme, const ModelRuntimeProps& props) {
  domain::CapacityOptions* options = props.CapacityOptions;
  // Copied so that the click handlers can hold the callback by value and do not depend on the
  // props of the frame that built them.
  std::function<void()> changed = props.OnCapacityChange;
  // Checkboxes centre their content, so they keep their own width at the start of the line.
  ui::Element column = ui::Column(ctx).FillWidth().Gap(6).AlignItems(ui::AlignStart);
  column.Children([&] {
    ui::Text(ctx, "Models").FontSize(12).Bold();
    if (props.BenchmarkModels.empty())
      muted(ctx, theme, "Download models from the Library to run capacity tests.", 12);
    // These keys tell the rows apart, both for the local flag and for the checkbox. The list of
    // chosen models is still edited with the plain ID.
    const std::vector<std::string> keys =
        distinctKeys(props.BenchmarkModels, [](const ModelItem& m) { return m.Model.ID; });
    for (size_t i = 0; i < props.BenchmarkModels.size(); i++) {
      const ModelItem& m = props.BenchmarkModels[i];
      const std::string id = m.Model.ID;
      // A fresh flag every frame, from the stored list; a click turns it into a list edit.
      bool* tick = ui::Local(column, ui::anyKey("tick-" + keys[i]), [] { return false; });
      if (tick == nullptr) continue;
      // Read from the options on each pass, so a selection changed elsewhere shows up in the next
      // frame.
      const std::vector<std::string>& ids = options->ModelIDs;
      *tick = std::find(ids.begin(), ids.end(), id) != ids.end();
      ctx.Key(ui::anyKey("capacity-model-" + keys[i]));
      // The checkbox writes its new state into the flag before the handler uses it; the handler
      // passes that state with the ID to capacityToggle and stores the returned list as the new
      // selection.
      ui::Checkbox(ctx, tick, m.Model.Name)
          .Label("Capacity model " + id)
          .Disabled(props.Busy)
          .OnChange([options, id, tick, changed] {
            options->ModelIDs = capacityToggle(options->ModelIDs, id, *tick);
            if (changed) changed();
          });
    }
    // With fewer than two models there is nothing to run together.
    if (props.BenchmarkModels.size() < 2) return;
    // This box is bound directly to the option, so its handler has nothing to store and only
    // passes the change on.
    ui::Checkbox(ctx, &options->Together, "Also test models together")
        .Label("Test models together")
        .Disabled(props.Busy)
        .OnChange([changed] {
          if (changed) changed();
        });
  });
}

// Works like capacityModels, with context sizes in place of model IDs: the ticks are derived from
// the stored list, and a click replaces that list. It has the same need for non-null options.
void capacityContexts(const ui::Context& ctx, const ModelRuntimeProps& props) {
  domain::CapacityOptions* options = props.CapacityOptions;
  std::function<void()> changed = props.OnCapacityChange;
  std::vector<domain::Model> models;
  // The offered sizes are worked out from all the listed models, not just the ticked ones, so
  // ticking a model does not change which boxes appear.
  for (const ModelItem& m : props.BenchmarkModels) models.push_back(m.Model);
  const std::vector<int64_t> offered = domain::CapacityContexts(models);
  ui::Element column = ui::Column(ctx).FillWidth().Gap(8);
  column.Children([&] {
    ui::Row(ctx).FillWidth().Gap(8).AlignItems(ui::AlignCenter).Children([&] {
      ui::Text(ctx, "Context per request").FontSize(12).Bold().Grow(1);
      // Replaces the selection instead of adding to it, so a stored size that is no longer offered
      // is dropped. With nothing offered the button is disabled, as it would otherwise only clear
      // the list.
      ui::Button(ctx, "All contexts")
          .Label("Select all benchmark contexts")
          .FontSize(11)
          .Height(28)
          .Disabled(props.Busy || offered.empty())
          .OnClick([options, offered, changed] {
            options->Contexts = offered;
            if (changed) changed();
          });
      ui::Button(ctx, "Clear")
          .Label("Clear benchmark contexts")
          .FontSize(11)
          .Height(28)
          .Disabled(props.Busy)
          .OnClick([options, changed] {
            options->Contexts.clear();
            if (changed) changed();
          });
    });
    ui::Row(ctx).FillWidth().Gap(12).Wrap().Children([&] {
      for (int64_t size : offered) {
        // The label also serves as the key of the flag and of the checkbox, so two offered sizes
        // must not share a label.
        const std::string label = domain::ContextLabel(size);
        bool* tick = ui::Local(column, ui::anyKey("tick-" + label), [] { return false; });
        if (tick == nullptr) continue;
        const std::vector<int64_t>& sizes = options->Contexts;
        *tick = std::find(sizes.begin(), sizes.end(), size) != sizes.end();
        ctx.Key(ui::anyKey("capacity-context-" + label));
        ui::Checkbox(ctx, tick, label)
            .Label("Test context " + label)
            .Disabled(props.Busy)
            .OnChange([options, size, tick, changed] {
              options->Contexts = capacityToggle(options->Contexts, size, *tick);
              if (changed) changed();
            });
      }
    });
  });
}

void capacitySettings(const ui::Context& ctx, const ui::Theme& theme, const ModelRuntimeProps& props) {
  domain::CapacityOptions* options = props.CapacityOptions;
  // A reference is enough here, because capacitySetting copies the callback into its own handler.
  const std::function<void()>& changed = props.OnCapacityChange;
  for (const std::vector<settingSpec>& row : kSettingRows) {
    ui::Row(ctx).FillWidth().Gap(12).Wrap().Children([&] {
      for (const settingSpec& s : row)
        capacitySetting(ctx, theme, s.label, &(options->*s.option), s.choices, props.Busy, s.suffix, changed);
    });
  }
  // The search mode is text, so it cannot go through the integer table and capacitySetting; it
  // gets its own column here, of the same width as theirs, followed by the time budget.
  ui::Row(ctx).FillWidth().Gap(12).Wrap().Children([&] {
    ui::Element column = ui::Column(ctx).Width(156).Gap(5);
    // An empty stored mode is shown as the full sweep without being written back; the option
    // receives a text once the user changes the dropdown.
    std::string* mode = ui::Local(column, "search-mode", [] { return std::string(); });
    if (mode == nullptr) return;
    *mode = options->SearchMode.empty() ? "full" : options->SearchMode;
    column.Children([&] {
      muted(ctx, theme, "Search", 11);
      dropdown(ctx, theme, mode, {{"adaptive", "Adaptive"}, {"full", "Full sweep"}})
          .Label("Capacity search mode")
          .FillWidth()
          .Disabled(props.Busy)
          .Tooltip("Adaptive brackets the usable request limit, then checks the boundary. Assumes speed broadly "
                   "falls as requests increase. Full sweep measures every request count.")
          .OnChange([options, mode, changed] {
            options->SearchMode = *mode;
            if (changed) changed();
          });
    });
    // The 0 at the head of the choices is labelled "Unlimited", and the others read as minutes:
    // 120 is "2 min" and 3600 is "60 min".
    capacitySetting(ctx, theme, "Time budget", &options->BudgetSeconds, {0, 120, 300, 600, 1200, 3600}, props.Busy,
                    "s", changed);
  });
}

}  // namespace

// Stacks the progress panel, the form and the results in that order. The progress panel needs a
// result and is left out when it is pinned; the form is there only while no test runs.
void capacityPanel(const ui::Context& ctx, const ui::Theme& theme, const ModelRuntimeProps& props) {
  const domain::CapacityResult* result = props.CapacityResult;
  // The null test must come first; the later uses of the result for the table depend on this flag.
  const bool cases = result != nullptr && !result->Cases.empty();
  if (result != nullptr && !props.capacityProgressPinned) capacityProgressPanel(ctx, theme, props);
  // Returning here keeps the form off the screen during a run, so the options cannot be edited
  // from it meanwhile. Cases that have already finished are still listed.
  if (props.CapacityRunning) {
    if (cases) capacityResults(ctx, theme, *result);
    return;
  }
  domain::CapacityOptions* options = props.CapacityOptions;
  // The three form sections below dereference the options without checking, so this test has to
  // stay ahead of them.
  if (options == nullptr) return;

  ui::Text(ctx, "Capacity & parallelism")
      .FontSize(16)
      .Bold()
      .Tooltip("Test models individually or together at different context sizes and request counts.");
  capacityModels(ctx, theme, props);
  capacityContexts(ctx, props);
  capacitySettings(ctx, theme, props);
  ui::Row(ctx).FillWidth().Gap(10).AlignItems(ui::AlignCenter).Children([&] {
    muted(ctx, theme, countText(*options), 12).Grow(1);
    // Disabled while busy, when the options do not validate, when there is no model to test, or
    // when no handler is set. The options are validated anew each frame, so the button follows
    // every edit.
    ui::Button(ctx, "Run capacity test")
        .Height(32)
        .Disabled(props.Busy || !options->Validate().Ok() || props.BenchmarkModels.empty() || !props.OnCapacity)
        .OnClick([f = props.OnCapacity] {
          if (f) f();
        });
  });
  // Shown only without a result. Once there is one, the progress panel's title and failure reason
  // take over.
  if (!props.BenchmarkStatus.empty() && result == nullptr)
    muted(ctx, theme, props.BenchmarkStatus, 12).Label("Benchmark status").Description(props.BenchmarkStatus).FillWidth();
  if (cases) {
    ui::Divider(ctx);
    capacityResults(ctx, theme, *result);
  }
}

// ==== Results ====

namespace {

// Describes a column by its place: capacityResultRow pairs cells with columns by index, so the
// order of the table below and the order of capacityCaseCells have to change together.
struct resultColumn {
  const char* full;     // the title in the full table
  const char* compact;  // the title in the compact one; null when it is left out
  float fullWidth, compactWidth;  // 0: the rest of the row
  const char* tip;
};

// In the full order; the compact table keeps the columns that have a compact title.
const std::array<resultColumn, 9> kColumns = {{
    {"Context", "Context", 48, 48, "Context tokens per request."},
    {"Requests", "Requests", 60, 60, "Simultaneous requests per model."},
    {"Total tok/s", nullptr, 70, 0, "Total output tokens per second, including input processing."},
    {"Min tok/s", "tok/s", 70, 64, "Generation tokens per second on the slowest request."},
    {"First token", nullptr, 70, 0, "95th-percentile time to first token."},
    {"Latency", nullptr, 60, 0, "95th-percentile full request latency."},
    {"RAM", "RAM", 86, 82, "Sampled combined worker RAM, not peak VRAM. Shared pages can be counted more than once."},
    {"VRAM", "VRAM", 86, 82,
     "Engine-reported GPU allocations, not peak device usage. Excludes driver overhead and other apps. Metal uses "
     "shared system RAM; do not add it to RAM."},
    {"Status", "Status", 0, 0,
     "Passed the speed target, slow, failed, timed out, or skipped. Hover a result for diagnostic details."},
}};

// The columns of a table in its mode, in order.
std::vector<const resultColumn*> columnsOf(bool compact) {
  // The pointers refer to the constant table, so they stay valid for the whole run. The full mode
  // gives nine columns; the compact one gives six, without total speed, first token and latency.
  std::vector<const resultColumn*> out;
  for (const resultColumn& c : kColumns)
    if (!compact || c.compact != nullptr) out.push_back(&c);
  return out;
}

std::string modelName(const domain::CapacityResult& result, const std::string& id) {
  for (const domain::Model& m : result.Models)
    if (m.ID == id) return m.Name;
  // A model missing from the result's own list is shown by its ID instead of a blank.
  return id;
}

// Joins the names in the order of the IDs, so a pair reads "A + B"; a single model has no
// separator.
std::string groupName(const domain::CapacityResult& result, const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); i++) {
    if (i > 0) out += " + ";
    out += modelName(result, ids[i]);
  }
  return out;
}

// The four speed and time cells; dashes unless the case passed.
struct caseFigures {
  std::string total, slowest, firstToken, latency;
};

// Also used for the compact tooltip, so the table and the tip format the same numbers in the same
// way.
caseFigures figuresOf(const domain::CapacityCase& c) {
  if (c.Status != "passed") return {kDash, kDash, kDash, kDash};
  return {fmt::format("{:.1f}", c.TotalTPS), fmt::format("{:.1f}", c.SlowestTPS),
          fmt::format("{:.2f}s", c.P95FirstTokenSeconds), fmt::format("{:.2f}s", c.P95Seconds)};
}

}  // namespace

// Returns the texts of one row in the order of columnsOf for the same mode. Mixing modes would put
// figures under the wrong titles.
std::vector<std::string> capacityCaseCells(const domain::CapacityResult& result, const domain::CapacityCase& c,
                                           bool compact) {
  const caseFigures f = figuresOf(c);
  // An absent value becomes a dash, which keeps an unknown allocation apart from one of zero
  // bytes. The RAM cell does the same through its known flag.
  std::optional<int64_t> gpu = c.GPUAllocationBytes(result.Backend);
  std::string ram = c.PeakResidentKnown ? format::MemoryBytes(c.PeakResidentBytes) : kDash;
  std::string vram = gpu ? format::MemoryBytes(*gpu) : kDash;
  // "slow" is made here and not stored in the case. With a target of 5, a passed case at 4.96 is
  // slow although its cell rounds to "5.0", while exactly 5 still counts as passed. The figures
  // stay visible because figuresOf looks at the stored status.
  std::string status = c.Status == "passed" && c.SlowestTPS < static_cast<double>(result.Options.MinTPS) ? "slow" : c.Status;
  std::string context = domain::ContextLabel(c.ContextSize), parallel = std::to_string(c.Parallel);
  // Six values for the compact table and nine for the full one, matching the columns that
  // columnsOf keeps.
  if (compact) return {context, parallel, f.slowest, ram, vram, status};
  return {context, parallel, f.total, f.slowest, f.firstToken, f.latency, ram, vram, status};
}

// Collects the error, then a line for each worker that is only partly on the GPU, and in the
// compact table puts the speed figures first. An empty result matters: it makes capacityResultRow
// build a row without a tip or focus.
std::string capacityCaseTooltip(const domain::CapacityResult& result, const domain::CapacityCase& c, bool compact) {
  std::string tip = c.Error;
  if (result.Backend != "cpu") {
    for (const domain::CapacityWorkerMemory& w : c.Memory) {
      const domain::MemoryInfo& m = w.Memory;
      // Leaves out workers whose offload is unknown or complete: 32 of 32 layers adds nothing, 20
      // of 32 adds a line.
      if (!m.OffloadKnown || m.GPULayers >= m.TotalLayers) continue;
      if (!tip.empty()) tip += "\n";
      tip += fmt::format("{}: {}/{} layers on GPU; remaining layers on CPU", w.ModelID, m.GPULayers, m.TotalLayers);
    }
  }
  // Makes up for the columns the compact table drops. Cases that did not pass are left out because
  // all their figures would be dashes.
  if (compact && c.Status == "passed") {
    const caseFigures f = figuresOf(c);
    std::string figures = fmt::format("Total: {} tok/s\nSlowest request: {} tok/s\nFirst token (p95): {}\nLatency (p95): {}",
                                      f.total, f.slowest, f.firstToken, f.latency);
    tip = tip.empty() ? figures : figures + "\n" + tip;
  }
  return tip;
}

namespace {

// The rows of a table that are built: those within a quarter of the window's height of what is
// shown, more than a wheel step moves the table in one frame, so that a step finds its rows
// already built; the others are stood in for by boxes of their height. Every row is one line
// of the header's height, so a row's place follows from its number.
struct rowRange {
  // A half-open range: the row numbered last is not built, and equal values mean no rows.
  size_t first = 0, last = 0;
  float above = 0, below = 0;  // heights of the boxes in place of the rows before and after
};

// Used both as the real gap of the table's column and in the row arithmetic below. If the two
// differed, the boxes would have the wrong height and the rows would drift from their computed
// places.
constexpr float kRowGap = 7;

// Works from the header's last laid-out place, so the header must be built before this is called.
// The row heights are not measured; they are taken to equal the header's.
rowRange rowsInView(const ui::Context& ctx, const ui::Element& table, const ui::Element& header, size_t n) {
  // The header's place in the window as last laid out; nothing yet in the first frame.
  const ui::Rect at = header.Bounds();
  float* seenAt = ui::Local(table, "rows-seen-at", [] { return 0.0f; });
  // While the table moves (a scroll), the next frame is built too, so that the rows follow
  // the place it came to rest at, however far it went.
  if (seenAt != nullptr && *seenAt != at.Y) ui::AnimationFrame(ctx);
  // Stored after the comparison above. Once two frames see the same place, no further frame is
  // requested and the redrawing ends.
  if (seenAt != nullptr) *seenAt = at.Y;
  if (at.H <= 0) {
    // Not laid out yet: a first screenful now, the rest once the row height is known.
    ui::AnimationFrame(ctx);
    // No boxes stand in for the remaining rows in this case, so a table of more than 40 rows is
    // shorter than its true height until the next frame.
    return {0, std::min<size_t>(n, 40), 0, 0};
  }
  // The distance from one row's top to the next. A header 24 high gives 24 + 7 = 31.
  const double pitch = static_cast<double>(at.H) + kRowGap;
  const double top = static_cast<double>(at.Y) + pitch;  // the first row's top
  const double window = ui::Size(ctx)[1];
  // Turns a height in the window into a row number. The clamp comes before the cast because
  // converting a negative number to an unsigned type is undefined; heights above the table give 0,
  // heights below it give n.
  auto rowAt = [&](double y) {
    return static_cast<size_t>(std::clamp(std::floor((y - top) / pitch), 0.0, static_cast<double>(n)));
  };
  rowRange r;
  // For example, with a header 24 high at -1000, the first row's top is at -969. In a window 800
  // high the range starts at height -200, and 769 / 31 rounds down to row 24.
  r.first = rowAt(-window / 4);
  // The extra 1 makes the end exclusive. In the same example height 1000 falls in row 63, so last
  // is 64; with 100 rows, 36 remain below.
  r.last = std::max(r.first, std::min(n, rowAt(1.25 * window) + 1));
  // The hidden rows have one gap fewer between them than there are rows, and the column itself
  // adds the gap after the box. 24 hidden rows give 24 * 31 - 7 = 737, which leaves row 24 exactly
  // where it would be with all rows built.
  if (r.first > 0) r.above = static_cast<float>(static_cast<double>(r.first) * pitch - kRowGap);
  if (r.last < n) r.below = static_cast<float>(static_cast<double>(n - r.last) * pitch - kRowGap);
  return r;
}

// Builds the table of one model group: picks out its cases, sorts them, chooses the mode by width,
// then places the header, the rows near the window and the boxes for the rest.
void resultGroup(const ui::Context& ctx, const ui::Theme& theme, const domain::CapacityResult& result, size_t index,
                 const std::vector<std::string>& group) {
  std::vector<const domain::CapacityCase*> cases;
  // The ID lists must be equal, order included. The pointers refer into the result, which spares
  // copying cases every frame; a group without cases yet gets no heading either.
  for (const domain::CapacityCase& c : result.Cases)
    if (c.ModelIDs == group) cases.push_back(&c);
  if (cases.empty()) return;
  // Cases are put in order of context and then request count, whatever order they were measured
  // in. The stable sort keeps cases equal in both in their stored order, so they do not swap
  // places between frames.
  std::stable_sort(cases.begin(), cases.end(), [](const domain::CapacityCase* a, const domain::CapacityCase* b) {
    if (a->ContextSize != b->ContextSize) return a->ContextSize < b->ContextSize;
    return a->Parallel < b->Parallel;
  });

  // The index is the group's place in the options, not among the tables shown, so a group that
  // gains its first case does not change the keys of those after it.
  ctx.Key(ui::anyKey("capacity-group-" + std::to_string(index)));
  // One Tab stop: the arrow keys walk the rows that have details.
  ui::Element column = ui::Column(ctx).FillWidth().Gap(kRowGap).Padding({12, 0}).FocusGroup(2);
  ui::Handle* width = ui::Local(column, "width", [] { return ui::Handle{}; });
  if (width == nullptr) return;
  column.Bind(*width);
  // The mode follows the width of the previous layout. When this frame's layout puts the
  // table on the other side of the limit (its first frame, a resize), the frame is built
  // again at once, so that no table stays in the wrong mode until something else redraws.
  const bool compact = width->Bounds(ctx)[2] < kCompactBelow;
  column.Draw([compact, services = ctx.Services()](ui::Painter&, ui::Rect r) {
    if ((r.W < kCompactBelow) != compact) services.Invalidate();
  });

  column.Children([&] {
    ui::Text(ctx, groupName(result, group)).FillWidth().FontSize(12).Bold();
    std::vector<std::string> titles;
    for (const resultColumn* c : columnsOf(compact)) {
      // The compact title cannot be null here, because columnsOf has already left out the columns
      // without one.
      std::string title = compact ? c->compact : c->full;
      // The column is found by its full title, so the replacement works in both modes; renaming
      // that title in the table would silently end it.
      if (std::string_view(c->full) == "VRAM" && result.Backend == "metal") title = "GPU shared";
      titles.push_back(title);
    }
    // Built ahead of the rows because rowsInView reads its bounds.
    ui::Element header = capacityResultRow(ctx, theme, titles, true, "", compact);
    const rowRange rows = rowsInView(ctx, column, header, cases.size());
    if (rows.above > 0) {
      ctx.Key(ui::anyKey(std::string("above")));
      ui::Box(ctx).FillWidth().Height(rows.above).Shrink(0);
    }
    for (size_t j = rows.first; j < rows.last; j++) {
      const domain::CapacityCase& c = *cases[j];
      // The key is the row's number in the sorted list, not its place among the built rows, so
      // scrolling does not hand one row's key to another.
      ctx.Key(ui::anyKey(std::to_string(j)));
      ui::Column(ctx).FillWidth().Gap(4).Children([&] {
        capacityResultRow(ctx, theme, capacityCaseCells(result, c, compact), false,
                          capacityCaseTooltip(result, c, compact), compact);
      });
    }
    if (rows.below > 0) {
      ctx.Key(ui::anyKey(std::string("below")));
      ui::Box(ctx).FillWidth().Height(rows.below).Shrink(0);
    }
  });
}

}  // namespace

// Lays out a header or a case row with the same widths, so that titles and figures line up. The
// element is returned because the caller needs the header's bounds.
ui::Element capacityResultRow(const ui::Context& ctx, const ui::Theme& theme, const std::vector<std::string>& cells,
                              bool header, const std::string& tooltip, bool compact) {
  const std::vector<const resultColumn*> columns = columnsOf(compact);
  ui::Element row = ui::Row(ctx).FillWidth().Gap(10).Padding({5, 0});
  // Rows without details, the header among them, take no focus, so the keyboard stops only where
  // there is something to show.
  if (!tooltip.empty()) {
    // The details (a failed case's reason) are the row's description, and the row takes the
    // focus so that the keyboard shows its tip too.
    row.Role(ui::RoleRow).Focusable().FocusRing(true).Radius({4}).Tooltip(tooltip);
  }
  row.Children([&] {
    for (size_t i = 0; i < cells.size(); i++) {
      // A figure wider than its column (no machine reports one) is cut, not drawn over the next.
      ui::Element cell = ui::Text(ctx, cells[i]).FontSize(11).SingleLine().Ellipsis("…");
      // A cell beyond the known columns is still drawn: it has no column, takes a share of the
      // free width and gets no header tip.
      const resultColumn* column = i < columns.size() ? columns[i] : nullptr;
      // A width of 0 lets the cell grow; in both modes that is the Status column, which takes what
      // the fixed ones leave.
      float fixed = column == nullptr ? 0 : compact ? column->compactWidth : column->fullWidth;
      if (fixed > 0)
        cell.Width(fixed).Shrink(0);
      else
        cell.Grow(1).MinWidth(0);
      if (header) {
        cell.TextColor(theme.TextMuted);
        if (column != nullptr) cell.Tooltip(column->tip);
      }
    }
  });
  return row;
}

void capacityResults(const ui::Context& ctx, const ui::Theme& theme, const domain::CapacityResult& result) {
  ui::Row(ctx).FillWidth().Gap(10).AlignItems(ui::AlignCenter).Children([&] {
    ui::Text(ctx, "Measured capacity")
        .FontSize(15)
        .Bold()
        .Grow(1)
        .Tooltip(fmt::format(
            "Speed target: {} tok/s per request. Results are measured lower bounds; timeouts are inconclusive.",
            result.Options.MinTPS));
    // The click handler keeps its own copy of the services but only a pointer to the result, so
    // the result must still exist when the button is pressed.
    ui::Services services = ctx.Services();
    ui::Button(ctx, "Copy CSV")
        .Label("Copy capacity CSV")
        .Height(28)
        .FontSize(11)
        // The text is made on the click: a long result is not formatted on every frame.
        .OnClick([services, r = &result] { services.WriteClipboard(r->CSV()); });
  });
  // The tables follow the order of the groups in the options, not the order in which their cases
  // finished.
  const std::vector<std::vector<std::string>> groups = result.Options.Groups();
  for (size_t i = 0; i < groups.size(); i++) resultGroup(ctx, theme, result, i, groups[i]);
}

// ==== Progress panels ====

std::string capacityConfiguration(const domain::CapacityResult& result, const domain::CapacityCase& c) {
  std::string requests = c.Parallel == 1 ? "1 request" : fmt::format("{} requests", c.Parallel);
  // The request count applies to each model, so a group says so: 4 requests on two models reads "4
  // requests/model".
  if (c.ModelIDs.size() > 1) requests += "/model";
  return fmt::format("{} · {} context · {}", groupName(result, c.ModelIDs), domain::ContextLabel(c.ContextSize),
                     requests);
}

// Serves a running test and a finished one alike: the spinner, the stop button, the stage and the
// current configuration appear only during a run, the failure reason only after it.
void capacityProgressPanel(const ui::Context& ctx, const ui::Theme& theme, const ModelRuntimeProps& props) {
  const domain::CapacityResult* result = props.CapacityResult;
  if (result == nullptr) return;
  const bool running = props.CapacityRunning;
  const int64_t total = result->Options.CaseCount();
  const int64_t done = static_cast<int64_t>(result->Cases.size());
  // The order decides when several conditions hold: a run that was stopped is called stopped even
  // if its status also reports a failure. "Interrupted" remains for a result that has ended
  // without any of these marks and without a completion time.
  std::string title = running                             ? "Capacity test running"
                      : result->Stopped                   ? "Capacity test stopped"
                      : result->BudgetExhausted           ? "Capacity test time limit"
                      : failedRun(props.BenchmarkStatus)  ? "Capacity test failed"
                      : result->CompletedAt != 0          ? "Capacity test complete"
                                                          : "Capacity test interrupted";
  std::string count = fmt::format("{} / {} complete", done, total);
  // The divisor is at least 1, so a plan with no cases gives 0 instead of a division by zero. 3 of
  // 12 cases give 0.25.
  double fraction = static_cast<double>(done) / static_cast<double>(std::max<int64_t>(total, 1));
  // Here the number of tests is not fixed beforehand, so the count is shown without a total and
  // the bar measures finished searches instead: 3 of 8 give 0.375.
  if (result->Options.AdaptiveSearch()) {
    count = fmt::format("{} tests complete", done);
    // The live progress is read during a run and the result's own count afterwards, so the bar
    // does not depend on progress data once the test has ended.
    int64_t searched = running ? props.CapacityProgress.CompletedSearches : result->CompletedSearches;
    fraction = static_cast<double>(searched) / static_cast<double>(std::max<int64_t>(searchCount(result->Options), 1));
  }

  ctx.Key(ui::anyKey(std::string("capacity-progress")));
  progressFrame(ctx, theme, "Capacity progress panel").Children([&] {
    ui::Row(ctx).FillWidth().Gap(10).AlignItems(ui::AlignCenter).Children([&] {
      if (running) activitySpinner(ctx, theme);
      ui::Text(ctx, title).FontSize(14).Bold().Grow(1);
      muted(ctx, theme, responseBackendLabel(result->Backend), 11);
      if (running) {
        ui::Button(ctx, "Stop capacity test").Height(30).FontSize(12).OnClick([f = props.OnStopBenchmark] {
          if (f) f();
        });
      }
    });
    ui::Progress(ctx, fraction)
        .Label("Capacity overall progress")
        .FillWidth()
        .Tooltip("Completed context/model searches. Adaptive request counts are selected as results arrive; untested "
                 "points are not measurements.");
    ui::Row(ctx).FillWidth().Gap(10).AlignItems(ui::AlignCenter).Children([&] {
      ui::Row(ctx).Label("Capacity completed count").Grow(1).Children([&] { muted(ctx, theme, count, 12); });
      if (running) {
        const std::string& stage = props.CapacityProgress.Stage;
        const std::string shown = stage.empty() ? "Preparing tests" : stage;
        ui::Text(ctx, shown).Label("Capacity current stage").Description(shown).FontSize(12);
      }
    });
    // An Index of 0 is taken to mean that no case has begun, and the configuration line is then
    // left out.
    if (running && props.CapacityProgress.Index > 0) {
      const std::string configuration = capacityConfiguration(*result, props.CapacityProgress.Case);
      ui::Text(ctx, configuration)
          .Label("Capacity current configuration")
          .Description(configuration)
          .FillWidth()
          .FontSize(12);
    }
    if (!running && failedRun(props.BenchmarkStatus)) {
      // The cut is within bounds because failedRun has just confirmed the prefix. "Capacity test
      // failed: out of memory" leaves "out of memory" once the space is trimmed.
      std::string reason(base::strings::TrimSpace(std::string_view(props.BenchmarkStatus).substr(kFailedPrefix.size())));
      muted(ctx, theme, reason, 12).TextColor(failureColor).Label("Benchmark status").Description(reason).FillWidth();
    }
  });
}

// Draws the running state without checking that a test runs, so the caller decides when to show
// it. There is no bar; the status text is the only sign of how far the test has come.
void quickBenchmarkProgressPanel(const ui::Context& ctx, const ui::Theme& theme, const ModelRuntimeProps& props) {
  progressFrame(ctx, theme, "Quick benchmark progress panel").Children([&] {
    ui::Row(ctx).FillWidth().Gap(10).AlignItems(ui::AlignCenter).Children([&] {
      activitySpinner(ctx, theme);
      ui::Text(ctx, "Speed test running").FontSize(14).Bold().Grow(1);
      ui::Button(ctx, "Stop benchmark").Height(30).FontSize(12).OnClick([f = props.OnStopBenchmark] {
        if (f) f();
      });
    });
    ui::Text(ctx, props.ModelName + " · " + responseBackendLabel(props.Info.Backend) + " · " +
                      domain::ContextLabel(props.Info.ContextSize) + " context")
        .FillWidth()
        .FontSize(12);
    ui::Row(ctx).Label("Benchmark status").FillWidth().Children([&] {
      muted(ctx, theme, props.BenchmarkStatus, 12).FillWidth();
    });
  });
}

}  // namespace murlo::components
