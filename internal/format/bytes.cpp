#include "internal/format/bytes.h"

#include <fmt/format.h>

#include <utility>

namespace murlo::format {

// {fmt} rounds the exact binary value correctly, so 999999999 bytes read "1000.0 MB": the
// unit changes only at the threshold, never through rounding.
// Below a megabyte the figure would read "0.0 MB" for a file that is there: small sizes keep
// their own unit, whole bytes below a kilobyte. Nothing at all stays "0.0 MB".
std::string FormatBytes(int64_t bytes) {
  if (bytes != 0 && bytes > -1000 && bytes < 1000) return fmt::format("{} B", bytes);
  if (bytes != 0 && bytes > -1000000 && bytes < 1000000) return fmt::format("{:.1f} kB", static_cast<double>(bytes) / 1e3);
  if (bytes < 1000000000) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
  return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9);
}

// Past a thousand gibibytes the larger units keep the figure short: a reading of a broken
// counter (up to 8 EiB) would otherwise run to a dozen digits and overflow its table cell.
std::string MemoryBytes(int64_t bytes) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  constexpr int64_t kGiB = int64_t{1} << 30;
  if (bytes != 0 && bytes > -1024 && bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes != 0 && bytes > -kMiB && bytes < kMiB) return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / 1024.0);
  if (bytes < kGiB) {
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  }
  static constexpr std::pair<int, const char*> kLarge[] = {{60, "EiB"}, {50, "PiB"}, {40, "TiB"}};
  for (const auto& [shift, unit] : kLarge) {
    int64_t size = int64_t{1} << shift;
    if (bytes >= size) return fmt::format("{:.2f} {}", static_cast<double>(bytes) / static_cast<double>(size), unit);
  }
  return fmt::format("{:.2f} GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

}  // namespace murlo::format
