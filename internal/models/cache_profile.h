// KV-cache profiles and the memory estimate: how many bytes one token of context costs a
// model (read from its GGUF metadata, or from the built-in table for catalogue models not yet
// downloaded), and from that the memory a model needs at a chosen context size. Models with
// sliding-window attention cache the whole context only on their full layers; the sliding
// layers keep a window, so the profile keeps the two apart.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/domain/model.h"
#include "internal/models/gguf.h"

namespace murlo::models {

// The profile of a model file. On any error the profile is all zero.
base::Result<domain::CacheProfile> ReadCacheProfile(std::string_view path);
base::Result<domain::CacheProfile> readCacheProfile(GGUFReader& r);

// One metadata value as numbers: one number for an integer or boolean, one per element for
// an array of them, none for types that hold no count (the value is skipped).
base::Result<std::vector<int64_t>> cacheMetadataValue(GGUFReader& r, uint32_t type);

// The built-in profile of a catalogue model; all zero for any other ID.
domain::CacheProfile CatalogCacheProfile(std::string_view id);

// The memory `model` needs at context size `ctx` on `backend`. Never fails: unusable input
// gives an estimate with Valid false that still reports the weights.
domain::MemoryEstimate EstimateMemory(const domain::CacheProfile& profile, int64_t ctx,
                                      std::string_view backend, const domain::Model& model);

}  // namespace murlo::models
