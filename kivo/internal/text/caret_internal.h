// Glyph clusters of a line, as the caret and selection queries group them.
#pragma once

#include <cstdint>
#include <functional>

#include "kivo/internal/text/layout.h"

namespace kivo::text {

// Consecutive glyphs sharing Cluster and Runes: left and right edge, first rune, rune count.
struct cluster {
  float x0 = 0, x1 = 0;
  int64_t start = 0;
  int64_t runes = 0;
  bool rtl = false;
};

// Calls fn for every cluster of the line in stored order, skipping those without runes.
void forClusters(const Line& line, const std::function<void(const cluster&)>& fn);
// The same over a line's glyphs as given.
void forClusters(const std::vector<Glyph>& gs, const std::function<void(const cluster&)>& fn);

}  // namespace kivo::text
