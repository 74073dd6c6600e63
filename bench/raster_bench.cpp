// The CPU rasteriser on a synthetic chat frame at 1180 x 820 (sidebar rows, text runs from a
// hand-filled atlas, a code block, thumbnails, ten blurred shadows, nested rounded clips;
// about 600 ops), next to cairo drawing the same scene's fills, rounded boxes and shadows.
//
//   FullFrame/workers:1 and :8    the whole frame redrawn by a retained renderer
//   GlassFrame/workers:1 and :8   the same frame with a glass pane over the sidebar (a blurred
//                                 backdrop read mid-frame) and a picture turned by 8 degrees
//   Subset/workers:1              ours on exactly the ops cairo draws (fills, boxes, shadows,
//                                 clips): compare with Cairo_Subset
//   CaretBlink                    one small op toggles between frames
//   Streaming                     one line of glyphs appended to the last message
// Each reports allocs_per_frame: heap allocations inside the timed loop per frame. The worker
// rows report the CPU time of all threads of the process per frame beside the wall time, so
// that the cost of the band schedule shows even where a loaded machine hides the speed-up.
// Aims: FullFrame/1 at or below Cairo_Subset; CaretBlink under 0.3 ms; FullFrame/8 at least
// four times faster than FullFrame/1.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/chat_scene.h"
#include "kivo/internal/raster/raster.h"
#include "kivo/plugins/glass/glass.h"

namespace {

using namespace kivo;
using namespace chatscene;

// ---- ours ----

void setWorkers(benchmark::State& state) { raster::SetParallelism(state.range(0)); }

// Renders one frame, adding the allocations made inside Render to *allocs.
const std::vector<raster::IRect>& frame(raster::Renderer& r, scene::Scene& s, uint64_t* allocs) {
  const uint64_t before = allocations.load(std::memory_order_relaxed);
  const std::vector<raster::IRect>& d = r.Render(s);
  *allocs += allocations.load(std::memory_order_relaxed) - before;
  return d;
}

void report(benchmark::State& state, uint64_t allocs, size_t ops) {
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.counters["ops"] = static_cast<double>(ops);
}

void BM_FullFrame(benchmark::State& state) {
  setWorkers(state);
  Chat c = chatFrame();
  raster::Renderer r;
  const Color clears[2] = {{24, 25, 29, 255}, {24, 25, 30, 255}};
  int k = 0;
  for (int warm = 0; warm < 20; warm++) {
    c.s.Clear = clears[++k & 1];
    r.Render(c.s);
  }
  uint64_t allocs = 0;
  for (auto _ : state) {
    c.s.Clear = clears[++k & 1];  // a new clear colour forces the whole-frame path
    benchmark::DoNotOptimize(frame(r, c.s, &allocs).data());
  }
  report(state, allocs, c.s.Ops.size());
  raster::SetParallelism(0);
}
BENCHMARK(BM_FullFrame)->ArgName("workers")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The chat frame with a glass pane over the sidebar's list and a turned picture in the chat.
Chat glassFrame() {
  Chat c = chatFrame();
  auto& ops = c.s.Ops;
  size_t after = 0;
  while (ops[after].Kind != Kind::PopClip) after++;  // the end of the sidebar's list
  Op pane;
  pane.Kind = Kind::Effect;
  pane.Rect = {8, 52, 264, 760};
  pane.Radii = {14, 14, 14, 14};
  pane.Start = 0;
  scene::EffectOp e;
  e.Effect = glass::glassEffect();
  e.Blur = 8;
  e.Params = {12, 8, 0.4f, 1.5f, 0.2f, 0.22f, 0.26f, 0.2f, 0.05f, 0.85f, 1.3f, 1.1f, -0.6f, -0.8f};
  c.s.Effects.push_back(e);
  ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(after + 1), pane);
  c.caret++;
  c.streamLine++;
  Op pic;
  pic.Kind = Kind::Image;
  pic.Image = thumbnail(7);
  pic.Rect = {660, 260, 200, 150};
  pic.Src = {0, 0, 64, 64};
  pic.Radii = {12, 12, 12, 12};
  pic.Transform = scene::Translation(760, 335).Mul(scene::Rotation(8)).Mul(scene::Translation(-760, -335));
  ops.push_back(pic);
  return c;
}

