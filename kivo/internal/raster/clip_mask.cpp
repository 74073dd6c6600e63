/*
 * Multiplies the coverage of a stack of clips into the alpha of a black picture. ClipMask prepares
 * one maskClip per shape, then has clipMasker::row fill the rows, in turn or spread over a team.
 * The prepared clips are only read from then on, and each row writes just its own bytes, so rows
 * can run in any order. Every pixel of a row is written, so nothing an earlier call left in a
 * reused picture survives.
 */
#include "kivo/internal/raster/clip_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "kivo/internal/raster/draw.h"
#include "kivo/internal/raster/transform.h"

namespace kivo::raster {
namespace {

// One prepared clip: its shape, its map, and the frame pixels it can touch (a half-open box
// grown by 3 pixels for anti-aliasing and rounding; unbounded under a projective map).
struct maskClip {
  raster::shape shape;
  Affine transform, inverse;
  bool valid = false;
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// The work of one ClipMask call.
struct clipMasker {
  scene::Image* dst = nullptr;
  IRect area;
  std::vector<maskClip> clips;
  bool transformed = false;

  void row(int64_t y);
};

// Narrows the row to u..v, where coverage is possible, and to b..c, where every untransformed clip
// covers fully. With no clips both stay the whole row, which comes out opaque.
void clipMasker::row(int64_t y) {
  const int64_t fy = area.Min.Y + y;
  const int64_t w = area.Dx();
  uint8_t* out = dst->Pix.data() + y * w * 4;
  int64_t u = area.Min.X, v = area.Max.X, b = u, c = v;
  for (const maskClip& m : clips) {
    if (!m.valid || fy < m.y0 || fy >= m.y1) {
      std::memset(out, 0, static_cast<size_t>(w * 4));
      return;
    }
    u = std::max(u, m.x0);
    v = std::min(v, m.x1);
    if (!m.transform.Set) {
      const float f = static_cast<float>(fy);
      const span sp = solidSpan(m.shape, f, f + 1);
      b = std::max(b, sp.x0);
      c = std::min(c, sp.x1);
    }
  }
  // Clips apart in x end here: spans 0..40 and 60..100, each grown by 3, give u = 57 and v = 43.
  if (u >= v) {
    std::memset(out, 0, static_cast<size_t>(w * 4));
    return;
  }
  std::memset(out, 0, static_cast<size_t>((u - area.Min.X) * 4));
  std::memset(out + (v - area.Min.X) * 4, 0, static_cast<size_t>((area.Max.X - v) * 4));
  const float cy = static_cast<float>(fy) + 0.5f;
  for (int64_t x = u; x < v; x++) {
    uint8_t* p = out + (x - area.Min.X) * 4;
    if (!transformed && x >= b && x < c) {
      // Inside every clip's solid span: whole runs without any coverage.
      const int64_t end = std::min(c, v);
      for (; x < end; x++, p += 4) {
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
      }
      // Steps back because the outer loop's x++ follows the continue; otherwise the pixel at `end`
      // would stay unwritten.
      x--;
      continue;
    }
    const float cx = static_cast<float>(x) + 0.5f;
    float cov = 1;
    for (const maskClip& m : clips) {
      // Within b..c an untransformed clip would only multiply by 1, so it is skipped there.
      if (m.transform.Set || x < b || x >= c) cov *= transformedCoverage(m.shape, m.transform, m.inverse, cx, cy);
      if (cov == 0) break;
    }
    p[0] = p[1] = p[2] = 0;
    // The negated test also sends NaN to 0. Half coverage gives 0.5 + 127.5 = 128.
    p[3] = !(cov > 0) ? 0 : cov >= 1 ? 255 : static_cast<uint8_t>(0.5f + cov * 255);
  }
}

}  // namespace

std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> img, std::span<const scene::ClipShape> shapes,
                                       scene::IPoint min, scene::IPoint max) {
  const int64_t w = std::max<int64_t>(max.X - min.X, 0), h = std::max<int64_t>(max.Y - min.Y, 0);
  if (!img) {
    img = std::make_shared<scene::Image>();
    img->W = w;
    img->H = h;
    img->Pix.assign(static_cast<size_t>(w * h * 4), 0);
  } else if (img->W != w || img->H != h) {
    img->Resize(w, h);
  }
  if (w > 0 && h > 0) {
    clipMasker m;
    m.dst = img.get();
    m.area = IRect{min, max};
    m.clips.reserve(shapes.size());
    constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    for (const scene::ClipShape& cs : shapes) {
      scene::Radii radii = scene::FitRadii(cs.Rect, cs.Radii);
      // Negative radii mark continuous corners for the shape, so the sign is flipped only after
      // fitting.
      if (cs.Continuous)
        for (float& r : radii) r = -r;
      maskClip c;
      c.shape = newShape(cs.Rect, radii);
      c.transform = cs.Transform;
      std::tie(c.inverse, c.valid) = cs.Transform.Inverse();
      if (cs.Transform.Set && !cs.Transform.Affine2D()) {
        c.x0 = c.y0 = lo;
        c.x1 = c.y1 = hi;
      } else {
        const Rect box = cs.Transform.Set ? cs.Transform.Bounds(cs.Rect) : cs.Rect;
        // An edge at 3.25 gives 3 - 3 = 0; a right edge at 23.75 gives 24 + 3 = 27, exclusive.
        c.x0 = scene::SatInt(std::floor(box.X)) - 3;
        c.x1 = scene::SatInt(std::ceil(box.X + box.W)) + 3;
        c.y0 = scene::SatInt(std::floor(box.Y)) - 3;
        c.y1 = scene::SatInt(std::ceil(box.Y + box.H)) + 3;
      }
      m.transformed = m.transformed || cs.Transform.Set;
      m.clips.push_back(c);
    }
    const int64_t n = std::clamp<int64_t>(std::min(Parallelism(), w * h / kPixelsPerWorker), 1, kMaxMembers);
    if (n == 1) {
      for (int64_t y = 0; y < h; y++) m.row(y);
    } else {
      team t;
      t.do_ = [&m](int64_t, int64_t y) { m.row(y); };
      t.run(n, h);
    }
  }
  // Runs for an empty area too, so the version advances on every call.
  img->Changed();
  return img;
}

}  // namespace kivo::raster
