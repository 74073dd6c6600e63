/*
 * Draws a compiled tree onto an RGBA target by way of pooled pixel layers. The tree walk starts in
 * draw; each shape is flattened to polygons, which cover turns into the coverage bytes that paint
 * or clipNode reads. Those bytes and the polygon sets are members reused from shape to shape, so
 * coverage must be consumed before the next cover call. Groups that need isolation are drawn in a
 * layer of their own, cut by clip and mask, then merged into their parent's. The dirty rectangle
 * of a layer links these steps: painting grows it, and merging, masking and clearing look nowhere
 * else.
 */
#include "kivo/internal/svg/render.h"

#include <algorithm>
#include <cmath>

namespace kivo::svg {
namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Rounds half up, so 0.5 becomes 128. The argument must already lie in 0..1, because converting an
// out-of-range double to uint8_t is undefined.
uint8_t to8(double v) { return static_cast<uint8_t>(std::floor(v * 255 + 0.5)); }

// The matrix of object-bounding-box units.
matrix boxMatrix(const box& b) { return matrix{b.w, 0, 0, b.h, b.x, b.y}; }

// A box without width or height would make boxMatrix singular. Callers then paint no gradient, or
// treat the clip or mask as zero everywhere.
bool usableBox(const box& b, bool hasBox) { return hasBox && b.w != 0 && b.h != 0; }

}  // namespace

// Colour channels are multiplied by the clamped alpha before rounding, so none can exceed the
// alpha byte. The sums in over rely on this to stay within 255.
px premul(double r, double g, double b, double a, double opacity) {
  double alpha = a * opacity;
  // NaN passes through clamp01 unchanged and could not be converted to a byte, so it becomes 0
  // first.
  alpha = std::isnan(alpha) ? 0 : clamp01(alpha);
  return px{to8(clamp01(r) * alpha), to8(clamp01(g) * alpha), to8(clamp01(b) * alpha), to8(alpha)};
}

namespace {

// The body of `at`, visible to the paint loop so that it inlines there.
inline std::pair<double, bool> gradientAt(const gradient& g, double x, double y) {
  double t;
  if (!g.radial) {
    const double dx = g.x2 - g.x1, dy = g.y2 - g.y1;
    const double dd = dx * dx + dy * dy;
    // A vector of no length has no direction to project on. Parameter 1 selects the end of the
    // table, whatever the spread.
    if (dd == 0) return {1, true};
    // The projection of the point onto the gradient vector, as a fraction of its length: 0 at the
    // start, 1 at the end.
    t = ((x - g.x1) * dx + (y - g.y1) * dy) / dd;
  } else {
    if (g.r <= 0) return {1, true};
    // The circle for t has its centre at f + t·cd and radius fr + t·dr. Requiring it to pass
    // through the point gives a·t² - 2b·t + c = 0. With both centres at the origin, fr = 0, r = 10
    // and the point (5, 0), a = -100, b = 0 and c = 25, so t is ±0.5 and 0.5 is taken.
    const double cdx = g.cx - g.fx, cdy = g.cy - g.fy, dr = g.r - g.fr;
    const double pdx = x - g.fx, pdy = y - g.fy;
    const double a = cdx * cdx + cdy * cdy - dr * dr;
    const double b = pdx * cdx + pdy * cdy + g.fr * dr;
    const double c = pdx * pdx + pdy * pdy - g.fr * g.fr;
    // When a vanishes the equation is linear, and dividing by a would give infinities or noise.
    if (std::fabs(a) < 1e-12) {
      if (b == 0) return {0, false};
      t = c / (2 * b);
    } else {
      const double disc = b * b - a * c;
      // No circle of the family passes through this point, so it stays unpainted.
      if (disc < 0) return {0, false};
      const double sq = std::sqrt(disc);
      const double t1 = (b + sq) / a, t2 = (b - sq) / a;
      // The larger root wins because later circles lie on top. The sign of a decides which of t1
      // and t2 that is, hence the max. The smaller root serves only when the larger one implies a
      // negative radius.
      t = std::max(t1, t2);
      if (g.fr + t * dr < 0) {
        t = std::min(t1, t2);
        if (g.fr + t * dr < 0) return {0, false};
      }
    }
  }
  switch (g.spread) {
    case 1:
      // Reflection has period 2 and is symmetric about 0, so the sign can be dropped: 3.5 leaves
      // 1.5, which folds back to 0.5.
      t = std::fmod(std::fabs(t), 2);
      if (t > 1) t = 2 - t;
      break;
    case 2:
      // Subtracting the floor also handles negative values: -0.25 becomes 0.75.
      t = t - std::floor(t);
      break;
    default:
      t = std::clamp(t, 0.0, 1.0);
      break;
  }
  // Written as a negated test so that NaN fails too. The paint loop indexes its table with t and
  // depends on this range.
  if (!(t >= 0 && t <= 1)) return {0, false};
  return {t, true};
}

}  // namespace

