// The progressive blur: the levels of a blur stack, the mask's line, the cropping of levels
// to where they have an effect, the recording into a painter, and the CPU program of a level.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kivo/internal/scene/lanes.h"
#include "kivo/plugins/glass/glass.h"

namespace kivo::glass {
namespace {

constexpr double kPi = 3.141592653589793;

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

using scene::f4;
using scene::load4;
using scene::pick;

// The bilinear mix of four premultiplied texels, wx of the way across and wy down.
inline f4 bilinear(const float* t00, const float* t10, const float* t01, const float* t11, float wx, float wy) {
  const float ux = 1 - wx;
  return (1 - wy) * (ux * load4(t00) + wx * load4(t10)) + wy * (ux * load4(t01) + wx * load4(t11));
}

// Re-tones, tints and weighs by w a backdrop colour c (R, G, B, A), for a level whose tone
// parameters are tone and tint colour is color.
inline f4 toned(f4 c, float w, const std::array<float, 4>& tone, f4 color) {
  const float a = c[3];
  const float lum = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  const f4 v = lum + (c - lum) * (1 + tone[0]) + tone[1] * a;
  const f4 top = f4{a, a, a, a};
  // Clamped to 0..a as clampf does (NaN stays); alpha is kept.
  f4 t = pick(v < 0, f4{}, pick(v > top, top, v));
  t[3] = a;
  t += (color - t) * tone[2];
  return t * w;
}

// The mixes across of four pixels between two texel columns, wx (and 1 - wx, ux) of the way
// across, one lane per pixel, for the texel row above (out[0..4), a channel each) and the row
// below (out[4..8)): the first step of bilinear, which the rows of pixels between the same two
// texel rows share.
inline void across(const float* t00, const float* t10, const float* t01, const float* t11, f4 wx, f4 ux, f4* out) {
  for (int ch = 0; ch < 4; ch++) {
    out[ch] = ux * t00[ch] + wx * t10[ch];
    out[4 + ch] = ux * t01[ch] + wx * t11[ch];
  }
}

// toned(bilinear(...)) of four pixels whose mixes across are h (see across), wy of the way
// down, one lane per pixel, into out[0..4).
inline void quad(const f4* h, float wy, float w, const std::array<float, 4>& tone, f4 color,
                 std::array<float, 4>* out) {
  f4 c[4];
  for (int ch = 0; ch < 4; ch++) c[ch] = (1 - wy) * h[ch] + wy * h[4 + ch];
  const f4 a = c[3];
  const f4 lum = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  const f4 lift = tone[1] * a;
  for (int ch = 0; ch < 3; ch++) {
    const f4 v = lum + (c[ch] - lum) * (1 + tone[0]) + lift;
    c[ch] = pick(v < 0, f4{}, pick(v > a, a, v));
  }
  for (int ch = 0; ch < 4; ch++) c[ch] = (c[ch] + (color[ch] - c[ch]) * tone[2]) * w;
  // Back to one pixel per vector.
  const f4 rg01 = __builtin_shufflevector(c[0], c[1], 0, 4, 1, 5);
  const f4 ba01 = __builtin_shufflevector(c[2], c[3], 0, 4, 1, 5);
  const f4 rg23 = __builtin_shufflevector(c[0], c[1], 2, 6, 3, 7);
  const f4 ba23 = __builtin_shufflevector(c[2], c[3], 2, 6, 3, 7);
  const f4 p[4] = {__builtin_shufflevector(rg01, ba01, 0, 1, 4, 5), __builtin_shufflevector(rg01, ba01, 2, 3, 6, 7),
                   __builtin_shufflevector(rg23, ba23, 0, 1, 4, 5), __builtin_shufflevector(rg23, ba23, 2, 3, 6, 7)};
  std::memcpy(out, p, sizeof p);
}

// The mixes across of the last row a thread worked out: a row of pixels between the same two
// texel rows of the same backdrop generation, over the same span, takes them as they are.
struct acrossRow {
  uint64_t generation = 0;
  const float* above = nullptr;
  const float* below = nullptr;
  int64_t x0 = 0, n = 0;
  std::vector<f4> mixes;  // eight per four pixels
};

// Whether a backdrop can be read a row at a time: in frame space and holding all its texels.
bool rowReadable(const scene::BackdropImage* b) {
  return b != nullptr && !b->Transform.Set && b->W > 0 && b->H > 0 &&
         b->Pix.size() >= static_cast<size_t>(b->W * b->H * 4);
}

}  // namespace

// === levels ==================================================================================

std::vector<blurLevel> blurLevels(float a, float b) {
  // NaN is no blur and an infinite one the widest a float holds, so that the halving below
  // ends (painting has held the blur to the frame before).
  auto bounded = [](float v) { return v == v ? std::min(v, std::numeric_limits<float>::max()) : 0.0f; };
  a = bounded(a);
  b = bounded(b);
  const float c = std::max(a, 0.0f);
  std::vector<blurLevel> out;
  if (!(b > c)) {
    if (c > 0) out.push_back({c, -1, 0});
    return out;
  }
  std::vector<float> targets{b};
  while (targets.back() > 2) {
    const float half = targets.back() / 2;
    if (!(half > c)) break;
    targets.push_back(half);
  }
  if (c > 0) out.push_back({c, -1, 0});
  float p = c;
  for (size_t i = targets.size(); i-- > 0;) {
    const float e = targets[i];
    float blur = std::sqrt(e * e - p * p);
    // Past about 1.8e19 the squares overflow a float.
    if (!std::isfinite(blur)) {
      blur = static_cast<float>(std::sqrt(static_cast<double>(e) * e - static_cast<double>(p) * p));
    }
    out.push_back({blur, p, e});
    p = e;
  }
  return out;
}

std::pair<Vec2, Vec2> maskLine(const Rect& r, const ui::LinearGradient& mask) {
  const double th = static_cast<double>(mask.Angle) * kPi / 180;
  const float sx = static_cast<float>(std::sin(th)), sy = static_cast<float>(-std::cos(th));
  const float o = (std::fabs(r.W * sx) + std::fabs(r.H * sy)) / 2;
  const float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
  const Vec2 fs{cx - o * sx, cy - o * sy}, fe{cx + o * sx, cy + o * sy};
  float from = mask.Start, to = mask.End;
  if (from == 0 && to == 0) to = 1;
  const Vec2 start{fs.X + (fe.X - fs.X) * from, fs.Y + (fe.Y - fs.Y) * from};
  Vec2 end;
  if (to - from < 0.5f / std::max(2 * o, 1.0f)) {
    end = {start.X + 0.5f * sx, start.Y + 0.5f * sy};  // half a pixel along the direction
  } else {
    end = {fs.X + (fe.X - fs.X) * to, fs.Y + (fe.Y - fs.Y) * to};
  }
  return {start, end};
}

std::optional<Rect> blurWanted(const Rect& r, float e, float f, float lo, std::pair<Vec2, Vec2> line) {
  if (e == f) {
    if (e > lo) return r;
    return std::nullopt;
  }
  const Vec2 s = line.first;
  const float dx = line.second.X - s.X, dy = line.second.Y - s.Y;
  const float limit = s.X * dx + s.Y * dy + ((lo - e) / (f - e)) * (dx * dx + dy * dy);
  const float sign = e > f ? -1.0f : 1.0f;
  // Positive on the side where the wanted blur exceeds lo.
  auto side = [&](Vec2 p) { return sign * ((p.X * dx + p.Y * dy) - limit); };
  const Vec2 corners[4] = {{r.X, r.Y}, {r.X + r.W, r.Y}, {r.X + r.W, r.Y + r.H}, {r.X, r.Y + r.H}};
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto take = [&](Vec2 p) {
    x0 = std::min(x0, p.X), y0 = std::min(y0, p.Y);
    x1 = std::max(x1, p.X), y1 = std::max(y1, p.Y);
  };
  for (int i = 0; i < 4; i++) {
    const Vec2 a = corners[i], b = corners[(i + 1) % 4];
    const float ga = side(a), gb = side(b);
    if (ga > 0) take(a);
    if ((ga > 0) != (gb > 0)) {
      const float t = ga / (ga - gb);
      take({a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t});
    }
  }
  if (!(x1 >= x0) || !(y1 >= y0)) return std::nullopt;
  const Rect snapped{std::floor(x0), std::floor(y0), std::ceil(x1) - std::floor(x0), std::ceil(y1) - std::floor(y0)};
  const Rect cut = snapped.Intersect(r);
  if (cut.Empty()) return std::nullopt;
  return cut;
}

void blurOps(bool crop, const ui::LinearGradient* mask,
             const std::function<void(const Rect&, const scene::EffectOp&)>& emit, const Rect& r, float blur) {
  if (!(r.W > 0) || !(r.H > 0) || !(blur > 0)) return;
  std::pair<Vec2, Vec2> line{};
  float e = blur, f = blur;
  if (mask) {
    line = maskLine(r, *mask);
    e = blur * static_cast<float>(mask->From.A) / 255;
    f = blur * static_cast<float>(mask->To.A) / 255;
  }
  for (const blurLevel& level : blurLevels(std::min(e, f), std::max(e, f))) {
    Rect box = r;
    if (crop && level.lo >= 0) {
      const std::optional<Rect> wanted = blurWanted(r, e, f, level.lo, line);
      if (!wanted) continue;
      box = *wanted;
    }
    scene::EffectOp op;
    op.Effect = blurEffect();
    op.Blur = level.blur;
    op.Params[0] = line.first.X;
    op.Params[1] = line.first.Y;
    op.Params[2] = line.second.X;
    op.Params[3] = line.second.Y;
    op.Params[4] = e;
    op.Params[5] = f;
    op.Params[6] = level.lo;
    op.Params[7] = level.hi;
    emit(box, op);
  }
}

// === recording ===============================================================================

void paintBlur(ui::Painter& p, const ui::LinearGradient* mask, float x, float y, float w, float h, float blur,
               const ui::Radii& radii) {
  if (!(w > 0) || !(h > 0)) return;
  const float s = p.scale;
  const float x0 = std::round(x * s), y0 = std::round(y * s);
  const float x1 = std::round((x + w) * s), y1 = std::round((y + h) * s);
  const bool crop = radii[0] == 0 && radii[1] == 0 && radii[2] == 0 && radii[3] == 0;
  // The blur is held to the frame's larger side, as a backdrop's own blur is: a wider one only
  // spreads the same colours further, while its levels (one per doubling) grow without end
  // for an infinite one. NaN (and anything not above 0) stays no blur.
  const float frame = static_cast<float>(std::max<int64_t>(std::max(p.s->Width, p.s->Height), 1));
  blurOps(
      crop, mask,
      [&](const Rect& r, const scene::EffectOp& op) {
        p.Effect(op.Effect, r.X / s, r.Y / s, r.W / s, r.H / s, op.Blur, radii, op.Params);
      },
      Rect{x0, y0, x1 - x0, y1 - y0}, std::min(blur * s, frame));
}

void Blur::PaintMaterial(ui::Painter& p, ui::Rect rect, ui::Radii radii) {
  paintBlur(p, nullptr, rect.X, rect.Y, rect.W, rect.H, Radius, radii);
}

// === the CPU program of a level ==============================================================

std::array<float, 4> sampleRGBA(const scene::BackdropImage& b, float x, float y) {
  if (b.W <= 0 || b.H <= 0 || b.Pix.size() < static_cast<size_t>(b.W * b.H * 4)) return {0, 0, 0, 0};
  const Vec2 fp = b.Transform.Point(x, y);
  const float down = static_cast<float>(b.Down);
  const float u = (fp.X - static_cast<float>(b.Area.Min.X)) / down - 0.5f;
  const float v = (fp.Y - static_cast<float>(b.Area.Min.Y)) / down - 0.5f;
  const float fu = std::floor(u), fv = std::floor(v);
  const int64_t i = scene::SatInt(fu), j = scene::SatInt(fv);
  const float wx = u - fu, wy = v - fv;
  auto at = [&](int64_t ti, int64_t tj) {
    ti = std::clamp<int64_t>(ti, 0, b.W - 1);
    tj = std::clamp<int64_t>(tj, 0, b.H - 1);
    return &b.Pix[static_cast<size_t>((tj * b.W + ti) * 4)];
  };
  const f4 c = bilinear(at(i, j), at(i + 1, j), at(i, j + 1), at(i + 1, j + 1), wx, wy);
  return {c[0], c[1], c[2], c[3]};
}

void blurPixels::Begin(const scene::EffectOp& op, const Rect&, const scene::Radii&) {
  for (int k = 0; k < 4; k++) {
    line[k] = op.Params[k];
    band[k] = op.Params[4 + k];
    tone[k] = op.Params[8 + k];
    color[k] = op.Params[12 + k];
  }
}

float blurPixels::weight(float x, float y) const {
  const float dx = line[2] - line[0], dy = line[3] - line[1];
  const float l2 = dx * dx + dy * dy;
  float t = 0;
  if (l2 > 0) t = clampf(((x - line[0]) * dx + (y - line[1]) * dy) / std::max(l2, 0.0001f), 0, 1);
  const float blur = (1 - t) * band[0] + t * band[1];
  return clampf((blur - band[2]) / (band[3] - band[2]), 0, 1);
}


std::array<float, 4> blurPixels::Color(float x, float y, const scene::BackdropImage* b) const {
  const float w = weight(x, y);
  if (!(w > 0) || !b) return {0, 0, 0, 0};
  const f4 c = toned(load4(sampleRGBA(*b, x, y)), w, tone, load4(color));
  return {c[0], c[1], c[2], c[3]};
}

void blurPixels::Row(int64_t x0, int64_t y, int64_t n, const scene::BackdropImage* b,
                     std::array<float, 4>* out) const {
  if (!rowReadable(b)) {
    EffectPixels::Row(x0, y, n, b, out);
    return;
  }
  // sampleRGBA's arithmetic, with what the row shares (its two texel rows and their weight)
  // worked out once.
  const float cy = static_cast<float>(y) + 0.5f;
  const float down = static_cast<float>(b->Down);
  const float v = (cy - static_cast<float>(b->Area.Min.Y)) / down - 0.5f;
  const float fv = std::floor(v);
  const int64_t j = scene::SatInt(fv);
  const float wy = v - fv;
  const float* r0 = b->Pix.data() + std::clamp<int64_t>(j, 0, b->H - 1) * b->W * 4;
  const float* r1 = b->Pix.data() + std::clamp<int64_t>(j + 1, 0, b->H - 1) * b->W * 4;
  const float left = static_cast<float>(b->Area.Min.X);
  // Down is a power of two, so multiplying by its inverse is the division, exactly.
  const bool exactInverse = b->Down == 1 || b->Down == 2 || b->Down == 4 || b->Down == 8;
  const float inverse = 1 / down;
  // Without a mask line the weight is the same everywhere.
  const float dx = line[2] - line[0], dy = line[3] - line[1];
  const bool even = !(dx * dx + dy * dy > 0);
  const float evenWeight = weight(static_cast<float>(x0) + 0.5f, cy);
  const std::array<float, 4> tn = tone;  // a copy the compiler knows out cannot overwrite
  const f4 cl = load4(color);
  auto one = [&](int64_t k) {
    const float x = static_cast<float>(x0 + k) + 0.5f;
    const float w = even ? evenWeight : weight(x, cy);
    if (!(w > 0)) {
      out[k] = {0, 0, 0, 0};
      return;
    }
    const float u = (exactInverse ? (x - left) * inverse : (x - left) / down) - 0.5f;
    const float fu = std::floor(u);
    const int64_t i = scene::SatInt(fu);
    const float wx = u - fu;
    const int64_t ia = std::clamp<int64_t>(i, 0, b->W - 1) * 4, ib = std::clamp<int64_t>(i + 1, 0, b->W - 1) * 4;
    const f4 c = toned(bilinear(r0 + ia, r0 + ib, r1 + ia, r1 + ib, wx, wy), w, tn, cl);
    scene::store4(out[k].data(), c);
  };
  int64_t k = 0;
  // With one weight over the row and texels of 4 or 8 pixels, the pixels come in runs of Down
  // between the same two texel columns, the run's r-th pixel (r + 1/2) / Down of the way
  // across: a run takes its colours four pixels at a time, one lane per pixel, by the
  // arithmetic above. Near coordinates keep every step of that arithmetic exact, so the
  // runs' columns and weights are the ones worked out pixel by pixel.
  constexpr int64_t kNear = int64_t{1} << 20;
  const int64_t D = b->Down, minX = b->Area.Min.X;
  if (even && evenWeight > 0 && (D == 4 || D == 8) && std::abs(x0) < kNear && std::abs(x0 + n) < kNear &&
      std::abs(minX) < kNear) {
    // Runs start D * i + D / 2 pixels right of the backdrop's left edge.
    const int64_t t0 = x0 - minX, from = t0 - D / 2;
    int64_t i = from >= 0 ? (from + D - 1) / D : -(-from / D);
    for (const int64_t first = D * i + D / 2 - t0; k < first && k < n; k++) one(k);
    f4 wxs[2], uxs[2];
    for (int64_t h = 0; h < D / 4; h++)
      for (int r = 0; r < 4; r++) {
        wxs[h][r] = static_cast<float>(2 * (4 * h + r) + 1) / static_cast<float>(2 * D);
        uxs[h][r] = 1 - wxs[h][r];
      }
    // Band workers fill distinct rows, each keeping its own last row's mixes.
    thread_local acrossRow kept;
    const size_t quads = static_cast<size_t>(std::max<int64_t>(n - k, 0) / 4);
    const bool same = b->Generation != 0 && kept.generation == b->Generation && kept.above == r0 &&
                      kept.below == r1 && kept.x0 == x0 && kept.n == n;
    if (!same) {
      kept.generation = b->Generation;
      kept.above = r0;
      kept.below = r1;
      kept.x0 = x0;
      kept.n = n;
      if (kept.mixes.size() < 8 * quads) kept.mixes.resize(8 * quads);
    }
    f4* mixes = kept.mixes.data();
    for (; k + D <= n; k += D, i++) {
      const int64_t ia = std::clamp<int64_t>(i, 0, b->W - 1) * 4, ib = std::clamp<int64_t>(i + 1, 0, b->W - 1) * 4;
      for (int64_t h = 0; h < D / 4; h++, mixes += 8) {
        if (!same) across(r0 + ia, r0 + ib, r1 + ia, r1 + ib, wxs[h], uxs[h], mixes);
        quad(mixes, wy, evenWeight, tn, cl, out + k + 4 * h);
      }
    }
    // A generation of 0 names no texels: the mixes are not kept.
    if (b->Generation == 0) kept.generation = 0, kept.above = kept.below = nullptr;
  }
  for (; k < n; k++) one(k);
}

}  // namespace kivo::glass
