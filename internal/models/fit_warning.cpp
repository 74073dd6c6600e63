/*
 * Compares what a model needs with the total memory of the place it would run in, and words the
 * result. The capacity is picked first, from RAM or from one device; then the weights alone are
 * tested, and only if they pass is the full estimate tested, so at most one warning comes back.
 */
#include "internal/models/fit_warning.h"

#include <fmt/format.h>

#include "internal/format/bytes.h"
#include "internal/models/cache_profile.h"
#include "internal/platform/backends.h"

namespace murlo::models {

namespace {

bool SharesSystemMemory(std::string_view backend) { return backend == "cpu" || backend == "metal"; }

}  // namespace

std::string FitWarning(const domain::CacheProfile& profile, int64_t context_size,
                       std::string_view backend, const domain::Model& model,
                       const domain::MemoryInfo& memory) {
  const bool ram = SharesSystemMemory(backend);
  int64_t capacity = 0;
  if (ram) {
    capacity = memory.SystemTotal;
  } else {
    const std::string device = platform::PrimaryDevice(backend);
    for (const auto& d : memory.Devices) {
      if (d.ID == device) {
        capacity = d.TotalBytes;
        break;
      }
    }
  }
  // The capacity is still 0 here when no device ID matched; without both figures there is nothing
  // to compare.
  if (capacity <= 0 || model.Size <= 0) return "";

  // The floor comes before the cap, so a model whose maximum is below 512 keeps that maximum. A
  // request of 200000 on a 131072 model becomes 131072.
  int64_t ctx = std::max<int64_t>(context_size, 512);
  if (model.MaxContext > 0 && model.MaxContext < ctx) ctx = model.MaxContext;
  const domain::MemoryEstimate estimate = EstimateMemory(profile, ctx, backend, model);

  int64_t weights = model.Size;
  // With 3 GiB of weights and a 1 GiB projector, cpu, metal and cuda test 4 GiB, other backends 3
  // GiB.
  if (model.Projector && (ram || backend == "cuda")) weights += model.Projector->Size;

  using format::MemoryBytes;
  if (weights > capacity) {
    if (!ram) {
      return fmt::format(
          "Won\u2019t fit fully on your GPU. Model weights need {}; your GPU has {}. Some layers "
          "must run on the CPU, which can make replies much slower. Loading can fail if RAM is "
          "also insufficient.",
          MemoryBytes(weights), MemoryBytes(capacity));
    }
    return fmt::format(
        "Not enough {} for this model. Weights need {}; this computer has {}. Loading may fail "
        "or use slow disk swapping.",
        "RAM", MemoryBytes(weights), MemoryBytes(capacity));
  }
  // An estimate that is not valid gives no warning, and a need equal to the capacity passes.
  if (estimate.Valid && capacity < estimate.Total()) {
    if (!ram) {
      return fmt::format(
          "May exceed GPU memory at {} context. Estimated need: {}; GPU capacity: {}. CPU "
          "spillover can make replies much slower. Try less context or a smaller model.",
          domain::ContextLabel(ctx), MemoryBytes(estimate.Total()), MemoryBytes(capacity));
    }
    return fmt::format(
        "May exceed {} at {} context. Estimated need: {}; capacity: {}. Try less context or a "
        "smaller model.",
        "RAM", domain::ContextLabel(ctx), MemoryBytes(estimate.Total()), MemoryBytes(capacity));
  }
  return "";
}

}  // namespace murlo::models
