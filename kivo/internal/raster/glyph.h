// Helpers of glyph and image drawing shared with transformed drawing.
#pragma once

#include <array>

#include "kivo/internal/raster/paint.h"
#include "kivo/internal/scene/atlas.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

// Straight R, G, B of a premultiplied colour, or zeros when its alpha is not above 0.
std::array<float, 3> unpremul(const RGBAf& c);
// Composites a straight colour over a BGRA pixel with one coverage per channel (R, G, B).
void blendSubpixel(uint8_t* p, float alpha, const std::array<float, 3>& color, const std::array<float, 3>& cov);
// The glyph's atlas cell cut to the atlas.
scene::IRect glyphCell(const scene::Atlas& a, const scene::Glyph& g);

// Whether an image op has a picture with pixels and a non-zero source size.
bool usablePicture(const scene::Op& op);
// The premultiplied colour of the op's picture at source point (u, v); fx, fy are the
// source texels per destination pixel.
RGBAf sampleOp(const scene::Op& op, float u, float v, float fx, float fy);
// Bilinear sample of the picture clamped to the texels of the source rectangle.
RGBAf sample(const scene::Image& pic, float u, float v, float sx, float sy, float sw, float sh);

}  // namespace kivo::raster
