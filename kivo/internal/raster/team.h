// The band worker team: runs one work function over a number of parts with up to 8 members.
// The calling thread is always member 0 and works too; members 1 to 7 are hired workers from
// a pool shared by the whole process, started on demand and never stopped. Members claim
// parts from one atomic counter, so fast members take more parts than slow ones. The owner
// wakes two members and each woken member two more, only while parts are left unclaimed: a
// run of little work wakes few sleeping threads. A run allocates nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kivo::raster {

constexpr int64_t kMaxMembers = 8;

// How many threads the process runs in parallel: the logical processors it may run on (its CPU
// affinity) unless SetParallelism chose another figure (0 restores the default).
int64_t Parallelism();
void SetParallelism(int64_t n);

class team;

struct share {
  team* t = nullptr;
  int64_t member = 0;
  bool linger = false;  // the team's linger at the run
};

// Counts the hired workers of a run that have not finished. Done signals under the lock, so
// the owner cannot return from Wait (and perhaps free the team) while Done still touches it.
class waitGroup {
 public:
  void Add(int n) {
    std::lock_guard lock(mu_);
    count_ += n;
    left_.store(count_, std::memory_order_relaxed);
  }
  void Done() {
    std::lock_guard lock(mu_);
    left_.store(--count_, std::memory_order_relaxed);
    if (count_ == 0) cv_.notify_all();
  }
  // The last workers usually finish within moments of the owner: it looks before it sleeps.
  // It still takes the lock afterwards, which waits out a Done that is unlocking.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
  std::atomic<int> left_{0};  // count_, for looking without the lock
};

class team {
 public:
  // The work function, set once by the owner before the first run.
  std::function<void(int64_t member, int64_t part)> do_;
  // Whether the owner hands more work over within moments of this run: hired workers then
  // look for it a little before they sleep. The owner sets it before a run.
  bool linger = true;

  // Runs do_ over parts 0..parts-1 with at most `workers` members and returns when all are
  // done. Not reentrant: a work function must not run a team itself. The calling thread runs
  // `first` (when given) after handing out the shares and before it takes parts: work of its
  // own that then overlaps the hired workers' waking and first parts.
  void run(int64_t workers, int64_t parts, const std::function<void()>* first = nullptr);
  // The loop every member runs: claim the next part until none is left.
  void work(int64_t member);
  // A woken member's first step: wakes its two members in the tree while parts are left.
  void handOn(int64_t member);

 private:
  friend void help();
  int64_t parts_ = 0;
  int64_t members_ = 1;
  std::atomic<int32_t> next_{0};
  waitGroup wg_;
  share shares_[kMaxMembers];
};

// Makes sure at least n hired workers exist.
void hire(int64_t n);
// The body of a hired worker.
void help();
// How many hired workers have been started (it only grows).
int64_t hiredCount();

}  // namespace kivo::raster
