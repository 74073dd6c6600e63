// The main-thread work queue and the backend it signals.
#include "kivo/mainloop.h"

#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

namespace kivo {

namespace {

struct process {
  std::mutex mu;
  std::shared_ptr<platform::Backend> backend;
  std::shared_ptr<mainLoop> loop = std::make_shared<mainLoop>();
};

process& proc() {
  static process p;
  return p;
}

}  // namespace

platform::Backend* backend() {
  process& p = proc();
  std::lock_guard<std::mutex> lock(p.mu);
  if (!p.backend) p.backend = internal::newBackend();
  return p.backend.get();
}

bool isMainThread() { return backend()->IsMainThread(); }

mainLoop& loop() {
  process& p = proc();
  std::lock_guard<std::mutex> lock(p.mu);
  return *p.loop;
}

bool mainLoop::post(std::function<void()> fn) {
  size_t n;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return false;
    queue_.push_back(std::move(fn));
    n = queue_.size();
  }
  if (n == 1) backend()->Signal();
  return true;
}

void mainLoop::drain() {
  for (;;) {
    std::function<void()> fn;
    bool more;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
      more = !queue_.empty();
    }
    if (more) backend()->Signal();
    fn();
  }
}

void mainLoop::shutdown() {
  for (;;) {
    drain();
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.empty()) {
      stopped_ = true;
      return;
    }
  }
}

bool mainLoop::stopped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopped_;
}

void onMain(const std::function<void()>& fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  struct completion {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto c = std::make_shared<completion>();
  // Fires on every way out of fn, also when it throws.
  struct fireOnExit {
    std::shared_ptr<completion> c;
    ~fireOnExit() {
      {
        std::lock_guard<std::mutex> lock(c->mu);
        c->done = true;
      }
      c->cv.notify_all();
    }
  };
  bool posted = loop().post([c, &fn] {
    fireOnExit guard{c};
    fn();
  });
  if (!posted) return;
  std::unique_lock<std::mutex> lock(c->mu);
  c->cv.wait(lock, [&] { return c->done; });
}

namespace {

// The threads of the tasks started with goTask. A task that has finished leaves its thread on
// the finished list, and the next start joins those: a program that makes one task per
// request or per opened link holds threads for the tasks that run, not for all it ever ran.
struct taskList {
  std::mutex mu;
  std::condition_variable ended;
  uint64_t next = 0;
  std::map<uint64_t, std::thread> threads;
  std::vector<uint64_t> finished;  // their functions have returned
  ~taskList() {
    for (auto& [id, t] : threads) {
      if (t.joinable()) t.join();
    }
  }

  // Takes the threads of finished tasks; the caller joins them outside the lock.
  std::vector<std::thread> takeFinished() {
    std::vector<std::thread> out;
    for (uint64_t id : finished) {
      auto it = threads.find(id);
      out.push_back(std::move(it->second));
      threads.erase(it);
    }
    finished.clear();
    return out;
  }
};

taskList& tasks() {
  static taskList t;
  return t;
}

}  // namespace

void goTask(std::function<void()> fn) {
  taskList& l = tasks();
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(l.mu);
    done = l.takeFinished();
    uint64_t id = l.next++;
    // The task reports its end under the lock, so its thread is stored by then.
    l.threads.emplace(id, std::thread([&l, id, fn = std::move(fn)]() mutable {
      struct reportEnd {
        taskList& l;
        uint64_t id;
        ~reportEnd() {
          {
            std::lock_guard<std::mutex> lock(l.mu);
            // joinTasks may have taken the thread already, to join it itself.
            if (l.threads.count(id) != 0) l.finished.push_back(id);
          }
          l.ended.notify_all();
        }
      } report{l, id};
      fn();
      fn = nullptr;  // what the closure holds is released before the task counts as ended
    }));
  }
  // A finished task's thread has nothing left to do but exit.
  for (auto& t : done) t.join();
}

namespace internal {

void joinTasks() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(tasks().mu);
      for (auto& [id, t] : tasks().threads) threads.push_back(std::move(t));
      tasks().threads.clear();
      tasks().finished.clear();
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.join();
  }
}

size_t taskThreads() {
  std::lock_guard<std::mutex> lock(tasks().mu);
  return tasks().threads.size();
}

void waitTasksEnded() {
  taskList& l = tasks();
  std::unique_lock<std::mutex> lock(l.mu);
  l.ended.wait(lock, [&] { return l.finished.size() == l.threads.size(); });
}

void resetLoop(std::shared_ptr<platform::Backend> b) {
  process& p = proc();
  std::lock_guard<std::mutex> lock(p.mu);
  p.backend = std::move(b);
  p.loop = std::make_shared<mainLoop>();
}

}  // namespace internal

}  // namespace kivo
