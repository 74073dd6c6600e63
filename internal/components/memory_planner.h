// The memory planner's parts: before a model is loaded, the user picks a model, a compute
// choice and a memory budget, and sees the model's estimated memory at the configured context
// and at every context size it supports, each against the budget. The estimates come from
// the models package; the planner only chooses their inputs and shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/components/memory_charts.h"
#include "internal/components/model_library.h"

namespace murlo::components {

// The planner's choices, kept on its column between frames.
struct plannerState {
  std::string Model;   // the chosen model's option label
  std::string Budget;  // the budget field's text, in GiB
  std::string Backend;
  bool AutomaticBudget = true;  // the budget follows the detected memory of Backend
};

// A model's option label: its name, then " · " and its quantisation when it has one.
std::string plannerChoice(const PlannerModel& m);
// The detected memory for a compute choice: the system's for the CPU and Metal, else the
// total of the choice's primary device; 0 when nothing was detected.
int64_t plannerBudget(const MemoryPlannerProps& props, const std::string& backend);
// The context size the planner estimates at, from a context label and the model's maximum.
int64_t plannerContext(const std::string& label, const domain::Model& model);
// An estimate as the three segments of its bars: the model, the context cache, the workspace.
std::vector<memorySegment> estimateSegments(const domain::MemoryEstimate& e);
// The budget in bytes that a budget text stands for, or 0 when the text is not a budget.
// automatic gives the detected bytes exactly instead of the rounded text.
int64_t plannerBudgetBytes(const std::string& text, bool automatic, int64_t detected);

// The model select bound to *value; returns the chosen model (an empty one for no models).
PlannerModel plannerModelControl(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                                 const std::vector<PlannerModel>& models, std::string* value);
// The estimate block with its bar against the budget and its fit sentence.
void plannerEstimate(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& title,
                     const domain::MemoryEstimate& estimate, int64_t budget, const std::string& backend,
                     int64_t context);

}  // namespace murlo::components
