// The main-thread work queue and the backend it signals.
#include "kivo/mainloop.h"

#include <condition_variable>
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

struct taskList {
  std::mutex mu;
  std::vector<std::thread> threads;
  ~taskList() {
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

taskList& tasks() {
  static taskList t;
  return t;
}

}  // namespace

void goTask(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(tasks().mu);
  tasks().threads.emplace_back(std::move(fn));
}

namespace internal {

void joinTasks() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(tasks().mu);
      threads.swap(tasks().threads);
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.join();
  }
}

void resetLoop(std::shared_ptr<platform::Backend> b) {
  process& p = proc();
  std::lock_guard<std::mutex> lock(p.mu);
  p.backend = std::move(b);
  p.loop = std::make_shared<mainLoop>();
}

}  // namespace internal

}  // namespace kivo
