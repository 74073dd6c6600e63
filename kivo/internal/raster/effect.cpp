#include "kivo/internal/raster/effect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "kivo/internal/raster/draw.h"
#include "kivo/internal/scene/lanes.h"

namespace kivo::raster {

// === pixel programs ==========================================================================

scene::EffectPixels* effectPrograms::pixels(const std::shared_ptr<const scene::Effect>& e) {
  if (!e || !e->Pixels) return nullptr;
  for (entry& f : fx)
    if (f.effect == e) {
      // A maker that gave nothing is asked again.
      if (!f.program) f.program = e->Pixels();
      return f.program.get();
    }
  fx.push_back(entry{e, e->Pixels()});
  return fx.back().program.get();
}

// === backdrop ================================================================================

namespace {

// Numbers no two reads of any backdrop share.
uint64_t nextGeneration() {
  static std::atomic<uint64_t> n{0};
  return ++n;
}

}  // namespace

void backdrop::read(const Image& frame, const scene::Backdrop& plan, int64_t moved) {
  const int64_t down = std::max<int64_t>(plan.Down, 1);
  // The last read's texels serve only a read of the same plan.
  const bool again = read_ && plan.Area == img.Area && down == img.Down && plan.Sigma == img.Sigma &&
                     plan.Radius == img.Radius;
  static_cast<scene::Backdrop&>(img) = plan;
  img.Down = down;
  img.W = plan.Area.Empty() ? 0 : (plan.Area.Dx() + down - 1) / down;
  img.H = plan.Area.Empty() ? 0 : (plan.Area.Dy() + down - 1) / down;
  const size_t n = static_cast<size_t>(4 * img.W * img.H);
  if (again) {
    std::swap(img.Pix, was);
    std::swap(across, wasAcross);
    std::swap(source, wasSource);
  }
  for (std::vector<float>* v : {&img.Pix, &averaged, &across}) {
    if (v->capacity() < n) {
      *v = std::vector<float>(n);
    } else {
      v->resize(n);
    }
  }
  read_ = true;
  reads++;
  const IRect& a = plan.Area;
  const size_t rowBytes = a.Empty() ? 0 : static_cast<size_t>(4 * a.Dx());
  source.resize(rowBytes * static_cast<size_t>(a.Empty() ? 0 : a.Dy()));
  for (int64_t y = a.Min.Y; y < a.Max.Y && rowBytes > 0; y++)
    std::memcpy(source.data() + static_cast<size_t>(y - a.Min.Y) * rowBytes, frame.Row(y) + 4 * a.Min.X, rowBytes);
  const size_t H = static_cast<size_t>(img.H);
  changed.resize(H);
  if (n == 0) return;
  // The rows whose pixels a row of the last read held, in place or where they moved from:
  // both passes along rows give them that row's texels again.
  const int64_t shift = moved % down == 0 ? moved / down : 0;
  origin.assign(H, -1);
  work.clear();
  for (int64_t r = 0; r < img.H; r++) {
    for (int c = 0; again && c < (shift != 0 ? 2 : 1); c++) {
      const int64_t o = c == 0 ? r : r - shift;
      if (o >= 0 && o < img.H && sameRows(r, o)) {
        origin[static_cast<size_t>(r)] = o;
        break;
      }
    }
    if (origin[static_cast<size_t>(r)] < 0) work.push_back(r);
  }
  const int64_t R = std::max<int64_t>(img.Radius, 0);
  // A blurred row repeats one of the last read when every row its taps reach (the edge rows
  // standing in past the edges) repeats the row as far from that one.
  blurFrom.assign(H, -1);
  for (int64_t r = 0; r < img.H; r++) {
    for (int c = 0; again && c < (shift != 0 ? 2 : 1); c++) {
      const int64_t o = c == 0 ? r : r - shift;
      if (o < 0 || o >= img.H) continue;
      bool all = true;
      for (int64_t k = -R; k <= R && all; k++)
        all = origin[static_cast<size_t>(std::clamp<int64_t>(r + k, 0, img.H - 1))] ==
              std::clamp<int64_t>(o + k, 0, img.H - 1);
      if (all) {
        blurFrom[static_cast<size_t>(r)] = o;
        break;
      }
    }
  }
  dst = &frame;
  const size_t rowFloats = static_cast<size_t>(4 * img.W);
  auto keep = [&](std::vector<float>& to, const std::vector<float>& from, size_t r, int64_t o) {
    std::memcpy(to.data() + r * rowFloats, from.data() + static_cast<size_t>(o) * rowFloats, rowFloats * sizeof(float));
  };
  run(0, static_cast<int64_t>(work.size()), down * down * img.W);
  columns.clear();
  for (size_t r = 0; r < H; r++)
    if (blurFrom[r] < 0) columns.push_back(static_cast<int64_t>(r));
  if (img.Radius > 0) {
    weights.resize(static_cast<size_t>(img.Radius + 1));
    for (int64_t k = 0; k <= img.Radius; k++) weights[static_cast<size_t>(k)] = scene::BlurWeight(k, img.Sigma);
    const int64_t taps = 2 * img.Radius + 1;
    run(1, static_cast<int64_t>(work.size()), taps * img.W);
    for (size_t r = 0; r < H; r++)
      if (origin[r] >= 0) keep(across, wasAcross, r, origin[r]);
    run(2, static_cast<int64_t>(columns.size()), taps * img.W);
  } else {
    // Without a blur the averaged texels are the backdrop.
    for (int64_t r : work) keep(img.Pix, averaged, static_cast<size_t>(r), r);
  }
  img.Generation = nextGeneration();
  for (size_t r = 0; r < H; r++) {
    if (blurFrom[r] >= 0) keep(img.Pix, was, r, blurFrom[r]);
    if (!again || blurFrom[r] != static_cast<int64_t>(r)) changed[r] = reads;
  }
}

bool backdrop::sameRows(int64_t r, int64_t o) const {
  const IRect& a = img.Area;
  const size_t rowBytes = static_cast<size_t>(4 * a.Dx());
  for (int64_t j = 0; j < img.Down; j++) {
    const int64_t y = std::min(a.Max.Y - 1, a.Min.Y + img.Down * r + j) - a.Min.Y;
    const int64_t z = std::min(a.Max.Y - 1, a.Min.Y + img.Down * o + j) - a.Min.Y;
    if (std::memcmp(source.data() + static_cast<size_t>(y) * rowBytes, wasSource.data() + static_cast<size_t>(z) * rowBytes,
                    rowBytes) != 0)
      return false;
  }
  return true;
}

bool backdrop::current(const Image& frame, const scene::Backdrop& plan) const {
  if (!read_ || !(plan.Area == img.Area) || std::max<int64_t>(plan.Down, 1) != img.Down || plan.Sigma != img.Sigma ||
      plan.Radius != img.Radius)
    return false;
  const IRect& a = plan.Area;
  if (a.Empty()) return true;
  const size_t rowBytes = static_cast<size_t>(4 * a.Dx());
  if (source.size() != rowBytes * static_cast<size_t>(a.Dy())) return false;
  for (int64_t y = a.Min.Y; y < a.Max.Y; y++)
    if (std::memcmp(source.data() + static_cast<size_t>(y - a.Min.Y) * rowBytes, frame.Row(y) + 4 * a.Min.X,
                    rowBytes) != 0)
      return false;
  return true;
}

bool backdrop::holds(const scene::Backdrop& plan) const {
  const IRect& a = plan.Area;
  return read_ && plan.Area == img.Area && std::max<int64_t>(plan.Down, 1) == img.Down && plan.Sigma == img.Sigma &&
         plan.Radius == img.Radius &&
         source.size() == (a.Empty() ? 0 : static_cast<size_t>(4 * a.Dx()) * static_cast<size_t>(a.Dy()));
}

void backdrop::restore(Image& frame, IRect to, const IRect& moved, int64_t dy, std::vector<IRect>& rest) const {
  const IRect& a = img.Area;
  to = to.Intersect(a).Intersect(IRect::Of(0, 0, frame.W, frame.H));
  if (to.Empty() || !read_) return;
  const size_t rowBytes = static_cast<size_t>(4 * a.Dx());
  auto copy = [&](int64_t y, int64_t from, int64_t x0, int64_t x1) {
    if (x0 >= x1) return;
    std::memcpy(frame.Row(y) + 4 * x0, source.data() + static_cast<size_t>(from - a.Min.Y) * rowBytes + 4 * (x0 - a.Min.X),
                static_cast<size_t>(4 * (x1 - x0)));
  };
  // The columns whose pixels moved, and the rows of `to` whose moved pixels came from a kept
  // row that was inside the moved area: [k0, k1).
  const IRect m = moved.Intersect(to);
  const bool shifts = !m.Empty() && dy != 0;
  const int64_t k0 = shifts ? std::max({m.Min.Y, moved.Min.Y + dy, a.Min.Y + dy}) : 0;
  const int64_t k1 = shifts ? std::min({m.Max.Y, moved.Max.Y + dy, a.Max.Y + dy}) : 0;
  for (int64_t y = to.Min.Y; y < to.Max.Y; y++) {
    if (!shifts || y < m.Min.Y || y >= m.Max.Y) {
      copy(y, y, to.Min.X, to.Max.X);
      continue;
    }
    copy(y, y, to.Min.X, m.Min.X);
    if (y >= k0 && y < k1) copy(y, y - dy, m.Min.X, m.Max.X);
    copy(y, y, m.Max.X, to.Max.X);
  }
  if (!shifts) return;
  // What the move brought into the area from beyond the kept rows.
  if (k0 >= k1) {
    rest.push_back(m);
    return;
  }
  if (k0 > m.Min.Y) rest.push_back(IRect::Of(m.Min.X, m.Min.Y, m.Max.X, k0));
  if (k1 < m.Max.Y) rest.push_back(IRect::Of(m.Min.X, k1, m.Max.X, m.Max.Y));
}

void backdrop::run(int64_t p, int64_t count, int64_t cost) {
  if (count <= 0) return;
  pass = p;
  int64_t workers = std::min(Parallelism(), count * cost / 65536);
  workers = std::clamp<int64_t>(workers, 1, kMaxMembers);
  if (workers == 1) {
    for (int64_t i = 0; i < count; i++) line(0, i);
    return;
  }
  if (!bound) {
    lines.do_ = [this](int64_t member, int64_t i) { line(member, i); };
    bound = true;
  }
  lines.run(workers, count);
}

void backdrop::line(int64_t, int64_t i) {
  switch (pass) {
    case 0:
      average(*dst, work[static_cast<size_t>(i)], averaged.data());
      break;
    case 1: {
      const int64_t r = work[static_cast<size_t>(i)];
      blur(across.data(), averaged.data(), 4, 4 * img.W, img.W, r);
      break;
    }
    default:
      blurDown(columns[static_cast<size_t>(i)]);
      break;
  }
}

namespace {

// Each byte over 255, looked up: dividing takes longer than the table's load.
const std::array<float, 256>& over255() {
  static const std::array<float, 256> t = [] {
    std::array<float, 256> v{};
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<float>(i) / 255;
    return v;
  }();
  return t;
}

// A pixel's four bytes over 255, in stored order (B, G, R, A).
inline scene::f4 bytes4(const float* over, const uint8_t* p) {
  return scene::f4{over[p[0]], over[p[1]], over[p[2]], over[p[3]]};
}

// to8 of four floats at once, lane by lane (NaN is neither above 0 nor at 1, so it gives 0).
inline scene::i4 to8x4(scene::f4 c) {
  const scene::i4 some = c > 0, whole = c >= 1;
  const scene::i4 part = __builtin_convertvector(c * 255 + 0.5f, scene::i4);
  return some & ((whole & 255) | (~whole & part));
}

// A texel channel's float as the byte it is kept at: to8 of c, over 255, lane by lane.
inline scene::f4 quantised(scene::f4 c) { return __builtin_convertvector(to8x4(c), scene::f4) / 255.0f; }

}  // namespace

void backdrop::average(const Image& frame, int64_t row, float* texels) {
  const int64_t down = img.Down;
  const float inv = 1.0f / static_cast<float>(down * down);
  const IRect& a = img.Area;
  float* out = texels + 4 * row * img.W;
  const float* over = over255().data();
  const uint8_t* src[8];
  const int64_t rows = std::min<int64_t>(down, 8);
  for (int64_t j = 0; j < rows; j++) src[j] = frame.Row(std::min(a.Max.Y - 1, a.Min.Y + down * row + j));
  auto line = [&](int64_t j) { return j < rows ? src[j] : frame.Row(std::min(a.Max.Y - 1, a.Min.Y + down * row + j)); };
  auto put = [&](int64_t x, scene::f4 sum) {
    // Stored order (B, G, R, A) to the texel's (R, G, B, A).
    const scene::f4 q = quantised(sum * inv);
    scene::store4(out + 4 * x, __builtin_shufflevector(q, q, 2, 1, 0, 3));
  };
  // A block's sums (a lane per channel) add its pixels one by one, row by row. Four blocks
  // whose pixels all lie inside the area are summed side by side: each sum keeps its order,
  // and the four additions in flight do not wait on each other.
  int64_t x = 0;
  for (; x + 4 <= img.W && a.Min.X + down * (x + 4) <= a.Max.X; x += 4) {
    scene::f4 s0{}, s1{}, s2{}, s3{};
    for (int64_t j = 0; j < down; j++) {
      const uint8_t* p = line(j) + 4 * (a.Min.X + down * x);
      const int64_t next = 4 * down;
      for (int64_t k = 0; k < down; k++, p += 4) {
        s0 += bytes4(over, p);
        s1 += bytes4(over, p + next);
        s2 += bytes4(over, p + 2 * next);
        s3 += bytes4(over, p + 3 * next);
      }
    }
    put(x, s0);
    put(x + 1, s1);
    put(x + 2, s2);
    put(x + 3, s3);
  }
  for (; x < img.W; x++) {
    scene::f4 sum{};
    for (int64_t j = 0; j < down; j++) {
      const uint8_t* l = line(j);
      for (int64_t k = 0; k < down; k++) sum += bytes4(over, l + 4 * std::min(a.Max.X - 1, a.Min.X + down * x + k));
    }
    put(x, sum);
  }
}

void backdrop::blur(float* out, const float* src, int64_t step, int64_t stride, int64_t count, int64_t ln) const {
  const int64_t R = img.Radius;
  const float* w = weights.data();
  float norm = w[0];
  for (int64_t k = 1; k <= R; k++) norm += 2 * w[k];
  const float* base = src + ln * stride;
  float* dstLine = out + ln * stride;
  auto put = [&](int64_t j, scene::f4 acc) { scene::store4(dstLine + j * step, quantised(acc / norm)); };
  auto at = [&](int64_t j) { return scene::load4(base + j * step); };
  // A texel's sum (a lane per channel) adds its taps outward from the centre; four texels
  // whose taps all lie inside the line are summed side by side, each in its own order.
  int64_t j = 0;
  for (; j < count; j++) {
    if (j >= R && j + 3 + R < count) {
      scene::f4 a0 = at(j) * w[0], a1 = at(j + 1) * w[0], a2 = at(j + 2) * w[0], a3 = at(j + 3) * w[0];
      for (int64_t k = 1; k <= R; k++) {
        a0 += (at(j + k) + at(j - k)) * w[k];
        a1 += (at(j + 1 + k) + at(j + 1 - k)) * w[k];
        a2 += (at(j + 2 + k) + at(j + 2 - k)) * w[k];
        a3 += (at(j + 3 + k) + at(j + 3 - k)) * w[k];
      }
      put(j, a0);
      put(j + 1, a1);
      put(j + 2, a2);
      put(j + 3, a3);
      j += 3;
      continue;
    }
    scene::f4 acc = at(j) * w[0];
    for (int64_t k = 1; k <= R; k++) acc += (at(std::min(j + k, count - 1)) + at(std::max(j - k, int64_t{0}))) * w[k];
    put(j, acc);
  }
}

void backdrop::blurDown(int64_t r) {
  const int64_t R = img.Radius, H = img.H, W = img.W;
  const float* w = weights.data();
  float norm = w[0];
  for (int64_t k = 1; k <= R; k++) norm += 2 * w[k];
  auto row = [&](int64_t j) { return across.data() + 4 * W * std::clamp<int64_t>(j, 0, H - 1); };
  float* out = img.Pix.data() + 4 * W * r;
  auto put = [&](int64_t x, scene::f4 acc) { scene::store4(out + 4 * x, quantised(acc / norm)); };
  // Each texel adds its taps down its column outward from the centre, the edge rows standing
  // in past the edges, as blur does along a column; four texels of the row side by side.
  const float* centre = row(r);
  int64_t x = 0;
  for (; x + 4 <= W; x += 4) {
    const float* c = centre + 4 * x;
    scene::f4 a0 = scene::load4(c) * w[0], a1 = scene::load4(c + 4) * w[0];
    scene::f4 a2 = scene::load4(c + 8) * w[0], a3 = scene::load4(c + 12) * w[0];
    for (int64_t k = 1; k <= R; k++) {
      const float* up = row(r + k) + 4 * x;
      const float* dn = row(r - k) + 4 * x;
      a0 += (scene::load4(up) + scene::load4(dn)) * w[k];
      a1 += (scene::load4(up + 4) + scene::load4(dn + 4)) * w[k];
      a2 += (scene::load4(up + 8) + scene::load4(dn + 8)) * w[k];
      a3 += (scene::load4(up + 12) + scene::load4(dn + 12)) * w[k];
    }
    put(x, a0);
    put(x + 1, a1);
    put(x + 2, a2);
    put(x + 3, a3);
  }
  for (; x < W; x++) {
    scene::f4 acc = scene::load4(centre + 4 * x) * w[0];
    for (int64_t k = 1; k <= R; k++) acc += (scene::load4(row(r + k) + 4 * x) + scene::load4(row(r - k) + 4 * x)) * w[k];
    put(x, acc);
  }
}

// === kept colours and the cache ==============================================================

void keptColors::start(scene::EffectPixels* program, const scene::EffectOp& eo, const scene::Rect& r,
                       const scene::Radii& rad, const backdrop* bd) {
  const IRect b = IRect::Of(scene::SatInt(std::floor(r.X)), scene::SatInt(std::floor(r.Y)),
                            scene::SatInt(std::ceil(r.X + r.W)), scene::SatInt(std::ceil(r.Y + r.H)))
                      .Canon();
  const uint64_t now = bd ? bd->reads : 0;
  const bool same = inner == program && effect == eo.Effect && blur == eo.Blur && params == eo.Params &&
                    rect.X == r.X && rect.Y == r.Y && rect.W == r.W && rect.H == r.H && radii == rad && box == b;
  inner = program;
  if (same && version == now) return;
  if (same && bd && keepRows(*bd)) {
    version = now;
    return;
  }
  effect = eo.Effect;
  blur = eo.Blur;
  params = eo.Params;
  rect = r;
  radii = rad;
  version = now;
  box = b;
  const size_t n = b.Empty() ? 0 : static_cast<size_t>(b.Dx() * b.Dy());
  if (room < n) {
    colors = std::make_unique_for_overwrite<std::array<float, 4>[]>(n);
    bytes = std::make_unique_for_overwrite<uint8_t[]>(4 * n);
    room = n;
  }
  known.assign(n, 0);
  rows.assign(b.Empty() ? 0 : static_cast<size_t>(b.Dy()), rowUnknown);
}

bool keptColors::keepRows(const backdrop& bd) const {
  const scene::BackdropImage& img = bd.img;
  const float reach = inner->Reach();
  if (!(reach >= 0 && reach < 1e6f) || img.H <= 0 || bd.changed.size() != static_cast<size_t>(img.H) ||
      box.Empty())
    return false;
  // A pixel's colour samples the backdrop within reach of its centre, bilinearly: it reads
  // the texel rows around the points that far above and below it. A reach of 0 reads exactly
  // the centre's two rows; any other is given a row more each way for the rounding of the
  // sample's place.
  const double down = static_cast<double>(img.Down), top = static_cast<double>(img.Area.Min.Y);
  const int64_t spare = reach > 0 ? 1 : 0;
  const size_t width = static_cast<size_t>(box.Dx());
  for (int64_t y = box.Min.Y; y < box.Max.Y; y++) {
    const double cy = static_cast<double>(y) + 0.5;
    const int64_t t0 = static_cast<int64_t>(std::floor((cy - reach - top) / down - 0.5)) - spare;
    const int64_t t1 = static_cast<int64_t>(std::floor((cy + reach - top) / down - 0.5)) + 1 + spare;
    bool stale = false;
    for (int64_t t = std::clamp<int64_t>(t0, 0, img.H - 1); t <= std::clamp<int64_t>(t1, 0, img.H - 1) && !stale; t++)
      stale = bd.changed[static_cast<size_t>(t)] > version;
    if (stale) {
      std::fill_n(known.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y - box.Min.Y) * width), width, 0);
      rows[static_cast<size_t>(y - box.Min.Y)] = rowUnknown;
    }
  }
  return true;
}

