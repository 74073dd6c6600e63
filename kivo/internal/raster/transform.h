// Drawing under transforms and hit testing. An op whose Transform is set is drawn by inverse
// mapping: every pixel centre is mapped back into the op's own space and the same shape
// arithmetic is evaluated there; pixels near an edge are supersampled 4 x 4.
#pragma once

#include <array>
#include <cstdint>

#include "kivo/internal/raster/shape.h"
#include "kivo/internal/scene/atlas.h"
#include "kivo/internal/scene/affine.h"
#include "kivo/internal/scene/scene.h"

namespace kivo::raster {

// Coverage 0..1 of the pixel centred at (x, y) in frame pixels by shape s drawn under the
// map m, whose inverse is inv.
float transformedCoverage(const shape& s, const scene::Affine& m, const scene::Affine& inv, float x, float y);

// The blurred shadow of op (a box of the op's Rect with shape s's corners) at the point (x, y)
// of the op's own space: the untransformed shadow's arithmetic at one point.
float transformedShadowAt(const scene::Op& op, const shape& s, float x, float y);

// The bilinear sample of an atlas cell (u, v, uw, vh) at the point (x, y) in atlas texels,
// taps clamped to the cell so that no neighbour bleeds in; channels past the atlas's BPP are 0.
std::array<float, 4> atlasSample(const scene::Atlas& a, int64_t u, int64_t v, int64_t uw, int64_t vh, float x,
                                 float y);

// Whether (x, y) lies inside the rounded (or continuous) rectangle; the left and top edges
// are inside, the right and bottom edges outside, and a point on the curved edge is inside.
bool Contains(const scene::Rect& r, const scene::Radii& radii, bool continuous, float x, float y);

}  // namespace kivo::raster