std::pair<double, bool> at(const gradient& g, double x, double y) { return gradientAt(g, x, y); }

// Needs at least one stop, with offsets that do not decrease, since the cursor j only moves
// forward. Opacity is baked into the entries, so a table serves one paint call.
void lut(const gradient& g, std::array<px, 256>& table, const rgba& current, double opacity) {
  const std::vector<stop>& s = g.stops;
  const size_t n = s.size();
  auto colorOf = [&](const stop& st) {
    rgba c = st.current ? current : st.color;
    c.a *= st.opacity;
    return c;
  };
  // j is the last stop whose offset f has reached. Of two stops at 0.5, entry 127 (0.498) still
  // blends towards the first, while entry 128 (0.502) has stepped past both, which gives a hard
  // edge.
  size_t j = 0;
  for (int i = 0; i < 256; i++) {
    const double f = i / 255.0;
    while (j + 1 < n && f >= s[j + 1].offset) j++;
    rgba c;
    if (f <= s[0].offset) {
      c = colorOf(s[0]);
    } else if (j == n - 1) {
      c = colorOf(s[n - 1]);
    } else {
      const rgba c0 = colorOf(s[j]), c1 = colorOf(s[j + 1]);
      // The divisor is positive here: f is at or past stop j but still before stop j + 1.
      const double u = (f - s[j].offset) / (s[j + 1].offset - s[j].offset);
      c = rgba{c0.r + (c1.r - c0.r) * u, c0.g + (c1.g - c0.g) * u, c0.b + (c1.b - c0.b) * u,
               c0.a + (c1.a - c0.a) * u};
    }
    table[static_cast<size_t>(i)] = premul(c.r, c.g, c.b, c.a, opacity);
  }
}

// ---- layers ----

void renderer::resize(int64_t width, int64_t height) {
  // Layers do not record their size and are indexed with w, so free ones of another size must go.
  // Call this only while no layer is in use, or an old one would later be released into the new
  // pool.
  if (width == w && height == h) return;
  w = width;
  h = height;
  free.clear();
  made = 0;
}

// Hands out a layer whose pixels are all zero: new ones are filled with zeros, recycled ones were
// cleared by release.
std::unique_ptr<svg::layer> renderer::layer() {
  if (!free.empty()) {
    auto l = std::move(free.back());
    free.pop_back();
    return l;
  }
  auto l = std::make_unique<svg::layer>();
  l->pix.assign(static_cast<size_t>(w * h * 4), 0);
  made++;
  peak = std::max(peak, made * w * h);
  return l;
}

// Clears only the dirty rectangle, so whoever writes pixels must have added them to it, or they
// would show up in the next use of the layer. The rectangle is reset after the loop because d
// refers to it.
void renderer::release(std::unique_ptr<svg::layer> l) {
  const scene::IRect& d = l->dirty;
  if (!d.Empty()) {
    for (int64_t y = d.Min.Y; y < d.Max.Y; y++) {
      uint8_t* row = l->pix.data() + (y * w + d.Min.X) * 4;
      std::fill(row, row + d.Dx() * 4, uint8_t{0});
    }
  }
  l->dirty = scene::IRect{};
  free.push_back(std::move(l));
}

