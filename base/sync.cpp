/*
 * Defines the closed-queue error and the semaphore operations, which change the count only under
 * mu_.
 */
#include "base/sync.h"

namespace base {

const Error QueueClosed = Error::Sentinel("queue closed");

Status Semaphore::Acquire(const Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  BASE_TRY(WaitUntil(ctx, lock, freed_, [&] { return available_ > 0; }));
  --available_;
  return {};
}

bool Semaphore::TryAcquire() {
  std::lock_guard<std::mutex> lock(mu_);
  if (available_ == 0) return false;
  --available_;
  return true;
}

void Semaphore::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  ++available_;
  // One unit can satisfy one waiter, so waking one is enough.
  freed_.notify_one();
}

}  // namespace base
