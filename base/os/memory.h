// Memory readings of the OS layer: the memory a process holds and the machine's physical
// memory. Readings never fail: what cannot be read is left zero and its flag false.
#pragma once

#include <cstddef>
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

// Large pages for a large buffer that is about to be filled. Every first touch of a page
// costs a page fault, and on a virtual machine a fault costs tens of microseconds: a frame of
// a few megabytes filled in 4 KiB pages spends more on faults than on its pixels. The system
// is asked to back [p, p + n) with 2 MiB pages where it can, at once for the large pages that
// lie whole inside it; a block that holds whole large pages is best allocated by
// LargePageCapacity. Only advice: the contents, and what the memory may be used for, are
// unchanged, and where the system has no such advice (or n is small) the call does nothing.
void AdviseLargePages(void* p, size_t n);
// The capacity to ask the allocator for, at least n, so that a block of n bytes or more fills
// whole large pages: large blocks are mapped on their own, at large-page boundaries when
// their mapping is a multiple of one, with a small header in front. n itself below one
// large page.
size_t LargePageCapacity(size_t n);

}  // namespace base::os
