/*
 * Keeps the benchmark tables as literals and builds a fresh vector at every call, so a caller may
 * change what it gets. The two functions are tied together by the name constants: a source's Name,
 * passed back to IFBenchScores, selects that source's table.
 */
#include "internal/models/ifbench.h"

namespace murlo::models {

namespace {

// Both the displayed name and the lookup key; spelling it out separately in either function could
// let the two drift apart.
constexpr std::string_view kArtificialAnalysis = "Artificial Analysis";
constexpr std::string_view kPrismPaper = "Prism ML paper";

// The paper is both the report and the description of its method.
constexpr std::string_view kPrismPaperURL =
    "https://github.com/PrismML-Eng/Bonsai-demo/blob/main/ternary-bonsai-2-whitepaper.pdf";

}  // namespace

std::vector<IFBenchSource> IFBenchSources() {
  return {
      {std::string(kArtificialAnalysis), "https://artificialanalysis.ai/evaluations/ifbench",
       "https://artificialanalysis.ai/methodology/intelligence-benchmarking#ifbench",
       "Independent evaluations · 294 prompts, 5 repeats. Bonsai results are not listed in "
       "this snapshot."},
      {std::string(kPrismPaper), std::string(kPrismPaperURL), std::string(kPrismPaperURL),
       "Publisher results · Table 6, Appendix A · EvalScope / vLLM, thinking on. Qwen baselines "
       "use BF16. Non-thinking results are not published."},
  };
}

std::vector<IFBenchScore> IFBenchScores(std::string_view source) {
  // The match is exact, case included: "artificial analysis" falls through to the empty result.
  if (source == kArtificialAnalysis) {
    // Per model the score with reasoning on comes first, then the one without.
    return {
        {"qwen35-2b", true, 31.5},      {"qwen35-2b", false, 29.1},
        {"qwen35-4b", true, 52.0},      {"qwen35-4b", false, 33.3},
        {"qwen35-9b", true, 66.7},      {"qwen35-9b", false, 37.8},
        {"gemma4-e2b", true, 38.0},     {"gemma4-e2b", false, 33.6},
        {"gemma4-e4b", true, 44.2},     {"gemma4-e4b", false, 40.5},
        {"gemma4-12b", true, 73.5},     {"gemma4-12b", false, 45.2},
        {"gemma4-26b-a4b", true, 72.4}, {"gemma4-26b-a4b", false, 45.4},
        {"gemma4-31b", true, 75.6},     {"gemma4-31b", false, 53.5},
    };
  }
  // Every row here has Thinking true, so looking for a model's score without reasoning in this
  // table finds nothing.
  if (source == kPrismPaper) {
    return {
        {"qwen35-2b", true, 34.33}, {"bonsai2-2b", true, 48.0}, {"qwen35-4b", true, 50.33},
        {"bonsai2-4b", true, 56.33}, {"qwen35-9b", true, 57.33}, {"bonsai2-9b", true, 57.0},
    };
  }
  // An unknown or empty name is no error, just an empty list.
  return {};
}

}  // namespace murlo::models