// ---- the drawing ----

void renderer::draw(const compiled& c, const RGBA& target, scene::Color color, const matrix& m) {
  const int64_t W = target.Rect.Dx(), H = target.Rect.Dy();
  // An empty target, a missing root or pixel pointer, or a stride shorter than a row leaves the
  // target as it was.
  if (W <= 0 || H <= 0 || !c.root || !target.Pix || target.Stride < 4 * W) return;
  current = rgba{color.R / 255.0, color.G / 255.0, color.B / 255.0, color.A / 255.0};
  // Every layer is as large as the drawing, and up to c.layers + 1 of them are held at once.
  const double layers = static_cast<double>(c.layers + 1);
  // Computed in double, so a huge target cannot overflow the product.
  const double need = layers * static_cast<double>(W) * static_cast<double>(H);
  int64_t dw = W, dh = H;
  matrix dm = m;
  if (need > static_cast<double>(budget)) {
    // The square root spreads the reduction over both sides. Four layers of 100 by 100 need 40000
    // pixels; with a budget of 10000, k is 0.5 and each layer becomes 50 by 50. Rounding down
    // keeps the total within the budget, except where a side is held at 1.
    const double k = std::sqrt(static_cast<double>(budget) / need);
    dw = std::max<int64_t>(1, static_cast<int64_t>(std::floor(static_cast<double>(W) * k)));
    dh = std::max<int64_t>(1, static_cast<int64_t>(std::floor(static_cast<double>(H) * k)));
    // Uses the real ratio of the sizes rather than k, because rounding down changes each axis
    // differently and the drawing must still span the whole layer.
    dm = mul(matrix{static_cast<double>(dw) / static_cast<double>(W), 0, 0,
                    static_cast<double>(dh) / static_cast<double>(H), 0, 0},
             m);
  }
  // Must come before the first layer call, which allocates with the size set here.
  resize(dw, dh);
  auto l = layer();
  node(*c.root, *l, 1, dm);
  const scene::IRect& d = l->dirty;
  if (dw == W && dh == H) {
    for (int64_t y = d.Min.Y; y < d.Max.Y; y++) {
      const uint8_t* s = l->pix.data() + (y * W + d.Min.X) * 4;
      uint8_t* t = target.Pix + y * target.Stride + d.Min.X * 4;
      for (int64_t x = 0; x < d.Dx(); x++, s += 4, t += 4) {
        if (s[3] == 255) {
          t[0] = s[0];
          t[1] = s[1];
          t[2] = s[2];
          t[3] = 255;
        } else if (s[3] != 0) {
          over(t, s[0], s[1], s[2], s[3]);
        }
      }
    }
  } else if (!d.Empty()) {
    // Bilinear from the small drawing, pixel centres onto pixel centres, with weights in
    // 256ths so that every machine computes the same bytes.
    auto source = [&](int64_t i, int64_t n, int64_t N) {
      // Finds the left sample for target pixel i and the weight of its right neighbour. From 32 to
      // 64 pixels, i = 1 gives f = 0.25, so sample 0 with weight 64; i = 0 gives -0.25, which is
      // held at sample 0.
      const double f = (static_cast<double>(i) + 0.5) * static_cast<double>(n) / static_cast<double>(N) - 0.5;
      const double lo = std::floor(f);
      int64_t a = static_cast<int64_t>(lo);
      int64_t wt = static_cast<int64_t>(std::floor((f - lo) * 256 + 0.5));
      if (a < 0) {
        a = 0;
        wt = 0;
      }
      // The last sample gets weight 0, which tells the loops below not to read a neighbour beyond
      // the layer.
      if (a >= n - 1) {
        a = n - 1;
        wt = 0;
      }
      return std::pair<int64_t, uint32_t>{a, static_cast<uint32_t>(wt)};
    };
    // Only target pixels whose samples can reach the dirty rectangle.
    const int64_t x0 = std::max<int64_t>(0, (d.Min.X - 1) * W / dw), x1 = std::min(W, (d.Max.X + 1) * W / dw + 1);
    // One source pixel is added on both sides because interpolation reaches into neighbours, and
    // the final + 1 makes up for the truncating division. Dirty rows 10 to 20 doubled in size give
    // target rows 18 to 43.
    const int64_t y0 = std::max<int64_t>(0, (d.Min.Y - 1) * H / dh), y1 = std::min(H, (d.Max.Y + 1) * H / dh + 1);
    std::vector<std::pair<int64_t, uint32_t>> xs(static_cast<size_t>(x1 - x0));
    for (int64_t x = x0; x < x1; x++) xs[static_cast<size_t>(x - x0)] = source(x, dw, W);
    for (int64_t y = y0; y < y1; y++) {
      const auto [sy, fy] = source(y, dh, H);
      const uint8_t* r0 = l->pix.data() + sy * dw * 4;
      // With weight 0 the second row is the first one again, so the last row of the layer reads
      // nothing below it. nx does the same for columns.
      const uint8_t* r1 = fy ? r0 + dw * 4 : r0;
      uint8_t* t = target.Pix + y * target.Stride + x0 * 4;
      for (int64_t x = x0; x < x1; x++, t += 4) {
        const auto [sx, fx] = xs[static_cast<size_t>(x - x0)];
        const int64_t nx = fx ? 4 : 0;
        uint32_t v[4];
        for (int k = 0; k < 4; k++) {
          const uint32_t top = r0[sx * 4 + k] * (256 - fx) + r0[sx * 4 + nx + k] * fx;
          const uint32_t bottom = r1[sx * 4 + k] * (256 - fx) + r1[sx * 4 + nx + k] * fx;
          // The four weights add up to 65536, so equal samples come out unchanged, and 32768
          // rounds to nearest. The largest sum, 255 · 65536 + 32768, fits in 32 bits.
          v[k] = (top * (256 - fy) + bottom * fy + 32768) >> 16;
        }
        if (v[3] == 255) {
          t[0] = static_cast<uint8_t>(v[0]);
          t[1] = static_cast<uint8_t>(v[1]);
          t[2] = static_cast<uint8_t>(v[2]);
          t[3] = 255;
        } else if (v[3] != 0) {
          over(t, v[0], v[1], v[2], v[3]);
        }
      }
    }
  }
  release(std::move(l));
}

