/*
 * Walks the metadata entries of a GGUF file, keeps the numbers that size a KV cache, and sums them
 * over the layers into bytes per token. Data runs from readCacheProfile through cacheMetadataValue
 * into a map of key to numbers, which ProfileOf reads once the architecture is known. The entries
 * are packed one after another, so each has to be consumed in order, wanted or not.
 * CatalogCacheProfile yields the same kind of profile from a fixed table. EstimateMemory
 * multiplies either one by rounded cell counts and adds weights, projector and overhead.
 */
#include "internal/models/cache_profile.h"

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

namespace murlo::models {

using base::Error;
using base::Result;
using domain::CacheProfile;

namespace {

constexpr std::string_view kFileSource = "GGUF metadata \u00b7 F16 cache";
constexpr std::string_view kCatalogSource = "Publisher configuration \u00b7 F16 cache";
constexpr int64_t kBytesPerElement = 2;  // F16 keys and values
// Checked before the reserve, so a corrupt count can't ask for a huge allocation. It equals the
// layer limit in ProfileOf, so a list with one number per layer fits.
constexpr uint64_t kMaxArrayElements = 4096;

constexpr std::string_view kArchitectures[] = {"llama",  "gemma", "gemma2", "gemma3",  "gemma4",
                                                "gemma4unified", "qwen2", "qwen3", "qwen3moe"};

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The keys whose numbers the profile needs; everything else is skipped unread.
bool IsCacheKey(std::string_view key) {
  // The architecture prefix is not compared, since the entry naming it may come later in the file
  // than these keys.
  if (EndsWith(key, ".block_count") || EndsWith(key, ".embedding_length")) return true;
  if (!Contains(key, ".attention.")) return false;
  // Substring matches also admit head_count_kv, key_length_swa and sliding_window_pattern. A stray
  // key such as head_count_note gets into the map too, but is not looked up.
  return Contains(key, "head_count") || Contains(key, "key_length") ||
         Contains(key, "value_length") || Contains(key, "sliding_window") ||
         EndsWith(key, "shared_kv_layers");
}

// Values stay under their full keys and the architecture is put in front at lookup, so entries
// written for another architecture are not found.
class Metadata {
 public:
  Metadata(std::string arch, std::map<std::string, std::vector<int64_t>> values)
      : arch_(std::move(arch)), values_(std::move(values)) {}

  // The value of `suffix` for layer i: one number holds for every layer, a list has one
  // number per layer (0 beyond its end), no entry is 0.
  int64_t At(std::string_view suffix, size_t i) const {
    const std::vector<int64_t>* v = List(suffix);
    // An entry whose type holds no number is stored as an empty list and reads like a missing one.
    if (!v || v->empty()) return 0;
    if (v->size() == 1) return (*v)[0];
    return i < v->size() ? (*v)[i] : 0;
  }
  // Gives the raw list where its length matters, which At hides. The pointer is null when there is
  // no entry and otherwise lives as long as this object.
  const std::vector<int64_t>* List(std::string_view suffix) const {
    auto it = values_.find(arch_ + "." + std::string(suffix));
    return it == values_.end() ? nullptr : &it->second;
  }

