#include "kivo/mainloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "kivo/test_fixture.h"

namespace kivo {
namespace {

using test::Framework;

class MainLoop : public Framework {};

// Every link, document open and app-scheme request starts a task; a finished one must not keep
// its thread (and the thread's stack) until the program ends.
TEST(Tasks, FinishedTasksReleaseTheirThreads) {
  internal::joinTasks();
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; i++) {
    goTask([open, &ran] {
      open.wait();
      ran++;
    });
  }
  EXPECT_EQ(internal::taskThreads(), 50u);  // running tasks keep theirs
  gate.set_value();
  internal::waitTasksEnded();
  EXPECT_EQ(ran, 50);
  goTask([] {});
  EXPECT_EQ(internal::taskThreads(), 1u);
  internal::joinTasks();
  EXPECT_EQ(internal::taskThreads(), 0u);
}

TEST_F(MainLoop, PostsRunInOrderAndNeverInline) {
  std::vector<std::string> log;
  RunAndQuit([&] {
    loop().post([&] {
      log.push_back("a");
      loop().post([&] { log.push_back("c"); });
      log.push_back("a-end");
    });
    loop().post([&] { log.push_back("b"); });
    log.push_back("ready-end");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"ready-end", "a", "a-end", "b", "c"}));
}

TEST_F(MainLoop, TenPostsFromAnotherThreadSignalOnce) {
  std::vector<int> ran;
  uint64_t signalledByPosts = 0;
  RunAndQuit([&] {
    uint64_t before = headless->DispatchesPosted();
    // The main thread waits for the worker, so no drain can run between the posts.
    std::thread worker([&] {
      for (int i = 0; i < 10; i++) loop().post([&ran, i] { ran.push_back(i); });
    });
    worker.join();
    signalledByPosts = headless->DispatchesPosted() - before;
  });
  EXPECT_EQ(signalledByPosts, 1u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Every dispatch message posted (the re-signal of the drain included) was handled.
  EXPECT_EQ(headless->Dispatches(), headless->DispatchesPosted());
}

TEST_F(MainLoop, ShutdownRunsWhatKeepsArrivingThenRefuses) {
  std::vector<std::string> log;
  loop().post([&] {
    log.push_back("a");
    loop().post([&] {
      log.push_back("b");
      loop().post([&] { log.push_back("c"); });
    });
  });
  loop().shutdown();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(loop().stopped());
  EXPECT_FALSE(loop().post([&] { log.push_back("late"); }));

  // From another thread: the call returns at once without running, a value call gives zero.
  bool ran = false;
  int value = -1;
  std::thread worker([&] {
    onMain([&] { ran = true; });
    value = onMainValue<int>([] { return 7; });
  });
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(value, 0);
}

TEST_F(MainLoop, OnMainReleasesTheCallerWhenTheFunctionThrows) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    onMain([] { throw std::runtime_error("boom"); });
    returned = true;
  });
  // The test thread is the main thread: drain by hand until the worker's call has run.
  bool caught = false;
  while (!caught) {
    try {
      loop().drain();
    } catch (const std::runtime_error&) {
      caught = true;
    }
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_TRUE(returned);
}

TEST_F(MainLoop, OnMainValueRunsOnTheMainThread) {
  std::atomic<int> got{0};
  RunAndQuit([&] {
    std::thread worker([&] {
      got = onMainValue<int>([] { return isMainThread() ? 42 : -1; });
      backend()->Wake();
    });
    // Keep the loop turning while the worker waits.
    while (got == 0) backend()->Step();
    worker.join();
  });
  EXPECT_EQ(got, 42);
}

TEST_F(MainLoop, AwaitKeepsTheLoopRunningUntilTheAnswerArrives) {
  RunAndQuit([&] {
    // An answer already waiting: no loop turn.
    answerQueue<int> ready = newAnswerQueue<int>();
    deliver(ready, 5, std::nullopt);
    uint64_t steps = headless->Steps();
    EXPECT_EQ(await(ready).result, 5);
    EXPECT_EQ(headless->Steps(), steps);

    // An answer from another thread, while queued main-thread work keeps running.
    answerQueue<int> later = newAnswerQueue<int>();
    std::atomic<bool> otherWorkRan{false};
    loop().post([&] { otherWorkRan = true; });
    std::thread worker([&] {
      while (!otherWorkRan) std::this_thread::yield();
      deliver(later, 0, base::Error("no"));
    });
    answer<int> a = await(later);
    worker.join();
    ASSERT_TRUE(a.err.has_value());
    EXPECT_EQ(a.err->Text(), "no");
    EXPECT_TRUE(otherWorkRan);
    EXPECT_GT(headless->Steps(), steps);
  });
}

}  // namespace
}  // namespace kivo
