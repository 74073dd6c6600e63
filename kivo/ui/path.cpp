// === paths: flattening, trimming, the mask cache key, fill and stroke rasterisation.
#include "kivo/ui/path.h"

#include <bit>
#include <cmath>
#include <numbers>

#include "kivo/ui/hash.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

using scene::Vec2;

// Control arm length, as a fraction of the radius, of a cubic that approximates a quarter circle.
constexpr float kArc = 0.5522848f;

float dist(Vec2 a, Vec2 b) { return std::hypot(b.X - a.X, b.Y - a.Y); }
Vec2 lerp(Vec2 a, Vec2 b, float t) { return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t}; }

}  // namespace

void Path::MoveTo(float x, float y) { cmds.push_back({pathMove, {Vec2{x, y}}}); }
void Path::LineTo(float x, float y) { cmds.push_back({pathLine, {Vec2{x, y}}}); }
void Path::QuadTo(float cx, float cy, float x, float y) { cmds.push_back({pathQuad, {Vec2{cx, cy}, Vec2{x, y}}}); }
void Path::CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  cmds.push_back({pathCubic, {Vec2{c1x, c1y}, Vec2{c2x, c2y}, Vec2{x, y}}});
}
void Path::Close() { cmds.push_back({pathClose, {}}); }

// The outline starts at (cx + r, cy) and turns toward +y, which decides what a trim keeps: Trim(0,
// 0.25) leaves the quarter that ends at (cx, cy + r).
void Path::Circle(float cx, float cy, float r) {
  float k = kArc * r;
  MoveTo(cx + r, cy);
  CubeTo(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  CubeTo(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  CubeTo(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  CubeTo(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  Close();
}

// Only records the range. flatten applies it to the finished outline, so commands added afterwards
// count too, and a second call replaces the first.
void Path::Trim(float from, float to) {
  trim = {from, to};
  trimmed = true;
}

// A curve is never longer than its control polygon, so L is a cheap upper bound of its length. L =
// 100 gives 20 segments, and the cap is reached at L = 1024.
int curveSteps(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3) {
  float L = dist(p0, p1) + dist(p1, p2) + dist(p2, p3);
  double n = std::trunc(2 * std::sqrt(static_cast<double>(L)));
  if (!(n >= 2)) return 2;  // NaN too
  return n > 64 ? 64 : static_cast<int>(n);
}

void Path::flatten(flatPath& f, float scale) const {
  f.pts.clear();
  f.starts.clear();
  f.closed.clear();
  f.trimmed = false;
  f.kept = 0;
  size_t cur = 0;
  bool open = false;
  Vec2 pen, first;
  // Ends the current subpath. One with fewer than two points is taken back out, so each entry of
  // starts owns at least two points.
  auto end = [&](bool closed) {
    if (!open) return;
    open = false;
    if (f.pts.size() - cur < 2) {
      f.pts.resize(cur);
      return;
    }
    f.starts.push_back(cur);
    f.closed.push_back(closed);
  };
  auto begin = [&](Vec2 p) {
    cur = f.pts.size();
    f.pts.push_back(p);
    first = p;
    open = true;
  };
  auto sc = [scale](Vec2 p) { return Vec2{p.X * scale, p.Y * scale}; };
  for (const auto& c : cmds) {
    switch (c.op) {
      case pathMove:
        end(false);
        pen = sc(c.pts[0]);
        begin(pen);
        break;
      case pathLine:
        // After a close no subpath is open, and pen is back at the closed one's first point, so
        // drawing resumes from there.
        if (!open) begin(pen);
        pen = sc(c.pts[0]);
        f.pts.push_back(pen);
        break;
      case pathQuad:
      case pathCubic: {
        if (!open) begin(pen);
        Vec2 p0 = pen, a = sc(c.pts[0]), b = sc(c.pts[1]);
        Vec2 e = c.op == pathQuad ? b : sc(c.pts[2]);
        // A quadratic passes its end point twice; the third leg then has length zero and adds
        // nothing to L.
        int n = c.op == pathQuad ? curveSteps(p0, a, e, e) : curveSteps(p0, a, b, e);
        for (int i = 1; i <= n; i++) {
          float t = static_cast<float>(i) / static_cast<float>(n);
          // The last point is stored as given, not interpolated, so rounding can't open a gap
          // before the next command.
          if (i == n) {
            f.pts.push_back(e);
          } else if (c.op == pathQuad) {
            f.pts.push_back(lerp(lerp(p0, a, t), lerp(a, e, t), t));
          } else {
            Vec2 ab = lerp(p0, a, t), bc = lerp(a, b, t), cd = lerp(b, e, t);
            f.pts.push_back(lerp(lerp(ab, bc, t), lerp(bc, cd, t), t));
          }
        }
        pen = e;
        break;
      }
      case pathClose:
        if (open && f.pts.size() > cur) {
          end(true);
          pen = first;
        }
        break;
      default:
        break;
    }
  }
  end(false);
  if (trimmed) f.trim(trim[0], trim[1]);
}

// Measures one running distance over all subpaths, closing segments included, then cuts it in a
// second pass. Two separate 10-pixel lines trimmed to 0.25..0.75 keep 5 to 15: the second half of
// one and the first half of the other, as two pieces.
void flatPath::trim(float from, float to) {
  auto subEnd = [&](size_t i) { return i + 1 < starts.size() ? starts[i + 1] : pts.size(); };
  float total = 0;
  for (size_t i = 0; i < starts.size(); i++) {
    size_t a = starts[i], b = subEnd(i);
    for (size_t j = a + 1; j < b; j++) total += dist(pts[j - 1], pts[j]);
    if (closed[i]) total += dist(pts[b - 1], pts[a]);
  }
  float start = from * total, stop = to * total;
  kept = std::max(stop - start, 0.0f);
  trimmed = true;
  keptPts.clear();
  keptStarts.clear();
  keptClosed.clear();
  float run = 0;
  for (size_t i = 0; i < starts.size(); i++) {
    size_t a = starts[i], b = subEnd(i);
    // True while the last kept piece ended exactly at its segment's end, so the next segment
    // extends it instead of starting a new piece. It restarts per subpath, so pieces never join
    // across a gap.
    bool reached = false;
    size_t segs = (b - a - 1) + (closed[i] ? 1 : 0);
    for (size_t k = 0; k < segs; k++) {
      Vec2 p = pts[a + k], q = k + a + 1 < b ? pts[a + k + 1] : pts[a];
      float d = dist(p, q);
      // A zero length would divide by zero when t0 and t1 are computed.
      if (d <= 0) continue;
      float before = run, after = run + d;
      run = after;
      if (!(std::max(start, before) < std::min(stop, after))) {
        reached = false;
        continue;
      }
      float t0 = (std::max(start, before) - before) / d, t1 = (std::min(stop, after) - before) / d;
      if (!reached) {
        keptStarts.push_back(keptPts.size());
        // Pieces are open even when cut from a closed subpath, so a stroke caps both cut ends.
        keptClosed.push_back(false);
        keptPts.push_back(lerp(p, q, t0));
      }
      keptPts.push_back(t1 >= 1 ? q : lerp(p, q, t1));
      reached = t1 >= 1;
    }
  }
  // The trimmed lists become the path; the untrimmed ones stay as storage for the next use.
  pts.swap(keptPts);
  starts.swap(keptStarts);
  closed.swap(keptClosed);
}

// ---- Rasterising ----

namespace {

void disc(vec::Rasterizer& r, float x, float y, float rad) {
  float k = kArc * rad;
  r.MoveTo(x + rad, y);
  r.CubeTo(x + rad, y + k, x + k, y + rad, x, y + rad);
  r.CubeTo(x - k, y + rad, x - rad, y + k, x - rad, y);
  r.CubeTo(x - rad, y - k, x - k, y - rad, x, y - rad);
  r.CubeTo(x + k, y - rad, x + rad, y - k, x + rad, y);
  r.ClosePath();
}

// Walks the closed loop once and emits the contour lying hw to one side of it. Needs at least two
// points, with neighbours distinct, the last and first included, since dir divides by their
// distance; strokeInto sees to that.
void offsetLoop(vec::Rasterizer& r, const std::vector<Vec2>& pts, float hw) {
  size_t n = pts.size();
  auto dir = [&](size_t i) {
    Vec2 a = pts[i % n], b = pts[(i + 1) % n];
    float len = dist(a, b);
    return Vec2{(b.X - a.X) / len, (b.Y - a.Y) / len};
  };
  Vec2 d = dir(0);
  Vec2 nn{-d.Y * hw, d.X * hw};
  Vec2 startPt{pts[0].X + nn.X, pts[0].Y + nn.Y};
  r.MoveTo(startPt.X, startPt.Y);
  // The angle whose chord strays at most 0.02 pixels from the arc. For hw = 3 it is about 0.231
  // radians, so a half turn takes 14 chords. The clamp keeps acos in its domain when hw is below
  // 0.01.
  double step = 2 * std::acos(std::max(1.0 - 0.02 / hw, -1.0));
  for (size_t i = 1; i <= n; i++) {
    Vec2 p = pts[i % n];
    r.LineTo(p.X + nn.X, p.Y + nn.Y);
    Vec2 d2 = dir(i);
    Vec2 n2{-d2.Y * hw, d2.X * hw};
    float cross = d.X * d2.Y - d.Y * d2.X, dot = d.X * d2.X + d.Y * d2.Y;
    // The path turns toward the offset side, where the two offset edges cross; going through the
    // vertex itself links them without computing the crossing.
    if (cross > 0) {
      r.LineTo(p.X, p.Y);
      r.LineTo(p.X + n2.X, p.Y + n2.Y);
    } else if (cross < 0 || dot < 0) {
      double a0 = std::atan2(nn.Y, nn.X);
      double sweep = cross == 0 ? -std::numbers::pi : std::atan2(cross, dot);
      int k = std::max(static_cast<int>(std::ceil(std::abs(sweep) / step)), 1);
      for (int j = 1; j <= k; j++) {
        double a = a0 + sweep * j / k;
        r.LineTo(p.X + hw * static_cast<float>(std::cos(a)), p.Y + hw * static_cast<float>(std::sin(a)));
      }
    }
    d = d2;
    nn = n2;
  }
  r.LineTo(startPt.X, startPt.Y);
}

// Draws a line back to the start of each subpath whatever its closed flag, since a fill needs a
// closed contour.
void fillInto(vec::Rasterizer& r, const flatPath& f, float x0, float y0) {
  for (size_t i = 0; i < f.starts.size(); i++) {
    size_t a = f.starts[i], b = i + 1 < f.starts.size() ? f.starts[i + 1] : f.pts.size();
    r.MoveTo(f.pts[a].X - x0, f.pts[a].Y - y0);
    for (size_t j = a + 1; j < b; j++) r.LineTo(f.pts[j].X - x0, f.pts[j].Y - y0);
    r.LineTo(f.pts[a].X - x0, f.pts[a].Y - y0);
  }
}

void strokeInto(vec::Rasterizer& r, std::vector<Vec2>& loop, const flatPath& f, float hw, float x0, float y0) {
  for (size_t i = 0; i < f.starts.size(); i++) {
    size_t a = f.starts[i], b = i + 1 < f.starts.size() ? f.starts[i + 1] : f.pts.size();
    loop.clear();
    for (size_t j = a; j < b; j++) {
      Vec2 p{f.pts[j].X - x0, f.pts[j].Y - y0};
      // Repeated points are dropped because offsetLoop can't take a direction from a zero-length
      // segment.
      if (loop.empty() || !(loop.back() == p)) loop.push_back(p);
    }
    bool closed = f.closed[i];
    if (closed && loop.size() > 2 && loop.back() == loop.front()) loop.pop_back();
    size_t n = loop.size();
    if (n == 1) {
      disc(r, loop[0].X, loop[0].Y, hw);
    } else if (!closed || n < 3) {
      // An open line becomes a loop that goes out and comes back: points 0 1 2 3 gain 2 1. The
      // reversals at both ends become the caps.
      for (size_t j = n - 2; j >= 1 && j < n; j--) loop.push_back(loop[j]);
      offsetLoop(r, loop, hw);
    } else {
      offsetLoop(r, loop, hw);
      // The reversed walk puts its contour on the other side and in the opposite direction, so the
      // two enclose a band and leave the middle empty.
      std::vector<Vec2> rev(loop.rbegin(), loop.rend());
      offsetLoop(r, rev, hw);
    }
  }
  loop.clear();
}

}  // namespace

// Draws the pending job, where hw 0 means a fill. The result points into paths.pix, which the next
// call overwrites or reallocates, so it must be consumed before then.
text::MaskBits engine::rasterizePath() {
  pathJob& j = paths.job;
  size_t n = static_cast<size_t>(j.w) * static_cast<size_t>(j.h);
  if (paths.pix.size() < n) paths.pix.resize(n);
  paths.raster.Reset(j.w, j.h);
  if (j.hw > 0)
    strokeInto(paths.raster, paths.loop, *j.f, j.hw, j.x0, j.y0);
  else
    fillInto(paths.raster, *j.f, j.x0, j.y0);
  paths.raster.Mask(paths.pix.data(), j.w);
  return text::MaskBits{j.w, j.h, paths.pix.data()};
}

// Draws the outline already flattened into rt->paths.flat, in device pixels; w = 0 asks for a
// fill. The points are snapped in place, so the outline must be flattened anew for another draw.
void Painter::drawPath(const LinearGradient* g, float w, const Color& c) {
  flatPath& f = rt->paths.flat;
  if (f.starts.empty() || rt->text == nullptr) return;
  float hw = std::max(w, 0.0f) / 2;
  float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const auto& p : f.pts) {
    minX = std::min(minX, p.X);
    minY = std::min(minY, p.Y);
    maxX = std::max(maxX, p.X);
    maxY = std::max(maxY, p.Y);
  }
  // A whole-pixel origin makes the offsets inside the mask independent of whole-pixel moves. The
  // extra pixel leaves room for points that snapping pushes outward.
  float x0 = std::floor(minX - hw), y0 = std::floor(minY - hw);
  float fw = std::ceil(maxX + hw - x0) + 1, fh = std::ceil(maxY + hw - y0) + 1;
  // Written as negated comparisons so that NaN sizes are turned away along with oversized ones.
  if (!(fw <= 4096) || !(fh <= 4096)) return;
  int W = static_cast<int>(fw), H = static_cast<int>(fh);
  // Snaps to quarter pixels from the origin, the same grid the key uses, so the mask is drawn from
  // the geometry that was hashed. An offset of 0.3 becomes 0.25.
  for (auto& p : f.pts) {
    p.X = static_cast<float>(std::round(static_cast<double>((p.X - x0) * 4))) / 4 + x0;
    p.Y = static_cast<float>(std::round(static_cast<double>((p.Y - y0) * 4))) / 4 + y0;
  }
  keyBytes k;
  // The low byte tells a fill (1) from a stroke (2), and the bits above it hold the exact half
  // width, so neither can share the other's key.
  k.u64(hw > 0 ? uint64_t{std::bit_cast<uint32_t>(hw)} * 256 + 2 : 1);
  for (size_t i = 0; i < f.starts.size(); i++) {
    size_t a = f.starts[i], b = i + 1 < f.starts.size() ? f.starts[i + 1] : f.pts.size();
    for (size_t j = a; j < b; j++) {
      k.f32(static_cast<float>(std::round(static_cast<double>((f.pts[j].X - x0) * 4))));
      k.f32(static_cast<float>(std::round(static_cast<double>((f.pts[j].Y - y0) * 4))));
    }
    // Ends each subpath in the key, so the same points split or closed differently hash
    // differently.
    k.byte(f.closed[i] ? 254 : 255);
  }
  uint64_t key = seededHash(atlasSeed(), k.b.data(), k.b.size());
  // The callback captures just the engine, so everything it needs goes through the job, which must
  // be set before Mask runs. Its pointer to the outline is cleared right after.
  rt->paths.job = pathJob{&f, W, H, hw, x0, y0};
  engine* e = rt;
  text::GlyphImage img = rt->text->Mask(key, [e] { return e->rasterizePath(); });
  rt->paths.job.f = nullptr;
  if (!img.OK) return;
  scene::Glyph gl;
  gl.X = x0;
  gl.Y = y0;
  gl.W = img.W;
  gl.H = img.H;
  gl.U = img.X;
  gl.V = img.Y;
  gl.UW = img.W;
  gl.VH = img.H;
  Color gc = c.Alpha(opacity);
  gl.Color = gc.scene();
  gl.Wide = glyphWide(gc);
  s->Glyphs.push_back(gl);
  scene::Op op;
  op.Kind = scene::Kind::Glyphs;
  op.Start = static_cast<int32_t>(s->Glyphs.size() - 1);
  op.End = static_cast<int32_t>(s->Glyphs.size());
  if (g != nullptr) {
    // The gradient's box uses the bounds taken before snapping, without the mask's spare pixel.
    op.Rect = Rect{minX - hw, minY - hw, maxX - minX + 2 * hw, maxY - minY + 2 * hw};
    op.Opacity = opacity;
    gradient(op, *g);
    op.Wide = wide(&g->From, &g->To, nullptr);
  }
  add(std::move(op));
}

void Painter::FillPath(const Path& p, const Color& c) {
  p.flatten(rt->paths.flat, scale);
  drawPath(nullptr, 0, c);
}

void Painter::StrokePath(const Path& p, float width, const Color& c) {
  p.flatten(rt->paths.flat, scale);
  float w = width * scale;
  Color cc = c;
  const flatPath& f = rt->paths.flat;
  // Round caps make even a tiny piece about w long, so a shorter trimmed stroke fades by kept / w
  // instead of popping in as a full dot. A width of 0 never gets to the division.
  if (f.trimmed && f.kept > 0 && f.kept < w) cc.A = alphaByte(c.A, f.kept / w);
  drawPath(nullptr, w, cc);
}

}  // namespace kivo::ui
