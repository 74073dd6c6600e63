// Drawing a render tree into layers of premultiplied 8-bit RGBA: paths are flattened and
// stroked into polygon sets, turned into coverage by the shared path rasteriser, and painted
// with solid colours, the current colour or gradients, source-over on sRGB-encoded values.
// Group opacity, clip paths and masks go through offscreen layers of the drawing's size,
// recycled through a free list; only their dirty rectangles are touched. The layers of one
// drawing share one budget of pixels: a drawing that needs more layers of its size than fit
// is drawn at a lower resolution and scaled up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kivo/internal/scene/geom.h"
#include "kivo/internal/svg/compile.h"
#include "kivo/internal/svg/geom.h"
#include "kivo/internal/svg/stroke.h"
#include "kivo/internal/svg/svg.h"
#include "kivo/internal/vec/rasterizer.h"

namespace kivo::svg {

// Pixels of all the layers one drawing holds at once, its own included: 64 MB, a plain drawing
// of 4096 by 4096 pixels.
constexpr int64_t kLayerPixels = int64_t{1} << 24;

// Coordinates at or beyond this magnitude make a polygon set undrawable.
constexpr double kCoordLimit = 16777216;

// The exact rounded quotient x / 255 for 0 <= x <= 255·255.
inline uint32_t div255(uint32_t x) { return (x + ((x + 128) >> 8) + 128) >> 8; }

// Source-over of a premultiplied colour onto one pixel.
inline void over(uint8_t* p, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  const uint32_t k = 255 - a;
  p[0] = static_cast<uint8_t>(r + div255(p[0] * k));
  p[1] = static_cast<uint8_t>(g + div255(p[1] * k));
  p[2] = static_cast<uint8_t>(b + div255(p[2] * k));
  p[3] = static_cast<uint8_t>(a + div255(p[3] * k));
}

using px = std::array<uint8_t, 4>;

// Premultiplied 8-bit values of a straight colour under an opacity.
px premul(double r, double g, double b, double a, double opacity);

// The gradient parameter at a point of gradient space, after spreading; false where the
// gradient does not paint.
std::pair<double, bool> at(const gradient& g, double x, double y);
// The 256 premultiplied colours of a gradient.
void lut(const gradient& g, std::array<px, 256>& table, const rgba& current, double opacity);

struct layer {
  std::vector<uint8_t> pix;  // w·h premultiplied RGBA pixels
  scene::IRect dirty;        // holds every pixel written since the last clear
};

class renderer {
 public:
  int64_t w = 0, h = 0;
  rgba current;
  vec::Rasterizer z;
  std::vector<uint8_t> cov;  // coverage of the last cover, rows as wide as its rectangle
  polys flat, dashed, outline;
  svg::stroker stroker;
  std::vector<std::unique_ptr<svg::layer>> free;
  int64_t budget = kLayerPixels;  // see kLayerPixels
  int64_t made = 0;               // layers of the current size, in use or free
  int64_t peak = 0;               // the most pixels of layers held at once so far

  // Composites the drawing of c, mapped by m onto the target's pixels, over the target.
  void draw(const compiled& c, const RGBA& target, scene::Color current, const matrix& m);
  // Sets the size of the layers, dropping the free ones of another size.
  void resize(int64_t width, int64_t height);
  std::unique_ptr<svg::layer> layer();
  void release(std::unique_ptr<svg::layer> l);

  void node(const svg::node& n, svg::layer& dst, double opacity, const matrix& m);
  void content(const svg::node& n, svg::layer& dst, double opacity, const matrix& m);
  void fill(const svg::shape& s, svg::layer& dst, double opacity, const svg::node& n, const matrix& m);
  void stroke(const svg::shape& s, svg::layer& dst, double opacity, const svg::node& n, const matrix& m);
  std::pair<scene::IRect, bool> cover(const polys& set, bool evenOdd);
  void paint(svg::layer& dst, const scene::IRect& r, const svg::paint& p, double opacity, const box& bbox,
             bool hasBox, const matrix& m);
  void composite(svg::layer& dst, const svg::layer& src, double opacity) const;
  void scale(svg::layer& l, const std::vector<uint8_t>& mask) const;
  void clip(svg::layer& l, const clipDef& def, const box& bbox, bool hasBox, const matrix& m);
  std::vector<uint8_t> clipMask(const clipDef& def, const box& bbox, bool hasBox, const scene::IRect& r,
                                const matrix& m);
  void clipNode(const svg::node& n, const scene::IRect& r, std::vector<uint8_t>& mask, const matrix& m);
  void mask(svg::layer& l, const maskDef& def, const box& bbox, bool hasBox, const matrix& m);
};

}  // namespace kivo::svg
