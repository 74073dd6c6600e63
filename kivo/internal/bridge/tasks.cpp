// The bridge's task threads.
#include "kivo/internal/bridge/tasks.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kivo::bridge {
namespace {

// The set and the thread share the flag, so it lives until both have let go. It turns true only
// after fn has returned.
struct Task {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct Set {
  std::mutex mu;
  std::list<Task> tasks;
  ~Set() {
    // Static destruction: whatever still runs finishes before the program's statics go.
    std::list<Task> rest;
    {
      std::lock_guard<std::mutex> lock(mu);
      rest.swap(tasks);
    }
    for (auto& t : rest) t.thread.join();
  }
};

Set& tasks() {
  static Set set;
  return set;
}

}  // namespace

void go(std::function<void()> fn) {
  Set& set = tasks();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<Task> finished;
  std::lock_guard<std::mutex> lock(set.mu);
  // splice moves the node itself into finished, so the next position is taken first to keep the
  // walk in set.tasks.
  for (auto it = set.tasks.begin(); it != set.tasks.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), set.tasks, it);
    it = next;
  }
  set.tasks.push_back(Task{std::thread([fn = std::move(fn), done] {
                             fn();
                             done->store(true);
                           }),
                           done});
  // Joining a finished thread returns at once.
  for (auto& t : finished) t.thread.join();
}

void waitTasks() {
  Set& set = tasks();
  // Tasks may start others while a batch is joined, so the list is read again until it is empty.
  // Joining happens without the lock so that their go calls can take it. A task must not call
  // this: it would join itself.
  for (;;) {
    std::list<Task> batch;
    {
      std::lock_guard<std::mutex> lock(set.mu);
      if (set.tasks.empty()) return;
      batch.swap(set.tasks);
    }
    for (auto& t : batch) t.thread.join();
  }
}

}  // namespace kivo::bridge
