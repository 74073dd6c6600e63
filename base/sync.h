// Small synchronisation types for handing work and results between threads: a bounded
// queue, a one-shot result and a counting semaphore. Every blocking call takes a Context and
// returns its error when the context ends first. When several waits could proceed at once,
// which one does is unspecified: callers must not rely on an order between waiters.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace base {

// "queue closed": a Push to a closed queue, or a Pop from a closed queue that is empty.
extern const Error QueueClosed;

// A first-in, first-out queue of at most `capacity` items shared by producers and consumers.
// Closing it wakes every waiter; items already queued can still be popped.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {
    if (capacity == 0) Fatal("base: BoundedQueue of capacity 0");
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends `value`, waiting while the queue is full. Fails with QueueClosed, or with the
  // context's error when it ends first; the value is then not queued.
  template <class U>
  Status Push(const Context& ctx, U&& value) {
    std::unique_lock<std::mutex> lock(mu_);
    BASE_TRY(WaitUntil(ctx, lock, not_full_, [&] { return closed_ || items_.size() < capacity_; }));
    if (closed_) return QueueClosed;
    items_.emplace_back(std::forward<U>(value));
    not_empty_.notify_one();
    return {};
  }

  // Appends `value` when there is room and the queue is open; otherwise leaves it untouched.
  template <class U>
  bool TryPush(U&& value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.emplace_back(std::forward<U>(value));
    not_empty_.notify_one();
    return true;
  }

  // Takes the oldest item, waiting while the queue is empty. Fails with QueueClosed once the
  // queue is closed and drained, or with the context's error when it ends first.
  Result<T> Pop(const Context& ctx) {
    std::unique_lock<std::mutex> lock(mu_);
    BASE_TRY(WaitUntil(ctx, lock, not_empty_, [&] { return closed_ || !items_.empty(); }));
    if (items_.empty()) return QueueClosed;
    return TakeFront();
  }

  std::optional<T> TryPop() {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    return TakeFront();
  }

  // Refuses further pushes and wakes every waiter. Closing twice is harmless.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }

 private:
  // Called with mu_ held and an item present.
  T TakeFront() {
    T value = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return value;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
};

// A result that one side sets once and any number of others wait for: the value (or
// error) of work running on another thread. Copies share the same result.
template <class T>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<State>()) {}

  // Stores the result; only the first call counts. Returns whether this call stored it.
  bool Set(Result<T> result) {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->result) return false;
    state_->result.emplace(std::move(result));
    state_->set.notify_all();
    return true;
  }

  bool Ready() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->result.has_value();
  }

  // The stored result, waiting for it; the context's error when the context ends first.
  Result<T> Wait(const Context& ctx) const {
    std::unique_lock<std::mutex> lock(state_->mu);
    BASE_TRY(WaitUntil(ctx, lock, state_->set, [&] { return state_->result.has_value(); }));
    return *state_->result;
  }

  std::optional<Result<T>> TryGet() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->result;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable set;
    std::optional<Result<T>> result;
  };
  std::shared_ptr<State> state_;
};

// A counting semaphore: at most `count` holders at a time.
class Semaphore {
 public:
  explicit Semaphore(size_t count) : available_(count) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes one unit, waiting while none is free; the context's error when it ends first
  // (nothing is taken then).
  Status Acquire(const Context& ctx);
  bool TryAcquire();
  // Returns one unit taken by Acquire or TryAcquire.
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  size_t available_;
};

}  // namespace base
