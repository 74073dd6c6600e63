// The stroke outline of flattened polylines as many small convex polygons (a quadrilateral
// per segment, one polygon per join, cap and isolated point), each turned to a non-negative
// signed area so that filling the set with the nonzero rule paints exactly their union. No
// offset curves and no boolean geometry. Dashing cuts the polylines before stroking.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kivo/internal/svg/geom.h"

namespace kivo::svg {

// Past this many outline points every further piece of a stroke is dropped.
constexpr size_t kStrokeLimit = 2097152;
// The most dashes one dashed shape gets.
constexpr int kDashBudget = 65536;

struct stroker {
  double hw = 0;     // half the stroke width
  uint8_t join = 0;  // 0 miter, 1 round, 2 bevel
  uint8_t cap = 0;   // 0 butt, 1 round, 2 square
  double miter = 4;  // the miter limit, 1 or more
  double tol = 0.1;  // largest distance between a round part and its polygon
  polys* out = nullptr;
  std::vector<point> pts;  // scratch copy of the polyline being stroked

  // Strokes every polygon of set into out; the closed flag decides joins or caps.
  void stroke(const polys& set);
  void polygon(std::initializer_list<point> points);
  void finish();
  void segment(point a, point b);
  void joinAt(point a, point p, point b);
  void capAt(point p, point q);
  void dot(point p);
  void wedge(point c, point v, double angle);
  bool full() const { return out->pts.size() >= kStrokeLimit; }
};

// Appends the dashes of every polygon of src to dst as open polylines, each polygon starting
// the pattern afresh at the offset; stops for good after `budget` dashes. dashes is
// non-empty, even-sized, non-negative with a positive sum.
void dash(const polys& src, const std::vector<double>& dashes, polys& dst, int budget, double offset);

}  // namespace kivo::svg
