/*
 * Retries under limits that double from 100 ms up to 51.2 s, ten attempts at most, and reports a
 * failure if none returns true.
 */
#include "testing/growing_limit.h"

#include <gtest/gtest.h>

namespace testing_support {

void WithGrowingLimit(const std::function<bool(std::chrono::milliseconds limit)>& attempt) {
  for (std::chrono::milliseconds limit{100}; limit <= std::chrono::seconds(100); limit *= 2) {
    if (attempt(limit)) return;
  }
  ADD_FAILURE() << "the exchange never got to its holding point before the time limit";
}

}  // namespace testing_support
