// Frame times of a window benchmark: each frame's wall time is the iteration's manual time and
// is kept, so that a benchmark can report its median and tail as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Runs frame(), sets its wall time as the iteration's time and appends it to ms in milliseconds.
template <class F>
void timeFrame(benchmark::State& state, std::vector<double>& ms, F&& frame) {
  auto start = std::chrono::steady_clock::now();
  frame();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  state.SetIterationTime(took.count());
  ms.push_back(took.count() * 1e3);
}

}  // namespace bench