void BM_GlassFrame(benchmark::State& state) {
  setWorkers(state);
  Chat c = glassFrame();
  raster::Renderer r;
  const Color clears[2] = {{24, 25, 29, 255}, {24, 25, 30, 255}};
  int k = 0;
  for (int warm = 0; warm < 20; warm++) {
    c.s.Clear = clears[++k & 1];
    r.Render(c.s);
  }
  uint64_t allocs = 0;
  for (auto _ : state) {
    c.s.Clear = clears[++k & 1];
    benchmark::DoNotOptimize(frame(r, c.s, &allocs).data());
  }
  report(state, allocs, c.s.Ops.size());
  raster::SetParallelism(0);
}
BENCHMARK(BM_GlassFrame)->ArgName("workers")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Ours on the ops cairo draws: fills, rounded boxes, shadows and the clips around them.
void BM_Ours_Subset(benchmark::State& state) {
  setWorkers(state);
  Chat c = chatFrame();
  std::vector<Op> kept;
  for (const Op& op : c.s.Ops)
    if (op.Kind == Kind::Fill || op.Kind == Kind::Shadow || op.Kind == Kind::PushClip || op.Kind == Kind::PopClip)
      kept.push_back(op);
  c.s.Ops = kept;
  raster::Renderer r;
  const Color clears[2] = {{24, 25, 29, 255}, {24, 25, 30, 255}};
  int k = 0;
  for (int warm = 0; warm < 20; warm++) {
    c.s.Clear = clears[++k & 1];
    r.Render(c.s);
  }
  uint64_t allocs = 0;
  for (auto _ : state) {
    c.s.Clear = clears[++k & 1];
    benchmark::DoNotOptimize(frame(r, c.s, &allocs).data());
  }
  report(state, allocs, c.s.Ops.size());
  raster::SetParallelism(0);
}
BENCHMARK(BM_Ours_Subset)->ArgName("workers")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaretBlink(benchmark::State& state) {
  Chat c = chatFrame();
  raster::Renderer r;
  for (int warm = 0; warm < 3; warm++) {
    c.s.Ops[c.caret].Color.A ^= 255;
    r.Render(c.s);
  }
  uint64_t allocs = 0;
  for (auto _ : state) {
    Op& caret = c.s.Ops[c.caret];
    caret.Color.A = caret.Color.A ? 0 : 255;
    benchmark::DoNotOptimize(frame(r, c.s, &allocs).data());
  }
  report(state, allocs, c.s.Ops.size());
}
BENCHMARK(BM_CaretBlink)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Streaming(benchmark::State& state) {
  Chat c = chatFrame();
  raster::Renderer r;
  r.Render(c.s);
  c.s.Ops.reserve(c.s.Ops.size() + 1);
  for (int warm = 0; warm < 2; warm++) {
    c.s.Ops.insert(c.s.Ops.begin() + static_cast<std::ptrdiff_t>(c.streamLine), c.streamOp);
    r.Render(c.s);
    c.s.Ops.erase(c.s.Ops.begin() + static_cast<std::ptrdiff_t>(c.streamLine));
    r.Render(c.s);
  }
  bool shown = false;
  uint64_t allocs = 0;
  for (auto _ : state) {
    // One line of glyphs appears at the end of the last message (and goes again, so that
    // every frame is one line's change).
    if (!shown) {
      c.s.Ops.insert(c.s.Ops.begin() + static_cast<std::ptrdiff_t>(c.streamLine), c.streamOp);
    } else {
      c.s.Ops.erase(c.s.Ops.begin() + static_cast<std::ptrdiff_t>(c.streamLine));
    }
    shown = !shown;
    benchmark::DoNotOptimize(frame(r, c.s, &allocs).data());
  }
  report(state, allocs, c.s.Ops.size());
}
BENCHMARK(BM_Streaming)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- cairo ----

