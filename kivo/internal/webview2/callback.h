// The COM object the browser calls back when an asynchronous call completes or an event
// fires: IUnknown plus one Invoke method with two arguments. Each is a plain record whose
// first word points to a method table shared by every callback; a process-wide registry keyed
// by the object's address keeps it alive while its count is above 0, so the method entries,
// which get only that address, never touch a freed object. The browser may count references
// from its own threads; Invoke runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "kivo/internal/webview2/com.h"

namespace kivo::webview2 {

// What a callback runs: the two arguments of Invoke as native words.
using CallbackFunc = std::function<int32_t(uintptr_t, uintptr_t)>;

struct callback;

struct callbackMethods {
  int32_t (*QueryInterface)(callback* self, const Guid* iid, void** out);
  uint32_t (*AddRef)(callback* self);
  uint32_t (*Release)(callback* self);
  int32_t (*Invoke)(callback* self, uintptr_t a, uintptr_t b);
};

struct callback {
  const callbackMethods* methods;  // first word: what COM sees
  int32_t refs = 1;
  Guid iid;  // the handler interface it stands for
  CallbackFunc fn;
};

// A new callback for the handler interface `iid`, with one reference, registered.
callback* newCallback(const Guid& iid, CallbackFunc fn);
// Makes a callback, calls `body` with it, then drops the caller's reference: what the browser
// kept stays alive.
int32_t withCallback(const Guid& iid, CallbackFunc fn, const std::function<int32_t(callback*)>& body);
// How many callbacks are alive (for tests).
size_t liveCallbacks();

}  // namespace kivo::webview2
