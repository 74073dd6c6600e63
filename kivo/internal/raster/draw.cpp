#include "kivo/internal/raster/draw.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "kivo/internal/raster/damage.h"
#include "kivo/internal/raster/transform.h"

namespace kivo::raster {

using scene::Kind;

// === drawer ==================================================================================

void drawer::draw(Image& dst, const Scene& s, IRect area, std::span<const IRect> bounds,
                  const std::function<void()>* alongside) {
  area = area.Intersect(IRect::Of(0, 0, dst.W, dst.H));
  segment = 0;
  // Effect ops with a CPU program split the list into segments, so that their backdrop sees
  // every op below finished in every band. The effect op opens the segment after the split.
  int64_t from = 0;
  EffectPixels* px = nullptr;
  const BackdropImage* b = nullptr;
  const int64_t n = static_cast<int64_t>(std::min(s.Ops.size(), bounds.size()));
  for (int64_t i = 0; i < n; i++) {
    const Op& op = s.Ops[static_cast<size_t>(i)];
    if (op.Kind != scene::Kind::Effect || op.Start < 0 || static_cast<size_t>(op.Start) >= s.Effects.size()) continue;
    const IRect& ob = bounds[static_cast<size_t>(i)];
    if (ob.Empty() || area.Empty() || !ob.Overlaps(area)) continue;
    const scene::EffectOp& eo = s.Effects[static_cast<size_t>(op.Start)];
    EffectPixels* p = fx.pixels(eo.Effect);
    if (!p) continue;
    scene::Backdrop plan;
    if (eo.Effect->Backdrop) plan = scene::BackdropOf(dst.W, dst.H, op.Transform.Bounds(op.Rect), eo.Blur);
    const bool known = eo.Effect->Backdrop && i == beneath.op && from == 0 && px == nullptr && !op.Transform.Set;
    const bool stays = known && beneath.stays;
    if (i == beneath.op && !beneath.stays) beneath.op = -1;  // what it knows holds for one draw
    if (!known || !drawBeneath(dst, s, area, from, i, bounds, eo.Effect, plan, alongside)) {
      drawOps(dst, s, area, from, i, bounds, px, b, alongside, false);
      alongside = nullptr;
    }
    b = nullptr;
    const scene::Radii radii = scene::FitRadii(op.Rect, op.Radii);
    p->Begin(eo, op.Rect, radii);
    from = i;
    px = p;
    if (eo.Effect->Backdrop) {
      // A backdrop that stays is not read again: the frame outside this area holds what was
      // drawn over the effect last frame, not what lies beneath it.
      effectCache::entry* kept1 = stays ? kept.find(eo.Effect, plan.Area) : nullptr;
      if (kept1 != nullptr && !kept1->bd.holds(plan)) kept1 = nullptr;
      effectCache::entry& e = kept1 != nullptr ? *kept1 : kept.backdropFor(dst, eo.Effect, plan, moved);
      e.bd.img.Transform = op.Transform;
      b = &e.bd.img;
      if (!op.Transform.Set) {
        e.colors.start(p, eo, op.Rect, radii, &e.bd);
        px = &e.colors;
      }
    }
  }
  drawOps(dst, s, area, from, static_cast<int64_t>(s.Ops.size()), bounds, px, b, alongside, true);
}

bool drawer::keeps(const std::shared_ptr<const scene::Effect>& e, const scene::Backdrop& plan) {
  effectCache::entry* en = kept.find(e, plan.Area);
  return en != nullptr && en->bd.holds(plan);
}

bool drawer::drawBeneath(Image& dst, const Scene& s, IRect area, int64_t from, int64_t to,
                         std::span<const IRect> bounds, const std::shared_ptr<const scene::Effect>& e,
                         const scene::Backdrop& plan, const std::function<void()>*& alongside) {
  effectCache::entry* en = kept.find(e, plan.Area);
  if (en == nullptr || !en->bd.holds(plan)) return false;
  // The backdrop's copy holds last frame's pixels below the effect over its area: those that
  // only moved are copied back, and the ops are drawn over the rest of the area, over what
  // the copy cannot give and over what changed.
  pieces.clear();
  const IRect in = area.Intersect(plan.Area);
  addAround(pieces, area, in, kRectPixels);
  en->bd.restore(dst, in, beneath.moved, beneath.dy, pieces);
  for (const IRect& c : beneath.changed) addRect(pieces, c.Intersect(in));
  broughtBack++;
  for (const IRect& r : pieces) {
    if (r.Empty()) continue;
    drawOps(dst, s, r, from, to, bounds, nullptr, nullptr, alongside, false);
    alongside = nullptr;
  }
  return true;
}

bandPlan planBands(const IRect& area, bool effect, int64_t parallelism) {
  bandPlan p;
  p.rows = effect ? kEffectBandRows : kBandRows;
  const int64_t height = std::max<int64_t>(area.Dy(), 0);
  const int64_t pixels = std::max<int64_t>(area.Dx(), 0) * height;
  p.workers = std::max<int64_t>(1, std::min({parallelism, pixels / kPixelsPerWorker, kMaxMembers}));
  // Members wake one after another and bands differ in cost: with one or two bands each, the
  // last member to start, or the one that drew the costliest band, holds the whole run while
  // the others idle. With a few bands each, the bands left at the end go to whoever is free.
  // Shorter bands repeat each band's clip and op walks more often, so no shorter than needed.
  if (p.workers > 1) {
    const int64_t fit = height / (kBandsPerWorker * p.workers) / kEffectBandRows * kEffectBandRows;
    p.rows = std::clamp(fit, kEffectBandRows, p.rows);
  }
  p.count = (height + p.rows - 1) / p.rows;
  p.workers = std::max<int64_t>(1, std::min(p.workers, p.count));
  return p;
}

void drawer::drawOps(Image& dst, const Scene& s, IRect area, int64_t from, int64_t to,
                     std::span<const IRect> bounds, EffectPixels* px, const BackdropImage* b,
                     const std::function<void()>* alongside, bool last) {
  if (from >= to && from > 0) return;  // the first segment always runs: it clears the area
  const int64_t seg = segment++;
  const bandPlan plan = planBands(area, px != nullptr, Parallelism());
  const int64_t rows = plan.rows, count = plan.count, workers = plan.workers;
  while (static_cast<int64_t>(rs.size()) < workers) rs.push_back(std::make_unique<renderer>());
  if (workers == 1) {
    if (alongside && *alongside) (*alongside)();
    rs[0]->profiles = nullptr;
    rs[0]->render(dst, s, area, from, to, bounds, px, b);
    return;
  }
  for (int64_t i = 0; i < workers; i++) {
    rs[static_cast<size_t>(i)]->reserve(area.Dx(), rows);
    rs[static_cast<size_t>(i)]->profiles = &profiles;
  }
  job = bandJob{&dst, &s, area, bounds, from, to, rows, px, b, &costsFor(area, rows, count, seg), count, alongside};
  if (!bound) {
    bands.do_ = [this](int64_t member, int64_t part) { band(member, part); };
    prepareFn = [this] { prepare(); };
    bound = true;
  }
  binned.open.store(false, std::memory_order_relaxed);
  bands.linger = !last;
  bands.run(workers, count, &prepareFn);
  job = bandJob{};
}

void drawer::prepare() {
  binOps(bins, *job.s, job.area, job.rows, job.count, job.from, job.to, job.bounds);
  profiles.plan(*job.s, bins, job.area);
  {
    std::lock_guard lock(binned.mu);
    binned.open.store(true, std::memory_order_release);
  }
  binned.cv.notify_all();
  if (job.alongside && *job.alongside) (*job.alongside)();
}

void binOps(bandBins& bins, const Scene& s, const IRect& area, int64_t rows, int64_t count, int64_t from, int64_t to,
            std::span<const IRect> bounds) {
  to = std::min<int64_t>(to, static_cast<int64_t>(std::min(s.Ops.size(), bounds.size())));
  bins.spans.clear();
  bins.open.clear();
  // The bands a rectangle overlaps, within those of the innermost open clip.
  auto reach = [&](const IRect& r, int32_t& b0, int32_t& b1) {
    b0 = 0;
    b1 = static_cast<int32_t>(count);
    if (!bins.open.empty()) std::tie(b0, b1) = bins.open.back();
    if (r.Empty() || !r.Overlaps(area)) {
      b1 = b0;
      return;
    }
    const int64_t top = std::max(r.Min.Y, area.Min.Y) - area.Min.Y, bottom = std::min(r.Max.Y, area.Max.Y) - area.Min.Y;
    b0 = std::max<int32_t>(b0, static_cast<int32_t>(top / rows));
    b1 = std::min<int32_t>(b1, static_cast<int32_t>((bottom - 1) / rows + 1));
  };
  for (int64_t i = 0; i < to; i++) {
    const Kind k = s.Ops[static_cast<size_t>(i)].Kind;
    int32_t b0, b1;
    if (k == Kind::PushClip) {
      reach(bounds[static_cast<size_t>(i)], b0, b1);
      if (b0 >= b1) {
        // No band sees it: it goes with everything inside it, up to its pop.
        for (int64_t depth = 1; depth > 0 && i + 1 < to;) {
          const Kind n = s.Ops[static_cast<size_t>(++i)].Kind;
          depth += n == Kind::PushClip ? 1 : n == Kind::PopClip ? -1 : 0;
        }
        continue;
      }
      bins.open.emplace_back(b0, b1);
    } else if (k == Kind::PopClip) {
      if (bins.open.empty()) continue;  // pops nothing in any band
      std::tie(b0, b1) = bins.open.back();
      bins.open.pop_back();
    } else {
      if (i < from) continue;
      reach(bounds[static_cast<size_t>(i)], b0, b1);
      if (b0 >= b1) continue;
    }
    bins.spans.push_back({static_cast<int32_t>(i), b0, b1});
  }
  bins.start.assign(static_cast<size_t>(count) + 1, 0);
  for (const auto& sp : bins.spans)
    for (int32_t b = sp[1]; b < sp[2]; b++) bins.start[static_cast<size_t>(b) + 1]++;
  for (size_t b = 0; b < static_cast<size_t>(count); b++) bins.start[b + 1] += bins.start[b];
  bins.list.resize(static_cast<size_t>(bins.start[static_cast<size_t>(count)]));
  // Filled in op order, so each band's list is ascending; start[b] walks to start[b + 1] and
  // is set back after.
  for (const auto& sp : bins.spans)
    for (int32_t b = sp[1]; b < sp[2]; b++) bins.list[static_cast<size_t>(bins.start[static_cast<size_t>(b)]++)] = sp[0];
  for (size_t b = static_cast<size_t>(count); b > 0; b--) bins.start[b] = bins.start[b - 1];
  bins.start[0] = 0;
}

void orderBands(bandCosts& c) {
  std::sort(c.order.begin(), c.order.end(), [&c](int32_t a, int32_t b) {
    const int64_t ca = c.ns[static_cast<size_t>(a)], cb = c.ns[static_cast<size_t>(b)];
    return ca != cb ? ca > cb : a < b;
  });
}

bandCosts& drawer::costsFor(const IRect& area, int64_t rows, int64_t count, int64_t seg) {
  clock++;
  bandCosts* c = nullptr;
  for (bandCosts& k : costs)
    if (k.area == area && k.rows == rows && k.segment == seg && static_cast<int64_t>(k.ns.size()) == count) c = &k;
  if (c) {
    orderBands(*c);
  } else {
    c = &costs[0];
    for (bandCosts& k : costs)
      if (k.used < c->used) c = &k;
    c->area = area;
    c->rows = rows;
    c->segment = seg;
    c->ns.assign(static_cast<size_t>(count), 0);
    c->order.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; i++) c->order[static_cast<size_t>(i)] = static_cast<int32_t>(i);
  }
  c->used = clock;
  return *c;
}

