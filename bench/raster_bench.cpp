// The CPU rasteriser on a synthetic chat frame at 1180 x 820 (sidebar rows, text runs from a
// hand-filled atlas, a code block, thumbnails, ten blurred shadows, nested rounded clips;
// about 600 ops), next to cairo drawing the same scene's fills, rounded boxes and shadows.
//
//   FullFrame/workers:1 and :8    the whole frame redrawn by a retained renderer
//   Subset/workers:1              ours on exactly the ops cairo draws (fills, boxes, shadows,
//                                 clips): compare with Cairo_Subset
//   CaretBlink                    one small op toggles between frames
//   Streaming                     one line of glyphs appended to the last message
// Each reports allocs_per_frame: heap allocations inside the timed loop per frame.
// Aims: FullFrame/1 at or below Cairo_Subset; CaretBlink under 0.3 ms; FullFrame/8 at least
// four times faster than FullFrame/1.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "kivo/internal/raster/raster.h"
#include "kivo/internal/scene/atlas.h"

// ---- allocation counting ----

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // malloc and free pair up here
#endif

namespace {
std::atomic<uint64_t> allocations{0};
}

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kivo;
using scene::Color;
using scene::Kind;
using scene::Op;
using scene::Rect;

constexpr int64_t kW = 1180, kH = 820;

// ---- the scene ----

// A hand-filled mask atlas: 96 glyph cells of 8 x 14 texels, each a different blob of
// strokes with soft edges, as rasterised text would look.
std::shared_ptr<scene::Atlas> glyphAtlas() {
  auto a = std::make_shared<scene::Atlas>(256, 1);
  std::vector<uint8_t> cell(8 * 14);
  for (int g = 0; g < 96; g++) {
    for (int y = 0; y < 14; y++) {
      for (int x = 0; x < 8; x++) {
        // Two strokes whose position depends on the glyph: vertical and diagonal.
        float v = 1.5f - std::fabs(x - 1.5f - (g % 5));
        float d = 1.2f - std::fabs((x - 4) - (y - 7) * 0.3f * ((g % 3) - 1));
        float cov = std::max(v, d);
        if (y < 2 + g % 3 || y > 11) cov = 0;
        cov = std::min(std::max(cov, 0.0f), 1.0f);
        cell[y * 8 + x] = static_cast<uint8_t>(cov * 255 + 0.5f);
      }
    }
    auto p = a->Alloc(8, 14);
    a->Put(p.X, p.Y, 8, 14, cell.data(), 8);
  }
  return a;
}

struct Chat {
  scene::Scene s;
  std::vector<scene::Glyph> cells;  // the atlas cells by glyph number
  size_t caret = 0;                 // index of the caret op
  size_t streamLine = 0;            // index where the streamed line's op goes
  Op streamOp;                      // the streamed line's glyph-run op
};

Op fill(Rect r, Color c, float radius = 0) {
  Op op;
  op.Kind = Kind::Fill;
  op.Rect = r;
  op.Color = c;
  op.Radii = {radius, radius, radius, radius};
  return op;
}

Op clip(Rect r, float radius) {
  Op op = fill(r, {}, radius);
  op.Kind = Kind::PushClip;
  return op;
}

Op pop() {
  Op op;
  op.Kind = Kind::PopClip;
  return op;
}

Op shadow(Rect caster, float radius, float blur, float dy) {
  Op op;
  op.Kind = Kind::Shadow;
  op.Rect = {caster.X, caster.Y + dy, caster.W, caster.H};
  op.Radii = {radius, radius, radius, radius};
  op.Blur = blur;
  op.Color = {0, 0, 0, 60};
  op.Cast = caster;
  op.CastRadii = op.Radii;
  return op;
}

// Appends a glyph run of n glyphs (advance 7.5 pixels) at (x, y) and returns its op.
Op text(Chat& c, float x, float y, int n, Color color, int seed) {
  Op op;
  op.Kind = Kind::Glyphs;
  op.Start = static_cast<int32_t>(c.s.Glyphs.size());
  for (int i = 0; i < n; i++) {
    if ((i * 7 + seed) % 9 == 0) continue;  // a space
    scene::Glyph g = c.cells[static_cast<size_t>((i * 31 + seed * 17) % 96)];
    g.X = x + i * 7.5f;
    g.Y = y;
    g.Color = color;
    c.s.Glyphs.push_back(g);
  }
  op.End = static_cast<int32_t>(c.s.Glyphs.size());
  return op;
}

