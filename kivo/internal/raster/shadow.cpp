// Shadows without a transform, blurred analytically instead of by filtering pixels:
// horizontally the exact convolution of a box with a Gaussian (written with the error
// function), vertically a four-point midpoint quadrature of the Gaussian over the part of the
// box within three standard deviations, and rounded or continuous corners by narrowing the
// box's half-width at each sampled height.
#include <algorithm>
#include <cmath>

#include "kivo/internal/raster/draw.h"
#include "kivo/internal/raster/shadow.h"

namespace kivo::raster {

using scene::Kind;

// The normal density, whose divisor holds the square root of two pi; multiplied by a step width it
// approximates the Gaussian's area over that step.
float gaussian(float t, float sigma) {
  return static_cast<float>(std::exp(static_cast<double>(-t * t / (2 * sigma * sigma)))) / (2.5066283f * sigma);
}

// Needs a positive blur because k divides by sigma; both callers get here only with sigma at least
// 0.5.
shadowBox newShadowBox(const Op& op) {
  shadowBox b;
  const Rect& r = op.Rect;
  b.sigma = op.Blur * 0.5f;
  b.hw = r.W * 0.5f;
  b.hh = r.H * 0.5f;
  b.cx = r.X + b.hw;
  b.cy = r.Y + b.hh;
  b.k = 0.70710677f / b.sigma;
  // At this distance inside an edge the error function's argument is 2.6 and its value about
  // 0.9998, so the row loops treat the box as horizontally full there. For sigma 4 it is about
  // 14.7 pixels.
  b.edge = 2.6f / b.k;
  const Radii c = scene::Corners(op);
  // The largest radius serves all four corners, which keeps each row symmetric about cx so that
  // one half-width describes it.
  b.R = std::max({std::fabs(c[0]), std::fabs(c[1]), std::fabs(c[2]), std::fabs(c[3])});
  b.continuous = op.Continuous && b.R > 0;
  if (b.continuous) b.corner = newContCorner(b.R, b.R, b.R, r.W, r.H);
  return b;
}

void shadowBox::samples(float py, rowSamples& out) const {
  const float dy = py - cy, L = 3 * sigma;
  // Limits the offsets to the box as seen from this row. A row more than 3 sigma above or below it
  // gets lo equal to hi, hence zero weights and a zero sum.
  const float lo = std::min(std::max(-L, dy - hh), dy + hh);
  const float hi = std::min(std::max(L, dy - hh), dy + hh);
  const float step = (hi - lo) * 0.25f;
  out.sum = 0;
  out.hmin = hw;
  for (int l = 0; l < 4; l++) {
    // With sigma 4 and the row far inside a tall box, the samples sit at -9, -3, 3 and 9 and the
    // weights add up to about 0.9987; on the box's top edge they add up to about 0.5.
    const float t = lo + step * (static_cast<float>(l) + 0.5f);
    out.w[l] = gaussian(t, sigma) * step;
    out.sum += out.w[l];
    const float m = std::fabs(dy - t), e = hh - m;
    float w = hw;
    if (!continuous) {
      // e is the sampled height's depth below the nearer horizontal edge. For R = 10 and e = 2 the
      // root is 6, so the half-width shrinks by 4.
      if (e < R) w = std::sqrt(std::max(R * R - (R - e) * (R - e), 0.0f)) + (hw - R);
    } else if (e < corner.e) {
      w = hw - corner.inset(e).first;
    }
    out.hw[l] = w;
    out.hmin = std::min(out.hmin, w);
  }
}

// Uses the full half-width hw, so it holds only for rows whose four samples miss the corners; the
// caller multiplies by the row's weight sum.
void shadowBox::profile(int64_t x0, int64_t x1, float* out) const {
  for (int64_t x = x0; x < x1; x++) {
    const float d = static_cast<float>(x) + 0.5f - cx;
    out[x - x0] = (shadowErf((d + hw) * k) - shadowErf((d - hw) * k)) * 0.5f;
  }
}

// Must finish before any band calls get(): it assigns each shared shadow a range of values and
// marks every slot as not yet computed. The profiles themselves are filled on demand.
void shadowProfiles::plan(const Scene& s, const bandBins& bins, const IRect& area) {
  slotOf.assign(s.Ops.size(), -1);
  slots.clear();
  size_t size = 0;
  for (const auto& sp : bins.spans) {
    const Op& op = s.Ops[static_cast<size_t>(sp[0])];
    if (sp[2] - sp[1] < 2 || op.Kind != Kind::Shadow || op.Transform.Set || op.Inset || !(op.Blur * 0.5f >= 0.5f))
      continue;
    const float reach = 3 * (op.Blur * 0.5f);
    // The range is rounded as in shadow() but cut to the whole area, so a renderer working inside
    // that area asks for columns the slot holds.
    const int64_t x0 = std::max(area.Min.X, scene::SatInt(std::floor(op.Rect.X - reach)));
    const int64_t x1 = std::min(area.Max.X, scene::SatInt(std::ceil(op.Rect.X + op.Rect.W + reach)));
    if (x0 >= x1) continue;
    slotOf[static_cast<size_t>(sp[0])] = static_cast<int32_t>(slots.size());
    slots.push_back({x0, x1, size});
    size += static_cast<size_t>(x1 - x0);
  }
  // The buffer only grows, and growing can move it, so pointers returned by get() must not be kept
  // across plan().
  if (values.size() < size) values.resize(size);
  if (states.size() < slots.size()) {
    // Atomics can be neither copied nor moved, so the vector cannot be resized; a larger one is
    // built and swapped in.
    std::vector<std::atomic<int32_t>> more(slots.size());
    states.swap(more);
  }
  for (size_t k = 0; k < slots.size(); k++) states[k].store(kNone, std::memory_order_relaxed);
}

const float* shadowProfiles::get(const Scene& s, const Op& op, const shadowBox& box, int64_t x0, int64_t x1) {
  // The op's index comes from its address, so an op that is not an element of s.Ops, such as a
  // copy, gets null and the caller computes its own profile.
  if (slots.empty() || &op < s.Ops.data() || &op >= s.Ops.data() + s.Ops.size()) return nullptr;
  const size_t i = static_cast<size_t>(&op - s.Ops.data());
  if (i >= slotOf.size() || slotOf[i] < 0) return nullptr;
  const size_t k = static_cast<size_t>(slotOf[i]);
  const slot& sl = slots[k];
  if (x0 < sl.x0 || x1 > sl.x1) return nullptr;
  float* out = values.data() + sl.offset;
  int32_t state = states[k].load(std::memory_order_acquire);
  // The exchange lets a single thread fill the slot, and the release store paired with the acquire
  // load makes its values visible before kReady is seen. A failed exchange reloads state, so a
  // slot finished in the meantime is still used.
  if (state == kNone && states[k].compare_exchange_strong(state, kWorking, std::memory_order_acquire)) {
    box.profile(sl.x0, sl.x1, out);
    states[k].store(kReady, std::memory_order_release);
    state = kReady;
  }
  // While another band works it out, this one works out its own rather than wait.
  return state == kReady ? out + (x0 - sl.x0) : nullptr;
}

namespace {

// erf((d + h) k) - erf((d - h) k) for the pixel centres of n columns from `first`.
void erfPair(float h, float c, float k, int32_t first, int32_t n, float* out) {
  for (int32_t i = 0; i < n; i++) {
    const float d = (static_cast<float>(first + i) + 0.5f) - c;
    out[i] = shadowErf((d + h) * k) - shadowErf((d - h) * k);
  }
}

}  // namespace

// Writes the blurred coverage of columns from..to, with out[0] belonging to column from. Unlike
// profile(), it lets each of the four heights have its own half-width, as rounded corners need.
void shadowBox::horizontalRow(const rowSamples& s, int64_t from, int64_t to, float* out,
                              std::vector<float>& scratch) const {
  // Pixel columns fit 32 bits; a 32-bit counter lets the conversion to float vectorise.
  const int32_t first = static_cast<int32_t>(from), n = static_cast<int32_t>(to - from);
  if (n <= 0) return;
  // Samples that share a half-width share their error-function pair: each distinct
  // half-width is evaluated once, then the four terms are summed in their usual order.
  if (scratch.size() < static_cast<size_t>(4 * n)) scratch.resize(static_cast<size_t>(4 * n));
  const float* pair[4];
  for (int l = 0; l < 4; l++) {
    pair[l] = nullptr;
    // Exact comparison is enough because samples() assigns the same hw to heights clear of the
    // corners; a row with four equal widths evaluates one pair.
    for (int m = 0; m < l; m++)
      if (s.hw[m] == s.hw[l]) pair[l] = pair[m];
    if (!pair[l]) {
      float* buf = scratch.data() + static_cast<size_t>(l) * static_cast<size_t>(n);
      erfPair(s.hw[l], cx, k, first, n, buf);
      pair[l] = buf;
    }
  }
  // The weights carry the factor one half that erfPair leaves out.
  const float w0 = s.w[0] * 0.5f, w1 = s.w[1] * 0.5f, w2 = s.w[2] * 0.5f, w3 = s.w[3] * 0.5f;
  const float *p0 = pair[0], *p1 = pair[1], *p2 = pair[2], *p3 = pair[3];
  for (int32_t i = 0; i < n; i++) {
    float b = 0;
    b += p0[i] * w0;
    b += p1[i] * w1;
    b += p2[i] * w2;
    b += p3[i] * w3;
    out[i] = b;
  }
}

RGBAf premulBy(scene::Color c, float opacity) {
  const float a = opacity * static_cast<float>(c.A) / 255;
  return {static_cast<float>(c.R) / 255 * a, static_cast<float>(c.G) / 255 * a, static_cast<float>(c.B) / 255 * a,
          a};
}

shape castShape(const Op& op) {
  Radii cr = scene::FitRadii(op.Cast, op.CastRadii);
  // newShape receives no op, so the continuous flag reaches it as the sign of the radii.
  if (op.Continuous)
    for (float& v : cr) v = -v;
  return newShape(op.Cast, cr);
}

namespace {

RGBAf shadowColor(const Op& op) { return premulBy(op.Color, opacityOf(op.Opacity)); }

inline bool in(int64_t x, int64_t a, int64_t b) { return x >= a && x < b; }

}  // namespace

// === outer shadows ===========================================================================

void renderer::shadow(const Op& op) {
  const float sigma = op.Blur * 0.5f;
  const bool castEmpty = op.Cast.W <= 0 || op.Cast.H <= 0;
  // With neither blur nor a cast to cut out, the shadow is a plain solid fill of its shape.
  if (sigma < 0.5f && castEmpty) {
    Op f = op;
    f.Kind = Kind::Fill;
    f.Border = {0, 0, 0, 0};
    f.Paint = scene::Paint::Solid;
    fill(f);
    return;
  }
  const RGBAf col = shadowColor(op);
  const shape sh = newShape(op.Rect, scene::Corners(op));
  const shape cast = castShape(op);
  // Phrased as a negation so that a NaN blur also ends here and never reaches the division by
  // sigma.
  if (!(sigma >= 0.5f)) {  // sharp, with a cast cut out
    const IRect pb = pixelBounds(op.Rect);
    for (int64_t y = pb.Min.Y; y < pb.Max.Y; y++) {
      const float py = static_cast<float>(y) + 0.5f;
      uint8_t* row = dst->Row(y);
      for (int64_t x = pb.Min.X; x < pb.Max.X; x++) {
        const float px = static_cast<float>(x) + 0.5f;
        const float cov = coverage(sh, px, py) * (1 - coverage(cast, px, py));
        if (cov > 0) blend(row + 4 * x, clipCoverage(x, y) * cov, col);
      }
    }
    return;
  }
  const Rect& r = op.Rect;
  const float reach = 3 * sigma;
  const int64_t u0 = std::max(x0, scene::SatInt(std::floor(r.X - reach)));
  const int64_t u1 = std::min(x1, scene::SatInt(std::ceil(r.X + r.W + reach)));
  const int64_t v0 = std::max(y0, scene::SatInt(std::floor(r.Y - reach)));
  const int64_t v1 = std::min(y1, scene::SatInt(std::ceil(r.Y + r.H + reach)));
  if (u0 >= u1 || v0 >= v1) return;
  const shadowBox box = newShadowBox(op);
  // Either source has column u0 at index 0: a shared profile when one is ready, otherwise one
  // computed into this renderer's own buffer.
  const float* prof = profiles != nullptr ? profiles->get(*s, op, box, u0, u1) : nullptr;
  if (prof == nullptr) {
    profile.resize(static_cast<size_t>(u1 - u0));
    box.profile(u0, u1, profile.data());
    prof = profile.data();
  }
  IRect cb;
  if (!castEmpty) {
    // Rounded outwards, so pixels the cast only partly covers are handled by the cast branch.
    cb = IRect::Of(scene::SatInt(std::floor(op.Cast.X)), scene::SatInt(std::floor(op.Cast.Y)),
                   scene::SatInt(std::ceil(op.Cast.X + op.Cast.W)), scene::SatInt(std::ceil(op.Cast.Y + op.Cast.H)));
  }
  rowSamples rs;
  for (int64_t y = v0; y < v1; y++) {
    const float fy = static_cast<float>(y), py = fy + 0.5f;
    box.samples(py, rs);
    // 0.002 is about half a byte step, too little to matter.
    if (rs.sum <= 0.002f) continue;
    const span cs = clipSolid(y);
    // The interior is where even the narrowest sample is horizontally full and the clip is solid,
    // so its coverage is simply rs.sum. With cx = 100, hmin = 50 and edge = 14.7 it is columns 65
    // to 134, whose centres lie within 64.7..135.3.
    const int64_t ix0 = std::max({u0, scene::SatInt(std::ceil(box.cx - rs.hmin + box.edge - 0.5f)), cs.x0});
    const int64_t ix1 = std::min({u1, scene::SatInt(std::floor(box.cx + rs.hmin - box.edge - 0.5f)) + 1, cs.x1});
    int64_t q0 = 0, q1 = 0;
    span ns;
    const bool castRow = !castEmpty && y >= cb.Min.Y && y < cb.Max.Y;
    if (castRow) {
      q0 = cb.Min.X;
      q1 = cb.Max.X;
      // Columns the cast covers completely on this row; no shadow shows there, so they are
      // skipped.
      ns = solidSpan(cast, fy, fy + 1);
    }
    uint8_t* row = dst->Row(y);
    if (castRow) {
      // The interior is painted left and right of the cast. Either run may come out empty or
      // reversed, which blendSpan ignores.
      blendSpan(row, ix0, std::min(q0, ix1), rs.sum, col);
      blendSpan(row, std::max(ix0, q1), ix1, rs.sum, col);
    } else {
      blendSpan(row, ix0, ix1, rs.sum, col);
    }
    // Without narrowing, the blur separates into the horizontal profile times rs.sum, and no
    // per-row error functions are needed.
    const bool straight = rs.hmin == box.hw;
    float* bx = nullptr;  // the row's horizontal coverage where corners narrow it
    if (!straight) {
      // Only the columns the loop below reads: outside the interior or inside the cast
      // range, but never in the cast's solid span.
      rowBuf.resize(static_cast<size_t>(u1 - u0));
      bx = rowBuf.data();
      auto compute = [&](int64_t p, int64_t q) {
        p = std::max(p, u0);
        q = std::min(q, u1);
        // Cuts the cast's solid columns out of p..q. An empty ns gives m0 equal to m1, so no
        // column is lost, and a reversed p..q computes nothing.
        const int64_t m0 = std::min(std::max(ns.x0, p), q), m1 = std::max(std::min(ns.x1, q), m0);
        if (p < m0) box.horizontalRow(rs, p, m0, bx + (p - u0), pairBuf);
        if (m1 < q) box.horizontalRow(rs, m1, q, bx + (m1 - u0), pairBuf);
      };
      // If the interior is empty, b equals a and the first two calls together cover the whole row.
      const int64_t a = std::min(std::max(ix0, u0), u1), b = std::max(std::min(ix1, u1), a);
      compute(u0, a);
      compute(b, u1);
      compute(std::max(q0, a), std::min(q1, b));
    }
    for (int64_t x = u0; x < u1; x++) {
      const bool inCast = in(x, q0, q1);
      if (in(x, ix0, ix1) && !inCast) {
        // The loop's increment supplies the missing one. For interior 65..135 and cast 80..90, x
        // jumps from 65 to 80 and later from 90 to 135.
        x = (q0 > x && q0 < ix1 ? q0 : ix1) - 1;  // on to the cast range or past the interior
        continue;
      }
      if (in(x, ns.x0, ns.x1)) {
        x = ns.x1 - 1;
        continue;
      }
      const float px = static_cast<float>(x) + 0.5f;
      float b = straight ? prof[x - u0] * rs.sum : bx[x - u0];
      // Partly covered pixels at the cast's edge keep the uncovered share, so the shadow meets the
      // cast without a gap.
      if (inCast) b *= 1 - coverage(cast, px, py);
      if (b <= 0.002f) continue;
      if (x < cs.x0 || x >= cs.x1) b *= clipCoverage(x, y);
      blend(row + 4 * x, b, col);
    }
  }
}

// === inner shadows ===========================================================================

void renderer::insetShadow(const Op& op) {
  // The shadow is painted inside Cast, while Rect is the opening it surrounds.
  const IRect pb = pixelBounds(op.Cast);
  if (pb.Empty()) return;
  const RGBAf col = shadowColor(op);
  const shape cast = castShape(op);
  const shape inner = newShape(op.Rect, scene::Corners(op));
  const bool rectEmpty = op.Rect.W <= 0 || op.Rect.H <= 0;
  const float sigma = op.Blur * 0.5f;
  // An empty opening shadows the whole cast evenly, whatever the blur.
  if (!(sigma >= 0.5f) || rectEmpty) {
    for (int64_t y = pb.Min.Y; y < pb.Max.Y; y++) {
      const float fy = static_cast<float>(y), py = fy + 0.5f;
      const span sp = rectEmpty ? span{} : solidSpan(inner, fy, fy + 1);
      uint8_t* row = dst->Row(y);
      for (int64_t x = pb.Min.X; x < pb.Max.X; x++) {
        // Pixels wholly inside the opening would get zero coverage, so the loop steps over them.
        if (in(x, sp.x0, sp.x1)) {
          x = sp.x1 - 1;
          continue;
        }
        const float px = static_cast<float>(x) + 0.5f;
        float cov = coverage(cast, px, py);
        if (!rectEmpty) cov *= 1 - coverage(inner, px, py);
        if (cov > 0) blend(row + 4 * x, clipCoverage(x, y) * cov, col);
      }
    }
    return;
  }
  const shadowBox box = newShadowBox(op);
  rowSamples rs;
  rowBuf.resize(static_cast<size_t>(pb.Dx()));
  for (int64_t y = pb.Min.Y; y < pb.Max.Y; y++) {
    const float py = static_cast<float>(y) + 0.5f;
    box.samples(py, rs);
    box.horizontalRow(rs, pb.Min.X, pb.Max.X, rowBuf.data(), pairBuf);
    const span cs = clipSolid(y);
    int64_t m0 = 0, m1 = 0;  // the middle of the inner box carries no shadow
    // Only rows deep enough for the vertical sum to be nearly full have a middle to skip: a sum of
    // 0.9987 leaves 0.0013, below the threshold. Nearer the top or bottom, every column is
    // evaluated.
    if (1 - rs.sum <= 0.002f) {
      m0 = std::max(pb.Min.X, scene::SatInt(std::ceil(box.cx - rs.hmin + box.edge - 0.5f)));
      m1 = std::min(pb.Max.X, scene::SatInt(std::floor(box.cx + rs.hmin - box.edge - 0.5f)) + 1);
    }
    uint8_t* row = dst->Row(y);
    for (int64_t x = pb.Min.X; x < pb.Max.X; x++) {
      if (in(x, m0, m1)) {
        x = m1 - 1;
        continue;
      }
      const float px = static_cast<float>(x) + 0.5f;
      const float t = rowBuf[static_cast<size_t>(x - pb.Min.X)];
      // An inner shadow is the complement of the blurred opening, limited to the cast's shape.
      float cov = coverage(cast, px, py) * (1 - t);
      if (cov <= 0.002f) continue;
      // The clip is evaluated only outside its solid span, where it can lower the coverage.
      if (x < cs.x0 || x >= cs.x1) cov *= clipCoverage(x, y);
      blend(row + 4 * x, cov, col);
    }
  }
}

}  // namespace kivo::raster