void drawer::band(int64_t member, int64_t part) {
  if (!binned.open.load(std::memory_order_acquire)) {
    std::unique_lock lock(binned.mu);
    binned.cv.wait(lock, [&] { return binned.open.load(std::memory_order_relaxed); });
  }
  const int64_t b = job.costs->order[static_cast<size_t>(part)];
  const int64_t y0 = job.area.Min.Y + b * job.rows;
  const int64_t y1 = std::min(job.area.Max.Y, y0 + job.rows);
  const auto start = std::chrono::steady_clock::now();
  rs[static_cast<size_t>(member)]->render(*job.dst, *job.s, IRect::Of(job.area.Min.X, y0, job.area.Max.X, y1),
                                          job.from, job.to, job.bounds, job.px, job.b, true, bins.of(b));
  job.costs->ns[static_cast<size_t>(b)] = (std::chrono::steady_clock::now() - start).count();
}

// === band renderer ===========================================================================

namespace {

// Whether the glyph range of a run lies within the glyph list; a run that does not draws
// nothing rather than reading past the list.
bool glyphRange(const Scene& s, const Op& op) {
  return op.Start >= 0 && op.Start <= op.End && static_cast<size_t>(op.End) <= s.Glyphs.size();
}

}  // namespace

void renderer::render(Image& d, const Scene& sc, IRect a, int64_t from, int64_t to, std::span<const IRect> bounds,
                      EffectPixels* px, const BackdropImage* b, bool listed, std::span<const int32_t> only) {
  dst = &d;
  s = &sc;
  clips.clear();
  spanBuf.clear();
  area = a.Intersect(IRect::Of(0, 0, d.W, d.H));
  if (area.Empty()) return;
  reserve(area.Dx(), area.Dy());
  to = std::min<int64_t>(to, static_cast<int64_t>(std::min(sc.Ops.size(), bounds.size())));
  // The ops visited: all up to `to`, or the listed ones below it.
  int64_t n = to;
  if (listed) {
    n = static_cast<int64_t>(only.size());
    while (n > 0 && only[static_cast<size_t>(n - 1)] >= to) n--;
  }
  auto at = [&](int64_t k) -> int64_t { return listed ? only[static_cast<size_t>(k)] : k; };
  // A clip that misses the area goes with everything inside it (their bounds lie within its
  // own): the walk moves on to its pop.
  auto missedClip = [&](int64_t& k) {
    const IRect& cb = bounds[static_cast<size_t>(at(k))];
    if (!cb.Empty() && cb.Overlaps(area)) return false;
    for (int64_t depth = 1; depth > 0 && k + 1 < n;) {
      const Kind next = sc.Ops[static_cast<size_t>(at(++k))].Kind;
      depth += next == Kind::PushClip ? 1 : next == Kind::PopClip ? -1 : 0;
    }
    return true;
  };
  // What an opaque fill over the whole area hides is never seen: drawing starts at the last
  // such fill, and an area it covers needs no clearing. Opaque fills that cover only part of
  // it spare the pixels they write over the clearing (covers). The walk keeps the clip stack
  // as the drawing below does, passing over what lies in a clip that misses the area.
  int64_t hider = -1;
  covers.clear();
  std::array<const Op*, cover::kClips> open{};
  int64_t depth = 0;
  bool turned = false;  // some open clip is transformed
  for (int64_t k = 0; k < n; k++) {
    const int64_t i = at(k);
    const Op& op = sc.Ops[static_cast<size_t>(i)];
    if (op.Kind == Kind::PushClip || op.Kind == Kind::PopClip) {
      if (op.Kind == Kind::PushClip) {
        if (missedClip(k)) continue;
        if (depth < cover::kClips) open[static_cast<size_t>(depth)] = &op;
        depth++;
      } else if (depth > 0) {
        depth--;
      }
      turned = false;
      for (int64_t d = 0; d < std::min(depth, cover::kClips); d++) turned = turned || open[static_cast<size_t>(d)]->Transform.Set;
      continue;
    }
    if (i < from || !paintsOpaque(op)) continue;
    const IRect& ob = bounds[static_cast<size_t>(i)];
    if (depth == 0 && area.In(ob) && hidesArea(op)) hider = i;
    const Rect& r = op.Rect;
    if (from != 0 || covers.size() >= kCovers || depth > cover::kClips || turned || !ob.Overlaps(area) ||
        r.W < kCoverSide || r.H < kCoverSide || r.W * r.H < kCoverPixels)
      continue;
    // fill() writes its colour over the solid span of its box, with coverage 1 where a border
    // lies (and draws the border over it).
    cover c;
    c.sh = newShape(r, scene::Corners(op));
    c.pixels = IRect::Of(scene::SatInt(std::floor(r.X)), scene::SatInt(std::floor(r.Y)),
                         scene::SatInt(std::ceil(r.X + r.W)), scene::SatInt(std::ceil(r.Y + r.H)));
    c.clips = depth;
    for (int64_t d = 0; d < depth; d++)
      c.clip[static_cast<size_t>(d)] = newShape(open[static_cast<size_t>(d)]->Rect, scene::Corners(*open[static_cast<size_t>(d)]));
    covers.push_back(c);
  }
  const int64_t first = hider >= 0 ? hider : from;
  if (from == 0 && hider < 0) clearAround(sc.Clear);
  updateBounds();
  for (int64_t k = 0; k < n; k++) {
    const int64_t i = at(k);
    const Op& op = sc.Ops[static_cast<size_t>(i)];
    // Clip ops run at every index so the stack matches the full list; a small damaged area
    // skips the clips of the rest of the window.
    if (op.Kind == Kind::PushClip) {
      if (missedClip(k)) continue;
      push(op);
      continue;
    }
    if (op.Kind == Kind::PopClip) {
      pop();
      continue;
    }
    const IRect& ob = bounds[static_cast<size_t>(i)];
    if (i < first || ob.Empty() || !ob.Overlaps(area) || x0 >= x1 || y0 >= y1) continue;
    switch (op.Kind) {
      case Kind::Fill:
        op.Transform.Set ? transformed(op, nullptr, nullptr) : fill(op);
        break;
      case Kind::Shadow:
        if (op.Transform.Set) {
          transformed(op, nullptr, nullptr);
        } else {
          op.Inset ? insetShadow(op) : shadow(op);
        }
        break;
      case Kind::Glyphs: {
        if (!glyphRange(sc, op)) break;
        bool any = op.Transform.Set;
        for (int32_t g = op.Start; g < op.End && !any; g++) any = sc.Glyphs[static_cast<size_t>(g)].Transform.Set;
        any ? transformedGlyphs(op) : glyphs(op);
        break;
      }
      case Kind::Image:
        op.Transform.Set ? transformed(op, nullptr, nullptr) : image(op);
        break;
      case Kind::Effect:
        if (i == from && px) op.Transform.Set ? transformed(op, px, b) : effect(op, px, b);
        break;
      case Kind::Hole:
        op.Transform.Set ? transformed(op, nullptr, nullptr) : hole(op);
        break;
      default:
        break;  // kinds above 7 draw nothing
    }
  }
}

