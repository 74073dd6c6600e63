#include "internal/format/bytes.h"

#include <fmt/format.h>

namespace murlo::format {

// {fmt} rounds the exact binary value correctly, so 999999999 bytes read "1000.0 MB": the
// unit changes only at the threshold, never through rounding.
std::string FormatBytes(int64_t bytes) {
  if (bytes < 1000000000) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
  return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9);
}

std::string MemoryBytes(int64_t bytes) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  constexpr int64_t kGiB = int64_t{1} << 30;
  if (bytes < kGiB) {
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  }
  return fmt::format("{:.2f} GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

}  // namespace murlo::format
