// The CPU count from the calling thread's affinity mask (sched_getaffinity), which is where
// taskset and cgroup cpusets show; the count of online processors when the mask cannot be read.
#include "base/os/cpu.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

namespace base::os {

int64_t NumCPU() {
  // The band workers ask on every frame, so the common case allocates nothing: a cpu_set_t
  // holds masks of up to 1,024 processors; only larger machines need a bigger set.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
  }
  for (size_t cpus = 4 * CPU_SETSIZE; errno == EINVAL && cpus <= 64 * 1024; cpus *= 4) {
    std::vector<uint8_t> storage(CPU_ALLOC_SIZE(cpus));
    auto* big = reinterpret_cast<cpu_set_t*>(storage.data());
    if (sched_getaffinity(0, storage.size(), big) == 0) {
      int n = CPU_COUNT_S(storage.size(), big);
      return n > 0 ? n : 1;
    }
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

}  // namespace base::os