bool renderer::paintsOpaque(const Op& op) {
  // fill() writes one opaque colour over the whole pixels of its box's solid span (within the
  // clips), whatever lay there.
  return op.Kind == Kind::Fill && !op.Transform.Set && op.Paint == scene::Paint::Solid && !op.Image &&
         op.Color.A == 255 && opacityOf(op.Opacity) == 1 && op.Rect.W > 0 && op.Rect.H > 0;
}

bool renderer::hidesArea(const Op& op) const {
  if (!paintsOpaque(op)) return false;
  if (op.BorderColor.A != 0 && (op.Border[0] > 0 || op.Border[1] > 0 || op.Border[2] > 0 || op.Border[3] > 0))
    return false;
  const shape sh = newShape(op.Rect, scene::Corners(op));
  for (int64_t y = area.Min.Y; y < area.Max.Y; y++) {
    const float fy = static_cast<float>(y);
    const span sp = solidSpan(sh, fy, fy + 1);
    if (sp.x0 > area.Min.X || sp.x1 < area.Max.X) return false;
  }
  return true;
}

void renderer::reserve(int64_t width, int64_t rows) {
  // Row scratch never needs more than the area's width, the clip memo two cells per row.
  const size_t w = static_cast<size_t>(std::max<int64_t>(width, 0)), h = static_cast<size_t>(std::max<int64_t>(rows, 0));
  if (profile.size() < w) profile.resize(w);
  if (rowBuf.size() < w) rowBuf.resize(w);
  if (pairBuf.size() < 4 * w) pairBuf.resize(4 * w);
  if (pattern.capacity() < 4 * w) pattern.reserve(4 * w);
  if (covers.capacity() < kCovers) covers.reserve(kCovers);
  if (solidMemo.capacity() < 2 * h) solidMemo.reserve(2 * h);
  if (clips.capacity() < 16) clips.reserve(16);
}

