// The memory and placement charts of the Models page: a stacked bar of coloured segments
// against a scale, with an optional budget marker and the part beyond the budget in red; the
// key that goes with a bar; a titled allocation chart; and the split of a loaded model's
// layers between GPU and CPU. A bar is one element whose paint hook draws every segment, so
// a long list of bars (one per context size) stays cheap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/domain/model.h"
#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

// One coloured part of a bar. bytes is a byte count for memory, a layer count for the
// placement chart and a speed times 1000 for the benchmark's run bars.
struct memorySegment {
  std::string name;
  int64_t bytes = 0;
  kivo::ui::Color color;
};

// The sum of the segments' sizes; it saturates instead of wrapping around on absurd readings.
int64_t segmentTotal(const std::vector<memorySegment>& segments);

// A bar of the segments against the larger of their total and capacity. Only the first of
// marks is read: the budget, which draws a marker and the over-budget part; no marks, no
// budget. label names the bar for assistive technology; the bar shows no text.
void memoryBar(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& label,
               const std::vector<memorySegment>& segments, int64_t capacity, const std::vector<int64_t>& marks);
// The key of a bar: one entry per segment that has a size, then the budget's two entries.
void memoryLegend(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                  const std::vector<memorySegment>& segments, const std::vector<int64_t>& marks);
// A title with the total (and the capacity when there is one), the bar and its key.
void allocationChart(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& title,
                     const std::vector<memorySegment>& segments, int64_t capacity);
// Where the running engine's layers are: on the GPU or spilled over to the CPU.
void placementChart(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::string& backend,
                    const domain::MemoryInfo& memory);

}  // namespace murlo::components
