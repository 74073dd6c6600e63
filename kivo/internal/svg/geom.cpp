/*
 * Reads SVG attribute text and turns it into matrices, paths and point lists. The parsers share
 * one scanner, whose position moves on as tokens are accepted. parsePath feeds the construction
 * methods of path, which reduce arcs, quadratics and shapes to four ops. The ops consume pts in
 * order: a move or line takes one point, a cubic three, a close none, so bounds and flatten must
 * step their index by the same amounts. Between calls, cur, start and open say where the next
 * segment begins. flatten then drives a polys through start, add and end.
 */
#include "kivo/internal/svg/geom.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/strconv.h"

namespace kivo::svg {
namespace {

constexpr double kPi = std::numbers::pi;
// The circle approximation constant of the basic shapes.
constexpr double kKappa = 0.5522847498307936;
// Past this many points every further cubic is a single chord.
constexpr size_t kFlattenLimit = 1048576;

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool isNameByte(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == '_' || c >= 0x80;
}

// A maximum that propagates NaN, so that a NaN control point reaches the NaN test.
double nanMax(double a, double b) {
  // std::max(1, NaN) would return 1 and hide the NaN, because comparisons with NaN are false.
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return std::max(a, b);
}

}  // namespace

// ---- matrices and boxes ----

matrix mul(const matrix& m, const matrix& n) {
  return matrix{m.a * n.a + m.c * n.b,       m.b * n.a + m.d * n.b,       m.a * n.c + m.c * n.d,
                m.b * n.c + m.d * n.d,       m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

std::pair<matrix, bool> invert(const matrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  // A NaN determinant compares unequal to 0, so the isfinite test is what catches it.
  if (det == 0 || !std::isfinite(det)) return {matrix{}, false};
  return {matrix{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                 (m.e * m.b - m.f * m.a) / det},
          true};
}

double stretch(const matrix& m) {
  // The expression under the outer root is the larger eigenvalue of the linear part's transpose
  // times itself. For scale(4, 1), p is 15 and q is 0, which gives sqrt((17 + 15) / 2) = 4.
  const double p = m.a * m.a + m.b * m.b - m.c * m.c - m.d * m.d;
  const double q = m.a * m.c + m.b * m.d;
  return std::sqrt((m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d + std::sqrt(p * p + 4 * q * q)) / 2);
}

box unionOf(const box& a, const box& b) {
  const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return box{x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

box transform(const box& b, const matrix& m) {
  const point p0 = apply(m, {b.x, b.y});
  // Starts as the zero-sized box of one mapped corner and grows by the other three. All four are
  // needed, since a rotation or flip can make a different corner the outermost one.
  box r{p0.x, p0.y, 0, 0};
  for (point c : {point{b.x + b.w, b.y}, point{b.x, b.y + b.h}, point{b.x + b.w, b.y + b.h}}) {
    const point p = apply(m, c);
    r = unionOf(r, box{p.x, p.y, 0, 0});
  }
  return r;
}

matrix rotation(double deg) {
  const double t = deg * kPi / 180;
  const double c = std::cos(t), s = std::sin(t);
  // Positive angles turn +x towards +y: 90 degrees takes (10, 0) to (0, 10) within rounding.
  return matrix{c, s, -s, c, 0, 0};
}

// ---- scanner ----

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool scanner::eat(char c) {
  if (done() || s[pos] != c) return false;
  pos++;
  return true;
}

void scanner::skipSpace() {
  while (!done() && isSpace(static_cast<uint8_t>(s[pos]))) pos++;
}

void scanner::skipSep() {
  skipSpace();
  if (eat(',')) skipSpace();
}

std::string_view scanner::ident() {
  const size_t from = pos;
  while (!done()) {
    const uint8_t c = static_cast<uint8_t>(s[pos]);
    if (!(isNameByte(c))) break;
    pos++;
  }
  return s.substr(from, pos - from);
}

std::optional<double> scanner::number() {
  const size_t n = s.size();
  // Works on a local position and commits it to pos after the conversion has succeeded, so a
  // failed read consumes nothing.
  size_t p = pos;
  // Yields 0 past the end, which matches none of the tests below, so they need no bounds checks.
  auto at = [&](size_t i) { return i < n ? static_cast<uint8_t>(s[i]) : uint8_t{0}; };
  if (at(p) == '+' || at(p) == '-') p++;
  // Counts digits on both sides of the point: "5." and ".5" pass, while "." and "+" fail.
  int digits = 0;
  while (isDigit(at(p))) p++, digits++;
  if (at(p) == '.') {
    p++;
    while (isDigit(at(p))) p++, digits++;
  }
  if (digits == 0) return std::nullopt;
  if (at(p) == 'e' || at(p) == 'E') {
    // The exponent is taken when at least one digit follows it. "1em" therefore reads as 1 and
    // leaves the position on the "e".
    size_t q = p + 1;
    if (at(q) == '+' || at(q) == '-') q++;
    if (isDigit(at(q))) {
      while (isDigit(at(q))) q++;
      p = q;
    }
  }
  auto v = base::strconv::ParseFloat(s.substr(pos, p - pos), 64);
  if (!v.Ok() || !std::isfinite(*v)) return std::nullopt;
  pos = p;
  return *v;
}

std::vector<double> numbers(std::string_view s) {
  std::vector<double> out;
  scanner sc(s);
  for (;;) {
    // Allows for a single comma, so "1,2 3,,4" stops at the second of the two commas and yields 1,
    // 2, 3.
    sc.skipSep();
    auto v = sc.number();
    if (!v) return out;
    out.push_back(*v);
  }
}

// ---- transforms ----

matrix parseTransform(std::string_view s) {
  matrix result;
  scanner sc(s);
  for (;;) {
    sc.skipSep();
    if (sc.done()) return result;
    const std::string_view name = sc.ident();
    sc.skipSpace();
    // Errors return a fresh identity rather than result, which drops the transforms already
    // gathered.
    if (!sc.eat('(')) return matrix{};
    double v[6];
    int n = 0;
    for (;;) {
      // Separators are skipped before the closing parenthesis is tried, so "rotate(45,)" is
      // accepted.
      sc.skipSep();
      if (sc.eat(')')) break;
      // Tested before the write, which keeps n within the six slots of v.
      if (n >= 6) return matrix{};
      auto x = sc.number();
      if (!x) return matrix{};
      v[n++] = *x;
    }
    matrix t;
    // v is not initialised, so each branch must check n before it reads an element.
    if (name == "matrix" && n == 6) {
      t = matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      t = translation(v[0], n == 2 ? v[1] : 0);
    } else if (name == "scale" && (n == 1 || n == 2)) {
      t = matrix{v[0], 0, 0, n == 2 ? v[1] : v[0], 0, 0};
    } else if (name == "rotate" && n == 1) {
      t = rotation(v[0]);
    } else if (name == "rotate" && n == 3) {
      // Moves the centre to the origin, rotates, and moves back. For rotate(90, 10, 10), the point
      // (20, 10) goes to (10, 0), then (0, 10), then (10, 20).
      t = mul(mul(translation(v[1], v[2]), rotation(v[0])), translation(-v[1], -v[2]));
    } else if (name == "skewX" && n == 1) {
      t = matrix{1, 0, std::tan(v[0] * kPi / 180), 1, 0, 0};
    } else if (name == "skewY" && n == 1) {
      t = matrix{1, std::tan(v[0] * kPi / 180), 0, 1, 0, 0};
    } else {
      return matrix{};
    }
    // Multiplying on the right makes the last listed transform apply first: "scale(2)
    // translate(5,5)" takes the origin to (5, 5) and then to (10, 10).
    result = mul(result, t);
  }
}

// ---- path construction ----

void path::moveTo(point p) {
  ops.push_back(opMove);
  pts.push_back(p);
  start = cur = p;
  open = true;
}

void path::begin() {
  // Gives a segment drawn after a close, or on an empty path, a move of its own. After "M0 0 Z",
  // "L5 5" records a move to (0, 0) first; without it flatten would add points to a polygon that
  // was not started.
  if (!open) moveTo(cur);
}

void path::lineTo(point p) {
  begin();
  ops.push_back(opLine);
  pts.push_back(p);
  cur = p;
}

void path::cubicTo(point c1, point c2, point p) {
  begin();
  ops.push_back(opCubic);
  pts.push_back(c1);
  pts.push_back(c2);
  pts.push_back(p);
  cur = p;
}

void path::quadTo(point c, point p) {
  // A quadratic equals the cubic whose control points lie two thirds of the way from each end to
  // c. From (0, 0) with c (10, 0) and p (10, 10), they are (6.67, 0) and (10, 3.33).
  constexpr double k = 0.6666666666666666;
  cubicTo(point{cur.x + k * (c.x - cur.x), cur.y + k * (c.y - cur.y)},
          point{p.x + k * (c.x - p.x), p.y + k * (c.y - p.y)}, p);
}

// The endpoint-to-centre conversion of SVG arcs, then at most a quarter turn per cubic.
void path::arcTo(bool large, bool sweep, double rx, double ry, double angle, point p) {
  const double x0 = cur.x, y0 = cur.y;
  // Returns before any op is recorded, so such an arc does not even open a subpath.
  if (p.x == x0 && p.y == y0) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    lineTo(p);
    return;
  }
  const double phi = angle * kPi / 180;
  const double cs = std::cos(phi), sn = std::sin(phi);
  // Half the chord, next rotated into the ellipse's own axes as (x1, y1).
  const double dx = (x0 - p.x) / 2, dy = (y0 - p.y) / 2;
  const double x1 = cs * dx + sn * dy, y1 = -sn * dx + cs * dy;
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  // Above 1 the ellipse cannot span the chord, so both radii grow by the same factor until it just
  // does. With radii 1 and a chord of 10, lambda is 25 and the radii become 5.
  if (lambda > 1) {
    const double k = std::sqrt(lambda);
    rx *= k;
    ry *= k;
  }
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After that growth the numerator should be 0, but rounding can leave it slightly negative, and
  // the square root would then be NaN.
  double coef = den > 0 ? std::sqrt(std::max((rx * rx * ry * ry - den) / den, 0.0)) : 0;
  // Two centres fit the chord and radii, one on each side of it; the flags pick the side.
  if (large == sweep) coef = -coef;
  const double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
  const double cx = cs * cx1 - sn * cy1 + (x0 + p.x) / 2, cy = sn * cx1 + cs * cy1 + (y0 + p.y) / 2;
  const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
  const double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
  const double theta = std::atan2(uy, ux);
  // Gives the signed angle between the start and end radii, at most half a turn either way. The
  // next two lines add or remove a full turn so that its sign agrees with sweep.
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (!sweep && delta > 0) delta -= 2 * kPi;
  if (sweep && delta < 0) delta += 2 * kPi;
  // The small subtraction absorbs rounding, so an exact quarter turn stays one cubic, while
  // 90.0001 degrees still becomes two.
  double segs = std::ceil(std::fabs(delta) / (kPi / 2) - 0.0000001);
  if (!(segs >= 1)) segs = 1;  // NaN too
  if (segs > 4) segs = 4;
  const int n = static_cast<int>(segs);
  // Handle length relative to the radius, about 0.5523 for a quarter turn. It carries the sign of
  // delta, so the handles point the right way in both directions.
  const double k = 1.3333333333333333 * std::tan(delta / (4 * n));
  auto rot = [&](double u, double v) { return point{cx + cs * u - sn * v, cy + sn * u + cs * v}; };
  double ta = theta;
  for (int i = 0; i < n; i++) {
    const double tb = ta + delta / n;
    const point c1 = rot(rx * (std::cos(ta) - k * std::sin(ta)), ry * (std::sin(ta) + k * std::cos(ta)));
    const point c2 = rot(rx * (std::cos(tb) + k * std::sin(tb)), ry * (std::sin(tb) - k * std::cos(tb)));
    // The last piece ends on p itself, so rounding does not shift the point from which the next
    // segment starts.
    const point end = i == n - 1 ? p : rot(rx * std::cos(tb), ry * std::sin(tb));
    cubicTo(c1, c2, end);
    ta = tb;
  }
}

void path::close() {
  if (!open) return;
  ops.push_back(opClose);
  // Later relative commands measure from the subpath's start: after "M5 5 z", "m1 1" lands on (6,
  // 6).
  cur = start;
  open = false;
}

void path::ellipse(double cx, double cy, double rx, double ry) {
  const double k = kKappa;
  moveTo({cx + rx, cy});
  cubicTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
  cubicTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
  cubicTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
  cubicTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
  close();
}

void path::rect(double x, double y, double w, double h, double rx, double ry) {
  const double x2 = x + w, y2 = y + h, k = kKappa;
  // One zero radius is enough to make all corners square. The radii are not limited here: above
  // half a side, the straight edges would run backwards.
  if (rx <= 0 || ry <= 0) {
    moveTo({x, y});
    lineTo({x2, y});
    lineTo({x2, y2});
    lineTo({x, y2});
    close();
    return;
  }
  moveTo({x + rx, y});
  lineTo({x2 - rx, y});
  cubicTo({x2 - rx + k * rx, y}, {x2, y + ry - k * ry}, {x2, y + ry});
  lineTo({x2, y2 - ry});
  cubicTo({x2, y2 - ry + k * ry}, {x2 - rx + k * rx, y2}, {x2 - rx, y2});
  lineTo({x + rx, y2});
  cubicTo({x + rx - k * rx, y2}, {x, y2 - ry + k * ry}, {x, y2 - ry});
  lineTo({x, y + ry});
  cubicTo({x, y + ry - k * ry}, {x + rx - k * rx, y}, {x + rx, y});
  close();
}

// ---- path data ----

namespace {

bool isCommand(uint8_t c) {
  switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v':
    case 'C': case 'c': case 'S': case 's': case 'Q': case 'q': case 'T': case 't':
    case 'A': case 'a': case 'Z': case 'z':
      return true;
    default:
      return false;
  }
}

std::optional<bool> flag(scanner& sc) {
  sc.skipSep();
  // Takes a single character, because flags may be written without separators. In "1110 0" this
  // gives two flags of 1 and leaves 10 for number().
  if (sc.eat('0')) return false;
  if (sc.eat('1')) return true;
  return std::nullopt;
}

}  // namespace

path parsePath(std::string_view d) {
  path p;
  scanner sc(d);
  // repeat is the command that bare numbers continue, prev the last completed command in upper
  // case, and last the control point that S and T reflect.
  char repeat = 0, prev = 0;
  point last;
  for (;;) {
    sc.skipSpace();
    if (sc.done()) break;
    char cmd;
    if (isCommand(sc.peek())) {
      cmd = static_cast<char>(sc.peek());
      sc.pos++;
    } else {
      // A close takes no arguments, so repeating it would consume nothing and loop forever.
      if (repeat == 0 || repeat == 'Z' || repeat == 'z') break;
      cmd = repeat;
    }
    repeat = cmd;
    if (p.ops.empty() && cmd != 'M' && cmd != 'm') break;
    const bool rel = cmd >= 'a';
    // Fixed before the path changes, so all points of a relative curve are offsets from the
    // command's starting point.
    const point base = rel ? p.cur : point{};
    const char up = static_cast<char>(rel ? cmd - ('a' - 'A') : cmd);

    double v[7];
    int want = 0;
    switch (up) {
      case 'M': case 'L': case 'T': want = 2; break;
      case 'H': case 'V': want = 1; break;
      case 'C': want = 6; break;
      case 'S': case 'Q': want = 4; break;
      case 'A': want = 7; break;
      default: want = 0; break;
    }
    // All arguments are read before the path is touched, so "M0 0 L10" leaves just the move.
    bool ok = true;
    for (int i = 0; i < want && ok; i++) {
      if (up == 'A' && (i == 3 || i == 4)) {
        auto f = flag(sc);
        if (!f) ok = false;
        else v[i] = *f ? 1 : 0;
        continue;
      }
      sc.skipSep();
      auto x = sc.number();
      if (!x) ok = false;
      else v[i] = *x;
    }
    if (!ok) break;
    auto pt = [&](int i) { return point{base.x + v[i], base.y + v[i + 1]}; };

    switch (up) {
      case 'M':
        p.moveTo(pt(0));
        // Further pairs after a move are lines: "m10 10 20 20" draws from (10, 10) to (30, 30).
        repeat = rel ? 'l' : 'L';
        break;
      case 'L':
        p.lineTo(pt(0));
        break;
      case 'H':
        // Takes y from cur, since base is the origin for an absolute command.
        p.lineTo({base.x + v[0], p.cur.y});
        break;
      case 'V':
        p.lineTo({p.cur.x, base.y + v[0]});
        break;
      case 'C':
        p.cubicTo(pt(0), pt(2), pt(4));
        last = pt(2);
        break;
      case 'S': {
        point c1 = p.cur;
        // Reflects the previous second control point through the current point: (3, 4) about (5,
        // 6) gives (7, 8). After any other command the current point itself is used.
        if (prev == 'C' || prev == 'S') c1 = point{2 * p.cur.x - last.x, 2 * p.cur.y - last.y};
        p.cubicTo(c1, pt(0), pt(2));
        last = pt(0);
        break;
      }
      case 'Q':
        p.quadTo(pt(0), pt(2));
        last = pt(0);
        break;
      case 'T': {
        point c = p.cur;
        if (prev == 'Q' || prev == 'T') c = point{2 * p.cur.x - last.x, 2 * p.cur.y - last.y};
        p.quadTo(c, pt(0));
        // Keeps the reflected point, so that a run of T commands goes on reflecting from it.
        last = c;
        break;
      }
      case 'A':
        p.arcTo(v[3] != 0, v[4] != 0, v[0], v[1], v[2], pt(5));
        break;
      case 'Z':
        p.close();
        break;
    }
    prev = up;
  }
  return p;
}

// ---- bounds ----

roots extrema(double p0, double p1, double p2, double p3) {
  // Coefficients of the derivative divided by 3. For 0, 10, 10, 0 they are a = 0, b = -20 and c =
  // 10, which gives t = 0.5.
  const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  roots r;
  auto take = [&](double t) {
    if (t > 0 && t < 1) r.t[r.n++] = t;
  };
  // With a near 0 the equation is linear, and dividing by 2a would be meaningless.
  if (std::fabs(a) < 1e-12) {
    if (b != 0) take(-c / b);
    return r;
  }
  const double disc = b * b - 4 * a * c;
  if (disc < 0) return r;
  const double sq = std::sqrt(disc);
  take((sq - b) / (2 * a));
  take((-b - sq) / (2 * a));
  return r;
}

point bezier(point p0, point p1, point p2, point p3, double t) {
  const double u = 1 - t;
  const double c0 = u * u * u, c1 = 3 * u * u * t, c2 = 3 * u * t * t, c3 = t * t * t;
  return point{c0 * p0.x + c1 * p1.x + c2 * p2.x + c3 * p3.x, c0 * p0.y + c1 * p1.y + c2 * p2.y + c3 * p3.y};
}

std::pair<box, bool> path::bounds() const {
  box b;
  bool ok = false;
  auto take = [&](point p) {
    if (!ok) {
      b = box{p.x, p.y, 0, 0};
      ok = true;
    } else {
      b = unionOf(b, box{p.x, p.y, 0, 0});
    }
  };
  point c;
  size_t i = 0;
  for (uint8_t op : ops) {
    switch (op) {
      case opMove:
        // A move is just remembered; its point counts once a segment starts there.
        c = pts[i++];
        break;
      case opLine:
        take(c);
        take(pts[i]);
        c = pts[i++];
        break;
      case opCubic: {
        const point c1 = pts[i], c2 = pts[i + 1], e = pts[i + 2];
        i += 3;
        take(c);
        take(e);
        // Between its ends a cubic can reach furthest only where one coordinate turns, so those
        // points and the two ends are enough for a tight box.
        const roots rx = extrema(c.x, c1.x, c2.x, e.x);
        for (int k = 0; k < rx.n; k++) take(bezier(c, c1, c2, e, rx.t[k]));
        const roots ry = extrema(c.y, c1.y, c2.y, e.y);
        for (int k = 0; k < ry.n; k++) take(bezier(c, c1, c2, e, ry.t[k]));
        c = e;
        break;
      }
      default:
        break;
    }
  }
  return {b, ok};
}

// ---- flattening ----

int steps(point p0, point p1, point p2, point p3) {
  const double dd = std::hypot(nanMax(std::fabs(p0.x - 2 * p1.x + p2.x), std::fabs(p1.x - 2 * p2.x + p3.x)),
                               nanMax(std::fabs(p0.y - 2 * p1.y + p2.y), std::fabs(p1.y - 2 * p2.y + p3.y)));
  if (std::isnan(dd)) return 1;
  // A chord strays from its curve by at most 0.75 * dd / n², and holding that to 0.1 gives n² >=
  // 7.5 * dd. Control points (0, 0), (0, 10), (10, 10), (10, 0) have dd = 14.14, hence 11 steps.
  const double n = std::ceil(std::sqrt(7.5 * dd));
  if (!(n >= 1)) return 1;
  // The cap comes before the cast, because a huge or infinite n does not fit an int.
  if (n > 1000) return 1000;
  return static_cast<int>(n);
}

void polys::start(point p) {
  if (building) end(false);
  begin = pts.size();
  building = true;
  pts.push_back(p);
}

void polys::end(bool isClosed) {
  building = false;
  if (pts.size() - begin >= 2) {
    starts.push_back(begin);
    closed.push_back(isClosed ? 1 : 0);
  } else {
    // Drops a lone point from pts as well, since span takes each polygon to end where the next one
    // starts.
    pts.resize(begin);
  }
}

void polys::transform(const matrix& m) {
  for (point& p : pts) p = apply(m, p);
}

void flatten(const path& p, bool mapPoints, polys& out, const matrix& m) {
  auto emit = [&](point q) { out.add(mapPoints ? apply(m, q) : q); };
  point c;
  size_t i = 0;
  for (uint8_t op : p.ops) {
    switch (op) {
      case opMove:
        c = p.pts[i++];
        out.start(mapPoints ? apply(m, c) : c);
        break;
      case opLine:
        c = p.pts[i++];
        emit(c);
        break;
      case opCubic: {
        const point c1 = p.pts[i], c2 = p.pts[i + 1], e = p.pts[i + 2];
        i += 3;
        int n = 1;
        // Measures the mapped control points even when unmapped points are emitted, so that they
        // are dense enough for drawing through m later.
        if (out.pts.size() < kFlattenLimit) n = steps(apply(m, c), apply(m, c1), apply(m, c2), apply(m, e));
        for (int k = 1; k < n; k++) emit(bezier(c, c1, c2, e, static_cast<double>(k) / n));
        emit(e);
        c = e;
        break;
      }
      case opClose:
        if (out.building) {
          // Doubles the point of a subpath such as "M1 1 Z", so that end keeps it as a closed
          // polygon; a bare "M1 1" is dropped.
          if (out.pts.size() - out.begin == 1) out.add(out.pts.back());
          out.end(true);
        }
        break;
    }
  }
  // Finishes a last subpath that has no close, as an open polygon.
  if (out.building) out.end(false);
}

}  // namespace kivo::svg
