#include "kivo/internal/raster/team.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/os/cpu.h"

namespace kivo::raster {
namespace {

// How long the team's threads look for work before sleeping. A hired worker looks for the
// next share that long after each run (the next segment's or blur pass's run follows within
// moments); the owner looks that long for the last workers to finish.
constexpr int64_t kWorkerSpinUs = 30;
constexpr int64_t kOwnerSpinUs = 60;

void relax() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Waits up to about `us` microseconds for ready() to hold, pausing the core between looks.
// The team's threads hand work over every few hundred microseconds within a frame; a thread
// that looks for a moment before sleeping catches the next hand-over without the wake-up a
// sleep costs.
// Every few microseconds it yields the core, so that on a busy machine it does not hold off
// the very thread it waits for (or anyone else's) until the scheduler's next tick.
template <class Ready>
bool spinFor(int64_t us, Ready ready) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now(), end = start + std::chrono::microseconds(us);
  auto yieldAt = start + std::chrono::microseconds(4);
  for (;;) {
    for (int i = 0; i < 16; i++) {
      if (ready()) return true;
      relax();
    }
    const auto now = clock::now();
    if (now >= end) return ready();
    if (now >= yieldAt) {
      std::this_thread::yield();
      yieldAt = now + std::chrono::microseconds(4);
    }
  }
}

// A queue of shares with room for 8 entries. Put waits while it is full; Take waits while
// it is empty. It is never closed.
class shareQueue {
 public:
  // Puts n shares under one lock and wakes one sleeper per share after unlocking, so that a
  // woken worker does not wake into a held lock.
  void Put(share* const* s, int64_t n) {
    int64_t put = 0;
    while (put < n) {
      int64_t now = 0;
      {
        std::unique_lock lock(mu_);
        notFull_.wait(lock, [&] { return n_ < kMaxMembers; });
        for (; put < n && n_ < kMaxMembers; put++, now++) {
          ring_[(head_ + n_) % kMaxMembers] = s[put];
          n_++;
        }
        waiting_.store(n_, std::memory_order_release);
      }
      for (int64_t i = 0; i < now; i++) notEmpty_.notify_one();
    }
  }
  // Puts one share unless the queue is full; never waits. A hired worker handing work on
  // must not wait for room that only the workers themselves can make.
  bool TryPut(share* s) {
    {
      std::lock_guard lock(mu_);
      if (n_ >= kMaxMembers) return false;
      ring_[(head_ + n_) % kMaxMembers] = s;
      n_++;
      waiting_.store(n_, std::memory_order_release);
    }
    notEmpty_.notify_one();
    return true;
  }
  share* Take(bool look) {
    // A worker that finished a run looks for the next one before it sleeps.
    if (look && waiting_.load(std::memory_order_acquire) == 0)
      spinFor(kWorkerSpinUs, [&] { return waiting_.load(std::memory_order_acquire) > 0; });
    share* s;
    {
      std::unique_lock lock(mu_);
      notEmpty_.wait(lock, [&] { return n_ > 0; });
      s = ring_[head_];
      head_ = (head_ + 1) % kMaxMembers;
      n_--;
      waiting_.store(n_, std::memory_order_release);
    }
    notFull_.notify_one();
    return s;
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_, notEmpty_;
  share* ring_[kMaxMembers] = {};
  int64_t head_ = 0, n_ = 0;
  std::atomic<int64_t> waiting_{0};  // n_, for looking without the lock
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

void waitGroup::Wait() {
  if (left_.load(std::memory_order_acquire) > 0)
    spinFor(kOwnerSpinUs, [&] { return left_.load(std::memory_order_acquire) == 0; });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ == 0; });
}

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
  bool look = false;
  for (;;) {
    share* s = queue().Take(look);
    team* t = s->t;
    look = s->linger;  // read before Done: the owner may then end the team
    t->handOn(s->member);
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

void team::handOn(int64_t member) {
  // Member m wakes members 2m + 1 and 2m + 2: eight members are all at work after three
  // wake-ups in a row, and none wakes while every part is taken already.
  for (int64_t c = 2 * member + 1; c <= 2 * member + 2 && c < members_; c++) {
    if (next_.load(std::memory_order_relaxed) >= parts_) return;
    shares_[c] = share{this, c, linger};
    wg_.Add(1);  // before this member's own Done, so the owner cannot stop waiting early
    if (!queue().TryPut(&shares_[c])) {
      wg_.Done();
      return;
    }
  }
}

void team::run(int64_t workers, int64_t parts, const std::function<void()>* first) {
  parts_ = parts;
  next_.store(0, std::memory_order_relaxed);
  int64_t n = workers < parts ? workers : parts;
  if (n > kMaxMembers) n = kMaxMembers;
  if (n <= 0) n = 1;
  members_ = n;
  hire(n - 1);
  // The owner wakes the first two hired members; each woken member wakes two more while parts
  // are left (handOn). A small run is over before most members would have woken.
  share* handed[2];
  int64_t count = 0;
  for (int64_t i = 1; i < n && i <= 2; i++) {
    shares_[i] = share{this, i, linger};
    handed[count++] = &shares_[i];
  }
  wg_.Add(static_cast<int>(count));
  queue().Put(handed, count);  // the queue's lock publishes everything written before
  if (first && *first) (*first)();
  work(0);
  wg_.Wait();
}

}  // namespace kivo::raster
