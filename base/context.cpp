// Cancellation contexts: the shared state behind a Context, the propagation of ending from
// parent to children, wake-up callbacks, and the one timer thread that serves deadlines.
//
// Lock order: a state's mutex is never held while another state's mutex is taken, while a
// callback runs, or while the timer's mutex is taken. Ending a context therefore collects
// its children and callbacks under its own mutex and acts on them after releasing it.
#include "base/context.h"

#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace base {

struct ContextAccess {
  static const std::shared_ptr<context_internal::State>& StateOf(const Context& ctx) {
    return ctx.state_;
  }
  static Context Make(std::shared_ptr<context_internal::State> state) {
    return Context(std::move(state));
  }
};

namespace context_internal {

namespace {
std::atomic<uint64_t> next_state_id{1};
}  // namespace

struct State {
  explicit State(std::shared_ptr<State> parent_state) : parent(std::move(parent_state)) {}
  ~State();

  // Ends the context (once): records why, ends the children and runs the callbacks. On a
  // context a reader already found past its deadline, it does what that reader left undone.
  void End(const Error& err, const Error& cause);
  // For readers that come before the timer: a context whose deadline has passed reads as
  // ended at once, but its callbacks and children are left to the timer (which serves this
  // deadline or the ancestor's it came from). A reader may hold a lock that a callback takes:
  // a callback run here, on its thread, would wait for that lock for good.
  void CheckDeadline() {
    if (done.load(std::memory_order_acquire) || !deadline || Context::Clock::now() < *deadline) return;
    std::lock_guard<std::mutex> lock(mu);
    if (done.load(std::memory_order_relaxed)) return;
    err = DeadlineExceeded;
    cause = DeadlineExceeded;
    done.store(true, std::memory_order_release);
  }
  void RemoveChild(uint64_t child_id) {
    std::lock_guard<std::mutex> lock(mu);
    children.erase(child_id);
  }

  const uint64_t id = next_state_id.fetch_add(1, std::memory_order_relaxed);
  const std::shared_ptr<State> parent;
  std::optional<Context::Clock::time_point> deadline;  // the earlier of its own and the parent's
  bool timed = false;  // registered with the timer (its own deadline is the effective one)

  // err and cause are written once, under mu, before done is set; after a reader sees done
  // they never change, so they are read without the lock.
  std::atomic<bool> done{false};
  std::optional<Error> err;
  std::optional<Error> cause;

  std::mutex mu;
  std::condition_variable callback_finished;
  std::map<uint64_t, std::weak_ptr<State>> children;
  std::map<uint64_t, std::function<void()>> wakeups;
  bool dispatched = false;  // End has run: children ended, callbacks run or running
  uint64_t next_wakeup = 1;
  uint64_t running_wakeup = 0;
  std::thread::id running_thread;
};

namespace {

// Serves every deadline from one thread. The timer is never destroyed: contexts may be
// released during static destruction, and the thread must not outlive what it touches.
class Timer {
 public:
  static Timer& Get() {
    static Timer* timer = new Timer();
    return *timer;
  }

  void Add(const std::shared_ptr<State>& state) {
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, inserted] = entries_.emplace(Key{*state->deadline, state->id}, state);
    (void)inserted;
    if (it == entries_.begin()) wake_.notify_one();
  }

  void Remove(const State& state) {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.erase(Key{*state.deadline, state.id});
  }

  size_t Pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.size();
  }

 private:
  using Key = std::pair<Context::Clock::time_point, uint64_t>;

  Timer() : deadline_exceeded_(DeadlineExceeded) {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      // A copy: the entry may be erased while we wait, and wait_until reads its deadline
      // again on waking.
      const Context::Clock::time_point due = first->first.first;
      if (Context::Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      std::weak_ptr<State> weak = std::move(first->second);
      entries_.erase(first);
      lock.unlock();
      // The last reference may be dropped here, and the state's destructor takes our mutex:
      // hence the unlock before.
      if (std::shared_ptr<State> state = weak.lock()) {
        state->End(deadline_exceeded_, deadline_exceeded_);
      }
      lock.lock();
    }
  }

  // A copy of the sentinel that stays valid even after static destruction began.
  const Error deadline_exceeded_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::map<Key, std::weak_ptr<State>> entries_;
};

}  // namespace

State::~State() {
  if (parent) parent->RemoveChild(id);
  if (timed) Timer::Get().Remove(*this);
}

void State::End(const Error& end_err, const Error& end_cause) {
  std::vector<std::shared_ptr<State>> kids;
  {
    std::unique_lock<std::mutex> lock(mu);
    if (dispatched) return;
    dispatched = true;
    if (!done.load(std::memory_order_relaxed)) {
      err = end_err;
      cause = end_cause;
      done.store(true, std::memory_order_release);
    }
    kids.reserve(children.size());
    for (auto& [child_id, weak] : children) {
      if (auto kid = weak.lock()) kids.push_back(std::move(kid));
    }
    children.clear();
    // Callbacks run one at a time with the mutex released; a registration destroyed
    // meanwhile either finds its callback still queued (and removes it) or waits on
    // callback_finished for the running one.
    while (!wakeups.empty()) {
      auto it = wakeups.begin();
      std::function<void()> callback = std::move(it->second);
      running_wakeup = it->first;
      running_thread = std::this_thread::get_id();
      wakeups.erase(it);
      lock.unlock();
      callback();
      callback = nullptr;
      lock.lock();
      running_wakeup = 0;
      callback_finished.notify_all();
    }
  }
  for (auto& kid : kids) kid->End(*err, *cause);
  kids.clear();  // may destroy children, which take our mutex: not held here
  if (parent) parent->RemoveChild(id);
  if (timed) Timer::Get().Remove(*this);
}

