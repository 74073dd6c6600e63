/*
 * Turns flattened polylines into convex pieces appended to a shared output set, and cuts polylines
 * into dashes. stroke() first copies each polyline into pts without repeated neighbours, which is
 * what lets the unit vectors and normals further down divide by a length. Pieces go out through
 * polygon() or wedge(), and both end in finish(), which fixes the winding. dash() is independent
 * of stroker and has to run first when a dashed line is to be stroked.
 */
#include "kivo/internal/svg/stroke.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivo::svg {
namespace {


// Divides by the length, so v must not be zero; stroke() ensures this by dropping equal
// neighbours.
point unit(point v) {
  const double l = std::hypot(v.x, v.y);
  return point{v.x / l, v.y / l};
}

point operator+(point a, point b) { return {a.x + b.x, a.y + b.y}; }
point operator-(point a, point b) { return {a.x - b.x, a.y - b.y}; }
point operator*(point a, double k) { return {a.x * k, a.y * k}; }

}  // namespace

void stroker::stroke(const polys& set) {
  for (size_t i = 0; i < set.len(); i++) {
    const auto [first, last] = set.span(i);
    const bool closed = set.closed[i] != 0;
    pts.clear();
    for (size_t j = first; j < last; j++) {
      if (pts.empty() || !(pts.back() == set.pts[j])) pts.push_back(set.pts[j]);
    }
    // A closed polyline that repeats its start would give a zero-length closing segment. One pop
    // is enough, since the point before it differs from it.
    if (closed && pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
    if (pts.size() == 1) {
      dot(pts[0]);
      continue;
    }
    const size_t n = pts.size();
    const size_t segs = closed ? n : n - 1;
    for (size_t k = 0; k < segs; k++) segment(pts[k], pts[(k + 1) % n]);
    if (closed) {
      for (size_t k = 0; k < n; k++) joinAt(pts[(k + n - 1) % n], pts[k], pts[(k + 1) % n]);
    } else {
      for (size_t k = 1; k + 1 < n; k++) joinAt(pts[k - 1], pts[k], pts[k + 1]);
      capAt(pts[0], pts[1]);
      capAt(pts[n - 1], pts[n - 2]);
    }
  }
}

// The limit is tested only before a piece starts, so a piece that crosses it is still written
// whole.
void stroker::polygon(std::initializer_list<point> points) {
  if (full()) return;
  auto it = points.begin();
  out->start(*it);
  for (++it; it != points.end(); ++it) out->add(*it);
  finish();
}

void stroker::finish() {
  if (!out->building) return;
  const size_t b = out->begin;
  out->end(true);
  // Goes on only if the polygon just ended is the last one stored; otherwise there are no points
  // of it to turn.
  if (out->len() == 0 || out->starts.back() != b) return;
  const size_t e = out->pts.size();
  double area = 0;
  point prev = out->pts[e - 1];
  for (size_t i = b; i < e; i++) {
    const point p = out->pts[i];
    // Shoelace sum, twice the signed area; prev starts at the last point so that the closing edge
    // counts.
    area += prev.x * p.y - prev.y * p.x;
    prev = p;
  }
  if (area < 0) std::reverse(out->pts.begin() + static_cast<std::ptrdiff_t>(b), out->pts.end());
}

void stroker::segment(point a, point b) {
  const double l = std::hypot(b.x - a.x, b.y - a.y);
  // The normal scaled to hw: for (0,0) to (10,0) with hw 1 it is (0,1).
  const point d{-(b.y - a.y) / l * hw, (b.x - a.x) / l * hw};
  polygon({a + d, b + d, b - d, a - d});
}

void stroker::joinAt(point a, point p, point b) {
  const point u = unit(p - a), w = unit(b - p);
  const double sn = u.x * w.y - u.y * w.x, cs = u.x * w.x + u.y * w.y;
  if (std::fabs(sn) < 1e-12 && cs > 0) return;
  // Picks the outer side of the turn; the segments already overlap on the inner one.
  const double s = sn > 0 ? -hw : hw;
  const point o1{-u.y * s, u.x * s}, o2{-w.y * s, w.x * s};
  switch (join) {
    case 1: {
      const double theta = std::atan2(std::fabs(sn), cs);
      // When the arc would bulge past the bevel by less than tol, the bevel is close enough.
      if (!(tol > (1 - std::cos(theta / 2)) * hw)) {
        wedge(p, o1, std::atan2(o1.x * o2.y - o1.y * o2.x, o1.x * o2.x + o1.y * o2.y));
        return;
      }
      break;
    }
    case 2:
      break;
    default: {
      // q is the squared cosine of half the turn, so the miter ratio is 1/sqrt(q). A right angle
      // gives q 0.5 and ratio 1.414; a full reversal gives 0 and leaves for the bevel before the
      // division below.
      const double q = std::max(0.5 * (cs + 1), 0.0);
      if (miter * std::sqrt(q) < 1) break;
      const point sum = o1 + o2;
      const point tip = p + sum * (1 / std::hypot(sum.x, sum.y) * hw / std::sqrt(q));
      polygon({p, p + o1, tip, p + o2});
      return;
    }
  }
  polygon({p, p + o1, p + o2});
}

void stroker::capAt(point p, point q) {
  const point d = unit(p - q);
  // n is d turned by minus 90 degrees, so sweeping +pi from it passes through d, away from the
  // line.
  const point n{d.y * hw, -d.x * hw};
  switch (cap) {
    case 1:
      wedge(p, n, std::numbers::pi);
      break;
    case 2:
      polygon({p + n, p + n + d * hw, p - n + d * hw, p - n});
      break;
    default:
      break;
  }
}

void stroker::dot(point p) {
  switch (cap) {
    case 1:
      wedge(p, point{hw, 0}, 2 * std::numbers::pi);
      break;
    case 2:
      polygon({{p.x - hw, p.y - hw}, {p.x + hw, p.y - hw}, {p.x + hw, p.y + hw}, {p.x - hw, p.y + hw}});
      break;
    default:
      break;
  }
}

void stroker::wedge(point c, point v, double angle) {
  if (full()) return;
  // Widest slice whose chord stays within tol of the arc: hw 10 and tol 0.1 give 0.283 radians, so
  // 12 slices for a half disc.
  const double step = 2 * (std::numbers::pi / 2 - std::asin(std::max(1 - tol / hw, -1.0)));
  const double span = std::fabs(angle);
  int n = 1;
  if (step > 0) n = static_cast<int>(std::clamp(std::ceil(span / step), 1.0, 256.0));
  const bool circle = span >= 2 * std::numbers::pi;
  if (circle && n < 8) n = 8;
  const double start = std::atan2(v.y, v.x);
  const double s = span / n;
  // Moves the rim points out a little so that each full slice has the area of its arc sector. With
  // n 1 on an open wedge r is not used.
  const double r = hw * std::sqrt(s / std::sin(s));
  auto rim = [&](int i) {
    const double t = start + i * angle / n;
    return point{c.x + r * std::cos(t), c.y + r * std::sin(t)};
  };
  if (circle) {
    out->start(rim(0));
    for (int i = 1; i < n; i++) out->add(rim(i));
  } else {
    out->start(c);
    out->add(c + v);
    for (int i = 1; i < n; i++) out->add(rim(i));
    out->add(point{c.x + hw * std::cos(start + angle), c.y + hw * std::sin(start + angle)});
  }
  finish();
}

void dash(const polys& src, const std::vector<double>& dashes, polys& dst, int budget, double offset) {
  const size_t count = dashes.size();
  double sum = 0;
  for (double d : dashes) sum += d;
  double phase = std::fmod(offset, sum);
  if (phase < 0) phase += sum;
  // Where the pattern starts, the same for every polygon: found once, since a long pattern
  // times many short polygons would otherwise be walked once per polygon.
  size_t i0 = 0;
  // Offset -3 on {10,5} becomes phase 12, which leaves rem 2 in the gap, so the first dash starts
  // at 3.
  double rem = phase;
  while (rem > dashes[i0]) {
    rem -= dashes[i0];
    i0 = (i0 + 1) % count;
  }
  for (size_t k = 0; k < src.len(); k++) {
    const auto [first, last] = src.span(k);
    size_t i = i0;
    double left = dashes[i] - rem;
    bool on = i % 2 == 0;
    if (on) dst.start(src.pts[first]);
    const size_t n = last - first;
    const size_t segs = src.closed[k] ? n : n - 1;
    for (size_t j = 0; j < segs; j++) {
      const point a = src.pts[first + j], b = src.pts[first + (j + 1) % n];
      const double l = std::hypot(b.x - a.x, b.y - a.y);
      double done = 0;
      // Strict, so a gap ending exactly at the polyline's end starts no dash there. It also keeps
      // zero-length segments out of the division by l.
      while (left < l - done) {
        done += left;
        const point q = a + (b - a) * (done / l);
        if (on) {
          dst.add(q);
          dst.end(false);
          if (--budget <= 0) return;
        } else {
          dst.start(q);
        }
        i = (i + 1) % count;
        left = dashes[i];
        on = !on;
      }
      if (on) dst.add(b);
      left -= l - done;
    }
    if (dst.building) {
      dst.end(false);  // a dash cut short by the polygon's end is a dash too
      if (--budget <= 0) return;
    }
  }
}

}  // namespace kivo::svg
