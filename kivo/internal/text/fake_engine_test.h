// A predictable engine for the text system's tests: every rune advances half the font size,
// lines break greedily after spaces, Han characters come from a second ("fallback") font,
// the pair "fi" forms one ligature glyph, Hebrew runs are placed right to left, and glyph
// images are small solid boxes whose size the test can choose.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kivo/internal/text/engine.h"
#include "kivo/internal/text/system.h"

namespace kivo::text {

// Tests set the public fields to steer the answers and read the counters afterwards. The engine
// holds its fonts in one map, which shape() and font() fill on demand and forgetFonts() empties.
class fakeEngine : public engine, public fontForgetter {
 public:
  // What the next glyph() calls return.
  int boxW = 5, boxH = 7;
  bool colorGlyphs = false;
  bool subpixelOn = false;
  int phases = 4;
  bool roundPhases = true;
  int shapeCalls = 0;
  int glyphCalls = 0;
  int forgets = 0;
  // Stays -1 until the first glyph() call, and is then set even by a call for a space.
  float lastPhase = -1;
  int extraFonts = 0;  // added to fontCount

  std::shared_ptr<const Font> font(const Style& s) override { return fontFor(FontSize(s.Size), false); }

  // One Font per (size, han) pair, so equal requests share a pointer until forgetFonts(). At size
  // 20 the ascent is 16, or 18 for Han.
  std::shared_ptr<const Font> fontFor(float size, bool han) {
    auto& f = fonts[{size, han}];
    if (!f) {
      auto made = std::make_shared<Font>();
      made->Size = size;
      made->Ascent = (han ? 0.9f : 0.8f) * size;
      made->Descent = 0.2f * size;
      made->underlineTop = -0.1f * size;
      made->underlineThick = 0.05f * size;
      made->strikeTop = 0.3f * size;
      made->strikeThick = 0.05f * size;
      f = made;
    }
    return f;
  }

  static bool isHan(char32_t r) { return r >= 0x4E00 && r <= 0x9FFF; }
  static bool isHebrew(char32_t r) { return r >= 0x0590 && r <= 0x05FF; }

  std::vector<shapedLine> shape(std::span<const char32_t> runes, const Style& style, std::span<const Span> spans,
                                float width, bool, bool keepWords) override {
    ++shapeCalls;
    int64_t n = static_cast<int64_t>(runes.size());
    // Per-rune size from the spans.
    std::vector<float> sizes(runes.size(), FontSize(style.Size));
    // A span starts where the one before ended. Ends of 3, 2 and 9 over five runes give [0, 3),
    // nothing, then [3, 5).
    int64_t prev = 0;
    for (const Span& sp : spans) {
      int64_t end = std::min<int64_t>(std::max(sp.End, prev), n);
      for (int64_t i = prev; i < end; ++i) {
        if (sp.Size > 0) sizes[static_cast<size_t>(i)] = sp.Size;
      }
      prev = end;
    }
    auto adv = [&](int64_t i) { return sizes[static_cast<size_t>(i)] * 0.5f; };
    // Greedy breaking after spaces; a word wider than the line is cut by rune unless kept.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    int64_t start = 0;
    while (start < n) {
      int64_t end = start;
      float w = 0;
      int64_t lastBreak = -1;
      while (end < n) {
        float a = adv(end);
        bool space = runes[static_cast<size_t>(end)] == U' ';
        // A space never overflows, so it hangs past the width, and a line takes at least one rune,
        // which keeps the outer loop moving. At size 10 and width 15, "abc de" breaks into [0, 4)
        // and [4, 6).
        if (width > 0 && !space && w + a > width && end > start) {
          if (lastBreak > start) {
            end = lastBreak;
          } else if (keepWords) {
            while (end < n && runes[static_cast<size_t>(end)] != U' ') ++end;
            while (end < n && runes[static_cast<size_t>(end)] == U' ') ++end;
          }
          break;
        }
        w += a;
        ++end;
        // Only the last space of a row sets a break, so the next line never begins with the rest
        // of them.
        if (space && (end == n || runes[static_cast<size_t>(end)] != U' ')) lastBreak = end;
      }
      ranges.push_back({start, end});
      start = end;
    }
    std::vector<shapedLine> lines;
    for (auto [ls, le] : ranges) {
      shapedLine line{ls, le, {}};
      float x = 0;
      // Runs split where the font or the direction changes.
      for (int64_t i = ls; i < le;) {
        bool han = isHan(runes[static_cast<size_t>(i)]);
        bool heb = isHebrew(runes[static_cast<size_t>(i)]);
        float size = sizes[static_cast<size_t>(i)];
        int64_t j = i;
        // The first pass compares rune i with itself, so a run is never empty.
        while (j < le && isHan(runes[static_cast<size_t>(j)]) == han &&
               isHebrew(runes[static_cast<size_t>(j)]) == heb && sizes[static_cast<size_t>(j)] == size) {
          ++j;
        }
        shapedRun run;
        run.font = fontFor(size, han);
        run.start = i;
        run.end = j;
        std::vector<Glyph> gs;
        for (int64_t k = i; k < j; ++k) {
          Glyph g;
          g.Font = run.font.get();
          char32_t r = runes[static_cast<size_t>(k)];
          // Glyph 0 stands for a space, for which glyph() returns an empty bitmap.
          g.ID = r == U' ' ? 0 : static_cast<uint32_t>(r);
          g.Advance = adv(k);
          g.Cluster = k;
          g.RTL = heb;
          // Both letters must lie in this run: a line break or size change between them leaves two
          // glyphs. The ligature keeps the cluster of the "f" and both advances, 10 at size 10.
          if (r == U'f' && k + 1 < j && runes[static_cast<size_t>(k + 1)] == U'i') {
            g.ID = 0xFB01;
            g.Advance = adv(k) + adv(k + 1);
            ++k;
          }
          gs.push_back(g);
        }
        // Reversed before the pen places them, so X still grows while the clusters fall. The runs
        // themselves stay in text order.
        if (heb) std::reverse(gs.begin(), gs.end());
        for (Glyph& g : gs) {
          g.X = x;
          x += g.Advance;
        }
        run.glyphs = std::move(gs);
        line.runs.push_back(std::move(run));
        i = j;
      }
      lines.push_back(std::move(line));
    }
    return lines;
  }

