// Lines and layouts made by hand for the caret and selection tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "kivo/internal/text/layout.h"

namespace kivo::text {

// A glyph cluster for hand-made lines: first rune, rune count, left edge, advance.
struct G {
  int64_t cluster, runes;
  float x, adv;
  bool rtl = false;
};

inline Line makeLine(int64_t start, int64_t end, std::vector<G> gs, float y = 0, bool rtl = false) {
  Line l;
  l.Start = start;
  l.End = end;
  l.Y = y;
  l.Height = 10;
  l.RTL = rtl;
  float w = 0, minX = gs.empty() ? 0 : gs[0].x;
  for (const G& g : gs) {
    Glyph glyph;
    glyph.Cluster = g.cluster;
    glyph.Runes = g.runes;
    glyph.X = g.x;
    glyph.Advance = g.adv;
    glyph.RTL = g.rtl;
    l.Glyphs.push_back(glyph);
    w += g.adv;
    minX = std::min(minX, g.x);
  }
  l.X = minX;
  l.Width = w;
  return l;
}

inline Layout makeLayout(std::u32string runes, std::vector<Line> lines, float size = 12) {
  Layout l;
  l.Runes.assign(runes.begin(), runes.end());
  l.Lines = std::move(lines);
  l.Params.Style.Size = size;
  return l;
}

}  // namespace kivo::text
