/*
 * Checks the profile reader, the built-in table and the memory estimate against numbers worked out
 * by hand. Most reader tests assemble a small GGUF file in memory with GGUFWriter and pass its
 * bytes to readCacheProfile; one goes through a real file to cover ReadCacheProfile. Layers writes
 * models whose layers all differ in cost and LayerBytes computes the matching sums, so a layer
 * counted on the wrong side changes the result. The cases sit in tables, and SCOPED_TRACE names
 * the one that failed.
 */
#include "internal/models/cache_profile.h"

#include <gtest/gtest.h>

#include "testing/gguf/gguf_writer.h"
#include "testing/temp_dir.h"

namespace murlo::models {
namespace {

using domain::CacheProfile;
using domain::MemoryEstimate;
using testing_support::GGUFWriter;

constexpr int64_t MiB = 1 << 20;
constexpr int64_t GiB = int64_t{1} << 30;
// Written out again because the constant in cache_profile.cpp is local to that file; a change of
// wording has to be made in both.
constexpr const char* kSource = "GGUF metadata \u00b7 F16 cache";

// Runs the reader on bytes in memory. It shares only its name with the file-local ProfileOf in
// cache_profile.cpp, which it reaches through readCacheProfile.
base::Result<CacheProfile> ProfileOf(const GGUFWriter& w) {
  GGUFReader r = GGUFReader::FromBytes(w.Bytes());
  return readCacheProfile(r);
}

// Layer i has i+1 KV heads of width 128 for keys and values, so each layer's bytes per token,
// (i+1) × 512, tell which layers landed in which sum.
GGUFWriter Layers(const std::string& arch, int blocks) {
  std::vector<uint64_t> heads;
  // Layer 0 gets one head, not none, since a layer with 0 heads is refused.
  for (int i = 0; i < blocks; ++i) heads.push_back(i + 1);
  return std::move(GGUFWriter()
                       .String("general.architecture", arch)
                       .U32(arch + ".block_count", blocks)
                       .Array(arch + ".attention.head_count_kv", 4, heads)
                       .U32(arch + ".attention.key_length", 128));
}

// The sum expected for the given zero-based layers: {5, 11} gives (6 + 12) × 512 = 9216. The 512
// is (128 + 128) × 2 bytes; Layers writes only the key width, and the value width follows it.
int64_t LayerBytes(std::initializer_list<int> layers) {
  int64_t sum = 0;
  for (int i : layers) sum += (i + 1) * 512;
  return sum;
}

TEST(ReadCacheProfile, SplitsFullAndSlidingLayers) {
  struct Case {
    const char* name;
    GGUFWriter file;
    CacheProfile want;
  };
  // Expected values stand in the order full, sliding, window, source. In the wider-keys case the
  // sliding layers 0 to 4 have 15 heads together, so 15 × (256 + 64) × 2 = 9600, while layer 5
  // keeps width 128 and costs 3072. The shared-layers case needs no pattern, because without a
  // window IsSliding answers before it looks for one.
  const Case cases[] = {
      {"gemma3 default pattern: every sixth layer full",
       Layers("gemma3", 12).U32("gemma3.attention.sliding_window", 1024),
       {LayerBytes({5, 11}), LayerBytes({0, 1, 2, 3, 4, 6, 7, 8, 9, 10}), 1024, kSource}},
      {"gemma2 default pattern: even layers sliding",
       Layers("gemma2", 4).U32("gemma2.attention.sliding_window", 4096),
       {LayerBytes({1, 3}), LayerBytes({0, 2}), 4096, kSource}},
      {"a pattern per layer decides",
       Layers("gemma4", 4)
           .U32("gemma4.attention.sliding_window", 512)
           .Array("gemma4.attention.sliding_window_pattern", 7, {0, 1, 1, 0}),
       {LayerBytes({0, 3}), LayerBytes({1, 2}), 512, kSource}},
      {"a one-entry pattern makes every fourth layer full",
       Layers("llama", 8)
           .U32("llama.attention.sliding_window", 512)
           .Array("llama.attention.sliding_window_pattern", 5, {4}),
       {LayerBytes({3, 7}), LayerBytes({0, 1, 2, 4, 5, 6}), 512, kSource}},
      {"no window: every layer full", Layers("qwen3", 3), {LayerBytes({0, 1, 2}), 0, 0, kSource}},
      {"shared layers at the end add nothing",
       Layers("gemma4", 30).U32("gemma4.attention.shared_kv_layers", 10),
       {LayerBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), 0, 0,
        kSource}},
      {"wider keys and values on sliding layers",
       Layers("gemma3", 6)
           .U32("gemma3.attention.sliding_window", 1024)
           .U32("gemma3.attention.key_length_swa", 256)
           .U32("gemma3.attention.value_length_swa", 64),
       {LayerBytes({5}), (1 + 2 + 3 + 4 + 5) * (256 + 64) * 2, 1024, kSource}},
      {"key width from embedding length and head count",
       GGUFWriter()
           .String("general.architecture", "qwen2")
           .U64("qwen2.block_count", 2)
           .U32("qwen2.attention.head_count", 8)
           .U32("qwen2.attention.head_count_kv", 4)
           .U32("qwen2.embedding_length", 2048),
       {2 * 4 * (256 + 256) * 2, 0, 0, kSource}},
      {"value width of its own; later entry replaces an earlier one",
       GGUFWriter()
           .String("general.architecture", "qwen3moe")
           .U32("qwen3moe.block_count", 1)
           .U32("qwen3moe.attention.head_count_kv", 1)
           .U32("qwen3moe.attention.head_count_kv", 2)
           .I32("qwen3moe.attention.key_length", 128)
           .I64("qwen3moe.attention.value_length", 64)
           .String("qwen3moe.attention.head_count_note", "skipped"),
       {2 * (128 + 64) * 2, 0, 0, kSource}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<CacheProfile> got = ProfileOf(c.file);
    // Must come before the dereference below. A failure here ends the whole test, so later cases
    // don't run.
    ASSERT_TRUE(got.Ok()) << got.Err().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// Compares the exact error text, which shows which check refused the file and not merely that one
// did.
TEST(ReadCacheProfile, RefusesWhatItCannotMeasure) {
  struct Case {
    const char* name;
    // Raw bytes rather than a writer, so that a case can also be something GGUFWriter would not
    // produce, such as four bytes with the wrong magic.
    std::string file;
    const char* want;
  };
  // Several cases sit one past a limit: 4097 layers, width 8193, 2^32 + 1, 4097 array elements.
  // Those that append to Layers otherwise start from a readable model, so the added entry is what
  // gets refused. The last one announces 9 entries where Layers wrote 4, and the reader runs out
  // of bytes looking for the fifth key.
  const Case cases[] = {
      {"magic", "GGML", "invalid GGUF header"},
      {"version", GGUFWriter(4).Bytes(), "unsupported GGUF metadata"},
      {"entry count", GGUFWriter().EntryCount(65537).Bytes(), "unsupported GGUF metadata"},
      {"architecture", Layers("falcon", 2).Bytes(), "cache estimates unavailable for falcon"},
      {"no architecture", GGUFWriter().U32("llama.block_count", 2).Bytes(),
       "cache estimates unavailable for "},
      {"no layers", Layers("llama", 0).Bytes(), "invalid cache layer counts"},
      {"too many layers", GGUFWriter().String("general.architecture", "llama").U32("llama.block_count", 4097).Bytes(),
       "invalid cache layer counts"},
      {"all layers shared", Layers("gemma4", 2).U32("gemma4.attention.shared_kv_layers", 2).Bytes(),
       "invalid cache layer counts"},
      {"window without a pattern", Layers("llama", 2).U32("llama.attention.sliding_window", 512).Bytes(),
       "sliding cache pattern unavailable"},
      {"no heads", GGUFWriter().String("general.architecture", "llama").U32("llama.block_count", 1)
                       .U32("llama.attention.key_length", 128).Bytes(),
       "cache dimensions unavailable"},
      {"too wide", Layers("llama", 1).U32("llama.attention.value_length", 8193).Bytes(),
       "cache dimensions unavailable"},
      {"64-bit value", Layers("llama", 1).U64("llama.embedding_length", (uint64_t{1} << 32) + 1).Bytes(),
       "cache metadata exceeds limit"},
      {"long array", Layers("llama", 1).Array("llama.attention.head_count", 4, std::vector<uint64_t>(4097, 1)).Bytes(),
       "invalid cache metadata array"},
      {"array of arrays", Layers("llama", 1).Raw("llama.attention.head_count", 9,
                                                GGUFWriter::LE(9, 4) + GGUFWriter::LE(0, 8)).Bytes(),
       "invalid cache metadata array"},
      {"array of floats", Layers("llama", 1).Array("llama.attention.key_length", 6, {1}).Bytes(),
       "invalid cache metadata element"},
      {"cut short", Layers("llama", 1).EntryCount(9).Bytes(), "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GGUFReader r = GGUFReader::FromBytes(c.file);
    base::Result<CacheProfile> got = readCacheProfile(r);
    // Stops here if the file was accepted, since the next line reads the error.
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.Err().Text(), c.want);
  }
}

TEST(ReadCacheProfile, ReadsTheFileButNotItsTensors) {
  testing_support::TempDir tmp;
  // Tensor data past the metadata is never looked at, however it is damaged.
  ASSERT_TRUE(Layers("qwen3", 2).WriteFile(tmp.Join("m.gguf"), std::string(4096, '\xff')).Ok());
  base::Result<CacheProfile> got = ReadCacheProfile(tmp.Join("m.gguf"));
  ASSERT_TRUE(got.Ok()) << got.Err().Text();
  // Layers 0 and 1 cost 512 + 1024 = 1536 bytes per token; the damaged bytes behind the metadata
  // leave that unchanged.
  EXPECT_EQ(got->FullBytesPerToken, LayerBytes({0, 1}));
  // A file that can't be opened has to surface as an error, not as an empty profile.
  EXPECT_FALSE(ReadCacheProfile(tmp.Join("missing.gguf")).Ok());
}

TEST(CatalogCacheProfile, BuiltInRowsOnly) {
  EXPECT_EQ(CatalogCacheProfile("gemma4-e4b"),
            (CacheProfile{16384, 40960, 512, "Publisher configuration \u00b7 F16 cache"}));
  // Checks one field of the last row, so the search is seen to go past the first entries.
  EXPECT_EQ(CatalogCacheProfile("gemma4-31b").SlidingBytesPerToken, 819200);
  // This ID is in the catalogue but has no row in the table, so being a known model is not enough
  // to get a profile.
  EXPECT_EQ(CatalogCacheProfile("qwen35-4b"), CacheProfile{});
}

TEST(EstimateMemory, WeightsCacheAndOverhead) {
  domain::Model m;
  // Below 5 GiB, so the overhead is the 512 MiB floor; the 20 GiB model gets a tenth, 2 GiB.
  m.Size = 2 * GiB;
  domain::Model big = m;
  big.Size = 20 * GiB;
  // Lets one case sit exactly on the model's own limit and another one token above it, at 131073.
  big.MaxContext = 131072;
  domain::Model vision = m;
  vision.Projector = domain::ModelFile{"mmproj.gguf", "", 300 * MiB};
  // The same numbers as the gemma4-e4b row: both kinds of layer are present, so both products show
  // in the sum.
  const CacheProfile gemma{16384, 40960, 512, "x"};
  // No sliding part, so the cache is simply 100 bytes times the rounded context.
  const CacheProfile full{100, 0, 0, "x"};

  struct Case {
    const char* name;
    CacheProfile profile;
    int64_t ctx;
    const char* backend;
    domain::Model model;
    MemoryEstimate want;
  };
  // Expected values stand in the order weights, cache, overhead, projector, valid. A context of
  // 600 is shorter than 512 + 512, so both parts use 600 rounded up to 768 cells. Refused inputs
  // still report the weights. The last case also keeps 100 × 1024 for the full layers, because the
  // missing window is noticed only after that part is stored.
  const Case cases[] = {
      {"sliding window capped at window + 512", gemma, 8192, "vulkan", m,
       {2 * GiB, 16384 * 8192 + 40960 * 1024, 512 * MiB, 0, true}},
      {"context shorter than the window", gemma, 600, "vulkan", m,
       {2 * GiB, 16384 * 768 + 40960 * 768, 512 * MiB, 0, true}},
      {"large model: a tenth as overhead", full, 131072, "vulkan", big,
       {20 * GiB, 100 * 131072, 2 * GiB, 0, true}},
      {"projector apart on vulkan", full, 512, "vulkan", vision,
       {2 * GiB, 100 * 512, 512 * MiB, 300 * MiB, true}},
      {"projector in the weights on cuda", full, 512, "cuda", vision,
       {2 * GiB + 300 * MiB, 100 * 512, 512 * MiB, 0, true}},
      {"context too small", full, 300, "cpu", m, {2 * GiB, 0, 0, 0, false}},
      {"context above the model's", full, 131073, "cpu", big, {20 * GiB, 0, 0, 0, false}},
      {"context above the largest", full, 1048577, "cpu", m, {2 * GiB, 0, 0, 0, false}},
      {"no profile", CacheProfile{}, 4096, "cpu", m, {2 * GiB, 0, 0, 0, false}},
      {"absurd profile", CacheProfile{GiB + 1, 0, 0, ""}, 4096, "cpu", m, {2 * GiB, 0, 0, 0, false}},
      {"no size", full, 4096, "cpu", domain::Model{}, {0, 0, 0, 0, false}},
      {"sliding without a window keeps the full part", CacheProfile{100, 50, 0, ""}, 1000, "cpu", m,
       {2 * GiB, 100 * 1024, 0, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one wrong estimate doesn't hide the cases after it.
    EXPECT_EQ(EstimateMemory(c.profile, c.ctx, c.backend, c.model), c.want);
  }
}

}  // namespace
}  // namespace murlo::models
