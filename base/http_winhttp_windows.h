// What the tests of the WinHTTP client reach inside it.
#pragma once

#include <atomic>

namespace base::http::detail {

// When set, called on a thread other than the transfer's around each WinHTTP call it makes with
// the transfer's request handle (the callback that asks for the response, and the body reader):
// with false right before the call, with true right after. Tests hold a call back with it.
extern std::atomic<void (*)(bool after)> handleCallWatch;

}  // namespace base::http::detail