// ---- the tree ----

void renderer::node(const svg::node& n, svg::layer& dst, double opacity, const matrix& m) {
  opacity *= n.opacity;
  if (opacity <= 0) return;
  const matrix nm = mul(m, n.m);
  // Without a clip or mask, an opaque or single node can pass its opacity straight down to the
  // paints. Other nodes are drawn at full opacity into a layer that is faded once; fading two
  // overlapping shapes separately at 0.5 would leave about 0.75 where they overlap.
  if (!n.clip && !n.mask && (n.opacity >= 1 || n.single)) {
    content(n, dst, opacity, nm);
    return;
  }
  auto t = layer();
  content(n, *t, 1, nm);
  // Clip and mask must act before the merge, while the layer holds nothing but this node's pixels.
  if (n.clip) clip(*t, *n.clip, n.bbox, n.hasBox, nm);
  if (n.mask) mask(*t, *n.mask, n.bbox, n.hasBox, nm);
  composite(dst, *t, opacity);
  release(std::move(t));
}

// A node with a shape draws just that shape and its kids are not visited. Otherwise the kids are
// drawn in order, later ones on top.
void renderer::content(const svg::node& n, svg::layer& dst, double opacity, const matrix& m) {
  if (n.shape) {
    if (n.shape->strokeFirst) {
      stroke(*n.shape, dst, opacity, n, m);
      fill(*n.shape, dst, opacity, n, m);
    } else {
      fill(*n.shape, dst, opacity, n, m);
      stroke(*n.shape, dst, opacity, n, m);
    }
    return;
  }
  for (const svg::node& k : n.kids) node(k, dst, opacity, m);
}