void renderer::clear(scene::Color c) {
  const RGBAf k = Premul(c);
  const uint8_t px[4] = {to8(k[2]), to8(k[1]), to8(k[0]), to8(k[3])};
  const int64_t n = area.Dx();
  uint8_t* first = dst->Row(area.Min.Y) + 4 * area.Min.X;
  for (int64_t x = 0; x < n; x++) std::memcpy(first + 4 * x, px, 4);
  for (int64_t y = area.Min.Y + 1; y < area.Max.Y; y++)
    std::memcpy(dst->Row(y) + 4 * area.Min.X, first, static_cast<size_t>(4 * n));
}

void renderer::clearAround(scene::Color c) {
  if (covers.empty()) {
    clear(c);
    return;
  }
  const RGBAf k = Premul(c);
  const uint8_t px[4] = {to8(k[2]), to8(k[1]), to8(k[0]), to8(k[3])};
  const int64_t n = area.Dx();
  const size_t bytes = static_cast<size_t>(4 * n);
  pattern.resize(bytes);
  std::memcpy(pattern.data(), px, 4);
  for (size_t done = 4; done < bytes; done *= 2) std::memcpy(pattern.data() + done, pattern.data(), std::min(done, bytes - done));
  // Per row, the columns each cover's fill will write (as fill() finds them: its solid span
  // within its pixel bounds and every clip's solid span), in order of their start; the gaps
  // are cleared.
  std::array<span, kCovers> spans;
  for (int64_t y = area.Min.Y; y < area.Max.Y; y++) {
    const float fy = static_cast<float>(y);
    size_t m = 0;
    for (const cover& cv : covers) {
      if (y < cv.pixels.Min.Y || y >= cv.pixels.Max.Y) continue;
      const span sp = solidSpan(cv.sh, fy, fy + 1);
      int64_t s0 = std::max({sp.x0, area.Min.X, cv.pixels.Min.X});
      int64_t s1 = std::min({sp.x1, area.Max.X, cv.pixels.Max.X});
      for (int64_t d = 0; d < cv.clips && s0 < s1; d++) {
        const span cs = solidSpan(cv.clip[static_cast<size_t>(d)], fy, fy + 1);
        s0 = std::max(s0, cs.x0);
        s1 = std::min(s1, cs.x1);
      }
      if (s0 >= s1) continue;
      size_t j = m++;
      for (; j > 0 && spans[j - 1].x0 > s0; j--) spans[j] = spans[j - 1];
      spans[j] = {s0, s1};
    }
    uint8_t* row = dst->Row(y);
    int64_t at = area.Min.X;
    for (size_t j = 0; j <= m; j++) {
      const int64_t end = j < m ? spans[j].x0 : area.Max.X;
      if (end > at) std::memcpy(row + 4 * at, pattern.data(), static_cast<size_t>(4 * (end - at)));
      if (j < m) at = std::max(at, spans[j].x1);
    }
  }
}

