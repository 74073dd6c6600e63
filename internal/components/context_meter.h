// The context meter: a small ring in the composer's toolbar that fills clockwise from the top
// as the conversation takes up the model's context window, with the exact numbers in its
// tooltip.
#pragma once

#include <cstdint>
#include <string>

#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

// The context meter's reading.
struct ContextUsage {
  int64_t Tokens = 0;    // tokens the conversation uses now
  int64_t Capacity = 0;  // the context window; below 1 the meter is not shown
  bool Exact = false;    // an exact count rather than an estimate; drawn alike
  bool Compacting = false;

  bool operator==(const ContextUsage&) const = default;
};

// The opacity of the slice filled under the arc, as a share of the arc's colour.
inline constexpr float kContextWedgeAlpha = 0.3f;

// Builds the meter under the current parent; nothing at all for a capacity below 1.
void ContextMeter(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ContextUsage& usage);

// The share of the window in use, clamped to 0..1; 0 for a capacity below 1.
double contextRatio(const ContextUsage& usage);
// "3072 / 4096 context tokens · 75%".
std::string contextTooltip(const ContextUsage& usage);

}  // namespace murlo::components
