// The processors this process may run on.
#pragma once

#include <cstdint>

namespace base::os {

// The number of logical processors the calling thread may be scheduled on: its CPU affinity
// (as `taskset` or a job object sets it), not every processor of the machine. Always at
// least 1. Work split across threads sizes itself by this, so that a process confined to one
// core does not start eight workers that only take turns.
int64_t NumCPU();

}  // namespace base::os
