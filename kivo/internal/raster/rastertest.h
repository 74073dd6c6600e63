// Small builders shared by the rasteriser's tests.
#pragma once

#include <array>
#include <cstdint>

#include "kivo/internal/raster/raster.h"

namespace kivo::raster::testing {

using Px = std::array<uint8_t, 4>;  // B, G, R, A as stored

inline Px pixel(const Image& img, int64_t x, int64_t y) {
  const uint8_t* p = img.Row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

inline scene::Op fillOp(scene::Rect r, scene::Color c, scene::Radii radii = {}) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = r;
  op.Color = c;
  op.Radii = radii;
  return op;
}

inline scene::Op clipOp(scene::Rect r, scene::Radii radii = {}) {
  scene::Op op;
  op.Kind = scene::Kind::PushClip;
  op.Rect = r;
  op.Radii = radii;
  return op;
}

inline scene::Op popOp() {
  scene::Op op;
  op.Kind = scene::Kind::PopClip;
  return op;
}

inline scene::Scene sceneOf(int64_t w, int64_t h, std::initializer_list<scene::Op> ops = {}) {
  scene::Scene s;
  s.Width = w;
  s.Height = h;
  s.Scale = 1;
  s.Ops = ops;
  return s;
}

// Renders s once into a fresh image of its size.
inline Image draw(scene::Scene& s) {
  Image img = NewImage(s.Width, s.Height);
  Render(img, s);
  return img;
}

}  // namespace kivo::raster::testing
