#include "kivo/internal/svg/geom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <numbers>

namespace kivo::svg {
namespace {

// A path as text: one letter per op (M L C Z) followed by its points, for compact tables.
std::string describe(const path& p) {
  std::string s;
  size_t i = 0;
  auto pt = [&] {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %g,%g", p.pts[i].x, p.pts[i].y);
    i++;
    return std::string(buf);
  };
  for (uint8_t op : p.ops) {
    if (!s.empty()) s += ' ';
    switch (op) {
      case opMove: s += "M" + pt(); break;
      case opLine: s += "L" + pt(); break;
      case opCubic: s += "C"; s += pt(); s += pt(); s += pt(); break;
      case opClose: s += "Z"; break;
    }
  }
  return s;
}

TEST(Scanner, Number) {
  struct Case {
    const char* in;
    bool ok;
    double value;
    size_t pos;  // position after the read (unchanged on failure)
  };
  const Case cases[] = {
      {"-.5e+2x", true, -50, 6}, {"1e", true, 1, 1},       {"1em", true, 1, 1},
      {"+", false, 0, 0},        {".", false, 0, 0},       {"+.", false, 0, 0},
      {"e5", false, 0, 0},       {"1e999", false, 0, 0},   {"5.", true, 5, 2},
      {"1.5.5", true, 1.5, 3},   {"0.1", true, 0.1, 3},    {"1E-3", true, 0.001, 4},
      {"", false, 0, 0},         {"-0", true, 0, 2},       {"12abc", true, 12, 2},
  };
  for (const Case& c : cases) {
    scanner sc(c.in);
    auto v = sc.number();
    EXPECT_EQ(v.has_value(), c.ok) << c.in;
    if (v) {
      EXPECT_EQ(*v, c.value) << c.in;
    }
    EXPECT_EQ(sc.pos, c.pos) << c.in;
  }
}

TEST(Scanner, Numbers) {
  EXPECT_THAT(numbers("1,2 3,,4"), ::testing::ElementsAre(1, 2, 3));
  EXPECT_THAT(numbers(" 0 0 100\n50 "), ::testing::ElementsAre(0, 0, 100, 50));
  EXPECT_THAT(numbers("1-2.5.5"), ::testing::ElementsAre(1, -2.5, .5));
  EXPECT_TRUE(numbers("x1").empty());
}

TEST(Matrix, MulInvertStretch) {
  const matrix m{2, 0, 0, 3, 5, 7};
  auto [inv, ok] = invert(m);
  ASSERT_TRUE(ok);
  const point p = apply(mul(m, inv), {11, 13});
  EXPECT_NEAR(p.x, 11, 1e-12);
  EXPECT_NEAR(p.y, 13, 1e-12);
  // n applies first: scale after translate.
  EXPECT_EQ(apply(mul(matrix{2, 0, 0, 2, 0, 0}, translation(1, 0)), {0, 0}), (point{2, 0}));
  EXPECT_FALSE(invert(matrix{1, 2, 2, 4, 0, 0}).second);
  EXPECT_EQ(invert(matrix{NAN, 0, 0, 1, 0, 0}).first, matrix{});
  EXPECT_DOUBLE_EQ(stretch(matrix{4, 0, 0, 1, 0, 0}), 4);
  EXPECT_NEAR(stretch(mul(rotation(30), matrix{3, 0, 0, 2, 0, 0})), 3, 1e-12);
}

TEST(Box, UnionAndTransform) {
  EXPECT_EQ(unionOf({0, 0, 1, 1}, {5, 5, 0, 0}), (box{0, 0, 5, 5}));
  EXPECT_EQ(transform(box{0, 0, 10, 20}, matrix{-1, 0, 0, 2, 0, 0}), (box{-10, 0, 10, 40}));
  const box r = transform(box{0, 0, 10, 10}, rotation(45));
  EXPECT_NEAR(r.w, 10 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(r.x, -5 * std::sqrt(2.0), 1e-9);
}

TEST(Transform, Lists) {
  struct Case {
    const char* in;
    point from, to;
  };
  const Case cases[] = {
      {"", {3, 4}, {3, 4}},
      {"  \t", {3, 4}, {3, 4}},
      {"translate(10)", {0, 0}, {10, 0}},
      {"translate(10 , 20)", {0, 0}, {10, 20}},
      {"scale(2) translate(5,5)", {0, 0}, {10, 10}},
      {"scale(2,3)", {1, 1}, {2, 3}},
      {"rotate(90, 10, 10)", {20, 10}, {10, 20}},
      {"rotate(45,)", {0, 0}, {0, 0}},
      {"matrix(1 0 0 1 5 6)", {0, 0}, {5, 6}},
      {"translate(1),scale(2)", {1, 0}, {3, 0}},
      {"skewX(45)", {0, 1}, {1, 1}},
      {"skewY(45)", {1, 0}, {1, 1}},
      // Any error makes the whole list the identity.
      {"translate(1) skewQ(3)", {0, 0}, {0, 0}},
      {"Scale(2)", {1, 1}, {1, 1}},
      {"rotate(1,2)", {1, 1}, {1, 1}},
      {"matrix(1 2 3 4 5 6 7)", {1, 1}, {1, 1}},
      {"translate 5", {0, 0}, {0, 0}},
      {"translate(5", {0, 0}, {0, 0}},
      {"translate(5) x", {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    const point p = apply(parseTransform(c.in), c.from);
    EXPECT_NEAR(p.x, c.to.x, 1e-9) << c.in;
    EXPECT_NEAR(p.y, c.to.y, 1e-9) << c.in;
  }
}

TEST(PathData, Grammar) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"M10 10 20 20", "M 10,10 L 20,20"},
      {"m10 10 20 20", "M 10,10 L 30,30"},
      {"L10 10", ""},
      {"  M1,2", "M 1,2"},
      {"M0 0 L10", "M 0,0"},
      {"M0 0 L10 0 Z 5 5", "M 0,0 L 10,0 Z"},
      {"M0 0 Z L5 5", "M 0,0 Z M 0,0 L 5,5"},
      {"M0 0 H5 V6 h1 v1", "M 0,0 L 5,0 L 5,6 L 6,6 L 6,7"},
      {"M1 1 l1 1 1 1", "M 1,1 L 2,2 L 3,3"},
      {"M0 0L1 1x", "M 0,0 L 1,1"},
      {"M0 0 , 1 1", "M 0,0 L 1,1"},
      {"M0 0 L1 1 M5 5 z m1 1 l1 0", "M 0,0 L 1,1 M 5,5 Z M 6,6 L 7,6"},
      {"M0 0 C1 2 3 4 5 6 S9 9 10 10", "M 0,0 C 1,2 3,4 5,6 C 7,8 9,9 10,10"},
      // S after a line: its first control point is the current point.
      {"M0 0 L5 5 S10 0 10 10", "M 0,0 L 5,5 C 5,5 10,0 10,10"},
      // The T reflects the Q's control point (10, 0) to (10, 20).
      {"M0 0 Q10 0 10 10 T20 20",
       "M 0,0 C 6.66667,0 10,3.33333 10,10 C 10,16.6667 13.3333,20 20,20"},
      {"M0 0 A0 5 0 0 1 10 0", "M 0,0 L 10,0"},
      {"M3 3 A5 5 0 0 1 3 3 L4 4", "M 3,3 L 4,4"},
      {"M0 0 A5 5 0 2 1 10 0", "M 0,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parsePath(c.in)), c.want) << c.in;
}

TEST(PathData, Arcs) {
  // Flags without separators: large-arc 1, sweep 1, end (10, 0); a half circle through
  // (5, -5) in two cubics.
  path p = parsePath("M0 0 a5 5 0 1110 0");
  ASSERT_EQ(p.ops.size(), 3u);
  EXPECT_EQ(p.ops[1], opCubic);
  EXPECT_EQ(p.ops[2], opCubic);
  EXPECT_NEAR(p.pts[3].x, 5, 1e-9);
  EXPECT_NEAR(p.pts[3].y, -5, 1e-9);
  EXPECT_EQ(p.pts.back(), (point{10, 0}));

  // A quarter turn is one cubic, a hair more is two.
  EXPECT_EQ(parsePath("M10 0 A10 10 0 0 1 0 10").ops.size(), 2u);
  const double a = 90.0001 * std::numbers::pi / 180;
  std::string d = "M10 0 A10 10 0 0 1 " + std::to_string(10 * std::cos(a)) + " " + std::to_string(10 * std::sin(a));
  EXPECT_EQ(parsePath(d).ops.size(), 3u);

  // Radii too small to reach the end point grow to a half circle of radius 5.
  path q = parsePath("M0 0 A1 1 0 0 1 10 0");
  auto [b, ok] = q.bounds();
  ASSERT_TRUE(ok);
  EXPECT_NEAR(b.x, 0, 1e-9);
  EXPECT_NEAR(b.w, 10, 1e-9);
  EXPECT_NEAR(b.h, 5, 1e-3);
  EXPECT_NEAR(b.y, -5, 1e-3);  // sweep 1 turns through negative y (clockwise on screen)
}

TEST(Path, Shapes) {
  path r;
  r.rect(0, 0, 10, 20, 0, 3);
  EXPECT_EQ(describe(r), "M 0,0 L 10,0 L 10,20 L 0,20 Z");
  path e;
  e.rect(0, 0, 10, 20, 5, 10);  // an ellipse with four zero-length lines
  EXPECT_EQ(e.ops, (std::vector<uint8_t>{opMove, opLine, opCubic, opLine, opCubic, opLine, opCubic, opLine,
                                         opCubic, opClose}));
  EXPECT_EQ(e.pts[0], e.pts[1]);
  path c;
  c.ellipse(5, 5, 5, 2);
  auto [b, ok] = c.bounds();
  ASSERT_TRUE(ok);
  EXPECT_NEAR(b.x, 0, 1e-12);
  EXPECT_NEAR(b.y, 3, 1e-12);
  EXPECT_NEAR(b.w, 10, 1e-12);
  EXPECT_NEAR(b.h, 4, 1e-12);
  // A drawing operation on an empty path starts a subpath at (0, 0).
  path l;
  l.lineTo({1, 1});
  EXPECT_EQ(describe(l), "M 0,0 L 1,1");
}

TEST(Path, Bounds) {
  auto [b, ok] = parsePath("M0 0 C0 10 10 10 10 0").bounds();
  ASSERT_TRUE(ok);
  EXPECT_DOUBLE_EQ(b.w, 10);
  EXPECT_DOUBLE_EQ(b.h, 7.5);  // the top of the curve, not its control points
  EXPECT_FALSE(parsePath("M5 5").bounds().second);
  // A move without a segment takes no part.
  auto [b2, ok2] = parsePath("M-50 -50 M1 2 L3 4").bounds();
  ASSERT_TRUE(ok2);
  EXPECT_EQ(b2, (box{1, 2, 2, 2}));
}

TEST(Path, Extrema) {
  const roots r = extrema(0, 10, 10, 0);
  ASSERT_EQ(r.n, 1);
  EXPECT_DOUBLE_EQ(r.t[0], 0.5);
  EXPECT_EQ(extrema(0, 1, 2, 3).n, 0);  // straight, evenly spaced
  EXPECT_EQ(extrema(0, 10, -10, 0).n, 2);
}

TEST(Flatten, Polygons) {
  polys out;
  flatten(parsePath("M1 1 Z"), true, out, matrix{});
  ASSERT_EQ(out.len(), 1u);
  EXPECT_EQ(out.closed[0], 1);
  EXPECT_EQ(out.pts.size(), 2u);
  EXPECT_EQ(out.pts[0], out.pts[1]);

  out.reset();
  flatten(parsePath("M1 1"), true, out, matrix{});
  EXPECT_EQ(out.len(), 0u);
  EXPECT_TRUE(out.pts.empty());

  out.reset();
  flatten(parsePath("M0 0 L1 1 M5 5 L6 6"), true, out, matrix{});
  ASSERT_EQ(out.len(), 2u);
  EXPECT_EQ(out.closed[0], 0);
  EXPECT_EQ(out.closed[1], 0);
  EXPECT_EQ(out.span(1), (std::pair<size_t, size_t>{2, 4}));

  // A close does not repeat the first point; points map only when asked.
  out.reset();
  flatten(parsePath("M0 0 L10 0 L10 10 Z"), false, out, matrix{2, 0, 0, 2, 0, 0});
  EXPECT_EQ(out.pts, (std::vector<point>{{0, 0}, {10, 0}, {10, 10}}));
  out.reset();
  flatten(parsePath("M0 0 L10 0 L10 10 Z"), true, out, matrix{2, 0, 0, 2, 0, 0});
  EXPECT_EQ(out.pts.back(), (point{20, 20}));
}

TEST(Flatten, Steps) {
  EXPECT_EQ(steps({0, 0}, {1, 1}, {2, 2}, {3, 3}), 1);  // a straight cubic
  EXPECT_EQ(steps({0, 0}, {NAN, 0}, {2, 2}, {3, 3}), 1);
  EXPECT_EQ(steps({0, 0}, {1e300, 0}, {-1e300, 0}, {3, 3}), 1000);
  // The same curve drawn larger gets more segments.
  EXPECT_LT(steps({0, 0}, {0, 10}, {10, 10}, {10, 0}), steps({0, 0}, {0, 100}, {100, 100}, {100, 0}));
  // Subdivision follows the matrix even when the points are not mapped.
  polys small, big;
  flatten(parsePath("M0 0 C0 10 10 10 10 0"), false, small, matrix{});
  flatten(parsePath("M0 0 C0 10 10 10 10 0"), false, big, matrix{10, 0, 0, 10, 0, 0});
  EXPECT_LT(small.pts.size(), big.pts.size());
  for (const point& p : big.pts) EXPECT_LE(p.x, 10);
}

}  // namespace
}  // namespace kivo::svg