void roundedRect(cairo_t* cr, const Rect& r, float radius) {
  const double x = r.X, y = r.Y, w = r.W, h = r.H;
  const double rad = std::min<double>(radius, std::min(w, h) / 2);
  if (rad <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - rad, y + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr, x + w - rad, y + h - rad, rad, 0, M_PI / 2);
  cairo_arc(cr, x + rad, y + h - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr, x + rad, y + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Three box blurs of an A8 mask approximate a Gaussian of standard deviation sigma.
void boxBlur(uint8_t* pix, int w, int h, int stride, float sigma, std::vector<uint8_t>& tmp) {
  const int r = std::max(1, static_cast<int>(std::lround(sigma * 0.86)));  // 3 passes of width 2r+1
  tmp.resize(static_cast<size_t>(std::max(w, h)));
  for (int pass = 0; pass < 3; pass++) {
    for (int y = 0; y < h; y++) {
      uint8_t* row = pix + y * stride;
      int sum = 0;
      for (int x = -r; x <= r; x++) sum += row[std::min(std::max(x, 0), w - 1)];
      for (int x = 0; x < w; x++) {
        tmp[static_cast<size_t>(x)] = static_cast<uint8_t>(sum / (2 * r + 1));
        sum += row[std::min(x + r + 1, w - 1)] - row[std::max(x - r, 0)];
      }
      std::copy(tmp.begin(), tmp.begin() + w, row);
    }
    for (int x = 0; x < w; x++) {
      int sum = 0;
      for (int y = -r; y <= r; y++) sum += pix[std::min(std::max(y, 0), h - 1) * stride + x];
      for (int y = 0; y < h; y++) {
        tmp[static_cast<size_t>(y)] = static_cast<uint8_t>(sum / (2 * r + 1));
        sum += pix[std::min(y + r + 1, h - 1) * stride + x] - pix[std::max(y - r, 0) * stride + x];
      }
      for (int y = 0; y < h; y++) pix[y * stride + x] = tmp[static_cast<size_t>(y)];
    }
  }
}

void cairoShadow(cairo_t* cr, const Op& op, std::vector<uint8_t>& tmp) {
  const float sigma = op.Blur * 0.5f;
  const int m = static_cast<int>(std::ceil(3 * sigma));
  const int w = static_cast<int>(op.Rect.W) + 2 * m, h = static_cast<int>(op.Rect.H) + 2 * m;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* mc = cairo_create(mask);
  roundedRect(mc, {static_cast<float>(m), static_cast<float>(m), op.Rect.W, op.Rect.H}, op.Radii[0]);
  cairo_fill(mc);
  cairo_destroy(mc);
  cairo_surface_flush(mask);
  boxBlur(cairo_image_surface_get_data(mask), w, h, cairo_image_surface_get_stride(mask), sigma, tmp);
  cairo_surface_mark_dirty(mask);
  cairo_set_source_rgba(cr, op.Color.R / 255.0, op.Color.G / 255.0, op.Color.B / 255.0, op.Color.A / 255.0);
  cairo_mask_surface(cr, mask, op.Rect.X - m, op.Rect.Y - m);
  cairo_surface_destroy(mask);
}

void cairoFrame(cairo_t* cr, const scene::Scene& s, std::vector<uint8_t>& tmp) {
  cairo_set_source_rgb(cr, s.Clear.R / 255.0, s.Clear.G / 255.0, s.Clear.B / 255.0);
  cairo_paint(cr);
  for (const Op& op : s.Ops) {
    switch (op.Kind) {
      case Kind::Fill:
        roundedRect(cr, op.Rect, op.Radii[0]);
        cairo_set_source_rgba(cr, op.Color.R / 255.0, op.Color.G / 255.0, op.Color.B / 255.0, op.Color.A / 255.0);
        if (op.BorderColor.A && op.Border[0] > 0) {
          cairo_fill_preserve(cr);
          cairo_set_source_rgba(cr, op.BorderColor.R / 255.0, op.BorderColor.G / 255.0, op.BorderColor.B / 255.0,
                                op.BorderColor.A / 255.0);
          cairo_set_line_width(cr, op.Border[0]);
          cairo_stroke(cr);
        } else {
          cairo_fill(cr);
        }
        break;
      case Kind::Shadow:
        cairoShadow(cr, op, tmp);
        break;
      case Kind::PushClip:
        cairo_save(cr);
        roundedRect(cr, op.Rect, op.Radii[0]);
        cairo_clip(cr);
        break;
      case Kind::PopClip:
        cairo_restore(cr);
        break;
      default:
        break;
    }
  }
}

void BM_Cairo_Subset(benchmark::State& state) {
  Chat c = chatFrame();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  std::vector<uint8_t> tmp;
  size_t ops = 0;
  for (const Op& op : c.s.Ops)
    if (op.Kind == Kind::Fill || op.Kind == Kind::Shadow || op.Kind == Kind::PushClip || op.Kind == Kind::PopClip) ops++;
  for (auto _ : state) {
    cairoFrame(cr, c.s, tmp);
    cairo_surface_flush(surface);
  }
  report(state, 0, ops);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_Cairo_Subset)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
