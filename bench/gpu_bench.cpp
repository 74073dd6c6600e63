// The GPU compositor's builder on the raster benchmark's synthetic chat frame (1180 x 820,
// about 600 ops): one Build per frame of an unchanged scene, as a window redrawn by the GPU
// renderer does.
//
//   Build                  the renderer's options (none)
//   Build_Options          opaque cores, classes and clip skipping on
//   Build_MaskedClips      the thumbnails turned slightly inside their rounded clip, so that
//                          the clips are rasterised into masks (cached after the first frame)
// Each reports allocs_per_frame (heap allocations inside the timed loop per frame; aim: 0),
// and the frame's instances, batches (and those reading a clip mask) and culled ops.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/alloc_count.h"
#include "bench/chat_scene.h"
#include "kivo/internal/gpu/builder.h"

namespace {

using namespace chatscene;
using kivo::gpu::Builder;

uint64_t textureOf(const std::shared_ptr<scene::Image>& img) { return img->ID(); }

void run(benchmark::State& state, scene::Scene& s, Builder& b) {
  const kivo::gpu::TextureLookup lookup = textureOf;
  for (int warm = 0; warm < 3; warm++) b.Build(s, lookup);
  const uint64_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    b.Build(s, lookup);
    benchmark::DoNotOptimize(b.Instances.data());
  }
  const uint64_t allocs = allocations.load(std::memory_order_relaxed) - before;
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.counters["ops"] = static_cast<double>(s.Ops.size());
  state.counters["instances"] = static_cast<double>(b.Instances.size());
  state.counters["batches"] = static_cast<double>(b.Batches.size());
  state.counters["culled"] = static_cast<double>(b.Culled);
  int64_t masked = 0;
  for (const kivo::gpu::Batch& batch : b.Batches) masked += batch.ClipMask != 0;
  state.counters["masked_batches"] = static_cast<double>(masked);
}

void BM_Build(benchmark::State& state) {
  Chat c = chatFrame();
  Builder b;
  run(state, c.s, b);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMicrosecond);

void BM_Build_Options(benchmark::State& state) {
  Chat c = chatFrame();
  Builder b;
  b.Opaque = b.Classes = b.ClipSkip = true;
  run(state, c.s, b);
}
BENCHMARK(BM_Build_Options)->Unit(benchmark::kMicrosecond);

void BM_Build_MaskedClips(benchmark::State& state) {
  Chat c = chatFrame();
  for (Op& op : c.s.Ops) {
    if (op.Kind != Kind::Image) continue;
    const float cx = op.Rect.X + op.Rect.W / 2, cy = op.Rect.Y + op.Rect.H / 2;
    op.Transform = scene::Translation(cx, cy).Mul(scene::Rotation(3)).Mul(scene::Translation(-cx, -cy));
  }
  Builder b;
  run(state, c.s, b);
}
BENCHMARK(BM_Build_MaskedClips)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
