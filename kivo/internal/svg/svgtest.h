// Small builders shared by the package's tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kivo/internal/svg/compile.h"
#include "kivo/internal/svg/svg.h"

namespace kivo::svg::testing {

using pixel = std::array<uint8_t, 4>;  // R, G, B, A premultiplied

// The compiled form of a document; fails the test when it does not parse.
inline compiled compileDoc(std::string_view doc) {
  auto root = parseXML(doc);
  EXPECT_TRUE(root.Ok()) << (root.Ok() ? "" : root.Err().Text());
  if (!root.Ok()) return compiled{};
  compiler c(**root);
  return c.doc();
}

struct canvas {
  int64_t w = 0, h = 0;
  std::vector<uint8_t> pix;

  canvas(int64_t width, int64_t height) : w(width), h(height), pix(static_cast<size_t>(width * height * 4), 0) {}
  RGBA view() { return RGBA::Of(pix.data(), w, h); }
  pixel at(int64_t x, int64_t y) const {
    const uint8_t* p = pix.data() + (y * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  bool clear() const {
    for (uint8_t b : pix) {
      if (b) return false;
    }
    return true;
  }
};

inline Doc parseDoc(std::string_view doc) {
  auto d = Parse(doc);
  EXPECT_TRUE(d.Ok()) << (d.Ok() ? "" : d.Err().Text());
  return d.Ok() ? *d : Doc{};
}

// Draws a document into a fresh w by h canvas.
inline canvas drawDoc(std::string_view doc, int64_t w = 20, int64_t h = 20, scene::Color current = {0, 0, 0, 255},
                      bool stretch = false) {
  canvas c(w, h);
  parseDoc(doc).Draw(c.view(), current, stretch);
  return c;
}

}  // namespace kivo::svg::testing