namespace {

// Creates a child of `parent` with an optional deadline of its own and links it into the
// tree: an ended parent ends the child at once.
std::shared_ptr<State> NewChild(const Context& parent,
                                std::optional<Context::Clock::time_point> own_deadline) {
  const std::shared_ptr<State>& p = ContextAccess::StateOf(parent);
  auto child = std::make_shared<State>(p);
  std::optional<Context::Clock::time_point> inherited = parent.Deadline();
  if (own_deadline && (!inherited || *own_deadline < *inherited)) {
    child->deadline = own_deadline;
    child->timed = true;
  } else {
    child->deadline = inherited;
  }
  if (p) {
    std::unique_lock<std::mutex> lock(p->mu);
    if (p->done.load(std::memory_order_relaxed)) {
      lock.unlock();
      child->End(*p->err, *p->cause);
      return child;
    }
    p->children.emplace(child->id, child);
  }
  if (child->timed) {
    if (Context::Clock::now() >= *child->deadline) {
      child->End(DeadlineExceeded, DeadlineExceeded);
    } else {
      Timer::Get().Add(child);
    }
  }
  return child;
}

}  // namespace

size_t ChildCount(const Context& ctx) {
  const auto& state = ContextAccess::StateOf(ctx);
  if (!state) return 0;
  std::lock_guard<std::mutex> lock(state->mu);
  return state->children.size();
}

size_t PendingTimers() { return Timer::Get().Pending(); }

}  // namespace context_internal

using context_internal::State;

Wakeup::Wakeup(Wakeup&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Wakeup& Wakeup::operator=(Wakeup&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Wakeup::Reset() {
  if (!state_) return;
  std::shared_ptr<State> state = std::move(state_);
  uint64_t id = std::exchange(id_, 0);
  std::unique_lock<std::mutex> lock(state->mu);
  if (state->wakeups.erase(id)) return;
  if (state->running_wakeup != id || state->running_thread == std::this_thread::get_id()) return;
  state->callback_finished.wait(lock, [&] { return state->running_wakeup != id; });
}

bool Context::Done() const {
  if (!state_) return false;
  state_->CheckDeadline();
  return state_->done.load(std::memory_order_acquire);
}

std::optional<Error> Context::Err() const {
  if (!Done()) return std::nullopt;
  return state_->err;
}

Status Context::Check() const {
  if (!Done()) return {};
  return *state_->err;
}

std::optional<Error> Context::Cause() const {
  if (!Done()) return std::nullopt;
  return state_->cause;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

Wakeup Context::AddWakeup(std::function<void()> callback) const {
  if (!state_) return Wakeup();
  state_->CheckDeadline();
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->done.load(std::memory_order_relaxed)) {
      uint64_t id = state_->next_wakeup++;
      state_->wakeups.emplace(id, std::move(callback));
      return Wakeup(state_, id);
    }
  }
  callback();
  return Wakeup();
}

Cancelable WithCancel(const Context& parent) {
  auto state = context_internal::NewChild(parent, std::nullopt);
  std::weak_ptr<State> weak = state;
  return {ContextAccess::Make(std::move(state)), [weak] {
            if (auto s = weak.lock()) s->End(Canceled, Canceled);
          }};
}

CancelableWithCause WithCancelCause(const Context& parent) {
  auto state = context_internal::NewChild(parent, std::nullopt);
  std::weak_ptr<State> weak = state;
  return {ContextAccess::Make(std::move(state)), [weak](const Error& cause) {
            if (auto s = weak.lock()) s->End(Canceled, cause);
          }};
}

Cancelable WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  auto state = context_internal::NewChild(parent, deadline);
  std::weak_ptr<State> weak = state;
  return {ContextAccess::Make(std::move(state)), [weak] {
            if (auto s = weak.lock()) s->End(Canceled, Canceled);
          }};
}

namespace {

// now + d, held at the clock's end instead of wrapping for very long durations.
Context::Clock::time_point After(Context::Clock::duration d) {
  auto now = Context::Clock::now();
  if (d > Context::Clock::time_point::max() - now) return Context::Clock::time_point::max();
  return now + d;
}

}  // namespace

Cancelable WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  return WithDeadline(parent, After(timeout));
}

Status SleepUntil(const Context& ctx, Context::Clock::time_point until) {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  Wakeup wakeup = ctx.AddWakeup([&] {
    std::lock_guard<std::mutex> lock(mu);
    ended = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_until(lock, until, [&] { return ended; });
  }
  return ctx.Check();
}

Status SleepFor(const Context& ctx, Context::Clock::duration duration) {
  return SleepUntil(ctx, After(duration));
}

}  // namespace base
