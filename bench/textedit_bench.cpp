// The editor core on a 1 MB text of 20,000 paragraphs (ASCII with some two-, three- and
// four-byte characters):
//
//   Type/buffer       one typed character in the middle of the text through the editor
//                     (undo grouping, the string rewrite, the paragraph index shifted)
//   Type/rope         the same in a field bound to a shared document (rope mode)
//   Type/string       the anchor: std::string::insert at the same byte, the floor under the
//                     string rewrite that every edit in string mode makes
//   Convert/buffer    byteOf, utf16At and runeAtUTF16 at random positions through the
//                     paragraph index
//   Convert/rope      the anchor: the same conversions on a rope of the same text
//   Area/scroll       a text area of 100,000 paragraphs laid out at a random scroll (one
//                     frame after a jump), with the stub text engine; absolute figures
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "kivo/internal/rope/rope.h"
#include "kivo/internal/text/engine.h"
#include "kivo/internal/text/system.h"
#include "kivo/ui/editor.h"

namespace {

using namespace kivo;

const std::string& bigText() {
  static const std::string text = [] {
    std::mt19937 rng(3);
    const char* extra[] = {"é", "中", "😀"};
    std::string s;
    while (s.size() < (1 << 20)) {
      int words = 3 + static_cast<int>(rng() % 8);
      for (int w = 0; w < words; ++w) {
        int len = 2 + static_cast<int>(rng() % 7);
        for (int k = 0; k < len; ++k) s += static_cast<char>('a' + rng() % 26);
        if (rng() % 10 == 0) s += extra[rng() % 3];
        s += ' ';
      }
      s.back() = '\n';
    }
    return s;
  }();
  return text;
}

void BM_Type_Buffer(benchmark::State& state) {
  ui::editor e;
  e.multiline = true;
  ui::Time t{};
  e.clock = [&t] { return t; };
  e.setText(bigText());
  e.caret = e.anchor = e.buf.n / 2;
  for (auto _ : state) {
    e.insert("x");
    t += std::chrono::milliseconds(100);
  }
  state.counters["paragraphs"] = static_cast<double>(e.buf.count());
}
BENCHMARK(BM_Type_Buffer);

void BM_Type_Rope(benchmark::State& state) {
  auto doc = std::make_shared<ui::TextBuffer>(bigText());
  ui::editor e;
  e.multiline = true;
  ui::Time t{};
  e.clock = [&t] { return t; };
  e.bindBuffer(doc);
  e.caret = e.anchor = e.buf.n / 2;
  for (auto _ : state) {
    e.insert("x");
    e.publishBuffer();
    t += std::chrono::milliseconds(100);
  }
}
BENCHMARK(BM_Type_Rope);

void BM_Type_String(benchmark::State& state) {
  std::string s = bigText();
  size_t at = s.size() / 2;
  for (auto _ : state) {
    s.insert(at, "x");
    ++at;
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_Type_String);

void BM_Convert_Buffer(benchmark::State& state) {
  ui::buffer b;
  b.set(bigText());
  std::mt19937 rng(9);
  int64_t sum = 0;
  for (auto _ : state) {
    int64_t pos = static_cast<int64_t>(rng() % static_cast<uint32_t>(b.n));
    sum += b.byteOf(pos) + b.utf16At(pos) + b.runeAtUTF16(pos);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Convert_Buffer);

void BM_Convert_Rope(benchmark::State& state) {
  rope::NodePtr root = rope::Build(bigText());
  int64_t n = rope::Sum(root).Runes;
  std::mt19937 rng(9);
  int64_t sum = 0;
  for (auto _ : state) {
    int64_t pos = static_cast<int64_t>(rng() % static_cast<uint32_t>(n));
    int64_t byte = rope::ByteOfRune(root, pos);
    sum += byte + rope::Prefix(root, byte).Units + rope::RuneOfUnit(root, pos);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Convert_Rope);

void BM_Area_Scroll(benchmark::State& state) {
  text::System sys([] { return std::make_unique<text::stubEngine>(); });
  ui::editor e;
  e.multiline = true;
  e.area = std::make_unique<ui::area>();
  e.area->sys = &sys;
  std::string text;
  for (int i = 0; i < 100000; ++i) {
    text += "paragraph ";
    text += std::to_string(i);
    text += '\n';
  }
  e.setText(text);
  ui::areaBox box;
  box.params.Width = 600;
  box.width = 600;
  box.height = 400;
  e.area->layout(e, box);
  std::mt19937 rng(1);
  for (auto _ : state) {
    box.scrollY = static_cast<double>(rng() % static_cast<uint32_t>(e.area->total()));
    e.area->layout(e, box);
  }
  state.counters["laid"] = static_cast<double>(e.area->laid);
}
BENCHMARK(BM_Area_Scroll);

}  // namespace

BENCHMARK_MAIN();