std::array<float, 4> keptColors::Color(float x, float y, const scene::BackdropImage* b) const {
  const int64_t ix = scene::SatInt(std::floor(x)), iy = scene::SatInt(std::floor(y));
  const bool centre = static_cast<float>(ix) + 0.5f == x && static_cast<float>(iy) + 0.5f == y;
  if (!centre || ix < box.Min.X || ix >= box.Max.X || iy < box.Min.Y || iy >= box.Max.Y) return inner->Color(x, y, b);
  const size_t i = static_cast<size_t>((iy - box.Min.Y) * box.Dx() + (ix - box.Min.X));
  if (!known[i]) {
    colors[i] = inner->Color(x, y, b);
    known[i] = 1;
  }
  return colors[i];
}

void keptColors::Row(int64_t x0, int64_t y, int64_t n, const scene::BackdropImage* b,
                     std::array<float, 4>* out) const {
  const int64_t a = std::max(x0, box.Min.X), e = std::min(x0 + n, box.Max.X);
  if (y < box.Min.Y || y >= box.Max.Y || a >= e) {
    inner->Row(x0, y, n, b, out);
    return;
  }
  const size_t first = static_cast<size_t>((y - box.Min.Y) * box.Dx() + (a - box.Min.X));
  const size_t count = static_cast<size_t>(e - a);
  std::array<float, 4>* mid = out + (a - x0);
  if (std::find(known.begin() + static_cast<std::ptrdiff_t>(first),
                known.begin() + static_cast<std::ptrdiff_t>(first + count), 0) !=
      known.begin() + static_cast<std::ptrdiff_t>(first + count)) {
    // Some colour of the row is missing: the program runs over the whole row once.
    inner->Row(x0, y, n, b, out);
    std::copy(mid, mid + count, colors.get() + first);
    std::fill_n(known.begin() + static_cast<std::ptrdiff_t>(first), count, 1);
    return;
  }
  if (x0 < a) inner->Row(x0, y, a - x0, b, out);
  std::copy_n(colors.get() + first, count, mid);
  if (e < x0 + n) inner->Row(e, y, x0 + n - e, b, out + (e - x0));
}

