#include "kivo/internal/raster/team.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/os/cpu.h"

namespace kivo::raster {
namespace {

// A queue of shares with room for 8 entries. Put waits while it is full; Take waits while
// it is empty. It is never closed.
class shareQueue {
 public:
  // Both signal after unlocking, so that the woken thread does not wake into a held lock.
  void Put(share* s) {
    {
      std::unique_lock lock(mu_);
      notFull_.wait(lock, [&] { return n_ < kMaxMembers; });
      ring_[(head_ + n_) % kMaxMembers] = s;
      n_++;
    }
    notEmpty_.notify_one();
  }
  share* Take() {
    share* s;
    {
      std::unique_lock lock(mu_);
      notEmpty_.wait(lock, [&] { return n_ > 0; });
      s = ring_[head_];
      head_ = (head_ + 1) % kMaxMembers;
      n_--;
    }
    notFull_.notify_one();
    return s;
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_, notEmpty_;
  share* ring_[kMaxMembers] = {};
  int64_t head_ = 0, n_ = 0;
};

// Process-wide state. Hired workers wait on the queue for the life of the process, so the
// queue and the lock are never destroyed: exit must not pull them from under a worker.
shareQueue& queue() {
  static shareQueue* q = new shareQueue;
  return *q;
}
std::mutex& hiringLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::atomic<int32_t> hired{0};
std::atomic<int64_t> parallelism{0};

}  // namespace

int64_t Parallelism() {
  int64_t p = parallelism.load(std::memory_order_relaxed);
  if (p > 0) return p;
  // The processors this process may use, not those of the machine: under `taskset -c 0`
  // eight workers would only take turns on one core.
  return base::os::NumCPU();
}

void SetParallelism(int64_t n) { parallelism.store(n < 0 ? 0 : n, std::memory_order_relaxed); }

int64_t hiredCount() { return hired.load(std::memory_order_acquire); }

void hire(int64_t n) {
  if (hired.load(std::memory_order_acquire) >= n) return;
  std::lock_guard lock(hiringLock());
  while (hired.load(std::memory_order_acquire) < n) {
    hired.fetch_add(1, std::memory_order_acq_rel);
    std::thread(help).detach();
  }
}

void help() {
  for (;;) {
    share* s = queue().Take();
    team* t = s->t;
    t->work(s->member);
    t->wg_.Done();
  }
}

void team::work(int64_t member) {
  for (int64_t p = next_.fetch_add(1, std::memory_order_relaxed); p < parts_;
       p = next_.fetch_add(1, std::memory_order_relaxed)) {
    do_(member, p);
  }
}

void team::run(int64_t workers, int64_t parts) {
  parts_ = parts;
  next_.store(0, std::memory_order_relaxed);
  int64_t n = workers < parts ? workers : parts;
  if (n > kMaxMembers) n = kMaxMembers;
  if (n <= 0) n = 1;
  hire(n - 1);
  wg_.Add(static_cast<int>(n - 1));
  for (int64_t i = 1; i < n; i++) {
    shares_[i] = share{this, i};
    queue().Put(&shares_[i]);  // the queue's lock publishes everything written before
  }
  work(0);
  wg_.Wait();
}

}  // namespace kivo::raster
