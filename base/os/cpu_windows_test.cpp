#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <bit>

#include "base/os/cpu.h"

namespace base::os {
namespace {

// A process confined to one processor (start /affinity 1) counts one, whatever the machine has.
TEST(NumCPU, FollowsTheAffinityMask) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
  EXPECT_EQ(NumCPU(), std::popcount(static_cast<unsigned long long>(process)));
  DWORD_PTR lowest = process & (~process + 1);
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), lowest));
  int64_t pinned = NumCPU();
  ::SetProcessAffinityMask(::GetCurrentProcess(), process);
  EXPECT_EQ(pinned, 1);
}

}  // namespace
}  // namespace base::os
