#include "kivo/internal/svg/stroke.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kivo::svg {
namespace {

polys line(std::initializer_list<point> pts, bool closed = false) {
  polys p;
  auto it = pts.begin();
  p.start(*it);
  for (++it; it != pts.end(); ++it) p.add(*it);
  p.end(closed);
  return p;
}

double area(const polys& set, size_t i) {
  auto [a, b] = set.span(i);
  double s = 0;
  point prev = set.pts[b - 1];
  for (size_t k = a; k < b; k++) {
    s += prev.x * set.pts[k].y - prev.y * set.pts[k].x;
    prev = set.pts[k];
  }
  return s / 2;
}

double totalArea(const polys& set) {
  double s = 0;
  for (size_t i = 0; i < set.len(); i++) s += area(set, i);
  return s;
}

struct Stroke {
  polys out;
  stroker st;
  Stroke(double hw, uint8_t cap, uint8_t join = 0, double miter = 4, double tol = 0.1) {
    st.hw = hw;
    st.cap = cap;
    st.join = join;
    st.miter = miter;
    st.tol = tol;
    st.out = &out;
  }
  Stroke& of(const polys& p) {
    st.stroke(p);
    return *this;
  }
  size_t sizeOf(size_t i) const {
    auto [a, b] = out.span(i);
    return b - a;
  }
};

TEST(Stroke, SegmentIsStoredWithPositiveArea) {
  Stroke s(1, 0);
  s.of(line({{0, 0}, {10, 0}}));
  ASSERT_EQ(s.out.len(), 1u);
  EXPECT_EQ(s.out.pts, (std::vector<point>{{0, -1}, {10, -1}, {10, 1}, {0, 1}}));
  EXPECT_GT(area(s.out, 0), 0);
}

TEST(Stroke, Caps) {
  // Butt adds nothing, square lengthens by hw at each end, round adds two half discs.
  struct Case {
    uint8_t cap;
    double area;
  };
  const Case cases[] = {{0, 20}, {2, 24}, {1, 20 + std::numbers::pi}};
  for (const Case& c : cases) {
    Stroke s(1, c.cap, 0, 4, 0.001);
    s.of(line({{0, 0}, {10, 0}}));
    EXPECT_NEAR(totalArea(s.out), c.area, 1e-3) << int(c.cap);
    for (size_t i = 0; i < s.out.len(); i++) EXPECT_GE(area(s.out, i), 0);
  }
}

TEST(Stroke, JoinsAndCapsOfOpenAndClosedPaths) {
  // An open corner: two segments, one join, two square caps.
  Stroke open(1, 2, 2);
  open.of(line({{0, 0}, {10, 0}, {10, 10}}));
  EXPECT_EQ(open.out.len(), 5u);
  // A closed square: four segments and four joins, whether or not it repeats its start.
  for (bool repeat : {false, true}) {
    Stroke closed(1, 2, 2);
    if (repeat) closed.of(line({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true));
    else closed.of(line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true));
    EXPECT_EQ(closed.out.len(), 8u) << repeat;
  }
  // Duplicate points are dropped before any normal is computed.
  Stroke dup(1, 0);
  dup.of(line({{0, 0}, {0, 0}, {10, 0}, {10, 0}}));
  EXPECT_EQ(dup.out.len(), 1u);
}

TEST(Stroke, MiterLimit) {
  // A right angle has the miter ratio sqrt(2).
  struct Case {
    double limit;
    size_t joinPoints;  // 4 for a miter, 3 for a bevel
  };
  const Case cases[] = {{4, 4}, {1.414, 3}, {std::sqrt(2.0), 4}, {1, 3}};
  for (const Case& c : cases) {
    Stroke s(1, 0, 0, c.limit);
    s.of(line({{0, 0}, {10, 0}, {10, 10}}));
    ASSERT_EQ(s.out.len(), 3u);
    EXPECT_EQ(s.sizeOf(2), c.joinPoints) << c.limit;
  }
  Stroke s(1, 0, 0, 4);
  s.of(line({{0, 0}, {10, 0}, {10, 10}}));
  auto [a, b] = s.out.span(2);
  bool tip = false;
  for (size_t i = a; i < b; i++) tip = tip || (std::fabs(s.out.pts[i].x - 11) < 1e-9 && std::fabs(s.out.pts[i].y + 1) < 1e-9);
  EXPECT_TRUE(tip) << "the miter tip sits at (11, -1)";
}

TEST(Stroke, StraightAndReversedTurns) {
  Stroke straight(1, 0, 1);
  straight.of(line({{0, 0}, {5, 0}, {10, 0}}));
  EXPECT_EQ(straight.out.len(), 2u);  // two segments, no join
  // Going back on itself: a half disc with round joins, nothing visible otherwise.
  Stroke round(1, 0, 1, 4, 0.01);
  round.of(line({{0, 0}, {10, 0}, {5, 0}}));
  ASSERT_EQ(round.out.len(), 3u);
  EXPECT_NEAR(area(round.out, 2), std::numbers::pi / 2, 0.01);
  for (uint8_t join : {0, 2}) {
    Stroke s(1, 0, join);
    s.of(line({{0, 0}, {10, 0}, {5, 0}}));
    ASSERT_EQ(s.out.len(), 3u);
    EXPECT_NEAR(area(s.out, 2), 0, 1e-12) << int(join);
  }
}

TEST(Stroke, WedgeSlices) {
  struct Case {
    double hw, tol;
    size_t capSlices, circleSlices;
  };
  const Case cases[] = {{10, 0.1, 12, 23}, {1, 0.1, 4, 8}, {1, 2, 1, 8}, {1, 5, 1, 8}};
  for (const Case& c : cases) {
    Stroke cap(c.hw, 1, 0, 4, c.tol);
    cap.st.capAt({0, 0}, {-1, 0});
    ASSERT_EQ(cap.out.len(), 1u);
    EXPECT_EQ(cap.sizeOf(0), c.capSlices + 2) << c.hw << " " << c.tol;  // centre + ends
    Stroke dot(c.hw, 1, 0, 4, c.tol);
    dot.st.dot({0, 0});
    EXPECT_EQ(dot.sizeOf(0), c.circleSlices) << c.hw << " " << c.tol;
  }
}

TEST(Stroke, ZeroLengthSubpaths) {
  polys twoEqual = line({{3, 3}, {3, 3}});
  polys closedPoint = line({{3, 3}, {3, 3}}, true);
  for (const polys* p : {&twoEqual, &closedPoint}) {
    Stroke round(2, 1, 0, 4, 0.001);
    round.of(*p);
    ASSERT_EQ(round.out.len(), 1u);
    EXPECT_NEAR(area(round.out, 0), 4 * std::numbers::pi, 0.01);
    Stroke square(2, 2);
    square.of(*p);
    EXPECT_EQ(square.out.pts, (std::vector<point>{{1, 1}, {5, 1}, {5, 5}, {1, 5}}));
    Stroke butt(2, 0);
    butt.of(*p);
    EXPECT_EQ(butt.out.len(), 0u);
  }
}

TEST(Stroke, OutputLimit) {
  // Round dots of 256 slices each: the piece that crosses the limit is kept whole, every
  // later one is dropped.
  polys dots;
  for (int i = 0; i < 9000; i++) {
    dots.start({double(i), 0});
    dots.add({double(i), 0});
    dots.end(true);
  }
  Stroke s(100, 1, 0, 4, 0.001);
  s.of(dots);
  EXPECT_EQ(s.out.pts.size(), kStrokeLimit);
  EXPECT_EQ(s.out.len(), kStrokeLimit / 256);
}

// The [from, to] x extents of the dashes of a horizontal line.
std::vector<std::pair<double, double>> dashesOf(const polys& src, std::vector<double> pattern, double offset,
                                                int budget = kDashBudget) {
  polys dst;
  dash(src, pattern, dst, budget, offset);
  std::vector<std::pair<double, double>> out;
  for (size_t i = 0; i < dst.len(); i++) {
    auto [a, b] = dst.span(i);
    EXPECT_EQ(dst.closed[i], 0);
    out.push_back({dst.pts[a].x, dst.pts[b - 1].x});
  }
  return out;
}

TEST(Dash, Offsets) {
  using P = std::vector<std::pair<double, double>>;
  const polys l = line({{0, 0}, {30, 0}});
  EXPECT_EQ(dashesOf(l, {10, 5}, 0), (P{{0, 10}, {15, 25}}));
  EXPECT_EQ(dashesOf(l, {10, 5}, 3), (P{{0, 7}, {12, 22}, {27, 30}}));
  EXPECT_EQ(dashesOf(l, {10, 5}, -3), (P{{3, 13}, {18, 28}}));
  EXPECT_EQ(dashesOf(l, {10, 5}, 33), (P{{0, 7}, {12, 22}, {27, 30}}));
  // A zero-length dash at the start, then the gap.
  EXPECT_EQ(dashesOf(l, {5, 5}, 5), (P{{0, 0}, {5, 10}, {15, 20}, {25, 30}}));
  // A gap that ends exactly at the end of the line starts no dash there.
  EXPECT_EQ(dashesOf(l, {0, 10}, 0), (P{{0, 0}, {10, 10}, {20, 20}}));
  // Each subpath starts the pattern afresh.
  polys two = line({{0, 0}, {12, 0}});
  two.start({0, 5});
  two.add({12, 5});
  two.end(false);
  EXPECT_EQ(dashesOf(two, {10, 5}, 0), (P{{0, 10}, {0, 10}}));
  // The budget stops dashing for good.
  EXPECT_EQ(dashesOf(two, {1, 1}, 0, 3), (P{{0, 1}, {2, 3}, {4, 5}}));
  // Dashes cut short by the end of their polygon count towards it too: many short subpaths
  // would otherwise each draw one for free.
  polys shorts;
  for (int i = 0; i < 5; i++) {
    shorts.start({0, static_cast<double>(i)});
    shorts.add({2, static_cast<double>(i)});
    shorts.end(false);
  }
  EXPECT_EQ(dashesOf(shorts, {10, 5}, 0, 3), (P{{0, 2}, {0, 2}, {0, 2}}));
}

TEST(Dash, ClosedPolygonsRunThroughTheClosingSegment) {
  // A 10 x 10 square, dashes 15 on 5 off starting at 5: the dash covering the start point is
  // cut in two at it.
  polys sq = line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
  polys dst;
  dash(sq, {15, 5}, dst, kDashBudget, 5);
  ASSERT_EQ(dst.len(), 3u);
  auto [a0, b0] = dst.span(0);
  EXPECT_EQ(dst.pts[a0], (point{0, 0}));
  EXPECT_EQ(dst.pts[b0 - 1], (point{10, 0}));
  auto [a2, b2] = dst.span(2);
  EXPECT_EQ(dst.pts[a2], (point{0, 5}));
  EXPECT_EQ(dst.pts[b2 - 1], (point{0, 0}));
  // A dash ending exactly at a vertex ends there, with its duplicate removed by the stroker.
  Stroke s(1, 0);
  polys corner = line({{0, 0}, {10, 0}, {10, 10}});
  polys d;
  dash(corner, {10, 10}, d, kDashBudget, 0);
  s.of(d);
  EXPECT_EQ(s.out.len(), 1u);
}

}  // namespace
}  // namespace kivo::svg
