#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

#include "base/os/cpu.h"

namespace base::os {
namespace {

// A thread confined to one processor (as under `taskset -c N`) counts one, whatever the
// machine has.
TEST(NumCPU, FollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(NumCPU(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) first++;
  int64_t pinned = 0;
  std::thread t([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0) pinned = NumCPU();
  });
  t.join();
  EXPECT_EQ(pinned, 1);
}

}  // namespace
}  // namespace base::os