IRect renderer::pixelBounds(const Rect& r) const {
  return IRect::Of(std::max(x0, scene::SatInt(std::floor(r.X))), std::max(y0, scene::SatInt(std::floor(r.Y))),
                   std::min(x1, scene::SatInt(std::ceil(r.X + r.W))),
                   std::min(y1, scene::SatInt(std::ceil(r.Y + r.H))));
}

// === clips ===================================================================================

void renderer::push(const Op& op) {
  const Radii radii = scene::Corners(op);
  clip c;
  c.shape = newShape(op.Rect, radii);
  c.round = hasRadii(radii);
  c.transform = op.Transform;
  std::tie(c.inverse, c.valid) = op.Transform.Inverse();
  if (c.shape.continuous && !op.Transform.Set) {
    c.spans = static_cast<int64_t>(spanBuf.size());
    spanBuf.resize(spanBuf.size() + static_cast<size_t>(2 * area.Dy()), std::numeric_limits<int32_t>::min());
  }
  clips.push_back(c);
  updateBounds();
}

void renderer::pop() {
  if (clips.empty()) return;  // a pop with no open push does nothing
  if (clips.back().spans >= 0) spanBuf.resize(static_cast<size_t>(clips.back().spans));
  clips.pop_back();
  updateBounds();
}

