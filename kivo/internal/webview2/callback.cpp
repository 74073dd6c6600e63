/*
 * Implements the browser's callback objects as records owned by a registry map. Each method entry
 * takes the registry lock and looks its address up before using the object, so a call on a
 * released one finds nothing and returns without touching it. Counts change under that lock, while
 * the callback's function runs outside it.
 */
#include "kivo/internal/webview2/callback.h"

#include <map>
#include <memory>
#include <mutex>

namespace kivo::webview2 {

namespace {

const Guid kIUnknown = guidOf("00000000-0000-0000-C000-000000000046");
const Guid kIAgileObject = guidOf("94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90");

struct callbackRegistry {
  std::mutex mu;
  std::map<uintptr_t, std::unique_ptr<callback>> live;
};

callbackRegistry& registry() {
  // Never destroyed, so a release from a browser thread during process exit still finds a valid
  // mutex and map.
  static callbackRegistry* r = new callbackRegistry;
  return *r;
}

uint32_t addRefs(callback* self, int delta) {
  auto& r = registry();
  // Destroying the function can destroy captured objects that release other callbacks; under this
  // non-recursive lock that would deadlock.
  std::unique_ptr<callback> dead;  // freed after the lock is let go
  std::lock_guard lock(r.mu);
  auto it = r.live.find(reinterpret_cast<uintptr_t>(self));
  if (it == r.live.end()) return 0;
  int32_t refs = it->second->refs += delta;
  if (refs > 0) return static_cast<uint32_t>(refs);
  dead = std::move(it->second);
  r.live.erase(it);
  return 0;
}

int32_t cbQueryInterface(callback* self, const Guid* iid, void** out) {
  if (out == nullptr) return kE_POINTER;
  *out = nullptr;
  if (iid == nullptr) return kE_NOINTERFACE;
  CallbackFunc unused;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.live.find(reinterpret_cast<uintptr_t>(self));
    if (it == r.live.end()) return kE_NOINTERFACE;
    if (!(*iid == kIUnknown || *iid == kIAgileObject || *iid == it->second->iid)) return kE_NOINTERFACE;
    // Counted under the same lock as the lookup, so that another thread's last Release cannot free
    // the object in between.
    ++it->second->refs;
  }
  *out = self;
  return kS_OK;
}

uint32_t cbAddRef(callback* self) { return addRefs(self, +1); }
uint32_t cbRelease(callback* self) { return addRefs(self, -1); }

int32_t cbInvoke(callback* self, uintptr_t a, uintptr_t b) {
  CallbackFunc fn;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.live.find(reinterpret_cast<uintptr_t>(self));
    if (it == r.live.end()) return kS_OK;
    fn = it->second->fn;  // a copy: the function may release the callback
  }
  // Called without the lock, so the function may itself create or release callbacks.
  return fn ? fn(a, b) : kS_OK;
}

const callbackMethods kMethods = {cbQueryInterface, cbAddRef, cbRelease, cbInvoke};

}  // namespace

callback* newCallback(const Guid& iid, CallbackFunc fn) {
  auto c = std::make_unique<callback>();
  c->methods = &kMethods;
  c->iid = iid;
  c->fn = std::move(fn);
  callback* raw = c.get();
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.live[reinterpret_cast<uintptr_t>(raw)] = std::move(c);
  return raw;
}

int32_t withCallback(const Guid& iid, CallbackFunc fn, const std::function<int32_t(callback*)>& body) {
  callback* c = newCallback(iid, std::move(fn));
  int32_t hr = body(c);
  cbRelease(c);
  return hr;
}

size_t liveCallbacks() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.live.size();
}

}  // namespace kivo::webview2
