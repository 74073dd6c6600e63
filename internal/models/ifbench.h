// Built-in instruction-following (IFBench) scores of catalogue models, shown on the models
// page, with the two sources they come from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murlo::models {

struct IFBenchScore {
  std::string ModelID;  // a catalogue ID
  bool Thinking = false;  // measured with reasoning on
  double Percent = 0;

  bool operator==(const IFBenchScore&) const = default;
};

struct IFBenchSource {
  std::string Name;  // also the key of IFBenchScores
  std::string URL;   // the source's report
  std::string MethodologyURL;
  std::string Note;  // one line shown under the scores

  bool operator==(const IFBenchSource&) const = default;
};

// The sources, "Artificial Analysis" first.
std::vector<IFBenchSource> IFBenchSources();

// The scores a source lists, in its order; none for an unknown source.
std::vector<IFBenchScore> IFBenchScores(std::string_view source);

}  // namespace murlo::models