namespace {
constexpr int64_t kUnknown = std::numeric_limits<int64_t>::min();
}

void renderer::updateBounds() {
  // Rows are asked for again and again (every glyph row, every fill row); the stack's answer
  // per row holds until the stack changes.
  solidMemo.assign(clips.empty() ? 0 : static_cast<size_t>(2 * area.Dy()), kUnknown);
  x0 = area.Min.X, y0 = area.Min.Y, x1 = area.Max.X, y1 = area.Max.Y;
  for (const clip& c : clips) {
    if (!c.valid) {
      x1 = x0;
      y1 = y0;
      return;
    }
    const Rect fb = c.transform.Bounds(c.shape.r);
    x0 = std::max(x0, scene::SatInt(std::floor(fb.X)));
    y0 = std::max(y0, scene::SatInt(std::floor(fb.Y)));
    x1 = std::min(x1, scene::SatInt(std::ceil(fb.X + fb.W)));
    y1 = std::min(y1, scene::SatInt(std::ceil(fb.Y + fb.H)));
  }
}

float renderer::clipCoverage(int64_t x, int64_t y) const {
  const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
  float result = 1;
  for (const clip& c : clips) {
    float cov;
    if (c.transform.Set) {
      if (!c.valid) return 0;
      cov = transformedCoverage(c.shape, c.transform, c.inverse, px, py);
    } else if (c.round) {
      cov = coverage(c.shape, px, py);
    } else {
      const Rect& r = c.shape.r;
      cov = clamp01(std::min(px - r.X, r.X + r.W - px) + 0.5f) * clamp01(std::min(py - r.Y, r.Y + r.H - py) + 0.5f);
    }
    result *= cov;
    if (result == 0) return 0;
  }
  return result;
}

