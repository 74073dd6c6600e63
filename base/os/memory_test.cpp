#include "base/os/memory.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace base::os
