/*
 * Checks that the built-in tables agree with each other: the catalogue, the pinned file digests,
 * the replacements of retired IDs and the benchmark scores. The tests link them by model ID, and
 * by repository, revision and file name for the digests, so a change that one table makes alone
 * fails here. The expected IDs, order and counts are written out, so adding or moving a model
 * means changing this code too.
 */
#include "internal/models/catalog.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/models/ifbench.h"
#include "internal/pinned/pinned.h"

namespace murlo::models {
namespace {

// Only lower-case digits pass, and an empty text does not, which is why the digest checks below
// allow the empty case separately.
bool IsHex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Catalog, ElevenPinnedModelsInOfferOrder) {
  const auto& all = CatalogModels();
  std::vector<std::string> ids;
  for (const auto& m : all) ids.push_back(m.ID);
  // Comparing whole lists catches a missing, extra or moved model.
  EXPECT_EQ(ids, (std::vector<std::string>{"qwen35-2b", "qwen35-4b", "qwen35-9b", "gemma4-e2b",
                                           "gemma4-e4b", "gemma4-12b", "gemma4-26b-a4b",
                                           "gemma4-31b", "bonsai2-2b", "bonsai2-4b",
                                           "bonsai2-9b"}));
  for (const auto& m : all) {
    SCOPED_TRACE(m.ID);
    EXPECT_TRUE(m.LocalPath.empty());
    // Stops the test when the projector is missing, because the lines below dereference it.
    ASSERT_TRUE(m.Projector.has_value());
    // Unpinned digests stay empty, so that a download is refused before any byte is fetched.
    EXPECT_TRUE(m.SHA256.empty() || IsHex64(m.SHA256));
    EXPECT_TRUE(m.Projector->SHA256.empty() || IsHex64(m.Projector->SHA256));
    // Both files are named in the pinned data at the catalogue's revision: a revision or file
    // name changed on one side only would leave the file unpinned for good.
    EXPECT_TRUE(pinned::ModelFileDigest(m.Repo, m.Revision, m.Filename).has_value());
    EXPECT_TRUE(pinned::ModelFileDigest(m.Repo, m.Revision, m.Projector->Filename).has_value());
    // The length of a full Git commit hash in hex; a branch name such as main, which can move,
    // would fail.
    EXPECT_EQ(m.Revision.size(), 40u);
    EXPECT_GT(m.Size, 0);
    EXPECT_GT(m.Projector->Size, 0);
    EXPECT_FALSE(m.Description.empty());
    EXPECT_NE(m.Name.find(" \u00b7 "), std::string::npos);  // middle dot between blanks
  }
}

TEST(Catalog, Lookup) {
  domain::Model m = Lookup("gemma4-e4b");
  EXPECT_EQ(m, CatalogModels()[4]);
  EXPECT_EQ(m.Name, "Gemma 4 · E4B");
  EXPECT_EQ(m.Provider, "Google");
  EXPECT_EQ(m.Quantization, "QAT Q4_0");
  EXPECT_EQ(m.ParametersBillions, 8);
  EXPECT_EQ(m.MaxContext, 131072);
  EXPECT_EQ(m.Capabilities, (domain::ModelCapabilities{true, true, true}));
  EXPECT_EQ(m.URL(),
            "https://huggingface.co/google/gemma-4-E4B-it-qat-q4_0-gguf/resolve/"
            "4b4a2c1d584be7264f87aac328a1bc739ce81b6c/gemma-4-E4B_q4_0-it.gguf");
  // Model file plus projector: 5154941280 + 991552256 = 6146493536 bytes.
  EXPECT_EQ(m.DownloadSize(), 5154941280 + 991552256);

  // A retired ID is not followed to its replacement here; it gives the same empty record as an
  // empty ID.
  EXPECT_EQ(Lookup("gemma3-4b"), domain::Model{});
  EXPECT_EQ(Lookup(""), domain::Model{});
}

TEST(Catalog, RetiredIDsAndTheirReplacements) {
  const std::pair<const char*, const char*> cases[] = {
      {"gemma3-1b", "gemma4-e2b"}, {"gemma3-4b", "gemma4-e4b"},   {"qwen3-06b", "qwen35-2b"},
      {"qwen35-08b", "qwen35-2b"}, {"smollm2-135m", "gemma4-e4b"},
  };
  for (const auto& [retired, current] : cases) {
    EXPECT_EQ(ReplacementID(retired), current) << retired;
    EXPECT_EQ(Lookup(current).ID, current);  // every replacement is in the catalogue
  }
  // Neither a current catalogue ID nor one of another form has a replacement.
  EXPECT_EQ(ReplacementID("gemma4-e4b"), std::nullopt);
  EXPECT_EQ(ReplacementID("local-0123"), std::nullopt);
}

TEST(IFBench, SourcesAndScores) {
  auto sources = IFBenchSources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].Name, "Artificial Analysis");
  EXPECT_EQ(sources[1].Name, "Prism ML paper");
  EXPECT_EQ(sources[1].URL, sources[1].MethodologyURL);

  auto aa = IFBenchScores("Artificial Analysis");
  ASSERT_EQ(aa.size(), 16u);
  EXPECT_EQ(aa[0], (IFBenchScore{"qwen35-2b", true, 31.5}));
  EXPECT_EQ(aa[1], (IFBenchScore{"qwen35-2b", false, 29.1}));
  EXPECT_EQ(aa[15], (IFBenchScore{"gemma4-31b", false, 53.5}));

  auto prism = IFBenchScores("Prism ML paper");
  ASSERT_EQ(prism.size(), 6u);
  for (const auto& s : prism) EXPECT_TRUE(s.Thinking) << s.ModelID;
  EXPECT_EQ(prism[1], (IFBenchScore{"bonsai2-2b", true, 48.0}));

  // Every scored model is a catalogue model.
  for (const auto& source : sources) {
    // Lookup gives an empty record for an unknown ID, so a misspelt ModelID shows up as a
    // mismatch.
    for (const auto& s : IFBenchScores(source.Name)) EXPECT_EQ(Lookup(s.ModelID).ID, s.ModelID);
  }
  // Source names match exactly, case included, and an unknown one gives an empty list.
  EXPECT_TRUE(IFBenchScores("artificial analysis").empty());
  EXPECT_TRUE(IFBenchScores("").empty());
}

}  // namespace
}  // namespace murlo::models
