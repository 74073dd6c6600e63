// Test fixtures of the editor core: a text system with predictable metrics (every code point
// 10 wide at size 20, lines 20 high, greedy breaks after spaces at the wrapping width, Hebrew
// runs drawn right to left), an edit host that records what the editor asks of the engine,
// and makers of single-line fields and text areas laid out in that system.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivo/internal/text/engine.h"
#include "kivo/internal/text/system.h"
#include "kivo/ui/editor.h"

namespace kivo::ui::fixture {

class monoEngine : public text::stubEngine {
 public:
  static bool hebrew(char32_t r) { return r >= 0x0590 && r <= 0x05FF; }

  std::vector<text::shapedLine> shape(std::span<const char32_t> runes, const text::Style& style,
                                      std::span<const text::Span>, float width, bool rtlPara, bool) override {
    ++shapes;
    std::shared_ptr<const text::Font> f = font(style);
    float adv = f->Size * 0.5f;
    int64_t n = static_cast<int64_t>(runes.size());
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (int64_t start = 0; start < n;) {
      int64_t end = start, lastBreak = -1;
      float w = 0;
      while (end < n) {
        bool space = runes[static_cast<size_t>(end)] == U' ';
        if (width > 0 && !space && w + adv > width && end > start) {
          if (lastBreak > start) end = lastBreak;
          break;
        }
        w += adv;
        ++end;
        if (space) lastBreak = end;
      }
      ranges.push_back({start, end});
      start = end;
    }
    // Levels: in a left-to-right paragraph Hebrew runs right to left; in a right-to-left one
    // everything but Latin letters and digits does, and the runs are placed in reverse.
    auto rtlAt = [&](int64_t k) {
      char32_t r = runes[static_cast<size_t>(k)];
      bool latin = (r >= U'a' && r <= U'z') || (r >= U'A' && r <= U'Z') || (r >= U'0' && r <= U'9');
      return rtlPara ? !latin : hebrew(r);
    };
    std::vector<text::shapedLine> lines;
    for (auto [ls, le] : ranges) {
      text::shapedLine line{ls, le, {}};
      for (int64_t i = ls; i < le;) {
        bool rtl = rtlAt(i);
        int64_t j = i;
        while (j < le && rtlAt(j) == rtl) ++j;
        text::shapedRun run;
        run.font = f;
        run.start = i;
        run.end = j;
        for (int64_t k = i; k < j; ++k) {
          text::Glyph g;
          g.Font = f.get();
          g.ID = static_cast<uint32_t>(runes[static_cast<size_t>(k)]);
          g.Advance = adv;
          g.Cluster = k;
          g.RTL = rtl;
          run.glyphs.push_back(g);
        }
        if (rtl) std::reverse(run.glyphs.begin(), run.glyphs.end());
        line.runs.push_back(std::move(run));
        i = j;
      }
      if (rtlPara) std::reverse(line.runs.begin(), line.runs.end());
      float x = 0;
      for (text::shapedRun& run : line.runs) {
        for (text::Glyph& g : run.glyphs) {
          g.X = x;
          x += g.Advance;
        }
      }
      lines.push_back(std::move(line));
    }
    return lines;
  }

  int shapes = 0;
};

// A text system of its own per test, so that counts of shaping start at zero.
struct textSystem {
  monoEngine* engine = nullptr;
  std::unique_ptr<text::System> sys;

  textSystem() {
    sys = std::make_unique<text::System>([this] {
      auto e = std::make_unique<monoEngine>();
      engine = e.get();
      return e;
    });
    sys->Preload();
  }
  int shapes() const { return engine ? engine->shapes : 0; }
};

inline text::Params params(float width = 0) {
  text::Params p;
  p.Style.Size = 20;  // 10 per code point, 20 per line
  p.Width = width;
  p.KeepSpaces = true;
  return p;
}

class fakeHost : public editHost {
 public:
  std::string clipboard;
  int clipboardWrites = 0;
  int consumed = 0;
  int submits = 0;
  Modifiers submitMods = 0;
  float elementHeight = 100;
  bool held = false;
  float px = 0, py = 0;

  std::string readClipboard() override { return clipboard; }
  void writeClipboard(const std::string& text) override {
    clipboard = text;
    ++clipboardWrites;
  }
  void consume() override { ++consumed; }
  void submit(Modifiers mods) override {
    ++submits;
    submitMods = mods;
  }
  float height() override { return elementHeight; }
  bool pointer(float& x, float& y) override {
    x = px;
    y = py;
    return held;
  }
};

// A clock the test moves by hand.
struct manualClock {
  Time t = Time{} + std::chrono::hours(1);
  void advance(Duration d) { t += d; }
};

// The single-line layout of the field's display text, as the field's layout pass makes it.
inline void relayout(editor& e, text::System& sys, float width = 0) {
  text::Params p = params(width);
  p.Text = e.displayText();
  e.layout = sys.Shape(p);
}

inline std::unique_ptr<editor> singleLine(text::System& sys, std::string_view text) {
  auto e = std::make_unique<editor>();
  e->setText(text);
  e->caret = e->anchor = e->buf.n;
  relayout(*e, sys);
  return e;
}

// A text area with a content box of width x height, laid out once.
inline std::unique_ptr<editor> textArea(text::System& sys, std::string_view text, float width = 400,
                                        float height = 100) {
  auto e = std::make_unique<editor>();
  e->multiline = true;
  e->area = std::make_unique<ui::area>();
  e->area->sys = &sys;
  e->setText(text);
  areaBox box;
  box.params = params(width);
  box.width = width;
  box.height = height;
  e->area->layout(*e, box);
  return e;
}

inline areaBox layoutArea(editor& e, float width = 400, float height = 100, double scrollY = -1) {
  areaBox box;
  box.params = params(width);
  box.width = width;
  box.height = height;
  box.scrollY = scrollY < 0 ? e.area->lastScroll : scrollY;
  e.area->layout(e, box);
  return box;
}

}  // namespace kivo::ui::fixture
