/*
 * Turns a constant table of downloadable models into domain::Model values and finds them by ID.
 * The first call to CatalogModels runs FromEntry over the table, which also fetches the pinned
 * digest of each model file and its projector; later calls return the same vector. Lookup searches
 * that vector and hands out copies. ReplacementID works apart from it, on a small table that leads
 * from retired IDs to present ones.
 */
#include "internal/models/catalog.h"

#include <utility>

#include "internal/pinned/pinned.h"

namespace murlo::models {

namespace {

using domain::Model;
using domain::ModelCapabilities;
using domain::ModelFile;

// The rows below fill this by position, so a field added or moved here means changing each row.
// Many neighbours are plain strings, and two of them swapped would still compile.
struct Entry {
  const char* id;
  const char* name;
  const char* provider;
  const char* quantization;
  double billions;
  // In tokens; EstimateMemory refuses a context above it.
  int64_t max_context;
  ModelCapabilities capabilities;
  const char* description;
  const char* repo;
  // Part of the key under which the digests are pinned, so a new revision needs newly pinned
  // digests for both files.
  const char* revision;
  const char* filename;
  // In bytes. EstimateMemory takes it as the memory for the weights and bases the overhead on it.
  int64_t size;
  const char* projector;
  int64_t projector_size;
};

constexpr const char* kQwenSmall =
    "Lightweight everyday chat, coding, reasoning, and image understanding.";
constexpr const char* kBonsai =
    "Ternary Qwen3.5 derivative for compact reasoning and image understanding.";

// Row order is the order CatalogModels returns. IDs must be unique, as Lookup stops at the first
// match. The gemma4 IDs also select rows in CatalogCacheProfile, so renaming one only here would
// lose its built-in profile.
const Entry kEntries[] = {
    {"qwen35-2b", "Qwen3.5 · 2B", "Qwen", "Q4_K_M", 2, 262144, {true, false, true}, kQwenSmall,
     "unsloth/Qwen3.5-2B-GGUF", "f6d5376be1edb4d416d56da11e5397a961aca8ae",
     "Qwen3.5-2B-Q4_K_M.gguf", 1280835840, "mmproj-F16.gguf", 668227264},
    {"qwen35-4b", "Qwen3.5 · 4B", "Qwen", "Q4_K_M", 4, 262144, {true, false, true},
     "Balanced writing, coding, reasoning, and image understanding.",
     "unsloth/Qwen3.5-4B-GGUF", "e87f176479d0855a907a41277aca2f8ee7a09523",
     "Qwen3.5-4B-Q4_K_M.gguf", 2740937888, "mmproj-F16.gguf", 672423616},
    {"qwen35-9b", "Qwen3.5 · 9B", "Qwen", "Q4_K_M", 9, 262144, {true, false, true},
     "Larger vision-language model for harder reasoning and coding tasks.",
     "unsloth/Qwen3.5-9B-GGUF", "3885219b6810b007914f3a7950a8d1b469d598a5",
     "Qwen3.5-9B-Q4_K_M.gguf", 5680522464, "mmproj-F16.gguf", 918166080},
    {"gemma4-e2b", "Gemma 4 · E2B", "Google", "QAT Q4_0", 5.1, 131072, {true, true, true},
     "Compact reasoning, native tools, and image understanding.",
     "google/gemma-4-E2B-it-qat-q4_0-gguf", "675cff42a74c774d6cb76f76d8eacb49b48c9b93",
     "gemma-4-E2B_q4_0-it.gguf", 3349516256, "gemma-4-E2B-it-mmproj.gguf",
     986833664},
    {"gemma4-e4b", "Gemma 4 · E4B", "Google", "QAT Q4_0", 8, 131072, {true, true, true},
     "Everyday reasoning, native tools, and image understanding.",
     "google/gemma-4-E4B-it-qat-q4_0-gguf", "4b4a2c1d584be7264f87aac328a1bc739ce81b6c",
     "gemma-4-E4B_q4_0-it.gguf", 5154941280, "gemma-4-E4B-it-mmproj.gguf",
     991552256},
    {"gemma4-12b", "Gemma 4 · Unified 12B", "Google", "QAT Q4_0", 11.95, 262144,
     {true, true, true}, "Larger reasoning model with encoder-free image understanding.",
     "google/gemma-4-12B-it-qat-q4_0-gguf", "29d097773436b69ff9feafd636ab4cf873786537",
     "gemma-4-12b-it-qat-q4_0.gguf", 6975879296, "mmproj-gemma-4-12b-it-qat-q4_0.gguf", 175115616},
    {"gemma4-26b-a4b", "Gemma 4 · 26B A4B", "Google", "QAT Q4_0", 25.2, 262144,
     {true, false, true},
     "Mixture of experts: 4B active, 26B total. Requires memory for the full model.",
     "google/gemma-4-26B-A4B-it-qat-q4_0-gguf", "d1c082be9cf3c8a514acf63b8761f4b41935842e",
     "gemma-4-26B_q4_0-it.gguf", 14439363584, "gemma-4-26B-it-mmproj.gguf",
     1194828160},
    {"gemma4-31b", "Gemma 4 · 31B Dense", "Google", "QAT Q4_0", 30.7, 262144,
     {true, false, true}, "Flagship dense reasoning model for machines with ample memory.",
     "google/gemma-4-31B-it-qat-q4_0-gguf", "59dde24573e7e61570dba08b18a2e1fe246955ed",
     "gemma-4-31B_q4_0-it.gguf", 17651001568, "gemma-4-31B-it-mmproj.gguf",
     1200726368},
    {"bonsai2-2b", "Bonsai 2 · 2B", "Prism ML", "Ternary Q2_0", 2, 262144, {false, false, true},
     kBonsai, "prism-ml/Ternary-Bonsai-2-2B-gguf", "683f7be2629342a50987627b40881e54761a2430",
     "Ternary-Bonsai-2-2B-Q2_0.gguf", 546689504, "Ternary-Bonsai-2-2B-mmproj-Q8_0.gguf", 364664352},
    {"bonsai2-4b", "Bonsai 2 · 4B", "Prism ML", "Ternary Q2_0", 4, 262144, {false, false, true},
     kBonsai, "prism-ml/Ternary-Bonsai-2-4B-gguf", "8d6557168168f91ea6697a4a49ed2ef622b53adb",
     "Ternary-Bonsai-2-4B-Q2_0.gguf", 1212103520, "Ternary-Bonsai-2-4B-mmproj-Q8_0.gguf", 366894624},
    {"bonsai2-9b", "Bonsai 2 · 9B", "Prism ML", "Ternary Q2_0", 9, 262144, {false, false, true},
     kBonsai, "prism-ml/Ternary-Bonsai-2-9B-gguf", "5b2abb02362efbed46bbe204014b02837778b2c2",
     "Ternary-Bonsai-2-9B-Q2_0.gguf", 2556640128, "Ternary-Bonsai-2-9B-mmproj-Q8_0.gguf", 624229664},
};

// IDs of models earlier versions offered, and what a saved choice of them becomes.
constexpr std::pair<std::string_view, std::string_view> kRetired[] = {
    {"gemma3-1b", "gemma4-e2b"},  {"gemma3-4b", "gemma4-e4b"},
    {"qwen3-06b", "qwen35-2b"},   {"qwen35-08b", "qwen35-2b"},
    {"smollm2-135m", "gemma4-e4b"},
};

// A catalogue file's digest from the pinned data: empty until the file is pinned, and the
// downloader refuses a file without an expected digest before requesting a byte, so nothing is
// ever accepted unverified.
std::string Pinned(const Entry& e, std::string_view filename) {
  // The file name alone is not enough: the three Qwen rows all call their projector
  // mmproj-F16.gguf, and only repository and revision tell them apart.
  return std::string(pinned::ModelFileDigest(e.repo, e.revision, filename).value_or(""));
}

Model FromEntry(const Entry& e) {
  Model m;
  m.Capabilities = e.capabilities;
  // Set for each row, so catalogue models all carry a projector, which EstimateMemory counts into
  // the weights or reports apart depending on the backend.
  m.Projector = ModelFile{e.projector, Pinned(e, e.projector), e.projector_size};
  m.ID = e.id;
  m.Name = e.name;
  m.Description = e.description;
  m.Repo = e.repo;
  m.Revision = e.revision;
  m.Filename = e.filename;
  // Looked up separately from the projector's digest, so one of the two files can be pinned while
  // the other is not.
  m.SHA256 = Pinned(e, e.filename);
  m.Provider = e.provider;
  m.Quantization = e.quantization;
  m.ParametersBillions = e.billions;
  m.MaxContext = e.max_context;
  m.Size = e.size;
  return m;
}

}  // namespace

// The reference stays good while the program runs, and the vector is not changed after it is
// built.
const std::vector<Model>& CatalogModels() {
  // Built once, on the first call; C++ makes other threads that arrive meanwhile wait for it.
  // Digests are therefore those found at that moment.
  static const std::vector<Model> catalog = [] {
    std::vector<Model> out;
    for (const auto& e : kEntries) out.push_back(FromEntry(e));
    return out;
  }();
  return catalog;
}

// Returns a copy, which the caller may change without touching the catalogue. An unknown ID gives
// a default Model instead of an error, so the caller has to check for that.
Model Lookup(std::string_view id) {
  for (const auto& m : CatalogModels()) {
    if (m.ID == id) return m;
  }
  return Model{};
}

// Gives no value both for a current ID and for one never offered, so the result doesn't tell
// whether a model exists. For example, qwen3-06b becomes qwen35-2b.
std::optional<std::string> ReplacementID(std::string_view id) {
  for (const auto& [retired, current] : kRetired) {
    // The replacement is not looked up again, so each target in kRetired must itself be a current
    // ID. When a target is retired, the rows pointing to it have to change too.
    if (retired == id) return std::string(current);
  }
  return std::nullopt;
}

}  // namespace murlo::models
