// Byte counts as the user reads them: decimal units for download and file sizes, powers of
// two for memory. One decimal below a gigabyte, two from there on.
#pragma once

#include <cstdint>
#include <string>

namespace murlo::format {

// "512.0 MB", "1.00 GB" (units of 10^6 and 10^9 bytes).
std::string FormatBytes(int64_t bytes);

// "512.0 MiB", "1.00 GiB" (units of 2^20 and 2^30 bytes).
std::string MemoryBytes(int64_t bytes);

}  // namespace murlo::format
