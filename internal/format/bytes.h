// Byte counts as the user reads them: decimal units for download and file sizes, powers of
// two for memory. One decimal below a gigabyte, two from there on.
#pragma once

#include <cstdint>
#include <string>

namespace murlo::format {

// "109 B", "12.3 kB", "512.0 MB", "1.00 GB" (units of 10^3, 10^6 and 10^9 bytes).
std::string FormatBytes(int64_t bytes);

// "109 B", "12.0 KiB", "512.0 MiB", "1.00 GiB", "1.00 TiB" (units of 2^10 up to 2^60). A page
// that shows memory shows its file sizes in these units too, so that one page never mixes
// the two systems.
std::string MemoryBytes(int64_t bytes);

}  // namespace murlo::format