const uint8_t* keptColors::Opaque(int64_t x0, int64_t y, int64_t n) const {
  if (y < box.Min.Y || y >= box.Max.Y || x0 < box.Min.X || n <= 0 || x0 + n > box.Max.X) return nullptr;
  const size_t r = static_cast<size_t>(y - box.Min.Y), width = static_cast<size_t>(box.Dx());
  const size_t first = r * width;
  if (rows[r] == rowUnknown) {
    const auto k = known.begin() + static_cast<std::ptrdiff_t>(first);
    if (std::find(k, k + static_cast<std::ptrdiff_t>(width), 0) != k + static_cast<std::ptrdiff_t>(width)) return nullptr;
    // As the effect writes an opaque colour over a pixel it covers fully.
    rows[r] = rowBytes;
    for (size_t i = first; i < first + width && rows[r] == rowBytes; i++) {
      if (!(colors[i][3] >= 1)) {
        rows[r] = rowMixed;
        break;
      }
      const scene::i4 v = to8x4(scene::load4(colors[i]));
      uint8_t* p = bytes.get() + 4 * i;
      p[0] = static_cast<uint8_t>(v[2]);
      p[1] = static_cast<uint8_t>(v[1]);
      p[2] = static_cast<uint8_t>(v[0]);
      p[3] = 255;
    }
  }
  if (rows[r] != rowBytes) return nullptr;
  return bytes.get() + 4 * (first + static_cast<size_t>(x0 - box.Min.X));
}

