// The numeric core of the SVG code: matrices and boxes, the number scanner every numeric
// attribute goes through, transform lists, paths with their construction operations and the
// path-data parser, tight path bounds, and flattening into polygon sets. Pure computation on
// values the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::svg {

struct point {
  double x = 0, y = 0;
  bool operator==(const point&) const = default;
};

// Top-left corner and size; may be zero-sized (the box of one point).
struct box {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const box&) const = default;
};

// (a, b, c, d, e, f) as in the SVG "matrix" function: (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool operator==(const matrix&) const = default;
};

// m × n: n applies first, then m.
matrix mul(const matrix& m, const matrix& n);
// The inverse and true; the identity and false when the determinant is 0 or not finite.
std::pair<matrix, bool> invert(const matrix& m);
// The largest factor by which m's linear part lengthens a vector.
double stretch(const matrix& m);
inline point apply(const matrix& m, point p) { return point{m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }
// The smallest box holding both (a zero-sized box takes part with its corner).
box unionOf(const box& a, const box& b);
box transform(const box& b, const matrix& m);
matrix rotation(double deg);
inline matrix translation(double x, double y) { return matrix{1, 0, 0, 1, x, y}; }

// ---- scanner ----

bool isSpace(uint8_t c);

// Reads numbers, names and separators out of an attribute value. Scanning never moves
// backwards; a failed read leaves the position where it was.
struct scanner {
  std::string_view s;
  size_t pos = 0;

  explicit scanner(std::string_view text) : s(text) {}
  bool done() const { return pos >= s.size(); }
  uint8_t peek() const { return done() ? 0 : static_cast<uint8_t>(s[pos]); }
  bool eat(char c);
  void skipSpace();
  // White space, at most one comma, white space.
  void skipSep();
  // The longest run of ASCII letters, digits, "-", "_" and bytes of 0x80 and above.
  std::string_view ident();
  // One number: sign, digits, fraction, exponent; correctly rounded; must be finite.
  std::optional<double> number();
};

// The numbers of s separated by white space and at most one comma, up to the first thing
// that is not a number.
std::vector<double> numbers(std::string_view s);

// An SVG transform list; the identity when any part of it breaks the grammar.
matrix parseTransform(std::string_view s);

// ---- paths ----

enum pathOp : uint8_t { opMove = 0, opLine = 1, opCubic = 2, opClose = 3 };

struct path {
  std::vector<uint8_t> ops;
  std::vector<point> pts;
  point start, cur;
  bool open = false;

  void moveTo(point p);
  void begin();
  void lineTo(point p);
  void cubicTo(point c1, point c2, point p);
  void quadTo(point c, point p);
  void arcTo(bool large, bool sweep, double rx, double ry, double angle, point p);
  void close();
  void ellipse(double cx, double cy, double rx, double ry);
  void rect(double x, double y, double w, double h, double rx, double ry);
  // The tight bounds of the drawn segments; false when there is no line or cubic.
  std::pair<box, bool> bounds() const;
};

// SVG path data; an error truncates the path after the last complete command.
path parsePath(std::string_view d);

// The parameters strictly inside (0, 1) at which one coordinate of a cubic has a zero
// derivative.
struct roots {
  double t[2];
  int n = 0;
};
roots extrema(double p0, double p1, double p2, double p3);
point bezier(point p0, point p1, point p2, point p3, double t);
// Straight segments for one cubic whose control points are in output space, keeping the
// chords within 0.1 output unit of the curve.
int steps(point p0, point p1, point p2, point p3);

// ---- polygon sets ----

// Polygons back to back in one point list, reused between drawings. Every recorded polygon
// has at least two points.
struct polys {
  std::vector<point> pts;
  std::vector<size_t> starts;
  std::vector<uint8_t> closed;
  size_t begin = 0;
  bool building = false;

  void reset() {
    pts.clear();
    starts.clear();
    closed.clear();
    building = false;
  }
  size_t len() const { return starts.size(); }
  // Index range [first, last) of polygon i in pts.
  std::pair<size_t, size_t> span(size_t i) const {
    return {starts[i], i + 1 < starts.size() ? starts[i + 1] : pts.size()};
  }
  void start(point p);
  void add(point p) { pts.push_back(p); }
  void end(bool isClosed);
  void transform(const matrix& m);
};

// Appends the subpaths of p to out. m sizes the cubic subdivision; the points are mapped
// through m only when mapPoints is set.
void flatten(const path& p, bool mapPoints, polys& out, const matrix& m);

}  // namespace kivo::svg
