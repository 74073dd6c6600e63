#include "base/os/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/os/process.h"

namespace base::os {
namespace {

TEST(Memory, ReadsARunningChildAndNothingOfAMissingOne) {
  Command c;
  c.Args = {TEST_CHILD, "sleep:60000"};
  auto p = Process::Start(c);
  ASSERT_TRUE(p.Ok());
  ProcessMemoryInfo running = ProcessMemory(p->Pid());
  EXPECT_TRUE(running.ResidentKnown);
  EXPECT_GT(running.ResidentBytes, 0u);
  int pid = p->Pid();
  ASSERT_TRUE(p->Kill().Ok());
  (void)p->Wait();

  for (int gone : {pid, 0, -1}) {
    ProcessMemoryInfo m = ProcessMemory(gone);
    EXPECT_FALSE(m.ResidentKnown) << gone;
    EXPECT_FALSE(m.SwapKnown) << gone;
    EXPECT_EQ(m.ResidentBytes, 0u);
  }
}

TEST(Memory, PhysicalMemoryIsPlausible) {
  PhysicalMemoryInfo m = PhysicalMemory();
  EXPECT_GT(m.Total, 64u << 20);
  EXPECT_GT(m.Available, 0u);
  EXPECT_LE(m.Available, m.Total);
}

// Large-page advice on buffers of a frame's size and around the large page's: the capacity
// holds the size asked for and wastes less than a large page, and buffers advised before or
// after they were written keep every byte, as do the pages they share with their neighbours.
TEST(Memory, LargePageAdviceKeepsContents) {
  const size_t sizes[] = {0, 1, 4096, (size_t{2} << 20) - 1, size_t{2} << 20, (size_t{2} << 20) + 1,
                          1180 * 820 * 4, size_t{9} << 20};
  for (size_t n : sizes) {
    const size_t cap = LargePageCapacity(n);
    EXPECT_GE(cap, n) << n;
    EXPECT_LT(cap - n, size_t{2} << 20) << n;
    // Two neighbours and the buffer between them, written, advised, then written again in part.
    std::vector<uint8_t> before(100, 0x5a), after(100, 0xa5);
    std::vector<uint8_t> buf;
    buf.reserve(cap);
    buf.resize(n / 2);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = static_cast<uint8_t>(i * 131 + 7);
    AdviseLargePages(buf.data(), buf.capacity());
    buf.resize(n);
    for (size_t i = n / 2; i < n; i++) buf[i] = static_cast<uint8_t>(i * 131 + 7);
    AdviseLargePages(buf.data(), buf.size());
    for (size_t i = 0; i < n; i++) {
      ASSERT_EQ(buf[i], static_cast<uint8_t>(i * 131 + 7)) << n << " at " << i;
    }
    EXPECT_EQ(before, std::vector<uint8_t>(100, 0x5a)) << n;
    EXPECT_EQ(after, std::vector<uint8_t>(100, 0xa5)) << n;
  }
  AdviseLargePages(nullptr, size_t{4} << 20);
}

}  // namespace
}  // namespace base::os