std::shared_ptr<scene::Image> thumbnail(int seed) {
  std::vector<uint8_t> pix(64 * 64 * 4);
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 64; x++) {
      uint8_t* p = &pix[(y * 64 + x) * 4];
      p[0] = static_cast<uint8_t>(x * 4 + seed * 40);
      p[1] = static_cast<uint8_t>(y * 4);
      p[2] = static_cast<uint8_t>((x ^ y) * 4);
      p[3] = 255;
    }
  }
  return scene::NewImageRGBA(64, 64, std::move(pix));
}

// Appends a line of n glyphs at (x, y) as `spans` glyph-run ops, as rich text is painted
// one run per styled span.
void line(Chat& c, float x, float y, int n, int spans, Color color, int seed) {
  const int per = (n + spans - 1) / spans;
  for (int k = 0; k < spans && k * per < n; k++) {
    const Color col = (k % 3 == 1) ? Color{static_cast<uint8_t>(color.R * 3 / 4), color.G, 255, 255} : color;
    c.s.Ops.push_back(text(c, x + k * per * 7.5f, y, std::min(per, n - k * per), col, seed * 7 + k));
  }
}

Chat chatFrame() {
  Chat c;
  scene::Scene& s = c.s;
  s.Width = kW;
  s.Height = kH;
  s.Scale = 1;
  s.Clear = {24, 25, 29, 255};
  s.MaskAtlas = glyphAtlas();
  for (int g = 0; g < 96; g++) {
    scene::Glyph gl;
    gl.U = static_cast<uint16_t>((g % 28) * 9);
    gl.V = static_cast<uint16_t>((g / 28) * 16);
    gl.W = gl.UW = 8;
    gl.H = gl.VH = 14;
    c.cells.push_back(gl);
  }
  const Color text1{232, 233, 236, 255}, text2{150, 153, 160, 255}, panel{32, 33, 38, 255};
  auto& ops = s.Ops;
  // Sidebar: panel, search box, section headers, 24 chat rows with icon, title, time,
  // preview and an unread badge on some.
  ops.push_back(fill({0, 0, 280, 820}, panel));
  ops.push_back(fill({279, 0, 1, 820}, {48, 50, 56, 255}));
  ops.push_back(fill({12, 12, 256, 32}, {44, 46, 52, 255}, 8));
  ops.push_back(fill({20, 20, 16, 16}, text2, 8));
  line(c, 44, 21, 14, 1, text2, 1);
  ops.push_back(clip({0, 56, 280, 764}, 0));
  for (int i = 0; i < 24; i++) {
    const float y = 60 + i * 32.0f;
    if (i % 8 == 0) {
      line(c, 16, y, 10, 1, text2, 200 + i);
      continue;
    }
    if (i == 3) ops.push_back(fill({8, y, 264, 30}, {58, 61, 70, 255}, 6));
    if (i == 9) ops.push_back(fill({8, y, 264, 30}, {44, 46, 52, 255}, 6));
    ops.push_back(fill({16, y + 7, 16, 16}, {static_cast<uint8_t>(90 + i * 5), 120, static_cast<uint8_t>(200 - i * 4), 255}, 4));
    line(c, 40, y + 1, 20, 2, text1, i);
    line(c, 226, y + 1, 5, 1, text2, i + 30);
    line(c, 40, y + 15, 28, 4, text2, i + 50);
    if (i % 4 == 1) {
      ops.push_back(fill({250, y + 15, 14, 12}, {80, 140, 250, 255}, 6));
      line(c, 253, y + 14, 1, 1, text1, i);
    }
  }
  ops.push_back(pop());
  // Title bar with three buttons.
  ops.push_back(fill({280, 0, 900, 48}, {28, 29, 34, 255}));
  line(c, 300, 16, 30, 2, text1, 7);
  for (int b = 0; b < 3; b++) {
    ops.push_back(fill({1040 + b * 44.0f, 10, 32, 28}, {44, 46, 52, 255}, 8));
    line(c, 1052 + b * 44.0f, 17, 1, 1, text1, b);
  }
  // Chat area: outer rounded clip, inner scrolled list clip.
  ops.push_back(clip({288, 52, 884, 660}, 14));
  ops.push_back(clip({296, 56, 868, 652}, 10));
  int shadows = 0;
  float y = 40;  // scrolled: the first message is partly hidden
  for (int m = 0; m < 8; m++) {
    const bool user = m % 2 == 0;
    const int lines = user ? 2 : 5;
    const float w = user ? 420 : 760, x = user ? 1150 - w : 340;
    const float h = 20.0f + lines * 18;
    const Rect bubble{x, y, w, h};
    if (user && shadows < 8) {
      ops.push_back(shadow(bubble, 14, 12 + m * 2.0f, 3));
      shadows++;
    }
    if (!user) {
      ops.push_back(fill({308, y + 4, 24, 24}, {120, 90, 220, 255}, 12));  // avatar
      line(c, 312, y + 9, 1, 1, text1, m);
    }
    Op b = fill(bubble, user ? Color{52, 60, 86, 255} : Color{38, 40, 46, 255}, 14);
    b.Border = {1, 1, 1, 1};
    b.BorderColor = {60, 63, 72, 255};
    ops.push_back(b);
    for (int l = 0; l < lines; l++) line(c, x + 16, y + 10 + l * 18, user ? 52 : 96, user ? 4 : 8, text1, m * 10 + l);
    if (!user) {
      for (int a = 0; a < 3; a++) {  // copy, retry, sources
        ops.push_back(fill({x + a * 30.0f, y + h + 4, 24, 20}, {44, 46, 52, 255}, 6));
        line(c, x + 8 + a * 30.0f, y + h + 7, 1, 1, text2, a);
      }
      y += 26;
    }
    y += h + 14;
    if (m == 3) {
      // A highlighted code block: header with a copy button, fourteen lines of tokens.
      const Rect code{340, y, 760, 14 * 16 + 40};
      ops.push_back(fill(code, {18, 19, 22, 255}, 10));
      ops.push_back(fill({340, y, 760, 28}, {30, 31, 36, 255}, 0));
      line(c, 352, y + 7, 10, 1, text2, 3);
      ops.push_back(fill({1040, y + 4, 52, 20}, {44, 46, 52, 255}, 6));
      line(c, 1046, y + 7, 5, 1, text1, 4);
      for (int l = 0; l < 14; l++) {
        line(c, 348, y + 34 + l * 16, 3, 1, {90, 92, 100, 255}, l);
        line(c, 378, y + 34 + l * 16, 30 + (l * 7) % 50, 8, {static_cast<uint8_t>(120 + l * 8), 200, 160, 255}, l + 90);
      }
      y += code.H + 14;
    }
    if (m == 5) {
      for (int t = 0; t < 4; t++) {
        Op img;
        img.Kind = Kind::Image;
        img.Image = thumbnail(t);
        img.Rect = {340 + t * 108.0f, y, 96, 96};
        img.Src = {0, 0, 64, 64};
        img.Radii = {10, 10, 10, 10};
        ops.push_back(img);
        line(c, 344 + t * 108.0f, y + 100, 10, 1, text2, t);
      }
      y += 124;
    }
  }
  c.streamLine = ops.size();
  c.streamOp = text(c, 356, y - 40, 90, text1, 99);  // appended by the streaming frame
  ops.push_back(pop());
  ops.push_back(pop());
  // Composer with two shadows (the last two of ten), text, buttons and the caret.
  const Rect composer{300, 724, 860, 84};
  ops.push_back(shadow(composer, 18, 24, 6));
  ops.push_back(shadow(composer, 18, 6, 1));
  Op comp = fill(composer, {40, 42, 48, 255}, 18);
  comp.Border = {1, 1, 1, 1};
  comp.BorderColor = {70, 72, 80, 255};
  ops.push_back(comp);
  line(c, 320, 740, 60, 3, text1, 11);
  for (int b = 0; b < 3; b++) {
    ops.push_back(fill({316 + b * 36.0f, 772, 28, 26}, {52, 54, 62, 255}, 8));
    line(c, 326 + b * 36.0f, 778, 1, 1, text2, b);
  }
  c.caret = ops.size();
  ops.push_back(fill({320 + 60 * 7.5f, 738, 2, 18}, {230, 230, 235, 255}));
  ops.push_back(fill({1108, 768, 36, 30}, {52, 110, 235, 255}, 15));
  return c;
}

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
BENCHMARK(BM_FullFrame)->ArgName("workers")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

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
