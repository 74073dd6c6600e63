// The CPU count from the calling thread's affinity mask (sched_getaffinity), which is where
// taskset and cgroup cpusets show; the count of online processors when the mask cannot be read.
#include "base/os/cpu.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

namespace base::os {

int64_t NumCPU() {
  // Masks for up to 1,024 processors fit cpu_set_t; larger machines need a bigger set.
  for (size_t cpus = CPU_SETSIZE; cpus <= 64 * 1024; cpus *= 4) {
    std::vector<uint8_t> storage(CPU_ALLOC_SIZE(cpus));
    auto* set = reinterpret_cast<cpu_set_t*>(storage.data());
    if (sched_getaffinity(0, storage.size(), set) == 0) {
      int n = CPU_COUNT_S(storage.size(), set);
      return n > 0 ? n : 1;
    }
    if (errno != EINVAL) break;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

}  // namespace base::os
