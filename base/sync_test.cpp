/*
 * Exercises the blocking queue, the one-time result and the counting semaphore with real threads,
 * checking both the immediate calls and the waiting ones. Waits are ended by another thread that
 * pops, closes, sets, releases or cancels after a short sleep. The sleeps only make it likely that
 * the waiter is already blocked. Helper threads are joined before the test reads what they
 * produced.
 */
#include "base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

// Cancels `cancel` from another thread shortly after the test starts waiting.
std::thread CancelSoon(CancelFunc cancel) {
  // The lambda holds its own copy of the function, so it stays valid after this call returns. The
  // caller must join the thread, because destroying a joinable std::thread ends the process.
  return std::thread([cancel] {
    std::this_thread::sleep_for(5ms);
    cancel();
  });
}

TEST(BoundedQueue, OrderCapacityAndTryCalls) {
  BoundedQueue<std::string> q(2);
  EXPECT_FALSE(q.TryPop());
  EXPECT_TRUE(q.TryPush("a"));
  EXPECT_TRUE(q.Push(Background(), std::string("b")).Ok());
  std::string kept = "c";
  EXPECT_FALSE(q.TryPush(std::move(kept)));
  EXPECT_EQ(kept, "c");  // a refused value is left untouched
  EXPECT_EQ(q.Size(), 2u);
  EXPECT_EQ(*q.Pop(Background()), "a");
  EXPECT_EQ(*q.TryPop(), "b");
}

TEST(BoundedQueue, PushWaitsWhileFullAndGivesUpWithTheContext) {
  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.TryPush(1));

  // The only slot is taken by 1, so the push of 2 below can finish only after this pop.
  std::thread consumer([&] {
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(*q.Pop(Background()), 1);
  });
  EXPECT_TRUE(q.Push(Background(), 2).Ok());  // returns once the consumer made room
  consumer.join();

  // The queue now holds 2 and nobody pops, so cancelling is the one way out for the push of 3.
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller = CancelSoon(cancel);
  Status s = q.Push(ctx, 3);
  canceller.join();
  ASSERT_FALSE(s.Ok());
  EXPECT_TRUE(Is(s.Err(), Canceled));
  EXPECT_EQ(q.Size(), 1u);
  EXPECT_EQ(*q.TryPop(), 2);  // the abandoned value was not queued

  auto [timed, c2] = WithTimeout(Background(), 2ms);
  Result<int> r = q.Pop(timed);
  ASSERT_FALSE(r.Ok());
  EXPECT_TRUE(Is(r.Err(), DeadlineExceeded));
}

TEST(BoundedQueue, CloseWakesWaitersAndDrains) {
  BoundedQueue<int> q(1);
  std::thread popper([&] {
    Result<int> r = q.Pop(Background());
    EXPECT_TRUE(!r.Ok() && Is(r.Err(), QueueClosed));
  });
  // Gives the popper time to block on the empty queue. Should Close run first, the pop still
  // reports the closed queue.
  std::this_thread::sleep_for(5ms);
  q.Close();
  popper.join();

  BoundedQueue<int> full(1);
  ASSERT_TRUE(full.TryPush(7));
  std::thread pusher([&] {
    Status s = full.Push(Background(), 8);
    EXPECT_TRUE(!s.Ok() && Is(s.Err(), QueueClosed));
  });
  std::this_thread::sleep_for(5ms);
  full.Close();
  pusher.join();
  EXPECT_FALSE(full.TryPush(9));
  EXPECT_EQ(*full.Pop(Background()), 7);  // queued items survive the close
  Result<int> end = full.Pop(Background());
  ASSERT_FALSE(end.Ok());
  EXPECT_EQ(end.Err().Text(), "queue closed");
}

// The queue holds 4 items against 1500 pushed, so both sides have to wait for each other. Each
// producer adds 1..500, which is 125250, so the three must total 375750.
TEST(BoundedQueue, ManyProducersAndConsumersLoseNothing) {
  BoundedQueue<int> q(4);
  constexpr int kPerProducer = 500;
  std::atomic<long> sum{0};
  std::vector<std::thread> producers, consumers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&] {
      for (int i = 1; i <= kPerProducer; ++i) ASSERT_TRUE(q.Push(Background(), i).Ok());
    });
  }
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      for (;;) {
        Result<int> r = q.Pop(Background());
        if (!r.Ok()) return;
        sum += *r;
      }
    });
  }
  for (auto& t : producers) t.join();
  // Closing must follow the producers' joins, or their remaining pushes would be refused. It is
  // also what ends the consumers' endless loops once the queue is drained.
  q.Close();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(sum.load(), 3L * kPerProducer * (kPerProducer + 1) / 2);
}

TEST(OneShot, FirstSetWinsAndEveryWaiterSeesIt) {
  OneShot<int> shot;
  EXPECT_FALSE(shot.Ready());
  EXPECT_FALSE(shot.TryGet());
  std::vector<std::thread> waiters;
  std::atomic<int> seen{0};
  for (int i = 0; i < 3; ++i) {
    // Each waiter holds a copy of the object, so this also checks that copies share one result.
    waiters.emplace_back([&, copy = shot] {
      Result<int> r = copy.Wait(Background());
      if (r.Ok() && *r == 42) seen++;
    });
  }
  std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(shot.Set(42));
  EXPECT_FALSE(shot.Set(7));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(seen.load(), 3);
  EXPECT_EQ(**shot.TryGet(), 42);

  OneShot<void> failed;
  failed.Set(Error("engine exited"));
  Status s = failed.Wait(Background());
  ASSERT_FALSE(s.Ok());
  EXPECT_EQ(s.Err().Text(), "engine exited");
}

TEST(OneShot, WaitEndsWithTheContext) {
  OneShot<std::string> shot;
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller = CancelSoon(cancel);
  Result<std::string> r = shot.Wait(ctx);
  canceller.join();
  ASSERT_FALSE(r.Ok());
  EXPECT_TRUE(Is(r.Err(), Canceled));
  // A result already set wins over an ended context.
  shot.Set(std::string("done"));
  EXPECT_EQ(*shot.Wait(ctx), "done");
}

TEST(Semaphore, CountsHoldersAndWaits) {
  Semaphore sem(2);
  EXPECT_TRUE(sem.TryAcquire());
  EXPECT_TRUE(sem.Acquire(Background()).Ok());
  EXPECT_FALSE(sem.TryAcquire());

  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller = CancelSoon(cancel);
  Status s = sem.Acquire(ctx);
  canceller.join();
  ASSERT_FALSE(s.Ok());
  EXPECT_TRUE(Is(s.Err(), Canceled));

  // Both permits are held at this point, so the acquire below has to wait for this release.
  std::thread releaser([&] {
    std::this_thread::sleep_for(5ms);
    sem.Release();
  });
  EXPECT_TRUE(sem.Acquire(Background()).Ok());  // the cancelled wait took nothing
  releaser.join();
  EXPECT_FALSE(sem.TryAcquire());

  // Never more than the count inside at once.
  Semaphore gate(3);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(gate.Acquire(Background()).Ok());
        // The count goes up after acquiring and down before releasing. If it went down after the
        // release, another thread could enter first and push it to 4 with only three holders.
        int now = ++inside;
        int prev = most.load();
        // Raises the maximum without a lock. A failed exchange reloads prev, so the loop ends as
        // soon as another thread has recorded a value at least as large.
        while (now > prev && !most.compare_exchange_weak(prev, now)) {
        }
        --inside;
        gate.Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 3);
}

}  // namespace
}  // namespace base
