// Time limits (deadlines, time-outs) are the one thing a test cannot wait out by events: a
// limit is checked by letting it run out while the other side holds the exchange at a known
// point. On a loaded machine the limit may run out before the exchange even got there, so each
// attempt is made with a limit that starts short, to keep the test quick, and doubles whenever
// that happened: the outcome never depends on the machine's speed.
#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// Calls `attempt` with limits of 100 ms, 200 ms, ... until it returns true, which it does once
// the exchange got to its holding point before the limit ran out (whatever it then checked).
// After a limit of about 100 s the test fails.
void WithGrowingLimit(const std::function<bool(std::chrono::milliseconds limit)>& attempt);

}  // namespace testing_support
