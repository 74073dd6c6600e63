// Memory readings: the working set of a process (GetProcessMemoryInfo) and the machine's
// physical memory (GlobalMemoryStatusEx).
#include "base/os/memory.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <psapi.h>

namespace base::os {

ProcessMemoryInfo ProcessMemory(int pid) {
  ProcessMemoryInfo info;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
  if (!h) return info;
  // A process that has ended keeps its object while someone holds a handle: it has no
  // memory any more.
  DWORD code = 0;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE &&
      ::GetProcessMemoryInfo(h, &counters, sizeof counters)) {
    info.ResidentBytes = counters.WorkingSetSize;
    info.ResidentKnown = true;
  }
  ::CloseHandle(h);
  return info;
}

PhysicalMemoryInfo PhysicalMemory() {
  PhysicalMemoryInfo info;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status)) {
    info.Total = status.ullTotalPhys;
    info.Available = status.ullAvailPhys;
  }
  return info;
}

// Large pages need a privilege that programs do not hold: the advice is not taken.
void AdviseLargePages(void*, size_t) {}

size_t LargePageCapacity(size_t n) { return n; }

}  // namespace base::os
