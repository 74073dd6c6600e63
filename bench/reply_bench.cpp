// Long replies in a saved chat, each case in a process of its own (bench/reply_probe.cpp):
//  - the first picture (murlo -data DIR -snapshot) of a chat with one reply of mixed Markdown
//    (prose, lists, a 500-line code file, a big table, a pasted log) or of plain text (a pasted
//    log), at 10 KB, 100 KB and 1 MB, and of a chat of 10, 100 and 1,000 short Markdown
//    messages: the program's CPU time, wall time and peak resident size, median of a few runs;
//    anchor: the picture of an empty data folder, run right before each one (cpu_x_empty);
//  - wheel steps through the same chats at the window's size, up into the reply and back: the
//    CPU time of a step's frame, p50 and p99, and the text layouts a step makes.
// With REPLY_BEFORE naming the build folder of another tree (its cmd/murlo/murlo and
// bench/reply_probe), the same cases run with that tree's programs too, in the same run and on
// the same data folders ("before" rows).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/os/env.h"
#include "base/os/files.h"
#include "base/os/process.h"
#include "bench/frame_times.h"

namespace {

using bench::percentile;

struct programs {
  std::string murlo, probe;
};

const programs& after() {
  static const programs p{MURLO_EXE, REPLY_PROBE_EXE};
  return p;
}

const programs* before() {
  static const programs* p = [] () -> const programs* {
    const char* dir = std::getenv("REPLY_BEFORE");
    if (dir == nullptr || *dir == 0) return nullptr;
    return new programs{std::string(dir) + "/cmd/murlo/murlo", std::string(dir) + "/bench/reply_probe"};
  }();
  return p;
}

// The run's data folders, removed when it ends.
const std::string& root() {
  static const struct folders {
    std::string dir = *base::os::MkdirTemp(base::os::TempDir(), "murlo-reply-bench-");
    ~folders() { (void)base::os::RemoveAll(dir); }
  } f;
  return f.dir;
}

// The output of one run of the probe; empty when it failed.
std::string runProbe(const programs& p, std::vector<std::string> args) {
  base::os::Command cmd;
  cmd.Args = {p.probe};
  cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
  base::os::RunResult r = base::os::RunOutput(base::Background(), cmd, std::chrono::milliseconds(0));
  return r.Err.Ok() ? r.Output : "";
}

// The cases: a kind and a size (bytes, or messages for "chat").
struct reply {
  const char* kind;
  size_t size;
};
constexpr reply kReplies[] = {{"mixed", 10'000},  {"mixed", 100'000}, {"mixed", 1'000'000}, {"plain", 10'000},
                              {"plain", 100'000}, {"plain", 1'000'000}, {"chat", 10},        {"chat", 100},
                              {"chat", 1'000}};

// The data folder of a case, made once per run by the current tree's probe; "" for empty.
std::string folder(int c) {
  static std::map<int, std::string> made;
  if (c < 0) return root() + "/empty";
  if (auto it = made.find(c); it != made.end()) return it->second;
  const reply& r = kReplies[c];
  const std::string dir = root() + "/" + r.kind + "-" + std::to_string(r.size);
  const bool chat = std::string(r.kind) == "chat";
  (void)runProbe(after(), {"make", dir, r.kind, chat ? "0" : std::to_string(r.size), chat ? std::to_string(r.size) : "0"});
  return made[c] = dir;
}

const programs* treeOf(benchmark::State& state) {
  const programs* p = state.range(1) == 0 ? &after() : before();
  if (p == nullptr) state.SkipWithError("REPLY_BEFORE not set");
  return p;
}

void label(benchmark::State& state) {
  const reply& r = kReplies[state.range(0)];
  state.SetLabel(std::string(r.kind) + " " + std::to_string(r.size) + (state.range(1) == 0 ? " after" : " before"));
}

struct shotCost {
  double cpu = 0, wall = 0, peakMB = 0;
};

bool shot(const programs& p, const std::string& dir, shotCost& out) {
  std::istringstream in(runProbe(p, {"shot", p.murlo, dir, dir + ".png"}));
  double kb = 0;
  if (!(in >> out.cpu >> out.wall >> kb)) return false;
  out.peakMB = kb / 1024.0;
  return true;
}

void BM_FirstPicture(benchmark::State& state) {
  const programs* p = treeOf(state);
  if (p == nullptr) return;
  label(state);
  const std::string dir = folder(static_cast<int>(state.range(0)));
  std::vector<double> cpu, wall, ratio, emptyCpu;
  double peak = 0, emptyPeak = 0;
  for (auto _ : state) {
    shotCost e, c;
    (void)base::os::RemoveAll(folder(-1));
    if (!shot(*p, folder(-1), e) || !shot(*p, dir, c)) {
      state.SkipWithError("murlo failed");
      return;
    }
    state.SetIterationTime(c.wall / 1e3);
    cpu.push_back(c.cpu);
    wall.push_back(c.wall);
    emptyCpu.push_back(e.cpu);
    ratio.push_back(c.cpu / e.cpu);
    peak = std::max(peak, c.peakMB);
    emptyPeak = std::max(emptyPeak, e.peakMB);
  }
  state.counters["cpu_ms"] = percentile(cpu, 0.5);
  state.counters["wall_ms"] = percentile(wall, 0.5);
  state.counters["peak_MB"] = peak;
  state.counters["empty_cpu_ms"] = percentile(emptyCpu, 0.5);
  state.counters["empty_peak_MB"] = emptyPeak;
  state.counters["cpu_x_empty"] = percentile(ratio, 0.5);
}

void BM_ScrollStep(benchmark::State& state) {
  const programs* p = treeOf(state);
  if (p == nullptr) return;
  label(state);
  const std::string dir = folder(static_cast<int>(state.range(0)));
  std::vector<double> cpu, layouts;
  double first = 0;
  for (auto _ : state) {
    std::istringstream in(runProbe(*p, {"scroll", dir, "60"}));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      if (line.starts_with("first ")) {
        std::string word;
        l >> word >> first;
        continue;
      }
      double ms = 0, made = 0;
      if (l >> ms >> made) {
        cpu.push_back(ms);
        layouts.push_back(made);
      }
    }
    if (cpu.empty()) {
      state.SkipWithError("probe failed");
      return;
    }
    state.SetIterationTime(percentile(cpu, 0.5) / 1e3);
  }
  state.counters["p50_cpu_ms"] = percentile(cpu, 0.5);
  state.counters["p99_cpu_ms"] = percentile(cpu, 0.99);
  state.counters["max_cpu_ms"] = percentile(cpu, 1.0);
  state.counters["layouts_p50"] = percentile(layouts, 0.5);
  state.counters["first_frame_cpu_ms"] = first;
}

void cases(benchmark::internal::Benchmark* b) {
  for (int64_t tree : {0, 1})
    for (int64_t c = 0; c < static_cast<int64_t>(std::size(kReplies)); c++) b->Args({c, tree});
}

BENCHMARK(BM_FirstPicture)->Apply(cases)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ScrollStep)->Apply(cases)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
