// Frame times of a window benchmark: each frame's wall time is the iteration's manual time and
// is kept, so that a benchmark can report its median and tail as counters. The process's CPU
// time per frame is kept beside it: on a loaded machine the wall time says more about the
// neighbours than about the frame, and band workers' time counts too.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The CPU time every thread of the process has used, in milliseconds.
inline double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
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

// Wall and CPU milliseconds of each frame of a benchmark.
struct frameTimes {
  std::vector<double> wall, cpu;

  // Reports the percentiles p (as "p50", "p99"; "median" for 0.5 when median is set) of
  // both, and the CPU time's ratio to anchorCpu (the unchanged frame's median, when known).
  void report(benchmark::State& state, std::initializer_list<double> ps, double anchorCpu = 0,
              bool median = false) const {
    for (double p : ps) {
      const std::string name = median && p == 0.5 ? "median" : "p" + std::to_string(static_cast<int>(p * 100 + 0.5));
      state.counters[name + "_ms"] = percentile(wall, p);
      state.counters[name + "_cpu_ms"] = percentile(cpu, p);
      if (anchorCpu > 0) state.counters[name + "_cpu_x_unchanged"] = percentile(cpu, p) / anchorCpu;
    }
  }
};

// Runs frame() and records its wall time (as the iteration's time too) and CPU time.
template <class F>
void timeFrame(benchmark::State& state, frameTimes& t, F&& frame) {
  const double cpu0 = processCpuMs();
  timeFrame(state, t.wall, frame);
  t.cpu.push_back(processCpuMs() - cpu0);
}

}  // namespace bench