void renderer::fill(const svg::shape& s, svg::layer& dst, double opacity, const svg::node& n, const matrix& m) {
  if (s.fill.kind == paintNone) return;
  flat.reset();
  flatten(s.path, true, flat, m);
  auto [r, ok] = cover(flat, s.evenOdd);
  if (!ok) return;
  paint(dst, r, s.fill, opacity * s.fillOpacity, n.bbox, n.hasBox, m);
}

void renderer::stroke(const svg::shape& s, svg::layer& dst, double opacity, const svg::node& n, const matrix& m) {
  // The negated comparison turns away a NaN width as well as zero and negative ones; the test of k
  // below works the same way and also protects the division by k.
  if (s.stroke.kind == paintNone || !(s.width > 0)) return;
  const double k = stretch(m);
  if (!(k > 0)) return;
  flat.reset();
  flatten(s.path, false, flat, m);
  const polys* set = &flat;
  if (!s.dashes.empty()) {
    dashed.reset();
    dash(flat, s.dashes, dashed, kDashBudget, s.dashOffset);
    set = &dashed;
  }
  outline.reset();
  stroker.hw = 0.5 * s.width;
  stroker.join = s.join;
  stroker.cap = s.cap;
  stroker.miter = s.miter;
  // The outline is enlarged by m afterwards, so the tolerance is set smaller in shape units: with
  // k = 4 it is 0.025.
  stroker.tol = 0.1 / k;
  stroker.out = &outline;
  stroker.stroke(*set);
  // Transforming the finished outline, not the path, lets an uneven scale distort the pen: a width
  // of 2 under a scale of 4 by 1 is 8 pixels wide on vertical lines and 2 on horizontal ones.
  outline.transform(m);
  // Uses the nonzero rule whatever the shape's own fill rule, since even-odd would leave holes
  // where parts of the outline overlap.
  auto [r, ok] = cover(outline, false);
  if (ok) paint(dst, r, s.stroke, opacity * s.strokeOpacity, n.bbox, n.hasBox, m);
}

// ---- coverage and paint ----

