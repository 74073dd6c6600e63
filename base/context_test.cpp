#include "base/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <future>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;
using context_internal::ChildCount;
using context_internal::PendingTimers;

// Blocks until ctx ends, through a wake-up, so that tests observe the timer thread's work
// rather than the lazy deadline check of Done(). The bound only keeps a broken build from
// hanging the test run.
bool WaitEnded(const Context& ctx) {
  std::promise<void> ended;
  Wakeup w = ctx.AddWakeup([&] { ended.set_value(); });
  return ended.get_future().wait_for(30s) == std::future_status::ready;
}

TEST(Context, BackgroundNeverEnds) {
  Context ctx = Background();
  bool ran = false;
  Wakeup w = ctx.AddWakeup([&] { ran = true; });
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Cause());
  EXPECT_FALSE(ctx.Deadline());
  EXPECT_TRUE(ctx.Check().Ok());
  EXPECT_FALSE(ran);
}

TEST(Context, CancelTravelsDownNeverUp) {
  auto [root, cancel_root] = WithCancel(Background());
  auto [mid, cancel_mid] = WithCancel(root);
  auto [leaf, cancel_leaf] = WithCancel(mid);
  auto [sibling, cancel_sibling] = WithCancel(root);

  cancel_leaf();
  EXPECT_TRUE(leaf.Done());
  EXPECT_FALSE(mid.Done());
  EXPECT_FALSE(root.Done());

  auto [leaf2, cancel_leaf2] = WithCancel(mid);
  cancel_mid();
  cancel_mid();  // a second call does nothing
  EXPECT_TRUE(mid.Done());
  EXPECT_TRUE(leaf2.Done());
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());
  ASSERT_TRUE(mid.Err());
  EXPECT_TRUE(Is(*mid.Err(), Canceled));
  EXPECT_EQ(mid.Err()->Text(), "context canceled");
  EXPECT_EQ(mid.Check().Err().Text(), "context canceled");
  EXPECT_TRUE(Is(*leaf2.Cause(), Canceled));

  cancel_root();
  EXPECT_TRUE(sibling.Done());
  // A child of an ended context is born ended.
  auto [late, cancel_late] = WithCancel(root);
  EXPECT_TRUE(late.Done());
  EXPECT_TRUE(Is(*late.Err(), Canceled));
}

TEST(Context, CauseIsKeptAndInheritedWhileErrStaysCanceled) {
  const Error kQuit = Error::Sentinel("user quit");
  auto [ctx, cancel] = WithCancelCause(Background());
  auto [child, cancel_child] = WithCancel(ctx);
  EXPECT_FALSE(ctx.Cause());
  cancel(kQuit);
  cancel(Error("later cause"));  // the first ending wins
  EXPECT_TRUE(Is(*ctx.Err(), Canceled));
  EXPECT_TRUE(Is(*ctx.Cause(), kQuit));
  EXPECT_TRUE(Is(*child.Err(), Canceled));
  EXPECT_TRUE(Is(*child.Cause(), kQuit));

  auto [plain, cancel_plain] = WithCancel(Background());
  cancel_plain();
  EXPECT_TRUE(Is(*plain.Cause(), Canceled));
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Background(), 5ms);
  auto [child, cancel_child] = WithCancel(ctx);
  ASSERT_TRUE(WaitEnded(child));  // the timer thread ends it; nobody polls
  EXPECT_TRUE(Is(*ctx.Err(), DeadlineExceeded));
  EXPECT_EQ(ctx.Err()->Text(), "context deadline exceeded");
  EXPECT_TRUE(Is(*child.Err(), DeadlineExceeded));
  EXPECT_TRUE(Is(*child.Cause(), DeadlineExceeded));
  cancel();  // after the deadline: changes nothing
  EXPECT_TRUE(Is(*ctx.Err(), DeadlineExceeded));
}

