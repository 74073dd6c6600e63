#include "kivo/internal/raster/team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kivo::raster {
namespace {

struct Counter {
  team t;
  std::vector<std::atomic<int>> hits;
  std::vector<int64_t> order;  // only filled when one member runs
  std::atomic<int64_t> maxMember{0};
  explicit Counter(size_t n) : hits(n) {
    t.do_ = [this](int64_t member, int64_t part) {
      hits[static_cast<size_t>(part)].fetch_add(1);
      if (member == 0) order.push_back(part);
      int64_t m = maxMember.load();
      while (member > m && !maxMember.compare_exchange_weak(m, member)) {
      }
    };
  }
};

TEST(Team, EveryPartRunsExactlyOnce) {
  struct Case {
    int64_t workers, parts, maxMembers;
  };
  const Case cases[] = {{12, 40, 8}, {8, 3, 3}, {4, 0, 1}, {1, 10, 1}};
  for (const Case& c : cases) {
    Counter k(static_cast<size_t>(c.parts));
    k.t.run(c.workers, c.parts);
    for (auto& h : k.hits) ASSERT_EQ(h.load(), 1) << c.workers << "/" << c.parts;
    EXPECT_LT(k.maxMember.load(), c.maxMembers) << c.workers << "/" << c.parts;
  }
  EXPECT_GE(hiredCount(), 7);
  EXPECT_LE(hiredCount(), 7);
  // One member runs the parts in order on the calling thread.
  Counter one(10);
  one.t.run(1, 10);
  EXPECT_EQ(one.order, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Parts that each wait until every member is at work: the run ends only if the members
// woken by others wake theirs in turn while parts are left, and each member takes one part.
TEST(Team, WokenMembersWakeTheRestWhilePartsAreLeft) {
  for (int64_t members : {2, 3, 5, 8}) {
    team t;
    std::mutex mu;
    std::condition_variable cv;
    std::set<int64_t> seen;
    t.do_ = [&](int64_t member, int64_t) {
      std::unique_lock lock(mu);
      seen.insert(member);
      cv.notify_all();
      cv.wait(lock, [&] { return static_cast<int64_t>(seen.size()) == members; });
    };
    t.run(members, members);
    EXPECT_EQ(static_cast<int64_t>(seen.size()), members);
  }
}

TEST(Team, TwoTeamsShareThePool) {
  Counter a(200), b(200);
  a.t.linger = false;  // its workers sleep at once after each run; b's look for more first
  std::thread other([&] {
    for (int i = 0; i < 20; i++) a.t.run(8, 10);
  });
  for (int i = 0; i < 20; i++) b.t.run(8, 10);
  other.join();
  for (size_t p = 0; p < 10; p++) {
    EXPECT_EQ(a.hits[p].load(), 20);
    EXPECT_EQ(b.hits[p].load(), 20);
  }
  EXPECT_LE(hiredCount(), 7);
}

}  // namespace
}  // namespace kivo::raster