std::pair<scene::IRect, bool> renderer::cover(const polys& set, bool evenOdd) {
  // Returns false when there is nothing to paint. On success cov holds rows as wide as the
  // returned rectangle, valid until the next call.
  if (set.len() == 0) return {scene::IRect{}, false};
  double x0 = set.pts[0].x, y0 = set.pts[0].y, x1 = x0, y1 = y0;
  for (const point& p : set.pts) {
    // Negated so that NaN is refused too. A single bad point drops the whole set, before any
    // coordinate is converted to an integer or float.
    if (!(p.x > -kCoordLimit && p.x < kCoordLimit && p.y > -kCoordLimit && p.y < kCoordLimit)) {
      return {scene::IRect{}, false};
    }
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  // The extra pixel past the ceiling means a square from 0 to 10 yields 0 to 11, with an empty
  // last column. Cutting to the layer's bounds is what keeps the later pixel writes inside the
  // buffer.
  const scene::IRect r = scene::IRect::Of(static_cast<int64_t>(std::floor(x0)), static_cast<int64_t>(std::floor(y0)),
                                          static_cast<int64_t>(std::ceil(x1)) + 1,
                                          static_cast<int64_t>(std::ceil(y1)) + 1)
                             .Intersect(scene::IRect::Of(0, 0, w, h));
  if (r.Empty()) return {r, false};
  z.Reset(r.Dx(), r.Dy());
  const double ox = static_cast<double>(r.Min.X), oy = static_cast<double>(r.Min.Y);
  for (size_t i = 0; i < set.len(); i++) {
    const auto [a, b] = set.span(i);
    // The offset is subtracted in double before narrowing, so coordinates near the rectangle keep
    // more precision as floats.
    z.MoveTo(static_cast<float>(set.pts[a].x - ox), static_cast<float>(set.pts[a].y - oy));
    for (size_t k = a + 1; k < b; k++) {
      z.LineTo(static_cast<float>(set.pts[k].x - ox), static_cast<float>(set.pts[k].y - oy));
    }
    z.ClosePath();
  }
  cov.resize(static_cast<size_t>(r.Dx() * r.Dy()));
  if (evenOdd) z.MaskEvenOdd(cov.data(), r.Dx());
  else z.Mask(cov.data(), r.Dx());
  return {r, true};
}

// r must be the rectangle from the latest cover call, as its coverage is read from cov. Each early
// return leaves both the pixels and the dirty rectangle alone.
void renderer::paint(svg::layer& dst, const scene::IRect& r, const svg::paint& p, double opacity, const box& bbox,
                     bool hasBox, const matrix& m) {
  const int64_t rw = r.Dx();
  if (p.kind == paintColor || p.kind == paintCurrent) {
    const rgba& c = p.kind == paintColor ? p.color : current;
    const px s = premul(c.r, c.g, c.b, c.a, opacity);
    if (s[3] == 0) return;
    for (int64_t y = r.Min.Y; y < r.Max.Y; y++) {
      const uint8_t* cr = cov.data() + (y - r.Min.Y) * rw;
      uint8_t* row = dst.pix.data() + (y * w + r.Min.X) * 4;
      for (int64_t x = 0; x < rw; x++) {
        const uint32_t cv = cr[x];
        if (cv == 0) continue;
        uint8_t* d = row + x * 4;
        if (cv == 255 && s[3] == 255) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
          d[3] = 255;
        } else {
          over(d, div255(s[0] * cv), div255(s[1] * cv), div255(s[2] * cv), div255(s[3] * cv));
        }
      }
    }
  } else if (p.kind == 3 && p.grad) {
    const gradient& g = *p.grad;
    matrix gm = m;
    if (g.bbox) {
      if (!usableBox(bbox, hasBox)) return;
      gm = mul(gm, boxMatrix(bbox));
    }
    // The finished matrix takes gradient space through the gradient's own transform, then the box
    // if used, then m to layer pixels. The loop needs the opposite direction, so a matrix without
    // an inverse paints nothing.
    gm = mul(gm, g.m);
    auto [inv, ok] = invert(gm);
    if (!ok) return;
    std::array<px, 256> table;
    lut(g, table, current, opacity);
    for (int64_t y = r.Min.Y; y < r.Max.Y; y++) {
      const uint8_t* cr = cov.data() + (y - r.Min.Y) * rw;
      uint8_t* row = dst.pix.data() + (y * w + r.Min.X) * 4;
      for (int64_t x = 0; x < rw; x++) {
        const uint32_t cv = cr[x];
        if (cv == 0) continue;
        // Samples at the pixel's centre. In a box 10 pixels wide with a left-to-right gradient,
        // the last pixel has t = 0.95 and takes entry 242.
        const point q = apply(inv, {static_cast<double>(r.Min.X + x) + 0.5, static_cast<double>(y) + 0.5});
        const auto [t, in] = gradientAt(g, q.x, q.y);
        if (!in) continue;
        const px& s = table[static_cast<size_t>(std::floor(255 * t + 0.5))];
        uint8_t* d = row + x * 4;
        if (cv == 255 && s[3] == 255) {
          // What source-over gives for an opaque source, without the arithmetic.
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
          d[3] = 255;
        } else {
          over(d, div255(s[0] * cv), div255(s[1] * cv), div255(s[2] * cv), div255(s[3] * cv));
        }
      }
    }
  } else {
    return;
  }
  // The whole rectangle is added, even where coverage was 0. Without this the new pixels would be
  // neither merged nor cleared.
  dst.dirty = dst.dirty.Union(r);
}