TEST(Context, DeadlineIsTheEarliestOfTheChain) {
  auto now = Context::Clock::now();
  auto [outer, c1] = WithDeadline(Background(), now + 1h);
  auto [later, c2] = WithDeadline(outer, now + 2h);
  auto [earlier, c3] = WithDeadline(outer, now + 30min);
  auto [plain, c4] = WithCancel(earlier);
  EXPECT_EQ(*outer.Deadline(), now + 1h);
  EXPECT_EQ(*later.Deadline(), now + 1h);
  EXPECT_EQ(*earlier.Deadline(), now + 30min);
  EXPECT_EQ(*plain.Deadline(), now + 30min);

  // A deadline already passed ends the context at once.
  auto [past, c5] = WithDeadline(Background(), now - 1s);
  EXPECT_TRUE(past.Done());
  EXPECT_TRUE(Is(*past.Err(), DeadlineExceeded));
  // So does an enormous timeout not wrap around into the past.
  auto [forever, c6] = WithTimeout(Background(), Context::Clock::duration::max());
  EXPECT_FALSE(forever.Done());
}

// A reader may check a context while holding a lock that the context's wake-up takes (a
// condition wait does). When the deadline has passed and the timer has not yet served it, the
// reader learns that the context ended, and the wake-up runs later on the timer's thread, not
// on the reader's, where it would wait for that lock for good.
TEST(Context, ReaderPastTheDeadlineRunsNoWakeup) {
  const std::thread::id me = std::this_thread::get_id();
  for (auto ahead = 20ms;; ahead *= 2) {
    ASSERT_LT(ahead, 60s) << "the timer always served the deadlines before their wake-ups were in";
    // The timer thread is held in the wake-up of an earlier deadline while the later one passes.
    auto now = Context::Clock::now();
    auto [holder, c1] = WithDeadline(Background(), now + ahead);
    auto [ctx, c2] = WithDeadline(Background(), now + ahead + 1ms);
    std::promise<void> held, release, ran;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mu;
    std::atomic<bool> checking{false}, too_late{false}, ran_under_lock{false};
    std::thread::id ran_on;
    Wakeup hold = holder.AddWakeup([&] {
      if (std::this_thread::get_id() == me) {
        too_late = true;
        return;
      }
      held.set_value();
      released.wait();
    });
    Wakeup w = ctx.AddWakeup([&] {
      if (std::this_thread::get_id() == me && !checking) {
        too_late = true;
        return;
      }
      if (!mu.try_lock()) {
        ran_under_lock = true;
      } else {
        mu.unlock();
      }
      ran_on = std::this_thread::get_id();
      ran.set_value();
    });
    if (too_late) {
      release.set_value();
      continue;
    }
    held.get_future().wait();
    ASSERT_TRUE(SleepUntil(Background(), now + ahead + 1ms).Ok());
    {
      std::lock_guard<std::mutex> lock(mu);
      checking = true;
      EXPECT_TRUE(ctx.Done());
      EXPECT_TRUE(Is(*ctx.Err(), DeadlineExceeded));
    }
    release.set_value();
    ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_NE(ran_on, me);
    EXPECT_FALSE(ran_under_lock);
    return;
  }
}

TEST(Context, CancelBeforeDeadlineIsCanceled) {
  auto [ctx, cancel] = WithTimeout(Background(), 1h);
  cancel();
  EXPECT_TRUE(Is(*ctx.Err(), Canceled));
}

TEST(Context, WakeupRunsOnceOnEndingOrAtOnce) {
  auto [ctx, cancel] = WithCancel(Background());
  int first = 0, removed = 0;
  Wakeup w1 = ctx.AddWakeup([&] { ++first; });
  Wakeup w2 = ctx.AddWakeup([&] { ++removed; });
  w2.Reset();
  cancel();
  cancel();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(removed, 0);

  int late = 0;
  Wakeup w3 = ctx.AddWakeup([&] { ++late; });
  EXPECT_EQ(late, 1);

  // A parent's ending reaches a child's wake-ups.
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  int child_woken = 0;
  Wakeup w4 = child.AddWakeup([&] { ++child_woken; });
  cancel_parent();
  EXPECT_EQ(child_woken, 1);
}