span renderer::clipSolid(int64_t y) {
  int64_t lo = x0, hi = x1;
  if (clips.empty()) return {lo, hi};
  int64_t* memo = nullptr;
  if (y >= area.Min.Y && y < area.Max.Y) {
    memo = solidMemo.data() + 2 * (y - area.Min.Y);
    if (memo[0] != kUnknown) return {memo[0], memo[1]};
  }
  const span sp = stackSolid(y);
  if (memo) memo[0] = sp.x0, memo[1] = sp.x1;
  return sp;
}

span renderer::stackSolid(int64_t y) {
  int64_t lo = x0, hi = x1;
  const float fy = static_cast<float>(y);
  for (const clip& c : clips) {
    if (c.transform.Set) return {lo, lo};
    span sp;
    if (c.spans >= 0 && y >= area.Min.Y && y < area.Max.Y) {
      int32_t* cell = spanBuf.data() + c.spans + 2 * (y - area.Min.Y);
      if (cell[0] == std::numeric_limits<int32_t>::min()) {
        sp = solidSpan(c.shape, fy, fy + 1);
        cell[0] = static_cast<int32_t>(std::clamp<int64_t>(sp.x0, INT32_MIN, INT32_MAX));
        cell[1] = static_cast<int32_t>(std::clamp<int64_t>(sp.x1, INT32_MIN, INT32_MAX));
      }
      sp = {cell[0], cell[1]};
    } else {
      sp = solidSpan(c.shape, fy, fy + 1);
    }
    lo = std::max(lo, sp.x0);
    hi = std::min(hi, sp.x1);
  }
  return {lo, hi};
}

// === fills and holes =========================================================================