void renderer::composite(svg::layer& dst, const svg::layer& src, double opacity) const {
  const scene::IRect& d = src.dirty;
  if (d.Empty()) return;
  // Opacity is reduced to a byte once for the layer: 0.5 becomes 128, which turns an opaque 255
  // into 128.
  const uint32_t k = static_cast<uint32_t>(std::floor(255 * clamp01(opacity) + 0.5));
  for (int64_t y = d.Min.Y; y < d.Max.Y; y++) {
    const uint8_t* s = src.pix.data() + (y * w + d.Min.X) * 4;
    uint8_t* t = dst.pix.data() + (y * w + d.Min.X) * 4;
    for (int64_t x = 0; x < d.Dx(); x++, s += 4, t += 4) {
      if (s[3] == 0) continue;
      if (k == 255) over(t, s[0], s[1], s[2], s[3]);
      else over(t, div255(k * s[0]), div255(k * s[1]), div255(k * s[2]), div255(k * s[3]));
    }
  }
  dst.dirty = dst.dirty.Union(d);
}

// The mask must have exactly one byte per pixel of l.dirty, row by row, because v advances in step
// with the pixels. The rectangle keeps its size even if pixels become 0.
void renderer::scale(svg::layer& l, const std::vector<uint8_t>& mask) const {
  const scene::IRect& d = l.dirty;
  const uint8_t* v = mask.data();
  for (int64_t y = d.Min.Y; y < d.Max.Y; y++) {
    uint8_t* p = l.pix.data() + (y * w + d.Min.X) * 4;
    for (int64_t x = 0; x < d.Dx(); x++, p += 4, v++) {
      const uint32_t k = *v;
      if (k == 255) continue;
      if (k == 0) {
        p[0] = p[1] = p[2] = p[3] = 0;
        continue;
      }
      for (int c = 0; c < 4; c++) p[c] = static_cast<uint8_t>(div255(p[c] * k));
    }
  }
}

// ---- clips and masks ----

void renderer::clip(svg::layer& l, const clipDef& def, const box& bbox, bool hasBox, const matrix& m) {
  if (l.dirty.Empty()) return;
  scale(l, clipMask(def, bbox, hasBox, l.dirty, m));
}

std::vector<uint8_t> renderer::clipMask(const clipDef& def, const box& bbox, bool hasBox, const scene::IRect& r,
                                        const matrix& m) {
  // A clip path clipped by another, and so on: each level's coverage is multiplied by the
  // product of the levels after it, from the last level back, holding two masks at a time
  // however long the chain.
  std::vector<const clipDef*> chain;
  for (const clipDef* c = &def; c; c = c->clip.get()) chain.push_back(c);
  auto own = [&](const clipDef& c) {
    std::vector<uint8_t> out(static_cast<size_t>(r.Dx() * r.Dy()), 0);
    matrix cm = mul(m, c.m);
    if (c.bbox) {
      // Returning zeros here makes the clip remove everything, just as a clip without kids does.
      if (!usableBox(bbox, hasBox)) return out;
      cm = mul(cm, boxMatrix(bbox));
    }
    for (const svg::node& k : c.kids) clipNode(k, r, out, cm);
    return out;
  };
  std::vector<uint8_t> acc = own(*chain.back());
  // The last level is already in acc, so a chain of three runs j = 1 and 0, and a chain of one
  // skips the loop. Testing before decrementing keeps the unsigned index from wrapping.
  for (size_t j = chain.size() - 1; j-- > 0;) {
    std::vector<uint8_t> out = own(*chain[j]);
    for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(div255(out[i] * uint32_t{acc[i]}));
    acc = std::move(out);
  }
  return acc;
}

