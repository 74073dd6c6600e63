// Memory readings of the OS layer: the memory a process holds and the machine's physical
// memory. Readings never fail: what cannot be read is left zero and its flag false.
#pragma once

#include <cstdint>

namespace base::os {

struct ProcessMemoryInfo {
  uint64_t ResidentBytes = 0;  // the working set (resident set size)
  bool ResidentKnown = false;
  uint64_t SwapBytes = 0;      // the part swapped out, where the system reports it
  bool SwapKnown = false;
};

// The memory of the process `pid`; all unknown for a process that does not exist or
// cannot be queried.
ProcessMemoryInfo ProcessMemory(int pid);

struct PhysicalMemoryInfo {
  uint64_t Total = 0;      // installed physical memory the system can use
  uint64_t Available = 0;  // memory available to new work without swapping
};

// The machine's physical memory; zero fields when the system does not tell.
PhysicalMemoryInfo PhysicalMemory();

}  // namespace base::os