effectCache::entry* effectCache::find(const std::shared_ptr<const scene::Effect>& e, const IRect& area) {
  for (auto& en : entries)
    if (en->effect == e && en->area == area) return en.get();
  return nullptr;
}

effectCache::entry& effectCache::backdropFor(const Image& dst, const std::shared_ptr<const scene::Effect>& e,
                                             const scene::Backdrop& plan, int64_t moved) {
  constexpr size_t kEntries = 4;
  clock++;
  entry* found = nullptr;
  for (auto& en : entries)
    if (en->effect == e && en->area == plan.Area) {
      found = en.get();
      break;
    }
  if (found == nullptr) {
    if (entries.size() >= kEntries) {
      auto lru = std::min_element(entries.begin(), entries.end(),
                                  [](const auto& a, const auto& b) { return a->used < b->used; });
      entries.erase(lru);
    }
    entries.push_back(std::make_unique<entry>());
    found = entries.back().get();
    found->effect = e;
    found->area = plan.Area;
  }
  found->used = clock;
  if (!found->bd.current(dst, plan)) found->bd.read(dst, plan, moved);
  return *found;
}

// === effect ops without a transform ==========================================================

namespace {

// Writes an opaque colour (R, G, B, A floats) into a stored pixel (B, G, R, A bytes) as to8
// does, the three channels at once.
inline void putOpaque(uint8_t* p, scene::f4 c) {
  const scene::i4 v = to8x4(c);
  p[0] = static_cast<uint8_t>(v[2]);
  p[1] = static_cast<uint8_t>(v[1]);
  p[2] = static_cast<uint8_t>(v[0]);
  p[3] = 255;
}

}  // namespace