void renderer::fill(const Op& op) {
  if (!(op.Rect.W > 0) || !(op.Rect.H > 0)) return;
  const float opacity = opacityOf(op.Opacity);
  const Radii radii = scene::Corners(op);
  const shape outer = newShape(op.Rect, radii);
  const painter paint(op, opacity);
  RGBAf bc = Premul(op.BorderColor);
  for (float& v : bc) v *= opacity;
  std::array<float, 4> widths = op.Border;
  if (op.BorderColor.A == 0) widths = {0, 0, 0, 0};
  const bool border = widths[0] > 0 || widths[1] > 0 || widths[2] > 0 || widths[3] > 0;
  shape inner = outer;
  bool innerEmpty = false;
  if (border) {
    const scene::InnerBox ib = scene::InnerRadii(op.Rect, radii, widths);
    inner = newShape(ib.Rect, ib.Radii);
    innerEmpty = ib.Rect.Empty();
  }
  const IRect pb = pixelBounds(op.Rect);
  const bool vis = paint.visible(), sol = paint.solid();
  for (int64_t y = pb.Min.Y; y < pb.Max.Y; y++) {
    const float fy = static_cast<float>(y);
    const span cs = clipSolid(y);
    const span os = solidSpan(outer, fy, fy + 1);
    span is = os;
    if (border) is = innerEmpty ? span{} : solidSpan(inner, fy, fy + 1);
    const int64_t s0 = std::max({is.x0, cs.x0, pb.Min.X}), s1 = std::min({is.x1, cs.x1, pb.Max.X});
    const float py = fy + 0.5f;
    uint8_t* row = dst->Row(y);
    if (s0 < s1 && vis && sol) blendSpan(row, s0, s1, 1, paint.first());
    for (int64_t x = pb.Min.X; x < pb.Max.X; x++) {
      const float px = static_cast<float>(x) + 0.5f;
      uint8_t* p = row + 4 * x;
      if (x >= s0 && x < s1) {
        if (vis && !sol) {
          blend(p, 1, paint.at(px, py));
        } else {
          x = s1 - 1;
        }
        continue;
      }
      const float cc = (x < cs.x0 || x >= cs.x1) ? clipCoverage(x, y) : 1.0f;
      if (cc == 0) continue;
      const float cov = (x < os.x0 || x >= os.x1) ? coverage(outer, px, py) : 1.0f;
      if (cov == 0) continue;
      if (vis) blend(p, cov * cc, paint.at(px, py));
      if (border) {
        const float ic = innerEmpty ? 0.0f : coverage(inner, px, py);
        float bcov = cov - ic;
        if (bcov > 0 && op.Dashed) bcov *= dash(op.Rect, px, py, widths);
        if (bcov > 0) blend(p, cc * bcov, bc);
      }
    }
  }
}

namespace {

inline void erase(uint8_t* p, size_t n, float opacity) {
  if (opacity >= 1) {
    std::memset(p, 0, n);
    return;
  }
  const float keep = 1 - opacity;
  for (size_t i = 0; i < n; i++) p[i] = to8(static_cast<float>(p[i]) / 255 * keep);
}

}  // namespace

void renderer::hole(const Op& op) {
  if (!(op.Rect.W > 0) || !(op.Rect.H > 0)) return;
  const float opacity = opacityOf(op.Opacity);
  const shape sh = newShape(op.Rect, scene::Corners(op));
  const IRect pb = pixelBounds(op.Rect);
  for (int64_t y = pb.Min.Y; y < pb.Max.Y; y++) {
    const float fy = static_cast<float>(y);
    const span cs = clipSolid(y);
    const span os = solidSpan(sh, fy, fy + 1);
    const int64_t s0 = std::max({os.x0, cs.x0, pb.Min.X}), s1 = std::min({os.x1, cs.x1, pb.Max.X});
    uint8_t* row = dst->Row(y);
    if (s0 < s1) erase(row + 4 * s0, static_cast<size_t>(4 * (s1 - s0)), opacity);
    for (int64_t x = pb.Min.X; x < pb.Max.X; x++) {
      if (x >= s0 && x < s1) {
        x = s1 - 1;
        continue;
      }
      const float cc = clipCoverage(x, y);
      if (cc == 0) continue;
      float cov = cc;
      if (x < os.x0 || x >= os.x1) cov = coverage(sh, static_cast<float>(x) + 0.5f, fy + 0.5f) * cc;
      if (cov > 0) {
        const float keep = 1 - cov * opacity;
        uint8_t* p = row + 4 * x;
        for (int k = 0; k < 4; k++) p[k] = to8(static_cast<float>(p[k]) / 255 * keep);
      }
    }
  }
}

}  // namespace kivo::raster
