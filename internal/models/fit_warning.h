// The one-sentence warning shown beside a model when it is unlikely to fit the machine: a
// hard warning when the weights alone exceed the memory they must live in, a soft one when
// weights, KV cache and overhead together do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/domain/model.h"

namespace murlo::models {

// The warning for running `model` at `context_size` on `backend`, measured against the
// reading `memory` (the primary GPU device's memory, or the machine's RAM for the CPU and
// Metal); empty when there is nothing to warn about or the reading does not tell.
std::string FitWarning(const domain::CacheProfile& profile, int64_t context_size,
                       std::string_view backend, const domain::Model& model,
                       const domain::MemoryInfo& memory);

}  // namespace murlo::models