  bitmap glyph(const Font&, uint32_t id, float, float phase, Shade, bool subpixel) override {
    ++glyphCalls;
    lastPhase = phase;
    bitmap b;
    if (id == 0) return b;
    b.w = boxW;
    b.h = boxH;
    b.left = 1;
    // The top lies boxH above the baseline, so the box stands on it.
    b.top = -boxH;
    b.color = colorGlyphs;
    // Colour wins over subpixel; either takes four bytes a pixel, plain coverage one.
    b.subpixel = subpixel && !colorGlyphs;
    size_t bpp = (b.color || b.subpixel) ? 4 : 1;
    // Filled with the low byte of the glyph ID, or 1 where that is zero, so no box is blank: 'A'
    // gives 65, U+4E00 gives 1.
    b.pix.assign(static_cast<size_t>(b.w * b.h) * bpp, static_cast<uint8_t>(id & 0xFF ? id & 0xFF : 1));
    return b;
  }

  float baseline(float y) override { return roundHalfAway(y); }
  std::vector<Stroke> decorate(const decoRange& d) override { return fontDecorations(d); }
  bool join() override { return false; }
  std::pair<int, bool> positions(const Font&, float, bool) override { return {phases, roundPhases}; }
  void resetScratch() override {}
  std::pair<scene::TextParams, bool> textParams() override {
    scene::TextParams p;
    p.Contrast = 1;
    return {p, subpixelOn};
  }
  int fontCount() override { return static_cast<int>(fonts.size()) + extraFonts; }
  // Runs already shaped keep their fonts alive through their own shared pointers; later requests
  // make new ones.
  void forgetFonts() override {
    ++forgets;
    fonts.clear();
    extraFonts = 0;
  }

  std::map<std::pair<float, bool>, std::shared_ptr<const Font>> fonts;
};

// A text system over a fake engine of its own, and that engine.
struct fakeSystem {
  // Declared before sys so that its null initializer cannot overwrite what the factory stores. The
  // engine belongs to the returned unique_ptr, not to this pointer.
  fakeEngine* eng = nullptr;
  // The factory captures this object's address, so the struct must not be moved while sys may
  // still call it.
  System sys{[this] {
    auto e = std::make_unique<fakeEngine>();
    eng = e.get();
    return e;
  }};
};

}  // namespace kivo::text
