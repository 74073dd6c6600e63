#include "kivo/internal/raster/clip_mask.h"

#include <algorithm>
#include <cstring>

#include "kivo/internal/raster/draw.h"

namespace kivo::raster {

std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> img, std::span<const scene::ClipShape> shapes,
                                       scene::IPoint min, scene::IPoint max) {
  if (!img) img = std::make_shared<scene::Image>();
  const int64_t w = std::max<int64_t>(max.X - min.X, 0), h = std::max<int64_t>(max.Y - min.Y, 0);
  img->Resize(w, h);
  if (w == 0 || h == 0) return img;
  // A band renderer over the area with the shapes pushed as clip ops evaluates coverage the
  // way drawing under those clips does, solid spans included.
  renderer r;
  r.area = IRect{min, max};
  r.reserve(w, h);
  for (const scene::ClipShape& c : shapes) {
    Op op;
    op.Kind = scene::Kind::PushClip;
    op.Rect = c.Rect;
    op.Radii = c.Radii;
    op.Transform = c.Transform;
    op.Continuous = c.Continuous;
    r.push(op);
  }
  std::memset(img->Pix.data(), 0, img->Pix.size());
  for (int64_t y = std::max(r.y0, min.Y); y < std::min(r.y1, max.Y); y++) {
    const span solid = r.clipSolid(y);
    uint8_t* row = img->Pix.data() + (y - min.Y) * w * 4;
    for (int64_t x = std::max(r.x0, min.X); x < std::min(r.x1, max.X); x++) {
      const float cov = (x >= solid.x0 && x < solid.x1) ? 1.0f : r.clipCoverage(x, y);
      std::memset(row + (x - min.X) * 4, to8(cov), 4);
    }
  }
  return img;
}

}  // namespace kivo::raster
