// The one road from any thread to the main thread: a process-wide queue of closures that the
// platform drains on its own thread, and the calls built on it that run a function there and
// wait for it, return a value from it, or wait for an asynchronous platform answer without
// freezing the interface. It also holds the process's one platform backend.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "kivo/internal/platform/platform.h"

namespace kivo {

// The process's platform backend, made on first use (never fails). On this platform it is the
// headless backend; every window, service and callback of the framework goes through it.
platform::Backend* backend();

// Whether the caller runs on the main thread, as the backend says.
bool isMainThread();

// The main-thread work queue.
class mainLoop {
 public:
  // Queues `fn` for the main thread; false, without queueing, once the loop has stopped. From
  // the main thread too the closure runs on a later turn, never inline. The first entry of an
  // empty queue signals the backend; later ones ride on that signal.
  bool post(std::function<void()> fn);
  // Main thread: runs queued closures one at a time until the queue is empty, signalling again
  // while entries remain so that a nested or interrupted drain leaves no work stranded.
  void drain();
  // Runs everything still queued (and what that posts), then refuses every later post.
  void shutdown();
  bool stopped() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
};

mainLoop& loop();

// Runs `fn` on the main thread and returns when it has run: at once on the main thread,
// otherwise posted and waited for (also when `fn` throws). Returns at once, without running
// `fn`, when the loop has stopped.
void onMain(const std::function<void()>& fn);
inline void RunOnMain(const std::function<void()>& fn) { onMain(fn); }

// As onMain, returning fn's result; the zero value of T when the loop has stopped.
template <class T>
T onMainValue(const std::function<T()>& fn) {
  T result{};
  onMain([&] { result = fn(); });
  return result;
}

// The single answer of an asynchronous platform operation.
template <class T>
struct answer {
  T result{};
  std::optional<base::Error> err;
};

template <class T>
using answerQueue = std::shared_ptr<base::BoundedQueue<answer<T>>>;

template <class T>
answerQueue<T> newAnswerQueue() {
  return std::make_shared<base::BoundedQueue<answer<T>>>(1);
}

// Waits for the answer: on the main thread by stepping the platform loop (half-second waits,
// woken at once by deliver) so the interface keeps painting and handling input; elsewhere by
// blocking.
template <class T>
answer<T> await(const answerQueue<T>& done) {
  if (isMainThread()) {
    for (;;) {
      if (std::optional<answer<T>> a = done->TryPop()) return std::move(*a);
      backend()->Step();
    }
  }
  base::Result<answer<T>> a = done->Pop(base::Background());
  if (!a.Ok()) return answer<T>{T{}, a.Err()};
  return std::move(*a);
}

// The platform side of await: hands the answer over, then wakes a main-thread wait.
template <class T>
void deliver(const answerQueue<T>& done, T result, std::optional<base::Error> err) {
  (void)done->TryPush(answer<T>{std::move(result), std::move(err)});
  backend()->Wake();
}

// Runs `fn` on a task of its own. Tasks are tracked: the application waits for them when it
// has finished (by then a task's main-thread calls no longer wait for anything). The thread of
// a finished task is released by the next start or by joinTasks.
void goTask(std::function<void()> fn);

// Jobs worked through in the order queued by at most `tasks` tasks of goTask, each running
// `run` on one job at a time. The tasks hold the queue, never its owner, so they may outlive it;
// Close drops the jobs not started (a running one finishes) and refuses later ones.
template <class Job>
class TaskQueue : public std::enable_shared_from_this<TaskQueue<Job>> {
 public:
  TaskQueue(int tasks, std::function<void(Job&)> run) : tasks_(tasks), run_(std::move(run)) {}

  void Push(Job j) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      jobs_.push_back(std::move(j));
      if (running_ >= tasks_) return;
      running_++;
    }
    goTask([q = this->shared_from_this()] { q->work(); });
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    jobs_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::optional<Job> j;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (jobs_.empty()) {
          running_--;
          return;
        }
        j.emplace(std::move(jobs_.front()));
        jobs_.pop_front();
      }
      run_(*j);
    }
  }

  const int tasks_;
  const std::function<void(Job&)> run_;
  std::mutex mu_;
  std::deque<Job> jobs_;
  int running_ = 0;  // tasks working through the jobs
  bool closed_ = false;
};

namespace internal {
// Waits for every task started with goTask.
void joinTasks();
// The threads goTask holds: those of running tasks and of tasks finished since the last start.
size_t taskThreads();
// Blocks until every task started so far has finished (for tests).
void waitTasksEnded();

// The backend of this operating system (one file per system).
std::shared_ptr<platform::Backend> newBackend();

// Replaces the process's backend and starts a fresh, running main-thread queue: for tests,
// which run the application several times in one process. Nothing may be running.
void resetLoop(std::shared_ptr<platform::Backend> backend);
}  // namespace internal

}  // namespace kivo