// Adds the coverage of a subtree to the mask using geometry alone: paints, strokes and opacities
// are not consulted.
void renderer::clipNode(const svg::node& n, const scene::IRect& r, std::vector<uint8_t>& mask, const matrix& m) {
  const matrix nm = mul(m, n.m);
  if (!n.shape) {
    for (const svg::node& k : n.kids) clipNode(k, r, mask, nm);
    return;
  }
  flat.reset();
  flatten(n.shape->path, true, flat, nm);
  auto [cr, ok] = cover(flat, n.shape->evenOdd);
  if (!ok) return;
  const scene::IRect both = cr.Intersect(r);
  for (int64_t y = both.Min.Y; y < both.Max.Y; y++) {
    for (int64_t x = both.Min.X; x < both.Max.X; x++) {
      // Two origins are in play: cov starts at the corner of cr, the mask at that of r. Looping
      // over their intersection keeps both indexes in range.
      const uint32_t c = cov[static_cast<size_t>((y - cr.Min.Y) * cr.Dx() + (x - cr.Min.X))];
      uint8_t& v = mask[static_cast<size_t>((y - r.Min.Y) * r.Dx() + (x - r.Min.X))];
      // Unites coverages without exceeding 255: 128 and 128 give 256 - 64 = 192.
      v = static_cast<uint8_t>(v + c - div255(v * c));
    }
  }
}

void renderer::mask(svg::layer& l, const maskDef& def, const box& bbox, bool hasBox, const matrix& m) {
  const scene::IRect d = l.dirty;
  if (d.Empty()) return;
  std::vector<uint8_t> values(static_cast<size_t>(d.Dx() * d.Dy()), 0);
  // Box units without a usable box leave every value at 0, so the layer is wiped.
  if ((def.units || def.content) && !usableBox(bbox, hasBox)) {
    scale(l, values);
    return;
  }
  box region = def.region;
  if (def.units) {
    // Turns fractions of the box into shape units: x = -0.1 and width 1.2 on a box at 5 that is 10
    // wide give 4 and 12.
    region = box{bbox.x + region.x * bbox.w, bbox.y + region.y * bbox.h, region.w * bbox.w, region.h * bbox.h};
  }
  const matrix cm = def.content ? mul(m, boxMatrix(bbox)) : m;
  auto t = layer();
  // The kids go through the normal tree walk, so they may use layers, clips and masks themselves.
  // That walk overwrites flat and cov, which is why the region is covered only afterwards.
  for (const svg::node& k : def.kids) node(k, *t, 1, cm);
  for (int64_t y = d.Min.Y; y < d.Max.Y; y++) {
    const uint8_t* p = t->pix.data() + (y * w + d.Min.X) * 4;
    uint8_t* v = values.data() + (y - d.Min.Y) * d.Dx();
    for (int64_t x = 0; x < d.Dx(); x++, p += 4) {
      // The weights add up to 256, so grey 128 stays 128. The channels are premultiplied, so
      // transparency already lowers the result: white at half alpha also gives 128.
      v[x] = def.alpha ? p[3]
                       : static_cast<uint8_t>(std::min<uint32_t>(255, (54u * p[0] + 183u * p[1] + 19u * p[2] + 128) >> 8));
    }
  }
  release(std::move(t));

  path rp;
  rp.rect(region.x, region.y, region.w, region.h, 0, 0);
  flat.reset();
  flatten(rp, true, flat, m);
  auto [cr, ok] = cover(flat, false);
  for (int64_t y = d.Min.Y; y < d.Max.Y; y++) {
    uint8_t* v = values.data() + (y - d.Min.Y) * d.Dx();
    for (int64_t x = d.Min.X; x < d.Max.X; x++) {
      uint8_t& mv = v[x - d.Min.X];
      // Outside the region's rectangle the mask is 0, and if the region covers nothing that holds
      // for every pixel. Inside, partial coverage softens the region's edges.
      if (ok && x >= cr.Min.X && x < cr.Max.X && y >= cr.Min.Y && y < cr.Max.Y) {
        mv = static_cast<uint8_t>(div255(mv * uint32_t{cov[static_cast<size_t>((y - cr.Min.Y) * cr.Dx() + (x - cr.Min.X))]}));
      } else {
        mv = 0;
      }
    }
  }
  scale(l, values);
}

}  // namespace kivo::svg
