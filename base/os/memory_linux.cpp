// Memory readings from /proc: VmRSS and VmSwap of /proc/<pid>/status, MemTotal and
// MemAvailable of /proc/meminfo, all in kB.
#include "base/os/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

namespace base::os {

namespace {

// The whole of a small /proc file, or empty when it cannot be read.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The value in bytes of the line "key:   123 kB", if there is one.
bool FindKilobytes(std::string_view text, std::string_view key, uint64_t* bytes) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') {
      continue;
    }
    std::string_view rest = line.substr(key.size() + 1);
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    uint64_t kb = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
    if (ec != std::errc() || kb > UINT64_MAX / 1024) return false;
    *bytes = kb * 1024;
    return true;
  }
  return false;
}

}  // namespace

ProcessMemoryInfo ProcessMemory(int pid) {
  ProcessMemoryInfo info;
  if (pid <= 0) return info;
  std::string status = ReadProcFile("/proc/" + std::to_string(pid) + "/status");
  info.ResidentKnown = FindKilobytes(status, "VmRSS", &info.ResidentBytes);
  info.SwapKnown = FindKilobytes(status, "VmSwap", &info.SwapBytes);
  return info;
}

PhysicalMemoryInfo PhysicalMemory() {
  PhysicalMemoryInfo info;
  std::string meminfo = ReadProcFile("/proc/meminfo");
  if (!FindKilobytes(meminfo, "MemTotal", &info.Total)) info.Total = 0;
  if (!FindKilobytes(meminfo, "MemAvailable", &info.Available)) info.Available = 0;
  return info;
}

namespace {
constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kPage = 4096;
#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;  // the headers of older C libraries lack it
#endif
}  // namespace

void AdviseLargePages(void* p, size_t n) {
  if (p == nullptr || n < kLargePage) return;
  // Whole pages around the buffer: the advice is per page, and a neighbour sharing the first
  // or last page is not changed by it.
  const uintptr_t lo = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{kPage - 1};
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + n + kPage - 1) & ~uintptr_t{kPage - 1};
  (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  // The allocator has already written its header into the first page, which keeps the first
  // large page from being made at the fault: collapsing makes the whole blocks large now,
  // contents kept (Linux 6.1 on; older kernels refuse, and the first block stays small).
  (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, kCollapse);
}

size_t LargePageCapacity(size_t n) {
  if (n < kLargePage) return n;
  // The allocator maps a large block with a header of under a page in front and rounds the
  // mapping up to whole pages; the kernel puts a mapping whose length is a multiple of the
  // large page at a large-page boundary.
  return (n + kPage + kLargePage - 1) / kLargePage * kLargePage - kPage;
}

}  // namespace base::os
