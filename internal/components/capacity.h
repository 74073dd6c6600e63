// The capacity test's views on the Benchmark tab: the form that chooses what to measure, the
// tables of measured cases, and the two boxed progress panels (capacity test and quick speed
// test) that the Models page pins above its content while a run is going.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/components/model_library.h"
#include "internal/domain/benchmark.h"
#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

// The "Capacity & parallelism" form; while a test runs, only its progress and results.
void capacityPanel(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ModelRuntimeProps& props);

// A labelled dropdown of integer choices bound to *option; a stored value that is not among
// the choices is offered too, so that it stays choosable. onChange runs after every choice.
void capacitySetting(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& label,
                     int64_t* option, std::vector<int64_t> choices, bool disabled, const std::string& suffix,
                     const std::function<void()>& onChange);
// The text a setting shows for a choice: "Unlimited" for 0, whole minutes for seconds.
std::string capacityChoiceLabel(int64_t choice, const std::string& suffix);

// The list with value added at the end (on) or its first occurrence removed (off); unchanged
// when the value already is, or is not, in it.
template <class T>
std::vector<T> capacityToggle(std::vector<T> list, const T& value, bool on) {
  auto at = std::find(list.begin(), list.end(), value);
  if (on && at == list.end()) list.push_back(value);
  if (!on && at != list.end()) list.erase(at);
  return list;
}

// One table per model group of the result's cases, with a "Copy CSV" header. The result is
// read again when "Copy CSV" is clicked, so it lives in the caller's state, as the options do.
// Only the rows near the window are built; boxes of their height stand in for the others.
void capacityResults(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const domain::CapacityResult& result);
// A case's cells (nine, or six when compact) and its row's tip: the error, the layers left on
// the CPU and, when compact, the figures of the columns left out.
std::vector<std::string> capacityCaseCells(const domain::CapacityResult& result, const domain::CapacityCase& c,
                                           bool compact);
std::string capacityCaseTooltip(const domain::CapacityResult& result, const domain::CapacityCase& c, bool compact);
// One row of such a table: the header (muted, each cell with its column's tip) or a case.
kivo::ui::Element capacityResultRow(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                                    const std::vector<std::string>& cells, bool header, const std::string& tooltip,
                                    bool compact);

// The boxed progress panels; the capacity one draws nothing without a result.
void capacityProgressPanel(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ModelRuntimeProps& props);
void quickBenchmarkProgressPanel(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                                 const ModelRuntimeProps& props);
// "Qwen 4B + Gem · 8K context · 4 requests/model": the case being measured.
std::string capacityConfiguration(const domain::CapacityResult& result, const domain::CapacityCase& c);

}  // namespace murlo::components
