// The text system on a 10,000-word paragraph of DejaVu Sans 14 at a width of 600:
//
//   Layout/cold            System::Shape, the whole computation every time
//   Layout/cached          System::Layout of the same request again. The 10,000-word
//                          layout is estimated above the cache's 8 MiB limit for one entry,
//                          so it is made every time; /5000 (half the text) is cached
//   HarfBuzz/shape         the anchor: one hb_shape of the same text with the same font,
//                          the floor under the shaping part of a cold layout
//   Rasterise/cold         every glyph of the layout asked of a fresh system (images made and
//                          packed into the atlas, the first paint of the text)
//   Rasterise/warm         the same requests again (a steady frame)
//   Rope/insert            100,000 random single-character inserts into a 1 MB text
//   String/insert          the anchor: the same inserts into a std::string
#include <benchmark/benchmark.h>
#include <hb.h>

#include <random>
#include <string>

#include "kivo/internal/rope/rope.h"
#include "kivo/internal/text/system.h"

namespace {

using namespace kivo;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string words(int n) {
  std::mt19937 rng(7);
  std::string s;
  for (int w = 0; w < n; ++w) {
    if (w) s += ' ';
    int len = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) s += static_cast<char>('a' + rng() % 26);
  }
  return s;
}

const std::string& paragraph() {
  static const std::string text = words(10000);
  return text;
}

text::Params request(int n = 10000) {
  text::Params p;
  p.Text = n == 10000 ? paragraph() : words(n);
  p.Style.Family = "DejaVu Sans";
  p.Style.Size = 14;
  p.Width = 600;
  return p;
}

void BM_Layout_Cold(benchmark::State& state) {
  text::System sys;
  text::Params p = request();
  size_t lines = 0;
  for (auto _ : state) {
    auto l = sys.Shape(p);
    lines = l->Lines.size();
    benchmark::DoNotOptimize(l);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["words/s"] = benchmark::Counter(10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Layout_Cold)->Name("Layout/cold")->Unit(benchmark::kMillisecond);

void BM_Layout_Cached(benchmark::State& state) {
  text::System sys;
  text::Params p = request(static_cast<int>(state.range(0)));
  sys.Layout(p);
  for (auto _ : state) benchmark::DoNotOptimize(sys.Layout(p));
  state.counters["cached"] = static_cast<double>(sys.cachedLayouts());
}
BENCHMARK(BM_Layout_Cached)->Name("Layout/cached")->Arg(10000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_HarfBuzz(benchmark::State& state) {
  hb_blob_t* blob = hb_blob_create_from_file(kFont);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_buffer_t* buf = hb_buffer_create();
  const std::string& s = paragraph();
  for (auto _ : state) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, s.data(), static_cast<int>(s.size()), 0, static_cast<int>(s.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buf));
  }
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  state.counters["words/s"] = benchmark::Counter(10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HarfBuzz)->Name("HarfBuzz/shape")->Unit(benchmark::kMillisecond);

// Paints every glyph of the layout the way the painter does: at most three passes, making
// room between them when an atlas filled.
size_t paint(text::System& sys, const text::Layout& l, float scale) {
  size_t ok = 0;
  sys.BeginFrame();
  sys.TextParams();
  for (int pass = 0; pass < 3; ++pass) {
    ok = 0;
    for (const text::Line& line : l.Lines) {
      for (const text::Glyph& g : line.Glyphs) {
        ok += sys.Glyph(g.Font, g.ID, 0, true, scale, g.X * scale).OK;
      }
    }
    if (!sys.Full()) break;
    sys.MakeRoom();
  }
  sys.EndFrame();
  return ok;
}

void BM_Rasterise_Cold(benchmark::State& state) {
  size_t images = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sys = std::make_unique<text::System>();
    auto l = sys->Shape(request());
    state.ResumeTiming();
    images = paint(*sys, *l, 1.5f);
    state.PauseTiming();
    sys.reset();
    state.ResumeTiming();
  }
  state.counters["glyphs"] = static_cast<double>(images);
}
BENCHMARK(BM_Rasterise_Cold)->Name("Rasterise/cold")->Unit(benchmark::kMillisecond);

void BM_Rasterise_Warm(benchmark::State& state) {
  text::System sys;
  auto l = sys.Shape(request());
  paint(sys, *l, 1.5f);
  for (auto _ : state) benchmark::DoNotOptimize(paint(sys, *l, 1.5f));
}
BENCHMARK(BM_Rasterise_Warm)->Name("Rasterise/warm")->Unit(benchmark::kMillisecond);

std::string megabyte() {
  std::string s;
  s.reserve(1 << 20);
  std::mt19937 rng(3);
  while (s.size() < (1u << 20)) {
    s += static_cast<char>('a' + rng() % 26);
    if (rng() % 60 == 0) s += '\n';
  }
  return s;
}

void BM_Rope_Insert(benchmark::State& state) {
  std::string base = megabyte();
  for (auto _ : state) {
    state.PauseTiming();
    rope::NodePtr n = rope::Build(base);
    std::mt19937 rng(11);
    state.ResumeTiming();
    for (int i = 0; i < 100000; ++i) {
      int64_t at = static_cast<int64_t>(rng() % static_cast<uint32_t>(rope::Sum(n).Runes + 1));
      n = rope::Replace(n, at, at, "x");
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Rope_Insert)->Name("Rope/insert")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_String_Insert(benchmark::State& state) {
  std::string base = megabyte();
  for (auto _ : state) {
    state.PauseTiming();
    std::string s = base;
    std::mt19937 rng(11);
    state.ResumeTiming();
    for (int i = 0; i < 100000; ++i) {
      size_t at = rng() % static_cast<uint32_t>(s.size() + 1);
      s.insert(at, 1, 'x');
    }
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_String_Insert)->Name("String/insert")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
