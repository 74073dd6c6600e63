// The IFBench page's parts: published instruction-following scores of the catalogue models,
// as one row per model in a results table (an independent ranking, and a publisher's own
// comparison against same-size baselines) and a scatter plot of scores against model size.
// Everything shown is built into the program; the page only orders and draws it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/domain/model.h"
#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

// One catalogue model with its scores, in percent.
struct ifbenchRow {
  domain::Model model;
  std::optional<double> thinking;     // reasoning on
  std::optional<double> nonthinking;  // reasoning off
  std::optional<double> baseline;     // the publisher's same-size baseline, reasoning on
  std::string baselineName;           // empty when the catalogue lacks the baseline model
  bool selfReported = false;          // a score came from the publisher

  // The model's name, marked with " *" when a score is the publisher's own.
  std::string name() const;
};

// The rows of the catalogue models of a family ("All models", "Gemma 4", "Qwen3.5",
// "Bonsai 2"): independent rows first, by reasoning-on score from the highest, then the
// publisher's rows from the smallest model.
std::vector<ifbenchRow> ifbenchRows(const std::string& family);
// Orders rows in place: independent rows first, by reasoning-on score from the highest (rows
// without one last), then the publisher's rows by size; ties keep their order.
void ifbenchOrder(std::vector<ifbenchRow>& rows);
// The rows that are not self-reported, in their order.
std::vector<ifbenchRow> ifbenchRankedRows(const std::vector<ifbenchRow>& rows);
// The colour of a publisher's dots and bars.
kivo::ui::Color ifbenchColor(const std::string& provider);

// A model's name beside its dots, as the plot paints it.
struct label {
  float x = 0, y = 0;
  std::string name;
  kivo::ui::Color color;
};
// A model's name as its plot label shows it: no separators and no variant words.
std::string ifbenchLabelName(std::string name);
// Where a label landed, and whether it moved off its dots' height (it then gets a leader line).
struct placedLabel {
  label source;
  kivo::ui::Rect box;
  bool moved = false;
};
// Places the labels from the topmost down, each beside its dots (left of them when it would
// pass rightEdge) and pushed below every earlier label it would overlap.
std::vector<placedLabel> placeLabels(std::vector<label> labels, float rightEdge);

void ifbenchTable(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::vector<ifbenchRow>& rows);
void ifbenchModelName(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const ifbenchRow& row);
void ifbenchScore(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, std::optional<double> score,
                  bool thinking, const std::string& provider);
void ifbenchChart(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const std::vector<ifbenchRow>& rows);

}  // namespace murlo::components