 private:
  std::string arch_;
  std::map<std::string, std::vector<int64_t>> values_;
};

// Whether layer i caches only the sliding window.
Result<bool> IsSliding(const std::string& arch, const std::vector<int64_t>& pattern,
                       int64_t blocks, int64_t window, int64_t i) {
  if (window < 1) return false;
  // Tested before the one-entry form, so in a one-layer model a single number is a flag, not a
  // period: {1} makes layer 0 sliding, where a period of 1 would make it full.
  if (static_cast<int64_t>(pattern.size()) == blocks) return pattern[i] != 0;
  // A period of 4 makes layers 3 and 7 full, as (3 + 1) % 4 is 0.
  if (pattern.size() == 1 && pattern[0] > 0) return (i + 1) % pattern[0] != 0;
  // Defaults by architecture, reached when the pattern is missing or its length fits neither form:
  // gemma3 keeps layers 5, 11, 17 full, gemma2 the odd ones.
  if (arch == "gemma3") return (i + 1) % 6 != 0;
  if (arch == "gemma2") return i % 2 == 0;
  return Error("sliding cache pattern unavailable");
}

Result<CacheProfile> ProfileOf(const std::string& arch, const Metadata& md) {
  int64_t blocks = md.At("block_count", 0);
  int64_t shared = md.At("attention.shared_kv_layers", 0);
  // Requiring shared below blocks leaves at least one layer to measure, and the upper limit bounds
  // the loop.
  if (blocks < 1 || blocks > 4096 || shared < 0 || shared >= blocks) {
    return Error("invalid cache layer counts");
  }
  CacheProfile p;
  int64_t window = md.At("attention.sliding_window", 0);
  p.SlidingWindow = window;
  p.Source = kFileSource;
  static const std::vector<int64_t> kNoPattern;
  const std::vector<int64_t>* pattern = md.List("attention.sliding_window_pattern");
  if (!pattern) pattern = &kNoPattern;

  // Trailing shared layers reuse another layer's cache and add nothing.
  for (int64_t i = 0; i < blocks - shared; ++i) {
    BASE_ASSIGN(bool sliding, IsSliding(arch, *pattern, blocks, window, i));
    size_t layer = static_cast<size_t>(i);
    int64_t heads = md.At("attention.head_count_kv", layer);
    int64_t key = md.At("attention.key_length", layer);
    int64_t value = md.At("attention.value_length", layer);
    if (sliding) {
      // Only a positive number replaces the general width, so a model without the separate entries
      // keeps the same width on both kinds of layer.
      if (int64_t k = md.At("attention.key_length_swa", layer); k > 0) key = k;
      if (int64_t v = md.At("attention.value_length_swa", layer); v > 0) value = v;
    }
    // Width derived from the embedding: 2048 / 8 heads = 256. This comes before the value
    // fallback, which copies the finished key width. A negative width is left alone and fails the
    // range check.
    if (key == 0) {
      int64_t head_count = md.At("attention.head_count", layer);
      if (head_count > 0) key = md.At("embedding_length", layer) / head_count;
    }
    if (value == 0) value = key;
    // These limits also rule out overflow: one layer costs at most 4096 × 16384 × 2 = 2^27 bytes,
    // and 4096 such layers 2^39.
    if (heads < 1 || heads > 4096 || key < 1 || key > 8192 || value < 1 || value > 8192) {
      return Error("cache dimensions unavailable");
    }
    int64_t bytes = heads * (key + value) * kBytesPerElement;
    (sliding ? p.SlidingBytesPerToken : p.FullBytesPerToken) += bytes;
  }
  return p;
}

// n rounded up to the next multiple of 256, as the server sizes its cache.
int64_t RoundCells(int64_t n) { return (n + 255) / 256 * 256; }

}  // namespace

// Each successful branch must consume exactly the bytes of its value, because the next key is read
// from where it stops. Arrays call back in here once per element.
Result<std::vector<int64_t>> cacheMetadataValue(GGUFReader& r, uint32_t type) {
  switch (type) {
    case kGGUFUint8:
    case kGGUFBool: {
      BASE_ASSIGN(uint8_t v, r.U8());
      return std::vector<int64_t>{v};
    }
    case kGGUFUint32: {
      BASE_ASSIGN(uint32_t v, r.U32());
      return std::vector<int64_t>{static_cast<int64_t>(v)};
    }
    case kGGUFInt32: {
      BASE_ASSIGN(uint32_t v, r.U32());
      // Going through int32_t keeps the sign: the bits 0xFFFFFFFF become -1, not 4294967295.
      return std::vector<int64_t>{static_cast<int64_t>(static_cast<int32_t>(v))};
    }
    case kGGUFUint64: {
      BASE_ASSIGN(uint64_t v, r.U64());
      if (v > (uint64_t{1} << 32)) return Error("cache metadata exceeds limit");
      return std::vector<int64_t>{static_cast<int64_t>(v)};
    }
    case kGGUFInt64: {
      BASE_ASSIGN(uint64_t v, r.U64());
      return std::vector<int64_t>{static_cast<int64_t>(v)};
    }
    case kGGUFArray: {
      BASE_ASSIGN(uint32_t elem, r.U32());
      BASE_ASSIGN(uint64_t count, r.U64());
      // Refusing arrays of arrays keeps the recursion to one level.
      if (count > kMaxArrayElements || elem == kGGUFArray) {
        return Error("invalid cache metadata array");
      }
      std::vector<int64_t> out;
      out.reserve(static_cast<size_t>(count));
      for (uint64_t i = 0; i < count; ++i) {
        BASE_ASSIGN(std::vector<int64_t> one, cacheMetadataValue(r, elem));
        // An element without a number, such as a float, comes back empty. It fails the whole
        // array, since dropping it would shift the later layers' numbers.
        if (one.size() != 1) return Error("invalid cache metadata element");
        out.push_back(one[0]);
      }
      return out;
    }
    default:
      BASE_TRY(skipGGUFValue(r, type));
      return std::vector<int64_t>{};
  }
}

Result<CacheProfile> readCacheProfile(GGUFReader& r) {
  BASE_ASSIGN(GGUFHeader h, readGGUFHeader(r, Error("invalid GGUF header")));
  if ((h.Version != 2 && h.Version != 3) || h.EntryCount > kGGUFMaxEntries) {
    return Error("unsupported GGUF metadata");
  }
  std::string arch;
  std::map<std::string, std::vector<int64_t>> values;
  for (uint64_t i = 0; i < h.EntryCount; ++i) {
    BASE_ASSIGN(std::string key, ggufString(r));
    BASE_ASSIGN(uint32_t type, r.U32());
    if (key == "general.architecture" && type == kGGUFString) {
      BASE_ASSIGN(arch, ggufString(r));
    } else if (IsCacheKey(key)) {
      // Assignment lets the last of several entries with the same key win.
      BASE_ASSIGN(values[key], cacheMetadataValue(r, type));
    } else {
      BASE_TRY(skipGGUFValue(r, type));
    }
  }
  // Checked after the loop because the architecture may stand anywhere among the entries. A file
  // that never names one ends here too, with nothing after "for".
  if (std::find(std::begin(kArchitectures), std::end(kArchitectures), arch) ==
      std::end(kArchitectures)) {
    return Error(fmt::format("cache estimates unavailable for {}", arch));
  }
  return ProfileOf(arch, Metadata(arch, std::move(values)));
}

Result<CacheProfile> ReadCacheProfile(std::string_view path) {
  BASE_ASSIGN(GGUFReader r, GGUFReader::Open(path));
  return readCacheProfile(r);
}

CacheProfile CatalogCacheProfile(std::string_view id) {
  struct Row {
    std::string_view id;
    int64_t full, sliding, window;
  };
  // The IDs must match those in catalog.cpp. A catalogue model without a row gets the zero
  // profile, which EstimateMemory turns down because full + sliding is 0.
  static constexpr Row kRows[] = {
      {"gemma4-e2b", 6144, 12288, 512},      {"gemma4-e4b", 16384, 40960, 512},
      {"gemma4-12b", 16384, 327680, 1024},   {"gemma4-26b-a4b", 20480, 204800, 1024},
      {"gemma4-31b", 81920, 819200, 1024},
  };
  for (const Row& row : kRows) {
    if (row.id == id) {
      return CacheProfile{row.full, row.sliding, row.window, std::string(kCatalogSource)};
    }
  }
  return {};
}

domain::MemoryEstimate EstimateMemory(const CacheProfile& profile, int64_t ctx,
                                      std::string_view backend, const domain::Model& model) {
  // With at most 2^20 cells, each product below stays within 2^50 and their sum fits int64_t.
  constexpr int64_t kMaxBytesPerToken = 1073741824;
  domain::MemoryEstimate e;
  e.WeightBytes = model.Size;
  const int64_t full = profile.FullBytesPerToken;
  const int64_t sliding = profile.SlidingBytesPerToken;
  bool valid = model.Size > 0 && ctx >= 512 && ctx <= 1048576 &&
               (model.MaxContext <= 0 || ctx <= model.MaxContext) && full >= 0 && sliding >= 0 &&
               full + sliding > 0 && full <= kMaxBytesPerToken && sliding <= kMaxBytesPerToken;
  if (!valid) return e;

  e.KVCacheBytes = full * RoundCells(ctx);
  if (sliding > 0) {
    // Leaves with Valid still false, though the full layers' part is already in KVCacheBytes.
    if (profile.SlidingWindow < 1 || profile.SlidingWindow > 1048576) return e;
    // A window of 512 at context 8192 needs 1024 cells; at context 600 the context is the smaller
    // and rounds up to 768.
    e.KVCacheBytes += sliding * RoundCells(std::min(profile.SlidingWindow + 512, ctx));
  }
  if (model.Projector) {
    // The projector shares the weights' memory where the backend keeps it beside them; on
    // the others it stays in system memory and is reported apart.
    if (backend == "metal" || backend == "cpu" || backend == "cuda") {
      e.WeightBytes += model.Projector->Size;
    } else {
      e.ProjectorBytes = model.Projector->Size;
    }
  }
  constexpr int64_t kMinOverhead = 536870912;
  // The tenth overtakes the 512 MiB floor above 5 GiB. It is taken from model.Size, so a projector
  // added to the weights doesn't raise it.
  e.OverheadBytes = std::max(model.Size / 10, kMinOverhead);
  e.Valid = true;
  return e;
}

}  // namespace murlo::models