void renderer::effect(const Op& op, EffectPixels* px, const BackdropImage* b) {
  if (op.Rect.Empty() || !px) return;
  const float o = opacityOf(op.Opacity);
  const Radii radii = scene::Corners(op);
  const shape sh = newShape(op.Rect, radii);
  const bool curved = hasRadii(radii);
  const IRect pb = pixelBounds(op.Rect);
  if (pb.Empty()) return;
  // Kept colours may hand over the bytes of a row's fully covered inside.
  const keptColors* kept = dynamic_cast<const keptColors*>(px);
  // The program runs a row at a time; the colours of pixels left uncovered go unused.
  effectRow.resize(static_cast<size_t>(pb.Dx()));
  for (int64_t y = pb.Min.Y; y < pb.Max.Y; y++) {
    const float fy = static_cast<float>(y), cy = fy + 0.5f;
    const span cs = clipSolid(y);
    const span ss = solidSpan(sh, fy, fy + 1);
    uint8_t* row = dst->Row(y);
    auto put = [&](int64_t x, float cov) {
      const RGBAf& col = effectRow[static_cast<size_t>(x - pb.Min.X)];
      uint8_t* p = row + 4 * x;
      if (cov >= 1 && col[3] >= 1) {
        putOpaque(p, scene::load4(col));
      } else {
        blend(p, cov, col);
      }
    };
    auto edge = [&](int64_t x) {
      const float cx = static_cast<float>(x) + 0.5f;
      float cov = (curved && x >= ss.x0 && x < ss.x1) ? o : coverage(sh, cx, cy) * o;
      if (x < cs.x0 || x >= cs.x1) cov *= clipCoverage(x, y);
      if (cov > 0) put(x, cov);
    };
    // Inside a rounded shape's solid span and the clips' the coverage is the opacity.
    int64_t in0 = pb.Max.X, in1 = pb.Max.X;
    if (curved && o > 0) {
      in0 = std::max({pb.Min.X, ss.x0, cs.x0});
      in1 = std::min({pb.Max.X, ss.x1, cs.x1});
      if (in0 >= in1) in0 = in1 = pb.Max.X;
    }
    // Inside, every pixel takes its colour whole when the opacity is full.
    const uint8_t* inside = kept != nullptr && o >= 1 && in0 < in1 ? kept->Opaque(in0, y, in1 - in0) : nullptr;
    if (inside != nullptr) {
      if (in0 > pb.Min.X) px->Row(pb.Min.X, y, in0 - pb.Min.X, b, effectRow.data());
      if (pb.Max.X > in1) px->Row(in1, y, pb.Max.X - in1, b, effectRow.data() + (in1 - pb.Min.X));
    } else {
      px->Row(pb.Min.X, y, pb.Dx(), b, effectRow.data());
    }
    int64_t x = pb.Min.X;
    for (; x < in0; x++) edge(x);
    if (inside != nullptr) {
      std::memcpy(row + 4 * in0, inside, static_cast<size_t>(4 * (in1 - in0)));
      x = in1;
    }
    for (; x < in1; x++) put(x, o);
    for (; x < pb.Max.X; x++) edge(x);
  }
}

}  // namespace kivo::raster