TEST(Context, ResetWaitsForARunningCallback) {
  auto [ctx, cancel] = WithCancel(Background());
  std::promise<void> entered, release;
  std::shared_future<void> release_f = release.get_future().share();
  std::atomic<bool> callback_done{false};
  Wakeup w = ctx.AddWakeup([&] {
    entered.set_value();
    release_f.wait();
    callback_done = true;
  });
  std::thread canceller([c = cancel] { c(); });
  entered.get_future().wait();
  std::atomic<bool> reset_returned{false};
  std::thread resetter([&] {
    w.Reset();
    reset_returned = true;
    EXPECT_TRUE(callback_done);  // never returns while the callback runs
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(reset_returned);
  release.set_value();
  resetter.join();
  canceller.join();
  EXPECT_TRUE(reset_returned);
}

TEST(Context, ResetInsideOwnCallbackDoesNotDeadlock) {
  auto [ctx, cancel] = WithCancel(Background());
  Wakeup w;
  w = ctx.AddWakeup([&] { w.Reset(); });
  cancel();
  SUCCEED();
}

TEST(Context, DroppedChildrenAndTimersAreReleased) {
  auto [parent, cancel] = WithCancel(Background());
  size_t timers_before = PendingTimers();
  for (int i = 0; i < 100; ++i) {
    auto [child, cancel_child] = WithTimeout(parent, 1h);
    auto [grandchild, cancel_grandchild] = WithCancel(child);
    EXPECT_EQ(ChildCount(parent), 1u);
  }
  EXPECT_EQ(ChildCount(parent), 0u);
  EXPECT_EQ(PendingTimers(), timers_before);

  // A cancelled child leaves its parent at once even while still held.
  auto [kept, cancel_kept] = WithCancel(parent);
  EXPECT_EQ(ChildCount(parent), 1u);
  cancel_kept();
  EXPECT_EQ(ChildCount(parent), 0u);
}

TEST(Context, SleepEndsWithTheContext) {
  EXPECT_TRUE(SleepFor(Background(), 1ms).Ok());

  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  Status s = SleepFor(ctx, 1h);
  canceller.join();
  ASSERT_FALSE(s.Ok());
  EXPECT_TRUE(Is(s.Err(), Canceled));

  auto [short_ctx, c2] = WithTimeout(Background(), 5ms);
  Status d = SleepFor(short_ctx, 1h);
  ASSERT_FALSE(d.Ok());
  EXPECT_TRUE(Is(d.Err(), DeadlineExceeded));
}

TEST(Context, WaitUntilReadyOrEnded) {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;

  auto [ctx, cancel] = WithCancel(Background());
  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    std::lock_guard<std::mutex> lock(mu);
    ready = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(WaitUntil(ctx, lock, cv, [&] { return ready; }).Ok());
    EXPECT_TRUE(lock.owns_lock());
  }
  setter.join();

  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(5ms);
    c();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    Status s = WaitUntil(ctx, lock, cv, [] { return false; });
    ASSERT_FALSE(s.Ok());
    EXPECT_TRUE(Is(s.Err(), Canceled));
    EXPECT_TRUE(lock.owns_lock());
    // A ready condition wins over an ended context.
    EXPECT_TRUE(WaitUntil(ctx, lock, cv, [] { return true; }).Ok());
  }
  canceller.join();
}

// Many threads building, ending and dropping contexts of one tree at once; run under
// ThreadSanitizer this checks the locking.
TEST(Context, ConcurrentUse) {
  auto [root, cancel_root] = WithCancel(Background());
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  std::vector<Wakeup> keep(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t, root = root] {
      for (int i = 0; i < 200; ++i) {
        auto [c, cancel] = (i % 3 == 0) ? WithTimeout(root, std::chrono::microseconds(i))
                                        : WithCancel(root);
        Wakeup w = c.AddWakeup([&] { woken++; });
        if (i % 2) cancel();
        (void)c.Done();
      }
      keep[t] = root.AddWakeup([&] { woken++; });
    });
  }
  std::thread canceller([c = cancel_root] {
    std::this_thread::sleep_for(1ms);
    c();
  });
  for (auto& th : threads) th.join();
  canceller.join();
  EXPECT_TRUE(root.Done());
  EXPECT_EQ(ChildCount(root), 0u);
  EXPECT_GE(woken.load(), 8);
}

}  // namespace
}  // namespace base
