#include "kivo/internal/vec/rasterizer.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::vec {
namespace {

struct Masks {
  std::vector<uint8_t> nonzero, evenodd;
};

// Runs the same path through both rules (the cells are left untouched by a mask call).
template <class Path>
Masks both(int w, int h, Path path) {
  Rasterizer r;
  r.Reset(w, h);
  path(r);
  Masks m{std::vector<uint8_t>(w * h, 0xAA), std::vector<uint8_t>(w * h, 0xAA)};
  r.Mask(m.nonzero.data(), w);
  r.MaskEvenOdd(m.evenodd.data(), w);
  return m;
}

void square(Rasterizer& r, float x0, float y0, float x1, float y1, bool clockwise = true) {
  r.MoveTo(x0, y0);
  if (clockwise) {
    r.LineTo(x1, y0);
    r.LineTo(x1, y1);
    r.LineTo(x0, y1);
  } else {
    r.LineTo(x0, y1);
    r.LineTo(x1, y1);
    r.LineTo(x1, y0);
  }
  r.ClosePath();
}

TEST(Rasterizer, WindingRules) {
  struct Case {
    const char* name;
    void (*path)(Rasterizer&);
    uint8_t nonzero, evenodd;
  };
  const Case cases[] = {
      {"once", [](Rasterizer& r) { square(r, 0, 0, 10, 10); }, 255, 255},
      {"twice same way", [](Rasterizer& r) { square(r, 0, 0, 10, 10); square(r, 0, 0, 10, 10); }, 255, 0},
      {"opposite ways",
       [](Rasterizer& r) { square(r, 0, 0, 10, 10); square(r, 0, 0, 10, 10, false); }, 0, 0},
  };
  for (const Case& c : cases) {
    Masks m = both(10, 10, c.path);
    for (int i = 0; i < 100; i++) {
      ASSERT_EQ(m.nonzero[i], c.nonzero) << c.name << " " << i;
      ASSERT_EQ(m.evenodd[i], c.evenodd) << c.name << " " << i;
    }
  }
}

TEST(Rasterizer, ExactAreaAtEdges) {
  Masks m = both(4, 4, [](Rasterizer& r) { square(r, 0.5f, 0.5f, 2.5f, 2.5f); });
  EXPECT_EQ(m.nonzero[0], 64);  // a quarter
  EXPECT_EQ(m.nonzero[1], 128);
  EXPECT_EQ(m.nonzero[4], 128);
  EXPECT_EQ(m.nonzero[5], 255);
  EXPECT_EQ(m.nonzero[3], 0);
  EXPECT_EQ(m.nonzero, m.evenodd);
  // A long slanted edge that crosses many columns within one row.
  Masks t = both(8, 1, [](Rasterizer& r) {
    r.MoveTo(0, 0);
    r.LineTo(8, 0);
    r.LineTo(0, 1);
  });
  for (int x = 0; x < 8; x++) EXPECT_NEAR(t.nonzero[x], (1 - (x + 0.5) / 8) * 255, 1) << x;
}

TEST(Rasterizer, ClipsAtTheMaskEdges) {
  // A triangle reaching left of x = 0 still covers column 0 fully.
  Masks m = both(4, 4, [](Rasterizer& r) {
    r.MoveTo(-10, 0);
    r.LineTo(2, 0);
    r.LineTo(2, 4);
    r.LineTo(-10, 4);
  });
  for (int y = 0; y < 4; y++) {
    EXPECT_EQ(m.nonzero[y * 4 + 0], 255);
    EXPECT_EQ(m.nonzero[y * 4 + 1], 255);
    EXPECT_EQ(m.nonzero[y * 4 + 2], 0);
  }
  // A slanted edge far to the left folds its area into column 0.
  Masks s = both(2, 2, [](Rasterizer& r) {
    r.MoveTo(-100, 0);
    r.LineTo(1, 0);
    r.LineTo(1, 2);
    r.LineTo(-50, 2);
  });
  EXPECT_EQ(s.nonzero[0], 255);
  EXPECT_EQ(s.nonzero[1], 0);
  Masks below = both(4, 4, [](Rasterizer& r) { square(r, 0, 10, 4, 20); });
  for (uint8_t b : below.nonzero) ASSERT_EQ(b, 0);
  Masks right = both(4, 4, [](Rasterizer& r) { square(r, 2, 0, 50, 4); });
  EXPECT_EQ(right.nonzero[3], 255);
  EXPECT_EQ(right.nonzero[1], 0);
}

TEST(Rasterizer, MoveToClosesTheOpenSubpath) {
  // An open L of two lines is measured as the triangle it closes to.
  Masks open = both(4, 4, [](Rasterizer& r) {
    r.MoveTo(0, 0);
    r.LineTo(4, 0);
    r.LineTo(4, 4);
    r.MoveTo(0, 0);
  });
  Masks closed = both(4, 4, [](Rasterizer& r) {
    r.MoveTo(0, 0);
    r.LineTo(4, 0);
    r.LineTo(4, 4);
    r.ClosePath();
  });
  EXPECT_EQ(open.nonzero, closed.nonzero);
  EXPECT_EQ(open.nonzero[3], 255);
  EXPECT_EQ(open.nonzero[12], 0);
  EXPECT_EQ(open.nonzero[0], 128);  // the diagonal halves the corner pixel
}

// The segment count of a flattened cubic shows in the mask: it equals the mask of the same
// number of chords drawn by hand.
TEST(Rasterizer, CubicFlattening) {
  // Control points at thirds of a straight line: one segment, same mask as the line.
  Masks cubic = both(8, 8, [](Rasterizer& r) {
    r.MoveTo(0, 0);
    r.CubeTo(8.0f / 3, 8.0f / 3, 16.0f / 3, 16.0f / 3, 8, 8);
    r.LineTo(0, 8);
  });
  Masks line = both(8, 8, [](Rasterizer& r) {
    r.MoveTo(0, 0);
    r.LineTo(8, 8);
    r.LineTo(0, 8);
  });
  EXPECT_EQ(cubic.nonzero, line.nonzero);
  // A quarter circle of radius 100 as one cubic becomes 12 segments: the same mask as the 12
  // chords drawn by hand.
  const float k = 0.5522848f * 100;
  Masks arc = both(101, 101, [&](Rasterizer& r) {
    r.MoveTo(0, 100);
    r.CubeTo(0, 100 - k, 100 - k, 0, 100, 0);
    r.LineTo(100, 100);
  });
  Masks chords = both(101, 101, [&](Rasterizer& r) {
    r.MoveTo(0, 100);
    for (int i = 1; i <= 12; i++) {
      float t = static_cast<float>(i) / 12, u = 1 - t;
      float c0 = u * u * u, c1 = 3 * u * u * t, c2 = 3 * u * t * t, c3 = t * t * t;
      r.LineTo(c0 * 0 + c1 * 0 + c2 * (100 - k) + c3 * 100, c0 * 100 + c1 * (100 - k) + c2 * 0 + c3 * 0);
    }
    r.LineTo(100, 100);
  });
  EXPECT_EQ(arc.nonzero, chords.nonzero);
}

}  // namespace
}  // namespace kivo::vec
