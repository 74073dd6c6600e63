// Cancellation contexts. A Context is a cheap handle to shared state that says whether the
// work it is passed to should stop: it ends when its cancel function is called, when its
// deadline passes, or when its parent ends. Ending travels from parents to children, never
// the other way. Blocked waits (transfers, process waits, queue pushes, sleeps) register a
// wake-up callback so that they end promptly instead of polling.
//
// Children hold their parent; a parent only observes its children, so a child that every
// holder dropped detaches itself and costs its parent nothing. One shared timer thread ends
// contexts whose deadline passes; no context owns a thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace base {

namespace context_internal {
struct State;
}  // namespace context_internal

// The registration of a wake-up callback. Destroying it (or calling Reset) unregisters the
// callback; when the callback is running on another thread at that moment, the destructor
// waits for it to return, so the callback may safely touch objects that outlive the
// registration. Destroying the registration from inside its own callback does not wait.
class [[nodiscard]] Wakeup {
 public:
  Wakeup() = default;
  Wakeup(Wakeup&& other) noexcept;
  Wakeup& operator=(Wakeup&& other) noexcept;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup() { Reset(); }

  void Reset();

 private:
  friend class Context;
  Wakeup(std::shared_ptr<context_internal::State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}

  std::shared_ptr<context_internal::State> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The background context: never ends, has no deadline.
  Context() = default;

  // Whether the context has ended (cancelled, or its deadline passed).
  bool Done() const;
  // Why it ended: Canceled or DeadlineExceeded; nullopt while it runs.
  std::optional<Error> Err() const;
  // Ok while the context runs, else Err(); reads well with BASE_TRY.
  Status Check() const;
  // The cause given to a cancel-with-cause function (here or in an ancestor that ended it);
  // Err() when no cause was given; nullopt while the context runs.
  std::optional<Error> Cause() const;
  // The time by which the context ends, if it or an ancestor has one.
  std::optional<Clock::time_point> Deadline() const;

  // Registers `callback` to run once when the context ends. It runs on the thread that
  // ends the context (the canceller, or the timer thread), so it must be short and must not
  // block or take locks the canceller may hold; typically it notifies a condition variable.
  // When the context has already ended, it runs at once on the calling thread and the
  // returned registration is empty. Never runs for the background context.
  Wakeup AddWakeup(std::function<void()> callback) const;

 private:
  friend struct ContextAccess;
  explicit Context(std::shared_ptr<context_internal::State> state) : state_(std::move(state)) {}

  std::shared_ptr<context_internal::State> state_;
};

// The background context, the root of every tree of contexts.
inline Context Background() { return Context(); }

// Ends its context with Canceled. Calling it again, or after the context ended some other
// way, does nothing. Copies are cheap; it does not keep the context alive.
using CancelFunc = std::function<void()>;
// Ends its context with Canceled and records `cause` as the context's Cause().
using CancelCauseFunc = std::function<void(const Error& cause)>;

struct Cancelable {
  Context ctx;
  CancelFunc cancel;
};
struct CancelableWithCause {
  Context ctx;
  CancelCauseFunc cancel;
};

// A child of `parent` that ends when `cancel` is called or when the parent ends.
Cancelable WithCancel(const Context& parent);
// As WithCancel, with a cause given at cancellation (Err() still reads Canceled).
CancelableWithCause WithCancelCause(const Context& parent);
// A child that also ends with DeadlineExceeded at `deadline` (or at the parent's deadline
// when that is earlier).
Cancelable WithDeadline(const Context& parent, Context::Clock::time_point deadline);
Cancelable WithTimeout(const Context& parent, Context::Clock::duration timeout);

// Waits until `until` passes (ok) or the context ends (its error, at once).
Status SleepUntil(const Context& ctx, Context::Clock::time_point until);
Status SleepFor(const Context& ctx, Context::Clock::duration duration);

// Waits on `cv` with `lock` held until `ready()` holds (ok) or the context ends (its error).
// `ready` is checked first, so a ready condition wins over an ended context. The lock is
// briefly released around registering and removing the wake-up, as any condition wait does.
// The wake-up takes the mutex of `lock`: never end `ctx` while holding that mutex.
template <class Ready>
Status WaitUntil(const Context& ctx, std::unique_lock<std::mutex>& lock,
                 std::condition_variable& cv, Ready ready) {
  if (ready()) return {};
  if (auto err = ctx.Err()) return *err;
  std::mutex* mu = lock.mutex();
  // The callback takes the mutex before notifying, so the notification cannot slip in
  // between our check of Done() and the wait. It is registered and removed with the mutex
  // released, because it may run at once, and removal waits for a running callback.
  lock.unlock();
  Wakeup wakeup = ctx.AddWakeup([mu, &cv] {
    std::lock_guard<std::mutex> guard(*mu);
    cv.notify_all();
  });
  lock.lock();
  bool is_ready;
  while (!(is_ready = ready()) && !ctx.Done()) cv.wait(lock);
  lock.unlock();
  wakeup.Reset();
  lock.lock();
  if (is_ready || ready()) return {};
  return *ctx.Err();
}

namespace context_internal {
// For tests of the bookkeeping: the children a context still tracks, and the deadlines the
// shared timer still holds.
size_t ChildCount(const Context& ctx);
size_t PendingTimers();
}  // namespace context_internal

}  // namespace base
